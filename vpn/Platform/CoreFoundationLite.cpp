// The CoreFoundation stand-in's every-object calls, strings, numbers and
// booleans, data, arrays, dictionaries and errors.

#include "Platform/CoreFoundationLite.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Common/Utility/ManualLock.h"
#include "Common/Utility/StringUtils.h"
#include "Platform/CoreFoundationLiteObjects.h"

namespace {

// Builds reference-counted values and answers the C-style calls that read and change them.
// Incoming references pass through the CFLiteDetail helpers, which give a typed pointer or null,
// and most calls answer null, zero or false instead of failing loudly. Text is checked on the way
// in by the decoding helpers and then kept as UTF-8 bytes. Arrays and dictionaries take a
// reference on what they hold only when created with callbacks, and give it back on removal or
// destruction, so CFRetain and CFRelease carry ownership for the rest of the code. Dictionary
// lookup rests on CFEqual, which in turn looks up members when it compares dictionaries.
bool IsValidUtf8(const std::string& text)
{
    uint32_t codePoint = 0;
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = CStringUtils::decodeUtf8(text, pos, codePoint);
        // A zero length marks a malformed sequence. Without this return, pos would stop advancing
        // and the loop would never end.
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

bool IsAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
        // Mac Roman is accepted only for its 7-bit part, so a byte such as 0x8E is refused rather
        // than translated.
        case kCFStringEncodingASCII:
        case kCFStringEncodingMacRoman:
            if (!IsAscii(bytes)) {
                return false;
            }
            break;
        default:
            return false;
    }
    // Reached only when the bytes are already valid UTF-8, since ASCII is a subset of it; that is
    // why a plain copy serves all three encodings. On failure out is left untouched.
    out = bytes;
    return true;
}

// Converts nothing: it only tells whether the stored UTF-8 bytes can be handed out unchanged in
// the encoding. For ASCII and Mac Roman that holds only while no byte is 0x80 or above.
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
    const CFLiteObject* object = CFLiteDetail::Obj(ref);
    // Immortal objects are not counted at all, so their retains and releases need not balance.
    if (object != nullptr && !object->m_immortal) {
        const_cast<CFLiteObject*>(object)->m_refs.fetch_add(1);
    }
    return ref;
}

// Gives up one reference and destroys the object with the last one. Destroying a collection or an
// error releases what it holds, so a single call can free a whole tree.
void CFRelease(CFTypeRef ref)
{
    const CFLiteObject* object = CFLiteDetail::Obj(ref);
    if (object == nullptr || object->m_immortal) {
        return;
    }
    // fetch_sub returns the count before the subtraction, so 1 means this call dropped the last
    // reference. Testing that result, instead of reading the count again, lets just one of several
    // releasing threads do the delete.
    if (const_cast<CFLiteObject*>(object)->m_refs.fetch_sub(1) == 1) {
        delete object;
    }
}

CFIndex CFGetRetainCount(CFTypeRef ref)
{
    const CFLiteObject* object = CFLiteDetail::Obj(ref);
    if (object == nullptr) {
        return 0;
    }
    // An immortal object reports the largest CFIndex, because its stored count says nothing about
    // its lifetime.
    return object->m_immortal ? std::numeric_limits<CFIndex>::max() : object->m_refs.load();
}

CFTypeID CFGetTypeID(CFTypeRef ref)
{
    const CFLiteObject* object = CFLiteDetail::Obj(ref);
    return object != nullptr ? object->m_type : 0;
}

