/*
 * Moves strings, numbers, byte blocks, socket addresses and descriptors between CoreFoundation and
 * native types, and builds small services on those conversions. The named converters do the work,
 * while the two families of Convert overloads forward to them, chosen by argument types. File
 * operations first turn a path into a file URL through one shared helper and then read, write or
 * probe it. Temporary CoreFoundation objects sit in auto_cfref holders, so the early returns need
 * no cleanup of their own. The two time-stamp services share one format constant, which lets the
 * default output of one be compared by the other.
 */
#include "Common/Utility/CoreFoundationUtils.h"

#include <cctype>
#include <cinttypes>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

const char* const CoreFoundationUtils::kTimeStampFormat = "MM-dd-yy HH:mm:ss:SSS";

namespace {
// Counts bytes including the terminating NUL, so the buffered conversion takes at most 1023 bytes
// of UTF-8 at this size.
constexpr unsigned int kDefaultBufferSize = 1024;

// Path text to a POSIX file URL, logging as the callers need.
long PathToURL(const char* operation, const std::string& path, auto_cfref<CFURLRef>& url)
{
    auto_cfref<CFStringRef> text(CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8));
    if (!text) {
        CAppLog::LogDebugMessage(operation, __FILE__, __LINE__, 'E',
                                 "CFStringCreateWithCString returned NULL.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    url = CFURLCreateWithFileSystemPath(nullptr, text, kCFURLPOSIXPathStyle, false);
    if (!url) {
        CAppLog::LogDebugMessage(operation, __FILE__, __LINE__, 'E',
                                 "CFURLCreateWithFileSystemPath returned NULL.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}
}  // namespace

// A null string counts as empty text and succeeds. Because out is cleared first, a failed
// conversion also leaves it empty, and only the return code tells the two apart.
long CoreFoundationUtils::CFStringToSTDString(CFStringRef text, std::string& out, unsigned int bufferSize)
{
    out.clear();
    if (text == nullptr) {
        return 0;
    }
    // CFStringGetCStringPtr may return null for a perfectly valid string, depending on how it is
    // stored, so null here means "copy it instead" and not an error. When the pointer is
    // available, bufferSize plays no part.
    const char* direct = CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
    if (direct != nullptr) {
        out = direct;
        return 0;
    }
    if (bufferSize == 0) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    std::vector<char> buffer(bufferSize);
    // The call fails rather than truncating when the UTF-8 form and its NUL do not fit: with a
    // bufferSize of 4, "abc" fits and "abcd" is an error.
    if (!CFStringGetCString(text, buffer.data(), static_cast<CFIndex>(bufferSize), kCFStringEncodingUTF8)) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    out = buffer.data();
    return 0;
}

// Drops the result code, so null text, unconvertible text and text too long for the default buffer
// can all come back as an empty string. Callers that must tell them apart need the three-argument
// form.
std::string CoreFoundationUtils::CFStringToSTDString(CFStringRef text)
{
    std::string out;
    CFStringToSTDString(text, out, kDefaultBufferSize);
    return out;
}

long CoreFoundationUtils::CFNumberToUnsignedInt(CFNumberRef number, unsigned int& out)
{
    out = 0;
    if (number == nullptr) {
        APPLOG_DEBUG('E', "CFNumberRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    int value = 0;
    // The value is read as a signed int, the type UnsignedIntToCFNumber writes. 4294967295 is
    // stored as -1, read back as -1 and restored by the cast below. A number that does not fit a
    // signed int, such as 3000000000 held in 64 bits, makes the call return false.
    if (!CFNumberGetValue(number, kCFNumberIntType, &value)) {
        APPLOG_DEBUG('E', "CFNumberGetValue failed");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    out = static_cast<unsigned int>(value);
    return 0;
}

long CoreFoundationUtils::CFNumberToUnsignedLong(CFNumberRef number, unsigned long& out)
{
    out = 0;
    if (number == nullptr) {
        APPLOG_DEBUG('E', "CFNumberRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    long value = 0;
    // Uses the same signed round trip as the unsigned int version, with the long type that
    // UnsignedLongToCFNumber writes; a negative number therefore comes out as a large unsigned
    // one.
    if (!CFNumberGetValue(number, kCFNumberLongType, &value)) {
        APPLOG_DEBUG('E', "CFNumberGetValue failed");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    out = static_cast<unsigned long>(value);
    return 0;
}

long CoreFoundationUtils::CFDataToVector(CFDataRef data, std::vector<unsigned char>& out)
{
    if (data == nullptr) {
        APPLOG_DEBUG('E', "CFDataRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const uint8_t* bytes = CFDataGetBytePtr(data);
    // The bytes are copied, so the vector stays valid after the CFData is released. Empty data
    // gives an empty vector and still succeeds.
    out.assign(bytes, bytes + CFDataGetLength(data));
    return 0;
}

long CoreFoundationUtils::CFDataToSockaddr(CFDataRef data, sockaddr_storage& out)
{
    if (data == nullptr) {
        APPLOG_DEBUG('E', "CFDataRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    CFIndex length = CFDataGetLength(data);
    // The upper bound protects the copy into out. Shorter data is accepted because concrete
    // address structures differ in size and are smaller than sockaddr_storage.
    if (length < 0 || static_cast<size_t>(length) > sizeof(sockaddr_storage)) {
        APPLOG_DEBUG('E', "Data is not of the appropriate size");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (length > 0) {
        // Just the first length bytes are written; the rest of out keeps what the caller had
        // there.
        memcpy(&out, CFDataGetBytePtr(data), static_cast<size_t>(length));
    }
    return 0;
}

long CoreFoundationUtils::CFDataToSocket(CFDataRef data, int& out)
{
    if (data == nullptr) {
        APPLOG_DEBUG('E', "CFDataRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // The size must match exactly, since the data is the raw in-memory form of an int as written
    // by SocketToCFData, in native byte order.
    if (CFDataGetLength(data) != static_cast<CFIndex>(sizeof(int))) {
        APPLOG_DEBUG('E', "Data is not of the appropriate size");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Copying with memcpy avoids reading an int through a byte pointer that need not be aligned
    // for it.
    memcpy(&out, CFDataGetBytePtr(data), sizeof(int));
    return 0;
}

// The overloads from here on let a caller convert by type alone. For CFData the type of out
// decides the meaning: a vector takes the raw bytes, a sockaddr_storage an address, and an int a
// socket descriptor.
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFStringRef text, std::string& out)
{
    return CFStringToSTDString(text, out, kDefaultBufferSize);
}

long CoreFoundationUtils::ConvertCFTypeToNativeType(CFNumberRef number, unsigned int& out)
{
    return CFNumberToUnsignedInt(number, out);
}

long CoreFoundationUtils::ConvertCFTypeToNativeType(CFNumberRef number, unsigned long& out)
{
    return CFNumberToUnsignedLong(number, out);
}

long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef data, std::vector<unsigned char>& out)
{
    return CFDataToVector(data, out);
}

long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef data, sockaddr_storage& out)
{
    return CFDataToSockaddr(data, out);
}

long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef data, int& out)
{
    return CFDataToSocket(data, out);
}

long CoreFoundationUtils::STDStringToCFString(std::string text, CFStringRef& out)
{
    out = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s"), text.c_str());
    if (out == nullptr) {
        APPLOG_DEBUG('E', "Failed to create CFString");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long CoreFoundationUtils::UnsignedIntToCFNumber(unsigned int value, CFNumberRef& out)
{
    // CFNumber is given the bits as a signed int, so values above INT_MAX are stored as negative
    // numbers. CFNumberToUnsignedInt reverses this, but other readers of the number see the
    // negative value.
    out = CFNumberCreate(nullptr, kCFNumberIntType, &value);
    if (out == nullptr) {
        APPLOG_DEBUG('E', "Failed to create CFNumber");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long CoreFoundationUtils::UnsignedLongToCFNumber(unsigned long value, CFNumberRef& out)
{
    out = CFNumberCreate(nullptr, kCFNumberLongType, &value);
    if (out == nullptr) {
        APPLOG_DEBUG('E', "Failed to create CFNumber");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long CoreFoundationUtils::VectorToCFData(std::vector<unsigned char> bytes, CFDataRef& out)
{
    // Empty input is refused here, although CFDataToVector accepts empty data, so an empty vector
    // does not make the round trip.
    if (bytes.empty()) {
        APPLOG_DEBUG('E', "Data is empty");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // CFDataCreate copies the bytes, so the by-value vector may go away on return.
    out = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    if (out == nullptr) {
        APPLOG_DEBUG('E', "Failed to create CFData");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long CoreFoundationUtils::SockaddrToCFData(sockaddr address, CFDataRef& out)
{
    // Stores the whole fixed-size sockaddr; the result fits the size limit of CFDataToSockaddr.
    out = CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(&address), sizeof(address));
    if (out == nullptr) {
        APPLOG_DEBUG('E', "Failed to create CFData");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long CoreFoundationUtils::SocketToCFData(int socket, CFDataRef& out)
{
    // Only the descriptor's number is stored. The socket is not duplicated, so the data does not
    // keep it open.
    out = CFDataCreate(nullptr, reinterpret_cast<const uint8_t*>(&socket), sizeof(socket));
    if (out == nullptr) {
        APPLOG_DEBUG('E', "Failed to create CFData");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

// In this reverse family the signedness of an integer matters: an unsigned value becomes a
// CFNumber, while a plain int is taken for a socket and becomes CFData.
long CoreFoundationUtils::ConvertNativeTypeToCFType(std::string text, CFStringRef& out)
{
    return STDStringToCFString(std::move(text), out);
}

long CoreFoundationUtils::ConvertNativeTypeToCFType(unsigned int value, CFNumberRef& out)
{
    return UnsignedIntToCFNumber(value, out);
}

long CoreFoundationUtils::ConvertNativeTypeToCFType(unsigned long value, CFNumberRef& out)
{
    return UnsignedLongToCFNumber(value, out);
}

long CoreFoundationUtils::ConvertNativeTypeToCFType(std::vector<unsigned char> bytes, CFDataRef& out)
{
    return VectorToCFData(std::move(bytes), out);
}

long CoreFoundationUtils::ConvertNativeTypeToCFType(sockaddr address, CFDataRef& out)
{
    return SockaddrToCFData(address, out);
}

long CoreFoundationUtils::ConvertNativeTypeToCFType(int socket, CFDataRef& out)
{
    return SocketToCFData(socket, out);
}

std::string CoreFoundationUtils::CFErrorToString(CFErrorRef error)
{
    if (error == nullptr) {
        return std::string();
    }
    // CFErrorGetDomain returns a borrowed string, so it is not put in a holder; the copied
    // description below is owned and is.
    std::string domain = CFStringToSTDString(CFErrorGetDomain(error));
    auto_cfref<CFStringRef> description(CFErrorCopyDescription(error));
    char code[32];
    // The code is widened with its sign before it is printed as 64-bit hexadecimal, so -1 appears
    // as ffffffffffffffff.
    snprintf(code, sizeof(code), "%" PRIx64,
             static_cast<uint64_t>(static_cast<int64_t>(CFErrorGetCode(error))));
    return "Error occurred. Domain: " + domain + " Code: 0x" + code +
           "Description: " + CFStringToSTDString(description);
}

// A null format selects kTimeStampFormat. The offset is added to the current time in seconds, so
// -60 gives the stamp of one minute ago.
long CoreFoundationUtils::GetCurrentTime(auto_cfref<CFStringRef>& out, CFStringRef format, int offsetSeconds)
{
    auto_cfref<CFDateFormatterRef> formatter(
        CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
    if (!formatter) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    // Declared outside the branch because format borrows this string afterwards; a holder inside
    // the branch would release it before the formatter uses it.
    auto_cfref<CFStringRef> defaultFormat;
    if (format == nullptr) {
        defaultFormat = CFStringCreateWithCString(nullptr, kTimeStampFormat, kCFStringEncodingUTF8);
        if (!defaultFormat) {
            return GLOBAL_ERROR_MEMALLOC_FAILED;
        }
        format = defaultFormat;
    }
    CFDateFormatterSetFormat(formatter, format);
    auto_cfref<CFDateRef> now(CFDateCreate(nullptr, CFAbsoluteTimeGetCurrent() + offsetSeconds));
    if (!now) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    out = CFDateFormatterCreateStringWithDate(nullptr, formatter, now);
    if (!out) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

// Both texts must be in kTimeStampFormat. The result orders first relative to second, so an
// earlier first gives kCFCompareLessThan, and it is written only on success.
long CoreFoundationUtils::CompareTimeStamps(CFStringRef first, CFStringRef second, CFComparisonResult& result)
{
    auto_cfref<CFDateFormatterRef> formatter(
        CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
    auto_cfref<CFStringRef> format(
        CFStringCreateWithCString(nullptr, kTimeStampFormat, kCFStringEncodingUTF8));
    if (!formatter || !format) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    CFDateFormatterSetFormat(formatter, format);
    auto_cfref<CFDateRef> a(CFDateFormatterCreateDateFromString(nullptr, formatter, first, nullptr));
    auto_cfref<CFDateRef> b(CFDateFormatterCreateDateFromString(nullptr, formatter, second, nullptr));
    // A null date also results from text that does not match the format, so the memory error code
    // returned here covers unparsable stamps too.
    if (!a || !b) {
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    result = CFDateCompare(a, b, nullptr);
    return 0;
}

long CoreFoundationUtils::CFArrayCreateWithSTDStringList(const std::list<std::string>& list,
                                                         auto_cfref<CFMutableArrayRef>& out)
{
    if (list.empty()) {
        APPLOG_DEBUG('E', "The list is empty");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // These callbacks make the array retain its entries, which is why each temporary string in the
    // loop can be released at the end of its pass. The capacity of 0 sets no limit on growth.
    out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (!out) {
        APPLOG_DEBUG('E', "CFArrayCreateMutable returned NULL.");
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    for (const std::string& text : list) {
        auto_cfref<CFStringRef> entry(
            CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
        if (!entry) {
            APPLOG_DEBUG('E', "CFStringCreateWithCString returned NULL.");
            // Entries appended before the failure remain in out, so its contents count only when
            // the result is 0.
            return GLOBAL_ERROR_MEMALLOC_FAILED;
        }
        CFArrayAppendValue(out, entry);
    }
    return 0;
}

// Builds a lower-case code from the current locale, such as "en-us" from "en" and "US". A locale
// without a country value is an error, but a country that converts to empty text just leaves the
// language alone.
long CoreFoundationUtils::GetLangCode(std::string& out)
{
    out.clear();
    auto_cfref<CFLocaleRef> locale(CFLocaleCopyCurrent());
    if (!locale) {
        APPLOG_DEBUG('E', "CFLocaleCopyCurrent returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Values from CFLocaleGetValue belong to the locale object, so they are not released here and
    // must be converted while the locale holder is alive.
    auto language = static_cast<CFStringRef>(CFLocaleGetValue(locale, kCFLocaleLanguageCode));
    if (language == nullptr) {
        APPLOG_DEBUG('E', "CFLocaleGetValue(kCFLocaleLanguageCode) returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    auto country = static_cast<CFStringRef>(CFLocaleGetValue(locale, kCFLocaleCountryCode));
    if (country == nullptr) {
        APPLOG_DEBUG('E', "CFLocaleGetValue(kCFLocaleCountryCode) returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    std::string languageText = CFStringToSTDString(language);
    std::string countryText = CFStringToSTDString(country);
    if (languageText.empty()) {
        APPLOG_DEBUG('E', "Could not get the locale information");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    std::string code = languageText;
    if (!countryText.empty()) {
        code += "-" + countryText;
    }
    for (char& c : code) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    out = code;
    return 0;
}

long CoreFoundationUtils::GetPreferredLanguage(auto_cfref<CFStringRef>& out)
{
    auto_cfref<CFArrayRef> languages(CFLocaleCopyPreferredLanguages());
    if (!languages) {
        APPLOG_DEBUG('E', "CFLocaleCopyPreferredLanguages() returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (CFArrayGetCount(languages) == 0) {
        APPLOG_DEBUG('E', "PreferredLanguages array is empty");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    auto first = static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages, 0));
    if (first == nullptr) {
        APPLOG_DEBUG('E', "CFArrayGetValueAtIndex returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The entry belongs to the array, which is released on return, so the caller gets its own
    // copy.
    out = CFStringCreateCopy(nullptr, first);
    return 0;
}

long CoreFoundationUtils::ParseIPCUConfigurationServerAddressField(CFStringRef field, std::string& host,
                                                                   std::string& user, std::string& password)
{
    std::string text;
    long rc = CFStringToSTDString(field, text, kDefaultBufferSize);
    if (rc != 0) {
        return rc;
    }
    static const std::string kScheme = "ipsec://";
    // The scheme may stand anywhere in the field, and text before it is ignored.
    size_t at = text.find(kScheme);
    if (at == std::string::npos) {
        // The field itself is not logged: it may carry a password.
        APPLOG_DEBUG('E', "The server address field does not hold \"ipsec://\".");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    std::string rest = text.substr(at + kScheme.size());
    size_t sign = rest.find('@');
    if (sign == std::string::npos) {
        host = rest;
        return 0;
    }
    host = rest.substr(sign + 1);
    std::string credentials = rest.substr(0, sign);
    size_t colon = credentials.find(':');
    if (colon == std::string::npos) {
        user = credentials;
    } else {
        user = credentials.substr(0, colon);
        password = credentials.substr(colon + 1);
    }
    return 0;
}

// An unreachable file is a normal answer: the result is 0 with exists set to false. Error codes
// are kept for an empty path or a URL that cannot be built.
long CoreFoundationUtils::FileExistsAtPath(std::string path, bool& exists)
{
    if (path.empty()) {
        APPLOG_DEBUG('E', "The path is empty.");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    auto_cfref<CFURLRef> url;
    long rc = PathToURL("FileExistsAtPath", path, url);
    if (rc != 0) {
        return rc;
    }
    CFErrorRef error = nullptr;
    exists = CFURLResourceIsReachable(url, &error);
    // The error object comes back owned by the caller, so it is held even though it is only
    // logged.
    auto_cfref<CFErrorRef> heldError(error);
    if (heldError) {
        APPLOG_DEBUG('I', "CFURLResourceIsReachable error:%s", CFErrorToString(heldError).c_str());
    }
    return 0;
}

// On success dict receives an owned reference that the caller must release; on failure it is not
// written.
long CoreFoundationUtils::ParseFileToDict(std::string path, CFDictionaryRef& dict)
{
    if (path.empty()) {
        APPLOG_DEBUG('E', "The path is empty.");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    auto_cfref<CFURLRef> url;
    long rc = PathToURL("ParseFileToDict", path, url);
    if (rc != 0) {
        return rc;
    }
    CFDataRef rawData = nullptr;
    SInt32 status = 0;
    Boolean read =
        CFURLCreateDataAndPropertiesFromResource(nullptr, url, &rawData, nullptr, nullptr, &status);
    // Ownership is taken before the read result is checked, so data handed back by a failed read
    // is released as well.
    auto_cfref<CFDataRef> data(rawData);
    if (!read) {
        APPLOG_DEBUG('E', "CFURLCreateDataAndPropertiesFromResource returned with error code: %d",
                     static_cast<int>(status));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (!data) {
        APPLOG_DEBUG('W', "Could not get data from plist file.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    CFStringRef rawError = nullptr;
    auto_cfref<CFTypeRef> plist(
        CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, &rawError));
    auto_cfref<CFStringRef> error(rawError);
    if (error) {
        APPLOG_DEBUG('E', "CFPropertyListCreateFromXMLData returned with error: %s",
                     CFStringToSTDString(error).c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (!plist) {
        APPLOG_DEBUG('E', "CFPropertyListCreateFromXMLData returned NULL.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // A property list may have an array, a string or another type at its root, so the type is
    // checked before the cast. The null test above must come first because CFGetTypeID needs a
    // real object.
    if (CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        APPLOG_DEBUG('E', "Unexpect plist type.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // release() gives up the holder's reference, so the dictionary survives the return and passes
    // to the caller.
    dict = static_cast<CFDictionaryRef>(plist.release());
    return 0;
}

long CoreFoundationUtils::WriteDictionaryToFile(const std::string& path, CFDictionaryRef dict)
{
    if (path.empty() || dict == nullptr) {
        APPLOG_DEBUG('E', "The path is empty or the dictionary is NULL.");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    auto_cfref<CFURLRef> url;
    long rc = PathToURL("WriteDictionaryToFile", path, url);
    if (rc != 0) {
        return rc;
    }
    // The XML is built completely before the file is written, so a dictionary that cannot be
    // serialized leaves an existing file alone.
    auto_cfref<CFDataRef> data(CFPropertyListCreateXMLData(nullptr, dict));
    if (!data) {
        APPLOG_DEBUG('E', "CFPropertyListCreateXMLData returned NULL.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    SInt32 status = 0;
    if (!CFURLWriteDataAndPropertiesToResource(url, data, nullptr, &status)) {
        APPLOG_DEBUG('E', "CFURLWriteDataAndPropertiesToResource failed with error code: %d",
                     static_cast<int>(status));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}
