// Hexadecimal texts (thumbprints, hashes): a text of hexadecimal digits
// decodes into half as many bytes that encode back to it, upper-cased.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common/Utility/BinHex.h"
#include "support/FuzzSupport.h"

// Decodes in two calls, one for the size and one for the bytes, then encodes back. For example,
// "0aFF" needs 2 bytes, 0A FF, and must come back as "0AFF".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    unsigned int need = 0x7FFFFFFF;
    if (CBinHex::hex2bin(text.c_str(), static_cast<unsigned int>(size), nullptr, need) != 0) {
        return 0;
    }
    // The extra byte keeps the buffer pointer non-null when need is 0, as a null pointer asks for
    // the size.
    std::vector<unsigned char> bytes(need + 1);
    unsigned int room = need;
    long rc = CBinHex::hex2bin(text.c_str(), static_cast<unsigned int>(size), bytes.data(), room);
    // Other texts still go through the decoder but skip the round trip. This also rules out
    // embedded NULs, so the comparison below can read the encoded text as a C string.
    bool allHex = true;
    for (char c : text) {
        allHex = allHex && isxdigit(static_cast<unsigned char>(c));
    }
    if (rc != 0 || !allHex) {
        return 0;
    }
    unsigned int textSize = 0;
    if (CBinHex::bin2hex(bytes.data(), need, nullptr, textSize) != 0) {
        abort();
    }
    std::vector<char> hex(textSize);
    if (CBinHex::bin2hex(bytes.data(), need, hex.data(), textSize) != 0) {
        abort();
    }
    std::string upper = text;
    for (char& c : upper) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    if (std::string(hex.data()) != upper) {
        abort();
    }
    return 0;
}
