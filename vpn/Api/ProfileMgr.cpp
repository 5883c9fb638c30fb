/*
 * Keeps the profiles of one tunnel scope in memory and answers lookups from them. Construction
 * runs loadProfiles, which lists the directory, compares it with the recorded modification times
 * and, on a change, empties the indexes and parses the files again through loadProfile and
 * addHostEntry. Hosts are owned by m_hosts or m_rejectedHosts; the name, address and per-file
 * indexes only point at them, so the order of filling and clearing matters. Profile lookups try a
 * host name first, then an address; settings lookups fall back to defaults merged from the loaded
 * files. Deleting profiles triggers a reload, which ends the life of pointers handed out before.
 */
#include "Api/ProfileMgr.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Api/Preference.h"
#include "Api/PreferenceInfo.h"
#include "Api/PreferenceMgr.h"
#include "Api/xml/XmlProfMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/LogMask.h"
#include "Common/Utility/DirPtr.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/URL.h"
#include "Common/Xml/XmlParser.h"
#include "include/ResultCodes.h"

namespace {

// The size test comes first because the sizes are unsigned: a text shorter than the suffix would
// wrap the subtraction to a huge position and compare would throw. For "a.xml" and ".xml" the
// comparison starts at 5 - 4 = 1.
bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The file's modification time in whole seconds; false when stat fails.
bool ModificationTime(const std::string& path, long& seconds)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    // The same whole-second conversion as loadProfile stores, so an untouched file compares equal
    // to its recorded time.
    seconds = static_cast<long>(info.st_mtime);
    return true;
}

}  // namespace

// Paths that differ only in case are one key: for "Corp.xml" and "corp.XML" strcasecmp gives 0, so
// neither sorts before the other and the maps treat them as the same profile.
bool ApiCaseInsensitiveStringCompare::operator()(const std::string& left, const std::string& right) const
{
    return strcasecmp(left.c_str(), right.c_str()) < 0;
}

// Loads at once, so lookups work as soon as the object exists. A load error is only logged; the
// manager then answers from its defaults.
ProfileMgr::ProfileMgr(VPN_TUNNEL_SCOPE scope) : m_scope(scope), m_defaultHost(false)
{
    bool changed = false;
    long result = loadProfiles(changed);
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "ProfileMgr::loadProfiles", result);
    }
}

ProfileMgr::~ProfileMgr() { unloadProfiles(); }

// Lower-cases the name just as addHostEntry does when it stores the key; the two must stay alike
// or no lookup matches. The pointer leads into the map and stays good when the map grows, until
// the entry is erased or the profiles are unloaded.
const ProfileMgr::NamedHost* ProfileMgr::hostByName(const std::string& name) const
{
    auto found = m_hostsByName.find(CStringUtils::toLower(name));
    return found == m_hostsByName.end() ? nullptr : &found->second;
}

// Accepted hosts only, spelled as in their profile; entries refused as duplicates or for want of
// an address do not appear.
std::list<std::string> ProfileMgr::getHosts() const
{
    std::list<std::string> names;
    for (const std::unique_ptr<HostProfile>& host : m_hosts) {
        names.push_back(host->getHostName());
    }
    return names;
}

