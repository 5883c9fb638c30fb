/*
 * Arms, stops and fires a one-shot timer that counts as armed while m_expiry is nonzero.
 * StartTimer sets the expiry and then enters the timer in its list's running set; on firing, the
 * timer leaves that set first, then the expiry is cleared, and the callback comes last. Timer and
 * list refer to each other, so binding goes through AddTimer and deletion through RemoveTimer to
 * keep both sides in step. A timer without a list can still be armed, but its user has to call its
 * own CheckExpired.
 */
#include "Common/Utility/Timer.h"

#include "Common/Logging/AppLog.h"
#include "Common/Utility/TimerList.h"
#include "include/ResultCodes.h"

CTimer::CTimer(long& result, CTimerList* list, TimerCallbackFunc callback, void* context, unsigned long id)
    : m_pList(nullptr),
      m_bOnRunningList(false),
      m_pCallbackObject(nullptr),
      m_pCallbackFunction(callback),
      m_pContext(context),
      m_id(id)
{
    basicConstructor(result, list);
}

CTimer::CTimer(long& result, CTimerList* list, ITimerCB* callback, void* context, unsigned long id)
    : m_pList(nullptr),
      m_bOnRunningList(false),
      m_pCallbackObject(callback),
      m_pCallbackFunction(nullptr),
      m_pContext(context),
      m_id(id)
{
    basicConstructor(result, list);
}

void CTimer::basicConstructor(long& result, CTimerList* list)
{
    result = 0;
    if (list != nullptr) {
        result = list->AddTimer(this);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CTimerList::AddTimer", result);
            CAppLog::LogReturnCode("CTimer", __FILE__, __LINE__, 'E', "CTimer::basicConstructor",
                                   static_cast<unsigned int>(result), nullptr, nullptr);
            return;
        }
    }
    // With a list, setTimerList has already refused a timer without a callback; this catches one
    // made without a list.
    if (m_pCallbackObject == nullptr && m_pCallbackFunction == nullptr) {
        result = TIMER_ERROR_BAD_PARAMETER;
    }
}

CTimer::~CTimer()
{
    // Null when the binding failed or the list ended first, and then there is nothing to remove.
    if (m_pList != nullptr) {
        long rc = m_pList->RemoveTimer(this);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTimerList::RemoveTimer", rc);
        }
    }
}

void CTimer::EmptyOnTimerExpired(void* /*context*/, unsigned long /*id*/) {}

long CTimer::StartTimer(unsigned long milliseconds)
{
    // 2,500 ms becomes 2 s and 500,000 microseconds, which keeps the microseconds in range.
    CTimeVal delay(static_cast<long long>(milliseconds / 1000),
                   static_cast<long>((milliseconds % 1000) * 1000));
    m_expiry.TimeStamp();
    m_expiry += delay;
    if (m_pList != nullptr) {
        long rc = m_pList->addTimerToRunning(this);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTimerList::addTimerToRunning", rc);
            // The list did not take the timer, so it must not look armed to IsRunning.
            m_expiry.Clear();
            return rc;
        }
    }
    return 0;
}

long CTimer::StopTimer()
{
    m_expiry.Clear();
    if (m_pList != nullptr) {
        long rc = m_pList->removeTimerFromRunning(this);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTimerList::removeTimerFromRunning", rc);
            return rc;
        }
    }
    return 0;
}

// A result of 0 means either not due yet or fired with success.
long CTimer::CheckExpired()
{
    if (!IsRunning()) {
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    }
    CTimeVal now;
    now.TimeStamp();
    if (m_expiry.CompareTime(now) > 0) {
        return 0;
    }
    if (m_pList != nullptr) {
        long rc = m_pList->removeTimerFromRunning(this);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTimerList::removeTimerFromRunning", rc);
            return rc;
        }
    }
    long rc = processExpiredTimer();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimer::processExpiredTimer", rc);
    }
    return rc;
}

long CTimer::processExpiredTimer()
{
    // Cleared before the callback, so that a restart made inside it is not wiped afterwards.
    m_expiry.Clear();
    // The callback may restart or delete this timer: nothing of it is
    // touched once the callback has been called.
    if (m_pCallbackObject != nullptr) {
        m_pCallbackObject->OnTimerExpired(m_pContext, m_id);
        return 0;
    }
    if (m_pCallbackFunction != nullptr) {
        m_pCallbackFunction(m_pContext, m_id);
        return 0;
    }
    return TIMER_ERROR_NO_CALLBACK;
}

long CTimer::TimeToExpired(unsigned long& milliseconds)
{
    if (!IsRunning()) {
        return TIMER_ERROR_TIMER_NOT_RUNNING;
    }
    CTimeVal now;
    now.TimeStamp();
    CTimeVal left = m_expiry;
    left -= now;
    // Rounds down: 1 s 999,500 microseconds left gives 1,999, so a wait of this length can end
    // just before the expiry.
    milliseconds =
        static_cast<unsigned long>(left.tv_sec) * 1000UL + static_cast<unsigned long>(left.tv_usec / 1000);
    return 0;
}

// Sets only the timer's side of the binding; AddTimer enters it in the list's vector. A bound
// timer is refused, so it cannot join a second list.
long CTimer::setTimerList(CTimerList* list)
{
    if (list != nullptr) {
        if (m_pList != nullptr) {
            return TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST;
        }
        if (m_pCallbackObject == nullptr && m_pCallbackFunction == nullptr) {
            return TIMER_ERROR_NO_CALLBACK;
        }
    }
    m_pList = list;
    return 0;
}