namespace {
// Two integers are compared as integers, because doubles would merge neighbours such as
// 9007199254740992 and 9007199254740993 (2^53 and 2^53 + 1). As soon as one side is a float both
// are compared as doubles, so integer 3 equals 3.0.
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

// Compares by content within one type; objects of different types are unequal. Containers recurse
// into their members, so the cost grows with the whole tree.
Boolean CFEqual(CFTypeRef a, CFTypeRef b)
{
    // Identity settles the matter before anything is dereferenced. It also makes two null
    // references equal, and a NaN number equal to itself although NumbersEqual would say
    // otherwise.
    if (a == b) {
        return true;
    }
    const CFLiteObject* x = CFLiteDetail::Obj(a);
    const CFLiteObject* y = CFLiteDetail::Obj(b);
    if (x == nullptr || y == nullptr || x->m_type != y->m_type) {
        return false;
    }
    switch (x->m_type) {
        case kTypeString:
            return static_cast<const CFLiteString*>(x)->m_text == static_cast<const CFLiteString*>(y)->m_text;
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
        // The user info takes no part: two errors with the same domain and code are equal even
        // when their descriptions differ.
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
            // With equal counts it is enough to find each member of one side in the other. Member
            // order does not matter, so {a:1, b:2} equals {b:2, a:1}.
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
    const CFLiteObject* object = CFLiteDetail::Obj(ref);
    if (object == nullptr) {
        return 0;
    }
    switch (object->m_type) {
        case kTypeString:
            return std::hash<std::string>()(static_cast<const CFLiteString*>(object)->m_text);
        // Integers are hashed through double because CFEqual treats 3 and 3.0 as equal, and equal
        // numbers must hash alike. Large integers that round to the same double merely collide.
        case kTypeNumber: {
            auto* n = static_cast<const CFLiteNumber*>(object);
            return n->m_isFloat ? std::hash<double>()(n->m_real)
                                : std::hash<double>()(static_cast<double>(n->m_integer));
        }
        case kTypeData: {
            auto* d = static_cast<const CFLiteData*>(object);
            return std::hash<std::string>()(std::string(d->m_bytes.begin(), d->m_bytes.end()));
        }
        // The member count is a cheap hash that agrees with CFEqual, since equal containers have
        // equal counts. Different arrays of the same length, such as [1, 2] and [3, 4], collide on
        // 2.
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
    static auto* lock = new CManualLock;
    // Lock and table are created on the first call, so initialisers of global variables, such as
    // the error domains below, can call in whatever their order. They are never destroyed, which
    // keeps the strings usable during process exit.
    static auto* table = new std::map<std::string, CFLiteString*>;
    CManualLockGuard hold(*lock);
    // Null text is treated as the empty string, so the call has a result for it too.
    std::string key = text != nullptr ? text : "";
    auto it = table->find(key);
    if (it != table->end()) {
        return it->second;
    }
    // The second argument marks the string as a constant one. The table owns it, and callers have
    // no reference to give back.
    auto* s = new CFLiteString(key, true);
    table->emplace(key, s);
    return s;
}

CFTypeID CFStringGetTypeID() { return kTypeString; }

// Reads up to the first NUL, so text with embedded NULs has to go through CFStringCreateWithBytes.
// The caller owns the result.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    if (text == nullptr) {
        return nullptr;
    }
    std::string out;
    if (!DecodeBytes(text, encoding, out)) {
        return nullptr;
    }
    return CFLiteDetail::NewString(std::move(out));
}

// Takes exactly length bytes, embedded NULs included, and needs no terminator. The final flag is
// ignored, so a byte order mark gets no special treatment.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8_t* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean)
{
    // A negative length must be refused before the cast to size_t below, which would turn it into
    // a huge count. Null bytes are accepted only together with length 0, which gives an empty
    // string.
    if (length < 0 || (bytes == nullptr && length != 0)) {
        return nullptr;
    }
    std::string raw(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    std::string out;
    if (!DecodeBytes(raw, encoding, out)) {
        return nullptr;
    }
    return CFLiteDetail::NewString(std::move(out));
}

// Formats in two passes, one to measure and one to write. The arguments must match the conversions
// in the format just as for printf; nothing here checks them.
CFStringRef CFStringCreateWithFormat(CFAllocatorRef, CFDictionaryRef, CFStringRef format, ...)
{
    const CFLiteString* f = CFLiteDetail::Str(format);
    if (f == nullptr) {
        return nullptr;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass consumes args, so the writing pass needs its own copy. Each list also
    // needs its own va_end, on the failure path as well.
    va_copy(again, args);
    int needed = vsnprintf(nullptr, 0, f->m_text.c_str(), args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return nullptr;
    }
    // vsnprintf reports the length without the terminator but writes one. For "%d" with 1234,
    // needed is 4, the buffer gets 5 bytes, and the resize below cuts it back to 4 so that the NUL
    // does not become part of the string.
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    vsnprintf(&text[0], text.size(), f->m_text.c_str(), again);
    va_end(again);
    text.resize(static_cast<size_t>(needed));
    // The process's default encoding is UTF-8 here.
    if (!IsValidUtf8(text)) {
        return nullptr;
    }
    return CFLiteDetail::NewString(std::move(text));
}

// Makes a separate string object from the same text rather than retaining the original, so the
// caller owns a new reference.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef text)
{
    const CFLiteString* s = CFLiteDetail::Str(text);
    return s != nullptr ? CFLiteDetail::NewString(s->m_text) : nullptr;
}

CFIndex CFStringGetLength(CFStringRef text)
{
    const CFLiteString* s = CFLiteDetail::Str(text);
    if (s == nullptr) {
        return 0;
    }
    CFIndex units = 0;
    for (unsigned char c : s->m_text) {
        // Continuation bytes have the form 10xxxxxx and are skipped, so each character is counted
        // once, at its lead byte. "é" (C3 A9) counts 1, and U+1F600 (F0 9F 98 80) counts 2.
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
    // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair takes four bytes for two
    // units, which is within the bound. The terminator is not included, so a buffer for
    // CFStringGetCString needs one byte more.
    return encoding == kCFStringEncodingUTF8 ? length * 3 : length;
}

// The pointer is borrowed: it belongs to the string and must not be used once the string is
// released. Callers need a fallback, because null is an ordinary answer for text with non-ASCII
// characters.
const char* CFStringGetCStringPtr(CFStringRef text, CFStringEncoding encoding)
{
    const CFLiteString* s = CFLiteDetail::Str(text);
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
    const CFLiteString* s = CFLiteDetail::Str(text);
    if (s == nullptr || buffer == nullptr || size <= 0 || !EncodeText(s->m_text, encoding)) {
        return false;
    }
    // Equality is refused too, because the terminator needs a byte: "abcd" does not fit in size 4
    // but fits in 5. Nothing is written on failure, so there is no truncated text to mistake for a
    // result.
    if (s->m_text.size() >= static_cast<size_t>(size)) {
        return false;
    }
    memcpy(buffer, s->m_text.c_str(), s->m_text.size() + 1);
    return true;
}

// Orders by bytes, which for UTF-8 is code point order, not the alphabetical order of a language.
// "Zeta" therefore sorts before "alpha" (0x5A < 0x61), and after it when case is ignored.
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options)
{
    std::string x = CFLiteDetail::TextOf(a);
    std::string y = CFLiteDetail::TextOf(b);
    if ((options & kCFCompareCaseInsensitive) != 0) {
        auto lower = [](std::string& t) {
            for (char& c : t) {
                // Only A to Z are folded. Bytes of multi-byte characters fall outside this range
                // and stay intact, so "É" and "é" still differ under the case-insensitive option.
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
    return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type || type == kCFNumberFloatType ||
           type == kCFNumberDoubleType;
}

// Stores the narrowed value first and then reports whether it survived. 300 stored as int8_t
// becomes 44, which does not widen back to 300, so the result is false with 44 already in out.
// memcpy makes no demand on the alignment of out.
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
    // NaN never equals itself, so it needs its own test to count as exactly converted. A value
    // such as 0.1 is stored as the nearest float and reported as inexact.
    return static_cast<double>(converted) == value || std::isnan(value);
}
}  // namespace

CFTypeID CFNumberGetTypeID() { return kTypeNumber; }

// The type argument decides how many bytes are read from value, so it must match the variable
// pointed to. Numbers are kept in just two forms, a 64-bit integer or a double, and the original
// width is not remembered.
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
        // An unknown type yields no number, and the object allocated above has to be freed here
        // because nobody else holds it.
        default:
            delete n;
            return nullptr;
    }
    return n;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value)
{
    const CFLiteNumber* n = CFLiteDetail::As<CFLiteNumber>(number, kTypeNumber);
    if (n == nullptr || value == nullptr) {
        return false;
    }
    if (IsFloatType(type)) {
        double v = n->m_isFloat ? n->m_real : static_cast<double>(n->m_integer);
        bool exact = n->m_isFloat || static_cast<int64_t>(v) == n->m_integer;
        if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) {
            // The store stands on the left of && on purpose: it must run even when exact is
            // already false, because callers receive the converted value in either case.
            return StoreFloat<float>(v, value) && exact;
        }
        return StoreFloat<double>(v, value) && exact;
    }
    int64_t v = n->m_integer;
    bool exact = true;
    if (n->m_isFloat) {
        double r = n->m_real;
        // Casting a double outside the int64_t range is undefined, so such values and NaN are
        // caught first and stored as 0 with a false result. The limits are uneven because -2^63
        // fits in int64_t and 2^63 does not.
        if (std::isnan(r) || r >= 9223372036854775808.0 || r < -9223372036854775808.0) {
            v = 0;
            exact = false;
        } else {
            // The cast drops the fraction toward zero: 2.75 gives 2 and counts as inexact, while
            // 3.0 gives 3 and is exact.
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
        // An unknown type writes nothing to value, unlike a lossy conversion, which also returns
        // false but has stored its result.
        default:
            return false;
    }
}

Boolean CFNumberIsFloatType(CFNumberRef number)
{
    const CFLiteNumber* n = CFLiteDetail::As<CFLiteNumber>(number, kTypeNumber);
    return n != nullptr && n->m_isFloat;
}

CFTypeID CFBooleanGetTypeID() { return kTypeBoolean; }

// CFEqual compares booleans by identity, so these two objects must remain the only ones in use; a
// second CFLiteBoolean(true) would not equal this one.
const CFBooleanRef kCFBooleanTrue = new CFLiteBoolean(true);
const CFBooleanRef kCFBooleanFalse = new CFLiteBoolean(false);

// False is also the answer when the reference is not a boolean; check CFGetTypeID first where that
// difference matters.
Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    const CFLiteBoolean* b = CFLiteDetail::As<CFLiteBoolean>(boolean, kTypeBoolean);
    return b != nullptr && b->m_value;
}

// ---------------------------------------------------------------------------
// Data.

CFTypeID CFDataGetTypeID() { return kTypeData; }

// Copies the bytes, so the caller's buffer may be changed or freed afterwards. Length 0 gives an
// empty data object, not null.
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
    const CFLiteData* d = CFLiteDetail::As<CFLiteData>(data, kTypeData);
    return d != nullptr ? static_cast<CFIndex>(d->m_bytes.size()) : 0;
}

