#pragma once
// A string for text that must not linger in freed memory: credentials, the
// XML documents that carry them, arguments of translatable messages. The
// held characters are overwritten with zeros whenever they are about to be
// released or replaced: on destruction, assignment, Reset, and when an append
// has to move the text to a larger buffer.
//
// S is a standard string (narrow or wide, any allocator). Copies into a
// secure string take the text up to its first NUL; only the constructor from
// a pointer and a count copies exactly that many characters. Bytes of the
// buffer beyond the held length are not touched. One thread at a time.

#include <cstddef>
#include <string>

#include "Common/Utility/SecureWipe.h"

template <typename S>
class SecureString {
public:
    typedef typename S::value_type C;
    typedef typename S::traits_type Traits;

    SecureString() {}
    SecureString(const C* text)
    {
        if (text != nullptr) {
            m_str.assign(text);
        }
    }
    SecureString(const C* text, unsigned long count)
    {
        if (text != nullptr) {
            m_str.assign(text, count);
        }
    }
    SecureString(const S& text) : m_str(text.c_str()) {}
    SecureString(const SecureString& other) : m_str(other.m_str.c_str()) {}

    ~SecureString() { Reset(m_str); }

    SecureString& operator=(const SecureString& other)
    {
        if (this == &other) {
            return *this;
        }
        Reset(m_str);
        m_str.assign(other.m_str.c_str());
        return *this;
    }

    // Appends the text up to its first NUL. When it does not fit in the
    // current buffer, the text moves to one with 256 characters to spare and
    // the buffers it leaves behind are zeroed first.
    SecureString& operator+=(const S& text)
    {
        if (&text == &m_str) {
            // Appending to itself: the move below would wipe the source.
            SecureString copy(*this);
            return *this += copy.m_str;
        }
        size_t appended = Traits::length(text.c_str());
        if (m_str.length() + appended >= m_str.capacity()) {
            S moving(m_str.c_str());
            Reset(m_str);
            m_str.reserve(moving.length() + appended + 256);
            m_str.assign(moving.c_str());
            Reset(moving);
        }
        m_str.append(text.c_str(), appended);
        return *this;
    }

    const C* c_str() const { return m_str.c_str(); }
    unsigned long length() const { return m_str.length(); }

    // The held string itself, for reading and writing in place.
    operator S&() { return m_str; }

    // Zeroes the characters of any standard string, then empties it.
    static void Reset(S& text)
    {
        if (!text.empty()) {
            SecureWipe(&text[0], text.length() * sizeof(C));
            text.clear();
        }
    }

    // A secure copy of the text; then zeroes the source characters (the
    // terminator stays). The buffer must be writable.
    static SecureString GetAndClear(const C* text)
    {
        SecureString result;
        if (text == nullptr) {
            return result;
        }
        size_t n = Traits::length(text);
        result.m_str.assign(text, n);
        SecureWipe(const_cast<C*>(text), n * sizeof(C));
        return result;
    }

private:
    S m_str;
};

// The narrow variant, the one credentials and documents are held in.
typedef SecureString<std::string> SecureText;
