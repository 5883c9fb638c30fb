/*
 * Builds the sealed copy in steps: the original is opened and checked, its bytes go into an
 * anonymous memory file, that file is sealed, and a read-only descriptor to it is kept. The
 * signature file beside the original then takes the same path and is bound to the copy's
 * descriptor number. Create stores the copy's descriptor last, so it is there only after full
 * success. Reset undoes both descriptors and the binding, and runs before each new Create and at
 * destruction.
 */
#include "Common/IPC/SealedFileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/ScopedFd.h"
#include "Platform/CodeSignature.h"
#include "Platform/DescriptorPath.h"
#include "Platform/MemoryFile.h"
#include "include/ResultCodes.h"

namespace {

// Opens a regular file for reading. Non-blocking, so that a FIFO planted
// under the name cannot stall the caller. errno-style result.
int openRegular(const char* file, ScopedFd& source, struct stat& info)
{
    source.Reset(open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (source.Get() < 0) {
        return errno;
    }
    if (fstat(source.Get(), &info) != 0) {
        return errno;
    }
    if (!S_ISREG(info.st_mode)) {
        return EINVAL;
    }
    // Non-blocking mode is wanted only for the open, so it is cleared again and later reads behave
    // as on an ordinary descriptor.
    int flags = fcntl(source.Get(), F_GETFL);
    if (flags < 0 || fcntl(source.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return errno;
    }
    return 0;
}

// Copies the open source into a sealed anonymous file with the given mode
// and hands out a read-only descriptor to it.
long sealedCopyOf(int source, const char* file, mode_t mode, int& copyFd)
{
    // Set first, so that a failure on the way leaves no stale descriptor number with the caller.
    copyFd = -1;
    ScopedFd copy(Platform::CreateMemoryFile("verified", true));
    if (copy.Get() < 0) {
        APPLOG_RETURN_CODE_MSG('E', "CreateMemoryFile", PROCESS_API_ERROR_UNKNOWN, "%s", strerror(errno));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    char buffer[16384];
    for (;;) {
        ssize_t count = read(source, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            APPLOG_RETURN_CODE_MSG('E', "read", PROCESS_API_ERROR_UNKNOWN, "%s: %s", file, strerror(errno));
            return PROCESS_API_ERROR_UNKNOWN;
        }
        if (count == 0) {
            break;
        }
        if (!WriteAll(copy.Get(), buffer, static_cast<size_t>(count))) {
            APPLOG_RETURN_CODE_MSG('E', "write", PROCESS_API_ERROR_UNKNOWN, "%s", strerror(errno));
            return PROCESS_API_ERROR_UNKNOWN;
        }
    }
    // Sealing comes after the last write because a sealed file refuses more. The mask drops the
    // set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
    if (fchmod(copy.Get(), mode & 0777) != 0 || Platform::SealMemoryFile(copy.Get()) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "SealMemoryFile", PROCESS_API_ERROR_UNKNOWN, "sealing the copy: %s",
                               strerror(errno));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    copyFd = Platform::ReopenMemoryFileReadOnly(copy.Get());
    if (copyFd < 0) {
        APPLOG_RETURN_CODE_MSG('E', "ReopenMemoryFileReadOnly", PROCESS_API_ERROR_UNKNOWN, "%s: %s", file,
                               strerror(errno));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    return 0;
}

}  // namespace

CSealedFileCopy::~CSealedFileCopy() { Reset(); }

void CSealedFileCopy::Reset()
{
    // The binding is keyed by descriptor number, so it must go before the close: a closed number
    // may be given to the next file opened.
    if (m_fd >= 0 && m_signatureFd >= 0) {
        CStaticCode::UnbindDescriptorSignature(m_fd);
    }
    if (m_signatureFd >= 0) {
        close(m_signatureFd);
        m_signatureFd = -1;
    }
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

std::string CSealedFileCopy::Path() const { return Platform::DescriptorOpenPath(m_fd); }

long CSealedFileCopy::Create(const char* file)
{
    Reset();
    if (file == nullptr) {
        APPLOG_RETURN_CODE('E', "CSealedFileCopy::Create", PROCESS_API_ERROR_BAD_PARAMETER);
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    ScopedFd source;
    struct stat info;
    int error = openRegular(file, source, info);
    if (error != 0) {
        APPLOG_RETURN_CODE_MSG('E', "open", PROCESS_API_ERROR_BAD_PARAMETER, "%s: %s", file,
                               error == EINVAL ? "not a regular file" : strerror(error));
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    int copyFd = -1;
    long rc = sealedCopyOf(source.Get(), file, info.st_mode, copyFd);
    if (rc != 0) {
        return rc;
    }
    // Held locally until the signature is dealt with; if that copy fails, m_fd is still -1 and
    // Descriptor() offers nothing.
    ScopedFd copy(copyFd);

    // A missing signature is no failure here: the check judges it.
    const std::string signaturePath = CStaticCode::SignatureFilePath(file);
    ScopedFd signature;
    error = openRegular(signaturePath.c_str(), signature, info);
    if (error == 0) {
        int signatureCopy = -1;
        // The signature copy gets a fixed owner-read mode instead of the original's bits, since it
        // is only read.
        rc = sealedCopyOf(signature.Get(), signaturePath.c_str(), 0400, signatureCopy);
        if (rc != 0) {
            return rc;
        }
        m_signatureFd = signatureCopy;
        // Bound under the number that Release hands to m_fd below, which lets Reset unbind with
        // m_fd.
        CStaticCode::BindDescriptorSignature(copy.Get(), m_signatureFd);
    }
    m_fd = copy.Release();
    return 0;
}
