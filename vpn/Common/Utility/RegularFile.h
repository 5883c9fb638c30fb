#pragma once
// Opens a regular file without blocking and reads it whole with a size limit.
// A FIFO, a device or a directory planted under a file's name would stall a
// plain open or read, or never end; these are refused before any read. No
// shared state: any thread may call it.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

enum class RegularFileResult {
    kRead,         // the whole file is in the buffer
    kOpenFailed,   // open or fstat failed; errno tells why
    kNotRegular,   // a FIFO, device, socket or directory: skipped with a warning
    kTooLarge,     // larger than the caller's limit
    kReadFailed,   // a read failed or the file changed size meanwhile; errno tells why
};

enum class RegularFileLinks {
    kFollow,
    kRefuse,  // a symbolic link as the last component fails to open (ELOOP)
};

// Reads the whole regular file at path, at most maxBytes, into bytes (left
// empty on any failure). Only kNotRegular is logged here (a warning): the
// other outcomes are the caller's to report in its own words. Opened
// close-on-exec, so a program launched meanwhile does not inherit it.
RegularFileResult ReadRegularFile(const std::string& path, size_t maxBytes, std::vector<unsigned char>& bytes,
                                  RegularFileLinks links = RegularFileLinks::kFollow);

// The same for a caller that keeps its own buffer: opens and checks the file
// into fd (closed by the caller) and size; the caller then reads size bytes
// with ReadRegularFileBytes.
RegularFileResult OpenRegularFile(const std::string& path, size_t maxBytes, int& fd, size_t& size,
                                  RegularFileLinks links = RegularFileLinks::kFollow);

// Reads exactly size bytes from fd into buffer: kRead, or kReadFailed for an
// error or a file that ended early.
RegularFileResult ReadRegularFileBytes(int fd, unsigned char* buffer, size_t size);
