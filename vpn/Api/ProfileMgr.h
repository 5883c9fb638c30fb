#pragma once
// Every VPN profile of one tunnel scope: loads each ".xml" file of the
// scope's profile directory into host entries and client-initialisation
// settings, reloads when a file's modification time changes, merges all
// profiles' settings into the default settings, and answers the host and
// settings lookups.
//
// No lock of its own: the preference manager creates, reloads and deletes it
// under its lock, so it is used only under that lock (a load of another
// scope deletes it). Pointers handed out point into the manager and last
// until the next reload.

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Api/HostEntry.h"
#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"
#include "Api/PreferenceMgr.h"
#include "Common/TLV/SharedEnums.h"
#include "Common/Utility/ProtocolTranslator.h"

class URL;

// The management tunnel's one profile: its scope reads no other file, and
// its client loads this one whatever name the gateway gives.
inline constexpr char kMgmtTunnelProfileName[] = "VpnMgmtTunProfile.xml";

// Orders profile paths without regard to case (strcasecmp), as the file
// system that holds them compares names.
struct ApiCaseInsensitiveStringCompare {
    bool operator()(const std::string& left, const std::string& right) const;
};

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
    // The preference manager's profiles, or null without loaded profiles.
    // The pointer lasts as long as the caller's hold of the manager's lock.
    static ProfileMgr* loadedFrom(PreferenceMgr& preferences) REQUIRES(preferences.memberLock());
    // Runs read on the preference manager's profiles under the manager's
    // lock, so that no load replaces them meanwhile: read copies out what it
    // needs and neither calls the client nor takes a lock above the
    // manager's. The manager's error when no profiles are loaded.
    static long readLoaded(PreferenceMgr* preferences, const std::function<void(ProfileMgr&)>& read);
    // A copy of the host's entry (getHostProfile) read from the preference
    // manager's profiles under its lock, or an entry of no profile when none
    // are loaded.
    static HostProfile hostProfileOf(const std::string& host);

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
    // loadProfile's step for each host entry.
    void addHostEntry(const std::string& path, const std::string& profile, std::list<HostProfile*>& fileHosts,
                      std::unique_ptr<HostProfile>& entry);
    // An accepted host found by its lower-cased name, and its profile's path.
    struct NamedHost {
        const HostProfile* host;
        const std::string* profile;  // an entry of m_profilePaths
    };

    // The accepted host of a name, or null.
    const NamedHost* hostByName(const std::string& name) const;
    // The host of an address for a protocol, or null.
    const HostProfile* hostOfAddress(const std::string& address, ConnectProtocolType protocol) const;
    // Whether text parses as a server URL; a text that does not is logged as
    // discarded.
    static bool isParsableServer(const std::string& text);
    // Sorts a server list in ascending byte order without duplicates and
    // drops the entries that are no URL.
    static void tidyServerList(std::vector<std::string>& servers);

    bool m_firstLoad = true;
    VPN_TUNNEL_SCOPE m_scope;
    // Stands in for a host no profile names; never changed after construction.
    HostProfile m_defaultHost;
    HostInitSettings m_defaultSettings;
    // One settings object per loaded profile.
    std::map<std::string, std::unique_ptr<HostInitSettings>, ApiCaseInsensitiveStringCompare> m_settings;
    // Modification time of every profile read, loaded or not.
    std::map<std::string, long, ApiCaseInsensitiveStringCompare> m_modificationTimes;
    // The path of every loaded profile, held once for all of its hosts;
    // emptied only by an unload, so its entries outlive any reload of one
    // file.
    std::set<std::string> m_profilePaths;
    // Every accepted host in load order, the order of the host names. Hosts
    // accepted from an earlier read of a file stay until the unload.
    std::vector<std::unique_ptr<HostProfile>> m_hosts;
    // Per file, the entries that were not accepted (duplicates, entries
    // without an address).
    std::map<std::string, std::vector<std::unique_ptr<HostProfile>>> m_rejectedHosts;
    // The lookups by lower-cased name and by lower-cased address (the hosts
    // of one address in load order) over the hosts above. Only ever searched
    // and emptied whole, never walked in order: hashed, a search costs one
    // comparison instead of one per level of a tree of every host.
    std::unordered_map<std::string, NamedHost> m_hostsByName;
    std::unordered_map<std::string, std::vector<const HostProfile*>> m_hostsByAddress;
    // Every entry of each file in document order, duplicates included: the
    // accepted hosts themselves, which never change after their load, and
    // the rejected ones.
    std::map<std::string, std::list<HostProfile*>> m_profileHosts;
    // Sorted, without duplicates, parsable entries only.
    std::vector<std::string> m_serverList;
    std::vector<std::string> m_loadBalancingList;
    std::list<HostEntry> m_hostEntries;
};