// Ends in a slash so that callers can append a bare file name. An empty string means the storage
// paths were not available, and getProfileList tests for it before opening anything.
std::string ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE scope)
{
    CStoragePath* storage = CStoragePath::acquireInstance();
    if (storage == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    std::string directory = storage->GetVpnProfilesPath(scope) + "/";
    storage->releaseInstance();
    return directory;
}

// Folds the manager's error code into null; a caller that needs the code uses readLoaded.
ProfileMgr* ProfileMgr::loadedFrom(PreferenceMgr& preferences)
{
    ProfileMgr* profiles = nullptr;
    if (preferences.getProfileMgr(profiles) != 0) {
        return nullptr;
    }
    return profiles;
}

// The lock is held from before the profiles are fetched until after read returns. A call that
// succeeds but yields no object is turned into an error, so read runs only with a real manager and
// a zero result means that it ran.
long ProfileMgr::readLoaded(PreferenceMgr* preferences, const std::function<void(ProfileMgr&)>& read)
{
    if (preferences == nullptr) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    PreferenceMgr::Hold lock(*preferences);
    ProfileMgr* profiles = nullptr;
    long rc = preferences->getProfileMgr(profiles);
    if (rc == 0 && profiles == nullptr) {
        rc = PREFERENCEMGR_ERROR_NULL_POINTER;
    }
    if (rc == 0) {
        read(*profiles);
    }
    return rc;
}

// The result is built while the hold still exists, since locals are destroyed after the return
// value is made; the caller therefore gets a copy that no later reload touches.
HostProfile ProfileMgr::hostProfileOf(const std::string& host)
{
    ProfileMgrHold profiles;
    return profiles ? profiles->getHostProfile(host) : HostProfile(false);
}

// Both tests heed case: "Corp.xml" is taken, "Corp.XML" is not, and the management scope accepts
// only the exact spelling of its one file name.
void ProfileMgr::addProfile(std::list<std::string>& profiles, VPN_TUNNEL_SCOPE scope,
                            const std::string& directory, const char* fileName)
{
    std::string name = fileName;
    if (scope == VPN_TUNNEL_SCOPE_MANAGEMENT && name != kMgmtTunnelProfileName) {
        return;
    }
    if (EndsWith(name, ".xml")) {
        profiles.push_back(directory + name);
    }
}

// A directory that is unknown or cannot be opened gives the same empty list as one without
// profiles, and loadProfiles answers that by unloading everything.
std::list<std::string> ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE scope) const
{
    std::list<std::string> profiles;
    std::string directory = getProfileDir(scope);
    DirPtr listing(directory.empty() ? nullptr : opendir(directory.c_str()));
    if (listing == nullptr) {
        return profiles;
    }
    // Directory order, unsorted: the order profiles are merged in.
    while (struct dirent* entry = readdir(listing.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        addProfile(profiles, scope, directory, entry->d_name);
    }
    return profiles;
}

// Takes the listing by value because it strikes off each loaded file it finds. The first loop
// looks for loaded files that vanished or carry a new time; what is left in the listing are files
// without settings, either new or failed before. With a.xml loaded and a.xml and b.xml listed,
// b.xml counts as a change unless its recorded time still matches.
bool ProfileMgr::haveProfilesChanged(std::list<std::string> listing) const
{
    for (const auto& loaded : m_settings) {
        const std::string& path = loaded.first;
        // More loaded files than listed ones: at least this one is gone.
        if (listing.empty()) {
            return true;
        }
        auto found = std::find(listing.begin(), listing.end(), path);
        if (found == listing.end()) {
            return true;
        }
        listing.erase(found);
        if (!fileExists(path)) {
            APPLOG_DEBUG('E', "File does not exist: %s", path.c_str());
            return true;
        }
        long seconds = 0;
        auto stored = m_modificationTimes.find(path);
        // A failed stat or a missing recorded time is no change here, unlike in the loop below,
        // where the file has no settings to keep.
        if (ModificationTime(path, seconds) && stored != m_modificationTimes.end() &&
            stored->second != seconds) {
            return true;
        }
    }
    // A file that failed to load and has not been touched since is no change:
    // re-reading everything would fail on it again.
    for (const std::string& path : listing) {
        long seconds = 0;
        auto stored = m_modificationTimes.find(path);
        if (stored == m_modificationTimes.end() || !ModificationTime(path, seconds) ||
            stored->second != seconds) {
            return true;
        }
    }
    return false;
}

// Reloading is all or nothing: one changed file makes every listed file be read again, since hosts
// from different files share the indexes and the first file to use a name wins it. The result is 0
// on every path; files that fail show only in the log, and changed stays true even then.
long ProfileMgr::loadProfiles(bool& changed)
{
    changed = false;
    std::list<std::string> listing = getProfileList(m_scope);
    if (listing.empty()) {
        // Removing the last profile is a change too: what was merged from
        // the removed profiles must be reloaded.
        changed = !m_settings.empty() || !m_modificationTimes.empty();
        // Must follow the test above, which looks at the two maps that this call empties.
        unloadProfiles();
        APPLOG_DEBUG('I', "No profile is available.");
        mergeDefaultHostInitSettings();
        return 0;
    }
    changed = haveProfilesChanged(listing);
    if (!changed) {
        mergeDefaultHostInitSettings();
        return 0;
    }
    APPLOG_DEBUG('I', "Cached profile data is obsolete, will force reload.");
    // On the first load there is nothing to drop. Later, the old hosts must go first, or every
    // host read again would be refused as a duplicate of itself.
    if (!m_firstLoad) {
        unloadProfiles();
        APPLOG_DEBUG('I', "Not first load, unload profiles");
    }
    m_firstLoad = false;
    std::string summary;
    // Listing order decides which of two hosts with the same name is kept: the one read first.
    for (const std::string& path : listing) {
        // A bad profile is skipped so that the others, whose order the user
        // cannot see, still load; loadProfile has logged why.
        if (!loadProfile(path)) {
            continue;
        }
        summary += path + "\n";
    }
    APPLOG_DEBUG('I', "Loaded profiles:\n%s", summary.c_str());
    mergeDefaultHostInitSettings();
    return 0;
}

// Reads one file into the shared indexes. False means unreadable, no stat or a parse error; the
// other files' data stays untouched in each case. A file whose settings are loaded and whose time
// is unchanged returns true without being parsed.
bool ProfileMgr::loadProfile(const std::string& path)
{
    if (!fileIsReadable(path)) {
        APPLOG_DEBUG('E', "Profile is unreadable: %s", path.c_str());
        return false;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        // Saved before logging, which may itself overwrite errno.
        int error = errno;
        APPLOG_RETURN_CODE_MSG('E', "_tstat", error, "File: %s\nError: %s", path.c_str(), strerror(error));
        return false;
    }
    long seconds = static_cast<long>(info.st_mtime);
    auto stored = m_modificationTimes.find(path);
    // The time alone is not enough: a file that failed to parse also has one recorded, and without
    // the settings test it would be reported as loaded.
    if (stored != m_modificationTimes.end() && stored->second == seconds && m_settings.count(path) != 0) {
        return true;
    }
    // Recorded before parsing, so that a file which then fails to parse counts as seen and
    // haveProfilesChanged does not ask for a reload until it is modified.
    m_modificationTimes[path] = seconds;

    m_settings.erase(path);
    // The hosts accepted from an earlier read of the file stay: they keep
    // their names until the unload.
    m_profileHosts.erase(path);
    // After the per-file list above, because that list points at the entries freed here.
    m_rejectedHosts.erase(path);

    XmlProfMgr reader;
    long result = XmlParser(&reader).parseFile(path, true);
    // The reader hands its settings and entries over.
    std::unique_ptr<HostInitSettings> settings(reader.getHostInitSettings());
    // Each raw pointer gets an owner before the parse result is examined, so the early return
    // below frees entries from a half-read file.
    std::vector<std::unique_ptr<HostProfile>> entries;
    entries.reserve(reader.getHostList().size());
    for (HostProfile* entry : reader.getHostList()) {
        entries.emplace_back(entry);
    }
    // From here the vector owns the entries; the reader must not keep pointers to them.
    reader.getHostList().clear();
    if (result != 0) {
        APPLOG_DEBUG('E', "Unable to parse the profile (%s). Host data may not available.", path.c_str());
        return false;
    }
    // Taken before the move: the settings object itself stays where it is and only its owner
    // changes, so the reference remains good.
    const HostInitSettings& fileSettings = *settings;
    m_settings[path] = std::move(settings);
    m_hostEntries.clear();

    // Sized once for every entry of the file rather than grown as they come.
    m_hosts.reserve(m_hosts.size() + entries.size());
    m_hostsByName.reserve(m_hostsByName.size() + entries.size());
    m_hostsByAddress.reserve(m_hostsByAddress.size() + entries.size());
    m_serverList.reserve(m_serverList.size() + entries.size() + fileSettings.m_backupServers.size());
    // A set never moves its elements, so every host of the file can keep a pointer to this one
    // string. On a repeated load insert adds nothing and returns the element already there.
    const std::string& profile = *m_profilePaths.insert(path).first;
    // A file without entries gets no list.
    std::list<HostProfile*>* fileHosts = entries.empty() ? nullptr : &m_profileHosts[path];
    // With no entries the loop body never runs, so the null list pointer is not followed.
    for (std::unique_ptr<HostProfile>& entry : entries) {
        addHostEntry(path, profile, *fileHosts, entry);
    }
    m_serverList.insert(m_serverList.end(), fileSettings.m_backupServers.begin(),
                        fileSettings.m_backupServers.end());
    // Runs after each file over the whole list, so the entries gathered from earlier files are
    // sorted in with the new ones.
    tidyServerList(m_serverList);
    tidyServerList(m_loadBalancingList);
    return true;
}

// One host entry of the file: refused when its name is taken or it has no
// address, else indexed by name and address with its servers listed.
void ProfileMgr::addHostEntry(const std::string& path, const std::string& profile,
                              std::list<HostProfile*>& fileHosts, std::unique_ptr<HostProfile>& entry)
{
    // Added before any check, so the per-file list also holds refused entries. The raw pointer
    // stays good when ownership moves below, as moving a unique_ptr leaves the object in place.
    fileHosts.push_back(entry.get());
    std::string name = entry->getHostName();
    // One search both finds a duplicate and places a new host.
    auto named = m_hostsByName.try_emplace(CStringUtils::toLower(name));
    if (!named.second) {
        APPLOG_RETURN_CODE_MSG('E', "loadProfile", GLOBAL_ERROR_UNEXPECTED,
                               "Duplicate host <%s> found in the profile <%s>. Host discarded.", name.c_str(),
                               path.c_str());
        // Kept rather than freed, because the file's list already points at it.
        m_rejectedHosts[path].push_back(std::move(entry));
        return;
    }
    std::string address = entry->getHostAddress();
    if (address.empty()) {
        APPLOG_DEBUG('W', "Invalid <HostEntry> in profile for <HostName> '%s': <HostAddress> is empty.",
                     name.c_str());
        // try_emplace has already placed an empty record under this name. Left there, hostByName
        // would return a record with null pointers, and a later entry with the same name and a
        // proper address would be refused as a duplicate.
        m_hostsByName.erase(named.first);
        m_rejectedHosts[path].push_back(std::move(entry));
        return;
    }
    const HostProfile* host = entry.get();
    named.first->second = NamedHost{host, &profile};
    std::string lowerAddress = CStringUtils::toLower(address);
    // Several hosts may share an address; they are appended in load order, and hostOfAddress
    // returns the first that fits the protocol.
    m_hostsByAddress[lowerAddress].push_back(host);
    // Moved only now, after its last use as a key. Backup and load-balancing servers, by contrast,
    // are listed in the case the profile gives them.
    m_serverList.push_back(std::move(lowerAddress));
    m_serverList.insert(m_serverList.end(), host->m_backupServers.begin(), host->m_backupServers.end());
    m_loadBalancingList.insert(m_loadBalancingList.end(), host->m_loadBalancingServers.begin(),
                               host->m_loadBalancingServers.end());
    // Last, since entry is empty afterwards; host and the indexes go on pointing at the same
    // object.
    m_hosts.push_back(std::move(entry));
}

// Parses only to learn whether it works. The text is masked before it goes to the log.
bool ProfileMgr::isParsableServer(const std::string& text)
{
    long result = 0;
    URL url(result, text);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('W', "URL::URL", result, "Failed to parse host string %s, will discard",
                               logmask::Url(text).c_str());
        return false;
    }
    return true;
}

