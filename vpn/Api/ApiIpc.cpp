/*
 * Runs the client's side of the link to the VPN agent on one thread: it attaches, negotiates
 * message types, exchanges a session key, then loops over events, timers and deferred work until
 * told to terminate. Senders put messages on m_sendQueue and raise m_pSendEvent; the loop's thread
 * writes them, and it also hands received messages to the matching process method, which passes
 * results to m_pOwner. Transport callbacks record a deferred action instead of closing the link
 * themselves. When the link is lost, m_pReattachTimer repeats the whole attach until it succeeds
 * or the failure limit is reached. m_lock guards the queue and the settings shared between
 * threads.
 */
#include "Api/ApiIpc.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "Api/AgentIfc.h"
#include "Api/Scripting/ScriptingMgr.h"
#include "Api/VPNStatsWriter.h"
#include "Common/IPC/CEvent.h"
#include "Common/IPC/EventList.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcTransport.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/ApiCommandTlv.h"
#include "Common/TLV/ConnectFailureTlv.h"
#include "Common/TLV/KeyExchangeTlv.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "Common/TLV/ProxyAuthentication.h"
#include "Common/TLV/SessionCommandTlv.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/TimerList.h"
#include "CommonCrypt/SingletonObfuscationMgr.h"
#include "include/ResultCodes.h"
#include "include/startparameters/StartParameters.h"

namespace {

// The main loop wakes at least this often to retry pending notices and prompts.
const uint32_t kMainLoopWaitMs = 300;
// One wait of the attach phase and one sleep of the first-attach retries.
const uint32_t kNestedWaitMs = 1000;
const uint32_t kFirstAttachSleepMs = 1000;

const char kLostConnectionNotice[] = "Lost connection to VPN service. Reattaching...";
const char kUnableToContactNotice[] = "Unable to contact the VPN service. Please restart the application.";
const char kFipsConflictNotice[] = "The VPN GUI and Agent Process are not both in FIPS Mode.";
// Passed to sendTerminationNotice as milliseconds: the notice shows at once and the exit notice
// follows about 4 seconds later, when m_pTerminateTimer expires.
const uint64_t kFipsConflictDelayMs = 4000;

// Active client policy bits of the negotiation answer.
const uint32_t kPolicyTrustedNetworkDetection = 0x1;
// Compared with the client's own m_bFipsMode; a difference in either direction starts the delayed
// termination.
const uint32_t kPolicyFips = 0x2;
const uint32_t kPolicyAlwaysOn = 0x4;

// The agent's public key, read into buffer; false (logged) when it cannot be.
bool ReadAgentPublicKey(CKeyExchangeTLV& request, std::vector<unsigned char>& buffer, unsigned int& keyLength)
{
    // The first call passes a null pointer only to learn the length, so
    // TLV_ERROR_INSUFFICIENT_BUFFER is the one good answer here. Success without a buffer makes no
    // sense and is reported as APIIPC_ERROR_UNEXPECTED.
    unsigned char* none = nullptr;
    long rc = request.GetPublicKey(none, keyLength);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        APPLOG_RETURN_CODE('E', "CKeyExchangeTLV::GetPublicKey", rc == 0 ? APIIPC_ERROR_UNEXPECTED : rc);
        return false;
    }
    buffer.assign(keyLength, 0);
    unsigned char* cursor = buffer.data();
    rc = request.GetPublicKey(cursor, keyLength);
    // A zero-length key is refused even when the call succeeds. takeAgentPublicKey relies on this:
    // it wipes the stored key through its first byte and so needs a key that is not empty.
    if (rc != 0 || keyLength == 0) {
        APPLOG_RETURN_CODE('E', "CKeyExchangeTLV::GetPublicKey", rc == 0 ? APIIPC_ERROR_UNEXPECTED : rc);
        return false;
    }
    return true;
}

}  // namespace

// Builds both timers and the send event on the execution context's lists. A constructor here
// reports failure through rc and still leaves an object, so a failed one is reset to null and the
// later code tests for null. Without a context all three stay null: initIpc then returns
// EXECUTIONCONTEXT_ERROR_NO_INSTANCE and run() skips its retries.
ApiIpc::ApiIpc(AgentIfc* owner, bool fipsMode, const Timing& timing)
    : m_context(CExecutionContext::acquireInstance(CExecutionContext::INSTANCE_ID_API_IPC)),
      m_bConnected(false),
      m_bNegotiated(false),
      m_bKeyExchanged(false),
      m_bInitialStateReceived(false),
      m_bSessionInfoRequested(false),
      m_bFipsMode(fipsMode),
      m_bTerminating(false),
      m_bTerminationNoticePending(false),
      m_terminationNoticeType(MsgType_Info),
      m_terminationDelayMs(0),
      m_exitCode(0),
      m_reattachFailureCount(0),
      m_applicationOperatingMode(0),
      m_requestedBitmap(0),
      m_initialStateLimitMs(timing.initialStateLimitMs),
      m_pOwner(owner),
      m_pObfuscationMgr(nullptr),
      m_pendingProxyPrompt(""),
      m_lock(500),
      m_deferredAction(DEFERRED_NONE),
      m_timing(timing)
{
    if (!m_context) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<CExecutionContext>", EXECUTIONCONTEXT_ERROR_NO_INSTANCE);
        return;
    }
    long rc = 0;
    m_pTerminateTimer = std::make_unique<CTimer>(rc, &m_context->GetTimerList(), this, nullptr, TIMER_TERMINATE);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimer::CTimer", rc);
        m_pTerminateTimer.reset();
    }
    m_pReattachTimer = std::make_unique<CTimer>(rc, &m_context->GetTimerList(), this, nullptr, TIMER_REATTACH);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimer::CTimer", rc);
        m_pReattachTimer.reset();
    }
    // The 1 comes back as data in callbackHandler, which ignores other values, and this comes back
    // as its context.
    m_pSendEvent = std::make_unique<CCEvent>(rc, &m_context->GetEventList(), CCEvent::EVENT_TYPE_PERMANENT,
                                             &ApiIpc::callbackHandler, this, 1, -1, CCEvent::EVENT_HANDLE_READ,
                                             nullptr);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        m_pSendEvent.reset();
    }
}

