// The CoreFoundation stand-in's locale, dates and date pattern formatter.

#include "Platform/CoreFoundationLite.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "Platform/CoreFoundationLiteObjects.h"

// ---------------------------------------------------------------------------
// Locale.

const CFStringRef kCFLocaleIdentifier = CFLiteMakeConstantString("kCFLocaleIdentifierKey");
const CFStringRef kCFLocaleLanguageCode = CFLiteMakeConstantString("kCFLocaleLanguageCodeKey");
const CFStringRef kCFLocaleCountryCode = CFLiteMakeConstantString("kCFLocaleCountryCodeKey");

CFLiteLocale::~CFLiteLocale()
{
    CFRelease(m_identifier);
    CFRelease(m_language);
    CFRelease(m_country);
}

namespace {
// "de_CH.UTF-8@euro" -> "de_CH"; "C", "POSIX" and empty give empty.
std::string PlainLocaleName(const char* value)
{
    if (value == nullptr) {
        return std::string();
    }
    std::string name(value);
    size_t cut = name.find_first_of(".@");
    if (cut != std::string::npos) {
        name.resize(cut);
    }
    if (name == "C" || name == "POSIX") {
        return std::string();
    }
    return name;
}

bool IsAsciiAlnum(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}
}  // namespace

CFTypeID CFLocaleGetTypeID() { return kTypeLocale; }

CFLocaleRef CFLocaleCreate(CFAllocatorRef, CFStringRef identifier)
{
    const CFLiteString* id = CFLiteDetail::Str(identifier);
    if (id == nullptr) {
        return nullptr;
    }
    // Identifiers are language, then an optional region, joined by '_' or '-'.
    std::string text = id->m_text;
    std::string language = text;
    std::string country;
    size_t sep = text.find_first_of("_-");
    if (sep != std::string::npos) {
        language = text.substr(0, sep);
        country = text.substr(sep + 1);
        size_t more = country.find_first_of("_-");
        if (more != std::string::npos) {
            country.resize(more);  // a variant such as en_US_POSIX
        }
        // A script subtag (zh-Hant-TW) is not a country.
        if (country.size() == 4 && sep + 5 < text.size()) {
            country = text.substr(sep + 6);
            size_t end = country.find_first_of("_-");
            if (end != std::string::npos) {
                country.resize(end);
            }
        }
    }
    auto* locale = new (std::nothrow) CFLiteLocale;
    if (locale == nullptr) {
        return nullptr;
    }
    locale->m_identifier = CFStringCreateCopy(nullptr, identifier);
    locale->m_language = CFLiteDetail::NewString(IsAsciiAlnum(language) ? language : std::string());
    locale->m_country = CFLiteDetail::NewString(IsAsciiAlnum(country) ? country : std::string());
    return locale;
}

CFLocaleRef CFLocaleCopyCurrent()
{
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            name = PlainLocaleName(value);
            break;
        }
    }
    if (name.empty()) {
        name = "en_US_POSIX";
    }
    CFStringRef identifier = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
    if (identifier == nullptr) {
        identifier = CFLiteDetail::NewString("en_US_POSIX");
    }
    CFLocaleRef locale = CFLocaleCreate(nullptr, identifier);
    CFRelease(identifier);
    return locale;
}

CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale)
{
    const CFLiteLocale* l = CFLiteDetail::As<CFLiteLocale>(locale, kTypeLocale);
    return l != nullptr ? l->m_identifier : nullptr;
}

CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFStringRef key)
{
    const CFLiteLocale* l = CFLiteDetail::As<CFLiteLocale>(locale, kTypeLocale);
    if (l == nullptr) {
        return nullptr;
    }
    if (CFEqual(key, kCFLocaleLanguageCode)) {
        return l->m_language;
    }
    if (CFEqual(key, kCFLocaleCountryCode)) {
        return l->m_country;
    }
    if (CFEqual(key, kCFLocaleIdentifier)) {
        return l->m_identifier;
    }
    return nullptr;
}