void ProfileMgr::eliminateInvalidHosts(std::list<std::string>& hosts)
{
    hosts.remove_if([](const std::string& host) { return !isParsableServer(host); });
}

// Sorting must come first, since unique drops only neighbouring equals: b, a, b becomes a, b, b
// and then a, b. Parsing comes last so that each distinct text is parsed, and if need be logged,
// once. The comparison heeds case, so two spellings of one server both stay.
void ProfileMgr::tidyServerList(std::vector<std::string>& servers)
{
    std::sort(servers.begin(), servers.end());
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    servers.erase(std::remove_if(servers.begin(), servers.end(),
                                 [](const std::string& server) { return !isParsableServer(server); }),
                  servers.end());
}

// Ends the life of every host and settings pointer handed out, except the default settings, which
// are reset in place. The path set goes after the name index, whose records point into it.
void ProfileMgr::unloadProfiles()
{
    m_settings.clear();
    // The views first, then the hosts they point at.
    m_profileHosts.clear();
    m_hostsByName.clear();
    m_hostsByAddress.clear();
    m_rejectedHosts.clear();
    m_hosts.clear();
    m_profilePaths.clear();
    m_modificationTimes.clear();
    m_serverList.clear();
    m_loadBalancingList.clear();
    m_hostEntries.clear();
    m_defaultSettings.Reset();
}

