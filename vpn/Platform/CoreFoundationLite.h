#pragma once
// Stands in for the parts of macOS CoreFoundation that this system uses.
//
// Provides reference-counted values with CoreFoundation's calling shape:
// strings (UTF-8 inside), numbers, booleans, data, arrays, dictionaries,
// errors, dates with a pattern formatter, the current locale and the
// preferred languages, file URLs with their reachability, and property lists
// read from and written to XML through libxml2. Objects are created with a
// retain count of 1 by the Create and Copy calls; Get calls hand out
// borrowed references. Retain and release may be called from any thread;
// one object must not be changed while another thread reads it.
//
// The current locale is taken from the environment, first non-empty of
// LC_ALL, LC_MESSAGES and LANG ("C", "POSIX" and no value at all give
// en_US_POSIX); the preferred languages from LANGUAGE (a ':' list), else
// LANG, with "C" and "POSIX" entries left out. Locale names lose their
// codeset and modifier ("de_CH.UTF-8@euro" is de_CH).
//
// Leaves out: allocators (every allocator argument is ignored), mutable
// strings, run loops, bundles, notifications, calendars and time zones other
// than the process's local one, binary property lists, the "%@" conversion
// of format strings, and every encoding but UTF-8, ASCII and the ASCII part
// of Mac Roman.

#include <cstddef>
#include <cstdint>

typedef unsigned char Boolean;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef int32_t SInt32;
typedef double CFTimeInterval;
typedef double CFAbsoluteTime;  // seconds since 2001-01-01 00:00:00 UTC
typedef uint32_t CFStringEncoding;

// Each kind of object has its own opaque type; CFTypeRef takes any of them.
struct CFLiteString;
struct CFLiteNumber;
struct CFLiteBoolean;
struct CFLiteData;
struct CFLiteArray;
struct CFLiteDictionary;
struct CFLiteError;
struct CFLiteLocale;
struct CFLiteDate;
struct CFLiteDateFormatter;
struct CFLiteURL;
typedef const void* CFTypeRef;
typedef const void* CFAllocatorRef;
typedef const struct CFLiteString* CFStringRef;
typedef const struct CFLiteNumber* CFNumberRef;
typedef const struct CFLiteBoolean* CFBooleanRef;
typedef const struct CFLiteData* CFDataRef;
typedef const struct CFLiteArray* CFArrayRef;
typedef struct CFLiteArray* CFMutableArrayRef;
typedef const struct CFLiteDictionary* CFDictionaryRef;
typedef struct CFLiteDictionary* CFMutableDictionaryRef;
typedef struct CFLiteError* CFErrorRef;
typedef const struct CFLiteLocale* CFLocaleRef;
typedef const struct CFLiteDate* CFDateRef;
typedef struct CFLiteDateFormatter* CFDateFormatterRef;
typedef const struct CFLiteURL* CFURLRef;
typedef CFTypeRef CFPropertyListRef;

#define kCFAllocatorDefault nullptr
#define kCFNotFound (-1L)

struct CFRange {
    CFIndex location;
    CFIndex length;
};

enum CFComparisonResult : CFIndex
{
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1
};

enum : CFOptionFlags
{
    kCFCompareCaseInsensitive = 1
};

enum : CFStringEncoding
{
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100
};

enum CFNumberType : CFIndex
{
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14
};

enum : CFOptionFlags
{
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2
};

enum CFURLPathStyle : CFIndex
{
    kCFURLPOSIXPathStyle = 0
};

enum CFDateFormatterStyle : CFIndex
{
    kCFDateFormatterNoStyle = 0,
    kCFDateFormatterShortStyle = 1,
    kCFDateFormatterMediumStyle = 2,
    kCFDateFormatterLongStyle = 3,
    kCFDateFormatterFullStyle = 4
};

// Collection callbacks: passing these makes a collection retain its members
// and compare keys by value; passing null stores raw pointers compared by
// address and neither retained nor released.
struct CFArrayCallBacks {
    CFIndex version;
};
struct CFDictionaryKeyCallBacks {
    CFIndex version;
};
struct CFDictionaryValueCallBacks {
    CFIndex version;
};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// Every object.
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
CFHashCode CFHash(CFTypeRef object);

// Strings. CFSTR("text") gives a constant string that is never freed.
CFStringRef CFLiteMakeConstantString(const char* text);
#define CFSTR(text) CFLiteMakeConstantString("" text "")
CFTypeID CFStringGetTypeID();
// Null when the bytes are not valid in the encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8_t* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
// printf conversions only; formatOptions is ignored.
CFStringRef CFStringCreateWithFormat(CFAllocatorRef, CFDictionaryRef formatOptions, CFStringRef format, ...);
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef text);
// Length in UTF-16 units, as CoreFoundation counts.
CFIndex CFStringGetLength(CFStringRef text);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Direct pointer to the string's NUL-terminated bytes, available only for
// strings of 7-bit characters without NUL, and only for the encodings
// UTF-8, ASCII and Mac Roman; null otherwise (convert with CFStringGetCString).
const char* CFStringGetCStringPtr(CFStringRef text, CFStringEncoding encoding);
// False when the converted text and its terminator do not fit in size bytes
// or the text has no form in the encoding.
Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding);
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options);

