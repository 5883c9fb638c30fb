// Dates read with a pattern (certificate and log dates): input is the
// pattern, a line feed, then the text. A date read from a text prints with
// the same pattern to a text that reads back as the same date, unless the
// pattern abuts numeric fields of varying width: "Hm" prints 1:12 and 11:02
// both as "112", so such a pattern only has to settle on one text when read
// and printed again.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/CoreFoundationLite.h"
#include "Platform/CoreFoundationLiteObjects.h"
#include "support/FuzzSupport.h"

namespace {

CFStringRef NewString(const std::string& text)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// Whether a field's digits vary in number: a single letter reads and prints
// one or two (a fraction digit excepted), a year other than "yy" reads up to
// four and prints as many as the year has, which can pass its width when
// another year field of the pattern reads wider years.
bool VariableWidth(const CFLiteDetail::PatternField& p, size_t widestYear)
{
    if (p.letter == 'y') {
        return p.count != 2 && (p.count < 4 || widestYear > p.count);
    }
    return p.count == 1 && p.letter != 'S';
}

// Whether two numeric fields, at least one of varying width, meet with no
// literal between them. Literal digits separate nothing: a field of varying
// width reads into them as it reads into a field.
bool AbutsNumericFields(const std::vector<CFLiteDetail::PatternField>& pieces)
{
    size_t widestYear = 0;
    for (const CFLiteDetail::PatternField& p : pieces) {
        if (p.letter == 'y' && p.count != 2) {
            widestYear = std::max(widestYear, std::max<size_t>(p.count, 4));
        }
    }
    const CFLiteDetail::PatternField* previous = nullptr;
    bool separated = true;
    for (const CFLiteDetail::PatternField& p : pieces) {
        if (p.letter == 0) {
            separated = separated || p.literal.find_first_not_of("0123456789") != std::string::npos;
            continue;
        }
        if (previous != nullptr && !separated &&
            (VariableWidth(*previous, widestYear) || VariableWidth(p, widestYear))) {
            return true;
        }
        previous = &p;
        separated = false;
    }
    return false;
}

// Reading what a date prints and printing that again must settle within a
// few rounds: on one text, on a text that no longer reads, or on a cycle of
// texts. One round is not enough: a field that reads a printed leading zero
// changes the text once more ("Hm": 0:10 prints "010", which reads as 1:00
// and prints "10"); and a year printed wider than its field reads moves its
// digits into the next field, round after round, until they come back
// ("yyy" + "yyyyy" + "s" + "s" rotates a five-digit year through a cycle).
bool Settles(CFDateFormatterRef formatter, CFDateRef start)
{
    const int kRounds = 16;
    std::vector<CFStringRef> seen;
    CFStringRef text = CFDateFormatterCreateStringWithDate(nullptr, formatter, start);
    bool settled = false;
    for (int round = 0; round < kRounds && text != nullptr && !settled; ++round) {
        for (CFStringRef earlier : seen) {
            settled = settled || CFStringCompare(earlier, text, 0) == kCFCompareEqualTo;
        }
        seen.push_back(text);
        CFDateRef date = CFDateFormatterCreateDateFromString(nullptr, formatter, text, nullptr);
        if (date == nullptr) {
            settled = true;
            text = nullptr;
            break;
        }
        text = CFDateFormatterCreateStringWithDate(nullptr, formatter, date);
        CFRelease(date);
    }
    if (text != nullptr) {
        for (CFStringRef earlier : seen) {
            settled = settled || CFStringCompare(earlier, text, 0) == kCFCompareEqualTo;
        }
        CFRelease(text);
    }
    for (CFStringRef earlier : seen) {
        CFRelease(earlier);
    }
    return settled;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // One fixed zone, so that no daylight-saving gap makes a run depend on the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    fuzzsupport::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\n');
    if (cut == std::string::npos) {
        return 0;
    }
    const std::string patternText = input.substr(0, cut);
    CFStringRef pattern = NewString(patternText);
    CFStringRef text = NewString(input.substr(cut + 1));
    if (pattern == nullptr || text == nullptr) {
        if (pattern != nullptr) {
            CFRelease(pattern);
        }
        if (text != nullptr) {
            CFRelease(text);
        }
        return 0;
    }
    CFDateFormatterRef formatter =
        CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle);
    CFDateFormatterSetFormat(formatter, pattern);
    CFDateRef date = CFDateFormatterCreateDateFromString(nullptr, formatter, text, nullptr);
    if (date != nullptr) {
        CFStringRef printed = CFDateFormatterCreateStringWithDate(nullptr, formatter, date);
        if (printed == nullptr) {
            abort();
        }
        CFDateRef again = CFDateFormatterCreateDateFromString(nullptr, formatter, printed, nullptr);
        if (again != nullptr) {
            if (CFDateCompare(again, date, nullptr) != kCFCompareEqualTo) {
                if (!AbutsNumericFields(CFLiteDetail::SplitPattern(patternText))) {
                    abort();
                }
                if (!Settles(formatter, again)) {
                    abort();
                }
            }
            CFRelease(again);
        }
        CFRelease(printed);
        CFRelease(date);
    }
    CFRange range{0, CFStringGetLength(text)};
    CFDateRef ranged = CFDateFormatterCreateDateFromString(nullptr, formatter, text, &range);
    if (ranged != nullptr) {
        CFRelease(ranged);
    }
    CFRelease(formatter);
    CFRelease(pattern);
    CFRelease(text);
    return 0;
}
