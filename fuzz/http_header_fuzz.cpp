// Response header blocks from gateways, proxies and probed hosts: every
// reader runs on what parsed, and a block that fails leaves the previous
// response as it was. The log's masks take any text, line for line.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/IP/HttpHeader.h"
#include "Common/Logging/LogMask.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string masked = logmask::Headers(input);
    if (std::count(masked.begin(), masked.end(), '\n') != std::count(input.begin(), input.end(), '\n')) {
        abort();
    }
    const std::string url = logmask::Url(input);
    const size_t cut = url.find_first_of("?#");
    if (cut != std::string::npos && url.compare(cut + 1, std::string::npos, "****") != 0) {
        abort();
    }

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
