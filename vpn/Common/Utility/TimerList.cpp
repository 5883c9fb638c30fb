/*
 * Keeps the timers bound to one list and fires those that are due. m_timers holds the bound ones
 * and m_running the armed ones, with a flag in the timer telling whether it stands in m_running.
 * Arming appends and, with several timers, marks the order as unknown; sorting is put off until
 * CheckExpired, while TimeToExpired searches an unsorted set instead. Callbacks run inside
 * CheckExpired and may change the list, so no iterator is held across them.
 */
#include "Common/Utility/TimerList.h"

#include <algorithm>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/Timer.h"
#include "include/ResultCodes.h"

CTimerList::CTimerList() : m_bSorted(true) {}

CTimerList::~CTimerList()
{
    // Each release deletes its timer, whose destructor takes it off this
    // list: work on a copy.
    std::vector<std::pair<CTimer*, std::function<void()>>> releases;
    // Leaves m_releases empty, so when a released timer's destructor reaches RemoveTimer, it
    // cannot erase the entry whose function is running.
    releases.swap(m_releases);
    for (auto& release : releases) {
        release.second();
    }
    if (!m_timers.empty()) {
        APPLOG_DEBUG('E', "Deletion of timer list containing %d timers", static_cast<int>(m_timers.size()));
        // The timers outlive the list: leave them unbound so that their own
        // destructors touch no list.
        for (CTimer* timer : m_timers) {
            if (timer != nullptr) {
                timer->m_pList = nullptr;
                timer->m_bOnRunningList = false;
            }
        }
    }
}

long CTimerList::AddTimer(CTimer* timer)
{
    if (timer == nullptr) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    // Refuses a timer that is already bound, which keeps duplicates out of m_timers.
    long rc = timer->setTimerList(this);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimer::setTimerList", rc);
        return rc;
    }
    timer->m_bOnRunningList = false;
    m_timers.push_back(timer);
    return 0;
}

long CTimerList::RemoveTimer(CTimer* timer)
{
    if (timer == nullptr) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    auto it = std::find(m_timers.begin(), m_timers.end(), timer);
    if (it == m_timers.end()) {
        return TIMERLIST_ERROR_TIMER_NOT_FOUND;
    }
    m_timers.erase(it);
    // Without this, the list's destructor would later run a release for a timer that is already
    // deleted.
    m_releases.erase(std::remove_if(m_releases.begin(), m_releases.end(),
                                    [timer](const std::pair<CTimer*, std::function<void()>>& release) {
                                        return release.first == timer;
                                    }),
                     m_releases.end());

    long rc = 0;
    if (timer->m_pList != this) {
        rc = TIMERLIST_ERROR_BAD_PARAMETER;
    } else if (timer->m_bOnRunningList) {
        timer->m_bOnRunningList = false;
        auto running = std::find(m_running.begin(), m_running.end(), timer);
        if (running == m_running.end()) {
            rc = TIMERLIST_ERROR_TIMER_NOT_FOUND;
        } else {
            eraseRunningAt(static_cast<size_t>(running - m_running.begin()));
        }
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimerList::removeTimerFromRunning", rc);
    }
    // Unbound even when rc is an error: the timer has left m_timers, so its destructor must not
    // come back here.
    timer->m_pList = nullptr;
    return rc;
}

// The timer has to be bound here, because RemoveTimer is what drops the entry if the timer is
// deleted early. Hand a timer over once: the destructor runs every entry still stored.
long CTimerList::ReleaseAtEnd(CTimer* timer, std::function<void()> release)
{
    if (timer == nullptr || timer->m_pList != this || !release) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    m_releases.emplace_back(timer, std::move(release));
    return 0;
}

long CTimerList::addTimerToRunning(CTimer* timer)
{
    if (timer == nullptr || timer->m_pList != this) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    // A restarted timer is already in the set; a second entry would stay behind on removal, which
    // erases just one.
    if (!timer->m_bOnRunningList) {
        m_running.push_back(timer);
        timer->m_bOnRunningList = true;
    }
    // A restart moves the expiry in place, so any change among several
    // timers may break the order.
    m_bSorted = (m_running.size() == 1);
    return 0;
}

long CTimerList::removeTimerFromRunning(CTimer* timer)
{
    if (timer == nullptr || timer->m_pList != this) {
        return TIMERLIST_ERROR_BAD_PARAMETER;
    }
    if (!timer->m_bOnRunningList) {
        return 0;
    }
    timer->m_bOnRunningList = false;
    auto it = std::find(m_running.begin(), m_running.end(), timer);
    if (it == m_running.end()) {
        return TIMERLIST_ERROR_TIMER_NOT_FOUND;
    }
    eraseRunningAt(static_cast<size_t>(it - m_running.begin()));
    return 0;
}

