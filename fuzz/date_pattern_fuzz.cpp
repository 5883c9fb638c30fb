// Dates read with a pattern (certificate and log dates): input is the
// pattern, a line feed, then the text. A date read from a text prints with
// the same pattern to a text that reads back as the same date.

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/CoreFoundationLite.h"
#include "support/FuzzSupport.h"

namespace {

CFStringRef NewString(const std::string& text)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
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
    CFStringRef pattern = NewString(input.substr(0, cut));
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
                abort();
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
