#include "Api/ProfileMgr.h"

#include <dirent.h>
#include <endian.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "Api/Preference.h"
#include "Api/PreferenceInfo.h"
#include "Api/PreferenceMgr.h"
#include "Api/xml/XmlProfMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/LogMask.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/URL.h"
#include "Common/Xml/XmlParser.h"
#include "include/ResultCodes.h"

namespace {

const char* const kManagementProfile = "VpnMgmtTunProfile.xml";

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
    seconds = static_cast<long>(info.st_mtime);
    return true;
}

// Deletes the entries still in a list it is given when it goes.
struct HostListOwner {
    explicit HostListOwner(std::vector<HostProfile*>& hosts) : list(hosts) {}
    ~HostListOwner()
    {
        for (HostProfile* host : list) {
            delete host;
        }
    }
    HostListOwner(const HostListOwner&) = delete;
    HostListOwner& operator=(const HostListOwner&) = delete;

    std::vector<HostProfile*>& list;
};

// Whether the text is a host name alone, which URL::setURL always takes:
// without ':', '/', ']' or NUL a text has no scheme, port, path or brackets
// and is all host, and one byte is enough for a host. Most server entries
// are such names; the others go to the URL parser. Saves a parse per host.
bool IsPlainHost(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c == ':' || c == '/' || c == ']' || c == '\0') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ProfileMgr::CaseInsensitiveLess::operator()(const std::string& left, const std::string& right) const
{
    return strcasecmp(left.c_str(), right.c_str()) < 0;
}

ProfileMgr::ProfileMgr(VPN_TUNNEL_SCOPE scope) : m_scope(scope), m_defaultHost(false)
{
    bool changed = false;
    long result = loadProfiles(changed);
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "ProfileMgr::loadProfiles", result);
    }
}

ProfileMgr::~ProfileMgr() { unloadProfiles(); }

char* ProfileMgr::TextArena::allocate(size_t size)
{
    size = std::max<size_t>(size, 1);
    if (size > m_left) {
        // Blocks double from 1 KiB up to 64 KiB; a longer text has its own.
        size_t block = size_t{1024} << std::min<size_t>(m_blocks.size(), 6);
        block = std::max(block, size);
        m_blocks.emplace_back(new char[block]);
        m_next = m_blocks.back().get();
        m_left = block;
    }
    char* bytes = m_next;
    m_next += size;
    m_left -= size;
    return bytes;
}

void ProfileMgr::TextArena::release()
{
    m_blocks.clear();
    m_next = nullptr;
    m_left = 0;
}

std::string_view ProfileMgr::keep(std::string_view text)
{
    char* bytes = m_arena.allocate(text.size());
    memcpy(bytes, text.data(), text.size());
    return std::string_view(bytes, text.size());
}

ProfileMgr::ServerText::ServerText(std::string_view server) : prefix(0), text(server)
{
    if (text.size() >= sizeof(prefix)) {
        memcpy(&prefix, text.data(), sizeof(prefix));
        prefix = be64toh(prefix);
        return;
    }
    for (size_t i = 0; i < sizeof(prefix); ++i) {
        prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    }
}

void ProfileMgr::sortUnique(ServerList& servers)
{
    // Equal numbers fall back to the texts.
    std::sort(servers.begin(), servers.end(), [](const ServerText& left, const ServerText& right) {
        return left.prefix != right.prefix ? left.prefix < right.prefix : left.text < right.text;
    });
    auto end =
        std::unique(servers.begin(), servers.end(),
                    [](const ServerText& left, const ServerText& right) { return left.text == right.text; });
    servers.erase(end, servers.end());
}

uint32_t ProfileMgr::keyHash(const std::string& key)
{
    return static_cast<uint32_t>(std::hash<std::string>()(key));
}

void ProfileMgr::reserveIndex(Index& index, size_t hosts)
{
    size_t size = 16;
    while (size / 4 * 3 < hosts) {
        size *= 2;
    }
    if (size <= index.size()) {
        return;
    }
    Index grown(size, IndexSlot{0, kNoHost});
    for (const IndexSlot& slot : index) {
        if (slot.first == kNoHost) {
            continue;
        }
        size_t at = slot.hash & (size - 1);
        while (grown[at].first != kNoHost) {
            at = (at + 1) & (size - 1);
        }
        grown[at] = slot;
    }
    index.swap(grown);
}

