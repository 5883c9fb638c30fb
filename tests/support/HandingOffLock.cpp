#include "support/HandingOffLock.h"

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Common/Utility/ManualLock.h"

// The linker sends every call of CManualLock::Lock and Unlock made from
// another object to the __wrap_ function of that symbol's name, and
// __real_ to the library's own (--wrap, set in tests/CMakeLists.txt). A
// member function takes its object as its first argument, so the C
// functions below are called exactly as the members are.
extern "C" {
unsigned long __real__ZN11CManualLock4LockEv(CManualLock* lock);
unsigned long __real__ZN11CManualLock6UnlockEv(CManualLock* lock);
unsigned long __wrap__ZN11CManualLock4LockEv(CManualLock* lock);
unsigned long __wrap__ZN11CManualLock6UnlockEv(CManualLock* lock);
}

namespace {

// The lock handing off, or null: set by a test's thread, read by every
// thread at each Lock and Unlock, atomic. Relaxed where only the
// mode is read: turning it on orders nothing a thread then does.
std::atomic<const CManualLock*> g_handingOff{nullptr};
// First acquisitions through Lock of the lock handing off: bumped by the
// new holder, read by a thread spinning outside the lock until the waiters
// it left behind have taken it. A TryLock goes uncounted: it is no waiter's
// turn, so the releaser waits for the waiters themselves.
std::atomic<uint64_t> g_acquisitions{0};
// Changes of the mode: bumped by the test's thread, read by a spinning
// thread, whose hand-off owed under another mode is void (acquisitions with
// the mode off go uncounted, so it could wait for nobody).
std::atomic<uint64_t> g_modeChanges{0};
// Threads inside the library's Lock of the lock handing off: bumped by
// waiters outside the lock, read by the holder as it gives up its last
// hold, to know whether it owes a hand-off.
std::atomic<uint32_t> g_waiters{0};

// The hand-off this thread owes, if any: the lock whose last hold it gave
// up while other threads waited, the mode changes then, and the acquisition
// count that gives each of those waiters its turn. A thread owes at most
// one, the latest; its own thread alone touches it.
struct OwedHandOff {
    const void* lock = nullptr;  // by address only, never reached through
    uint64_t modeChanges = 0;
    uint64_t acquisitions = 0;
};
thread_local OwedHandOff t_owedHandOff;

bool HandsOff(const CManualLock* lock)
{
    return g_handingOff.load(std::memory_order_relaxed) == lock;
}

}  // namespace

unsigned long __wrap__ZN11CManualLock4LockEv(CManualLock* lock)
{
    if (!HandsOff(lock)) {
        return __real__ZN11CManualLock4LockEv(lock);
    }
    if (t_owedHandOff.lock == lock) {
        const OwedHandOff owed = t_owedHandOff;
        t_owedHandOff = OwedHandOff{};
        // Ends by itself: a waiter blocked on a free mutex takes it at once,
        // and each waiter counted at the release is blocked on this one,
        // which every holder gives back (the lock order keeps a holder of
        // this lock off the locks this thread may hold now), so each takes
        // it in turn and moves the count; a thread arriving since only
        // moves it sooner. A change of mode ends it at once.
        while (HandsOff(lock) && g_modeChanges.load() == owed.modeChanges &&
               g_acquisitions.load() < owed.acquisitions) {
            sched_yield();
        }
    }
    ++g_waiters;
    const unsigned long holds = __real__ZN11CManualLock4LockEv(lock);
    --g_waiters;
    if (holds == 1) {
        ++g_acquisitions;
    }
    return holds;
}

unsigned long __wrap__ZN11CManualLock6UnlockEv(CManualLock* lock)
{
    if (!HandsOff(lock)) {
        return __real__ZN11CManualLock6UnlockEv(lock);
    }
    // Every waiter gets its turn, not just one: the turn a test's contender
    // needs would otherwise go to whichever other thread of the code under
    // test happened to wait too. Read while still held: only a new holder
    // moves the counts.
    const uint32_t waiters = g_waiters.load();
    const uint64_t acquisitions = g_acquisitions.load();
    const uint64_t modeChanges = g_modeChanges.load();
    const unsigned long remaining = __real__ZN11CManualLock6UnlockEv(lock);
    if (remaining == 0 && waiters > 0) {
        t_owedHandOff = OwedHandOff{lock, modeChanges, acquisitions + waiters};
    }
    return remaining;
}

namespace testlock {

void HandOff(CManualLock& lock, bool on)
{
    const CManualLock* previous = g_handingOff.exchange(on ? &lock : nullptr);
    if (previous != nullptr && previous != &lock) {
        std::fprintf(stderr, "testlock::HandOff: another lock hands off already\n");
        std::abort();
    }
    ++g_modeChanges;
}

}  // namespace testlock
