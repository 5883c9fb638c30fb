#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

class CTimer;

// The timers of one execution context. No lock: only the thread that runs
// the context's loop arms, stops and fires them. The list owns neither its
// timers nor their callbacks, except the ones handed over with
// ReleaseAtEnd.
class CTimerList {
    friend class CTimer;

public:
    CTimerList();
    // Runs the release of every handed-over timer still bound, then unbinds
    // the other timers still bound (logged), without deleting them.
    ~CTimerList();

    CTimerList(const CTimerList&) = delete;
    CTimerList& operator=(const CTimerList&) = delete;

    long AddTimer(CTimer* timer);
    // Also forgets the timer's release, if it had one.
    long RemoveTimer(CTimer* timer);
    // For a timer whose maker lets go of it before it fires, and which
    // frees itself from its own callback: when the list ends first (the
    // loop's thread ends within the timer's time), the list runs release,
    // which frees the timer and whatever its callback would have freed.
    // A timer deleted earlier takes its release with it. The timer must be
    // on this list. Loop's thread.
    long ReleaseAtEnd(CTimer* timer, std::function<void()> release);
    long addTimerToRunning(CTimer* timer);
    long removeTimerFromRunning(CTimer* timer);

    // Fires, earliest first, every timer due at the moment of the call.
    long CheckExpired();
    // Milliseconds until the earliest running timer; 0xFFFFFFFF when none runs.
    long TimeToExpired(unsigned long& milliseconds);

    // qsort-style order: by expiry; null or idle entries after running ones.
    static int compareTimers(const CTimer* const* first, const CTimer* const* second);

    size_t GetTimerCount() const { return m_timers.size(); }
    size_t GetRunningCount() const { return m_running.size(); }

private:
    void eraseRunningAt(size_t index);
    long validateRunningEntry(const CTimer* timer, const char* function) const;

    bool m_bSorted;
    std::vector<CTimer*> m_timers;  // every bound timer, in joining order
    std::vector<CTimer*> m_running;  // the started ones
    std::vector<std::pair<CTimer*, std::function<void()>>> m_releases;  // see ReleaseAtEnd
};
