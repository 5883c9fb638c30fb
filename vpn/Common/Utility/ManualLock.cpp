#include "Common/Utility/ManualLock.h"

#include <sched.h>

namespace {

// The hand-off this thread owes, if any: the lock whose last hold it gave
// up while other threads waited, the lock's mode changes then, and the
// acquisition count that gives each of those waiters its turn. A thread
// owes at most one, the latest; its own thread alone touches it.
struct OwedHandOff {
    const void* lock = nullptr;  // by address only, never reached through
    uint64_t modeChanges = 0;
    uint64_t acquisitions = 0;
};
thread_local OwedHandOff t_owedHandOff;

}  // namespace

CManualLock::CManualLock(unsigned long /*spinCount*/) : m_holdCount(0)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CManualLock::~CManualLock()
{
    // A lock destroyed by its holder gives back every hold before the mutex
    // goes away; destroying a locked mutex is undefined.
    while (m_holdCount > 0) {
        --m_holdCount;
        pthread_mutex_unlock(&m_mutex);
    }
    pthread_mutex_destroy(&m_mutex);
}

// The lock's own operations stand outside the analysis: they are what
// takes and gives back the capability the callers are checked against.
unsigned long CManualLock::Lock() NO_THREAD_SAFETY_ANALYSIS
{
    if (m_handOff.load(std::memory_order_relaxed)) {
        return lockHandingOff();
    }
    pthread_mutex_lock(&m_mutex);
    return static_cast<unsigned long>(++m_holdCount);
}

unsigned long CManualLock::lockHandingOff() NO_THREAD_SAFETY_ANALYSIS
{
    if (t_owedHandOff.lock == this) {
        const OwedHandOff owed = t_owedHandOff;
        t_owedHandOff = OwedHandOff{};
        // Ends by itself: a waiter blocked on a free mutex takes it at once,
        // and each waiter counted at the release is blocked on this one,
        // which every holder gives back (the lock order keeps a holder of
        // this lock off the locks this thread may hold now), so each takes
        // it in turn and moves the count; a thread arriving since only
        // moves it sooner. A change of mode ends it at once.
        while (m_handOff.load(std::memory_order_relaxed) && m_modeChanges.load() == owed.modeChanges &&
               m_acquisitions.load() < owed.acquisitions) {
            sched_yield();
        }
    }
    ++m_waiters;
    pthread_mutex_lock(&m_mutex);
    --m_waiters;
    const uint64_t holds = ++m_holdCount;
    if (holds == 1) {
        ++m_acquisitions;
    }
    return static_cast<unsigned long>(holds);
}

unsigned long CManualLock::Unlock() NO_THREAD_SAFETY_ANALYSIS
{
    // The count is read before the mutex says whether we own it; an
    // unmatched Unlock on a free lock sees 0 and does nothing.
    if (m_holdCount == 0) {
        return 0;
    }
    unsigned long remaining = static_cast<unsigned long>(--m_holdCount);
    if (remaining == 0 && m_handOff.load(std::memory_order_relaxed)) {
        // Every waiter gets its turn, not just one: the turn a test's
        // contender needs would otherwise go to whichever other thread of
        // the code under test happened to wait too. Read while still held:
        // only a new holder moves the count.
        const uint32_t waiters = m_waiters.load();
        if (waiters > 0) {
            t_owedHandOff = OwedHandOff{this, m_modeChanges.load(), m_acquisitions.load() + waiters};
        }
    }
    pthread_mutex_unlock(&m_mutex);
    return remaining;
}

bool CManualLock::TryLock() NO_THREAD_SAFETY_ANALYSIS
{
    if (pthread_mutex_trylock(&m_mutex) != 0) {
        return false;
    }
    if (++m_holdCount == 1 && m_handOff.load(std::memory_order_relaxed)) {
        ++m_acquisitions;
    }
    return true;
}

void CManualLock::HandOffForTesting(bool on)
{
    m_handOff = on;
    ++m_modeChanges;
}
