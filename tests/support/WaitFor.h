#pragma once
// Waiting in tests: poll a condition until it holds or a generous limit
// passes. The limit is there only so that a broken build fails instead of
// hanging; no test asserts how fast anything happens.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace testwait {

// Long enough for a loaded machine and a sanitizer build.
constexpr int kGenerousMs = 30000;

// True once condition() holds; false when limitMs passed first.
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = kGenerousMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs body on this thread, which a fault could leave blocked for good (on
// a peer that never stops talking, say). If body has not returned within
// limitMs, unblock() is called from another thread and must make it return
// (by closing that peer). True when body returned before that.
inline bool ReturnsUnaided(const std::function<void()>& body, const std::function<void()>& unblock,
                           int limitMs = kGenerousMs)
{
    std::atomic<bool> returned{false};
    bool unblocked = false;
    std::thread watchdog([&] {
        if (!WaitUntil([&] { return returned.load(); }, limitMs)) {
            unblocked = true;
            unblock();
        }
    });
    body();
    returned = true;
    watchdog.join();
    return !unblocked;
}

}  // namespace testwait
