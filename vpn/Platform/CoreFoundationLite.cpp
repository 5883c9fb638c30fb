#include "Platform/CoreFoundationLite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Object model: every object starts with this base; the opaque types of the
// header are its subclasses. Objects that must never die (constant strings,
// the two booleans) have an immortal count.

enum : CFTypeID {
    kTypeString = 7,
    kTypeNumber,
    kTypeBoolean,
    kTypeData,
    kTypeArray,
    kTypeDictionary,
    kTypeError,
    kTypeLocale,
    kTypeDate,
    kTypeDateFormatter,
    kTypeURL
};

struct CFLiteObject {
    explicit CFLiteObject(CFTypeID type, bool immortal = false) : m_type(type), m_immortal(immortal) {}
    virtual ~CFLiteObject() = default;
    CFLiteObject(const CFLiteObject&) = delete;
    CFLiteObject& operator=(const CFLiteObject&) = delete;

    std::atomic<CFIndex> m_refs{1};
    const CFTypeID m_type;
    const bool m_immortal;
};

struct CFLiteString : CFLiteObject {
    explicit CFLiteString(std::string text, bool immortal = false)
        : CFLiteObject(kTypeString, immortal), m_text(std::move(text))
    {
        m_plain = std::all_of(m_text.begin(), m_text.end(),
                              [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; });
    }
    std::string m_text;  // UTF-8
    bool m_plain;        // 7-bit characters only, no NUL
};

struct CFLiteNumber : CFLiteObject {
    CFLiteNumber() : CFLiteObject(kTypeNumber) {}
    bool m_isFloat = false;
    int64_t m_integer = 0;
    double m_real = 0.0;
};

struct CFLiteBoolean : CFLiteObject {
    explicit CFLiteBoolean(bool value) : CFLiteObject(kTypeBoolean, true), m_value(value) {}
    bool m_value;
};

struct CFLiteData : CFLiteObject {
    CFLiteData() : CFLiteObject(kTypeData) {}
    std::vector<uint8_t> m_bytes;
};

struct CFLiteArray : CFLiteObject {
    explicit CFLiteArray(bool retains) : CFLiteObject(kTypeArray), m_retains(retains) {}
    ~CFLiteArray() override;
    bool m_retains;
    std::vector<const void*> m_values;
};

struct CFLiteDictionary : CFLiteObject {
    CFLiteDictionary(bool keysByValue, bool retainsValues)
        : CFLiteObject(kTypeDictionary), m_keysByValue(keysByValue), m_retainsValues(retainsValues)
    {
    }
    ~CFLiteDictionary() override;
    bool m_keysByValue;     // keys retained and compared with CFEqual
    bool m_retainsValues;
    std::vector<std::pair<const void*, const void*>> m_members;
};

struct CFLiteError : CFLiteObject {
    CFLiteError() : CFLiteObject(kTypeError) {}
    ~CFLiteError() override;
    CFStringRef m_domain = nullptr;
    CFIndex m_code = 0;
    CFDictionaryRef m_userInfo = nullptr;
};

struct CFLiteLocale : CFLiteObject {
    CFLiteLocale() : CFLiteObject(kTypeLocale) {}
    ~CFLiteLocale() override;
    CFStringRef m_identifier = nullptr;
    CFStringRef m_language = nullptr;
    CFStringRef m_country = nullptr;  // empty when the locale names none
};

struct CFLiteDate : CFLiteObject {
    explicit CFLiteDate(CFAbsoluteTime at) : CFLiteObject(kTypeDate), m_at(at) {}
    CFAbsoluteTime m_at;
};

struct CFLiteDateFormatter : CFLiteObject {
    CFLiteDateFormatter() : CFLiteObject(kTypeDateFormatter) {}
    std::string m_pattern;
};

struct CFLiteURL : CFLiteObject {
    explicit CFLiteURL(std::string path) : CFLiteObject(kTypeURL), m_path(std::move(path)) {}
    std::string m_path;
};

