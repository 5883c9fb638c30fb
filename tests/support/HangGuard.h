#pragma once
// For tests run in a forked child (support/Namespace.h) whose body may hang
// for good when threads wait on each other.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "support/WaitFor.h"

namespace testwait {

// Runs body on a thread of its own within the shared generous limit. A body
// still running then is stuck for good (threads waiting on each other leave
// nothing to unblock), so the failure is reported, the peers are stopped and
// this forked child of the test ends at once: the hang fails the test
// instead of holding up the run.
inline void ReturnsOrEndsTheChild(const char* what, const std::function<void()>& body,
                                  const std::function<void()>& stopPeers)
{
    std::atomic<bool> returned{false};
    std::thread runner([&] {
        body();
        returned = true;
    });
    if (WaitUntil([&] { return returned.load(); })) {
        runner.join();
        return;
    }
    ADD_FAILURE() << what << " never returned: the threads wait on each other";
    stopPeers();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
}

}  // namespace testwait