// The pointer is borrowed and lasts as long as the data object. For empty data it may be null, so
// use CFDataGetLength to decide whether there is anything to read.
const uint8_t* CFDataGetBytePtr(CFDataRef data)
{
    const CFLiteData* d = CFLiteDetail::As<CFLiteData>(data, kTypeData);
    return d != nullptr ? d->m_bytes.data() : nullptr;
}

// ---------------------------------------------------------------------------
// Arrays.

const CFArrayCallBacks kCFTypeArrayCallBacks = {0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
// Collections look only at whether a callback pointer is null, never at which table it is or what
// it contains. Keys given with this table are therefore retained like others, not copied.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

// Gives back the references CFArrayAppendValue took. The flag is fixed by how the array was
// created, because raw pointers must never reach CFRelease.
CFLiteArray::~CFLiteArray()
{
    if (m_retains) {
        for (const void* v : m_values) {
            CFRelease(v);
        }
    }
}

CFTypeID CFArrayGetTypeID() { return kTypeArray; }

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
    // Filling through CFArrayAppendValue keeps the retain rule in one place, so the destructor's
    // releases match.
    for (CFIndex i = 0; i < count; ++i) {
        CFArrayAppendValue(a, values[i]);
    }
    return a;
}

// The capacity argument is ignored; the array starts empty and grows as needed.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks)
{
    return new (std::nothrow) CFLiteArray(callBacks != nullptr);
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    const CFLiteArray* a = CFLiteDetail::As<CFLiteArray>(array, kTypeArray);
    return a != nullptr ? static_cast<CFIndex>(a->m_values.size()) : 0;
}

