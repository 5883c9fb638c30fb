#include "Platform/ProcessSpawn.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cerrno>

namespace Platform {

void SetCloseOnExecFrom(int lowest)
{
    if (close_range(static_cast<unsigned int>(lowest), ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    // A kernel without close_range: each possible descriptor in turn.
    struct rlimit limit {};
    rlim_t last =
        getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = static_cast<rlim_t>(lowest); fd < last; ++fd) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
}

void ExecuteDescriptor(int fd, char* const argv[], char* const envp[])
{
    fexecve(fd, argv, envp);
    if (errno != ENOENT) {
        return;
    }
    // The interpreter found the descriptor closed by the exec: keep it open.
    // errno is the second attempt's.
    fcntl(fd, F_SETFD, 0);
    fexecve(fd, argv, envp);
}

}  // namespace Platform
