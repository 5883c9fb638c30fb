#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "Common/Utility/ThreadAnnotations.h"

// The system's only lock: a recursive POSIX mutex plus the number of holds
// still outstanding, so that an owner may take it again and so that a lock
// destroyed while held releases its holds first. Hold it through
// CManualLockGuard wherever the hold spans more than one statement, so that
// no return path can leave it held.
//
// The hold count is the current owner's recursion depth; it is changed only
// by the owner while it holds the mutex. Unlock and destruction must happen
// on the holding thread.
//
// A capability for clang's thread-safety analysis: data marked GUARDED_BY a
// CManualLock is touched only with it held. The analysis does not know the
// lock is recursive, so a function that may run with the lock already held
// takes it without announcing EXCLUDES.
//
// For tests, a hand-off mode (HandOffForTesting): a thread that gives up
// its last hold while other threads wait in Lock does not take the lock
// again until other threads have taken it as many times as there were
// waiters. A mutex lets its releaser take it straight back before a woken
// waiter runs, so a test that lets a thread wait between two holds of one
// step would never see that thread run there; with the hand-off it does.
// Off, it costs one relaxed load per Lock and Unlock and changes nothing.
class CAPABILITY("mutex") CManualLock {
public:
    // The argument is kept for callers that pass a spin count; it has no effect.
    explicit CManualLock(unsigned long spinCount = 500);
    virtual ~CManualLock();

    CManualLock(const CManualLock&) = delete;
    CManualLock& operator=(const CManualLock&) = delete;

    // Blocks until held; returns the new hold count (1 on a first acquisition).
    unsigned long Lock() ACQUIRE();
    // Releases one hold; returns the remaining count. Harmless (returns 0)
    // when nothing is held.
    unsigned long Unlock() RELEASE();
    // Acquires without blocking; false (and nothing changed) when another
    // thread holds the lock.
    bool TryLock() TRY_ACQUIRE(true);

    // Test seam: turns the hand-off on or off (see above). Threads already
    // waiting when it is turned on are not counted as waiters; a thread
    // owed a hand-off stops waiting for it once it is turned off.
    void HandOffForTesting(bool on);

private:
    // Lock's path with the hand-off on.
    unsigned long lockHandingOff();

    pthread_mutex_t m_mutex;
    uint64_t m_holdCount;
    // Set by a test's thread, read by every thread at each Lock and Unlock:
    // atomic. Relaxed where only the mode is read: turning it on orders
    // nothing a thread then does.
    std::atomic<bool> m_handOff{false};
    // First acquisitions taken with the hand-off on: bumped by the new
    // holder, read by a thread spinning outside the lock until the waiters
    // it left behind have taken it.
    std::atomic<uint64_t> m_acquisitions{0};
    // Changes of the mode: bumped by the test's thread, read by a spinning
    // thread, whose hand-off owed under another mode is void (acquisitions
    // with the mode off go uncounted, so it could wait for nobody).
    std::atomic<uint64_t> m_modeChanges{0};
    // Threads inside Lock's pthread_mutex_lock with the hand-off on: bumped
    // by waiters outside the lock, read by the holder as it gives up its
    // last hold, to know whether it owes a hand-off.
    std::atomic<uint32_t> m_waiters{0};
};

// Holds a CManualLock for the guard's scope: locks in the constructor,
// releases in the destructor. The lock must outlive the guard.
class SCOPED_CAPABILITY CManualLockGuard {
public:
    explicit CManualLockGuard(CManualLock& lock) ACQUIRE(lock) : m_lock(lock) { m_lock.Lock(); }
    ~CManualLockGuard() RELEASE() { m_lock.Unlock(); }

    CManualLockGuard(const CManualLockGuard&) = delete;
    CManualLockGuard& operator=(const CManualLockGuard&) = delete;

private:
    CManualLock& m_lock;
};