// With [A, B, C, D] unsorted, removing index 1 gives [A, D, C] without shifting the rest. A sorted
// set is shifted instead, so its order and m_bSorted stay true.
void CTimerList::eraseRunningAt(size_t index)
{
    // An unsorted set has no order to keep: fill the hole with the last entry.
    if (!m_bSorted && index + 1 != m_running.size()) {
        m_running[index] = m_running.back();
        m_running.pop_back();
    } else {
        m_running.erase(m_running.begin() + static_cast<std::ptrdiff_t>(index));
    }
    if (m_running.size() <= 1) {
        m_bSorted = true;
    }
}

int CTimerList::compareTimers(const CTimer* const* first, const CTimer* const* second)
{
    const CTimer* a = *first;
    const CTimer* b = *second;
    bool aRunning = (a != nullptr && a->IsRunning());
    bool bRunning = (b != nullptr && b->IsRunning());
    if (!aRunning || !bRunning) {
        // A running first and an idle second give 0 - 1 = -1, so the running one comes first; two
        // idle ones give 0.
        return static_cast<int>(!aRunning) - static_cast<int>(!bRunning);
    }
    return a->m_expiry.CompareTime(b->m_expiry);
}

long CTimerList::validateRunningEntry(const CTimer* timer, const char* function) const
{
    if (timer == nullptr) {
        CAppLog::LogDebugMessage(function, __FILE__, __LINE__, 'E',
                                 "Timer running list contains a NULL timer pointer");
        return TIMERLIST_ERROR_NULL_POINTER;
    }
    // An entry without an expiry means the set and the timer disagree; the callers then stop with
    // the error rather than fire it.
    if (!timer->IsRunning()) {
        CAppLog::LogDebugMessage(function, __FILE__, __LINE__, 'E',
                                 "Timer running list contains a timer that is not running");
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    }
    return 0;
}

long CTimerList::CheckExpired()
{
    if (m_running.empty()) {
        return 0;
    }
    if (!m_bSorted) {
        std::sort(m_running.begin(), m_running.end(),
                  [](const CTimer* a, const CTimer* b) { return compareTimers(&a, &b) < 0; });
        m_bSorted = true;
    }

    // One reading for the whole pass: a timer due later than this is left
    // for the next pass, even if it falls due while callbacks run.
    CTimeVal passTime;
    passTime.TimeStamp();

    while (!m_running.empty()) {
        // Read anew on each turn, since a callback may have added, stopped or deleted timers.
        CTimer* timer = m_running.front();
        long rc = validateRunningEntry(timer, "CheckExpired");
        if (rc != 0) {
            return rc;
        }
        // An expiry equal to passTime counts as due. A callback that restarts its timer with 1 ms
        // or more lands after passTime, so that timer does not fire twice in one pass.
        if (timer->m_expiry.CompareTime(passTime) > 0) {
            return 0;
        }
        // Off the running set before the callback, so that the callback may
        // restart, stop or delete this very timer.
        timer->m_bOnRunningList = false;
        // eraseRunningAt would move the last entry to the front if a callback had left the set
        // marked unsorted; a plain erase keeps the others in sequence.
        m_running.erase(m_running.begin());
        if (m_running.size() <= 1) {
            m_bSorted = true;
        }
        rc = timer->processExpiredTimer();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTimer::processExpiredTimer", rc);
            return rc;
        }
    }
    return 0;
}

long CTimerList::TimeToExpired(unsigned long& milliseconds)
{
    if (m_running.empty()) {
        milliseconds = 0xFFFFFFFFUL;
        return 0;
    }
    CTimer* earliest = m_running.front();
    long rc = validateRunningEntry(earliest, "TimeToExpired");
    if (rc != 0) {
        return rc;
    }
    // In a sorted set the front is already the earliest. Otherwise a linear search finds it and
    // leaves the sorting to CheckExpired.
    if (!m_bSorted && m_running.size() > 1) {
        for (size_t i = 1; i < m_running.size(); ++i) {
            CTimer* timer = m_running[i];
            rc = validateRunningEntry(timer, "TimeToExpired");
            if (rc != 0) {
                return rc;
            }
            if (timer->m_expiry.CompareTime(earliest->m_expiry) < 0) {
                earliest = timer;
            }
        }
    }
    rc = earliest->TimeToExpired(milliseconds);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimer::TimeToExpired", rc);
    }
    return rc;
}
