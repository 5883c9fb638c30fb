/*
 * Builds a snapshot of network settings as a map from keys to CoreFoundation dictionaries and
 * answers lookups on it. Create picks the source: the JSON file named through UseFile or, with
 * none named, the running system, whose interface addresses, default routes and resolv.conf
 * CreateLive joins. Both sources fill the map through Set, which takes over a reference that the
 * destructor later releases. CopyKeyList and CopyValue read only the map, so a store does not
 * follow later network changes. The file path is shared by the whole process and guarded by a
 * lock.
 */
#include "Platform/DynamicStore.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "Common/Utility/ManualLock.h"
#include "Common/Utility/NetListPtr.h"
#include "Platform/RouteTable.h"

namespace Platform {

// The domains end without a slash because the key builders add one: State: and
// /Network/Global/IPv4 join to State:/Network/Global/IPv4.
const char kSCDynamicStoreDomainState[] = "State:";
const char kSCDynamicStoreDomainSetup[] = "Setup:";
const char kSCEntNetIPv4[] = "IPv4";
const char kSCEntNetIPv6[] = "IPv6";
const char kSCEntNetDNS[] = "DNS";
const char kSCPropNetInterfaceDeviceName[] = "DeviceName";
const char kSCPropInterfaceName[] = "InterfaceName";
const char kSCPropNetDNSDomainName[] = "DomainName";
const char kSCPropNetDNSServerAddresses[] = "ServerAddresses";
const char kSCPropNetDNSSearchDomains[] = "SearchDomains";
// Both families use the same text for this property, which lets CreateLive put routers under the
// IPv4 name for either one.
const char kSCPropNetIPv4Router[] = "Router";
const char kSCPropNetIPv6Router[] = "Router";
const char kSCPropNetIPv4Addresses[] = "Addresses";
const char kSCPropNetIPv6Addresses[] = "Addresses";
const char kSCDynamicStorePropNetPrimaryService[] = "PrimaryService";
const char kSCDynamicStorePropNetPrimaryInterface[] = "PrimaryInterface";

namespace {

const char kResolvConf[] = "/etc/resolv.conf";

// A local static is constructed on first use, so the lock is ready even when a static initializer
// in another source file calls UseFile.
CManualLock& BackEndLock()
{
    static CManualLock lock(500);
    return lock;
}

// Returns a reference to the shared string, so BackEndLock has to be held for as long as it is
// used. An empty path selects the live system.
std::string& BackEndFile()
{
    static std::string path;
    return path;
}

CFStringRef MakeString(const std::string& text)
{
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

CFMutableDictionaryRef MakeDictionary()
{
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Stores value (taking over its retain) under the property name; a null value is skipped.
void Put(CFMutableDictionaryRef dictionary, const char* name, CFTypeRef value)
{
    if (value == nullptr) {
        return;
    }
    CFStringRef key = MakeString(name);
    if (key != nullptr) {
        CFDictionarySetValue(dictionary, key, value);
        CFRelease(key);
    }
    // Released even when the key could not be made, so the caller need not know whether the value
    // was stored.
    CFRelease(value);
}

// A text that cannot be made into a string is left out, so the array may be shorter than texts;
// the others keep their order.
CFArrayRef MakeStringArray(const std::vector<std::string>& texts)
{
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& text : texts) {
        CFStringRef value = MakeString(text);
        if (value != nullptr) {
            CFArrayAppendValue(array, value);
            CFRelease(value);
        }
    }
    return array;
}

// A JSON node as a CoreFoundation value: members make a dictionary, unnamed
// children an array, anything else a string. Null when a text is not UTF-8.
CFTypeRef FromTree(const boost::property_tree::ptree& node, int depth)
{
    // Nesting deeper than any real entry is refused rather than recursed into.
    if (depth > 32) {
        return nullptr;
    }
    // property_tree keeps each JSON scalar as text, so the number 5 and the word true both come
    // out as strings.
    if (node.empty()) {
        return MakeString(node.data());
    }
    // property_tree files array elements under empty names, so the name of the first child tells
    // an array from an object.
    bool isArray = node.front().first.empty();
    if (isArray) {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const auto& child : node) {
            CFTypeRef value = FromTree(child.second, depth + 1);
            if (value == nullptr) {
                CFRelease(array);
                return nullptr;
            }
            CFArrayAppendValue(array, value);
            CFRelease(value);
        }
        return array;
    }
    CFMutableDictionaryRef dictionary = MakeDictionary();
    for (const auto& child : node) {
        CFTypeRef value = FromTree(child.second, depth + 1);
        CFStringRef key = MakeString(child.first);
        // One of the two may exist although the other failed, so each is released on its own
        // before the half-filled dictionary.
        if (value == nullptr || key == nullptr) {
            if (value != nullptr) {
                CFRelease(value);
            }
            if (key != nullptr) {
                CFRelease(key);
            }
            CFRelease(dictionary);
            return nullptr;
        }
        CFDictionarySetValue(dictionary, key, value);
        CFRelease(key);
        CFRelease(value);
    }
    return dictionary;
}

// bytes must hold an address in network order, 4 bytes for AF_INET and 16 for AF_INET6. The result
// is empty when inet_ntop fails.
std::string AddressText(int family, const uint8_t* bytes)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(family, bytes, text, sizeof(text)) == nullptr) {
        return std::string();
    }
    return text;
}