// Walks the settings in the map's order, by path without regard to case, which may differ from the
// directory order in which hosts were added. It merges onto whatever the defaults hold; only
// unloadProfiles resets them.
void ProfileMgr::mergeDefaultHostInitSettings()
{
    for (auto& entry : m_settings) {
        if (entry.second == nullptr) {
            APPLOG_DEBUG('E', "NULL pointer.");
            continue;
        }
        m_defaultSettings.mergeWith(*entry.second);
    }
    // The step below concerns a merge of several profiles; with none or one there is nothing to
    // reconcile.
    if (m_settings.size() < 2) {
        return;
    }
    PreferenceInfo merged(*m_defaultSettings.m_preferences);
    Preference* selection = nullptr;
    if (!merged.getPreference(EnableAutomaticServerSelection, selection)) {
        APPLOG_DEBUG('E', "Unable to get preference EnableAutomaticServerSelection");
        return;
    }
    // When the merged result has automatic server selection enabled, the default settings also
    // mark it as user controllable. getHostInitSettings later passes that mark on to the single
    // profile it returns.
    if (selection->getPreferenceValue() == PreferenceBase::PreferenceEnabled) {
        m_defaultSettings.setActiveElement(EnableAutomaticServerSelection);
        m_defaultSettings.setAttribute(PreferenceBase::getAttributeNameFromId(UserControllable),
                                       HostInitSettings::TrueString);
    }
}

