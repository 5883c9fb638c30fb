#pragma once
// The bridge from the SCEP library's log to the application log.

#include <cstdarg>

// Formats the text and logs it through CAppLog with the importance of the
// library level: 1 error, 2 warning, 4 information, other levels as
// "Unknown" information; debug lines (level 8) are dropped.
void log_qz(const char* function, const char* file, int line, int level, const char* format, va_list args)
    __attribute__((format(printf, 5, 0)));
