#pragma once
// Small helpers the gateway dialogue's source files share (ConnectIfc.cpp and
// ConnectIfcFetch.cpp); not part of the API.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Api/ConnectIfcData.h"
#include "Api/ProxyIfc.h"
#include "Common/IP/Transport.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/SecureWipe.h"

namespace connectifc {

const char kCookieHeader[] = "Cookie";

inline void WipeText(std::string& text)
{
    if (!text.empty()) {
        SecureWipe(&text[0], text.size());
    }
    text.clear();
}

// Queries can carry tokens: URLs go into logs and the record without theirs.
inline std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

inline bool IsSet(const CIPAddr& address)
{
    const uint8_t* bytes = address.getAddressBytes();
    unsigned int length = address.isIPv6() ? 16 : 4;
    for (unsigned int i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return true;
        }
    }
    return false;
}

inline const CIPAddr& PeerAddress(const ConnectIfcData& record)
{
    return record.m_usePrimaryAddress ? record.getPrimaryAddress() : record.getSecondaryAddress();
}

inline bool IsDirect(const ConnectIfcData& record)
{
    return !record.hasProxy() || record.getProxy()->getProxyType() == Proxy_None;
}

inline std::string ResponseBody(const CTransport& transport)
{
    const uint8_t* data = nullptr;
    size_t length = 0;
    transport.GetResponseData(data, length);
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace connectifc
