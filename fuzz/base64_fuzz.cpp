// Base64 texts (certificates, tokens): decoding is all or nothing, and what
// decodes re-encodes to a text that decodes to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Common/Utility/Base64.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    std::ostringstream out;
    if (!lBase64::Decode(in, out)) {
        if (!out.str().empty()) {
            abort();
        }
    } else {
        std::string bytes = out.str();
        for (int lineLength : {0, 64}) {
            std::istringstream clear(bytes);
            std::ostringstream text;
            lBase64::Encode(clear, text, lineLength);
            std::istringstream again(text.str());
            std::ostringstream back;
            if (!lBase64::Decode(again, back) || back.str() != bytes) {
                abort();
            }
        }
    }
    // The input as bytes survives encoding.
    std::istringstream clear(input);
    std::ostringstream text;
    lBase64::Encode(clear, text, 76);
    std::istringstream again(text.str());
    std::ostringstream back;
    if (!lBase64::Decode(again, back) || back.str() != input) {
        abort();
    }
    return 0;
}