// Per interface name: its addresses by family.
struct LiveInterface {
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
};

}  // namespace

// Resets config first, so nothing from an earlier call remains. Servers add up over the nameserver
// lines, while the last domain line wins. Further words on those lines and lines with other
// keywords are ignored.
void ParseResolvConf(const std::string& text, ResolverConfig& config)
{
    config = ResolverConfig();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword) || keyword[0] == '#' || keyword[0] == ';') {
            continue;
        }
        std::string word;
        if (keyword == "nameserver") {
            if (words >> word) {
                config.servers.push_back(word);
            }
        } else if (keyword == "domain") {
            if (words >> word) {
                config.domain = word;
            }
        } else if (keyword == "search") {
            // A later search line replaces an earlier one, as the resolver reads it.
            config.searchDomains.clear();
            while (words >> word) {
                config.searchDomains.push_back(word);
            }
        }
    }
    // Without a domain line the first search entry takes its place: "search a b" gives the domain
    // a. Waiting until the last line is read lets a domain line win wherever it stands.
    if (config.domain.empty() && !config.searchDomains.empty()) {
        config.domain = config.searchDomains.front();
    }
}

CDynamicStore::~CDynamicStore()
{
    for (auto& entry : m_values) {
        CFRelease(entry.second);
    }
}

// Takes over the caller's reference without retaining value, so the caller must not release it
// afterwards. A dictionary already stored under the key is released and replaced.
void CDynamicStore::Set(const std::string& key, CFDictionaryRef value)
{
    auto found = m_values.find(key);
    if (found != m_values.end()) {
        CFRelease(found->second);
        found->second = value;
        return;
    }
    m_values[key] = value;
}

// Affects only stores created afterwards. An empty path goes back to the live system.
void CDynamicStore::UseFile(const std::string& path)
{
    CManualLockGuard guard(BackEndLock());
    BackEndFile() = path;
}

std::string CDynamicStore::KeyCreateNetworkGlobalEntity(const std::string& domain, const std::string& entity)
{
    return domain + "/Network/Global/" + entity;
}

std::unique_ptr<CDynamicStore> CDynamicStore::Create(const std::string& /*name*/, std::string& error)
{
    // The path is copied under the lock and the file read after the lock is let go, so slow file
    // access does not hold up UseFile.
    std::string path;
    {
        CManualLockGuard guard(BackEndLock());
        path = BackEndFile();
    }
    if (path.empty()) {
        return CreateLive();
    }
    std::ifstream file(path);
    if (!file) {
        error = "cannot open " + path;
        return nullptr;
    }
    std::stringstream text;
    text << file.rdbuf();
    return CreateFromJson(text.str(), error);
}