// Timers and the send event go first because they call back into this object, and the transport
// goes before the queue and the key manager.
ApiIpc::~ApiIpc()
{
    {
        CManualLockGuard guard(m_proxyRequestLock);
        m_pPendingProxyRequest.reset();
    }
    m_pTerminateTimer.reset();
    m_pReattachTimer.reset();
    m_pSendEvent.reset();
    {
        CManualLockGuard guard(m_hostSelectionLock);
        m_pHostSelectionRequest.reset();
    }
    m_pTransport.reset();
    m_sendQueue.clear();
    if (m_pObfuscationMgr != nullptr) {
        // Gives back the instance that takeAgentPublicKey obtained from createSingletonInstance;
        // it is released, not deleted, because the manager is a singleton.
        m_pObfuscationMgr->releaseInstance();
        m_pObfuscationMgr = nullptr;
    }
    // Freeing a std::string does not clear its bytes, so the key is overwritten first. The test
    // for empty covers an object that never completed a key exchange.
    if (!m_agentPublicKey.empty()) {
        SecureWipe(&m_agentPublicKey[0], m_agentPublicKey.size());
    }
}

// Can only lower the limit, and ignores 0. With a limit of 5000, a call with 2000 sets 2000, and a
// later call with 3000 changes nothing. initiateAgentConnection reads the value when it starts its
// deadline, so a change made after that counts from the next attach.
void ApiIpc::shortenInitialStateLimit(uint32_t limitMs)
{
    CManualLockGuard guard(m_lock);
    if (limitMs > 0 && limitMs < m_initialStateLimitMs) {
        m_initialStateLimitMs = limitMs;
    }
}

// Stores what initIpc will send in the negotiation, so it has to run before the thread attaches.
// wantsFull wins over managementClient: with both true the request is BITMAP_FULL.
void ApiIpc::initialize(const std::string& clientName, bool wantsFull, bool managementClient,
                        unsigned int applicationOperatingMode)
{
    CManualLockGuard guard(m_lock);
    m_applicationOperatingMode = applicationOperatingMode;
    if (wantsFull) {
        m_requestedBitmap = BITMAP_FULL;
    } else if (managementClient) {
        m_requestedBitmap = BITMAP_MANAGEMENT;
    } else {
        m_requestedBitmap = BITMAP_UI_ONLY;
    }
    m_clientName = clientName;
}

// The value can change after initialize: a UI-only grant makes OnNegotiateMessageTypesComplete
// store BITMAP_UI_ONLY, and later re-attaches then ask for just that.
uint32_t ApiIpc::getRequestedBitmap()
{
    CManualLockGuard guard(m_lock);
    return m_requestedBitmap;
}

// Only sets the flag. The thread acts on it at its next check, so the link is still open when this
// returns, and run() writes the queued messages before closing it.
void ApiIpc::setTerminating(bool terminating)
{
    CManualLockGuard guard(m_lock);
    m_bTerminating = terminating;
}

bool ApiIpc::isTerminating()
{
    CManualLockGuard guard(m_lock);
    return m_bTerminating;
}

// ---------------------------------------------------------------------------
// The thread body

void ApiIpc::run()
{
    // A thread started by a retried attach gets its own ten re-attaches.
    m_reattachFailureCount = 0;
    long rc = initiateAgentConnection();
    if (rc != 0 && m_context) {
        // The first attach failed: the re-attach timer retries it.
        for (;;) {
            // Each pass sleeps, lets CheckExpired fire the re-attach timer and then looks at the
            // outcome. The attach itself happens inside OnTimerExpired, which calls
            // initiateAgentConnection and waits for events there, so this loop needs no event wait
            // of its own.
            if (isTerminating()) {
                break;
            }
            // Tested before the timer, because a successful re-attach also leaves the timer
            // stopped and would otherwise look like giving up.
            if (m_bConnected) {
                rc = 0;
                break;
            }
            // A stopped timer means no further attempt is coming. This is the normal way out for a
            // management client, for which initiateAgentConnection does not start the timer after
            // a failed initIpc.
            if (m_pReattachTimer == nullptr || !m_pReattachTimer->IsRunning()) {
                break;
            }
            usleep(std::min(kFirstAttachSleepMs, m_timing.reattachDelayMs) * 1000);
            long timerRc = m_context->GetTimerList().CheckExpired();
            if (timerRc != 0) {
                APPLOG_RETURN_CODE('E', "CTimerList::CheckExpired", timerRc);
                break;
            }
            long deferredRc = processDeferredIpcCallbackAction();
            if (deferredRc != 0) {
                APPLOG_RETURN_CODE('W', "ApiIpc::processDeferredIpcCallbackAction", deferredRc);
            }
        }
        if (m_bConnected) {
            rc = 0;
        }
    }

    // Signalled on success and on failure alike, and only after the first-attach retries have
    // ended, so whoever waits for the attach learns of the end in both cases.
    m_pOwner->activateAttachEvent();

    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ApiIpc::initiateAgentConnection", rc);
        terminateIpc();
        return;
    }

    for (;;) {
        if (isTerminating()) {
            // A client that disconnects and then detaches at once must not
            // lose the disconnect it was told was sent.
            flushSendQueue();
            terminateIpc();
            return;
        }
        // A timeout is the ordinary result when nothing arrives and just lets the periodic work
        // below run. Another error sets the terminating flag, so the next pass flushes the queue
        // and leaves.
        long waitRc = m_context->GetEventList().WaitOnEvents(kMainLoopWaitMs, false);
        if (waitRc != 0 && waitRc != EVENT_ERROR_WAIT_TIMEOUT) {
            APPLOG_RETURN_CODE('E', "CEventList::WaitOnEvents", waitRc);
            setTerminating(true);
        }
        // The flag is cleared before the notice is sent, so one request gives one notice.
        if (m_bTerminationNoticePending) {
            m_bTerminationNoticePending = false;
            long noticeRc = sendTerminationNotice(m_terminationDelayMs, m_terminationNoticeText,
                                                  m_terminationNoticeType, m_exitCode);
            if (noticeRc != 0) {
                APPLOG_RETURN_CODE('E', "ApiIpc::sendTerminationNotice", noticeRc);
            }
        }
        if (m_pOwner->isAgentRequestPending()) {
            m_pOwner->sendProxyPrompts(m_pendingProxyPrompt);
        }
        m_pOwner->checkStateBounds();
        long timerRc = m_context->GetTimerList().CheckExpired();
        if (timerRc != 0) {
            APPLOG_RETURN_CODE('E', "CTimerList::CheckExpired", timerRc);
            setTerminating(true);
        }
        // A nonzero code here reports that a deferred action was carried out, so it is logged as a
        // warning and the loop goes on. After a reinit the link is down and the re-attach timer,
        // checked above on later passes, brings it back.
        long deferredRc = processDeferredIpcCallbackAction();
        if (deferredRc != 0) {
            APPLOG_RETURN_CODE('W', "ApiIpc::processDeferredIpcCallbackAction", deferredRc);
        }
    }
}

