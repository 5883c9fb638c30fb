/*
 * Converts between bytes and hexadecimal text, two digits per byte with the high half first. Both
 * directions check their arguments before writing to the buffer, and both can be asked for the
 * needed size by passing no output buffer. hex2bin relies on hexCharToInt to turn each digit into
 * its value and to refuse foreign characters.
 */
#include "Common/Utility/BinHex.h"

#include <cstdint>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

long CBinHex::bin2hex(const unsigned char* bytes, unsigned int count, char* text, unsigned int& size)
{
    // Computed wide: a count of 2^31 or more has a need no unsigned int holds.
    uint64_t need = 2 * static_cast<uint64_t>(count) + 1;
    if (bytes != nullptr && text == nullptr) {
        if (need > UINT32_MAX) {
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        size = static_cast<unsigned int>(need);
        return 0;
    }
    // The need includes the terminator: 3 bytes take 6 digits and a zero, so a size of 6 is
    // refused and 7 is enough.
    if (bytes == nullptr || text == nullptr || size < need) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (count == 0) {
        return 0;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    char* out = text;
    for (unsigned int i = 0; i < count; ++i) {
        *out++ = kDigits[bytes[i] >> 4];
        *out++ = kDigits[bytes[i] & 0x0F];
    }
    *out = '\0';
    return 0;
}

long CBinHex::hex2bin(const char* text, unsigned int length, unsigned char* bytes, unsigned int& size)
{
    if ((length % 2) != 0 || size < length / 2) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (text != nullptr && bytes == nullptr) {
        size = length / 2;
        return 0;
    }
    if (text == nullptr || bytes == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    for (unsigned int i = 0; i < length; i += 2) {
        unsigned char high = 0;
        unsigned char low = 0;
        // The low digit is looked at only when the high one was valid, so rc reports the first bad
        // character of the pair.
        long rc = hexCharToInt(text[i], high);
        if (rc == 0) {
            rc = hexCharToInt(text[i + 1], low);
        }
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CBinHex::hexCharToInt", rc);
            return rc;
        }
        // For "a7" high is 10 and low is 7, giving 0xA7. The pair at i = 4 fills bytes[2].
        bytes[i / 2] = static_cast<unsigned char>((high << 4) | low);
    }
    return 0;
}

long CBinHex::hexCharToInt(char c, unsigned char& value)
{
    if (c >= '0' && c <= '9') {
        value = static_cast<unsigned char>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        // Lower and upper case give the same value: 'c' and 'C' are both 12.
        value = static_cast<unsigned char>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        value = static_cast<unsigned char>(c - 'A' + 10);
    } else {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    return 0;
}
