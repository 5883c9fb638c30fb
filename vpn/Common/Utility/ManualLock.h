#pragma once

#include <pthread.h>
#include <cstdint>

// The system's only lock: a recursive POSIX mutex plus the number of holds
// still outstanding, so that an owner may take it again and so that a lock
// destroyed while held releases its holds first. There is no scoped guard:
// callers pair Lock and Unlock explicitly.
//
// The hold count is the current owner's recursion depth; it is changed only
// by the owner while it holds the mutex. Unlock and destruction must happen
// on the holding thread.
class CManualLock
{
public:
    // The argument is kept for callers that pass a spin count; it has no effect.
    explicit CManualLock(unsigned long spinCount = 500);
    virtual ~CManualLock();

    CManualLock(const CManualLock&) = delete;
    CManualLock& operator=(const CManualLock&) = delete;

    // Blocks until held; returns the new hold count (1 on a first acquisition).
    unsigned long Lock();
    // Releases one hold; returns the remaining count. Harmless (returns 0)
    // when nothing is held.
    unsigned long Unlock();
    // Acquires without blocking; false (and nothing changed) when another
    // thread holds the lock.
    bool TryLock();

private:
    pthread_mutex_t m_mutex;
    uint64_t m_holdCount;
};