// One complete attach: connect, negotiate, exchange keys, then ask for the agent's state and wait
// for it. It is called by run() for the first attempt and by OnTimerExpired for each retry, so in
// a retry its waits are nested inside the outer CheckExpired.
long ApiIpc::initiateAgentConnection()
{
    long rc = initIpc();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ApiIpc::initIpc", rc);
        // terminateIpc stops the re-attach timer, so the timer must be started after it; in the
        // opposite order no retry would come. A management client gets no retry here.
        terminateIpc();
        if (getRequestedBitmap() != BITMAP_MANAGEMENT) {
            startReattachTimer();
        }
        return rc;
    }
    m_pOwner->setConnectedToAgent(true);

    CTimer deadline(rc, &m_context->GetTimerList(), &CTimer::EmptyOnTimerExpired, nullptr, 0);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimer::CTimer", rc);
        return rc;
    }
    // Copied under the lock, since shortenInitialStateLimit may change it from another thread, and
    // the lock is released before the waiting starts.
    uint32_t stateLimitMs = 0;
    {
        CManualLockGuard guard(m_lock);
        stateLimitMs = m_initialStateLimitMs;
    }
    rc = deadline.StartTimer(stateLimitMs);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimer::StartTimer", rc);
        return rc;
    }
    if (!requestCurrentState()) {
        APPLOG_RETURN_CODE_MSG('E', "ApiIpc::requestCurrentState", APIIPC_ERROR_STATE_REQUEST_FAILED,
                               "Failed to request initial state.");
        return APIIPC_ERROR_STATE_REQUEST_FAILED;
    }
    for (;;) {
        // Running out of time is logged but still returns 0: the link is negotiated and usable,
        // and the state can arrive later through the main loop. Termination takes the same way
        // out, and run() sees the flag itself.
        if (isTerminating() || !deadline.IsRunning()) {
            if (!m_bInitialStateReceived) {
                APPLOG_DEBUG('E', "Initial state not received as expected.");
            }
            return 0;
        }
        if (m_bInitialStateReceived) {
            return 0;
        }
        // A nonzero result includes a deferred terminate or reinit, after which the transport is
        // gone and waiting for the state would be pointless.
        rc = nestedEventWaitAndTimerCheck();
        if (rc != 0) {
            return rc;
        }
    }
}

// Starts from nothing on every attempt: the flags of the former link are cleared and its transport
// dropped, so a negotiation, key or state from before cannot count for the new link.
long ApiIpc::initIpc()
{
    m_bConnected = false;
    m_bNegotiated = false;
    m_bKeyExchanged = false;
    m_bInitialStateReceived = false;
    terminateIpc();
    if (!m_context) {
        return EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
    }

    long rc = 0;
    m_pTransport = std::make_unique<CIpcTransport>(rc, this, nullptr);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIpcTransport::CIpcTransport", rc);
        return rc;
    }
    rc = m_pTransport->connectIpc(CExecutionContext::INSTANCE_ID_API_IPC, IPCDEPOT_ID_AGENT, 0);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIpcTransport::connectIpc", rc);
        return rc;
    }
    // Set before the negotiation because awaitNegotiation treats a false value as a lost link.
    // From here on it means the transport is connected, not that message types or keys are agreed.
    m_bConnected = true;

    uint32_t bitmap = 0;
    std::string name;
    uint32_t mode = 0;
    {
        // The three settings are copied together under the lock so that they belong to the same
        // initialize call, and the transport is then called without holding it.
        CManualLockGuard guard(m_lock);
        bitmap = m_requestedBitmap;
        name = m_clientName;
        mode = m_applicationOperatingMode;
    }
    rc = m_pTransport->negotiateMessageTypes(bitmap, name, mode);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIpcTransport::negotiateMessageTypes", rc);
        return rc;
    }

    return awaitNegotiation();
}

// Waits, within the negotiation limit, until the message types are
// negotiated and (on a full or management link) the keys exchanged.
long ApiIpc::awaitNegotiation()
{
    // The timer logs its own failures to join its list or to start.
    long rc = 0;
    // The deadline's callback is empty; only IsRunning is asked. It is looked at between waits of
    // up to kNestedWaitMs, so a limit of 2500 ms may be noticed only at about 3000 ms.
    CTimer deadline(rc, &m_context->GetTimerList(), &CTimer::EmptyOnTimerExpired, nullptr, 0);
    if (rc != 0) {
        return rc;
    }
    rc = deadline.StartTimer(m_timing.negotiationLimitMs);
    if (rc != 0) {
        return rc;
    }
    for (;;) {
        // A client that gave up on the attach (or a detach) must not be held
        // here for the rest of the negotiation limit.
        if (isTerminating()) {
            APPLOG_RETURN_CODE_MSG('W', "ApiIpc::initIpc", APIIPC_ERROR_IPC_TERMINATED,
                                   "Attach stopped before the negotiation and key exchange ended.");
            return APIIPC_ERROR_IPC_TERMINATED;
        }
        // Dispatches the transport callbacks that set m_bNegotiated and m_bKeyExchanged. If the
        // answer asked for a reinit or terminate, the nonzero code ends the attach here, before
        // the flags are tested; this matters because a refused UI-only grant has already set
        // m_bNegotiated.
        rc = nestedEventWaitAndTimerCheck();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ApiIpc::nestedEventWaitAndTimerCheck", rc);
            return rc;
        }
        // Worked out anew on each pass, because the negotiation answer sets these owner flags
        // during the wait. A UI-only link needs no key and finishes as soon as it is negotiated.
        bool keyed = m_pOwner->isFullAgentConnection() || m_pOwner->isMgmtAgentConnection();
        // Success is tested before the deadline, so an answer that arrives during the last wait
        // still counts.
        if (m_bConnected && m_bNegotiated && (m_bKeyExchanged || !keyed)) {
            return 0;
        }
        // Also reached when the agent grants an unknown bitmap: OnNegotiateMessageTypesComplete
        // clears m_bConnected to end the attach this way.
        if (!m_bConnected) {
            APPLOG_DEBUG('E', "Not connected to the agent.");
            return APIIPC_ERROR_UNEXPECTED;
        }
        if (deadline.IsRunning()) {
            continue;
        }
        if (!m_bNegotiated) {
            APPLOG_DEBUG('E', "Not connected to the agent.");
        } else {
            APPLOG_DEBUG('E', "Failed to exchange keys for obfuscating IPC");
        }
        return APIIPC_ERROR_UNEXPECTED;
    }
}

