#pragma once
// One preference file in memory: the user's ".keystrand" in the home
// directory or the machine's ".keystrand_global" in the install root. It
// holds the remembered values (last user, host, group, proxy, token type,
// thumbprints, headend-selection cache) and the controllable preferences the
// user changed, reads the file when built and writes the whole file back on
// request. Values the local policy forbids caching stay usable in memory but
// never reach the file.
//
// Threads: every public operation takes the member lock (recursive) for its
// whole run, the file's read and write included.

#include <list>
#include <map>
#include <string>
#include <vector>

#include "Api/PreferenceBase.h"
#include "Api/PreferenceIds.h"
#include "Api/PreferenceInfo.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Xml/NVAttributes.h"
#include "Common/Xml/SaxWriterIfc.h"

enum SDITokenType : unsigned int
{
    SDITokenType_None = 0,
    SDITokenType_Hardware = 1,
    SDITokenType_Software = 2
};

class UserPreferences : public NVAttributes {
public:
    // cachingFlags: the local policy's caching restrictions indexed by
    // RestrictPrefCachingOption. Reads the file.
    UserPreferences(PreferenceScope scope, const std::vector<bool>& cachingFlags,
                    const std::string& userName);
    virtual ~UserPreferences();
    UserPreferences(const UserPreferences&) = delete;
    UserPreferences& operator=(const UserPreferences&) = delete;

    void loadPreferences();
    // Writes the file when something changed. 0, or the failed write's code;
    // a failed write commits nothing.
    long storeAutomaticPreferences();
    // Writes the committed remembered values with the current controllable
    // preferences; false only when a write failed.
    bool storeControllablePreferences();
    void clearPendingPreferences();
    void hasUpdates(bool pending);
    bool hasUpdates();

    void setControllablePreference(const std::string& name, const std::string& value,
                                   std::map<std::string, std::string>& attributes, const std::string& parent);
    // The current controllable preferences; read and change them under getLock().
    PreferenceInfo& getCurrentControllablePreferences() { return m_currentControllable; }
    CManualLock& getLock() { return m_lock; }

    std::string getAutomaticPreferenceValue(AutoPreferenceId id);
    long setAutomaticPreferenceValue(AutoPreferenceId id, const std::string& value);

    std::string getDefaultUser();
    std::string getDefaultSecondUser();
    std::string getDefaultHostName();
    std::string getDefaultHostAddress();
    std::string getDefaultGroup();
    std::string getProxyHost();
    std::string getProxyPort();
    std::string getAHSCacheXML();
    std::string getClientCertThumbprint();
    std::string getServerCertThumbprint();
    std::list<std::string> getMultiClientCertThumbprints();
    bool hasClientCertThumbprint();
    bool hasServerCertThumbprint();
    bool hasMultiClientCertThumbprints();
    SDITokenType getSDITokenType();

    void setDefaultUser(const std::string& value);
    void setDefaultSecondUser(const std::string& value);
    void setDefaultHostName(const std::string& value);
    void setDefaultHostAddress(const std::string& value);
    void setDefaultGroup(const std::string& value);
    void setProxyHost(const std::string& value);
    void setProxyPort(const std::string& value);
    void setAHSCacheXML(const std::string& value);
    void setClientCertThumbprint(const std::string& value);
    void setServerCertThumbprint(const std::string& value);
    void setMultiClientCertThumbprints(const std::list<std::string>& values);
    void setSDITokenType(SDITokenType type);

    SDITokenType convertSDITokenType(const std::string& name) const;
    std::string convertSDITokenType(SDITokenType type) const;

    // The file's directory ("/"-terminated, absolute) and name.
    const std::string& getDirectory() const { return m_directory; }
    const std::string& getFileName() const { return m_fileName; }

    // Absolute directory of the scope's file; empty (and logged) when there
    // is none, so that nothing is ever read or written relative to the
    // current directory.
    static std::string getPreferenceDir(PreferenceScope scope, const std::string& userName);

    static const std::string KeystrandPreferences;
    static const std::string DefaultUser;
    static const std::string DefaultSecondUser;
    static const std::string DefaultHost;
    static const std::string DefaultHostName;
    static const std::string DefaultHostAddress;
    static const std::string DefaultGroup;
    static const std::string ProxyHost;
    static const std::string ProxyPort;
    static const std::string SDITokenTypeName;
    static const std::string NoSDIToken;
    static const std::string ClientCertThumbprint;
    static const std::string MultiClientCertThumbprints;
    static const std::string MultiClientCertThumbprintEntry;
    static const std::string ServerCertThumbprint;
    static const std::string HeadendSelectionCache;
    static const std::string ControllablePreferences;

private:
    // Masks over the caching flags (bit n is flag n).
    enum CachingMask : unsigned int
    {
        CacheMask_Credentials = 0x2A,
        CacheMask_Thumbprints = 0x2C,
        CacheMask_Other = 0x20,
        CacheMask_HeadendSelection = 0x30
    };

    bool restricted(unsigned int mask) const;
    void setValue(std::string& field, const std::string& value, unsigned int mask) REQUIRES(m_lock);
    std::string getPreferenceXml(const std::string& path);
    // Sets the headend-selection cache from the file's text; runs under the
    // caller's lock.
    void extractAHSCache(const std::string& text) REQUIRES(m_lock);
    void backupAutomaticPreferences() REQUIRES(m_lock);
    std::string committed(const std::string& name) const REQUIRES(m_lock);
    // Writes the whole file from the given values; 0 or the writer's code.
    long writeFile(const std::map<std::string, std::string>& values,
                   const std::list<std::string>& thumbprints, const PreferenceInfo& controllable)
        REQUIRES(m_lock);
    long StoreControllablePreference(SaxWriterIfc* writer, Preference* preference);
    long StoreAttribute(SaxWriterIfc* writer, const std::string& name, const std::string& value);
    std::map<std::string, std::string> currentValues() const REQUIRES(m_lock);

    bool m_pendingUpdate GUARDED_BY(m_lock);
    std::string m_defaultUser GUARDED_BY(m_lock);
    std::string m_defaultSecondUser GUARDED_BY(m_lock);
    std::string m_defaultHostName GUARDED_BY(m_lock);
    std::string m_defaultHostAddress GUARDED_BY(m_lock);
    std::string m_defaultGroup GUARDED_BY(m_lock);
    std::string m_proxyHost GUARDED_BY(m_lock);
    std::string m_proxyPort GUARDED_BY(m_lock);
    std::string m_sdiTokenType GUARDED_BY(m_lock);
    std::string m_clientCertThumbprint GUARDED_BY(m_lock);
    std::string m_serverCertThumbprint GUARDED_BY(m_lock);
    std::string m_ahsCache GUARDED_BY(m_lock);
    std::list<std::string> m_multiClientCertThumbprints GUARDED_BY(m_lock);
    // Set by the constructor, read-only after it.
    std::string m_fileName;
    std::string m_directory;
    // Filled by the constructor, read-only after it.
    std::map<std::string, SDITokenType> m_tokenTypes;
    std::map<std::string, std::string> m_committedValues GUARDED_BY(m_lock);
    std::map<std::string, std::list<std::string>> m_committedLists GUARDED_BY(m_lock);
    PreferenceInfo m_committedControllable GUARDED_BY(m_lock);
    PreferenceInfo m_currentControllable GUARDED_BY(m_lock);
    CManualLock m_lock;
    std::vector<bool> m_cachingFlags;
};
