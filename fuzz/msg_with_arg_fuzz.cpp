// Messages with arguments resolved through a catalogue whose translations
// are hostile: conversions the id does not have, positional numbers out of
// range, stray '%' and character references. Input: the id, the
// translation and up to twelve arguments, separated by NUL bytes.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "support/FuzzSupport.h"

namespace {

std::string MoPath()
{
    return fuzzsupport::ScratchDir() + "/opt/velmora/keystrand/l10n/de_CH/LC_MESSAGES/" +
           MsgCatalog::sm_defaultCatalog + ".mo";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietLog();
    fuzzsupport::UseScratchStorage();
    setenv("LC_ALL", "de_CH.UTF-8", 1);
    MsgCatalog::initMsgCatalog();
    std::string dir = MoPath().substr(0, MoPath().rfind('/'));
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0) {
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (parts.size() < 14) {
        size_t end = input.find('\0', start);
        parts.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (parts.size() < 2 || parts[0].empty()) {
        return 0;
    }
    const std::string header = "Content-Type: text/plain; charset=UTF-8\n";
    if (!fuzzsupport::WriteFile(MoPath(), fuzzsupport::MoFile({{"", header}, {parts[0], parts[1]}}))) {
        abort();
    }
    // Binding the catalogue again maps this input's file.
    MsgCatalog::initCatalog();
    MsgCatalog::setCatalog(MsgCatalog::sm_defaultCatalog);

    MsgWithArg message(parts[0].c_str());
    for (size_t i = 2; i < parts.size(); ++i) {
        message.addArgument(parts[i]);
    }
    std::string out;
    MsgCatalog::getMessage(message, out, true);
    MsgCatalog::getMessage(message, out, false);
    std::string plain;
    MsgCatalog::getMessage(parts[0].c_str(), plain);
    MsgCatalog::conversionsMatch(parts[0].c_str(), parts[1].c_str());
    return 0;
}
