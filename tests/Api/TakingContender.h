#pragma once
// A second thread let in at a test seam of the connection manager: it runs
// as far as it can, until it returns or sleeps on the lock the seam's
// thread holds.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Common/Utility/ManualLock.h"
#include "support/HandingOffLock.h"
#include "support/ThreadProbe.h"
#include "support/WaitFor.h"

// Runs body on a thread of its own at the seam and lets it go as far as it
// can: until it returns or sleeps on the lock given, the one the caller
// holds (any other wait on its way there does not count).
//
// While the thread runs, the lock hands off (testlock::HandOff):
// once the seam's thread gives up its last hold, it takes the lock again
// only after the threads then waiting, the contender among them, have had
// it, so a step split into two holds below the seam lets the contender in
// between them. That is one acquisition: a body whose decisive work spans several holds does
// it inside one hold of its own (a CManualLockGuard on the lock around the
// steps; the lock is recursive), or the seam's thread runs on after the
// body's first hold.
class TakingContender {
public:
    ~TakingContender() { Join(); }

    void RunUntilStopped(std::function<void()> body, CManualLock& lock)
    {
        testlock::HandOff(lock, true);
        m_handingOff = &lock;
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
        if (CManualLock* lock = m_handingOff.exchange(nullptr)) {
            testlock::HandOff(*lock, false);
        }
    }

private:
    std::thread m_thread;
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_returned{false};
    // The lock handing off while the thread runs: set on the seam's thread,
    // cleared by the test's in Join, atomic.
    std::atomic<CManualLock*> m_handingOff{nullptr};
};