// Never fails: a caller cannot tell an unknown name from the result's name, only from its other
// values.
HostProfile ProfileMgr::getHostProfile(const std::string& hostName) const
{
    const NamedHost* found = hostByName(hostName);
    if (found != nullptr) {
        return *found->host;
    }
    HostProfile standIn(m_defaultHost);
    standIn.setHostName(hostName);
    return standIn;
}

// A host without an address yields the given text unchanged, so a typed address passes straight
// through.
std::string ProfileMgr::GetHostAddressFromName(const std::string& hostName) const
{
    std::string address = getHostProfile(hostName).getHostAddress();
    return address.empty() ? hostName : address;
}

// Anything but IPsec counts as SSL, including a host whose protocol text is neither.
ConnectProtocolType ProfileMgr::getProtocolType(const std::string& hostName) const
{
    return getHostProfile(hostName).getPrimaryProtocol() == HostProfile::ProtocolIPsec ? PROTOCOL_TYPE_IPSEC
                                                                                       : PROTOCOL_TYPE_SSL;
}

// Protocol 0 accepts any host of the address, so the first one loaded wins. Otherwise the host's
// primary protocol text must equal the one wanted, and an address known only for the other
// protocol gives null.
const HostProfile* ProfileMgr::hostOfAddress(const std::string& address, ConnectProtocolType protocol) const
{
    auto found = m_hostsByAddress.find(CStringUtils::toLower(address));
    if (found == m_hostsByAddress.end()) {
        return nullptr;
    }
    std::string wanted;
    if (protocol == PROTOCOL_TYPE_SSL) {
        wanted = HostProfile::ProtocolSSL;
    } else if (protocol == PROTOCOL_TYPE_IPSEC) {
        wanted = HostProfile::ProtocolIPsec;
    }
    for (const HostProfile* host : found->second) {
        if (static_cast<unsigned int>(protocol) == 0 || host->getPrimaryProtocol() == wanted) {
            return host;
        }
    }
    return nullptr;
}

std::string ProfileMgr::getHostNameOrEmtpyFromAddress(const std::string& address,
                                                      ConnectProtocolType protocol) const
{
    const HostProfile* host = hostOfAddress(address, protocol);
    return host != nullptr ? host->getHostName() : std::string();
}

std::string ProfileMgr::GetHostNameFromAddress(const std::string& address, ConnectProtocolType protocol) const
{
    std::string name = getHostNameOrEmtpyFromAddress(address, protocol);
    return name.empty() ? address : name;
}