// The value is borrowed from the array. Retain it before removing it from the array or releasing
// the array, if it is still needed then.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    const CFLiteArray* a = CFLiteDetail::As<CFLiteArray>(array, kTypeArray);
    if (a == nullptr || index < 0 || static_cast<size_t>(index) >= a->m_values.size()) {
        return nullptr;
    }
    return a->m_values[static_cast<size_t>(index)];
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value)
{
    CFLiteArray* a = CFLiteDetail::AsMutable<CFLiteArray>(array, kTypeArray);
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
    CFLiteArray* a = CFLiteDetail::AsMutable<CFLiteArray>(array, kTypeArray);
    if (a == nullptr || index < 0 || static_cast<size_t>(index) >= a->m_values.size()) {
        return;
    }
    const void* value = a->m_values[static_cast<size_t>(index)];
    // The entry leaves the list before its reference is released, so the array never holds a
    // pointer to an object that the release destroyed. Later values move down by one index.
    a->m_values.erase(a->m_values.begin() + index);
    if (a->m_retains) {
        CFRelease(value);
    }
}

void CFArrayRemoveAllValues(CFMutableArrayRef array)
{
    CFLiteArray* a = CFLiteDetail::AsMutable<CFLiteArray>(array, kTypeArray);
    if (a == nullptr) {
        return;
    }
    std::vector<const void*> values;
    // The list is emptied before any release, so whatever a release destroys, the array no longer
    // refers to it.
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
        // This flag stands for two things at once: keys are compared with CFEqual, and the
        // dictionary owns a reference to each key. Values have a flag of their own, so any mix of
        // the two is possible.
        if (m_keysByValue) {
            CFRelease(member.first);
        }
        if (m_retainsValues) {
            CFRelease(member.second);
        }
    }
}

