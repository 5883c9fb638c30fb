/*
 * Answers questions about the local network interfaces from getifaddrs, the platform's dynamic
 * store and the kernel's routes. Address lookups run through EnumerateInterfaces, getInterfaces
 * and getInterfacesInternal, then search the resulting records. Gateway and DNS lookups turn an
 * interface name into a service id with createMacOsXServiceIdCopy and read the store entries under
 * that id. In cached mode the lookups share one interface list, which stays as it was read until
 * ClearCachedAdapterAddresses drops it. Methods that return long give 0 for success, and in
 * several of them 0 can come with an empty answer.
 */
#include "Common/Utility/NetInterface.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <regex>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/FilePtr.h"
#include "Common/Utility/NetListPtr.h"
#include "Common/Utility/safe_string.h"
#include "Platform/Descriptors.h"
#include "Platform/DynamicStore.h"
#include "Platform/InterfaceKind.h"
#include "Platform/LinkAddress.h"
#include "Platform/RouteTable.h"
#include "include/ResultCodes.h"

// Linux has no interface-kind cut-off by OS version: detection is always on.
bool CNetInterface::sm_bMacOSSierraOrGreater = true;

// The flag is static and so shared by all instances; a changed value would otherwise carry over
// into the next test.
void CNetInterface::ResetForTesting() { sm_bMacOSSierraOrGreater = true; }

namespace {

const uint32_t kFlagUp = IFF_UP;
const uint32_t kFlagLoopback = IFF_LOOPBACK;
const uint32_t kFlagPointToPoint = IFF_POINTOPOINT;
const uint32_t kFlagRunning = IFF_RUNNING;

// Runs a command line through the shell and returns each line of its output
// that ends with a line feed, without it and cut at its first carriage return.
long RunCommandLines(const char* commandLine, std::vector<std::string>& lines)
{
    lines.clear();
    // Closed on exec: a program another thread starts meanwhile must not
    // inherit the read end.
    PipePtr pipe(popen(commandLine, "re"));
    if (pipe == nullptr) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Holds the unfinished tail between reads, since a line may straddle two buffers: "en0: fl"
    // followed by "ags\n" yields the one line "en0: flags".
    std::string pending;
    char buffer[1024];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe.get())) > 0) {
        pending.append(buffer, count);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            size_t carriageReturn = line.find('\r');
            if (carriageReturn != std::string::npos) {
                line.resize(carriageReturn);
            }
            lines.push_back(line);
        }
    }
    // The error state has to be read while the stream is still open. The read decides the result;
    // a failed close is merely logged, and lines gathered before a read error stay in the output.
    bool readFailed = ferror(pipe.get()) != 0;
    if (CloseStream(pipe) == -1) {
        APPLOG_DEBUG('W', "pclose failed: %s", strerror(errno));
    }
    return readFailed ? GLOBAL_ERROR_UNEXPECTED : 0;
}

const char kStoreName[] = "com.velmora.keystrand";
const char kServicePrefixSetup[] = "Setup:/Network/Service/";
const char kServicePrefixState[] = "State:/Network/Service/";
// The limit applies to each store entry's server list, not to the combined list that
// getDnsConfiguration returns.
const size_t kMaxDnsServers = 10;

// The callee text serves the log message alone. A null result has been logged already, and the
// caller picks the error code, which differs between methods.
std::unique_ptr<Platform::CDynamicStore> OpenStore(const char* callee)
{
    std::string error;
    std::unique_ptr<Platform::CDynamicStore> store = Platform::CDynamicStore::Create(kStoreName, error);
    if (!store) {
        APPLOG_DEBUG('E', "%s failed: %s", callee, error.c_str());
    }
    return store;
}

// A string property as ASCII text that fits a buffer of the given size
// (terminator included). Absent, not a string or too long: false.
bool GetAsciiProperty(CFDictionaryRef dictionary, const char* name, size_t bufferSize, std::string& text)
{
    CFTypeRef value = CFDictionaryGetValue(dictionary, CFLiteMakeConstantString(name));
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return false;
    }
    // The conversion fails if the text and its terminator do not fit or a character is not ASCII,
    // so a size of 64 admits 63 characters. The output text is assigned after success and is
    // otherwise left alone.
    std::vector<char> buffer(bufferSize);
    if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer.data(), static_cast<CFIndex>(bufferSize),
                            kCFStringEncodingASCII)) {
        return false;
    }
    text = buffer.data();
    return true;
}

// GetAsciiProperty answers false both for a missing property and for an unusable one; callers ask
// here first when the two need different results.
bool HasProperty(CFDictionaryRef dictionary, const char* name)
{
    return CFDictionaryGetValue(dictionary, CFLiteMakeConstantString(name)) != nullptr;
}

// The service id in a key made of prefix + id + suffix.
std::string MiddleOf(const std::string& key, const std::string& prefix, const std::string& suffix)
{
    // Without this check the subtraction below would wrap around for a short key. Only lengths are
    // compared, so the caller must pass a key that really has this prefix and suffix:
    // "Setup:/Network/Service/AB12/Interface" gives "AB12".
    if (key.size() < prefix.size() + suffix.size()) {
        return std::string();
    }
    return key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
}

}  // namespace

CNetInterface::IFACE::IFACE()
    : m_index(0), m_flags(0), m_bInternalCoprocessor(false), m_bBridge(false), m_bPhysical(false)
{}

