/*
 * Masks secrets in text bound for the log. Headers cuts a raw block into lines, Line picks the
 * treatment by field name, and CookieValue or Url does the masking. A line with no masked field
 * comes back unchanged, line break included, and the functions share nothing but the constant
 * mask.
 */
#include "Common/Logging/LogMask.h"

#include <strings.h>

#include <cstring>

namespace logmask {

namespace {

const char kMask[] = "****";

bool NameIs(const std::string& line, size_t nameLength, const char* name)
{
    // Only nameLength characters are compared, so without the length test a field named "Set"
    // would match "Set-Cookie".
    return nameLength == strlen(name) && strncasecmp(line.c_str(), name, nameLength) == 0;
}

// "name=value; attributes" with each value masked; a Cookie field holds
// several "name=value" pairs, a Set-Cookie field one pair and attributes.
std::string CookieValue(const std::string& value, bool everyPair)
{
    std::string masked;
    size_t pos = 0;
    bool first = true;
    // The "<=" admits an empty value and the empty piece after a closing ";": with everyPair set,
    // "a=1;" becomes "a=****;****".
    while (pos <= value.size()) {
        size_t end = value.find(';', pos);
        if (end == std::string::npos) {
            end = value.size();
        }
        const std::string pair = value.substr(pos, end - pos);
        if (!first) {
            masked += ';';
        }
        if (first || everyPair) {
            const size_t equals = pair.find('=');
            // A piece without "=" may be a bare value, so it is masked whole.
            masked += equals == std::string::npos ? std::string(kMask) : pair.substr(0, equals + 1) + kMask;
        } else {
            masked += pair;
        }
        first = false;
        pos = end + 1;
    }
    return masked;
}

std::string Line(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return line;
    }
    // The line break stays as it came.
    size_t valueEnd = line.find_last_not_of("\r\n");
    // For "Cookie:\r\n" the last kept character is the colon, so the value is empty and the break
    // goes to tail.
    valueEnd = valueEnd == std::string::npos || valueEnd < colon ? colon + 1 : valueEnd + 1;
    const std::string head = line.substr(0, colon + 1);
    const std::string value = line.substr(colon + 1, valueEnd - colon - 1);
    const std::string tail = line.substr(valueEnd);
    if (NameIs(line, colon, "Set-Cookie") || NameIs(line, colon, "Set-Cookie2")) {
        return head + CookieValue(value, false) + tail;
    }
    if (NameIs(line, colon, "Cookie")) {
        return head + CookieValue(value, true) + tail;
    }
    if (NameIs(line, colon, "Location") || NameIs(line, colon, "Content-Location") ||
        NameIs(line, colon, "Refresh")) {
        return head + Url(value) + tail;
    }
    return line;
}

}  // namespace

std::string Url(const std::string& text)
{
    const size_t cut = text.find_first_of("?#");
    if (cut == std::string::npos) {
        return text;
    }
    return text.substr(0, cut + 1) + kMask;
}

std::string Headers(const std::string& raw)
{
    std::string masked;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\n', pos);
        // The break stays with its line; a last line without one runs to the end.
        end = end == std::string::npos ? raw.size() : end + 1;
        masked += Line(raw.substr(pos, end - pos));
        pos = end;
    }
    return masked;
}

}  // namespace logmask
