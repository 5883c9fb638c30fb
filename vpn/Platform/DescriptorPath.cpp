/*
 * Builds the /proc/self/fd name of an open descriptor and reads that link to learn which path the
 * kernel reports for it.
 */
#include "Platform/DescriptorPath.h"

#include <limits.h>
#include <unistd.h>
#include <cerrno>

namespace Platform {

std::string DescriptorOpenPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int ReadDescriptorPath(int fd, std::string& path)
{
    path.clear();
    // As F_GETPATH, at most a path buffer's worth.
    char buffer[PATH_MAX];
    const std::string link = DescriptorOpenPath(fd);
    ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (length < 0) {
        return errno;
    }
    if (length == 0) {
        return ENOENT;
    }
    // readlink cuts a long target without an error, so a buffer filled to its limit is taken as
    // truncated.
    if (static_cast<size_t>(length) >= sizeof(buffer) - 1) {
        return ENAMETOOLONG;
    }
    path.assign(buffer, static_cast<size_t>(length));
    return 0;
}

}  // namespace Platform