// Can be called repeatedly: with no transport and a stopped timer there is little left to do. It
// destroys the transport, so it must not run inside a transport callback. m_sendQueue is left
// alone, which is why run() flushes it beforehand when it ends.
void ApiIpc::terminateIpc()
{
    m_bConnected = false;
    m_activeHostName.clear();
    if (m_pTransport != nullptr) {
        long rc = m_pTransport->terminateIpcConnection();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CIpcTransport::terminateIpcConnection", rc);
        }
        m_pTransport.reset();
    }
    if (m_pReattachTimer != nullptr) {
        long rc = m_pReattachTimer->StopTimer();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTimer::StopTimer", rc);
        }
    }
}

// The order matters, since terminateIpc stops the very timer that startReattachTimer sets going.
void ApiIpc::reinitIpc()
{
    terminateIpc();
    startReattachTimer();
}

void ApiIpc::startReattachTimer()
{
    if (m_pReattachTimer == nullptr) {
        APPLOG_RETURN_CODE('E', "CTimer::StartTimer", APIIPC_ERROR_NULL_POINTER);
        return;
    }
    long rc = m_pReattachTimer->StartTimer(m_timing.reattachDelayMs);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimer::StartTimer", rc);
    }
}

// One step of the attach phase, standing in for the main loop while that is not running. The
// result is 0 when the caller may go on waiting, which includes a wait that timed out.
long ApiIpc::nestedEventWaitAndTimerCheck()
{
    long rc = m_context->GetEventList().WaitOnEvents(kNestedWaitMs, false);
    if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
        APPLOG_RETURN_CODE('E', "CEventList::WaitOnEvents", rc);
        return rc;
    }
    rc = m_context->GetTimerList().CheckExpired();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimerList::CheckExpired", rc);
        return rc;
    }
    rc = processDeferredIpcCallbackAction();
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "ApiIpc::processDeferredIpcCallbackAction", rc);
    }
    // Unlike run(), this hands the deferred action's code to the caller, because the attach in
    // progress has lost its transport and must stop.
    return rc;
}

// ---------------------------------------------------------------------------
// Deferred actions: a transport callback must not tear its transport down,
// so it leaves the work to the loop.

void ApiIpc::setDeferredIpcCallbackAction(DeferredIpcCallbackAction action)
{
    CManualLockGuard guard(m_lock);
    m_deferredAction = action;
}

// Reads and clears in one locked step, so an action is carried out once and one set meanwhile from
// a callback is not wiped out unseen.
ApiIpc::DeferredIpcCallbackAction ApiIpc::getAndResetDeferredIpcCallbackAction()
{
    CManualLockGuard guard(m_lock);
    DeferredIpcCallbackAction action = m_deferredAction;
    m_deferredAction = DEFERRED_NONE;
    return action;
}

