// Property lists in the XML form (preference and profile stores): a list
// that parses writes out XML that parses again and writes out the same XML,
// and no document makes the reader grow without bound.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/CoreFoundationLite.h"
#include "support/FuzzSupport.h"

namespace {

// Parses bytes; on success the list written back as XML.
bool RoundTrip(const uint8_t* bytes, size_t size, std::string& xml)
{
    CFDataRef data = CFDataCreate(nullptr, bytes, static_cast<CFIndex>(size));
    CFStringRef error = nullptr;
    CFPropertyListRef list = CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, &error);
    CFRelease(data);
    if (error != nullptr) {
        CFRelease(error);
    }
    if (list == nullptr) {
        return false;
    }
    CFDataRef written = CFPropertyListCreateXMLData(nullptr, list);
    CFRelease(list);
    if (written == nullptr) {
        abort();  // what was read can be written
    }
    xml.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(written)),
               static_cast<size_t>(CFDataGetLength(written)));
    CFRelease(written);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    std::string first;
    if (!RoundTrip(data, size, first)) {
        return 0;
    }
    std::string second;
    if (!RoundTrip(reinterpret_cast<const uint8_t*>(first.data()), first.size(), second) || second != first) {
        abort();
    }
    return 0;
}
