#pragma once
// Static text functions shared by every layer: wildcard comparison, trimming,
// case, formatting, prefix and suffix tests, replacement, splitting, XML
// escaping and UTF-8 decoding. Texts are byte strings; only decodeUtf8
// assumes a character set, and every comparison is byte-exact.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CStringUtils {
public:
    CStringUtils() {}
    virtual ~CStringUtils() {}

    // '*' in the pattern stands for any run of bytes (also none); there is no
    // other wildcard and no escape. Case-sensitive.
    static bool compareWithWildStr(const std::string& text, const std::string& pattern);

    // Both trimming pairs work on the text up to its first NUL byte.
    static std::string removeLeadingAndTrailingWhitespaces(const std::string& text);
    static std::string removeLeadingAndTrailingWhitespacesA(const std::string& text);
    static std::string removeTrailingWhitespaces(const std::string& text, bool lineEndsOnly);
    static std::string removeTrailingWhitespacesA(const std::string& text, bool lineEndsOnly);

    // Every byte up to the first NUL through the C library's tolower.
    static std::string toLower(const std::string& text);

    // printf-style; the result is cut at 1023 bytes.
    static std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

    static bool beginsWith(const std::string& text, const std::string& prefix);
    static bool endsWith(const std::string& text, const std::string& suffix);

    // Replaced text is never searched again, so replacing "a" by "aa" ends.
    static std::string stringReplace(std::string text, const std::string& search,
                                     const std::string& replacement);

    // Empty pieces are kept; the result has one element more than the text
    // has delimiters.
    static std::vector<std::string> tokenize(const std::string& text, char delimiter);

    // Escapes & ' " > < in place, left to right; inserted entities are not
    // escaped again.
    static void EscapeXML(std::string& text);

    // Decodes the UTF-8 character at text[pos] into codePoint and gives its
    // length in bytes; 0 for a byte that does not start a well-formed
    // sequence (malformed, cut short, overlong, a surrogate or past U+10FFFF).
    // pos must lie inside text.
    static size_t decodeUtf8(const std::string& text, size_t pos, uint32_t& codePoint);
};

// The text up to its first NUL byte, as a C caller would have handed it over.
inline std::string UpToNul(const std::string& text) { return std::string(text.c_str()); }
