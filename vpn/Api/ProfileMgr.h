#pragma once
// Every VPN profile of one tunnel scope: loads each ".xml" file of the
// scope's profile directory into host entries and client-initialisation
// settings, reloads when a file's modification time changes, merges all
// profiles' settings into the default settings, and answers the host and
// settings lookups.
//
// No lock of its own: the preference manager creates, reloads and deletes it
// under its lock. Pointers handed out point into the manager and last until
// the next reload.

#include <list>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Api/HostEntry.h"
#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"
#include "Common/TLV/SharedEnums.h"
#include "Common/Utility/ProtocolTranslator.h"

class PreferenceMgr;
class URL;

class ProfileMgr {
public:
    explicit ProfileMgr(VPN_TUNNEL_SCOPE scope);
    virtual ~ProfileMgr();
    ProfileMgr(const ProfileMgr&) = delete;
    ProfileMgr& operator=(const ProfileMgr&) = delete;

    // Brings the loaded profiles up to date with the directory; changed
    // tells whether they were re-read or all removed. A profile that cannot
    // be read is logged and skipped.
    long loadProfiles(bool& changed);
    bool loadProfile(const std::string& path);

    std::list<std::string> getProfileList(VPN_TUNNEL_SCOPE scope) const;
    static void addProfile(std::list<std::string>& profiles, VPN_TUNNEL_SCOPE scope,
                           const std::string& directory, const char* fileName);
    bool haveProfilesChanged(std::list<std::string> listing) const;
    void unloadProfiles();
    void mergeDefaultHostInitSettings();
    static void eliminateInvalidHosts(std::list<std::string>& hosts);
    static std::string getProfileDir(VPN_TUNNEL_SCOPE scope);
    // The preference manager's profiles, or null without the manager or
    // loaded profiles. The pointer lasts until the next profile reload.
    static ProfileMgr* loadedFrom(PreferenceMgr* preferences);

    std::list<std::string> getHosts() const;
    std::list<HostEntry> getHostEntries() const { return m_hostEntries; }
    // A copy of the named host, or of the default host carrying the name.
    // A copy, so that lookups of unknown names on several threads never
    // write one shared object.
    HostProfile getHostProfile(const std::string& hostName) const;
    std::string GetHostAddressFromName(const std::string& hostName) const;
    std::string getHostNameOrEmtpyFromAddress(const std::string& address, ConnectProtocolType protocol) const;
    std::string GetHostNameFromAddress(const std::string& address, ConnectProtocolType protocol) const;
    std::string getProfileNameFromHost(const std::string& host) const;
    HostInitSettings* getHostInitSettings(const std::string& key, bool byProfileFileName);
    ConnectProtocolType getProtocolType(const std::string& hostName) const;
    bool IsHostInProfile(const URL& url) const;
    long GetHostProfileFromList(const std::list<HostProfile*>* hosts, const std::string& host,
                                ConnectProtocolType protocol, HostProfile*& found) const;
    // The host entries of one profile file (duplicates included), or null
    // when no such profile is loaded.
    const std::list<HostProfile*>* getProfileHosts(const std::string& profilePath) const;
    long GetProfileNameFromAddress(const std::string& address, ConnectProtocolType protocol,
                                   std::string& profilePath) const;

    // Runs the operation on every profile file of the scope except those
    // whose name, ignoring case, starts the name to spare; count is the
    // number of successful runs.
    void applyFileOperation(unsigned int (*operation)(const char*), const std::string& nameToSpare,
                            unsigned int& count) const;
    // Deletes every other profile of the scope and reloads.
    void enforceSingleAlwaysOnProfile(const std::string& profileToKeep);

private:
    struct CaseInsensitiveLess {
        bool operator()(const std::string& left, const std::string& right) const;
    };