// Each top-level member becomes one entry with its name as the key. A single bad member fails the
// whole text; the store is then destroyed, and its destructor releases the entries already set.
std::unique_ptr<CDynamicStore> CDynamicStore::CreateFromJson(const std::string& text, std::string& error)
{
    boost::property_tree::ptree root;
    try {
        std::istringstream in(text);
        boost::property_tree::read_json(in, root);
    } catch (const std::exception& exception) {
        error = exception.what();
        return nullptr;
    }
    std::unique_ptr<CDynamicStore> store(new CDynamicStore());
    for (const auto& member : root) {
        // Refuses an unnamed member, a scalar (text but no children) and an array (a first child
        // without a name). FromTree would make strings or arrays of the last two, and the cast to
        // CFDictionaryRef below would be wrong.
        if (member.first.empty() || (member.second.empty() && !member.second.data().empty()) ||
            (!member.second.empty() && member.second.front().first.empty())) {
            error = "the value of \"" + member.first + "\" is not an object";
            return nullptr;
        }
        // property_tree keeps an object without members as a node with neither children nor text.
        // FromTree would make a string of it, so the empty dictionary is made here.
        CFTypeRef value = member.second.empty() ? MakeDictionary() : FromTree(member.second, 0);
        if (value == nullptr) {
            error = "the value of \"" + member.first + "\" cannot be read";
            return nullptr;
        }
        store->Set(member.first, static_cast<CFDictionaryRef>(value));
    }
    return store;
}

