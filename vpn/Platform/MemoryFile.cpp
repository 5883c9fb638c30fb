#include "Platform/MemoryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <cerrno>
#include <string>

#include "Platform/DescriptorPath.h"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace Platform {

int CreateMemoryFile(const char* name, bool executable)
{
    const unsigned int flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    if (!executable) {
        return memfd_create(name, flags);
    }
    // Kernels older than the explicit flag do not know it, and run any
    // memory file anyway.
    int fd = memfd_create(name, flags | MFD_EXEC);
    if (fd < 0 && errno == EINVAL) {
        fd = memfd_create(name, flags);
    }
    return fd;
}

int SealMemoryFile(int fd)
{
    return fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
}

int ReopenMemoryFileReadOnly(int fd)
{
    const std::string path = DescriptorOpenPath(fd);
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace Platform
