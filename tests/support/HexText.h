#pragma once
// Hex texts of bytes, result codes and numbers, spelt one way for every test
// and peer. Header-only and free of the library, so the stand-in peers use
// it without linking the test support.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hextext {

// Hex of the bytes without separators; upper-case unless lowerCase (as
// Python's bytes.hex() writes it, for comparing with a judge's output).
inline std::string ToHex(const void* bytes, size_t length, bool lowerCase = false)
{
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    std::string hex;
    hex.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        hex.push_back(digits[in[i] >> 4]);
        hex.push_back(digits[in[i] & 0xF]);
    }
    return hex;
}

inline std::string ToHex(const std::string& bytes, bool lowerCase = false)
{
    return ToHex(bytes.data(), bytes.size(), lowerCase);
}

inline std::string ToHex(const std::vector<unsigned char>& bytes, bool lowerCase = false)
{
    return ToHex(bytes.data(), bytes.size(), lowerCase);
}

// A result code as the logs show it: its low 32 bits as eight upper-case
// digits ("FE4C0004").
inline std::string CodeHex(long rc)
{
    char text[16];
    snprintf(text, sizeof(text), "%08lX", static_cast<unsigned long>(rc) & 0xFFFFFFFFul);
    return text;
}

// A bitmap or other number in upper-case hex without leading zeros ("111D").
inline std::string NumberHex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof(text), "%X", static_cast<unsigned int>(value));
    return text;
}

}  // namespace hextext