// Tries three readings in turn: the whole text as a host name, the host part of the text as a host
// name, and that host part as an address of either protocol. Empty means no match or a text that
// does not parse.
std::string ProfileMgr::getProfileNameFromHost(const std::string& host) const
{
    if (host.empty()) {
        return std::string();
    }
    const NamedHost* found = hostByName(host);
    if (found != nullptr) {
        return *found->profile;
    }
    long result = 0;
    URL url(result, host);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "URL", result, "Failed to parse host string %s.", logmask::Url(host).c_str());
        return std::string();
    }
    std::string fragment = url.getHostFragment();
    found = hostByName(fragment);
    if (found != nullptr) {
        return *found->profile;
    }
    std::string name = getHostNameOrEmtpyFromAddress(fragment, static_cast<ConnectProtocolType>(0));
    if (!name.empty()) {
        // The address lookup yields only a host name, so a second search by name is needed to
        // reach the profile path.
        found = hostByName(name);
        if (found != nullptr) {
            return *found->profile;
        }
    }
    APPLOG_DEBUG('W', "No profile available for host %s.", fragment.c_str());
    return std::string();
}

// An empty key, or one that leads to no loaded profile, gives the default settings, so the result
// is never null for a loaded set. By file name only the last path component counts: "x/y/Corp.xml"
// is looked up as "Corp.xml" in this scope's own directory, without regard to case.
HostInitSettings* ProfileMgr::getHostInitSettings(const std::string& key, bool byProfileFileName)
{
    if (key.empty()) {
        return &m_defaultSettings;
    }
    std::string path;
    if (byProfileFileName) {
        size_t slash = key.rfind('/');
        path = getProfileDir(m_scope) + (slash == std::string::npos ? key : key.substr(slash + 1));
    } else {
        path = getProfileNameFromHost(key);
    }
    auto found = m_settings.find(path);
    if (found == m_settings.end()) {
        APPLOG_DEBUG('I', "Profile (%s) not found. Using default settings.", path.c_str());
        return &m_defaultSettings;
    }
    HostInitSettings* settings = found->second.get();
    // Writes into the loaded profile's own settings, so the mark remains for later callers until
    // the file is loaded again. It is set only where the defaults have it and the profile does
    // not.
    if (PreferenceBase::isValidPreference(EnableAutomaticServerSelection) &&
        m_defaultSettings.isEnabled(EnableAutomaticServerSelection, UserControllable) &&
        !settings->isEnabled(EnableAutomaticServerSelection, UserControllable)) {
        settings->setActiveElement(EnableAutomaticServerSelection);
        settings->setAttribute(PreferenceBase::getAttributeNameFromId(UserControllable),
                               HostInitSettings::TrueString);
    }
    return settings;
}

// Compares the wanted host with each listed server, first by the server's host part, then by the
// name of the host that owns that address. Failing both, the profile lookup decides, which also
// finds hosts by name.
bool ProfileMgr::IsHostInProfile(const URL& url) const
{
    std::string wanted = CStringUtils::toLower(url.getHostFragment());
    for (const std::vector<std::string>* servers : {&m_serverList, &m_loadBalancingList}) {
        for (const std::string& server : *servers) {
            long result = 0;
            URL entry(result, server);
            if (result != 0) {
                APPLOG_RETURN_CODE_MSG('W', "URL::URL", result, "%s", "malformed profile URL");
                // One malformed entry must not hide the entries after it.
                continue;
            }
            std::string host = entry.getHostFragment();
            if (CStringUtils::toLower(host) == wanted) {
                return true;
            }
            std::string name = getHostNameOrEmtpyFromAddress(host, static_cast<ConnectProtocolType>(0));
            if (CStringUtils::toLower(name.empty() ? host : name) == wanted) {
                return true;
            }
        }
    }
    return !getProfileNameFromHost(url.getHostFragment()).empty();
}

