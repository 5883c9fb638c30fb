#pragma once
// Helpers for tests and peers that run child processes: waiting for a child
// through interruptions, and a monotonic clock for their deadlines.
// Header-only and free of the library, so the stand-in peers use it without
// linking the test support.

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>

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

}  // namespace testproc