namespace {

const CFLiteObject* Obj(CFTypeRef ref)
{
    return static_cast<const CFLiteObject*>(ref);
}

template <typename T>
const T* As(CFTypeRef ref, CFTypeID type)
{
    const CFLiteObject* object = Obj(ref);
    if (object == nullptr || object->m_type != type) {
        return nullptr;
    }
    return static_cast<const T*>(object);
}

template <typename T>
T* AsMutable(void* ref, CFTypeID type)
{
    return const_cast<T*>(As<T>(ref, type));
}

const CFLiteString* Str(CFStringRef ref)
{
    return As<CFLiteString>(ref, kTypeString);
}

CFStringRef NewString(std::string text)
{
    return new (std::nothrow) CFLiteString(std::move(text));
}

std::string TextOf(CFStringRef ref)
{
    const CFLiteString* s = Str(ref);
    return s != nullptr ? s->m_text : std::string();
}

bool IsValidUtf8(const std::string& text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= n) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past the Unicode range.
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

bool IsAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Checks bytes against an encoding and gives their UTF-8 form.
bool DecodeBytes(const std::string& bytes, CFStringEncoding encoding, std::string& out)
{
    switch (encoding) {
    case kCFStringEncodingUTF8:
        if (!IsValidUtf8(bytes)) {
            return false;
        }
        break;
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
        if (!IsAscii(bytes)) {
            return false;
        }
        break;
    default:
        return false;
    }
    out = bytes;
    return true;
}

bool EncodeText(const std::string& text, CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return true;
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
        return IsAscii(text);
    default:
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Every object.

CFTypeRef CFRetain(CFTypeRef ref)
{
    const CFLiteObject* object = Obj(ref);
    if (object != nullptr && !object->m_immortal) {
        const_cast<CFLiteObject*>(object)->m_refs.fetch_add(1);
    }
    return ref;
}

void CFRelease(CFTypeRef ref)
{
    const CFLiteObject* object = Obj(ref);
    if (object == nullptr || object->m_immortal) {
        return;
    }
    if (const_cast<CFLiteObject*>(object)->m_refs.fetch_sub(1) == 1) {
        delete object;
    }
}

CFIndex CFGetRetainCount(CFTypeRef ref)
{
    const CFLiteObject* object = Obj(ref);
    if (object == nullptr) {
        return 0;
    }
    return object->m_immortal ? std::numeric_limits<CFIndex>::max() : object->m_refs.load();
}

CFTypeID CFGetTypeID(CFTypeRef ref)
{
    const CFLiteObject* object = Obj(ref);
    return object != nullptr ? object->m_type : 0;
}

namespace {
bool NumbersEqual(const CFLiteNumber* a, const CFLiteNumber* b)
{
    if (!a->m_isFloat && !b->m_isFloat) {
        return a->m_integer == b->m_integer;
    }
    double x = a->m_isFloat ? a->m_real : static_cast<double>(a->m_integer);
    double y = b->m_isFloat ? b->m_real : static_cast<double>(b->m_integer);
    return x == y;
}
}  // namespace

Boolean CFEqual(CFTypeRef a, CFTypeRef b)
{
    if (a == b) {
        return true;
    }
    const CFLiteObject* x = Obj(a);
    const CFLiteObject* y = Obj(b);
    if (x == nullptr || y == nullptr || x->m_type != y->m_type) {
        return false;
    }
    switch (x->m_type) {
    case kTypeString:
        return static_cast<const CFLiteString*>(x)->m_text ==
               static_cast<const CFLiteString*>(y)->m_text;
    case kTypeNumber:
        return NumbersEqual(static_cast<const CFLiteNumber*>(x), static_cast<const CFLiteNumber*>(y));
    case kTypeData:
        return static_cast<const CFLiteData*>(x)->m_bytes == static_cast<const CFLiteData*>(y)->m_bytes;
    case kTypeDate:
        return static_cast<const CFLiteDate*>(x)->m_at == static_cast<const CFLiteDate*>(y)->m_at;
    case kTypeURL:
        return static_cast<const CFLiteURL*>(x)->m_path == static_cast<const CFLiteURL*>(y)->m_path;
    case kTypeLocale:
        return CFEqual(static_cast<const CFLiteLocale*>(x)->m_identifier,
                       static_cast<const CFLiteLocale*>(y)->m_identifier);
    case kTypeError: {
        auto* e = static_cast<const CFLiteError*>(x);
        auto* f = static_cast<const CFLiteError*>(y);
        return e->m_code == f->m_code && CFEqual(e->m_domain, f->m_domain);
    }
    case kTypeArray: {
        auto* p = static_cast<const CFLiteArray*>(x);
        auto* q = static_cast<const CFLiteArray*>(y);
        if (p->m_values.size() != q->m_values.size()) {
            return false;
        }
        for (size_t i = 0; i < p->m_values.size(); ++i) {
            if (!CFEqual(p->m_values[i], q->m_values[i])) {
                return false;
            }
        }
        return true;
    }
    case kTypeDictionary: {
        auto* p = static_cast<const CFLiteDictionary*>(x);
        auto* q = static_cast<const CFLiteDictionary*>(y);
        if (p->m_members.size() != q->m_members.size()) {
            return false;
        }
        for (const auto& member : p->m_members) {
            const void* other = nullptr;
            if (!CFDictionaryGetValueIfPresent(q, member.first, &other) ||
                !CFEqual(member.second, other)) {
                return false;
            }
        }
        return true;
    }
    default:
        return false;  // booleans and formatters are equal only to themselves
    }
}

CFHashCode CFHash(CFTypeRef ref)
{
    const CFLiteObject* object = Obj(ref);
    if (object == nullptr) {
        return 0;
    }
    switch (object->m_type) {
    case kTypeString:
        return std::hash<std::string>()(static_cast<const CFLiteString*>(object)->m_text);
    case kTypeNumber: {
        auto* n = static_cast<const CFLiteNumber*>(object);
        return n->m_isFloat ? std::hash<double>()(n->m_real)
                            : std::hash<double>()(static_cast<double>(n->m_integer));
    }
    case kTypeData: {
        auto* d = static_cast<const CFLiteData*>(object);
        return std::hash<std::string>()(std::string(d->m_bytes.begin(), d->m_bytes.end()));
    }
    case kTypeArray:
        return static_cast<const CFLiteArray*>(object)->m_values.size();
    case kTypeDictionary:
        return static_cast<const CFLiteDictionary*>(object)->m_members.size();
    default:
        return std::hash<const void*>()(ref);
    }
}

// ---------------------------------------------------------------------------
// Strings.

CFStringRef CFLiteMakeConstantString(const char* text)
{
    // Interned by content and never freed, so equal literals share one object.
    static std::mutex* lock = new std::mutex;
    static auto* table = new std::map<std::string, CFLiteString*>;
    std::lock_guard<std::mutex> guard(*lock);
    std::string key = text != nullptr ? text : "";
    auto it = table->find(key);
    if (it != table->end()) {
        return it->second;
    }
    auto* s = new CFLiteString(key, true);
    table->emplace(key, s);
    return s;
}

CFTypeID CFStringGetTypeID()
{
    return kTypeString;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    if (text == nullptr) {
        return nullptr;
    }
    std::string out;
    if (!DecodeBytes(text, encoding, out)) {
        return nullptr;
    }
    return NewString(std::move(out));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8_t* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean)
{
    if (length < 0 || (bytes == nullptr && length != 0)) {
        return nullptr;
    }
    std::string raw(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    std::string out;
    if (!DecodeBytes(raw, encoding, out)) {
        return nullptr;
    }
    return NewString(std::move(out));
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef, CFDictionaryRef, CFStringRef format, ...)
{
    const CFLiteString* f = Str(format);
    if (f == nullptr) {
        return nullptr;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int needed = vsnprintf(nullptr, 0, f->m_text.c_str(), args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return nullptr;
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    vsnprintf(&text[0], text.size(), f->m_text.c_str(), again);
    va_end(again);
    text.resize(static_cast<size_t>(needed));
    // The process's default encoding is UTF-8 here.
    if (!IsValidUtf8(text)) {
        return nullptr;
    }
    return NewString(std::move(text));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef text)
{
    const CFLiteString* s = Str(text);
    return s != nullptr ? NewString(s->m_text) : nullptr;
}

CFIndex CFStringGetLength(CFStringRef text)
{
    const CFLiteString* s = Str(text);
    if (s == nullptr) {
        return 0;
    }
    CFIndex units = 0;
    for (unsigned char c : s->m_text) {
        if ((c & 0xC0) != 0x80) {
            units += (c >= 0xF0) ? 2 : 1;  // characters past the BMP take two units
        }
    }
    return units;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
{
    if (length < 0) {
        return kCFNotFound;
    }
    return encoding == kCFStringEncodingUTF8 ? length * 3 : length;
}

const char* CFStringGetCStringPtr(CFStringRef text, CFStringEncoding encoding)
{
    const CFLiteString* s = Str(text);
    if (s == nullptr || !s->m_plain) {
        return nullptr;
    }
    if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII &&
        encoding != kCFStringEncodingMacRoman) {
        return nullptr;
    }
    return s->m_text.c_str();
}

Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding)
{
    const CFLiteString* s = Str(text);
    if (s == nullptr || buffer == nullptr || size <= 0 || !EncodeText(s->m_text, encoding)) {
        return false;
    }
    if (s->m_text.size() >= static_cast<size_t>(size)) {
        return false;
    }
    memcpy(buffer, s->m_text.c_str(), s->m_text.size() + 1);
    return true;
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options)
{
    std::string x = TextOf(a);
    std::string y = TextOf(b);
    if ((options & kCFCompareCaseInsensitive) != 0) {
        auto lower = [](std::string& t) {
            for (char& c : t) {
                if (c >= 'A' && c <= 'Z') {
                    c = static_cast<char>(c - 'A' + 'a');
                }
            }
        };
        lower(x);
        lower(y);
    }
    int r = x.compare(y);
    return r < 0 ? kCFCompareLessThan : (r > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

// ---------------------------------------------------------------------------
// Numbers and booleans.

namespace {
bool IsFloatType(CFNumberType type)
{
    return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type ||
           type == kCFNumberFloatType || type == kCFNumberDoubleType;
}

template <typename T>
bool StoreInteger(int64_t value, void* out)
{
    T converted = static_cast<T>(value);
    memcpy(out, &converted, sizeof(T));
    return static_cast<int64_t>(converted) == value;
}

template <typename T>
bool StoreFloat(double value, void* out)
{
    T converted = static_cast<T>(value);
    memcpy(out, &converted, sizeof(T));
    return static_cast<double>(converted) == value || std::isnan(value);
}
}  // namespace

CFTypeID CFNumberGetTypeID()
{
    return kTypeNumber;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value)
{
    if (value == nullptr) {
        return nullptr;
    }
    auto* n = new (std::nothrow) CFLiteNumber;
    if (n == nullptr) {
        return nullptr;
    }
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        n->m_integer = *static_cast<const int8_t*>(value);
        break;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        n->m_integer = *static_cast<const int16_t*>(value);
        break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        n->m_integer = *static_cast<const int32_t*>(value);
        break;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
        n->m_integer = *static_cast<const int64_t*>(value);
        break;
    case kCFNumberLongType:
    case kCFNumberCFIndexType:
        n->m_integer = *static_cast<const long*>(value);
        break;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        n->m_isFloat = true;
        n->m_real = *static_cast<const float*>(value);
        break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
        n->m_isFloat = true;
        n->m_real = *static_cast<const double*>(value);
        break;
    default:
        delete n;
        return nullptr;
    }
    return n;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value)
{
    const CFLiteNumber* n = As<CFLiteNumber>(number, kTypeNumber);
    if (n == nullptr || value == nullptr) {
        return false;
    }
    if (IsFloatType(type)) {
        double v = n->m_isFloat ? n->m_real : static_cast<double>(n->m_integer);
        bool exact = n->m_isFloat || static_cast<int64_t>(v) == n->m_integer;
        if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) {
            return StoreFloat<float>(v, value) && exact;
        }
        return StoreFloat<double>(v, value) && exact;
    }
    int64_t v = n->m_integer;
    bool exact = true;
    if (n->m_isFloat) {
        double r = n->m_real;
        if (std::isnan(r) || r >= 9223372036854775808.0 || r < -9223372036854775808.0) {
            v = 0;
            exact = false;
        } else {
            v = static_cast<int64_t>(r);
            exact = static_cast<double>(v) == r;
        }
    }
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return StoreInteger<int8_t>(v, value) && exact;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return StoreInteger<int16_t>(v, value) && exact;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return StoreInteger<int32_t>(v, value) && exact;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
        return StoreInteger<int64_t>(v, value) && exact;
    case kCFNumberLongType:
    case kCFNumberCFIndexType:
        return StoreInteger<long>(v, value) && exact;
    default:
        return false;
    }
}

Boolean CFNumberIsFloatType(CFNumberRef number)
{
    const CFLiteNumber* n = As<CFLiteNumber>(number, kTypeNumber);
    return n != nullptr && n->m_isFloat;
}

CFTypeID CFBooleanGetTypeID()
{
    return kTypeBoolean;
}

const CFBooleanRef kCFBooleanTrue = new CFLiteBoolean(true);
const CFBooleanRef kCFBooleanFalse = new CFLiteBoolean(false);

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    const CFLiteBoolean* b = As<CFLiteBoolean>(boolean, kTypeBoolean);
    return b != nullptr && b->m_value;
}

// ---------------------------------------------------------------------------
// Data.

CFTypeID CFDataGetTypeID()
{
    return kTypeData;
}

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length)
{
    if (length < 0 || (bytes == nullptr && length != 0)) {
        return nullptr;
    }
    auto* d = new (std::nothrow) CFLiteData;
    if (d != nullptr && length > 0) {
        d->m_bytes.assign(bytes, bytes + length);
    }
    return d;
}

CFIndex CFDataGetLength(CFDataRef data)
{
    const CFLiteData* d = As<CFLiteData>(data, kTypeData);
    return d != nullptr ? static_cast<CFIndex>(d->m_bytes.size()) : 0;
}

const uint8_t* CFDataGetBytePtr(CFDataRef data)
{
    const CFLiteData* d = As<CFLiteData>(data, kTypeData);
    return d != nullptr ? d->m_bytes.data() : nullptr;
}

// ---------------------------------------------------------------------------
// Arrays.

const CFArrayCallBacks kCFTypeArrayCallBacks = {0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

CFLiteArray::~CFLiteArray()
{
    if (m_retains) {
        for (const void* v : m_values) {
            CFRelease(v);
        }
    }
}

CFTypeID CFArrayGetTypeID()
{
    return kTypeArray;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count,
                         const CFArrayCallBacks* callBacks)
{
    if (count < 0 || (values == nullptr && count != 0)) {
        return nullptr;
    }
    auto* a = new (std::nothrow) CFLiteArray(callBacks != nullptr);
    if (a == nullptr) {
        return nullptr;
    }
    for (CFIndex i = 0; i < count; ++i) {
        CFArrayAppendValue(a, values[i]);
    }
    return a;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks)
{
    return new (std::nothrow) CFLiteArray(callBacks != nullptr);
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    const CFLiteArray* a = As<CFLiteArray>(array, kTypeArray);
    return a != nullptr ? static_cast<CFIndex>(a->m_values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    const CFLiteArray* a = As<CFLiteArray>(array, kTypeArray);
    if (a == nullptr || index < 0 || static_cast<size_t>(index) >= a->m_values.size()) {
        return nullptr;
    }
    return a->m_values[static_cast<size_t>(index)];
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value)
{
    CFLiteArray* a = AsMutable<CFLiteArray>(array, kTypeArray);
    if (a == nullptr) {
        return;
    }
    if (a->m_retains) {
        CFRetain(value);
    }
    a->m_values.push_back(value);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex index)
{
    CFLiteArray* a = AsMutable<CFLiteArray>(array, kTypeArray);
    if (a == nullptr || index < 0 || static_cast<size_t>(index) >= a->m_values.size()) {
        return;
    }
    const void* value = a->m_values[static_cast<size_t>(index)];
    a->m_values.erase(a->m_values.begin() + index);
    if (a->m_retains) {
        CFRelease(value);
    }
}

void CFArrayRemoveAllValues(CFMutableArrayRef array)
{
    CFLiteArray* a = AsMutable<CFLiteArray>(array, kTypeArray);
    if (a == nullptr) {
        return;
    }
    std::vector<const void*> values;
    values.swap(a->m_values);
    if (a->m_retains) {
        for (const void* v : values) {
            CFRelease(v);
        }
    }
}

// ---------------------------------------------------------------------------
// Dictionaries.

CFLiteDictionary::~CFLiteDictionary()
{
    for (const auto& member : m_members) {
        if (m_keysByValue) {
            CFRelease(member.first);
        }
        if (m_retainsValues) {
            CFRelease(member.second);
        }
    }
}

namespace {
ptrdiff_t FindKey(const CFLiteDictionary* d, const void* key)
{
    for (size_t i = 0; i < d->m_members.size(); ++i) {
        const void* k = d->m_members[i].first;
        if (k == key || (d->m_keysByValue && CFEqual(k, key))) {
            return static_cast<ptrdiff_t>(i);
        }
    }
    return -1;
}
}  // namespace

CFTypeID CFDictionaryGetTypeID()
{
    return kTypeDictionary;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks)
{
    if (count < 0 || (count != 0 && (keys == nullptr || values == nullptr))) {
        return nullptr;
    }
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, count, keyCallBacks, valueCallBacks);
    if (d == nullptr) {
        return nullptr;
    }
    for (CFIndex i = 0; i < count; ++i) {
        CFDictionarySetValue(d, keys[i], values[i]);
    }
    return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks)
{
    return new (std::nothrow) CFLiteDictionary(keyCallBacks != nullptr, valueCallBacks != nullptr);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef dictionary)
{
    const CFLiteDictionary* source = As<CFLiteDictionary>(dictionary, kTypeDictionary);
    if (source == nullptr) {
        return nullptr;
    }
    auto* d = new (std::nothrow) CFLiteDictionary(source->m_keysByValue, source->m_retainsValues);
    if (d == nullptr) {
        return nullptr;
    }
    for (const auto& member : source->m_members) {
        CFDictionarySetValue(d, member.first, member.second);
    }
    return d;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary)
{
    const CFLiteDictionary* d = As<CFLiteDictionary>(dictionary, kTypeDictionary);
    return d != nullptr ? static_cast<CFIndex>(d->m_members.size()) : 0;
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key)
{
    const void* value = nullptr;
    CFDictionaryGetValueIfPresent(dictionary, key, &value);
    return value;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key, const void** value)
{
    const CFLiteDictionary* d = As<CFLiteDictionary>(dictionary, kTypeDictionary);
    if (d == nullptr) {
        return false;
    }
    ptrdiff_t i = FindKey(d, key);
    if (i < 0) {
        return false;
    }
    if (value != nullptr) {
        *value = d->m_members[static_cast<size_t>(i)].second;
    }
    return true;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key)
{
    return CFDictionaryGetValueIfPresent(dictionary, key, nullptr);
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys, const void** values)
{
    const CFLiteDictionary* d = As<CFLiteDictionary>(dictionary, kTypeDictionary);
    if (d == nullptr) {
        return;
    }
    for (size_t i = 0; i < d->m_members.size(); ++i) {
        if (keys != nullptr) {
            keys[i] = d->m_members[i].first;
        }
        if (values != nullptr) {
            values[i] = d->m_members[i].second;
        }
    }
}

namespace {
void PutValue(CFMutableDictionaryRef dictionary, const void* key, const void* value, bool replace,
              bool add)
{
    CFLiteDictionary* d = AsMutable<CFLiteDictionary>(dictionary, kTypeDictionary);
    if (d == nullptr) {
        return;
    }
    ptrdiff_t i = FindKey(d, key);
    if (i >= 0) {
        if (!replace) {
            return;
        }
        auto& member = d->m_members[static_cast<size_t>(i)];
        // Retain first: the new value may be the one already held.
        if (d->m_retainsValues) {
            CFRetain(value);
            CFRelease(member.second);
        }
        member.second = value;
        return;
    }
    if (!add) {
        return;
    }
    if (d->m_keysByValue) {
        CFRetain(key);
    }
    if (d->m_retainsValues) {
        CFRetain(value);
    }
    d->m_members.emplace_back(key, value);
}
}  // namespace

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value)
{
    PutValue(dictionary, key, value, true, true);
}

void CFDictionaryAddValue(CFMutableDictionaryRef dictionary, const void* key, const void* value)
{
    PutValue(dictionary, key, value, false, true);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, const void* key)
{
    CFLiteDictionary* d = AsMutable<CFLiteDictionary>(dictionary, kTypeDictionary);
    if (d == nullptr) {
        return;
    }
    ptrdiff_t i = FindKey(d, key);
    if (i < 0) {
        return;
    }
    auto member = d->m_members[static_cast<size_t>(i)];
    d->m_members.erase(d->m_members.begin() + i);
    if (d->m_keysByValue) {
        CFRelease(member.first);
    }
    if (d->m_retainsValues) {
        CFRelease(member.second);
    }
}

// ---------------------------------------------------------------------------
// Errors.

const CFStringRef kCFErrorDomainPOSIX = CFLiteMakeConstantString("NSPOSIXErrorDomain");
const CFStringRef kCFErrorDomainOSStatus = CFLiteMakeConstantString("NSOSStatusErrorDomain");
const CFStringRef kCFErrorDescriptionKey = CFLiteMakeConstantString("NSLocalizedDescription");

CFLiteError::~CFLiteError()
{
    CFRelease(m_domain);
    CFRelease(m_userInfo);
}

CFTypeID CFErrorGetTypeID()
{
    return kTypeError;
}

CFErrorRef CFErrorCreate(CFAllocatorRef, CFStringRef domain, CFIndex code, CFDictionaryRef userInfo)
{
    if (Str(domain) == nullptr) {
        return nullptr;
    }
    auto* e = new (std::nothrow) CFLiteError;
    if (e == nullptr) {
        return nullptr;
    }
    e->m_domain = static_cast<CFStringRef>(CFRetain(domain));
    e->m_code = code;
    if (userInfo != nullptr) {
        e->m_userInfo = static_cast<CFDictionaryRef>(CFRetain(userInfo));
    }
    return e;
}

CFStringRef CFErrorGetDomain(CFErrorRef error)
{
    const CFLiteError* e = As<CFLiteError>(error, kTypeError);
    return e != nullptr ? e->m_domain : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef error)
{
    const CFLiteError* e = As<CFLiteError>(error, kTypeError);
    return e != nullptr ? e->m_code : 0;
}

CFStringRef CFErrorCopyDescription(CFErrorRef error)
{
    const CFLiteError* e = As<CFLiteError>(error, kTypeError);
    if (e == nullptr) {
        return nullptr;
    }
    if (e->m_userInfo != nullptr) {
        CFTypeRef d = CFDictionaryGetValue(e->m_userInfo, kCFErrorDescriptionKey);
        if (Str(static_cast<CFStringRef>(d)) != nullptr) {
            return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(d));
        }
    }
    std::string text;
    if (CFEqual(e->m_domain, kCFErrorDomainPOSIX) && e->m_code > 0 && e->m_code < 4096) {
        char buffer[256];
        text = "The operation could not be completed. ";
        text += strerror_r(static_cast<int>(e->m_code), buffer, sizeof(buffer));
    } else {
        text = "The operation could not be completed. (" + TextOf(e->m_domain) + " error " +
               std::to_string(e->m_code) + ".)";
    }
    return NewString(std::move(text));
}

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef error)
{
    const CFLiteError* e = As<CFLiteError>(error, kTypeError);
    if (e == nullptr) {
        return nullptr;
    }
    if (e->m_userInfo != nullptr) {
        return static_cast<CFDictionaryRef>(CFRetain(e->m_userInfo));
    }
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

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

CFTypeID CFLocaleGetTypeID()
{
    return kTypeLocale;
}

CFLocaleRef CFLocaleCreate(CFAllocatorRef, CFStringRef identifier)
{
    const CFLiteString* id = Str(identifier);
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
    locale->m_language = NewString(IsAsciiAlnum(language) ? language : std::string());
    locale->m_country = NewString(IsAsciiAlnum(country) ? country : std::string());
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
        identifier = NewString("en_US_POSIX");
    }
    CFLocaleRef locale = CFLocaleCreate(nullptr, identifier);
    CFRelease(identifier);
    return locale;
}

CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale)
{
    const CFLiteLocale* l = As<CFLiteLocale>(locale, kTypeLocale);
    return l != nullptr ? l->m_identifier : nullptr;
}

CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFStringRef key)
{
    const CFLiteLocale* l = As<CFLiteLocale>(locale, kTypeLocale);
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

namespace {
constexpr double kUnixToAbsolute = 978307200.0;  // seconds from 1970 to 2001

struct PatternField {
    char letter;   // 0 for literal text
    size_t count;
    std::string literal;
};

std::vector<PatternField> SplitPattern(const std::string& pattern)
{
    std::vector<PatternField> fields;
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

std::string FormatAbsolute(const std::string& pattern, CFAbsoluteTime at)
{
    double unixTime = at + kUnixToAbsolute;
    double whole = std::floor(unixTime);
    auto millis = static_cast<int>((unixTime - whole) * 1000.0 + 1e-6);
    if (millis > 999) {
        millis = 999;
    }
    time_t seconds = static_cast<time_t>(whole);
    struct tm local {};
    localtime_r(&seconds, &local);
    std::string out;
    char digits[32];
    for (const PatternField& f : SplitPattern(pattern)) {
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

bool ParseDigits(const std::string& text, size_t& pos, size_t minDigits, size_t maxDigits, int& value)
{
    size_t start = pos;
    value = 0;
    while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos - start >= minDigits;
}

bool ParseAbsolute(const std::string& pattern, const std::string& text, CFAbsoluteTime& at)
{
    struct tm local {};
    local.tm_mday = 1;
    local.tm_year = 70;
    int millis = 0;
    size_t pos = 0;
    for (const PatternField& f : SplitPattern(pattern)) {
        if (f.letter == 0) {
            if (text.compare(pos, f.literal.size(), f.literal) != 0) {
                return false;
            }
            pos += f.literal.size();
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
        switch (f.letter) {
        case 'y':
            if (f.count == 2) {
                // Two-digit years fall into the century that ends 20 years from now.
                time_t now = time(nullptr);
                struct tm today {};
                localtime_r(&now, &today);
                int current = today.tm_year + 1900;
                int year = (current / 100) * 100 + value;
                if (year > current + 20) {
                    year -= 100;
                }
                value = year;
            }
            local.tm_year = value - 1900;
            break;
        case 'M':
            if (value < 1 || value > 12) {
                return false;
            }
            local.tm_mon = value - 1;
            break;
        case 'd':
            if (value < 1 || value > 31) {
                return false;
            }
            local.tm_mday = value;
            break;
        case 'H':
            if (value > 23) {
                return false;
            }
            local.tm_hour = value;
            break;
        case 'm':
            if (value > 59) {
                return false;
            }
            local.tm_min = value;
            break;
        case 's':
            if (value > 59) {
                return false;
            }
            local.tm_sec = value;
            break;
        case 'S':
            for (size_t k = f.count; k < 3; ++k) {
                value *= 10;
            }
            for (size_t k = 3; k < f.count; ++k) {
                value /= 10;
            }
            millis = value;
            break;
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
    at = static_cast<double>(seconds) - kUnixToAbsolute + millis / 1000.0;
    return true;
}
}  // namespace

CFTypeID CFDateGetTypeID()
{
    return kTypeDate;
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) - kUnixToAbsolute + now.tv_nsec / 1e9;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
{
    return new (std::nothrow) CFLiteDate(at);
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date)
{
    const CFLiteDate* d = As<CFLiteDate>(date, kTypeDate);
    return d != nullptr ? d->m_at : 0.0;
}

CFComparisonResult CFDateCompare(CFDateRef a, CFDateRef b, void*)
{
    double x = CFDateGetAbsoluteTime(a);
    double y = CFDateGetAbsoluteTime(b);
    return x < y ? kCFCompareLessThan : (x > y ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

CFTypeID CFDateFormatterGetTypeID()
{
    return kTypeDateFormatter;
}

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
    CFLiteDateFormatter* f = AsMutable<CFLiteDateFormatter>(formatter, kTypeDateFormatter);
    if (f != nullptr && Str(pattern) != nullptr) {
        f->m_pattern = TextOf(pattern);
    }
}

CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef, CFDateFormatterRef formatter,
                                                        CFAbsoluteTime at)
{
    const CFLiteDateFormatter* f = As<CFLiteDateFormatter>(formatter, kTypeDateFormatter);
    if (f == nullptr) {
        return nullptr;
    }
    return NewString(FormatAbsolute(f->m_pattern, at));
}

CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef, CFDateFormatterRef formatter,
                                                CFDateRef date)
{
    if (As<CFLiteDate>(date, kTypeDate) == nullptr) {
        return nullptr;
    }
    return CFDateFormatterCreateStringWithAbsoluteTime(nullptr, formatter, CFDateGetAbsoluteTime(date));
}

CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef, CFDateFormatterRef formatter,
                                              CFStringRef text, CFRange* range)
{
    const CFLiteDateFormatter* f = As<CFLiteDateFormatter>(formatter, kTypeDateFormatter);
    const CFLiteString* s = Str(text);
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

// ---------------------------------------------------------------------------
// File URLs.

namespace {
const CFLiteURL* Url(CFURLRef url)
{
    return As<CFLiteURL>(url, kTypeURL);
}

CFErrorRef PosixError(int code)
{
    return CFErrorCreate(nullptr, kCFErrorDomainPOSIX, code, nullptr);
}
}  // namespace

CFTypeID CFURLGetTypeID()
{
    return kTypeURL;
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, CFURLPathStyle style, Boolean)
{
    const CFLiteString* s = Str(path);
    if (s == nullptr || style != kCFURLPOSIXPathStyle || s->m_text.empty() ||
        s->m_text.find('\0') != std::string::npos) {
        return nullptr;
    }
    return new (std::nothrow) CFLiteURL(s->m_text);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle)
{
    const CFLiteURL* u = Url(url);
    return u != nullptr ? NewString(u->m_path) : nullptr;
}

Boolean CFURLResourceIsReachable(CFURLRef url, CFErrorRef* error)
{
    if (error != nullptr) {
        *error = nullptr;
    }
    const CFLiteURL* u = Url(url);
    if (u == nullptr) {
        if (error != nullptr) {
            *error = PosixError(EINVAL);
        }
        return false;
    }
    struct stat st {};
    if (stat(u->m_path.c_str(), &st) != 0) {
        if (error != nullptr) {
            *error = PosixError(errno);
        }
        return false;
    }
    return true;
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef,
                                                 SInt32* errorCode)
{
    if (resourceData != nullptr) {
        *resourceData = nullptr;
    }
    if (properties != nullptr) {
        *properties = nullptr;
    }
    auto fail = [errorCode](int code) {
        if (errorCode != nullptr) {
            *errorCode = code;
        }
        return static_cast<Boolean>(false);
    };
    const CFLiteURL* u = Url(url);
    if (u == nullptr) {
        return fail(EINVAL);
    }
    if (errorCode != nullptr) {
        *errorCode = 0;
    }
    if (resourceData == nullptr) {
        return true;
    }
    int fd = open(u->m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int code = errno != 0 ? errno : EISDIR;
        close(fd);
        return fail(S_ISDIR(st.st_mode) ? EISDIR : code);
    }
    auto* d = new (std::nothrow) CFLiteData;
    if (d == nullptr) {
        close(fd);
        return fail(ENOMEM);
    }
    uint8_t chunk[8192];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int code = errno;
            close(fd);
            delete d;
            return fail(code);
        }
        if (n == 0) {
            break;
        }
        d->m_bytes.insert(d->m_bytes.end(), chunk, chunk + n);
    }
    close(fd);
    *resourceData = d;
    return true;
}

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef data, CFDictionaryRef,
                                              SInt32* errorCode)
{
    auto fail = [errorCode](int code) {
        if (errorCode != nullptr) {
            *errorCode = code;
        }
        return static_cast<Boolean>(false);
    };
    const CFLiteURL* u = Url(url);
    const CFLiteData* d = As<CFLiteData>(data, kTypeData);
    if (u == nullptr || d == nullptr) {
        return fail(EINVAL);
    }
    int fd = open(u->m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(errno);
    }
    size_t done = 0;
    while (done < d->m_bytes.size()) {
        ssize_t n = write(fd, d->m_bytes.data() + done, d->m_bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int code = errno;
            close(fd);
            return fail(code);
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
        return fail(errno);
    }
    if (errorCode != nullptr) {
        *errorCode = 0;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Property lists.

namespace {
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const std::vector<uint8_t>& bytes)
{
    std::string out;
    size_t i = 0;
    while (i + 2 < bytes.size()) {
        uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
        i += 3;
    }
    if (i + 1 == bytes.size()) {
        uint32_t v = bytes[i] << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>& out)
{
    out.clear();
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        if (c == '=') {
            padding = true;
            continue;
        }
        const char* p = strchr(kBase64Alphabet, c);
        if (padding || c == '\0' || p == nullptr) {
            return false;
        }
        acc = (acc << 6) | static_cast<uint32_t>(p - kBase64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return true;
}

// ISO 8601 in UTC, as the XML form writes dates: 2024-01-02T03:04:05Z.
bool ParseIsoDate(const std::string& text, CFAbsoluteTime& at)
{
    int y, mo, d, h, mi, s;
    char z = 0;
    int consumed = 0;
    if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &y, &mo, &d, &h, &mi, &s, &z, &consumed) != 7 ||
        z != 'Z' || static_cast<size_t>(consumed) != text.size()) {
        return false;
    }
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    time_t seconds = timegm(&t);
    at = static_cast<double>(seconds) - kUnixToAbsolute;
    return true;
}

std::string IsoDate(CFAbsoluteTime at)
{
    time_t seconds = static_cast<time_t>(std::floor(at + kUnixToAbsolute));
    struct tm t {};
    gmtime_r(&seconds, &t);
    char buffer[32];
    strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &t);
    return buffer;
}

std::string NodeText(xmlNodePtr node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

bool IsElement(xmlNodePtr node)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE;
}

xmlNodePtr NextElement(xmlNodePtr node)
{
    while (node != nullptr && node->type != XML_ELEMENT_NODE) {
        if (node->type == XML_TEXT_NODE && !xmlIsBlankNode(node)) {
            return node;  // stray text: the caller refuses it
        }
        node = node->next;
    }
    return node;
}

bool Named(xmlNodePtr node, const char* name)
{
    return IsElement(node) && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Property lists nest; a limit keeps a hostile file from exhausting the stack.
constexpr int kMaxPlistDepth = 256;

CFTypeRef ParseValue(xmlNodePtr node, int depth, std::string& error);

CFTypeRef ParseDict(xmlNodePtr node, int depth, std::string& error)
{
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    if (dict == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    xmlNodePtr child = NextElement(node->children);
    while (child != nullptr) {
        if (!Named(child, "key")) {
            error = "dictionary member without a key";
            CFRelease(dict);
            return nullptr;
        }
        CFStringRef key = CFStringCreateWithCString(nullptr, NodeText(child).c_str(), kCFStringEncodingUTF8);
        xmlNodePtr valueNode = NextElement(child->next);
        if (key == nullptr || valueNode == nullptr) {
            error = "dictionary key without a value";
            CFRelease(key);
            CFRelease(dict);
            return nullptr;
        }
        CFTypeRef value = ParseValue(valueNode, depth + 1, error);
        if (value == nullptr) {
            CFRelease(key);
            CFRelease(dict);
            return nullptr;
        }
        CFDictionarySetValue(dict, key, value);
        CFRelease(key);
        CFRelease(value);
        child = NextElement(valueNode->next);
    }
    return dict;
}

CFTypeRef ParseValue(xmlNodePtr node, int depth, std::string& error)
{
    if (depth > kMaxPlistDepth) {
        error = "nested too deeply";
        return nullptr;
    }
    if (!IsElement(node)) {
        error = "text where a value was expected";
        return nullptr;
    }
    if (Named(node, "dict")) {
        return ParseDict(node, depth, error);
    }
    if (Named(node, "array")) {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        if (array == nullptr) {
            error = "out of memory";
            return nullptr;
        }
        for (xmlNodePtr child = NextElement(node->children); child != nullptr;
             child = NextElement(child->next)) {
            CFTypeRef value = ParseValue(child, depth + 1, error);
            if (value == nullptr) {
                CFRelease(array);
                return nullptr;
            }
            CFArrayAppendValue(array, value);
            CFRelease(value);
        }
        return array;
    }
    if (Named(node, "string")) {
        CFStringRef s = CFStringCreateWithCString(nullptr, NodeText(node).c_str(), kCFStringEncodingUTF8);
        if (s == nullptr) {
            error = "string is not valid UTF-8";
        }
        return s;
    }
    if (Named(node, "integer")) {
        std::string text = NodeText(node);
        errno = 0;
        char* end = nullptr;
        long long v = strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0) {
            error = "bad integer: " + text;
            return nullptr;
        }
        int64_t value = v;
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
    }
    if (Named(node, "real")) {
        std::string text = NodeText(node);
        char* end = nullptr;
        double v = strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0') {
            error = "bad real: " + text;
            return nullptr;
        }
        return CFNumberCreate(nullptr, kCFNumberDoubleType, &v);
    }
    if (Named(node, "true")) {
        return kCFBooleanTrue;
    }
    if (Named(node, "false")) {
        return kCFBooleanFalse;
    }
    if (Named(node, "data")) {
        std::vector<uint8_t> bytes;
        if (!Base64Decode(NodeText(node), bytes)) {
            error = "bad base64 data";
            return nullptr;
        }
        return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    }
    if (Named(node, "date")) {
        CFAbsoluteTime at = 0;
        if (!ParseIsoDate(NodeText(node), at)) {
            error = "bad date";
            return nullptr;
        }
        return CFDateCreate(nullptr, at);
    }
    error = std::string("unknown element ") + reinterpret_cast<const char*>(node->name);
    return nullptr;
}

bool WriteValue(xmlTextWriterPtr w, CFTypeRef value, int depth);

bool WriteElement(xmlTextWriterPtr w, const char* name, const std::string& text)
{
    return xmlTextWriterWriteElement(w, BAD_CAST name, BAD_CAST text.c_str()) >= 0;
}

bool WriteValue(xmlTextWriterPtr w, CFTypeRef value, int depth)
{
    if (depth > kMaxPlistDepth) {
        return false;
    }
    switch (CFGetTypeID(value)) {
    case kTypeString:
        return WriteElement(w, "string", TextOf(static_cast<CFStringRef>(value)));
    case kTypeBoolean:
        return xmlTextWriterStartElement(w, BAD_CAST(CFBooleanGetValue(static_cast<CFBooleanRef>(value))
                                                         ? "true"
                                                         : "false")) >= 0 &&
               xmlTextWriterEndElement(w) >= 0;
    case kTypeNumber: {
        auto* n = static_cast<const CFLiteNumber*>(Obj(value));
        if (n->m_isFloat) {
            char buffer[64];
            snprintf(buffer, sizeof(buffer), "%.17g", n->m_real);
            return WriteElement(w, "real", buffer);
        }
        return WriteElement(w, "integer", std::to_string(n->m_integer));
    }
    case kTypeData: {
        auto* d = static_cast<const CFLiteData*>(Obj(value));
        return WriteElement(w, "data", Base64Encode(d->m_bytes));
    }
    case kTypeDate:
        return WriteElement(w, "date", IsoDate(CFDateGetAbsoluteTime(static_cast<CFDateRef>(value))));
    case kTypeArray: {
        auto* a = static_cast<const CFLiteArray*>(Obj(value));
        if (xmlTextWriterStartElement(w, BAD_CAST "array") < 0) {
            return false;
        }
        for (const void* member : a->m_values) {
            if (!WriteValue(w, member, depth + 1)) {
                return false;
            }
        }
        return xmlTextWriterEndElement(w) >= 0;
    }
    case kTypeDictionary: {
        auto* d = static_cast<const CFLiteDictionary*>(Obj(value));
        std::vector<std::pair<std::string, const void*>> members;
        for (const auto& member : d->m_members) {
            if (CFGetTypeID(member.first) != kTypeString) {
                return false;
            }
            members.emplace_back(TextOf(static_cast<CFStringRef>(member.first)), member.second);
        }
        // Sorted keys make the file's text depend only on its content.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (xmlTextWriterStartElement(w, BAD_CAST "dict") < 0) {
            return false;
        }
        for (const auto& member : members) {
            if (!WriteElement(w, "key", member.first) || !WriteValue(w, member.second, depth + 1)) {
                return false;
            }
        }
        return xmlTextWriterEndElement(w) >= 0;
    }
    default:
        return false;
    }
}
}  // namespace

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData, CFOptionFlags,
                                                  CFStringRef* errorString)
{
    if (errorString != nullptr) {
        *errorString = nullptr;
    }
    auto fail = [errorString](const std::string& why) -> CFPropertyListRef {
        if (errorString != nullptr) {
            *errorString = NewString(why);
        }
        return nullptr;
    };
    const CFLiteData* d = As<CFLiteData>(xmlData, kTypeData);
    if (d == nullptr) {
        return fail("no data");
    }
    if (d->m_bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return fail("data too large");
    }
    // No network, no external entities, no DTD loading: a property-list file
    // must not make the parser fetch or read anything else.
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(d->m_bytes.data()),
                                  static_cast<int>(d->m_bytes.size()), "plist.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        return fail("not well-formed XML");
    }
    std::string error;
    CFTypeRef result = nullptr;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!Named(root, "plist")) {
        error = "root element is not plist";
    } else {
        xmlNodePtr top = NextElement(root->children);
        if (top == nullptr) {
            error = "empty property list";
        } else if (NextElement(top->next) != nullptr) {
            error = "more than one top-level value";
        } else {
            result = ParseValue(top, 0, error);
        }
    }
    xmlFreeDoc(doc);
    if (result == nullptr) {
        return fail(error);
    }
    return result;
}

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList)
{
    if (propertyList == nullptr) {
        return nullptr;
    }
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer == nullptr) {
        return nullptr;
    }
    xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
    if (w == nullptr) {
        xmlBufferFree(buffer);
        return nullptr;
    }
    xmlTextWriterSetIndent(w, 1);
    xmlTextWriterSetIndentString(w, BAD_CAST "\t");
    bool ok = xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr) >= 0 &&
              xmlTextWriterStartElement(w, BAD_CAST "plist") >= 0 &&
              xmlTextWriterWriteAttribute(w, BAD_CAST "version", BAD_CAST "1.0") >= 0 &&
              WriteValue(w, propertyList, 0) && xmlTextWriterEndElement(w) >= 0 &&
              xmlTextWriterEndDocument(w) >= 0;
    xmlFreeTextWriter(w);  // flushes into the buffer
    CFDataRef data = nullptr;
    if (ok) {
        data = CFDataCreate(nullptr, xmlBufferContent(buffer), xmlBufferLength(buffer));
    }
    xmlBufferFree(buffer);
    return data;
}