long ApiIpc::processDeferredIpcCallbackAction()
{
    switch (getAndResetDeferredIpcCallbackAction()) {
        case DEFERRED_TERMINATE:
            terminateIpc();
            return APIIPC_ERROR_IPC_TERMINATED;
        case DEFERRED_REINIT:
            reinitIpc();
            return APIIPC_ERROR_IPC_REINIT_INITIATED;
        case DEFERRED_NONE:
            break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Timers

long ApiIpc::sendTerminationNotice(uint64_t delayMs, const std::string& text, MessageType type, int exitCode)
{
    // Without a delay the client ends at once and no separate notice is sent; exitNotice carries
    // the text.
    if (delayMs == 0) {
        setTerminating(true);
        m_pOwner->exitNotice(text, exitCode);
        return 0;
    }
    // Kept for OnTimerExpired, which sends them in the exit notice. run() passes
    // m_terminationNoticeText itself as text, so this can be a self-assignment, which leaves the
    // string as it is.
    m_terminationNoticeText = text;
    m_exitCode = exitCode;
    m_pOwner->sendNotice(text, type, false);
    long rc = m_pTerminateTimer == nullptr
                  ? APIIPC_ERROR_NULL_POINTER
                  : m_pTerminateTimer->StartTimer(static_cast<unsigned long>(delayMs));
    // With no timer running, nothing would send the exit notice later, so it goes out now.
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimer::StartTimer", rc);
        m_pOwner->exitNotice(text, exitCode);
    }
    return 0;
}

// Both timers arrive here and id tells them apart. The re-attach timer fires once per start: a
// failed initIpc starts it again for the next attempt, and a successful attach leaves it stopped.
void ApiIpc::OnTimerExpired(void*, unsigned long id)
{
    if (id == TIMER_TERMINATE) {
        setTerminating(true);
        m_pOwner->exitNotice(m_terminationNoticeText, m_exitCode);
        return;
    }
    // A pending termination cancels the retry, so a client that is shutting down does not open a
    // new link.
    if (id != TIMER_REATTACH || isTerminating() || m_pOwner->isTerminateRequestPending()) {
        return;
    }
    APPLOG_DEBUG('W', "Lost connection to agent. Reattaching.");
    m_pOwner->sendNotice(kLostConnectionNotice, MsgType_Warn, false);
    long rc = initiateAgentConnection();
    if (rc == 0) {
        APPLOG_DEBUG('I', "Agent contacted.");
        m_reattachFailureCount = 0;
        return;
    }
    // Counts consecutive failures only, as a success sets it back to 0. The first attempt, made
    // directly by run(), is not counted. At the limit the terminating flag stops further attempts,
    // even though the failed attach may have started the timer again.
    ++m_reattachFailureCount;
    if (m_reattachFailureCount >= MAX_REATTACH_FAILURES) {
        setTerminating(true);
        APPLOG_DEBUG('E', "Max number of attempts reached. VPN service could not be contacted.");
        m_pOwner->sendFailureNotice(kUnableToContactNotice, static_cast<WMHintReason>(2));
    }
}

// ---------------------------------------------------------------------------
// Outbound queue

bool ApiIpc::sendIpcMessage(CIpcMessage* message)
{
    CManualLockGuard guard(m_lock);
    if (m_pSendEvent == nullptr || message == nullptr) {
        APPLOG_DEBUG('E', "Null pointer");
        return false;
    }
    m_sendQueue.push_back(CIpcMessagePtr(message));
    long rc = m_pSendEvent->SetEvent(true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SendIpc", rc);
        // Nobody will write it: hand it back so that the caller, who keeps
        // it on false, is its only owner. The lock kept the IPC thread away.
        auto it = std::find_if(m_sendQueue.rbegin(), m_sendQueue.rend(),
                               [message](const CIpcMessagePtr& queued) { return queued.get() == message; });
        if (it != m_sendQueue.rend()) {
            it->release();
            m_sendQueue.erase(std::next(it).base());
        }
        return false;
    }
    return true;
}

void ApiIpc::callbackHandler(void* context, int data)
{
    if (context != nullptr && data == 1) {
        static_cast<ApiIpc*>(context)->sendIpcCallbackHandler();
    }
}

// Writes one message per call, in the order queued, and raises the event again while more remain.
// Three queued messages therefore take three passes, and received messages and timers get their
// turn between them. Without a transport it returns before touching the queue, so nothing is lost.
void ApiIpc::sendIpcCallbackHandler()
{
    if (m_pTransport == nullptr) {
        return;
    }
    CIpcMessagePtr message;
    uint64_t ssoDecode = 0;
    {
        CManualLockGuard guard(m_lock);
        if (m_sendQueue.empty()) {
            return;
        }
        message = std::move(m_sendQueue.front());
        m_sendQueue.pop_front();
        // The frame's address is the mark set by sendSSODecodeRequest. It is cleared once matched,
        // so that a later frame allocated at the same address is not mistaken for it.
        if (message.get() == m_pSSODecodeFrame) {
            ssoDecode = m_ssoDecodeNumber;
            m_pSSODecodeFrame = nullptr;
        }
        if (!m_sendQueue.empty()) {
            long rc = m_pSendEvent->SetEvent(true);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "CCEvent::SetEvent", rc);
            }
        }
    }
    // Outside the lock: queueing must never wait for the socket.
    uint32_t requestId = 0;
    long rc = m_pTransport->writeIpc(*message, &requestId);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIpcTransport::writeIpc", rc);
        // May drop the transport directly because this runs from the send event, not from a
        // transport callback. The message that failed has already left the queue and is not sent
        // again after the re-attach.
        reinitIpc();
    } else if (ssoDecode != 0) {
        // Before any answer to it can be read: this thread reads them too.
        m_pOwner->onSSODecodeRequestWritten(ssoDecode, requestId);
    }
    message.reset();
}

// The count is taken once at the start, so messages queued during the flush cannot prolong it:
// with three waiting, at most three writes are made.
void ApiIpc::flushSendQueue()
{
    size_t queued = 0;
    {
        CManualLockGuard guard(m_lock);
        queued = m_sendQueue.size();
    }
    if (queued > 0) {
        APPLOG_DEBUG('I', "Writing %zu queued message(s) before the agent link closes", queued);
    }
    // A failed write drops the transport, which ends the flush.
    for (; queued > 0 && m_pTransport != nullptr; --queued) {
        sendIpcCallbackHandler();
    }
}

// Turns a TLV into a frame and queues it. The frame passes to the queue on success and is
// destroyed here on failure, so callers keep only their own TLV and have nothing to release.
long ApiIpc::queueMessage(const CIPCTLV& message)
{
    CIpcMessage* frame = nullptr;
    long rc = message.getIpcMessage(frame);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::getIpcMessage", rc);
        return rc;
    }
    if (!sendIpcMessage(frame)) {
        frame->destroyIpcMessage();
        return APIIPC_ERROR_UNEXPECTED;
    }
    return 0;
}

// Queues a copy, so the caller's message stays its own whatever the result.
long ApiIpc::SendIpcMessageToAgent(CIpcMessage& message)
{
    CIpcMessage* copy = nullptr;
    long rc = message.copyIpcMessage(copy);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIpcMessage::copyIpcMessage", rc);
        return rc;
    }
    if (!sendIpcMessage(copy)) {
        APPLOG_DEBUG('E', "sendIpcMessage returned failure");
        copy->destroyIpcMessage();
        return APIIPC_ERROR_UNKNOWN;
    }
    return 0;
}

bool ApiIpc::sendStartParams(CStartParameters& message) { return queueMessage(message) == 0; }

long ApiIpc::sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& message)
{
    long rc = queueMessage(message);
    // Only the failure to queue is logged here; queueMessage has already logged an error from
    // building the frame.
    if (rc == APIIPC_ERROR_UNEXPECTED) {
        APPLOG_RETURN_CODE('E', "ApiIpc::sendIpcMessage", rc);
    }
    return rc;
}

// Like queueMessage, but marks the frame so that onSSODecodeRequestWritten can tie the decode
// number to the request id, which is known only once the frame is written. decode must not be 0,
// as sendIpcCallbackHandler reads 0 as unmarked. There is one mark, so a second request made
// before the first is written takes it over.
long ApiIpc::sendSSODecodeRequest(const CNotifyAgentPreTunnelTlv& message, uint64_t decode)
{
    CIpcMessage* frame = nullptr;
    long rc = message.getIpcMessage(frame);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::getIpcMessage", rc);
        return rc;
    }
    {
        // Marked before it is queued, so the IPC thread cannot write it unmarked.
        CManualLockGuard guard(m_lock);
        m_pSSODecodeFrame = frame;
        m_ssoDecodeNumber = decode;
    }
    if (!sendIpcMessage(frame)) {
        {
            CManualLockGuard guard(m_lock);
            // Cleared before the frame is destroyed, since its address could be reused by another
            // message.
            m_pSSODecodeFrame = nullptr;
        }
        frame->destroyIpcMessage();
        APPLOG_RETURN_CODE('E', "ApiIpc::sendIpcMessage", APIIPC_ERROR_UNEXPECTED);
        return APIIPC_ERROR_UNEXPECTED;
    }
    return 0;
}

