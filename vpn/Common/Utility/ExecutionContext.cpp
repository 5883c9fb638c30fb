/*
 * Keeps at most one registered context per instance id, in a static vector with an acquisition
 * count for each slot, and runs the wait step that serves a context's events and timers. A context
 * must be created before it can be acquired, and the creator as well as each successful acquirer
 * owes one release. The last release deletes the object. Access to the vector goes through one
 * static lock.
 */
#include "Common/Utility/ExecutionContext.h"

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

CManualLock CExecutionContext::sm_AcquisitionLock(500);
std::vector<CExecutionContext::INSTANCE_INFO> CExecutionContext::sm_InstanceVector;
const CExecutionContext::INSTANCE_INFO CExecutionContext::instanceInfoInit = {nullptr, 0};

namespace {
// Used when the timer list cannot say how long to wait.
const uint32_t kDefaultEventWaitMs = 1000;
}  // namespace

CExecutionContext::CExecutionContext(long& result, INSTANCE_ID instanceId) : m_instanceId(instanceId)
{
    result = 0;
}

CExecutionContext::~CExecutionContext()
{
    // Members go in reverse order: the timer list, then the event list.
}

long CExecutionContext::CreateMultitonInstance(CExecutionContext*& instance, INSTANCE_ID instanceId)
{
    instance = nullptr;
    CManualLockGuard hold(sm_AcquisitionLock);
    if (sm_InstanceVector.size() <= instanceId) {
        // The id is the index, so creating id 3 in an empty vector makes four slots, the unused
        // ones holding null and zero.
        sm_InstanceVector.resize(static_cast<size_t>(instanceId) + 1, instanceInfoInit);
    }
    // This reference would dangle after a resize; the lock held here keeps another creation from
    // causing one.
    INSTANCE_INFO& slot = sm_InstanceVector[instanceId];
    if (slot.pInstance != nullptr || slot.acquisitionCount != 0) {
        APPLOG_DEBUG('E', "Attempting to create a multiton instance class that already exists");
        return EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED;
    }
    long result = 0;
    slot.pInstance = new CExecutionContext(result, instanceId);
    // The creator's own reference is counted: create gives 1, one acquire 2, and two releases then
    // delete the context.
    slot.acquisitionCount = 1;
    instance = slot.pInstance;
    return 0;
}

// Never creates a context; it returns null for an id without one, and in that case nothing is
// counted and no release is due.
CExecutionContext* CExecutionContext::acquireInstance(INSTANCE_ID instanceId)
{
    CManualLockGuard hold(sm_AcquisitionLock);
    if (instanceId >= sm_InstanceVector.size()) {
        return nullptr;
    }
    INSTANCE_INFO& slot = sm_InstanceVector[instanceId];
    if (slot.pInstance != nullptr) {
        ++slot.acquisitionCount;
    }
    return slot.pInstance;
}

uint32_t CExecutionContext::GetAcquisitionCount(INSTANCE_ID instanceId)
{
    CManualLockGuard hold(sm_AcquisitionLock);
    if (instanceId >= sm_InstanceVector.size()) {
        return 0;
    }
    return sm_InstanceVector[instanceId].acquisitionCount;
}

void CExecutionContext::releaseInstance()
{
    // The whole release, deletion included, runs under the registry lock so
    // that no acquire can hand out a context that is being deleted.
    CManualLockGuard hold(sm_AcquisitionLock);
    if (m_instanceId >= sm_InstanceVector.size()) {
        APPLOG_DEBUG('W',
                     "Releasing an execution context instance that does not exist in the "
                     "multiton vector");
        // An object the registry does not know has no count to consult, so it is deleted at once.
        delete this;
        return;
    }
    INSTANCE_INFO& slot = sm_InstanceVector[m_instanceId];
    if (slot.pInstance != this) {
        APPLOG_DEBUG('W',
                     "Releasing an execution context instance that does not match the "
                     "multiton vector");
        delete this;
        return;
    }
    if (slot.acquisitionCount > 1) {
        --slot.acquisitionCount;
        return;
    }
    if (slot.acquisitionCount == 0) {
        APPLOG_DEBUG('E',
                     "Releasing an execution context instance with a multiton acquisition "
                     "count of zero");
    }
    // Clearing the slot lets the same id be created again later. The guard refers to the static
    // lock, not to a member, so it can still unlock after the object is gone.
    slot = instanceInfoInit;
    delete this;
}

// Waits for events no longer than the timer list allows, then has the timers checked. With noWait
// the event wait gets a zero timeout. A return of 0 does not tell whether an event arrived or the
// wait timed out.
long CExecutionContext::WaitOnTimersAndEvents(bool noWait)
{
    long rc = 0;
    if (noWait) {
        rc = m_eventList.WaitOnEvents(0, true);
    } else {
        unsigned long waitMs = 0;
        long timerRc = m_timerList.TimeToExpired(waitMs);
        if (timerRc != 0) {
            APPLOG_RETURN_CODE_MSG('W', "CTimerList::TimeToExpired", timerRc,
                                   "Defaulting to %d ms event wait", static_cast<int>(kDefaultEventWaitMs));
            waitMs = kDefaultEventWaitMs;
        }
        rc = m_eventList.WaitOnEvents(static_cast<uint32_t>(waitMs), true);
    }
    // A timeout is the expected way to wake for a timer, so it goes on to the timer check; other
    // failures return before it.
    if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
        APPLOG_RETURN_CODE('E', "CEventList::WaitOnEvents", rc);
        return rc;
    }
    rc = m_timerList.CheckExpired();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimerList::CheckExpired", rc);
        return rc;
    }
    return 0;
}
