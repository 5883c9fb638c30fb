// URL texts from profiles, redirects and the gateway: a text that parses
// yields texts that parse again to the same URL, and redirect locations
// applied to it keep it usable.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Utility/URL.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    std::string input(reinterpret_cast<const char*>(data), size);
    // A redirect location may follow the URL after a line feed.
    std::string location;
    size_t cut = input.find('\n');
    if (cut != std::string::npos) {
        location = input.substr(cut + 1);
        input.resize(cut);
    }

    URL url;
    if (url.setURL(input) != 0) {
        return 0;
    }
    for (uint32_t p = URL::PROTOCOL_HTTP; p <= URL::PROTOCOL_UNKNOWN; ++p) {
        URL::URL_PROTOCOL protocol = static_cast<URL::URL_PROTOCOL>(p);
        url.getHostURL(protocol);
        url.getNormalizedURL(protocol);
        url.getURL(protocol);
    }
    url.getHostAndPort(true);
    url.getHostAndPort(false);
    url.getNetworkLocation();
    url.getNormalizedStoredURL();
    url.isValidPort(url.getPort());

    // The stored text is what the system writes back and reads again.
    std::string stored = url.getStoredURL();
    URL again;
    if (!stored.empty() && again.setURL(stored) == 0 && again.getStoredURL() != stored) {
        abort();
    }
    URL copy(url);
    if (!(copy == url)) {
        abort();
    }
    if (!location.empty()) {
        url.setLocation(location);
        url.getStoredURL();
    }
    return 0;
}
