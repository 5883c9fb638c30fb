#pragma once
// A file copied into a sealed anonymous file (Platform/MemoryFile.h), so
// that what is checked is exactly what is later run or loaded, however the
// original changes: the copy can be neither written, grown nor shrunk, and
// it is reached only through its descriptor. A detached code signature
// beside the original ("<file>.codesign") is copied the same way and bound
// to the copy for the code-signature check (Platform/CodeSignature.h).
//
// The copy keeps the original's permission bits, so a file that may not be
// run or read still may not. One thread at a time; the descriptors close
// (and the binding goes) with the object.

#include <string>

class CSealedFileCopy {
public:
    CSealedFileCopy() = default;
    ~CSealedFileCopy();
    CSealedFileCopy(const CSealedFileCopy&) = delete;
    CSealedFileCopy& operator=(const CSealedFileCopy&) = delete;

    // Copies file (a regular file; a FIFO or other special file is refused
    // unread) and its signature file when one exists. 0, or
    // PROCESS_API_ERROR_BAD_PARAMETER when the file cannot be opened or is
    // not regular, PROCESS_API_ERROR_UNKNOWN when the copy fails (logged).
    long Create(const char* file);

    // The read-only descriptor of the copy; -1 before a successful Create.
    int Descriptor() const { return m_fd; }
    // A name that opens the copy through its descriptor, for calls that
    // take a path (Platform/DescriptorPath.h).
    std::string Path() const;

private:
    void Reset();

    int m_fd = -1;
    int m_signatureFd = -1;
};