// True means the command was queued, not that the agent has received it.
bool ApiIpc::sendCommand(IPC_MESSAGE_ID id)
{
    if (!m_bConnected) {
        APPLOG_DEBUG('E', "Not connected to Agent.");
        return false;
    }
    long rc = 0;
    CSessionCommandTlv command(rc, id);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CSessionCommandTlv::CSessionCommandTlv", rc);
        return false;
    }
    return queueMessage(command) == 0;
}

// The answer comes back as MESSAGE_ID_STATE through OnIpcMessageReceived; initiateAgentConnection
// waits for it.
bool ApiIpc::requestCurrentState()
{
    if (!m_bConnected) {
        APPLOG_DEBUG('E', "Not connected to Agent.");
        return false;
    }
    long rc = 0;
    CStateTlv request(rc, CIpcResponseInfo::MainCallbackToken());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CStateTlv::CStateTlv", rc);
        return false;
    }
    return queueMessage(request) == 0;
}

bool ApiIpc::requestSessionInfo()
{
    if (!m_bConnected) {
        APPLOG_DEBUG('E', "Not connected to Agent.");
        m_bSessionInfoRequested = false;
        return false;
    }
    long rc = 0;
    CIPCTLV request(rc, MESSAGE_ID_SESSION_INFO, MESSAGE_TYPE_SESSION_INFO,
                    CIpcResponseInfo::MainCallbackToken());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::CIPCTLV", rc);
        m_bSessionInfoRequested = false;
        return false;
    }
    // True only while a request has really been queued; the failure paths above clear it, so an
    // old true does not outlive a failed attempt.
    m_bSessionInfoRequested = queueMessage(request) == 0;
    return m_bSessionInfoRequested;
}

VPNStats ApiIpc::getStats() { return VPNStats(m_stats); }

bool ApiIpc::exportStats(const std::string& path)
{
    VPNStatsWriter writer(m_stats);
    long rc = writer.ExportStats(path);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "VPNStatsWriter::exportStats", rc);
        return false;
    }
    return true;
}

void ApiIpc::forwardIPCMessage(CIpcMessage* message)
{
    long rc = m_pOwner->forwardIPCMessage(message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::forwardIPCMessage", rc);
    }
}

// ---------------------------------------------------------------------------
// Negotiation

void ApiIpc::OnNegotiateMessageTypesComplete(long result, uint32_t grantedBitmap, const std::string&,
                                             uint32_t activeClientPolicy, uint32_t numSameAppRegistrations,
                                             void*)
{
    // Handled through a deferred action because this is a transport callback. A management client
    // gives the link up, while the other kinds re-attach after the timer's delay.
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CIpcTransport::negotiateMessageTypes", result);
        setDeferredIpcCallbackAction(getRequestedBitmap() == BITMAP_MANAGEMENT ? DEFERRED_TERMINATE
                                                                               : DEFERRED_REINIT);
        return;
    }
    m_bNegotiated = true;
    bool full = false;
    bool management = false;
    switch (grantedBitmap) {
        case BITMAP_UI_ONLY:
            // The owner still remembers a full connection from the former link, so a UI-only grant
            // is a step down and is refused. Returning here leaves the owner's flag set, and the
            // next attempt is held to the same standard.
            if (m_pOwner->isFullAgentConnection()) {
                APPLOG_DEBUG('W', "Only recovered a diminished Agent connection. Retrying.");
                setDeferredIpcCallbackAction(DEFERRED_REINIT);
                return;
            }
            if (numSameAppRegistrations != 0) {
                m_pOwner->sendDuplicateNotice();
            }
            {
                CManualLockGuard guard(m_lock);
                m_requestedBitmap = BITMAP_UI_ONLY;
            }
            APPLOG_DEBUG('I', "Diminished Agent Connection (UI only) started.");
            break;
        case BITMAP_MANAGEMENT:
            APPLOG_DEBUG('I', "Diminished Agent Connection (management) started.");
            management = true;
            break;
        case BITMAP_FULL:
            APPLOG_DEBUG('I', "Master Agent Connection started.");
            full = true;
            break;
        default:
            // Ends the attach through awaitNegotiation. The code below still runs, with full and
            // management both false.
            m_bConnected = false;
            APPLOG_RETURN_CODE_MSG('E', "ApiIpc::OnNegotiateMessageTypesComplete", APIIPC_ERROR_BAD_PARAMETER,
                                   "unexpected message type bitmap 0x%x", grantedBitmap);
            break;
    }
    // awaitNegotiation uses these flags to decide whether a key exchange is needed, and
    // processKeyExchange uses the management flag to choose its tunnel scope, so they must be set
    // before the key message is handled.
    m_pOwner->setFullAgentConnection(full);
    m_pOwner->setMgmtAgentConnection(management);

    if ((activeClientPolicy & kPolicyTrustedNetworkDetection) != 0) {
        m_pOwner->setOperatingMode(OperatingMode_TND_ACTIVE);
    }
    if ((activeClientPolicy & kPolicyAlwaysOn) != 0) {
        m_pOwner->setOperatingMode(OperatingMode_ALWAYS_ON);
    }
    // On a mismatch the return below skips the statistics and the scripting manager. The link
    // stays up until the delayed termination ends the client.
    bool agentFips = (activeClientPolicy & kPolicyFips) != 0;
    if (agentFips != m_bFipsMode) {
        APPLOG_DEBUG('E', "Agent and API have conflicting ideas of FIPS mode: api=%i, agent=%i",
                     m_bFipsMode ? 1 : 0, agentFips ? 1 : 0);
        long rc = sendTerminationNotice(kFipsConflictDelayMs, kFipsConflictNotice, MsgType_Error, 0);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ApiIpc::sendTerminationNotice", rc);
        }
        return;
    }
    // Builds the combined mode for the statistics. A policy of 0x5 on a client without FIPS gives
    // OperatingMode_TND_ACTIVE and OperatingMode_ALWAYS_ON together.
    uint32_t mode = 0;
    if ((activeClientPolicy & kPolicyTrustedNetworkDetection) != 0) {
        mode |= OperatingMode_TND_ACTIVE;
    }
    if ((activeClientPolicy & kPolicyAlwaysOn) != 0) {
        mode |= OperatingMode_ALWAYS_ON;
    }
    if (m_bFipsMode) {
        mode |= OperatingMode_FIPS;
    }
    m_stats.setClientOperatingMode(mode);
    CScriptingMgr* scripting = CScriptingMgr::acquireInstance();
    if (scripting == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        return;
    }
    scripting->SetFullAgentConnection(full);
    // Pairs with acquireInstance above; the early return for a null instance has nothing to
    // release.
    CScriptingMgr::releaseInstance(scripting);
}

