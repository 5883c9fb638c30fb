/*
 * Measures, copies, joins, searches and formats C strings within a size that counts the
 * terminator. The copying, joining and formatting functions report lengths in the manner of
 * strlcpy: a result below size means the whole text fit.
 */
#include "Common/Utility/safe_string.h"

#include <cstdio>
#include <cstring>

size_t safe_strnlenA(const char* s, size_t max)
{
    if (s == nullptr || max == 0) {
        return 0;
    }
    const void* nul = std::memchr(s, '\0', max);
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - s) : max;
}

// The source is measured only up to size, so a result equal to size means it was cut. With size 4,
// "abcde" stores "abc" and returns 4.
size_t safe_strlcpyA(char* dst, const char* src, size_t size)
{
    if (src == nullptr || size == 0) {
        return 0;
    }
    size_t n = safe_strnlenA(src, size);
    if (dst == nullptr) {
        return n;  // measure only
    }
    size_t copy = n < size - 1 ? n : size - 1;
    std::memmove(dst, src, copy);
    dst[copy] = '\0';
    return n;
}

size_t safe_strlcatA(char* dst, const char* src, size_t size)
{
    if (dst == nullptr) {
        return size;
    }
    size_t d = safe_strnlenA(dst, size);
    if (src == nullptr) {
        return size;
    }
    size_t s = safe_strnlenA(src, size);
    // This must come before room is computed, because size - d - 1 would wrap around when d equals
    // size.
    if (d == size) {
        return size;  // no terminator inside the buffer: leave it alone
    }
    size_t room = size - d - 1;
    size_t copy = s < room ? s : room;
    std::memmove(dst + d, src, copy);
    dst[d + copy] = '\0';
    return d + s;
}

const char* safe_strlcspnA(const char* s, const char* set, size_t max)
{
    if (s == nullptr || set == nullptr || max == 0) {
        return nullptr;
    }
    for (size_t i = 0; i < max && s[i] != '\0'; ++i) {
        if (std::strchr(set, s[i]) != nullptr) {
            return s + i;
        }
    }
    return nullptr;
}

size_t safe_vsnprintfA(char* buf, size_t size, const char* format, va_list args)
{
    if (size == 0 || buf == nullptr || format == nullptr) {
        return size;
    }
    int r = std::vsnprintf(buf, size, format, args);
    buf[size - 1] = '\0';
    // A failed format returns size, so callers see it as text that did not fit.
    return r < 0 ? size : static_cast<size_t>(r);
}

size_t safe_snprintfA(char* buf, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    size_t r = safe_vsnprintfA(buf, size, format, args);
    va_end(args);
    return r;
}
