// /etc/resolv.conf as the live dynamic store reads it: any text parses, the
// domain is one of the listed words, and no server text holds white space.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/DynamicStore.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    std::string text(reinterpret_cast<const char*>(data), size);
    Platform::ResolverConfig config;
    Platform::ParseResolvConf(text, config);
    for (const std::string& server : config.servers) {
        if (server.empty() || server.find_first_of(" \t\n") != std::string::npos) {
            abort();
        }
    }
    if (!config.domain.empty() && text.find(config.domain) == std::string::npos) {
        abort();
    }
    return 0;
}