// Nothing is read from the system here, so result is 0 on every construction; the first lookup
// does the enumeration and reports its errors.
CNetInterface::CNetInterface(long& result, IDNSConfigSanitizer* pDnsConfigSanitizer)
    : m_pDnsConfigSanitizer(pDnsConfigSanitizer)
{
    result = 0;
}

CNetInterface::~CNetInterface() { m_cachedInterfaces.clear(); }

bool CNetInterface::isLoopbackIf(const IFACE& iface) { return (iface.m_flags & kFlagLoopback) != 0; }

void CNetInterface::ClearCachedAdapterAddresses()
{
    // An empty list means "not loaded" to getInterfaces, so clearing it makes the next cached
    // lookup read the system again.
    if (m_bUseCachedAdapterAddresses && !m_cachedInterfaces.empty()) {
        m_cachedInterfaces.clear();
    }
}

// Yields one record per address rather than per interface: an interface with one IPv4 and two IPv6
// addresses appears three times under the same name. The order is that of the list from
// getInterfaces.
long CNetInterface::EnumerateInterfaces(std::vector<CInterfaceInfo>& interfaces, bool withDnsData,
                                        bool excludeLoopback, bool /*thirdFlag*/)
{
    interfaces.clear();
    std::list<IFACE> list;
    long result = getInterfaces(list, excludeLoopback);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::getInterfaces", result);
        return result;
    }
    for (const IFACE& iface : list) {
        CInterfaceInfo info;
        info.m_address = iface.m_address;
        // getInterfacesInternal lets through just the interfaces that are both up and running, so
        // this needs no test of the flags.
        info.m_bUp = true;
        safe_strlcpyA(info.m_adapterName, iface.m_name.c_str(), sizeof(info.m_adapterName));
        info.m_macAddress = iface.m_macAddress;
        info.m_bPhysical = iface.m_bPhysical;
        info.m_bInternalCoprocessor = iface.m_bInternalCoprocessor;
        info.m_bBridge = iface.m_bBridge;
        if (iface.m_address.isIPv6()) {
            info.m_prefixLength = CIPAddr::ConvertIPv6MaskToPrefixLength(iface.m_mask.getIPv6Addr());
            info.m_ipv6Index = iface.m_index;
        } else {
            info.m_prefixLength = CIPAddr::ConvertIPv4MaskToPrefixLength(iface.m_mask.getIPv4Word());
            info.m_ipv4Index = iface.m_index;
        }
        // DNS data belongs to the interface, so an interface with several addresses has it read
        // again for each record. Callers that need only addresses pass false and spare the store
        // lookups.
        if (withDnsData) {
            result =
                getDnsConfiguration(info.m_adapterName, ADDR_FAMILY_ANY, info.m_dnsDomain, info.m_dnsServers);
            if (result != 0) {
                // The record stays, with whatever DNS data was read before the failure.
                APPLOG_RETURN_CODE_MSG('W', "CNetInterface::getDnsConfiguration", result, "%s",
                                       info.m_adapterName);
            }
        }
        info.m_bPointToPoint = (iface.m_flags & kFlagPointToPoint) != 0;
        interfaces.push_back(info);
    }
    // A DNS failure above does not reach the caller; only a failed enumeration does.
    return 0;
}

// Without the cache each call reads the system and filters loopback at the source. With it, the
// first call fills the shared list and later ones copy from it, so a change of interfaces goes
// unseen until the cache is cleared.
long CNetInterface::getInterfaces(std::list<IFACE>& interfaces, bool excludeLoopback)
{
    interfaces.clear();
    if (!m_bUseCachedAdapterAddresses) {
        long result = getInterfacesInternal(interfaces, excludeLoopback);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CNetInterface::getInterfacesInternal", result);
        }
        return result;
    }
    if (m_cachedInterfaces.empty()) {
        // The cache always holds loopback too, so it serves both kinds of caller.
        long result = getInterfacesInternal(m_cachedInterfaces, false);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CNetInterface::getInterfacesInternal", result);
            // Leaves nothing half-read behind: an entry left here would pass for a loaded cache,
            // while an empty list makes the next call try again.
            m_cachedInterfaces.clear();
            return result;
        }
    }
    // Loopback is removed from the caller's copy, so the cache keeps it for a later caller that
    // wants it.
    interfaces = m_cachedInterfaces;
    if (excludeLoopback) {
        interfaces.remove_if(isLoopbackIf);
    }
    return 0;
}