size_t ProfileMgr::findSlot(const Index& index, bool byAddress, const std::string& key, uint32_t hash,
                            std::string& scratch) const
{
    size_t mask = index.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const IndexSlot& slot = index[at];
        if (slot.first == kNoHost) {
            return at;
        }
        if (slot.hash != hash) {
            continue;
        }
        const HostProfile* host = m_accepted[slot.first].host;
        CStringUtils::toLower(byAddress ? host->hostAddressText() : host->hostNameText(), scratch);
        if (scratch == key) {
            return at;
        }
    }
}

const ProfileMgr::AcceptedHost* ProfileMgr::acceptedByName(const std::string& name) const
{
    if (m_byName.empty()) {
        return nullptr;
    }
    std::string key = CStringUtils::toLower(name);
    std::string scratch;
    uint32_t entry = m_byName[findSlot(m_byName, false, key, keyHash(key), scratch)].first;
    return entry == kNoHost ? nullptr : &m_accepted[entry];
}

void ProfileMgr::releaseFileHosts(const std::string& path)
{
    // The accepted ones stay with m_accepted: hosts accepted from an earlier
    // read of the file keep their names until the unload.
    m_profileHosts.erase(path);
    auto rejected = m_rejectedHosts.find(path);
    if (rejected == m_rejectedHosts.end()) {
        return;
    }
    deleteHosts(rejected->second);
    m_rejectedHosts.erase(rejected);
}

void ProfileMgr::deleteHosts(const std::vector<HostProfile*>& hosts)
{
    for (HostProfile* host : hosts) {
        delete host;
    }
}

std::list<std::string> ProfileMgr::getHosts() const
{
    std::list<std::string> names;
    for (const AcceptedHost& accepted : m_accepted) {
        names.emplace_back(accepted.host->hostNameText());
    }
    return names;
}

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

ProfileMgr* ProfileMgr::loadedFrom(PreferenceMgr* preferences)
{
    ProfileMgr* profiles = nullptr;
    if (preferences == nullptr || preferences->getProfileMgr(profiles) != 0) {
        return nullptr;
    }
    return profiles;
}

void ProfileMgr::addProfile(std::list<std::string>& profiles, VPN_TUNNEL_SCOPE scope,
                            const std::string& directory, const char* fileName)
{
    std::string name = fileName;
    if (scope == VPN_TUNNEL_SCOPE_MANAGEMENT && name != kManagementProfile) {
        return;
    }
    if (EndsWith(name, ".xml")) {
        profiles.push_back(directory + name);
    }
}

std::list<std::string> ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE scope) const
{
    std::list<std::string> profiles;
    std::string directory = getProfileDir(scope);
    DIR* listing = directory.empty() ? nullptr : opendir(directory.c_str());
    if (listing == nullptr) {
        return profiles;
    }
    // Directory order, unsorted: the order profiles are merged in.
    while (struct dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        addProfile(profiles, scope, directory, entry->d_name);
    }
    closedir(listing);
    return profiles;
}

