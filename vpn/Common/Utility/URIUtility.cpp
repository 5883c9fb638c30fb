#include "Common/Utility/URIUtility.h"

#include <cctype>
#include <exception>
#include <regex>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

namespace {

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

const size_t kFqdnMinLength = 4;
const size_t kFqdnMaxLength = 253;

}  // namespace

void CURIUtility::URIEncode(const std::string& input, std::string& output)
{
    // Built apart, so that input and output may be the same string.
    std::string encoded;
    for (char c : input) {
        if (IsUnreserved(static_cast<unsigned char>(c))) {
            encoded.push_back(c);
        } else {
            encoded += percentEncode(c);
        }
    }
    output.swap(encoded);
}

std::string CURIUtility::URIEncoder(const std::string& input)
{
    std::string output;
    URIEncode(std::string(input.c_str()), output);
    return output;
}

std::string CURIUtility::percentEncode(const char& byte)
{
    static const char kDigits[] = "0123456789ABCDEF";
    unsigned char value = static_cast<unsigned char>(byte);
    std::string escape("%");
    escape.push_back(kDigits[value >> 4]);
    escape.push_back(kDigits[value & 0x0F]);
    return escape;
}

long CURIUtility::URIDecode(const std::string& input, std::string& output)
{
    // Built apart, so that input and output may be the same string; the
    // output is emptied on every failure.
    std::string decoded;
    size_t i = 0;
    while (i < input.size()) {
        if (input[i] != '%') {
            decoded.push_back(input[i]);
            ++i;
            continue;
        }
        if (input.size() - i < 3) {
            APPLOG_DEBUG('E', "Unexpected end of string after %%");
            output.clear();
            return GLOBAL_ERROR_UNEXPECTED;
        }
        // Both digits must be hexadecimal: "%4z" is refused rather than read
        // as 0x40. An escape of the byte 0 is refused too.
        char high = input[i + 1];
        char low = input[i + 2];
        int value = hex2Dec(high) * 16 + hex2Dec(low);
        if (!IsHexDigit(high) || !IsHexDigit(low) || value == 0) {
            APPLOG_DEBUG('E', "Non-hex characters after %% for URI Decoding (unexpected).");
            output.clear();
            return GLOBAL_ERROR_UNEXPECTED;
        }
        decoded.push_back(static_cast<char>(value));
        i += 3;
    }
    output.swap(decoded);
    return 0;
}

int CURIUtility::hex2Dec(const char& byte)
{
    if (byte >= '0' && byte <= '9') {
        return byte - '0';
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    return 0;
}

bool CURIUtility::ValidateFQDN(const std::string& hostName)
{
    // The length limit is checked before the expression: the engine recurses
    // per character, and a huge text could exhaust the stack.
    if (hostName.size() < kFqdnMinLength || hostName.size() > kFqdnMaxLength) {
        return false;
    }
    try {
        const std::regex fqdn("(?=^.{4,253}$)(^((?!-)[a-zA-Z0-9-]{0,62}[a-zA-Z0-9]\\.)+[a-zA-Z]{2,63}$)",
                              std::regex::ECMAScript);
        return std::regex_match(hostName, fqdn);
    } catch (const std::exception& e) {
        APPLOG_DEBUG('W', "caught exception for %s [%s]", hostName.c_str(), e.what());
    }
    return false;
}
