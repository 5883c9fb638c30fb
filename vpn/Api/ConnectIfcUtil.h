#pragma once
// Small helpers the gateway dialogue's source files share (ConnectIfc.cpp and
// ConnectIfcFetch.cpp); not part of the API.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Api/ConnectIfcData.h"
#include "Api/ProxyIfc.h"
#include "Common/IP/HttpHeader.h"
#include "Common/IP/Transport.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/URL.h"

namespace connectifc {

const char kCookieHeader[] = "Cookie";

inline void WipeText(std::string& text) { SecureWipeText(text); }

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
    std::unique_ptr<ProxyIfc> proxy = record.getProxy();
    return proxy == nullptr || proxy->getProxyType() == Proxy_None;
}

// The origin a secret belongs to, as a browser compares them: the scheme,
// the host without regard to case, and the port, a missing one the scheme's
// default. Every request of the dialogue goes over HTTPS, so the URL is
// judged as HTTPS.
inline std::string HttpsOrigin(const URL& url)
{
    const std::string port = url.getPort();
    return "https://" + MakeLowercase(url.getHostFragment()) + ":" +
           (port.empty() ? std::string("443") : std::to_string(strtol(port.c_str(), nullptr, 10)));
}

// Holds the transport's cookies back for the requests made in its scope.
class CookiesWithheld {
public:
    CookiesWithheld(CTransport& transport, bool withheld) : m_transport(transport)
    {
        m_transport.SetCookiesWithheld(withheld);
    }
    ~CookiesWithheld() { m_transport.SetCookiesWithheld(false); }
    CookiesWithheld(const CookiesWithheld&) = delete;
    CookiesWithheld& operator=(const CookiesWithheld&) = delete;

private:
    CTransport& m_transport;
};

inline std::string ResponseBody(const CTransport& transport)
{
    const uint8_t* data = nullptr;
    size_t length = 0;
    transport.GetResponseData(data, length);
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace connectifc
