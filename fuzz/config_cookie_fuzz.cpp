// The gateway's configuration cookie: name:value pairs, percent-encoded and
// quoted values, module lists. Every field reads back; a field's value never
// holds a NUL (decoding stops there).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Utility/ConfigCookie.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    CConfigCookie cookie;
    if (cookie.ParseConfigCookie(input) != 0) {
        return 0;
    }
    for (int name = ZVC_CFG_COOKIE_P; name <= ZVC_CFG_COOKIE_LH; ++name) {
        std::string value = cookie.GetCfgCookieValue(static_cast<ZVC_CFG_COOKIE_NAME>(name));
        if (value.find('\0') != std::string::npos) {
            abort();
        }
    }
    cookie.HasModule("vpngina");
    cookie.HasModule(input);
    // A second cookie adds to the first.
    cookie.ParseConfigCookie(input);

    std::string text = input;
    if (CConfigCookie::UnescapeCookie(text) != 0 && text != input) {
        abort();  // a refused escape leaves the text as it was
    }
    CConfigCookie::StripSurroundingQuotes(text);
    return 0;
}
