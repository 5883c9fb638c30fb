#pragma once
// The preference reads proxy discovery makes. The API core installs an
// object the preference manager answers (CPublicProxies::SetPreferenceSource,
// from PreferenceSeams.cpp). With none installed discovery behaves as it
// does without a preference manager.

#include <string>

#include "Api/PreferenceIds.h"
#include "Common/Utility/IPAddr.h"

class IProxyPreferenceSource {
public:
    // The families the "IPProtocolSupport" preference allows; a result code.
    virtual long GetSupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) = 0;
    // The effective value; PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND when absent.
    virtual long getPreferenceValue(PreferenceId id, std::string& value) = 0;
    // Whether the preference carries the user-controllable attribute.
    virtual bool isUserControllable(PreferenceId id) = 0;
    // "ProxyHost" and "ProxyPort" of the global preference file; a result code.
    virtual long getGlobalProxyHostAndPort(std::string& host, std::string& port) = 0;
    virtual ~IProxyPreferenceSource() {}
};