// Uses each interface as a service, with the interface name in place of a service name in the
// keys. A source that cannot be read only leaves its entries out, so the result is never null.
std::unique_ptr<CDynamicStore> CDynamicStore::CreateLive()
{
    std::unique_ptr<CDynamicStore> store(new CDynamicStore());

    std::map<std::string, LiveInterface> interfaces;
    ifaddrs* pAnswer = nullptr;
    if (getifaddrs(&pAnswer) == 0) {
        InterfaceAddrsPtr pList(pAnswer);
        for (const ifaddrs* pEntry = pList.get(); pEntry != nullptr; pEntry = pEntry->ifa_next) {
            if ((pEntry->ifa_flags & IFF_LOOPBACK) != 0) {
                continue;
            }
            // getifaddrs lists an interface once for each address, and indexing by name gathers
            // them. It also creates the entry before the address is looked at, so an interface
            // without addresses still gets its Setup key below.
            LiveInterface& live = interfaces[pEntry->ifa_name];
            if (pEntry->ifa_addr == nullptr) {
                continue;
            }
            if (pEntry->ifa_addr->sa_family == AF_INET) {
                const sockaddr_in* pIn = reinterpret_cast<const sockaddr_in*>(pEntry->ifa_addr);
                live.ipv4.push_back(AddressText(AF_INET, reinterpret_cast<const uint8_t*>(&pIn->sin_addr)));
            } else if (pEntry->ifa_addr->sa_family == AF_INET6) {
                const sockaddr_in6* pIn6 = reinterpret_cast<const sockaddr_in6*>(pEntry->ifa_addr);
                live.ipv6.push_back(AddressText(AF_INET6, pIn6->sin6_addr.s6_addr));
            }
        }
    }

    // The preferred default route of each family names the primary service.
    std::string primary[2];
    // Slot 0 is IPv4 and slot 1 is IPv6. A family whose default routes cannot be listed gets no
    // State entries here.
    for (int slot = 0; slot < 2; ++slot) {
        int family = slot == 0 ? AF_INET : AF_INET6;
        const char* entity = slot == 0 ? kSCEntNetIPv4 : kSCEntNetIPv6;
        std::vector<RouteInfo> routes;
        if (ListDefaultRoutes(family, routes) != 0) {
            continue;
        }
        const RouteInfo* best = nullptr;
        std::map<std::string, std::string> routers;
        for (const RouteInfo& route : routes) {
            char name[IF_NAMESIZE] = {};
            // Passes over a route whose interface has gone or is not in the map, which holds no
            // loopback interfaces. The primary service chosen below therefore has a Setup entry as
            // well.
            if (if_indextoname(route.outputInterface, name) == nullptr || interfaces.count(name) == 0) {
                continue;
            }
            // The first listed route with a gateway sets the interface's router; later ones do not
            // replace it.
            if (route.hasGateway && routers.count(name) == 0) {
                routers[name] = AddressText(family, route.gateway);
            }
            // The lower number is preferred and a tie keeps the earlier route: of priorities 100,
            // 50 and 50, the second route is chosen. best points into routes, which must stay
            // unchanged until best has been used.
            if (best == nullptr || route.priority < best->priority) {
                best = &route;
            }
        }
        for (auto& entry : interfaces) {
            const std::vector<std::string>& addresses = slot == 0 ? entry.second.ipv4 : entry.second.ipv6;
            if (addresses.empty()) {
                continue;
            }
            CFMutableDictionaryRef state = MakeDictionary();
            Put(state, kSCPropInterfaceName, MakeString(entry.first));
            Put(state, slot == 0 ? kSCPropNetIPv4Addresses : kSCPropNetIPv6Addresses,
                MakeStringArray(addresses));
            auto router = routers.find(entry.first);
            if (router != routers.end()) {
                Put(state, kSCPropNetIPv4Router, MakeString(router->second));
            }
            // Makes keys such as State:/Network/Service/eth0/IPv4. Set takes over state, so it is
            // not released here.
            store->Set(
                std::string(kSCDynamicStoreDomainState) + "/Network/Service/" + entry.first + "/" + entity,
                state);
        }
        if (best == nullptr) {
            continue;
        }
        char name[IF_NAMESIZE] = {};
        if_indextoname(best->outputInterface, name);
        primary[slot] = name;
        CFMutableDictionaryRef global = MakeDictionary();
        Put(global, kSCDynamicStorePropNetPrimaryService, MakeString(name));
        Put(global, kSCDynamicStorePropNetPrimaryInterface, MakeString(name));
        if (best->hasGateway) {
            Put(global, kSCPropNetIPv4Router, MakeString(AddressText(family, best->gateway)));
        }
        store->Set(KeyCreateNetworkGlobalEntity(kSCDynamicStoreDomainState, entity), global);
    }

    for (const auto& entry : interfaces) {
        CFMutableDictionaryRef setup = MakeDictionary();
        Put(setup, kSCPropNetInterfaceDeviceName, MakeString(entry.first));
        store->Set(std::string(kSCDynamicStoreDomainSetup) + "/Network/Service/" + entry.first + "/Interface",
                   setup);
    }

    std::ifstream file(kResolvConf);
    if (file) {
        std::stringstream text;
        text << file.rdbuf();
        ResolverConfig config;
        ParseResolvConf(text.str(), config);
        std::vector<std::string> dnsKeys = {
            KeyCreateNetworkGlobalEntity(kSCDynamicStoreDomainState, kSCEntNetDNS)};
        // The IPv4 primary interface is preferred, with the IPv6 one as the fallback. With
        // neither, the DNS settings are stored under the global key alone.
        const std::string& primaryService = !primary[0].empty() ? primary[0] : primary[1];
        if (!primaryService.empty()) {
            dnsKeys.push_back(std::string(kSCDynamicStoreDomainState) + "/Network/Service/" + primaryService +
                              "/" + kSCEntNetDNS);
        }
        for (const std::string& key : dnsKeys) {
            // Each key needs a dictionary of its own because Set takes over one reference per
            // call.
            CFMutableDictionaryRef dns = MakeDictionary();
            if (!config.domain.empty()) {
                Put(dns, kSCPropNetDNSDomainName, MakeString(config.domain));
            }
            Put(dns, kSCPropNetDNSServerAddresses, MakeStringArray(config.servers));
            Put(dns, kSCPropNetDNSSearchDomains, MakeStringArray(config.searchDomains));
            store->Set(key, dns);
        }
    }
    return store;
}

// regex_match needs the pattern to cover the whole key: State:.* finds the State keys, while
// State: alone does not. A malformed pattern gives an empty list, just as one that matches nothing
// does.
std::vector<std::string> CDynamicStore::CopyKeyList(const std::string& pattern) const
{
    std::vector<std::string> keys;
    std::regex expression;
    try {
        expression = std::regex(pattern);
    } catch (const std::regex_error&) {
        return keys;
    }
    for (const auto& entry : m_values) {
        if (std::regex_match(entry.first, expression)) {
            keys.push_back(entry.first);
        }
    }
    return keys;
}

// The added reference keeps the dictionary valid after the store is destroyed, and the caller has
// to release it. An unknown key gives null.
CFDictionaryRef CDynamicStore::CopyValue(const std::string& key) const
{
    auto found = m_values.find(key);
    if (found == m_values.end()) {
        return nullptr;
    }
    CFRetain(found->second);
    return found->second;
}

}  // namespace Platform
