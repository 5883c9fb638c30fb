#pragma once
// The per-network memory of headend selections. The current network is
// identified by the DNS domain and DNS servers of the machine's interfaces;
// each table entry is keyed by the network it was made on and holds the
// ordered result of one selection. A selection run consults the cache once
// (IsInCache) and hands it its fresh result (AddEntry), which rewrites the
// cache text in the global preference file object at once; saving that file
// is the caller's task.
//
// The text is a run of "SelectionEntry" elements without a root (see
// XmlAHSMgr for the reader); the local policy's "RestrictPreferenceCaching"
// values AutomaticServerSelection and All forbid reading it and empty it at
// every write.
//
// A process-wide, acquisition-counted singleton: built by a selection run
// (createSingletonInstance), deleted by its last release, so at most one run
// uses it at a time. The table has no lock of its own: within a run it is
// used by one thread at a time (the run's, then its results thread, which
// writes it with none of the run's locks held). The cache text and the
// local policy come from the preference source installed with
// SetPreferenceSource.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Api/AHS/AHSSettings.h"
#include "Api/AHS/CacheEntry.h"
#include "Api/PreferenceBase.h"
#include "Common/Utility/ManualLock.h"

class LocalQZPolicyInfo;
class SaxWriterIfc;

// What the cache needs of the preference manager: the cache text of the
// global preference file (scope 1), read and written under the manager's
// own lock so that no file object outlives it (a write also marks the file
// changed), and a copy of the machine's local policy. Each returns 0 or a
// result code.
class ISelectionCachePrefSource {
public:
    virtual ~ISelectionCachePrefSource() = default;
    virtual long getAHSCacheXML(std::string& text) = 0;
    virtual long setAHSCacheXML(const std::string& text) = 0;
    virtual long getLocalPolicyInfo(LocalQZPolicyInfo& info) = 0;
};

class CSelectionCache {
public:
    // The instance with the caller's one acquisition, or null and a code:
    // SELECTIONCACHE_ERROR_ALREADY_INITIALIZED while one exists, else the
    // constructor's failure (no instance is left behind).
    static long createSingletonInstance(CSelectionCache*& instance);
    // The instance with one more acquisition, or null.
    static CSelectionCache* acquireInstance();
    // One acquisition less; the last deletes the singleton. Any other object is deleted at once.
    void releaseInstance();

    // Installs the preference manager's side (not owned; null removes it).
    // It must stay alive while a cache may use it. Any thread.
    static void SetPreferenceSource(ISelectionCachePrefSource* source);

    // Reads the table from the preferences and the network key parts from
    // the interfaces; rc 0, SELECTIONCACHE_ERROR_INSTANCE_ALREADY_EXISTS or
    // SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS. Use createSingletonInstance.
    explicit CSelectionCache(long& rc);
    ~CSelectionCache();
    CSelectionCache(const CSelectionCache&) = delete;
    CSelectionCache& operator=(const CSelectionCache&) = delete;

    // Whether the current network has an entry made for these headends (the
    // run's known-headends text) and young enough; fills entry when it has.
    // An entry found unusable is dropped from the table.
    bool IsInCache(const std::string& knownHeadends, CCacheEntry& entry);
    // The first entry in key order whose key shares a part with the current network.
    bool findDnsCacheEntry(std::string& key, CCacheEntry& entry) const;
    // Whether the entry was made for the same set of headends.
    bool isCacheCurrent(const std::string& knownHeadends, const CCacheEntry& entry) const;

    // Stores the run's entry under the current network (stamping it when it
    // has no timestamp) and rewrites the cache text.
    long AddEntry(CCacheEntry& entry);
    // Stores one entry under a key, stamping it when it has no timestamp;
    // SELECTIONCACHE_ERROR_CACHE_ENTRY_HAS_EXPIRED for one too old.
    long AddEntry(CCacheEntry& entry, const std::string& key);

    // Writes the whole table into the global preference file object.
    long updateCache();
    long buildCacheFromPrefs();
    // The current network's key parts: "<DNS domain>|<server address>" per
    // DNS server of each interface.
    long calculateKey(std::vector<std::string>& parts);

    static long storeAttribute(SaxWriterIfc* writer, const std::string& name, const std::string& value);
    // Every piece followed by the delimiter, in order; a last piece without one is dropped.
    static void splitString(const std::string& text, const std::string& delimiter,
                            std::vector<std::string>& parts);

    // For logs: each key, " ->" and its entry, one per line.
    std::string toString() const;

    static const std::string SelectionEntry;
    static const std::string DNS;
    static const std::string HeadendRTTInfo;
    static const std::string Headend;
    static const std::string RTT;
    static const std::string KnownHeadends;
    static const std::string Expiration;

private:
    // Whether a timestamp plus the age limit lies before now (in the 32-bit
    // arithmetic the stored timestamps are made in).
    bool hasExpired(uint64_t timestamp) const;
    static ISelectionCachePrefSource* prefSource();
    // Sets the cache text (marking the file changed); a failure is logged here.
    static long storeCacheText(ISelectionCachePrefSource& source, const std::string& text);

    std::map<std::string, CCacheEntry> m_cacheEntries;
    HS_SETTINGS m_settings;
    std::vector<std::string> m_networkKeys;

    static CSelectionCache* sm_pInstance GUARDED_BY(sm_instanceLock);
    static unsigned int sm_uiAcquisitionCount GUARDED_BY(sm_instanceLock);
    static ISelectionCachePrefSource* sm_pPrefSource GUARDED_BY(sm_instanceLock);
    // Guards the three statics above.
    static CManualLock sm_instanceLock;
};
