/*
 * Opens a file, checks its kind and size on the open descriptor, then reads exactly the size found
 * there. ReadRegularFile chains the two steps and owns the descriptor in between; a caller with
 * its own buffer runs OpenRegularFile and then ReadRegularFileBytes itself.
 */
#include "Common/Utility/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/ScopedFd.h"

namespace {

// Wording for the log line, called once S_ISREG has failed; the last return covers kinds not
// tested above.
const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

}  // namespace

RegularFileResult OpenRegularFile(const std::string& path, size_t maxBytes, int& fd, size_t& size,
                                  RegularFileLinks links)
{
    // Set before anything can fail, so a failed call leaves -1 and 0 rather than old values.
    fd = -1;
    size = 0;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. It changes nothing for a regular file.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == RegularFileLinks::kRefuse) {
        flags |= O_NOFOLLOW;
    }
    ScopedFd file(open(path.c_str(), flags));
    if (file.Get() < 0) {
        return RegularFileResult::kOpenFailed;
    }
    struct stat info {};
    // Asks the descriptor, not the path, so the checks and the later read concern the same file
    // even if the path is replaced meanwhile.
    if (fstat(file.Get(), &info) != 0) {
        return RegularFileResult::kOpenFailed;
    }
    if (!S_ISREG(info.st_mode)) {
        APPLOG_DEBUG('W', "Skipped %s: %s, not a regular file", path.c_str(), KindOf(info.st_mode));
        return RegularFileResult::kNotRegular;
    }
    // A file of exactly maxBytes passes. The sign is tested before the cast, which would turn a
    // negative size into a huge one.
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes) {
        return RegularFileResult::kTooLarge;
    }
    // Hands ownership to the caller; without Release, the ScopedFd would close the descriptor on
    // return.
    fd = file.Release();
    size = static_cast<size_t>(info.st_size);
    return RegularFileResult::kRead;
}

RegularFileResult ReadRegularFileBytes(int fd, unsigned char* buffer, size_t size)
{
    size_t done = 0;
    // A read may return less than asked: with size 10 and a first read of 4, the next asks for 6
    // at offset 4. Size 0 skips the loop and succeeds without touching buffer.
    while (done < size) {
        ssize_t count = read(fd, buffer + done, size - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // An error, or the file shrank while it was read.
            if (count == 0) {
                // End of file does not set errno, so a value is supplied for callers that report
                // it.
                errno = EIO;
            }
            return RegularFileResult::kReadFailed;
        }
        done += static_cast<size_t>(count);
    }
    return RegularFileResult::kRead;
}

RegularFileResult ReadRegularFile(const std::string& path, size_t maxBytes, std::vector<unsigned char>& bytes,
                                  RegularFileLinks links)
{
    bytes.clear();
    int fd = -1;
    size_t size = 0;
    RegularFileResult result = OpenRegularFile(path, maxBytes, fd, size, links);
    if (result != RegularFileResult::kRead) {
        return result;
    }
    ScopedFd file(fd);
    bytes.resize(size);
    result = ReadRegularFileBytes(file.Get(), bytes.data(), size);
    if (result != RegularFileResult::kRead) {
        // Drops the partly filled buffer, so a failure never passes for content.
        bytes.clear();
    }
    return result;
}
