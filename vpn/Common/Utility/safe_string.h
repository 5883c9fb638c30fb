#pragma once
// Bounded text functions: every write into a fixed character buffer goes
// through these. They never write past the size they are given, always
// terminate what they write, and accept null pointers and a size of 0.

#include <cstdarg>
#include <cstddef>

size_t safe_strnlenA(const char* s, size_t max);
size_t safe_strlcpyA(char* dst, const char* src, size_t size);
size_t safe_strlcatA(char* dst, const char* src, size_t size);
const char* safe_strlcspnA(const char* s, const char* set, size_t max);
size_t safe_vsnprintfA(char* buf, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
size_t safe_snprintfA(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
