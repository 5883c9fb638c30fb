// Response header blocks from gateways, proxies and probed hosts: every
// reader runs on what parsed, and a block that fails leaves the previous
// response as it was.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/IP/HttpHeader.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);

    CHttpHeaderResponse response;
    response.set("HTTP/1.1 200 OK\r\nLocation: /kept\r\n");
    if (!response.set(input)) {
        if (response.getResponseCode() != "200" || response.getLocation() != "/kept") {
            abort();
        }
        return 0;
    }
    response.isRedirect();
    response.isProxyAuthRequest();
    response.getCookies();
    response.getLocation();
    response.isContentTypeText();
    response.isContentTypeHTML();
    response.isContentTypePKCS12();
    response.hasVelmoraHeader();
    for (const std::string& scheme : response.getProxyAuthSchemes()) {
        response.getProxyAuthParams(scheme);
        response.getProxyAuthRealm(scheme);
    }
    // A stored field has a non-empty lower-cased name and a non-empty value.
    CHttpHeader plain;
    plain.set(input);
    for (const std::string& name : {"set-cookie", "location", "proxy-authenticate"}) {
        for (const std::string& value : plain.getFieldValues(name)) {
            if (value.empty()) {
                abort();
            }
        }
    }
    return 0;
}