namespace {
// Searches linearly in insertion order and returns the index, or -1 when the key is absent; each
// lookup, insertion and removal pays for this scan. The address test comes first as a shortcut,
// and in raw-pointer mode it is the only test, since such keys need not be objects that CFEqual
// could read.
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

CFTypeID CFDictionaryGetTypeID() { return kTypeDictionary; }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks)
{
    if (count < 0 || (count != 0 && (keys == nullptr || values == nullptr))) {
        return nullptr;
    }
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, count, keyCallBacks, valueCallBacks);
    if (d == nullptr) {
        return nullptr;
    }
    // Members are added one after another, so a repeated key keeps its first position and ends up
    // with its last value.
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
    const CFLiteDictionary* source = CFLiteDetail::As<CFLiteDictionary>(dictionary, kTypeDictionary);
    if (source == nullptr) {
        return nullptr;
    }
    // The copy takes over the source's key and value modes. It is shallow: both dictionaries refer
    // to the same keys and values, each with its own references where the modes ask for them.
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
    const CFLiteDictionary* d = CFLiteDetail::As<CFLiteDictionary>(dictionary, kTypeDictionary);
    return d != nullptr ? static_cast<CFIndex>(d->m_members.size()) : 0;
}

// Null means either a missing key or a stored null pointer; CFDictionaryGetValueIfPresent tells
// the two apart. The returned value is borrowed.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key)
{
    const void* value = nullptr;
    CFDictionaryGetValueIfPresent(dictionary, key, &value);
    return value;
}

