/*
 * Reads a whole file into memory or writes a whole buffer to a file, returning 0 or a GLOBAL_ERROR
 * code. Read hands over its result only once all bytes have arrived, so a failed call leaves a
 * null buffer and length 0. Write works on the target file directly, so a failure after the open
 * can leave it empty or partly written.
 */
#include "Common/BinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <new>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/RegularFile.h"
#include "Common/Utility/ScopedFd.h"
#include "include/ResultCodes.h"

long CBinaryFile::Read(const char* path, std::unique_ptr<unsigned char[]>& buffer, uint32_t& length)
{
    buffer.reset();
    length = 0;
    if (path == nullptr || path[0] == '\0') {
        APPLOG_RETURN_CODE_MSG('E', "CBinaryFile::Read", GLOBAL_ERROR_BAD_PARAMETER, "empty file path");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }

    // Only a regular file is read, opened without blocking: a FIFO under the
    // name would otherwise stall the reader.
    int fd = -1;
    size_t fileSize = 0;
    RegularFileResult opened = OpenRegularFile(path, MAX_FILE_SIZE, fd, fileSize);
    if (opened == RegularFileResult::kOpenFailed) {
        APPLOG_RETURN_CODE_MSG('E', "open", GLOBAL_ERROR_BAD_HANDLE, "%s: %s", path, strerror(errno));
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    if (opened == RegularFileResult::kNotRegular) {
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    if (opened == RegularFileResult::kTooLarge) {
        APPLOG_RETURN_CODE_MSG('E', "CBinaryFile::Read", GLOBAL_ERROR_BAD_HANDLE,
                               "File size exceeds the limit allowed. %s", path);
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    // Holds the descriptor from here on, which is why the returns below have no close of their
    // own.
    ScopedFd file(fd);

    uint32_t size = static_cast<uint32_t>(fileSize);
    // One spare byte so that an empty file still gets a buffer.
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size + 1]);
    if (!bytes) {
        APPLOG_RETURN_CODE_MSG('E', "new", GLOBAL_ERROR_BAD_HANDLE, "%u bytes for %s", size, path);
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    // Anything but a full read fails the call, and the partly filled block is released with the
    // local pointer.
    if (ReadRegularFileBytes(file.Get(), bytes.get(), size) != RegularFileResult::kRead) {
        APPLOG_RETURN_CODE_MSG('E', "read", GLOBAL_ERROR_BAD_HANDLE, "%s: %s", path, strerror(errno));
        return GLOBAL_ERROR_BAD_HANDLE;
    }

    buffer = std::move(bytes);
    length = size;
    return 0;
}

long CBinaryFile::Write(const char* path, const unsigned char* bytes, uint32_t length)
{
    // Null data is accepted with length 0: the loop is then skipped and the result is an empty
    // file.
    if (path == nullptr || path[0] == '\0' || (bytes == nullptr && length != 0)) {
        APPLOG_RETURN_CODE_MSG('E', "CBinaryFile::Write", GLOBAL_ERROR_BAD_PARAMETER,
                               "empty file path or data");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }

    // An existing file loses its contents here, before the first byte is written. The mode applies
    // only to a newly created file and is reduced by the process umask.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        APPLOG_RETURN_CODE_MSG('E', "open", GLOBAL_ERROR_BAD_HANDLE, "%s: %s", path, strerror(errno));
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    uint32_t done = 0;
    // write may take fewer bytes than asked: for 10 bytes it may take 4, and the next pass then
    // sends 6 from offset 4. An interrupted call is repeated without moving the offset.
    while (done < length) {
        ssize_t count = write(fd, bytes + done, length - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure, or the loop could spin without progress. It sets no errno, hence
        // the fixed text in the log.
        if (count <= 0) {
            APPLOG_RETURN_CODE_MSG('E', "write", GLOBAL_ERROR_BAD_HANDLE, "%s: %s", path,
                                   count < 0 ? strerror(errno) : "nothing written");
            close(fd);
            return GLOBAL_ERROR_BAD_HANDLE;
        }
        done += static_cast<uint32_t>(count);
    }
    // Some file systems report a delayed write error only at close, so success is returned only
    // after it.
    if (close(fd) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "close", GLOBAL_ERROR_BAD_HANDLE, "%s: %s", path, strerror(errno));
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    return 0;
}
