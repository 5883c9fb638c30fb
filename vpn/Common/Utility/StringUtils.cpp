#include "Common/Utility/StringUtils.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "Common/Utility/safe_string.h"

namespace {

const char kAllWhitespace[] = " \t\f\v\n\r";
const char kLineEnds[] = "\n\r";

// The text up to its first NUL byte.
std::string CutAtNul(const std::string& text) { return std::string(text.c_str()); }

}  // namespace

bool CStringUtils::compareWithWildStr(const std::string& text, const std::string& pattern)
{
    size_t i = 0;  // pattern
    size_t j = 0;  // text
    while (j < text.size() && i < pattern.size()) {
        if (pattern[i] != '*') {
            if (pattern[i] != text[j]) {
                return false;
            }
            ++i;
            ++j;
            continue;
        }
        while (i < pattern.size() && pattern[i] == '*') {
            ++i;
        }
        if (i == pattern.size()) {
            return true;
        }
        size_t next = pattern.find('*', i);
        if (next == std::string::npos) {
            // The last segment is matched against the end of the whole text.
            size_t segLen = pattern.size() - i;
            return text.size() >= segLen &&
                   text.compare(text.size() - segLen, segLen, pattern, i, segLen) == 0;
        }
        size_t found = text.find(pattern.substr(i, next - i), j);
        if (found == std::string::npos) {
            return false;
        }
        j = found + (next - i);
        i = next;
    }
    if (j != text.size()) {
        return false;
    }
    for (; i < pattern.size(); ++i) {
        if (pattern[i] != '*') {
            return false;
        }
    }
    return true;
}

std::string CStringUtils::removeLeadingAndTrailingWhitespaces(const std::string& text)
{
    std::string cut = CutAtNul(text);
    size_t first = cut.find_first_not_of(kAllWhitespace);
    if (first == std::string::npos) {
        return std::string();
    }
    return removeTrailingWhitespaces(cut.substr(first), false);
}

std::string CStringUtils::removeLeadingAndTrailingWhitespacesA(const std::string& text)
{
    return removeLeadingAndTrailingWhitespaces(text);
}

std::string CStringUtils::removeTrailingWhitespaces(const std::string& text, bool lineEndsOnly)
{
    std::string cut = CutAtNul(text);
    size_t last = cut.find_last_not_of(lineEndsOnly ? kLineEnds : kAllWhitespace);
    if (last == std::string::npos) {
        return std::string();
    }
    cut.resize(last + 1);
    return cut;
}

std::string CStringUtils::removeTrailingWhitespacesA(const std::string& text, bool lineEndsOnly)
{
    return removeTrailingWhitespaces(text, lineEndsOnly);
}

std::string CStringUtils::toLower(const std::string& text)
{
    const void* nul = std::memchr(text.data(), '\0', text.size());
    size_t length =
        nul == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(nul) - text.data());
    std::string result(text.data(), length);

    // Host names and keys are mostly ASCII, so capitals are lowered here and
    // only bytes 0x80 and above go to the C library. Every locale the C
    // library ships maps the ASCII capitals to their small letters except the
    // Turkic ones, which differ at 'I' ('I' to 0xFD, or 'I' kept); there each
    // byte goes to tolower, so results match tolower in every locale.
    if (::tolower('I') != 'i') {
        for (char& c : result) {
            c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
        }
        return result;
    }
    for (char& c : result) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (static_cast<unsigned char>(byte - 'A') < 26) {
            c = static_cast<char>(byte + ('a' - 'A'));
        } else if (byte >= 0x80) {
            c = static_cast<char>(::tolower(byte));
        }
    }
    return result;
}

std::string CStringUtils::formatString(const char* format, ...)
{
    char buffer[1024];
    std::memset(buffer, 0, sizeof(buffer));
    va_list args;
    va_start(args, format);
    safe_vsnprintfA(buffer, sizeof(buffer), format, args);
    va_end(args);
    return std::string(buffer);
}

bool CStringUtils::beginsWith(const std::string& text, const std::string& prefix)
{
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool CStringUtils::endsWith(const std::string& text, const std::string& suffix)
{
    return suffix.size() <= text.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string CStringUtils::stringReplace(std::string text, const std::string& search,
                                        const std::string& replacement)
{
    if (search.empty() || text.empty()) {
        return text;
    }
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        pos += replacement.size();
    }
    return text;
}

std::vector<std::string> CStringUtils::tokenize(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    size_t pos;
    while ((pos = text.find(delimiter, start)) != std::string::npos) {
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

void CStringUtils::EscapeXML(std::string& text)
{
    if (text.empty()) {
        return;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
            case '&':
                entity = "&amp;";
                break;
            case '\'':
                entity = "&apos;";
                break;
            case '"':
                entity = "&quot;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '<':
                entity = "&lt;";
                break;
            default:
                continue;
        }
        size_t len = std::strlen(entity);
        text.replace(i, 1, entity, len);
        i += len - 1;  // continue after the inserted entity
    }
}
