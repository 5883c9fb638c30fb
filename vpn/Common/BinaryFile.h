#pragma once
// Whole-file reads and writes for the signed-file format. Statics only, no
// shared state: any thread may call them.

#include <cstdint>
#include <memory>

class CBinaryFile {
public:
    // Files above this size are refused: a signed script or XML file is
    // small, and the whole file is held in memory.
    static constexpr uint32_t MAX_FILE_SIZE = 104857600;

    // The whole file into a new buffer owned by the caller; length is its
    // size. GLOBAL_ERROR_BAD_PARAMETER for an empty path, GLOBAL_ERROR_BAD_HANDLE
    // when the file cannot be opened or read or is too large; on failure
    // buffer is null and length 0.
    static long Read(const char* path, std::unique_ptr<unsigned char[]>& buffer, uint32_t& length);

    // Creates or truncates the file and writes the bytes.
    // GLOBAL_ERROR_BAD_PARAMETER for an empty path (or null bytes with a
    // length), GLOBAL_ERROR_BAD_HANDLE when opening or writing fails.
    static long Write(const char* path, const unsigned char* bytes, uint32_t length);
};