CFArrayRef CFLocaleCopyPreferredLanguages()
{
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (list == nullptr) {
        return nullptr;
    }
    std::string source;
    const char* language = getenv("LANGUAGE");
    if (language != nullptr && language[0] != '\0') {
        source = language;
    } else if (const char* lang = getenv("LANG")) {
        source = lang;
    }
    size_t start = 0;
    while (start <= source.size()) {
        size_t end = source.find(':', start);
        if (end == std::string::npos) {
            end = source.size();
        }
        std::string entry = PlainLocaleName(source.substr(start, end - start).c_str());
        std::replace(entry.begin(), entry.end(), '_', '-');
        if (!entry.empty()) {
            CFStringRef tag = CFStringCreateWithCString(nullptr, entry.c_str(), kCFStringEncodingUTF8);
            if (tag != nullptr) {
                CFArrayAppendValue(list, tag);
                CFRelease(tag);
            }
        }
        start = end + 1;
    }
    return list;
}

// ---------------------------------------------------------------------------
// Dates and the pattern formatter.

std::vector<CFLiteDetail::PatternField> CFLiteDetail::SplitPattern(const std::string& pattern)
{
    std::vector<CFLiteDetail::PatternField> fields;
    size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\'') {
            // Quoted literal; '' is a single quote.
            std::string text;
            ++i;
            if (i < pattern.size() && pattern[i] == '\'') {
                fields.push_back({0, 0, "'"});
                ++i;
                continue;
            }
            while (i < pattern.size()) {
                if (pattern[i] == '\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                        text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += pattern[i++];
            }
            fields.push_back({0, 0, text});
            continue;
        }
        // A NUL matches strchr's terminator and so stands for an empty
        // literal, which separates nothing.
        if (strchr("yMdHmsS", c) != nullptr) {
            size_t n = 0;
            while (i < pattern.size() && pattern[i] == c) {
                ++n;
                ++i;
            }
            fields.push_back({c, n, std::string()});
            continue;
        }
        fields.push_back({0, 0, std::string(1, c)});
        ++i;
    }
    return fields;
}

