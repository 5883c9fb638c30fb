#pragma once
// Internal to the CoreFoundation stand-in: the object model shared by
// CoreFoundationLite.cpp, CoreFoundationLiteLocale.cpp and
// CoreFoundationLitePropertyList.cpp. Nothing outside those files includes
// it but the date pattern fuzz target, for the pattern splitter; callers use
// Platform/CoreFoundationLite.h.

#include "Platform/CoreFoundationLite.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Object model: every object starts with this base; the opaque types of the
// header are its subclasses. Objects that must never die (constant strings,
// the two booleans) have an immortal count.

enum : CFTypeID
{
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
    bool m_plain;  // 7-bit characters only, no NUL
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
    {}
    ~CFLiteDictionary() override;
    bool m_keysByValue;  // keys retained and compared with CFEqual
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

// Named rather than anonymous so that the three source files share one copy.
namespace CFLiteDetail {

inline const CFLiteObject* Obj(CFTypeRef ref) { return static_cast<const CFLiteObject*>(ref); }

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

inline const CFLiteString* Str(CFStringRef ref) { return As<CFLiteString>(ref, kTypeString); }

inline CFStringRef NewString(std::string text) { return new (std::nothrow) CFLiteString(std::move(text)); }

inline std::string TextOf(CFStringRef ref)
{
    const CFLiteString* s = Str(ref);
    return s != nullptr ? s->m_text : std::string();
}

constexpr double kUnixToAbsolute = 978307200.0;  // seconds from 1970 to 2001

// One piece of a date pattern: a run of one field letter, or literal text.
struct PatternField {
    char letter;  // 0 for literal text
    size_t count;
    std::string literal;
};

// Splits a date pattern as the formatter reads it: quoted text ('' is a
// quote) and any character other than a field letter are literal. Declared
// here so that the date pattern fuzz target judges with the same splitter.
std::vector<PatternField> SplitPattern(const std::string& pattern);

}  // namespace CFLiteDetail