// Walks the system's list twice: first for link-layer addresses by interface name, then for the
// IPv4 and IPv6 entries that become records. Two walks are needed because an interface's
// link-layer entry need not precede its addresses. An entry whose address, peer or mask cannot be
// read is logged and skipped, and the rest still give 0.
long CNetInterface::getInterfacesInternal(std::list<IFACE>& interfaces, bool excludeLoopback) const
{
    interfaces.clear();
    ifaddrs* pAnswer = nullptr;
    if (getifaddrs(&pAnswer) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "getifaddrs", NETINTERFACE_ERROR_UNEXPECTED, "errno=%s", strerror(errno));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // Owns the list from here on and frees it at return. Names and addresses are therefore copied
    // into each record instead of being pointed to.
    InterfaceAddrsPtr pList(pAnswer);
    int ipv4Socket = Platform::OpenSocket(AF_INET, SOCK_DGRAM, 0);
    if (ipv4Socket < 0) {
        APPLOG_RETURN_CODE_MSG('E', "socket AF_INET", NETINTERFACE_ERROR_UNEXPECTED, "errno=%s",
                               strerror(errno));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // The socket is a probe for IPv6 support and is closed at once. Failure to open it is no
    // error, unlike the IPv4 one; it just makes the second walk drop the IPv6 entries.
    bool ipv6Available = false;
    int ipv6Socket = Platform::OpenSocket(AF_INET6, SOCK_DGRAM, 0);
    if (ipv6Socket >= 0) {
        ipv6Available = true;
        close(ipv6Socket);
    }

    // Link-layer addresses come from the link-layer entries; only the bytes
    // the address holds are formatted, so a tunnel without one gets no text.
    std::map<std::string, std::string> macTexts;
    for (const ifaddrs* pEntry = pList.get(); pEntry != nullptr; pEntry = pEntry->ifa_next) {
        const unsigned char* pLinkAddress = nullptr;
        unsigned int length = 0;
        if (Platform::GetLinkLayerAddress(*pEntry, pLinkAddress, length)) {
            convertMacCharArrayToTstring(pLinkAddress, length, macTexts[pEntry->ifa_name]);
        }
    }

    std::set<std::string> concrete;
    getConcreteInterfaces(concrete);

    // Filled at most once per call, and only if the direct query fails for some interface. After
    // that the remaining entries are answered from the map and the direct query is not tried
    // again.
    std::map<std::string, IFCONFIG_INFO> ifconfigMap;
    bool ifconfigLoaded = false;
    for (const ifaddrs* pEntry = pList.get(); pEntry != nullptr; pEntry = pEntry->ifa_next) {
        if (pEntry->ifa_addr == nullptr || pEntry->ifa_netmask == nullptr) {
            continue;
        }
        int family = pEntry->ifa_addr->sa_family;
        // This also drops the link-layer entries, whose data the first walk has already gathered.
        if (family != AF_INET && !(family == AF_INET6 && ipv6Available)) {
            continue;
        }
        if (excludeLoopback && (pEntry->ifa_flags & kFlagLoopback) != 0) {
            continue;
        }
        // Both bits are required, so an interface that is configured up but not running, such as
        // one with its cable unplugged, gives no record.
        if ((pEntry->ifa_flags & (kFlagUp | kFlagRunning)) != (kFlagUp | kFlagRunning)) {
            continue;
        }

        IFACE iface;
        iface.m_index = if_nametoindex(pEntry->ifa_name);
        iface.m_name = pEntry->ifa_name;
        iface.m_flags = pEntry->ifa_flags;
        if (iface.m_address.setIPAddress(*pEntry->ifa_addr) != 0) {
            APPLOG_DEBUG('W', "invalid address for interface %s", pEntry->ifa_name);
            continue;
        }

        if (sm_bMacOSSierraOrGreater) {
            Platform::InterfaceKind kind;
            // Zero is a placeholder when the map is loaded: kind is not filled then, and the test
            // below goes to the map branch.
            int error = ifconfigLoaded ? 0 : Platform::GetInterfaceKind(iface.m_name, kind);
            if (!ifconfigLoaded && error == 0) {
                iface.m_bInternalCoprocessor = kind.internalCoprocessor;
                iface.m_bBridge = kind.bridge;
            } else {
                if (!ifconfigLoaded) {
                    APPLOG_RETURN_CODE_MSG('E', "sock SIOCGIFTYPE", NETINTERFACE_ERROR_UNEXPECTED,
                                           "if=%s, errno=%s - retrying via ifconfig", pEntry->ifa_name,
                                           strerror(error));
                    // If this fails too, the entry keeps both kind flags false and is still
                    // listed. The next entry starts over with the direct query.
                    long result = findInterfaceInfoViaIfconfig(ifconfigMap);
                    if (result == 0) {
                        ifconfigLoaded = true;
                    } else {
                        APPLOG_RETURN_CODE('E', "CNetInterface::ifconfigMap", result);
                    }
                }
                if (ifconfigLoaded) {
                    auto found = ifconfigMap.find(iface.m_name);
                    if (found != ifconfigMap.end()) {
                        iface.m_bInternalCoprocessor = found->second.m_bInternalCoprocessor;
                        iface.m_bBridge = found->second.m_bBridge;
                    } else {
                        APPLOG_DEBUG('W', "No info found for interface \u200b%s via ifconfig",
                                     pEntry->ifa_name);
                    }
                }
            }
        }

        // On Linux the peer of a point-to-point link sits where the broadcast
        // address would, and a link without a peer names its own address there.
        const sockaddr* pPeer = pEntry->ifa_dstaddr;
        if ((pEntry->ifa_flags & kFlagPointToPoint) != 0 && pPeer != nullptr) {
            if (iface.m_destAddress.setIPAddress(*pPeer) != 0) {
                APPLOG_DEBUG('W', "invalid PPP destination address for interface %s address %s",
                             pEntry->ifa_name, iface.m_address.getIPAddrStr());
                continue;
            }
            // A peer equal to the interface's own address is no peer. The field goes back to its
            // default, the state it also has on links that are not point-to-point.
            if (iface.m_destAddress == iface.m_address) {
                iface.m_destAddress.freeAddressString();
                iface.m_destAddress.setDefaultValues();
            }
        }

        // The mask comes from the address entry itself for both families:
        // Linux's SIOCGIFNETMASK answers for the interface's first IPv4
        // address only, which is wrong for every further one.
        if (iface.m_mask.setIPAddress(*pEntry->ifa_netmask) != 0) {
            APPLOG_DEBUG('W', "invalid mask for interface %s address %s", pEntry->ifa_name,
                         iface.m_address.getIPAddrStr());
            continue;
        }

        auto mac = macTexts.find(iface.m_name);
        if (mac != macTexts.end()) {
            iface.m_macAddress = mac->second;
        }
        // A loopback or point-to-point link does not count as physical even when its name is among
        // the hardware ports. The coprocessor flag must be settled before this line; where its
        // detection failed it is false and does not rule the interface out.
        iface.m_bPhysical = (iface.m_flags & (kFlagLoopback | kFlagPointToPoint)) == 0 &&
                            concrete.count(iface.m_name) != 0 && !iface.m_bInternalCoprocessor;
        interfaces.push_back(iface);
    }

    close(ipv4Socket);
    return 0;
}

void CNetInterface::getConcreteInterfaces(std::set<std::string>& names) const
{
    names = Platform::ListHardwarePorts();
}

// The fallback source of interface kinds for getInterfacesInternal. It runs the command and hands
// the lines to parseIfconfigOutput, which keys its findings by interface name.
long CNetInterface::findInterfaceInfoViaIfconfig(std::map<std::string, IFCONFIG_INFO>& infoMap) const
{
    infoMap.clear();
    std::vector<std::string> lines;
    long result = RunCommandLines("/sbin/ifconfig -vv", lines);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCommandShell::Execute", result);
        return result;
    }
    try {
        parseIfconfigOutput(lines, infoMap);
    } catch (const std::exception& error) {
        // Regular expressions can throw, for instance when matching gets too complex. The map is
        // emptied so that findings from part of the output are not taken for the whole.
        APPLOG_DEBUG('E', "Exception caught: %s", error.what());
        infoMap.clear();
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return 0;
}

void CNetInterface::parseIfconfigOutput(const std::vector<std::string>& lines,
                                        std::map<std::string, IFCONFIG_INFO>& infoMap)
{
    // Both expressions are compiled on the first call and reused. The first captures an interface
    // name at the start of a line; the second captures the type, family and subfamily numbers from
    // an indented line.
    static const std::regex header("^([a-zA-Z0-9-]+):[[:space:]]+");
    static const std::regex kind(
        "^[[:space:]]+type:[^\\(]+\\(?(0x[a-fA-F0-9]+)\\)?[[:space:]]+family:[[:space:]]+"
        "([[:digit:]]+)[[:space:]]+subfamily:[[:space:]]+([[:digit:]]+)");
    // Holds the interface whose type line is awaited; empty means a header line is awaited. "en5:
    // flags=8863" sets it to "en5". A following indented "type: Ethernet (0x6) family: 2
    // subfamily: 6" then records en5 as a coprocessor link and no bridge, since 0x6 is not 0xD1,
    // and empties it again.
    std::string current;
    for (const std::string& line : lines) {
        std::smatch match;
        if (current.empty()) {
            if (std::regex_search(line, match, header) && match.size() == 2) {
                current = match[1].str();
            }
            // Lines before the first header, and those left after a type line, are passed over
            // here.
            continue;
        }
        if (!std::regex_search(line, match, kind) || match.size() != 4) {
            continue;
        }
        // Overlong digit runs saturate instead of throwing.
        unsigned long type = strtoul(match[1].str().c_str(), nullptr, 16);
        unsigned long family = strtoul(match[2].str().c_str(), nullptr, 10);
        unsigned long subfamily = strtoul(match[3].str().c_str(), nullptr, 10);
        IFCONFIG_INFO& info = infoMap[current];
        info.m_bInternalCoprocessor = family == 2 && subfamily == 6;
        info.m_bBridge = type == 0xD1;
        current.clear();
    }
}

long CNetInterface::enumeratePPPInterfaces(std::vector<PPP_INTERFACE_INFO>& interfaces)
{
    interfaces.clear();
    std::list<IFACE> list;
    long result = getInterfaces(list, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::getInterfaces", result);
        return result;
    }
    for (const IFACE& iface : list) {
        // A link without a known peer has nothing to report as remote address. That covers links
        // whose peer was missing and those where getInterfacesInternal found the interface's own
        // address in its place.
        if ((iface.m_flags & kFlagPointToPoint) == 0 || iface.m_destAddress == 0U) {
            continue;
        }
        PPP_INTERFACE_INFO info;
        info.m_localAddress = iface.m_address;
        info.m_remoteAddress = iface.m_destAddress;
        interfaces.push_back(info);
    }
    return 0;
}

long CNetInterface::GetAssociatedInterfaceName(const CIPAddr& address, std::string& name)
{
    std::vector<CInterfaceInfo> interfaces;
    long result = EnumerateInterfaces(interfaces, false, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::EnumerateInterfaces", result);
        return result;
    }
    for (const CInterfaceInfo& info : interfaces) {
        if (info.m_address == address) {
            name = info.m_adapterName;
            return 0;
        }
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

long CNetInterface::GetAssociatedIPMask(const CIPAddr& address, CIPAddr& mask)
{
    std::vector<CInterfaceInfo> interfaces;
    long result = EnumerateInterfaces(interfaces, false, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::EnumerateInterfaces", result);
        return result;
    }
    for (const CInterfaceInfo& info : interfaces) {
        if (!(info.m_address == address)) {
            continue;
        }
        // The record carries a prefix length, not a mask, so the mask is built anew: 24 gives
        // 255.255.255.0. If no record matches, the caller's mask keeps its old value.
        if (address.isIPv6()) {
            in6_addr bytes = CIPAddr::ConvertPrefixLengthToIPv6Mask(info.m_prefixLength);
            result = mask.setIPAddress(&bytes, sizeof(bytes));
        } else {
            uint32_t word = CIPAddr::ConvertPrefixLengthToIPv4Mask(info.m_prefixLength);
            result = mask.setIPAddress(&word, sizeof(word));
        }
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CIPAddr::setIPAddress", result);
        }
        return result;
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

long CNetInterface::GetAssociatedInterfaceName(uint64_t index, std::string& name)
{
    std::vector<CInterfaceInfo> interfaces;
    long result = EnumerateInterfaces(interfaces, false, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::EnumerateInterfaces", result);
        return result;
    }
    for (const CInterfaceInfo& info : interfaces) {
        // An interface's IPv4 and IPv6 records carry the same index in different fields, so either
        // one is enough to identify it.
        if (info.m_ipv4Index == index || info.m_ipv6Index == index) {
            name = info.m_adapterName;
            return 0;
        }
    }
    return NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE;
}

// Prefers the MTU of the route to the peer and falls back to that of the local address's
// interface. With an interface MTU of 1500 and a route MTU of 1400, the answer is 1400. The socket
// is used for the fallback query and remains the caller's to close. On failure mtu is 0.
long CNetInterface::GetPathMTU(const CIPAddr& local, const CIPAddr& remote, int socketHandle, uint32_t& mtu)
{
    mtu = 0;
    std::string name;
    long result = GetAssociatedInterfaceName(local, name);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::GetAssociatedInterfaceName", result);
        return result;
    }
    if (getPathMtuFromRouteTable(name, remote, mtu) == 0) {
        return 0;
    }
    CIPAddr localText(local);
    CIPAddr remoteText(remote);
    APPLOG_DEBUG('W', "Failed to get path MTU from route table [%s -> %s]", localText.getIPAddrStr(),
                 remoteText.getIPAddrStr());
    ifreq request = {};
    // The zeroed request and the size limit keep the name terminated inside the fixed field by
    // which the kernel looks up the interface.
    safe_strlcpyA(request.ifr_name, name.c_str(), IFNAMSIZ);
    if (ioctl(socketHandle, SIOCGIFMTU, &request) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "ioctl (SIOCGIFMTU)", NETINTERFACE_ERROR_GETADAPTERINFO_FAILED, "%s",
                               strerror(errno));
        return NETINTERFACE_ERROR_GETADAPTERINFO_FAILED;
    }
    mtu = static_cast<uint32_t>(request.ifr_mtu);
    return 0;
}

// The kernel's route to the peer stands in for the cloned host route: its
// MTU counts only when the route carries one (configured, or learned from
// the path) and leaves through the local address's interface.
long CNetInterface::getPathMtuFromRouteTable(const std::string& name, const CIPAddr& remote, uint32_t& mtu)
{
    mtu = 0;
    Platform::RouteInfo route;
    int error = Platform::GetRouteTo(remote.isIPv6() ? AF_INET6 : AF_INET, remote.getAddressBytes(), route);
    if (error != 0) {
        APPLOG_RETURN_CODE_MSG('W', "Platform::GetRouteTo", NETINTERFACE_ERROR_UNEXPECTED, "%s",
                               strerror(error));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    char routeInterface[IF_NAMESIZE] = {};
    // The order matters: the second test fills the name that the third one compares. If the local
    // address sits on eth0 but the route leaves through tun0, the route does not count and
    // GetPathMTU falls back to the MTU of eth0.
    if (!route.hasMtu || if_indextoname(route.outputInterface, routeInterface) == nullptr ||
        name != routeInterface) {
        return NETINTERFACE_ERROR_MATCHING_ROUTE_NOT_FOUND;
    }
    mtu = route.mtu;
    return 0;
}

long CNetInterface::GetGatewayAddress(const CIPAddr& interfaceAddress, CIPAddr& gateway)
{
    gateway.freeAddressString();
    gateway.setDefaultValues();
    // Link-local traffic stays on its link, so there is no router to look up. The caller gets 0
    // with the gateway at its default, and must not take success alone as proof of a gateway.
    if (interfaceAddress.IsLinkLocalAddress()) {
        return 0;
    }
    return getMacOsXGatewayAddress(interfaceAddress, gateway);
}

// Follows a chain of lookups: address to interface name, name to service id, id to the service's
// state entry for the address's family, and from there to the router text. The first broken link
// ends it with that step's code.
long CNetInterface::getMacOsXGatewayAddress(const CIPAddr& interfaceAddress, CIPAddr& gateway)
{
    std::string name;
    long result = GetAssociatedInterfaceName(interfaceAddress, name);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::GetAssociatedInterfaceName", result);
        return result;
    }
    std::string serviceId;
    result = createMacOsXServiceIdCopy(name, serviceId);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::createMacOsXServiceIdCopy", result);
        return result;
    }
    // createMacOsXServiceIdCopy reports a missing service as 0 with an empty id. Without this test
    // the key below would be built around nothing.
    if (serviceId.empty()) {
        return NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND;
    }
    bool ipv6 = interfaceAddress.isIPv6();
    std::string key =
        kServicePrefixState + serviceId + "/" + (ipv6 ? Platform::kSCEntNetIPv6 : Platform::kSCEntNetIPv4);
    std::unique_ptr<Platform::CDynamicStore> store = OpenStore("SCDynamicStoreCreate");
    if (!store) {
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    auto_cfref<CFDictionaryRef> value(store->CopyValue(key));
    if (value.get() == nullptr) {
        APPLOG_RETURN_CODE('E', "SCDynamicStoreCopyValue failed", NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    const char* routerName = ipv6 ? Platform::kSCPropNetIPv6Router : Platform::kSCPropNetIPv4Router;
    // A service without a router is a normal state here: the result is 0 with the gateway still at
    // its default. GetPrimaryGatewayAddress treats the same case as an error.
    if (!HasProperty(value.get(), routerName)) {
        return 0;
    }
    std::string router;
    // The property is known to exist, so false now means a wrong type, a non-ASCII character or
    // more than 63 characters. The longest plain IPv6 text has 45.
    if (!GetAsciiProperty(value.get(), routerName, 64, router)) {
        APPLOG_DEBUG('E', "Unable to convert default gateway to C string");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    result = gateway.setIPAddress(router.c_str());
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CIPAddr::setIPAddress", result);
    }
    return result;
}

long CNetInterface::GetDhcpServerAddress(const CIPAddr& /*address*/, CIPAddr& dhcpServer)
{
    dhcpServer.freeAddressString();
    dhcpServer.setDefaultValues();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

namespace {

// The global state entry of a family; its code when it cannot be had.
long CopyGlobalEntry(ADDR_FAMILY family, auto_cfref<CFDictionaryRef>& value)
{
    std::unique_ptr<Platform::CDynamicStore> store = OpenStore("SCDynamicStoreCreate failed");
    if (!store) {
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // Any family other than IPv6 is read as IPv4 here, so callers must refuse unsuitable values
    // before calling.
    bool ipv6 = family == ADDR_FAMILY_IPV6;
    value = store->CopyValue(Platform::CDynamicStore::KeyCreateNetworkGlobalEntity(
        Platform::kSCDynamicStoreDomainState, ipv6 ? Platform::kSCEntNetIPv6 : Platform::kSCEntNetIPv4));
    if (value.get() == nullptr) {
        // The stand-in keeps no last-error value; 0 fills the place of SCError().
        APPLOG_DEBUG('E', "Unable to get global IPv%c information from system configuration [error %d].",
                     ipv6 ? '6' : '4', 0);
        return NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND;
    }
    return 0;
}

}  // namespace

// Reads the system-wide entry for the family, without tying the answer to a given interface. A
// family must be named, because IPv4 and IPv6 have separate entries and may have different
// routers.
long CNetInterface::GetPrimaryGatewayAddress(ADDR_FAMILY family, CIPAddr& gateway) const
{
    gateway.freeAddressString();
    gateway.setDefaultValues();
    if (family != ADDR_FAMILY_IPV4 && family != ADDR_FAMILY_IPV6) {
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    auto_cfref<CFDictionaryRef> value;
    long result = CopyGlobalEntry(family, value);
    if (result != 0) {
        return result;
    }
    const char* routerName =
        family == ADDR_FAMILY_IPV6 ? Platform::kSCPropNetIPv6Router : Platform::kSCPropNetIPv4Router;
    // The family has a global entry but names no router. The gateway stays at its default, and the
    // code tells this apart from a missing entry.
    if (!HasProperty(value.get(), routerName)) {
        return NETINTERFACE_ERROR_GATEWAY_NOT_FOUND;
    }
    std::string router;
    if (!GetAsciiProperty(value.get(), routerName, 64, router)) {
        APPLOG_DEBUG('E', "Unable to convert primary gateway to C string");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    result = gateway.setIPAddress(router.c_str());
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CIPAddr::setIPAddress", result);
    }
    return result;
}

// The store names the primary interface but gives no index, so the name is looked up among the
// enumerated records. It is found only if that interface is up and has an address of the requested
// family; otherwise index stays 0.
long CNetInterface::GetPrimaryInterfaceIndex(ADDR_FAMILY family, uint32_t& index)
{
    index = 0;
    if (family != ADDR_FAMILY_IPV4 && family != ADDR_FAMILY_IPV6) {
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    auto_cfref<CFDictionaryRef> value;
    long result = CopyGlobalEntry(family, value);
    if (result != 0) {
        return result;
    }
    const char ipVersion = family == ADDR_FAMILY_IPV6 ? '6' : '4';
    if (!HasProperty(value.get(), Platform::kSCDynamicStorePropNetPrimaryInterface)) {
        APPLOG_DEBUG('E', "Could not find the IPv%c primary interface", ipVersion);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    std::string primary;
    if (!GetAsciiProperty(value.get(), Platform::kSCDynamicStorePropNetPrimaryInterface, 64, primary)) {
        APPLOG_DEBUG('E', "Unable to convert primary interface to C string");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    std::vector<CInterfaceInfo> interfaces;
    result = EnumerateInterfaces(interfaces, false, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::EnumerateInterfaces", result);
        return result;
    }
    for (const CInterfaceInfo& info : interfaces) {
        // Family is compared as well as name, since an interface can have records of both families
        // and each fills just its own index field.
        if (strncmp(info.m_adapterName, primary.c_str(), sizeof(info.m_adapterName)) != 0 ||
            info.m_address.isIPv6() != (family == ADDR_FAMILY_IPV6)) {
            continue;
        }
        index = static_cast<uint32_t>(info.m_address.isIPv6() ? info.m_ipv6Index : info.m_ipv4Index);
        return 0;
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

// Searches the store for the service that belongs to an interface name. Finding none is not an
// error: the result is 0 and serviceId is empty, which callers have to check.
long CNetInterface::createMacOsXServiceIdCopy(const std::string& name, std::string& serviceId) const
{
    serviceId.clear();
    std::unique_ptr<Platform::CDynamicStore> store = OpenStore("SCDynamicStoreCreate");
    if (!store) {
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    struct {
        const char* prefix;
        const char* suffix;
        const char* property;
    } passes[] = {{kServicePrefixSetup, "/Interface", Platform::kSCPropNetInterfaceDeviceName},
                  {kServicePrefixState, "/IPv4", Platform::kSCPropInterfaceName}};
    for (const auto& pass : passes) {
        std::string pattern = std::string(pass.prefix) + ".*" + pass.suffix;
        for (const std::string& key : store->CopyKeyList(pattern)) {
            auto_cfref<CFDictionaryRef> value(store->CopyValue(key));
            // The list and the values are read separately, so a key may have vanished in between.
            // It is skipped like an entry of the wrong type.
            if (value.get() == nullptr) {
                continue;
            }
            CFTypeRef device = CFDictionaryGetValue(value.get(), CFLiteMakeConstantString(pass.property));
            if (device == nullptr || CFGetTypeID(device) != CFStringGetTypeID()) {
                continue;
            }
            // This call may return null even for a valid string, in which case the entry counts as
            // no match. The text belongs to the dictionary's string and is used before value
            // releases it.
            const char* deviceText =
                CFStringGetCStringPtr(static_cast<CFStringRef>(device), kCFStringEncodingUTF8);
            if (deviceText != nullptr && name == deviceText) {
                serviceId = MiddleOf(key, pass.prefix, pass.suffix);
                return 0;
            }
        }
    }
    return 0;
}

long CNetInterface::createMacOsXDnsKeyCopy(const std::string& name, std::vector<std::string>& keys) const
{
    keys.clear();
    // The name "Global" is reserved for the system-wide DNS entry and bypasses the service lookup.
    if (name == "Global") {
        keys.push_back(Platform::CDynamicStore::KeyCreateNetworkGlobalEntity(
            Platform::kSCDynamicStoreDomainState, Platform::kSCEntNetDNS));
        return 0;
    }
    std::string serviceId;
    long result = createMacOsXServiceIdCopy(name, serviceId);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "if_create_macosx_service_id_copy", result);
        return result;
    }
    // An interface without a service has no DNS entries of its own. Returning 0 with no keys lets
    // getDnsConfiguration report empty data instead of a failure.
    if (serviceId.empty()) {
        return 0;
    }
    std::unique_ptr<Platform::CDynamicStore> store = OpenStore("SCDynamicStoreCreate");
    if (!store) {
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    // The leading pattern leaves the domain open, so a service can yield both its configured entry
    // under "Setup:" and its running one under "State:".
    keys = store->CopyKeyList(std::string(".*:/Network/Service/") + serviceId + "/DNS");
    return 0;
}

// Merges the entries of an interface's DNS keys. A later domain name replaces an earlier one,
// while servers are appended in order and may repeat. A failure part way leaves what was already
// read in the outputs, and EnumerateInterfaces keeps that data.
long CNetInterface::getDnsConfiguration(const std::string& name, ADDR_FAMILY family, std::string& domain,
                                        std::vector<CIPAddr>& servers) const
{
    domain.clear();
    servers.clear();
    std::vector<std::string> keys;
    long result = createMacOsXDnsKeyCopy(name, keys);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "if_create_macosx_dns_key_copy", result);
        return result;
    }
    if (keys.empty()) {
        return 0;
    }
    std::unique_ptr<Platform::CDynamicStore> store = OpenStore("SCDynamicStoreCreate");
    if (!store) {
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    for (const std::string& key : keys) {
        auto_cfref<CFDictionaryRef> value(store->CopyValue(key));
        if (value.get() == nullptr) {
            APPLOG_RETURN_CODE('E', "SCDynamicStoreCopyValue", NETINTERFACE_ERROR_NULL_POINTER);
            return NETINTERFACE_ERROR_NULL_POINTER;
        }
        if (HasProperty(value.get(), Platform::kSCPropNetDNSDomainName)) {
            std::string text;
            // A domain name that is not ASCII or exceeds 255 characters costs a warning and no
            // more: the one from an earlier key stays, and the servers are still read.
            if (GetAsciiProperty(value.get(), Platform::kSCPropNetDNSDomainName, 256, text)) {
                domain = text;
            } else {
                APPLOG_RETURN_CODE('W', "CFStringGetCString", NETINTERFACE_ERROR_UNKNOWN);
            }
        }
        CFTypeRef list = CFDictionaryGetValue(
            value.get(), CFLiteMakeConstantString(Platform::kSCPropNetDNSServerAddresses));
        // An entry may carry a domain without servers, so a missing list moves on to the next key.
        // A list of the wrong type ends the whole read.
        if (list == nullptr) {
            continue;
        }
        if (CFGetTypeID(list) != CFArrayGetTypeID()) {
            APPLOG_RETURN_CODE('E', "CFArrayCreateCopy", NETINTERFACE_ERROR_MEMALLOC_FAILED);
            return NETINTERFACE_ERROR_MEMALLOC_FAILED;
        }
        CFArrayRef array = static_cast<CFArrayRef>(list);
        size_t count = static_cast<size_t>(CFArrayGetCount(array));
        if (count >= kMaxDnsServers) {
            APPLOG_DEBUG('W', "Maximum number of DNS servers exceeded");
            count = kMaxDnsServers;
        }
        for (size_t i = 0; i < count; ++i) {
            CFTypeRef entry = CFArrayGetValueAtIndex(array, static_cast<CFIndex>(i));
            char text[64];
            if (entry == nullptr || CFGetTypeID(entry) != CFStringGetTypeID() ||
                !CFStringGetCString(static_cast<CFStringRef>(entry), text, sizeof(text),
                                    kCFStringEncodingASCII)) {
                APPLOG_RETURN_CODE('E', "CFStringGetCString", NETINTERFACE_ERROR_UNKNOWN);
                return NETINTERFACE_ERROR_UNKNOWN;
            }
            // The constructor reports a bad text through this variable, which must be checked
            // before server is used.
            long addressResult = 0;
            CIPAddr server(addressResult, text);
            if (addressResult != 0) {
                APPLOG_RETURN_CODE_MSG('E', "CIPAddr", addressResult, "Invalid DNS Server: %s", text);
                return addressResult;
            }
            // The family filter comes after parsing, so an invalid entry fails the call whichever
            // family was asked for.
            if (family == ADDR_FAMILY_ANY || (family == ADDR_FAMILY_IPV6 && server.isIPv6()) ||
                (family == ADDR_FAMILY_IPV4 && server.isIPv4())) {
                servers.push_back(server);
            }
        }
    }
    return 0;
}

long CNetInterface::GetServiceIdForInterface(const CIPAddr& address, auto_cfref<CFStringRef>& serviceId)
{
    serviceId.reset();
    std::string name;
    long result = GetAssociatedInterfaceName(address, name);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::GetAssociatedInterfaceName", result);
        return result;
    }
    std::string id;
    result = createMacOsXServiceIdCopy(name, id);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::createMacOsXServiceIdCopy", result);
        return result;
    }
    // The created string is owned by the caller's reference, which has to release it.
    serviceId = CFStringCreateWithCString(nullptr, id.c_str(), kCFStringEncodingUTF8);
    if (serviceId.get() == nullptr) {
        APPLOG_DEBUG('E', "CFStringCreateWithCString failed");
        return NETINTERFACE_ERROR_MEMALLOC_FAILED;
    }
    // When no service was found, serviceId holds an empty string rather than null. Callers must
    // therefore go by the returned code and not by a null test.
    return id.empty() ? NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND : 0;
}

long CNetInterface::GetPrimaryServiceID(ADDR_FAMILY family, auto_cfref<CFStringRef>& serviceId)
{
    serviceId.reset();
    std::unique_ptr<Platform::CDynamicStore> store = OpenStore("SCDynamicStoreCreate failed");
    if (!store) {
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // With no preference given, the IPv6 entry is the one consulted; there is no second try with
    // IPv4 if it is absent.
    bool ipv6 = family == ADDR_FAMILY_ANY || family == ADDR_FAMILY_IPV6;
    const char* familyText = ipv6 ? "IPv6" : "IPv4";
    auto_cfref<CFDictionaryRef> value(store->CopyValue(Platform::CDynamicStore::KeyCreateNetworkGlobalEntity(
        Platform::kSCDynamicStoreDomainState, ipv6 ? Platform::kSCEntNetIPv6 : Platform::kSCEntNetIPv4)));
    if (value.get() == nullptr) {
        APPLOG_DEBUG('E', "Unable to get global %s information", familyText);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    CFTypeRef primary = CFDictionaryGetValue(
        value.get(), CFLiteMakeConstantString(Platform::kSCDynamicStorePropNetPrimaryService));
    if (primary == nullptr || CFGetTypeID(primary) != CFStringGetTypeID()) {
        APPLOG_DEBUG('E', "Failed to get the primary service ID for %s", familyText);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // The dictionary lends this string and gives it up when value is released at return. The extra
    // hold keeps it alive and is the one serviceId later releases.
    CFRetain(primary);
    serviceId = static_cast<CFStringRef>(primary);
    return 0;
}

bool CNetInterface::IsBackToMyMacEnabled()
{
    std::unique_ptr<Platform::CDynamicStore> store = OpenStore("SCDynamicStoreCreate failed");
    if (!store) {
        return false;
    }
    auto_cfref<CFDictionaryRef> value(store->CopyValue("State:/Network/BackToMyMac"));
    // The entry has to exist and hold at least one item. A store that cannot be opened also gives
    // false, so callers cannot tell that failure from the feature being off.
    return value.get() != nullptr && CFDictionaryGetCount(value.get()) > 0;
}
