#pragma once
// Helpers for tests and peers that run child processes: waiting for a child
// through interruptions, a monotonic clock for their deadlines, and the
// port a child listens on.
// Header-only and free of the library, so the stand-in peers use it without
// linking the test support.

#include <dirent.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace testproc {

// Waits until the child has ended, through EINTR, and gives its wait status.
// False when it cannot be waited for (errno tells why).
inline bool Reap(pid_t child, int& status)
{
    status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child;
}

// Milliseconds on the monotonic clock, for deadlines.
inline long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The TCP port the process listens on, found through its own descriptors
// (any address, IPv4 or IPv6); 0 while it listens on none. A server told to
// take port 0 gets a port from the kernel that nobody else can hold, and
// this finds it without asking the server.
inline unsigned short ListeningPort(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::set<std::string> sockets;  // inode numbers
    if (DIR* fds = opendir((proc + "/fd").c_str())) {
        while (dirent* entry = readdir(fds)) {
            char target[64] = {};
            const std::string link = proc + "/fd/" + entry->d_name;
            const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
            const std::string text(target, length > 0 ? static_cast<size_t>(length) : 0);
            if (text.rfind("socket:[", 0) == 0 && text.back() == ']') {
                sockets.insert(text.substr(8, text.size() - 9));
            }
        }
        closedir(fds);
    }
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in(proc + table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // sl local-address remote-address state ... uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, skip, inode;
            fields >> slot >> local >> remote >> state;
            for (int i = 0; i < 5; ++i) {
                fields >> skip;
            }
            fields >> inode;
            const size_t colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos && sockets.count(inode) != 0) {
                return static_cast<unsigned short>(std::strtoul(local.c_str() + colon + 1, nullptr, 16));
            }
        }
    }
    return 0;
}

}  // namespace testproc
