/*
 * Reads whole files into memory and creates directory trees. Both read methods go through
 * readWhole, which hands back either the complete content with 0 or an empty buffer with
 * GLOBAL_ERROR_UNKNOWN, so a partly read file does not reach the caller.
 * MakeSureDirectoryPathExists works from the root downwards, so each mkdir finds its parent in
 * place; directories made before a failure stay.
 */
#include "Common/Utility/FileUtility.h"

#include <sys/stat.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/FilePtr.h"
#include "include/ResultCodes.h"

namespace {

// Reads the whole file into out. "e": launched programs must not inherit it.
long readWhole(const std::string& path, std::string& out)
{
    out.clear();
    FilePtr file(fopen(path.c_str(), "rbe"));
    if (file == nullptr) {
        APPLOG_RETURN_CODE_MSG('W', "fopen", GLOBAL_ERROR_UNKNOWN, "%s: %s", path.c_str(), strerror(errno));
        return GLOBAL_ERROR_UNKNOWN;
    }
    char chunk[4096];
    size_t count;
    // Only a count of 0 ends the loop: a 10000-byte file comes as 4096, 4096 and 1808 bytes, then
    // 0.
    while ((count = fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
        out.append(chunk, count);
    }
    // fread gives 0 both at the end and on an error, and only the open stream can tell which, so
    // this is asked before the close.
    bool failed = ferror(file.get()) != 0;
    file.reset();
    if (failed) {
        APPLOG_RETURN_CODE_MSG('W', "fread", GLOBAL_ERROR_UNKNOWN, "%s", path.c_str());
        out.clear();
        return GLOBAL_ERROR_UNKNOWN;
    }
    return 0;
}

bool isDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

FileUtility::FileUtility(const std::string& path) : m_path(path) {}

std::vector<unsigned char> FileUtility::readBytes(long& result) const
{
    std::string bytes;
    result = readWhole(m_path, bytes);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::string FileUtility::readString(long& result) const
{
    std::string text;
    result = readWhole(m_path, text);
    return text;
}

std::string FileUtility::getFileExtension(const std::string& name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    // Archive.TAR.GZ gives gz; a name that ends in a dot gives an empty text.
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

bool MakeSureDirectoryPathExists(const char* path)
{
    if (path == nullptr || path[0] != '/') {
        return false;
    }
    std::string prefix;
    const char* cursor = path;
    while (*cursor != '\0') {
        // Repeated slashes count as one and a trailing slash ends the walk: /opt//a/ makes /opt,
        // then /opt/a.
        while (*cursor == '/') {
            ++cursor;
        }
        const char* end = strchr(cursor, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - cursor) : strlen(cursor);
        if (length == 0) {
            break;
        }
        prefix.append("/").append(cursor, length);
        cursor += length;

        struct stat info;
        if (stat(prefix.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                APPLOG_DEBUG('E', "%s exists and is not a directory", prefix.c_str());
                return false;
            }
            continue;
        }
        // Another process may create the same directory between the check
        // and mkdir; what counts is that a directory is there afterwards.
        if (mkdir(prefix.c_str(), 0777) == 0) {
            continue;
        }
        // Saved at once, because the stat inside isDirectory may overwrite errno before it is
        // logged.
        int err = errno;
        if (err == EEXIST && isDirectory(prefix)) {
            continue;
        }
        APPLOG_RETURN_CODE_MSG('E', "mkdir", GLOBAL_ERROR_UNEXPECTED, "%s: %s", prefix.c_str(),
                               strerror(err));
        return false;
    }
    return true;
}
