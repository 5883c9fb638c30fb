#include "Common/Utility/ManualLock.h"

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
    pthread_mutex_lock(&m_mutex);
    return static_cast<unsigned long>(++m_holdCount);
}

unsigned long CManualLock::Unlock() NO_THREAD_SAFETY_ANALYSIS
{
    // The count is read before the mutex says whether we own it; an
    // unmatched Unlock on a free lock sees 0 and does nothing.
    if (m_holdCount == 0) {
        return 0;
    }
    unsigned long remaining = static_cast<unsigned long>(--m_holdCount);
    pthread_mutex_unlock(&m_mutex);
    return remaining;
}

bool CManualLock::TryLock() NO_THREAD_SAFETY_ANALYSIS
{
    if (pthread_mutex_trylock(&m_mutex) != 0) {
        return false;
    }
    ++m_holdCount;
    return true;
}
