// Compiled message catalogues (.mo files) as found on disk: the reader maps
// the file, checks its tables and answers every lookup with the id or a
// text inside the file.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Common/i18n/gettext/gettext.h"
#include "support/FuzzSupport.h"

namespace {
const char kDomain[] = "fuzzcat";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    static const std::string dir = fuzzsupport::ScratchDir() + "/l10n";
    static const bool made = [] {
        std::string messages = dir + "/de_CH/LC_MESSAGES";
        return system(("mkdir -p '" + messages + "'").c_str()) == 0;
    }();
    if (!made || !fuzzsupport::WriteFile(dir + "/de_CH/LC_MESSAGES/" + kDomain + ".mo", data, size)) {
        abort();
    }
    // Binding again drops the mapping of the previous input.
    if (intl::bindtextdomain(kDomain, dir.c_str()) == nullptr) {
        abort();
    }
    const char* ids[] = {"", "Connect", "Disconnect", "%s of %s"};
    for (const char* id : ids) {
        const char* text = intl::dcngettext(kDomain, id, "plural", 1, 6, "de_CH");
        if (text == nullptr) {
            abort();
        }
        (void)strlen(text);
        intl::dcngettext(kDomain, id, "plural", 2, 6, "de_CH:de");
    }
    // Every id the file holds is found, or at least answered.
    for (intl::binding* b = intl::__bindings; b != nullptr; b = b->next) {
        if (strcmp(b->domainname, kDomain) != 0 || b->ids == nullptr) {
            continue;
        }
        for (uint32_t i = 0; i < b->nstrings && i < 256; ++i) {
            std::string id(b->ids[i].text, b->ids[i].length);
            const char* text = intl::dcngettext(kDomain, id.c_str(), nullptr, 1, 6, "de_CH");
            if (text == nullptr) {
                abort();
            }
            (void)strlen(text);
        }
    }
    intl::textdomain(kDomain);
    (void)strlen(intl::getCharset());
    return 0;
}