    // One accepted host, in load order: the host itself, owned, its
    // profile's path, and the hosts of the same lower-cased address chained
    // in load order (positions in m_accepted, kNoHost after the last).
    struct AcceptedHost {
        HostProfile* host;
        const std::string* profile;  // an entry of m_profilePaths
        uint32_t nextAtAddress;
        uint32_t lastAtAddress;  // the chain's last host; kept by its first host only
    };
    static constexpr uint32_t kNoHost = 0xFFFFFFFF;
    // A slot of an open-addressed index over m_accepted by lower-cased host
    // name or address. The key itself is not stored: a slot holds its hash,
    // and the host's text is lowered again on a hash match. Per host that
    // is a few bytes of slots instead of a node and a copy of the key.
    struct IndexSlot {
        uint32_t hash;
        uint32_t first;  // the first host of the key, or kNoHost for a free slot
    };
    using Index = std::vector<IndexSlot>;
    // Where the index holds the key (a text as CStringUtils::toLower gives
    // it) or, when no host has it, the free slot where it goes. scratch is a
    // buffer for the lowered texts compared.
    size_t findSlot(const Index& index, bool byAddress, const std::string& key, uint32_t hash,
                    std::string& scratch) const;
    // Makes room for hosts entries, at most three quarters of the slots.
    static void reserveIndex(Index& index, size_t hosts);
    static uint32_t keyHash(const std::string& key);
    // The accepted host of a name, or null.
    const AcceptedHost* acceptedByName(const std::string& name) const;
    // The host of an address for a protocol, or null.
    const HostProfile* hostOfAddress(const std::string& address, ConnectProtocolType protocol) const;
    // A copy of the text in the arena.
    std::string_view keep(std::string_view text);
    // An entry of the server lists: the text, and its first eight bytes read
    // as one big-endian number (zeros past its end) by which the lists sort,
    // so that most comparisons are one integer comparison rather than a call
    // to memcmp.
    struct ServerText {
        explicit ServerText(std::string_view server);
        uint64_t prefix;
        std::string_view text;
    };
    using ServerList = std::vector<ServerText>;
    // Sorts the list in ascending byte order of the texts, without duplicates.
    static void sortUnique(ServerList& servers);
    // eliminateInvalidHosts for the server lists.
    static void eliminateInvalidServers(ServerList& servers);
    // Whether text parses as a server URL (into url, reused across calls);
    // a text that does not is logged as discarded.
    static bool isParsableServer(URL& url, const std::string& text);
    // Forgets one file's entries and deletes those no accepted host owns.
    void releaseFileHosts(const std::string& path);
    // Deletes one file's rejected entries.
    static void deleteHosts(const std::vector<HostProfile*>& hosts);

    bool m_firstLoad = true;
    VPN_TUNNEL_SCOPE m_scope;
    // Stands in for a host no profile names; never changed after construction.
    HostProfile m_defaultHost;
    HostInitSettings m_defaultSettings;
    // The server texts that no accepted host holds as written, made on load
    // and gone only on unload: taken from a few large blocks and given back
    // all at once, instead of one allocation and one free each. Our own
    // rather than the standard monotonic resource, whose library code is a
    // block of its own to load for every command.
    class TextArena {
    public:
        // size bytes (at least one) that stay put until release.
        char* allocate(size_t size);
        void release();

    private:
        std::vector<std::unique_ptr<char[]>> m_blocks;
        char* m_next = nullptr;
        size_t m_left = 0;
    };
    TextArena m_arena;
    // The path of every profile that has accepted hosts, held once for all
    // of them; emptied only by an unload, so its entries outlive any reload
    // of one file.
    std::set<std::string> m_profilePaths;
    // Owns one settings object per loaded profile.
    std::map<std::string, HostInitSettings*, CaseInsensitiveLess> m_settings;
    // Modification time of every profile read, loaded or not.
    std::map<std::string, long, CaseInsensitiveLess> m_modificationTimes;
    // Every entry of each file, duplicates included. An accepted entry is
    // the accepted host itself, which is never changed after its load, so it
    // stands for its copy without the memory of one: a copy was a third of
    // the fresh memory per host. The others are owned by m_rejectedHosts.
    std::map<std::string, std::list<HostProfile*>> m_profileHosts;
    // Per file, the entries of m_profileHosts that were not accepted: rare
    // (duplicates, entries without an address), so held apart.
    std::map<std::string, std::vector<HostProfile*>> m_rejectedHosts;
    // Every accepted host in load order (the order of the host names),
    // owned, and the indexes by lower-cased name and by lower-cased address
    // over it. The indexes are only ever searched (and emptied whole), never
    // walked in order: hashed, a search costs one comparison instead of one
    // per level of a tree of every host.
    std::vector<AcceptedHost> m_accepted;
    Index m_byName;
    Index m_byAddress;
    // Sorted, without duplicates, parsable entries only; the texts are held
    // in the arena or by the accepted hosts.
    ServerList m_serverList;
    ServerList m_loadBalancingList;
    std::list<HostEntry> m_hostEntries;
};
