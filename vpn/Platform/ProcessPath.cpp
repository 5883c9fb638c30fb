/*
 * Turns a process id into its executable's path by reading a /proc link into a buffer that grows
 * until the path fits.
 */
#include "Platform/ProcessPath.h"

#include <unistd.h>
#include <cerrno>
#include <vector>

int ReadProcessExecutablePath(pid_t pid, std::string& path)
{
    path.clear();
    if (pid <= 0) {
        return ESRCH;
    }
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return errno;
        }
        // readlink does not report truncation, so a result of exactly 4096 bytes is retried with
        // 8192.
        if (static_cast<size_t>(length) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(length));
            return 0;
        }
        // Possibly cut short: try again with room to spare.
        buffer.resize(buffer.size() * 2);
    }
}
