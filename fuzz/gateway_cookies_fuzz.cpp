// What the gateway dialogue reads beyond a response's body: the cookies of
// a response header block, the package area named by a configuration
// cookie, and the slot a package path names. The input up to its first NUL
// is the header block (also taken as the configuration cookie); the rest is
// the path. A cookie read is never empty and never runs past its ";".

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Common/IP/HttpHeader.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string block = input.substr(0, nul);
    const std::string path = nul == std::string::npos ? input : input.substr(nul + 1);

    CHttpHeaderResponse response;
    response.set(block);
    for (int type = ConnectIfc::COOKIE_SESSION; type <= ConnectIfc::COOKIE_CLIENT_CERT_FAILED; ++type) {
        std::string value;
        if (ConnectIfc::getCookieFrom(response, static_cast<ConnectIfc::CookieType>(type), value) &&
            (value.empty() || value.find(';') != std::string::npos)) {
            abort();
        }
    }

    ConnectIfc ifc(nullptr);
    ConnectIfcData record;
    record.setURL("https://gw.example:8443/");
    record.setConfigCookie(block);
    for (int offset : {0, 7}) {
        std::string url = ifc.getBaseURLFromCfgCookie(record, offset, true);
        if (!url.empty() && url.compare(0, 23, "https://gw.example:8443") != 0) {
            abort();  // the cookie chooses the path only, never the host (empty: no cookie)
        }
    }
    if (ConnectIfc::GetPackageSlot(path) < 0) {
        abort();
    }
    return 0;
}