// Bitmaps 0 and 0xFFFFFFFF raise no notice. Otherwise bit 0x4 becomes the flag: 0x6 passes true,
// 0x3 passes false.
void ApiIpc::OnOtherApplicationNegotiation(uint32_t bitmap, const std::string& applicationName, void*)
{
    if (bitmap == 0 || bitmap == 0xFFFFFFFF) {
        return;
    }
    m_pOwner->sendOtherAppRegNotice(applicationName, (bitmap & 0x4) != 0);
}

// ---------------------------------------------------------------------------
// Inbound dispatch

void ApiIpc::OnIpcMessageReceived(long result, CIpcMessage* message, void*)
{
    // Once termination has begun, incoming messages are dropped, although run() may still be
    // writing the queued ones.
    if (isTerminating()) {
        return;
    }
    // A read error means the link is unusable. The transport is calling this method, so the
    // teardown is left to the loop.
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CIpcTransport::OnIpcMessageReceived", result);
        setDeferredIpcCallbackAction(DEFERRED_REINIT);
        return;
    }
    if (message == nullptr) {
        APPLOG_RETURN_CODE('E', "ApiIpc::OnIpcMessageReceived", APIIPC_ERROR_BAD_PARAMETER);
        return;
    }
    IPC_MESSAGE_ID id = message->getMessageId();
    switch (id) {
        case MESSAGE_ID_ACK_START_PARAMETERS:
        case MESSAGE_ID_ACK_PREFERENCE_UPDATE:
            processAcknowledge(message);
            break;
        case MESSAGE_ID_STATISTICS:
            processVpnStatus(message);
            break;
        case MESSAGE_ID_USER_MESSAGE:
            processUserMessage(message);
            break;
        case MESSAGE_ID_PROXY_AUTHENTICATION:
            processProxyAuth(message);
            break;
        case MESSAGE_ID_LOCAL_LAN:
            processLocalLan(message);
            break;
        case MESSAGE_ID_TERMINATE:
            processTerminate(message);
            break;
        case MESSAGE_ID_ACK_INCAPABLE:
            APPLOG_DEBUG('E', "Depot incapable of ACK.");
            m_pOwner->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NONE);
            break;
        case MESSAGE_ID_STATE:
            processState(message);
            break;
        case MESSAGE_ID_SESSION_INFO:
            processSessionInfo(message);
            break;
        case MESSAGE_ID_CONNECT_DATA:
            processAgentConnectIfcResponse(message);
            break;
        case MESSAGE_ID_API_CMD_INITIATE_CONNECT:
            processInitiateVpn(message);
            break;
        case MESSAGE_ID_API_CMD_HOST_SELECTION:
            processHostSelection(message);
            break;
        case MESSAGE_ID_PRETUNNEL_CONNECT_HOST:
            processNotifyConnectHost(message);
            break;
        case MESSAGE_ID_USER_AUTHENTICATION:
        case MESSAGE_ID_DOWNLOADER_ARGS_REQUEST:
        case MESSAGE_ID_SCEP:
        case MESSAGE_ID_REDIRECT:
        case MESSAGE_ID_API_CMD_CERT_EXPIRY:
        case MESSAGE_ID_DOWNLOADER_ARGS_REQUEST_2:
            // These types are not interpreted here; the owner receives the message as it came.
            forwardIPCMessage(message);
            break;
        case MESSAGE_ID_KEY_EXCHANGE:
            processKeyExchange(message);
            break;
        case MESSAGE_ID_CONNECT_FAILURE:
            processConnectFailure(message);
            break;
        case MESSAGE_ID_PRETUNNEL_SSO_TOKEN:
            processDecodeSSOTokenResponse(message);
            break;
        default:
            APPLOG_DEBUG('I', "Parameter %i received", static_cast<int>(id));
            break;
    }
}

// Answers the agent's public key with a new session key sealed by it. A failure at any step
// returns without setting m_bKeyExchanged, so an attach that needs keys fails when its negotiation
// limit runs out.
void ApiIpc::processKeyExchange(CIpcMessage* message)
{
    if (message == nullptr) {
        APPLOG_DEBUG('E', "Bad Parameter");
        return;
    }
    long rc = 0;
    CKeyExchangeTLV request(rc, *message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CKeyExchangeTLV::CKeyExchangeTLV", rc);
        return;
    }
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER;
    rc = request.GetVpnTunnelScope(scope);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CKeyExchangeTLV::GetVpnTunnelScope", rc);
        return;
    }
    // Depends on the negotiated link type, so the negotiation must come first. A management link
    // that gets a user-scope request refuses it, and no reply is sent.
    VPN_TUNNEL_SCOPE ownScope =
        m_pOwner->isMgmtAgentConnection() ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
    if (scope != ownScope) {
        APPLOG_DEBUG('E', "Unexpected tunnel scope received");
        return;
    }
    // Built from the request's response info, so that the agent can match the reply to its
    // request.
    CKeyExchangeTLV reply(rc, static_cast<const CIpcResponseInfo&>(request));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CKeyExchangeTLV::CKeyExchangeTLV", rc);
        return;
    }

    // One buffer serves twice: it first holds the agent's public key and then, after
    // sealSessionKey, the encrypted session key.
    std::vector<unsigned char> buffer;
    unsigned int keyLength = 0;
    if (!ReadAgentPublicKey(request, buffer, keyLength) || !takeAgentPublicKey(buffer, keyLength)) {
        return;
    }
    uint32_t encryptedLength = 0;
    if (!sealSessionKey(buffer, encryptedLength)) {
        return;
    }
    // Uses encryptedLength and not buffer.size(), because the buffer keeps the public key's size
    // when the sealed key is shorter.
    rc = reply.SetEncryptedKey(buffer.data(), encryptedLength);
    if (rc == 0) {
        rc = reply.SetVpnTunnelScope(ownScope);
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CKeyExchangeTLV::SetEncryptedKey", rc);
        return;
    }
    rc = queueMessage(reply);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "ApiIpc::sendIpcMessage", rc,
                               "Failed to send encrypted symmetric key for obfuscation");
        return;
    }
    // Set once the reply is queued, not when it is written. The queue keeps its order, so messages
    // queued afterwards reach the agent behind the key.
    m_bKeyExchanged = true;
}