namespace {

// Reading and printing build a time from whole seconds and milliseconds with
// this one sum, so the printer can find the exact milliseconds a text gave.
double ComposeTime(double wholeSeconds, int millis) { return wholeSeconds + millis / 1000.0; }

// Splits a time into whole seconds and the most milliseconds whose composed
// time does not pass it. Multiplying the fraction by 1000 instead lands just
// below an exact value (".3" came out as 299 ms and printed "2"). Where a
// double cannot tell neighbouring milliseconds apart, taking the most keeps a
// fraction printed with fewer digits on its date (".9" must not print "8").
void SplitTime(CFAbsoluteTime at, double& whole, int& millis)
{
    whole = std::floor(at);
    double estimate = (at - whole) * 1000.0;
    int m = estimate >= 0.0 && estimate < 1000.0 ? static_cast<int>(estimate) : 0;
    while (m < 999 && ComposeTime(whole, m + 1) <= at) {
        ++m;
    }
    while (m > 0 && ComposeTime(whole, m) > at) {
        --m;
    }
    millis = m;
}

std::string FormatAbsolute(const std::string& pattern, CFAbsoluteTime at)
{
    double whole = 0.0;
    int millis = 0;
    SplitTime(at, whole, millis);
    time_t seconds = static_cast<time_t>(whole + CFLiteDetail::kUnixToAbsolute);
    struct tm local {};
    localtime_r(&seconds, &local);
    std::string out;
    char digits[32];
    for (const CFLiteDetail::PatternField& f : CFLiteDetail::SplitPattern(pattern)) {
        int value = 0;
        size_t width = f.count;
        switch (f.letter) {
            case 0:
                out += f.literal;
                continue;
            case 'y':
                value = local.tm_year + 1900;
                if (f.count == 2) {
                    value %= 100;
                }
                break;
            case 'M':
                value = local.tm_mon + 1;
                break;
            case 'd':
                value = local.tm_mday;
                break;
            case 'H':
                value = local.tm_hour;
                break;
            case 'm':
                value = local.tm_min;
                break;
            case 's':
                value = local.tm_sec;
                break;
            case 'S': {
                // Fractions: the leading digits of the milliseconds.
                snprintf(digits, sizeof(digits), "%03d", millis);
                std::string frac(digits);
                while (frac.size() < f.count) {
                    frac += '0';
                }
                out += frac.substr(0, f.count);
                continue;
            }
        }
        snprintf(digits, sizeof(digits), "%0*d", static_cast<int>(width), value);
        out += digits;
    }
    return out;
}

// A pattern may repeat a letter far past the digits an int holds
// (yyyyyyyyyy); a value that does not fit refuses the text.
bool ParseDigits(const std::string& text, size_t& pos, size_t minDigits, size_t maxDigits, int& value)
{
    size_t start = pos;
    value = 0;
    while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
        int digit = text[pos] - '0';
        if (value > (INT_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
        ++pos;
    }
    return pos - start >= minDigits;
}

// Two-digit years fall into the century that ends 20 years from now.
int ExpandTwoDigitYear(int value)
{
    time_t now = time(nullptr);
    struct tm today {};
    localtime_r(&now, &today);
    int current = today.tm_year + 1900;
    int year = (current / 100) * 100 + value;
    if (year > current + 20) {
        year -= 100;
    }
    return year;
}

// Stores the value read for one whole-number field of the pattern (fractions
// go through ParseFraction); false when it is out of the field's range.
bool StoreField(const CFLiteDetail::PatternField& f, int value, struct tm& local)
{
    switch (f.letter) {
        case 'y':
            local.tm_year = (f.count == 2 ? ExpandTwoDigitYear(value) : value) - 1900;
            return true;
        case 'M':
            if (value < 1 || value > 12) {
                return false;
            }
            local.tm_mon = value - 1;
            return true;
        case 'd':
            if (value < 1 || value > 31) {
                return false;
            }
            local.tm_mday = value;
            return true;
        case 'H':
            if (value > 23) {
                return false;
            }
            local.tm_hour = value;
            return true;
        case 'm':
            if (value > 59) {
                return false;
            }
            local.tm_min = value;
            return true;
        case 's':
            if (value > 59) {
                return false;
            }
            local.tm_sec = value;
            return true;
        default:
            return true;
    }
}

// A fraction takes exactly its pattern's digits, the leading digits of the
// second's fraction ("S" reads "3" as 300 ms), as it prints no more: a lone
// "S" that also took "12" as 120 ms would print "1" and read back 100 ms.
// Digits past the milliseconds are read and dropped, finer than a date keeps.
bool ParseFraction(const std::string& text, size_t& pos, size_t digits, int& millis)
{
    size_t start = pos;
    int scale = 100;
    millis = 0;
    while (pos < text.size() && pos - start < digits && text[pos] >= '0' && text[pos] <= '9') {
        millis += (text[pos] - '0') * scale;
        scale /= 10;
        ++pos;
    }
    return pos - start == digits;
}

bool ParseAbsolute(const std::string& pattern, const std::string& text, CFAbsoluteTime& at)
{
    struct tm local {};
    local.tm_mday = 1;
    local.tm_year = 70;
    int millis = 0;
    size_t pos = 0;
    for (const CFLiteDetail::PatternField& f : CFLiteDetail::SplitPattern(pattern)) {
        if (f.letter == 0) {
            if (text.compare(pos, f.literal.size(), f.literal) != 0) {
                return false;
            }
            pos += f.literal.size();
            continue;
        }
        if (f.letter == 'S') {
            if (!ParseFraction(text, pos, f.count, millis)) {
                return false;
            }
            continue;
        }
        // Fixed-width fields take exactly their width; a single letter takes
        // one digit or two.
        size_t minDigits = f.count;
        size_t maxDigits = f.count == 1 ? 2 : f.count;
        if (f.letter == 'y' && f.count != 2) {
            maxDigits = std::max<size_t>(f.count, 4);
        }
        int value = 0;
        if (!ParseDigits(text, pos, minDigits, maxDigits, value)) {
            return false;
        }
        if (!StoreField(f, value, local)) {
            return false;
        }
    }
    if (pos != text.size()) {
        return false;
    }
    local.tm_isdst = -1;
    time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1)) {
        return false;
    }
    at = ComposeTime(static_cast<double>(seconds) - CFLiteDetail::kUnixToAbsolute, millis);
    // Hundreds of millennia out a double holds no milliseconds (and further
    // out no seconds): refuse a time it cannot hold rather than read another.
    double whole = 0.0;
    int held = 0;
    SplitTime(at, whole, held);
    return held == millis && static_cast<time_t>(whole + CFLiteDetail::kUnixToAbsolute) == seconds;
}
}  // namespace