bool ProfileMgr::haveProfilesChanged(std::list<std::string> listing) const
{
    for (const auto& loaded : m_settings) {
        const std::string& path = loaded.first;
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

long ProfileMgr::loadProfiles(bool& changed)
{
    changed = false;
    std::list<std::string> listing = getProfileList(m_scope);
    if (listing.empty()) {
        // Removing the last profile is a change too: what was merged from
        // the removed profiles must be reloaded.
        changed = !m_settings.empty() || !m_modificationTimes.empty();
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
    if (!m_firstLoad) {
        unloadProfiles();
        APPLOG_DEBUG('I', "Not first load, unload profiles");
    }
    m_firstLoad = false;
    std::string summary;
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

bool ProfileMgr::loadProfile(const std::string& path)
{
    if (!fileIsReadable(path)) {
        APPLOG_DEBUG('E', "Profile is unreadable: %s", path.c_str());
        return false;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        int error = errno;
        APPLOG_RETURN_CODE_MSG('E', "_tstat", error, "File: %s\nError: %s", path.c_str(), strerror(error));
        return false;
    }
    long seconds = static_cast<long>(info.st_mtime);
    auto stored = m_modificationTimes.find(path);
    if (stored != m_modificationTimes.end() && stored->second == seconds && m_settings.count(path) != 0) {
        return true;
    }
    m_modificationTimes[path] = seconds;

    auto oldSettings = m_settings.find(path);
    if (oldSettings != m_settings.end()) {
        delete oldSettings->second;
        m_settings.erase(oldSettings);
    }
    releaseFileHosts(path);

    XmlProfMgr reader;
    long result = XmlParser(&reader).parseFile(path, true);
    std::unique_ptr<HostInitSettings> settings(reader.getHostInitSettings());
    // The reader's entries: each one the manager keeps is taken out of the
    // list, the rest are deleted with it.
    HostListOwner hosts(reader.getHostList());
    if (result != 0) {
        APPLOG_DEBUG('E', "Unable to parse the profile (%s). Host data may not available.", path.c_str());
        return false;
    }
    HostInitSettings* fileSettings = settings.release();
    m_settings[path] = fileSettings;
    m_hostEntries.clear();

    // Sized once for every entry of the file rather than grown as they come.
    size_t incoming = hosts.list.size();
    reserveIndex(m_byName, m_accepted.size() + incoming);
    reserveIndex(m_byAddress, m_accepted.size() + incoming);
    m_accepted.reserve(m_accepted.size() + incoming);
    m_serverList.reserve(m_serverList.size() + incoming + fileSettings->m_backupServers.size());
    std::list<HostProfile*>* fileHosts = nullptr;
    const std::string* profile = nullptr;
    // Lowered texts in buffers kept across hosts: most hosts allocate none.
    std::string key;
    std::string lowerAddress;
    std::string scratch;
    for (HostProfile*& entry : hosts.list) {
        HostProfile* host = entry;
        std::string_view name = host->hostNameText();
        CStringUtils::toLower(name, key);
        if (fileHosts == nullptr) {
            fileHosts = &m_profileHosts[path];
        }
        fileHosts->push_back(host);
        uint32_t nameHash = keyHash(key);
        IndexSlot& byName = m_byName[findSlot(m_byName, false, key, nameHash, scratch)];
        if (byName.first != kNoHost) {
            APPLOG_RETURN_CODE_MSG('E', "loadProfile", GLOBAL_ERROR_UNEXPECTED,
                                   "Duplicate host <%s> found in the profile <%s>. Host discarded.",
                                   host->getHostName().c_str(), path.c_str());
            // Taken from the reader first: should the push fail, the host
            // in the file's list is left over, never freed twice.
            entry = nullptr;
            m_rejectedHosts[path].push_back(host);
            continue;
        }
        std::string_view address = host->hostAddressText();
        if (address.empty()) {
            APPLOG_DEBUG('W', "Invalid <HostEntry> in profile for <HostName> '%s': <HostAddress> is empty.",
                         host->getHostName().c_str());
            entry = nullptr;
            m_rejectedHosts[path].push_back(host);
            continue;
        }
        CStringUtils::toLower(address, lowerAddress);
        if (profile == nullptr) {
            profile = &*m_profilePaths.insert(path).first;
        }
        entry = nullptr;
        auto index = static_cast<uint32_t>(m_accepted.size());
        m_accepted.push_back(AcceptedHost{host, profile, kNoHost, index});
        byName = IndexSlot{nameHash, index};
        uint32_t addressHash = keyHash(lowerAddress);
        IndexSlot& byAddress = m_byAddress[findSlot(m_byAddress, true, lowerAddress, addressHash, scratch)];
        if (byAddress.first == kNoHost) {
            byAddress = IndexSlot{addressHash, index};
        } else {
            AcceptedHost& first = m_accepted[byAddress.first];
            m_accepted[first.lastAtAddress].nextAtAddress = index;
            first.lastAtAddress = index;
        }
        // An address written in small letters is listed as the host holds
        // it: an accepted host is never changed after its load and lives
        // until the unload, as the arena's texts do.
        m_serverList.emplace_back(lowerAddress == address ? address : keep(lowerAddress));
        for (const std::string& server : host->m_backupServers) {
            m_serverList.emplace_back(keep(server));
        }
        for (const std::string& server : host->m_loadBalancingServers) {
            m_loadBalancingList.emplace_back(keep(server));
        }
    }
    for (const std::string& server : fileSettings->m_backupServers) {
        m_serverList.emplace_back(keep(server));
    }
    for (ServerList* servers : {&m_serverList, &m_loadBalancingList}) {
        sortUnique(*servers);
        eliminateInvalidServers(*servers);
    }
    return true;
}

bool ProfileMgr::isParsableServer(URL& url, const std::string& text)
{
    // setURL judges a text as the URL constructor does, and a failure is
    // logged as that constructor logs it.
    long result = url.setURL(text);
    if (result == 0) {
        return true;
    }
    APPLOG_RETURN_CODE_MSG('E', "URL::setURL", result, "parameter=%s", logmask::Url(text).c_str());
    APPLOG_RETURN_CODE_MSG('W', "URL::URL", result, "Failed to parse host string %s, will discard",
                           logmask::Url(text).c_str());
    return false;
}

void ProfileMgr::eliminateInvalidHosts(std::list<std::string>& hosts)
{
    URL url;
    hosts.remove_if([&url](const std::string& host) { return !isParsableServer(url, host); });
}

void ProfileMgr::eliminateInvalidServers(ServerList& servers)
{
    // One text and one URL for all entries, so that their buffers serve
    // every entry.
    std::string text;
    URL url;
    auto kept = servers.begin();
    for (const ServerText& server : servers) {
        if (!IsPlainHost(server.text)) {
            text.assign(server.text.data(), server.text.size());
            if (!isParsableServer(url, text)) {
                continue;
            }
        }
        *kept++ = server;
    }
    servers.erase(kept, servers.end());
}

void ProfileMgr::unloadProfiles()
{
    for (auto& entry : m_settings) {
        delete entry.second;
    }
    m_settings.clear();
    for (const AcceptedHost& accepted : m_accepted) {
        delete accepted.host;
    }
    // Given up whole rather than cleared: a later load sizes them afresh.
    std::vector<AcceptedHost>().swap(m_accepted);
    Index().swap(m_byName);
    Index().swap(m_byAddress);
    for (const auto& entry : m_rejectedHosts) {
        deleteHosts(entry.second);
    }
    m_rejectedHosts.clear();
    m_profileHosts.clear();
    m_profilePaths.clear();
    m_modificationTimes.clear();
    // The lists point into the arena: emptied before it lets its memory go.
    ServerList().swap(m_serverList);
    ServerList().swap(m_loadBalancingList);
    m_arena.release();
    m_hostEntries.clear();
    m_defaultSettings.Reset();
}

void ProfileMgr::mergeDefaultHostInitSettings()
{
    for (auto& entry : m_settings) {
        if (entry.second == nullptr) {
            APPLOG_DEBUG('E', "NULL pointer.");
            continue;
        }
        m_defaultSettings.mergeWith(*entry.second);
    }
    if (m_settings.size() < 2) {
        return;
    }
    PreferenceInfo merged(*m_defaultSettings.m_preferences);
    Preference* selection = nullptr;
    if (!merged.getPreference(EnableAutomaticServerSelection, selection)) {
        APPLOG_DEBUG('E', "Unable to get preference EnableAutomaticServerSelection");
        return;
    }
    if (selection->getPreferenceValue() == PreferenceBase::PreferenceEnabled) {
        m_defaultSettings.setActiveElement(EnableAutomaticServerSelection);
        m_defaultSettings.setAttribute(PreferenceBase::getAttributeNameFromId(UserControllable),
                                       HostInitSettings::TrueString);
    }
}

HostProfile ProfileMgr::getHostProfile(const std::string& hostName) const
{
    const AcceptedHost* found = acceptedByName(hostName);
    if (found != nullptr) {
        return *found->host;
    }
    HostProfile standIn(m_defaultHost);
    standIn.setHostName(hostName);
    return standIn;
}

std::string ProfileMgr::GetHostAddressFromName(const std::string& hostName) const
{
    std::string address = getHostProfile(hostName).getHostAddress();
    return address.empty() ? hostName : address;
}

ConnectProtocolType ProfileMgr::getProtocolType(const std::string& hostName) const
{
    return getHostProfile(hostName).getPrimaryProtocol() == HostProfile::ProtocolIPsec ? PROTOCOL_TYPE_IPSEC
                                                                                       : PROTOCOL_TYPE_SSL;
}

const HostProfile* ProfileMgr::hostOfAddress(const std::string& address, ConnectProtocolType protocol) const
{
    if (m_byAddress.empty()) {
        return nullptr;
    }
    std::string key = CStringUtils::toLower(address);
    std::string scratch;
    uint32_t first = m_byAddress[findSlot(m_byAddress, true, key, keyHash(key), scratch)].first;
    std::string wanted;
    if (protocol == PROTOCOL_TYPE_SSL) {
        wanted = HostProfile::ProtocolSSL;
    } else if (protocol == PROTOCOL_TYPE_IPSEC) {
        wanted = HostProfile::ProtocolIPsec;
    }
    auto matches = [&](const HostProfile* host) {
        return static_cast<unsigned int>(protocol) == 0 || host->getPrimaryProtocol() == wanted;
    };
    for (uint32_t entry = first; entry != kNoHost; entry = m_accepted[entry].nextAtAddress) {
        if (matches(m_accepted[entry].host)) {
            return m_accepted[entry].host;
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

std::string ProfileMgr::getProfileNameFromHost(const std::string& host) const
{
    if (host.empty()) {
        return std::string();
    }
    const AcceptedHost* found = acceptedByName(host);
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
    found = acceptedByName(fragment);
    if (found != nullptr) {
        return *found->profile;
    }
    std::string name = getHostNameOrEmtpyFromAddress(fragment, static_cast<ConnectProtocolType>(0));
    if (!name.empty()) {
        found = acceptedByName(name);
        if (found != nullptr) {
            return *found->profile;
        }
    }
    APPLOG_DEBUG('W', "No profile available for host %s.", fragment.c_str());
    return std::string();
}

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
    HostInitSettings* settings = found->second;
    if (PreferenceBase::isValidPreference(EnableAutomaticServerSelection) &&
        m_defaultSettings.isEnabled(EnableAutomaticServerSelection, UserControllable) &&
        !settings->isEnabled(EnableAutomaticServerSelection, UserControllable)) {
        settings->setActiveElement(EnableAutomaticServerSelection);
        settings->setAttribute(PreferenceBase::getAttributeNameFromId(UserControllable),
                               HostInitSettings::TrueString);
    }
    return settings;
}

bool ProfileMgr::IsHostInProfile(const URL& url) const
{
    std::string wanted = CStringUtils::toLower(url.getHostFragment());
    for (const ServerList* servers : {&m_serverList, &m_loadBalancingList}) {
        for (const ServerText& server : *servers) {
            long result = 0;
            URL entry(result, std::string(server.text));
            if (result != 0) {
                APPLOG_RETURN_CODE_MSG('W', "URL::URL", result, "%s", "malformed profile URL");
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

void ProfileMgr::applyFileOperation(unsigned int (*operation)(const char*), const std::string& nameToSpare,
                                    unsigned int& count) const
{
    count = 0;
    for (const std::string& path : getProfileList(m_scope)) {
        size_t slash = path.rfind('/');
        std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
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
    if (profileToKeep.empty()) {
        APPLOG_DEBUG('E', "name of profile to preserve is empty");
        return;
    }
    unsigned int count = 0;
    applyFileOperation([](const char* path) { return static_cast<unsigned int>(unlink_file(path)); },
                       profileToKeep, count);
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

const std::list<HostProfile*>* ProfileMgr::getProfileHosts(const std::string& profilePath) const
{
    auto found = m_profileHosts.find(profilePath);
    return found == m_profileHosts.end() ? nullptr : &found->second;
}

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
