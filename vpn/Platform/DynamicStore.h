#pragma once
// Stands in for macOS's SystemConfiguration dynamic store: a set of keys
// ("State:/Network/Global/IPv4", "Setup:/Network/Service/<id>/Interface" ...)
// whose values are dictionaries of CoreFoundation values (strings, arrays,
// nested dictionaries).
//
// Provides: opening a store, listing its keys by regular expression, copying
// a key's value, and two back-ends chosen process-wide. The live back-end
// builds the store from this host when it is opened: one network service
// per non-loopback interface, named by the interface (its "Interface" setup
// entry, and "IPv4"/"IPv6" state entries with the addresses and the router
// of the interface's default route), the global IPv4 and IPv6 entries (the
// primary service and interface: those of the main table's preferred
// default route; and its router), and the global DNS entry read from
// /etc/resolv.conf, which is also the primary service's DNS state entry.
// The file back-end reads a JSON document whose members are the keys and
// whose values are objects, for tests.
//
// Leaves out: notifications and run loops, writing keys, the Setup: entries
// other than "Interface", per-service DNS configuration beyond the primary
// service (Linux's resolver is global), and typed scalars: every JSON
// scalar, number or boolean alike, becomes a CFString, and an empty JSON
// array or object becomes an empty string.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/CoreFoundationLite.h"

namespace Platform {

// What /etc/resolv.conf says.
struct ResolverConfig {
    std::vector<std::string> servers;  // "nameserver" lines, in order
    std::string domain;  // "domain", else the first "search" entry
    std::vector<std::string> searchDomains;
};

// Reads resolv.conf text; unknown lines and comments are skipped.
void ParseResolvConf(const std::string& text, ResolverConfig& config);

class CDynamicStore {
public:
    ~CDynamicStore();
    CDynamicStore(const CDynamicStore&) = delete;
    CDynamicStore& operator=(const CDynamicStore&) = delete;

    // A snapshot of the store from the chosen back-end; null when the file
    // back-end's document cannot be read (reason in error, for a log line).
    // The name says who opened it, as the system's handles do; it is not used.
    static std::unique_ptr<CDynamicStore> Create(const std::string& name, std::string& error);

    // Every key that the ECMAScript regular expression matches whole, in key
    // order. An invalid expression matches nothing.
    std::vector<std::string> CopyKeyList(const std::string& pattern) const;

    // The key's value with one retain for the caller, or null when the key is absent.
    CFDictionaryRef CopyValue(const std::string& key) const;

    // "State:/Network/Global/<entity>" and the like.
    static std::string KeyCreateNetworkGlobalEntity(const std::string& domain, const std::string& entity);

    // Chooses the back-end for stores created from now on: a JSON file, or
    // the live host when the path is empty. Any thread.
    static void UseFile(const std::string& path);

    // Builds a store from JSON text, for tests and fuzzing; null with error set when it cannot be read.
    static std::unique_ptr<CDynamicStore> CreateFromJson(const std::string& text, std::string& error);

private:
    CDynamicStore() = default;
    static std::unique_ptr<CDynamicStore> CreateLive();
    void Set(const std::string& key, CFDictionaryRef value);  // takes over the value's retain

    std::map<std::string, CFDictionaryRef> m_values;
};

// Key parts and property names, as the system spells them.
extern const char kSCDynamicStoreDomainState[];
extern const char kSCDynamicStoreDomainSetup[];
extern const char kSCEntNetIPv4[];
extern const char kSCEntNetIPv6[];
extern const char kSCEntNetDNS[];
extern const char kSCPropNetInterfaceDeviceName[];
extern const char kSCPropInterfaceName[];
extern const char kSCPropNetDNSDomainName[];
extern const char kSCPropNetDNSServerAddresses[];
extern const char kSCPropNetDNSSearchDomains[];
extern const char kSCPropNetIPv4Router[];
extern const char kSCPropNetIPv6Router[];
extern const char kSCPropNetIPv4Addresses[];
extern const char kSCPropNetIPv6Addresses[];
extern const char kSCDynamicStorePropNetPrimaryService[];
extern const char kSCDynamicStorePropNetPrimaryInterface[];

}  // namespace Platform