CFTypeID CFDateGetTypeID() { return kTypeDate; }

CFAbsoluteTime CFAbsoluteTimeGetCurrent()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) - CFLiteDetail::kUnixToAbsolute + now.tv_nsec / 1e9;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) { return new (std::nothrow) CFLiteDate(at); }

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date)
{
    const CFLiteDate* d = CFLiteDetail::As<CFLiteDate>(date, kTypeDate);
    return d != nullptr ? d->m_at : 0.0;
}

CFComparisonResult CFDateCompare(CFDateRef a, CFDateRef b, void*)
{
    double x = CFDateGetAbsoluteTime(a);
    double y = CFDateGetAbsoluteTime(b);
    return x < y ? kCFCompareLessThan : (x > y ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

CFTypeID CFDateFormatterGetTypeID() { return kTypeDateFormatter; }

CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef, CFLocaleRef, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle)
{
    auto* f = new (std::nothrow) CFLiteDateFormatter;
    if (f == nullptr) {
        return nullptr;
    }
    // The styles pick a fixed numeric pattern; only "no style" is empty.
    std::string pattern;
    if (dateStyle != kCFDateFormatterNoStyle) {
        pattern = "yyyy-MM-dd";
    }
    if (timeStyle != kCFDateFormatterNoStyle) {
        pattern += pattern.empty() ? "HH:mm:ss" : " HH:mm:ss";
    }
    f->m_pattern = pattern;
    return f;
}

void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef pattern)
{
    CFLiteDateFormatter* f = CFLiteDetail::AsMutable<CFLiteDateFormatter>(formatter, kTypeDateFormatter);
    if (f != nullptr && CFLiteDetail::Str(pattern) != nullptr) {
        f->m_pattern = CFLiteDetail::TextOf(pattern);
    }
}

CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef, CFDateFormatterRef formatter,
                                                        CFAbsoluteTime at)
{
    const CFLiteDateFormatter* f = CFLiteDetail::As<CFLiteDateFormatter>(formatter, kTypeDateFormatter);
    if (f == nullptr) {
        return nullptr;
    }
    return CFLiteDetail::NewString(FormatAbsolute(f->m_pattern, at));
}

CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef, CFDateFormatterRef formatter, CFDateRef date)
{
    if (CFLiteDetail::As<CFLiteDate>(date, kTypeDate) == nullptr) {
        return nullptr;
    }
    return CFDateFormatterCreateStringWithAbsoluteTime(nullptr, formatter, CFDateGetAbsoluteTime(date));
}

CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef, CFDateFormatterRef formatter, CFStringRef text,
                                              CFRange* range)
{
    const CFLiteDateFormatter* f = CFLiteDetail::As<CFLiteDateFormatter>(formatter, kTypeDateFormatter);
    const CFLiteString* s = CFLiteDetail::Str(text);
    if (f == nullptr || s == nullptr) {
        return nullptr;
    }
    std::string part = s->m_text;
    if (range != nullptr) {
        if (range->location < 0 || range->length < 0 ||
            static_cast<size_t>(range->location + range->length) > part.size()) {
            return nullptr;
        }
        part = part.substr(static_cast<size_t>(range->location), static_cast<size_t>(range->length));
    }
    CFAbsoluteTime at = 0;
    if (!ParseAbsolute(f->m_pattern, part, at)) {
        return nullptr;
    }
    return CFDateCreate(nullptr, at);
}