// Unlike getProtocolType, skips an entry whose protocol is neither SSL nor IPsec instead of taking
// it for SSL. Host parts are compared exactly, case included. The pointer returned belongs to this
// manager.
long ProfileMgr::GetHostProfileFromList(const std::list<HostProfile*>* hosts, const std::string& host,
                                        ConnectProtocolType protocol, HostProfile*& found) const
{
    found = nullptr;
    if (hosts == nullptr || hosts->empty()) {
        return PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
    }
    for (HostProfile* entry : *hosts) {
        std::string text = entry->getPrimaryProtocol();
        unsigned int entryProtocol = 0;
        if (text == HostProfile::ProtocolSSL) {
            entryProtocol = PROTOCOL_TYPE_SSL;
        } else if (text == HostProfile::ProtocolIPsec) {
            entryProtocol = PROTOCOL_TYPE_IPSEC;
        }
        if (entryProtocol == 0 || entryProtocol != static_cast<unsigned int>(protocol)) {
            continue;
        }
        // The entry's own address is tried before its backup servers, so a backup address also
        // identifies the entry.
        std::list<std::string> candidates{entry->getHostAddress()};
        candidates.insert(candidates.end(), entry->m_backupServers.begin(), entry->m_backupServers.end());
        for (const std::string& candidate : candidates) {
            long result = 0;
            URL url(result, candidate);
            if (result == 0 && url.getHostFragment() == host) {
                found = entry;
                return 0;
            }
        }
    }
    return PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
}

// Works from the directory, not from the loaded set, so files that failed to parse are covered as
// well. The listing is complete before the first call, so an operation that deletes files does not
// disturb the walk. A result of 0 means success; a failure is logged and the rest still run.
void ProfileMgr::applyFileOperation(unsigned int (*operation)(const char*), const std::string& nameToSpare,
                                    unsigned int& count) const
{
    count = 0;
    for (const std::string& path : getProfileList(m_scope)) {
        size_t slash = path.rfind('/');
        std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
        // Compares as many characters as the file's name has: for "Corp.xml" and the name
        // "corp.xml" that is 8, all equal without case, so the file is left alone.
        if (strncasecmp(fileName.c_str(), nameToSpare.c_str(), fileName.size()) == 0) {
            continue;
        }
        unsigned int result = operation(path.c_str());
        if (result != 0) {
            APPLOG_RETURN_CODE_MSG('W', "applyFileOperation", result,
                                   "function application on profile %s failed", path.c_str());
            continue;
        }
        ++count;
    }
}

void ProfileMgr::enforceSingleAlwaysOnProfile(const std::string& profileToKeep)
{
    // With an empty name the comparison in applyFileOperation would match no file, and every
    // profile would be deleted.
    if (profileToKeep.empty()) {
        APPLOG_DEBUG('E', "name of profile to preserve is empty");
        return;
    }
    unsigned int count = 0;
    applyFileOperation([](const char* path) { return static_cast<unsigned int>(unlink_file(path)); },
                       profileToKeep, count);
    // Nothing was deleted, so the loaded data and the pointers into it can stay.
    if (count == 0) {
        return;
    }
    APPLOG_DEBUG('I', "%d profile%s been deleted to enforce a single AlwaysOn profile.",
                 static_cast<int>(count), count == 1 ? " has" : "s have");
    bool changed = false;
    long result = loadProfiles(changed);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "ProfileMgr::loadProfiles", result);
    }
}

// Searches by the exact path, case included. A loaded file without host entries also gives null,
// because loadProfile makes no list for it.
const std::list<HostProfile*>* ProfileMgr::getProfileHosts(const std::string& profilePath) const
{
    auto found = m_profileHosts.find(profilePath);
    return found == m_profileHosts.end() ? nullptr : &found->second;
}

// Goes through the files in byte order of their paths and stops at the first match. The error
// tells two cases apart: no file has any host entries, or some have but none fits. On failure
// profilePath is left empty.
long ProfileMgr::GetProfileNameFromAddress(const std::string& address, ConnectProtocolType protocol,
                                           std::string& profilePath) const
{
    profilePath.clear();
    if (m_profileHosts.empty()) {
        return PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE;
    }
    long result = PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
    for (const auto& entry : m_profileHosts) {
        HostProfile* found = nullptr;
        result = GetHostProfileFromList(&entry.second, address, protocol, found);
        if (result == 0) {
            profilePath = entry.first;
            return 0;
        }
        APPLOG_RETURN_CODE_MSG('W', "ProfileMgr::GetHostProfileFromList", result,
                               "Host entry %s not found in %s profile.", address.c_str(),
                               entry.first.c_str());
    }
    return result;
}
