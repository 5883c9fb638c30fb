#pragma once
// Percent-encoding of texts that go into URLs and form bodies, its reverse,
// and the check whether a text is a fully qualified host name. Stateless;
// any thread.

#include <string>

class CURIUtility {
public:
    // Every byte outside the unreserved set of RFC 3986 (letters, digits,
    // '-', '.', '_', '~') becomes '%' and two upper-case hex digits; a space
    // is "%20", never '+'. The output is emptied first.
    static void URIEncode(const std::string& input, std::string& output);
    // As URIEncode, over the input up to its first NUL.
    static std::string URIEncoder(const std::string& input);
    static std::string percentEncode(const char& byte);

    // 0, or GLOBAL_ERROR_UNEXPECTED for a malformed escape (cut short, a
    // non-hexadecimal digit, or %00); the output then stays empty. A decoded
    // '%' is not decoded again and '+' stays '+'.
    static long URIDecode(const std::string& input, std::string& output);
    // The value of a hexadecimal digit; 0 for any other byte.
    static int hex2Dec(const char& byte);

    // 4 to 253 characters: labels of 1 to 63 letters, digits and '-' (not at
    // either end), each followed by '.', then a last label of 2 to 63 letters.
    static bool ValidateFQDN(const std::string& hostName);
};
