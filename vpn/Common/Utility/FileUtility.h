#pragma once
// Whole-file reads, file-name extensions and directory creation. No shared
// state: objects belong to the thread that uses them, and the free function
// may be called from any thread.

#include <string>
#include <vector>

class FileUtility {
public:
    // Stores the path; opens nothing.
    explicit FileUtility(const std::string& path);

    // The whole file, byte for byte. GLOBAL_ERROR_UNKNOWN and an empty result
    // when the file cannot be opened or read.
    std::vector<unsigned char> readBytes(long& result) const;
    std::string readString(long& result) const;

    // The characters after the last '.' of the whole text, lower-cased; empty
    // when there is none. A '.' in a directory name counts when the file name
    // itself has none.
    static std::string getFileExtension(const std::string& name);

private:
    std::string m_path;
};

// Creates every missing directory of an absolute path (mode 0777 less the
// process's creation mask), parents first. True when every component exists
// as a directory at the end, including one another process created at the
// same moment; false for a null or relative path, or a component that exists
// as something else or cannot be made.
bool MakeSureDirectoryPathExists(const char* path);