// Numbers and booleans.
CFTypeID CFNumberGetTypeID();
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value);
// Stores the value converted to type; false when the conversion loses
// information (the converted value is stored all the same).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
Boolean CFNumberIsFloatType(CFNumberRef number);
CFTypeID CFBooleanGetTypeID();
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// Data.
CFTypeID CFDataGetTypeID();
CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const uint8_t* CFDataGetBytePtr(CFDataRef data);

// Arrays.
CFTypeID CFArrayGetTypeID();
CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count,
                         const CFArrayCallBacks* callBacks);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks* callBacks);
CFIndex CFArrayGetCount(CFArrayRef array);
// Null for an index out of range.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex index);
void CFArrayRemoveAllValues(CFMutableArrayRef array);

// Dictionaries. Members keep the order in which their keys were added.
CFTypeID CFDictionaryGetTypeID();
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                     CFDictionaryRef dictionary);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key, const void** value);
Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key);
// keys and values may be null; each, when given, has room for the count.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys, const void** values);
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
void CFDictionaryAddValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, const void* key);

// Errors.
extern const CFStringRef kCFErrorDomainPOSIX;
extern const CFStringRef kCFErrorDomainOSStatus;
extern const CFStringRef kCFErrorDescriptionKey;
CFTypeID CFErrorGetTypeID();
CFErrorRef CFErrorCreate(CFAllocatorRef, CFStringRef domain, CFIndex code, CFDictionaryRef userInfo);
CFStringRef CFErrorGetDomain(CFErrorRef error);
CFIndex CFErrorGetCode(CFErrorRef error);
// The user info's description when it has one, else a text made from the
// domain and code (the system's error text for the POSIX domain).
CFStringRef CFErrorCopyDescription(CFErrorRef error);
CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef error);

// Locale.
extern const CFStringRef kCFLocaleIdentifier;
extern const CFStringRef kCFLocaleLanguageCode;
extern const CFStringRef kCFLocaleCountryCode;
CFTypeID CFLocaleGetTypeID();
CFLocaleRef CFLocaleCopyCurrent();
CFLocaleRef CFLocaleCreate(CFAllocatorRef, CFStringRef identifier);
CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale);
// A borrowed string; a locale that names no country has the empty country code.
CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFStringRef key);
// Language tags such as "de-CH"; may be empty.
CFArrayRef CFLocaleCopyPreferredLanguages();

// Dates and the pattern formatter. Patterns know yyyy, yy, MM, M, dd, d,
// HH, H, mm, m, ss, s, S to SSS and quoted literals; everything else is
// literal. Times are shown and read in the process's local time zone.
CFTypeID CFDateGetTypeID();
CFAbsoluteTime CFAbsoluteTimeGetCurrent();
CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);
CFComparisonResult CFDateCompare(CFDateRef a, CFDateRef b, void* context);
CFTypeID CFDateFormatterGetTypeID();
CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef, CFLocaleRef locale, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle);
void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef pattern);
CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef, CFDateFormatterRef formatter, CFDateRef date);
CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef, CFDateFormatterRef formatter,
                                                        CFAbsoluteTime at);
// The whole text must match the pattern when range is null; null on failure.
CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef, CFDateFormatterRef formatter, CFStringRef text,
                                              CFRange* range);

// File URLs.
CFTypeID CFURLGetTypeID();
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, CFURLPathStyle style,
                                       Boolean isDirectory);
CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle style);
// False with a POSIX-domain error (when error is not null) for a path that
// cannot be examined.
Boolean CFURLResourceIsReachable(CFURLRef url, CFErrorRef* error);
// Reads the whole file; on failure *errorCode is the errno value. Properties
// are not supported: *properties is set to null.
Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef desiredProperties,
                                                 SInt32* errorCode);
// Replaces the file's content (created with mode 0644 less the umask).
Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef data, CFDictionaryRef properties,
                                              SInt32* errorCode);

// Property lists in the XML form: dict, array, string, integer, real, true,
// false, data (base64) and date. On a parse failure the result is null and
// *errorString, when given, receives a new string that says why. Property
// lists never need entities, so a document that declares any is refused
// before one can be referenced: a few kilobytes of nested or repeated
// references would otherwise expand to hundreds of megabytes. With that,
// nothing read can outgrow the document, whose size is bounded below.
// The largest XML property list read, in bytes: far above any preference or
// profile file.
constexpr size_t kCFLitePropertyListMaxBytes = 4 * 1024 * 1024;
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption, CFStringRef* errorString);
// Null when the value holds something a property list cannot (dictionary
// keys must be strings).
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList);