// The obfuscation manager made with the agent's key, or given a restarted
// agent's new one.
bool ApiIpc::takeAgentPublicKey(std::vector<unsigned char>& buffer, unsigned int keyLength)
{
    // Built with an explicit length because the key is binary and may contain zero bytes, which
    // would cut short a plain C string.
    std::string publicKey(reinterpret_cast<const char*>(buffer.data()), keyLength);
    if (m_pObfuscationMgr == nullptr) {
        CSingletonObfuscationMgr* manager = nullptr;
        long rc = CSingletonObfuscationMgr::createSingletonInstance(manager, buffer.data(), keyLength, false);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CSingletonObfuscationMgr::createSingletonInstance", rc);
            if (manager != nullptr) {
                manager->releaseInstance();
            }
            return false;
        }
        m_pObfuscationMgr = manager;
        // Remembered only after the manager has accepted the key. The same holds for the
        // replacement below: if SetPublicKey fails, the old value stays, the keys still differ,
        // and the next exchange tries again.
        m_agentPublicKey = publicKey;
    } else if (publicKey != m_agentPublicKey) {
        // A restarted agent brings a key pair of its own: a session key
        // sealed with the old public key would be unreadable to it.
        long rc = m_pObfuscationMgr->SetPublicKey(buffer.data(), keyLength);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CSingletonObfuscationMgr::SetPublicKey", rc);
            return false;
        }
        SecureWipe(&m_agentPublicKey[0], m_agentPublicKey.size());
        m_agentPublicKey = publicKey;
    }
    return true;
}

// A new session key, sealed with the agent's public key into buffer.
bool ApiIpc::sealSessionKey(std::vector<unsigned char>& buffer, uint32_t& encryptedLength)
{
    uint32_t keyReference = 0;
    // A new session key is made for every exchange, even when the agent's public key has not
    // changed.
    long rc = m_pObfuscationMgr->GenerateSymmetricKey(keyReference);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CSingletonObfuscationMgr::GenerateSymmetricKey", rc);
        return false;
    }
    // The buffer's present size is offered first. If the public key took 100 bytes and the sealed
    // key needs 256, the first call sets encryptedLength to 256, the buffer grows to that size and
    // the second call fills it. When the first call fits, the buffer is not touched again.
    encryptedLength = static_cast<uint32_t>(buffer.size());
    rc = m_pObfuscationMgr->GetEncrKeyData(buffer.data(), encryptedLength, 0xFFFFFFFF);
    if (rc == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        buffer.assign(encryptedLength, 0);
        rc = m_pObfuscationMgr->GetEncrKeyData(buffer.data(), encryptedLength, 0xFFFFFFFF);
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CSingletonObfuscationMgr::GetEncrKeyData", rc);
        return false;
    }
    return true;
}

void ApiIpc::processInitiateVpn(CIpcMessage* message)
{
    long rc = 0;
    CApiCommandTlv command(rc, *message, MESSAGE_ID_API_CMD_INITIATE_CONNECT);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CApiCommandTlv::CApiCommandTlv", rc);
        return;
    }
    m_pOwner->requestConnect();
}

// The request is kept because the owner's selection arrives later and has to be answered against
// it. It is parsed before the lock is taken, so a malformed message leaves a request already
// waiting in place.
void ApiIpc::processHostSelection(CIpcMessage* message)
{
    long rc = 0;
    auto request = std::make_unique<CApiCommandTlv>(rc, *message, MESSAGE_ID_API_CMD_HOST_SELECTION);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CApiCommandTlv::CApiCommandTlv", rc);
        request.reset();
        return;
    }
    {
        // A request still unanswered is replaced: its answer, when it comes, is dropped.
        CManualLockGuard guard(m_hostSelectionLock);
        m_pHostSelectionRequest = std::move(request);
        ++m_hostSelectionRequestId;
    }
    // Called after the guard has gone out of scope, so m_hostSelectionLock is not held while the
    // owner works.
    m_pOwner->startAHS(1);
}

void ApiIpc::processNotifyConnectHost(CIpcMessage* message)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv answer(rc, *message, MESSAGE_ID_PRETUNNEL_CONNECT_HOST);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return;
    }
    // answer lives only until this method returns, so the owner has to take what it needs during
    // the call.
    m_pOwner->activateAgentConnectNotifyResponseEvent(answer);
}

void ApiIpc::processConnectFailure(CIpcMessage* message)
{
    if (message == nullptr) {
        APPLOG_DEBUG('E', "Bad Parameter");
        return;
    }
    long rc = 0;
    CConnectFailureTlv failure(rc, *message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CConnectFailureTlv::CConnectFailureTlv", rc);
        return;
    }
    CONNECT_FAILURE_REASON reason = static_cast<CONNECT_FAILURE_REASON>(0);
    rc = failure.GetFailureReason(reason);
    // A message without a reason attribute is accepted and passes reason 0 to the owner; other
    // read errors drop the message.
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "CConnectFailureTlv::GetFailureReason", rc);
        return;
    }
    m_pOwner->SetConnectionFailure(reason);
}

void ApiIpc::processDecodeSSOTokenResponse(CIpcMessage* message)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv answer(rc, *message, MESSAGE_ID_PRETUNNEL_SSO_TOKEN);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return;
    }
    std::string token;
    rc = answer.GetDecodedSSOToken(token);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv::GetDecodedSSOToken", rc);
        return;
    }
    // The IPC request id the answer carries names the request it answers.
    m_pOwner->onSSOTokenDecoded(token, message->getRequestId());
    // The local copy of the token is overwritten before its memory is freed. The test for empty
    // avoids wiping through the first byte of a string that has none.
    if (!token.empty()) {
        SecureWipe(&token[0], token.size());
    }
}
