// Percent-decoding and host-name validation. Decoding what we encoded gives
// the text back; a decoded text re-encodes to a text that decodes to it.
// Texts with a NUL are left out of the round trips: "%00" is refused by
// design, so a NUL never comes back.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Utility/URIUtility.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);

    const bool hasNul = input.find('\0') != std::string::npos;
    std::string decoded;
    long rc = CURIUtility::URIDecode(input, decoded);
    if (rc != 0 && !decoded.empty()) {
        abort();  // a refused text leaves the output empty
    }
    if (rc == 0 && !hasNul) {
        std::string encoded;
        CURIUtility::URIEncode(decoded, encoded);
        std::string back;
        if (CURIUtility::URIDecode(encoded, back) != 0 || back != decoded) {
            abort();
        }
    }

    std::string encoded;
    CURIUtility::URIEncode(input, encoded);
    std::string back;
    if (!hasNul && (CURIUtility::URIDecode(encoded, back) != 0 || back != input)) {
        abort();
    }

    bool valid = CURIUtility::ValidateFQDN(input);
    if (valid && (input.size() < 4 || input.size() > 253 || input.find('.') == std::string::npos)) {
        abort();
    }
    return 0;
}
