#include "Common/Utility/StringUtils.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "Common/Utility/safe_string.h"

namespace {

const char kAllWhitespace[] = " \t\f\v\n\r";
const char kLineEnds[] = "\n\r";

const uint64_t kOnes = 0x0101010101010101ULL;
const uint64_t kHighBits = kOnes * 0x80;

// Lowers the ASCII capitals among eight bytes that are all below 0x80. Per
// byte, adding 0x25 sets the high bit above 'Z' and adding 0x3F sets it from
// 'A' on; no sum carries into the next byte.
uint64_t LowerAsciiWord(uint64_t word)
{
    uint64_t aboveZ = word + kOnes * (0x80 - 'Z' - 1);
    uint64_t fromA = word + kOnes * (0x80 - 'A');
    uint64_t capitals = fromA & ~aboveZ & kHighBits;
    return word | (capitals >> 2);  // 0x80 >> 2 is the 0x20 between the cases
}

// One byte: ASCII capitals here, bytes 0x80 and above through tolower.
char LowerByte(unsigned char byte)
{
    if (static_cast<unsigned char>(byte - 'A') < 26) {
        return static_cast<char>(byte + ('a' - 'A'));
    }
    return static_cast<char>(byte >= 0x80 ? ::tolower(byte) : byte);
}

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
    std::string cut = UpToNul(text);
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
    std::string cut = UpToNul(text);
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

namespace {

// The bytes up to the first NUL of text, as toLower gives them.
size_t LoweredLength(std::string_view text)
{
    const void* nul = std::memchr(text.data(), '\0', text.size());
    return nul == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(nul) - text.data());
}

// Lowers length bytes in place.
void LowerInPlace(char* bytes, size_t length)
{
    // Host names and keys are mostly ASCII, so capitals are lowered here and
    // only bytes 0x80 and above go to the C library. Every locale the C
    // library ships maps the ASCII capitals to their small letters except the
    // Turkic ones, which differ at 'I' ('I' to 0xFD, or 'I' kept); there each
    // byte goes to tolower, so results match tolower in every locale.
    if (::tolower('I') != 'i') {
        for (size_t i = 0; i < length; ++i) {
            bytes[i] = static_cast<char>(::tolower(static_cast<unsigned char>(bytes[i])));
        }
        return;
    }
    // Eight bytes at a time, then the last few one by one.
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if ((word & kHighBits) == 0) {
            word = LowerAsciiWord(word);
            std::memcpy(bytes + i, &word, 8);
            continue;
        }
        for (size_t j = i; j < i + 8; ++j) {
            bytes[j] = LowerByte(static_cast<unsigned char>(bytes[j]));
        }
    }
    for (; i < length; ++i) {
        bytes[i] = LowerByte(static_cast<unsigned char>(bytes[i]));
    }
}

}  // namespace

std::string CStringUtils::toLower(const std::string& text)
{
    std::string result(text.data(), LoweredLength(text));
    LowerInPlace(&result[0], result.size());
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

size_t CStringUtils::decodeUtf8(const std::string& text, size_t pos, uint32_t& codePoint)
{
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (pos + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}
