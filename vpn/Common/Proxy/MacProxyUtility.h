#pragma once
// Reads the system proxy settings: the "State:/Network/Global/Proxies"
// dictionary of the dynamic store (Platform/DynamicStore.h), copied once
// when the object is built. The stand-in's live back-end has no such entry
// (Linux keeps no system proxy there), so only a store read from a file
// carries proxies. Its scalars arrive as strings; a switch or a port is
// taken from a number or from a string of decimal digits alike.

#include <string>

#include "Common/Utility/auto_cfref.h"
#include "Platform/CoreFoundationLite.h"

// The proxy keys, as the system spells them.
extern const char kSCPropNetProxiesHTTPSEnable[];
extern const char kSCPropNetProxiesHTTPSProxy[];
extern const char kSCPropNetProxiesHTTPSPort[];
extern const char kSCPropNetProxiesExceptionsList[];
extern const char kSCPropNetProxiesProxyAutoDiscoveryEnable[];
extern const char kSCPropNetProxiesProxyAutoConfigEnable[];
extern const char kSCPropNetProxiesProxyAutoConfigURLString[];

class CMacProxyUtility {
public:
    CMacProxyUtility();
    virtual ~CMacProxyUtility();
    CMacProxyUtility(const CMacProxyUtility&) = delete;
    CMacProxyUtility& operator=(const CMacProxyUtility&) = delete;

    // The system's HTTPS proxy is switched on.
    bool IsMacProxySettingFixedLocal();
    bool IsMacProxySettingAutodetect();
    bool IsMacProxySettingLocalPacFile();
    bool IsMacProxySettingRemotePacFile();
    // True when the key's value reads as the number 1.
    bool isMacProxySettingEnabled(const void* key);
    std::string macGetPACUrl();
    // proxies: "https=" host ":" port ";" when both are set (the switch is
    // not consulted); exceptions: the exception list joined by blanks.
    long GetMacSystemProxyStrings(std::string& proxies, std::string& exceptions);

    // The copied dictionary, or null; this object keeps its reference.
    CFDictionaryRef getSystemConfigurationStore() const { return m_pProxies.get(); }

private:
    auto_cfref<CFDictionaryRef> m_pProxies;
};