// When the key is missing, *value is left as it was, which is why CFDictionaryGetValue starts from
// null. Passing null for value just tests for the key.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key, const void** value)
{
    const CFLiteDictionary* d = CFLiteDetail::As<CFLiteDictionary>(dictionary, kTypeDictionary);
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
    const CFLiteDictionary* d = CFLiteDetail::As<CFLiteDictionary>(dictionary, kTypeDictionary);
    if (d == nullptr) {
        return;
    }
    // The same index in both outputs belongs to the same member. The caller sizes the buffers from
    // CFDictionaryGetCount, and the references written are borrowed.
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
// Shared insertion step, steered by two flags: replace allows overwriting an existing member, and
// add allows a new one. On {a:1}, setting a to 2 gives {a:2}, while adding a with 2 leaves {a:1}.
void PutValue(CFMutableDictionaryRef dictionary, const void* key, const void* value, bool replace, bool add)
{
    CFLiteDictionary* d = CFLiteDetail::AsMutable<CFLiteDictionary>(dictionary, kTypeDictionary);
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
        // Only the value changes. The key object stored first stays, along with its reference and
        // its place in the order, so the equal key passed in is not retained.
        member.second = value;
        return;
    }
    if (!add) {
        return;
    }
    // References are taken only once a new member is certain, to match what removal and the
    // destructor release.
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
    CFLiteDictionary* d = CFLiteDetail::AsMutable<CFLiteDictionary>(dictionary, kTypeDictionary);
    if (d == nullptr) {
        return;
    }
    ptrdiff_t i = FindKey(d, key);
    if (i < 0) {
        return;
    }
    // The pair is copied out because erase overwrites its slot, and the references must still be
    // released afterwards. Erasing instead of swapping in the last member keeps the insertion
    // order.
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
// These constants come from the interning table, so CFSTR with the same text yields this very
// object.
const CFStringRef kCFErrorDomainOSStatus = CFLiteMakeConstantString("NSOSStatusErrorDomain");
const CFStringRef kCFErrorDescriptionKey = CFLiteMakeConstantString("NSLocalizedDescription");

CFLiteError::~CFLiteError()
{
    CFRelease(m_domain);
    CFRelease(m_userInfo);
}

CFTypeID CFErrorGetTypeID() { return kTypeError; }

// A domain string is required, while the user info is optional. The error retains both, and its
// destructor releases them, so the caller keeps its own references.
CFErrorRef CFErrorCreate(CFAllocatorRef, CFStringRef domain, CFIndex code, CFDictionaryRef userInfo)
{
    if (CFLiteDetail::Str(domain) == nullptr) {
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

// Borrowed from the error; retain it to use it after the error is released.
CFStringRef CFErrorGetDomain(CFErrorRef error)
{
    const CFLiteError* e = CFLiteDetail::As<CFLiteError>(error, kTypeError);
    return e != nullptr ? e->m_domain : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef error)
{
    const CFLiteError* e = CFLiteDetail::As<CFLiteError>(error, kTypeError);
    return e != nullptr ? e->m_code : 0;
}

// Tries three sources in turn: the user info's own description, the system's text for a POSIX
// code, and a generic sentence. Whichever is used, the caller owns the returned string.
CFStringRef CFErrorCopyDescription(CFErrorRef error)
{
    const CFLiteError* e = CFLiteDetail::As<CFLiteError>(error, kTypeError);
    if (e == nullptr) {
        return nullptr;
    }
    if (e->m_userInfo != nullptr) {
        CFTypeRef d = CFDictionaryGetValue(e->m_userInfo, kCFErrorDescriptionKey);
        // The user info may hold any kind of value under this key; one that is not a string is
        // passed over and the text is made from the code.
        if (CFLiteDetail::Str(static_cast<CFStringRef>(d)) != nullptr) {
            return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(d));
        }
    }
    std::string text;
    // Domains are compared by content, so one built at run time with the same text counts as well.
    // The range check keeps the cast to int below from changing the code.
    if (CFEqual(e->m_domain, kCFErrorDomainPOSIX) && e->m_code > 0 && e->m_code < 4096) {
        char buffer[256];
        text = "The operation could not be completed. ";
        // Uses the returned pointer, as the GNU form of strerror_r requires: the text may lie in
        // static storage and buffer may stay unused.
        text += strerror_r(static_cast<int>(e->m_code), buffer, sizeof(buffer));
    } else {
        // Domain "Foo" with code 7 gives "The operation could not be completed. (Foo error 7.)". A
        // POSIX code outside the range above, such as 0, ends up here too.
        text = "The operation could not be completed. (" + CFLiteDetail::TextOf(e->m_domain) + " error " +
               std::to_string(e->m_code) + ".)";
    }
    return CFLiteDetail::NewString(std::move(text));
}

// The caller must release the result in both cases: it is either the error's own dictionary with
// one more reference or a new empty one. An error without user info therefore needs no special
// handling by callers.
CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef error)
{
    const CFLiteError* e = CFLiteDetail::As<CFLiteError>(error, kTypeError);
    if (e == nullptr) {
        return nullptr;
    }
    if (e->m_userInfo != nullptr) {
        return static_cast<CFDictionaryRef>(CFRetain(e->m_userInfo));
    }
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}
