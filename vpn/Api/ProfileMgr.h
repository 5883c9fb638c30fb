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
#include <map>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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

    // One accepted host: the host itself, owned, and its profile's path.
    struct AcceptedHost {
        HostProfile* host;
        const std::string* profile;  // an entry of m_profilePaths
    };
    // The accepted hosts of one address, in load order; almost every
    // address has just one, which is held without an allocation of its own.
    struct AddressHosts {
        HostProfile* first;
        std::vector<HostProfile*> more;
    };
    // The host of an address for a protocol, or null.
    const HostProfile* hostOfAddress(const std::string& address, ConnectProtocolType protocol) const;
    // A copy of the text in the arena, for a map key.
    std::string_view keep(const std::string& text);
    // Destroys the copies of one file's entries; their memory stays in the arena.
    static void destroyCopies(std::list<HostProfile*>& copies);

    bool m_firstLoad = true;
    VPN_TUNNEL_SCOPE m_scope;
    // Stands in for a host no profile names; never changed after construction.
    HostProfile m_defaultHost;
    HostInitSettings m_defaultSettings;
    // What is made per host on load and goes only on unload: the entries and
    // keys of the two maps below and the per-file copies of the host entries.
    // Taken from a few large blocks and given back all at once, instead of
    // one allocation and one free each.
    std::pmr::monotonic_buffer_resource m_arena;
    // The maps by lower-cased name or address are only ever searched (and
    // emptied whole), never walked in order: hashed, a search costs one
    // comparison instead of one per level of a tree of every host. The host
    // of a name and its profile share one entry, as they are always added
    // and searched together. Keys are held in the arena.
    std::pmr::unordered_map<std::string_view, AcceptedHost> m_hosts;
    // The path of every profile that has accepted hosts, held once for all
    // of them; emptied only by an unload, so its entries outlive any reload
    // of one file.
    std::set<std::string> m_profilePaths;
    // Owns one settings object per loaded profile.
    std::map<std::string, HostInitSettings*, CaseInsensitiveLess> m_settings;
    // Modification time of every profile read, loaded or not.
    std::map<std::string, long, CaseInsensitiveLess> m_modificationTimes;
    // Accepted hosts per lower-cased address; not owned.
    std::pmr::unordered_map<std::string_view, AddressHosts> m_addresses;
    // Owns a copy of every entry of each file, duplicates included; the
    // copies are made in the arena.
    std::map<std::string, std::list<HostProfile*>> m_profileHosts;
    // Every accepted host in load order: the order of the host names.
    std::vector<HostProfile*> m_hostOrder;
    std::list<std::string> m_serverList;
    std::list<std::string> m_loadBalancingList;
    std::list<HostEntry> m_hostEntries;
};
