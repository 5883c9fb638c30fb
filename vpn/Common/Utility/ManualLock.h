#pragma once

#include <pthread.h>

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
// Its operations stand alone in an object of their own: the test programs
// wrap Lock and Unlock at link time to let a waiter in between two holds
// (tests/support/HandingOffLock.h); TryLock is not wrapped, as a try is no
// waiter's turn, and its hold is given back through the wrapped Unlock. The
// library has no such mode.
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

private:
    pthread_mutex_t m_mutex;
    uint64_t m_holdCount;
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
