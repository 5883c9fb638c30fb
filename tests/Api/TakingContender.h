#pragma once
// A second thread let in at a test seam of the connection manager: it runs
// as far as it can, until it returns or sleeps on the lock the seam's
// thread holds.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Common/Utility/ManualLock.h"
#include "support/ThreadProbe.h"
#include "support/WaitFor.h"

// Runs body on a thread of its own at the seam and lets it go as far as it
// can: until it returns or sleeps on the lock given, the one the caller
// holds (any other wait on its way there does not count).
class TakingContender {
public:
    void RunUntilStopped(std::function<void()> body, const CManualLock& lock)
    {
        m_thread = std::thread([this, body] {
            m_tid = testthreads::CurrentThreadId();
            body();
            m_returned = true;
        });
        EXPECT_TRUE(testwait::WaitUntil([&] {
            const pid_t tid = m_tid.load();
            if (m_returned.load() || tid == 0) {
                return m_returned.load();
            }
            return testthreads::InFutexWait(tid, &lock, sizeof(lock));
        }));
    }
    void Join()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    std::thread m_thread;
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_returned{false};
};
