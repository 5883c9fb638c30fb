// The connect thread's events: the loop that takes the posted event ids and
// the posting of them (the start and stop of the loop, the request
// completion, the cancellation of an authentication, the tunnel-group
// change), with the handlers of ConnectMgrEvents (see ConnectMgrEvents.h)
// that the loop runs for each id.

#include "Api/ConnectMgrEvents.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "Api/AgentEndWatch.h"
#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrAttempt.h"
#include "Api/ConnectMgrSingleSignOn.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Common/IPC/CEvent.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "include/ResultCodes.h"

namespace {
// How long attach waits for the connect thread, and the longest single wait
// of the connect thread's loop.
constexpr uint32_t kConnectThreadStartMs = 8000;
constexpr unsigned long kConnectLoopWaitMs = 2000;

// The loop's two rare warnings (a failed wait that still found events, a
// timer failure) are logged once per process so a stuck loop cannot flood
// the log every pass.
std::atomic<bool> g_loopWarningLogged(false);
bool takeLoopWarning() { return !g_loopWarningLogged.exchange(true); }
}  // namespace

// --- The loop ---

long ConnectMgr::createConnectEvent()
{
    CManualLockGuard guard(m_mgrLock);
    m_connectEvent.reset();
    long rc = 0;
    auto event = std::make_unique<CCEvent>(rc, 0, CCEvent::EVENT_HANDLE_NONE, "ConnectMgr - EventMgr Event");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        event.reset();
        return rc;
    }
    m_connectEvent = std::move(event);
    return 0;
}

void ConnectMgr::activateConnectEvent(ConnectEventId id)
{
    queueConnectEvent(ConnectEvent{id, std::nullopt, RoadRequest{}});
}

void ConnectMgr::queueConnectEvent(ConnectEvent event)
{
    CManualLockGuard guard(m_mgrLock);
    if (m_connectEvent == nullptr) {
        if (event.id != CONNECT_EVENT_REQUEST_COMPLETE) {
            APPLOG_DEBUG('E', "NULL object. Cannot establish a connection at this time.");
        }
        return;
    }
    // A stop overtakes everything queued.
    if (event.id == CONNECT_EVENT_STOP) {
        m_connectEventList.push_front(event);
    } else {
        m_connectEventList.push_back(event);
    }
    if (event.id == CONNECT_EVENT_REQUEST_COMPLETE) {
        testPoint(TestPoint::RequestCompleted);
    }
    long rc = m_connectEvent->SetEvent(true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::SetEvent", rc);
    }
}

ConnectMgr::ConnectEventId ConnectMgr::getNextConnectEventId(std::optional<ConnectPromptInfo>& screen)
{
    bool answerOfEndedRequest = false;
    return getNextConnectEventId(screen, answerOfEndedRequest);
}

ConnectMgr::ConnectEventId ConnectMgr::getNextConnectEventId(std::optional<ConnectPromptInfo>& screen,
                                                             bool& answerOfEndedRequest)
{
    RoadRequest request;
    return getNextConnectEventId(screen, answerOfEndedRequest, request);
}

ConnectMgr::ConnectEventId ConnectMgr::getNextConnectEventId(std::optional<ConnectPromptInfo>& screen,
                                                             bool& answerOfEndedRequest, RoadRequest& request)
{
    CManualLockGuard guard(m_mgrLock);
    screen.reset();
    answerOfEndedRequest = false;
    request = RoadRequest{};
    if (m_connectEventList.empty()) {
        APPLOG_DEBUG('W', "Connect event list is empty.");
        return CONNECT_EVENT_NONE;
    }
    const ConnectEvent& next = m_connectEventList.front();
    ConnectEventId id = next.id;
    screen = next.screen;
    request = next.request;
    answerOfEndedRequest = id == CONNECT_EVENT_USER_RESPONSE && next.request.ended();
    m_connectEventList.pop_front();
    return id;
}

bool ConnectMgr::hasConnectEvent()
{
    CManualLockGuard guard(m_mgrLock);
    return !m_connectEventList.empty();
}

void ConnectMgr::run()
{
    long rc = createConnectEvent();
    if (rc != 0) {
        return;
    }
    // Only this thread makes and deletes the loop event (above and at the
    // end), so it keeps the pointer and waits without the lock, which the
    // threads that post ids need meanwhile.
    CCEvent* loopEvent = nullptr;
    {
        CManualLockGuard guard(m_mgrLock);
        loopEvent = m_connectEvent.get();
    }
    if (loopEvent == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "CCEvent::run init failure", EVENT_ERROR_SET_FAILED, nullptr);
        return;
    }

    bool enterLoop = false;
    {
        CManualLockGuard guard(m_threadStartLock);
        if (m_threadStartedEvent != nullptr) {
            rc = m_threadStartedEvent->SetEvent(true);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "CCEvent::SetEvent", rc);
            } else {
                enterLoop = true;
            }
        } else {
            // The starter gave up waiting; nobody will stop this loop.
            APPLOG_DEBUG('E', "Can't set thread start event");
        }
    }

    // Agent messages queued before the loop event existed lost their event.
    if (enterLoop && !isIpcMsgQueueEmpty()) {
        activateConnectEvent(CONNECT_EVENT_IPC_MESSAGE);
    }

    CTimerList* timers =
        m_executionContext.get() != nullptr ? &m_executionContext.get()->GetTimerList() : nullptr;
    bool stop = !enterLoop;
    while (!stop && m_agentIfc.isConnectedToAgent()) {
        unsigned long waitMs = kConnectLoopWaitMs;
        if (timers != nullptr) {
            unsigned long toExpiry = 0;
            rc = timers->TimeToExpired(toExpiry);
            if (rc != 0) {
                APPLOG_RETURN_CODE_MSG('W', "CTimerList::TimeToExpired", rc, "Defaulting to %d ms event wait",
                                       static_cast<int>(kConnectLoopWaitMs));
            } else if (toExpiry < waitMs) {
                waitMs = toExpiry;
            }
        }

        long waitRc = loopEvent->WaitEvent(static_cast<uint32_t>(waitMs), false, false);

        bool tookEvent = m_agentIfc.isConnectedToAgent() && drainConnectEvents(stop);

        if (waitRc != 0 && tookEvent && takeLoopWarning()) {
            APPLOG_RETURN_CODE_MSG('W', "CCEvent::WaitEvent", waitRc,
                                   "wait on event failed when event available.");
        }
        if (timers != nullptr) {
            rc = timers->CheckExpired();
            if (rc != 0 && takeLoopWarning()) {
                APPLOG_RETURN_CODE('E', "CTimerList::CheckExpired", rc);
            }
        }
    }

    endConnectLoop(stop);
}

void ConnectMgr::endConnectLoop(bool stopped)
{
    // The loop's end is one step of the request's life, in the hold that
    // also drops the events: a completion either finds the loop ended and
    // cleans up itself, or posted event 2, whose clean-up (and its share of
    // the cancel mark) is taken here.
    std::optional<ConnectRequestLife::Cleanup> left;
    {
        CManualLockGuard guard(m_mgrLock);
        m_connectEvent.reset();
        if (stopped) {
            return;
        }
        left = m_requestLife.endConnectLoop();
        m_connectEventList.clear();
        endWaitsOfTakenCancel(left);
    }
    if (left) {
        m_events->cleanupConnectRequest(*left);
        freeRvdApi("DISCONNECTED state received");
    }
}

// Handles every queued id; a stop id sets stop but the ids behind it are
// still handled. True when it took any.
bool ConnectMgr::drainConnectEvents(bool& stop)
{
    bool tookEvent = false;
    while (hasConnectEvent()) {
        testPoint(TestPoint::EventTaking);
        STATE state = m_agentIfc.getCurrentState();
        std::optional<ConnectPromptInfo> screen;
        bool answerOfEndedRequest = false;
        RoadRequest request;
        ConnectEventId id = getNextConnectEventId(screen, answerOfEndedRequest, request);
        tookEvent = true;
        if (answerOfEndedRequest) {
            // Typed for a request the agent, a failure or a cancel ended:
            // nothing of it reaches the gateway, and its road shows no
            // further screen.
            m_clientIfc.resetConnectPromptPasswordData();
            dropAnswerOfEndedRequest(screen ? &*screen : nullptr);
            continue;
        }
        {
            // The connect thread's turn is a road of the connection's door,
            // so another thread's use (a cleanup's logout) waits for it.
            ConnectionDoor::Lease inside = m_connectionDoor.enter("Connect event");
            if (inside) {
                m_events->handleConnectEvent(id, state, stop, screen, request);
            } else if (id == CONNECT_EVENT_STOP) {
                stop = true;
            }
        }
        if (screen) {
            screen->clearPasswordData();
        }
    }
    return tookEvent;
}

void ConnectMgr::ResetLoopWarningForTesting() { g_loopWarningLogged = false; }

void ConnectMgr::stopEventLoop()
{
    {
        CManualLockGuard guard(m_mgrLock);
        if (m_cancelWaitEvent != nullptr) {
            m_cancelWaitEvent->SetEvent(true);
        }
    }
    m_agentIfc.abandonAgentWaits(false);
    activateTunnelInitiationCompletionEvent();
    {
        CManualLockGuard guard(m_mgrLock);
        if (m_userResponseEvent != nullptr) {
            m_userResponseEvent->SetEvent(true);
        }
    }
    activateConnectEvent(CONNECT_EVENT_STOP);
}

long ConnectMgr::WaitForConnectThreadToStart()
{
    // Only this call deletes the started event, so the pointer stays good
    // for the wait, which must not hold the lock the connect thread sets
    // the event under.
    CCEvent* started = nullptr;
    {
        CManualLockGuard guard(m_threadStartLock);
        started = m_threadStartedEvent.get();
    }
    if (started == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::WaitForConnectThreadToStart", CONNECTMGR_ERROR_BAD_HANDLE,
                               "Unexpected NULL object");
        return CONNECTMGR_ERROR_BAD_HANDLE;
    }
    long rc = started->WaitEvent(kConnectThreadStartMs, false, false);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::WaitEvent", rc);
    }
    CManualLockGuard guard(m_threadStartLock);
    m_threadStartedEvent.reset();
    return rc;
}

void ConnectMgr::OnTimerExpired(void* /*context*/, unsigned long id)
{
    if (id != 0) {
        APPLOG_DEBUG('E', "Unknown timer user context (%lu)", id);
        return;
    }
    m_ssoPollState = SsoPollState::Fired;
    queueConnectEvent(ConnectEvent{CONNECT_EVENT_SSO_POLL, std::nullopt, m_ssoPollRequest});
}

// --- The handlers ---

void ConnectMgrEvents::handleConnectEvent(ConnectMgr::ConnectEventId id, STATE state, bool& stop,
                                          std::optional<ConnectPromptInfo>& screen, RoadRequest request)
{
    long rc = 0;
    switch (id) {
        case ConnectMgr::CONNECT_EVENT_CONNECT:
            handleConnectEventConnect(state, request);
            break;
        case ConnectMgr::CONNECT_EVENT_USER_RESPONSE:
            handleUserResponseEvent(state, screen);
            break;
        case ConnectMgr::CONNECT_EVENT_REQUEST_COMPLETE:
            handleConnectRequestComplete(request);
            break;
        case ConnectMgr::CONNECT_EVENT_STOP:
            // The ids behind it are still handled in this pass.
            stop = true;
            break;
        case ConnectMgr::CONNECT_EVENT_IPC_MESSAGE:
            // One pass drains every queued message, so the events of a burst
            // that follow it find the queue empty: expected, not a warning.
            if (m_mgr.isIpcMsgQueueEmpty()) {
                APPLOG_DEBUG('T', "Agent message event: its message was handled by an earlier event");
            } else {
                m_mgr.processCachedIpcMessages();
            }
            break;
        case ConnectMgr::CONNECT_EVENT_CANCEL_AUTH:
            handleCancelAuth(request);
            break;
        case ConnectMgr::CONNECT_EVENT_BACKUP_SERVER:
            if (m_mgr.hasBackupServers()) {
                rc = m_mgr.connectToNextIkev2BackupHost();
                if (rc != 0) {
                    APPLOG_RETURN_CODE('E', "ConnectMgr::connectToNextIkev2BackupHost", rc);
                }
            } else {
                APPLOG_DEBUG('W', "Backup server event set with no backup servers");
            }
            break;
        case ConnectMgr::CONNECT_EVENT_CHANGE_TUNNEL_GROUP:
            handleChangeTunnelGroupEvent(state, request);
            break;
        case ConnectMgr::CONNECT_EVENT_SSO_POLL:
            rc = m_mgr.resendAuthPollRequest(request);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "ConnectMgr::resendAuthPollRequest", rc);
            }
            break;
        case ConnectMgr::CONNECT_EVENT_UNUSED_5:
        case ConnectMgr::CONNECT_EVENT_UNUSED_8:
        case ConnectMgr::CONNECT_EVENT_UNUSED_10:
            break;
        default:
            APPLOG_DEBUG('E', "Unknown event id.");
            break;
    }
}

// Event 1: a connect request still active starts its attempt, which
// carries the request the event was posted for.
void ConnectMgrEvents::handleConnectEventConnect(STATE state, RoadRequest request)
{
    if (state != STATE_DISCONNECTED) {
        APPLOG_DEBUG('W', "Connect event encountered in unexpected state: %d", static_cast<int>(state));
        return;
    }
    if (!m_mgr.isConnectRequestActive() || request.ended()) {
        APPLOG_DEBUG('I',
                     "\"Connect request active\" flag is no longer set, skip processing of pending "
                     "connect request.");
        return;
    }
    m_mgr.freeRvdApi("Connection attempt started");
    long rc = m_mgr.initiateConnect(m_mgr.getConnectHost(), true, request);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::initiateConnect", rc);
    }
}

// The user's answer to the screen shown: the one the event carries, which
// the submit took (the core's screen may be another thread's by now), or
// else the core's.
void ConnectMgrEvents::handleUserResponseEvent(STATE state, std::optional<ConnectPromptInfo>& submitted)
{
    if (state != STATE_DISCONNECTED && state != STATE_AUTHENTICATING) {
        APPLOG_DEBUG('W', "User response event encountered in unexpected state: %d", static_cast<int>(state));
        return;
    }
    ConnectPromptInfo answered = submitted ? *submitted : m_mgr.m_clientIfc.getConnectPromptInfo();
    m_mgr.m_clientIfc.resetConnectPromptPasswordData();
    m_mgr.sendResponse(answered, false);
    answered.clearPasswordData();
}

// A tunnel group change: the client's request first; over SSL it posts
// this id again for the new attempt itself.
void ConnectMgrEvents::handleChangeTunnelGroupEvent(STATE state, RoadRequest request)
{
    std::string group;
    if (takePendingTunnelGroup(group)) {
        // Its failures are logged where they happen.
        changeTunnelGroup(group);
        return;
    }
    if (state != STATE_DISCONNECTED && state != STATE_AUTHENTICATING) {
        APPLOG_DEBUG('W', "Change tunnel group event encountered in unexpected state: %d",
                     static_cast<int>(state));
        return;
    }
    if (request.ended()) {
        APPLOG_DEBUG('I', "Tunnel group change skipped: its request has ended.");
        return;
    }
    m_mgr.freeRvdApi("Tunnel group changed");
    long rc = m_mgr.initiateConnect(m_mgr.getConnectHost(), false, request);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::initiateConnect", rc);
    }
}

long ConnectMgr::setConnectRequestComplete(bool eventMode, const RoadRequest& own, bool* superseded)
{
    APPLOG_DEBUG('I', "Connect request complete. Proceeding to cleanup.");
    // Decided in one hold of the request's life. With the connect loop
    // running, event 2 is posted in the same hold: the connect thread takes
    // it only once the request is clear. Otherwise the clean-up runs
    // without m_mgrLock (it may read the user's screen under the API core's
    // status lock, which comes before m_mgrLock), either here as a road of
    // its own when none runs, or left to the running road: that road writes
    // what the clean-up writes, so here its waits are only ended (under the
    // hold, so that no wake lands after the road's own clean-up).
    ConnectRequestLife::Completion done;
    {
        CManualLockGuard guard(m_mgrLock);
        // A completion for a request taken before the latest one ends
        // nothing (the life refuses it); before the connect loop exists
        // nothing would run event 2.
        done = m_requestLife.complete(eventMode, own.number(), m_connectEvent != nullptr);
        if (superseded != nullptr) {
            *superseded = done.superseded;
        }
        if (done.by == ConnectRequestLife::CleanupBy::ConnectThread) {
            testPoint(TestPoint::EventTwoPosting);
            m_clientIfc.setStandaloneConnection(false);
            // Event 2 carries the ended request, whose clean-up alone it takes.
            queueConnectEvent(
                ConnectEvent{CONNECT_EVENT_REQUEST_COMPLETE, std::nullopt, done.cleanup.request});
            return 0;
        }
        if (done.endRoadWaits) {
            endAttemptWaits();
        }
    }
    testPoint(TestPoint::RequestCompleted);
    if (done.by == ConnectRequestLife::CleanupBy::CompletingThread) {
        runRequestCleanups(done.cleanup);
    }
    return 0;
}

void ConnectMgr::runRequestCleanups(std::optional<ConnectRequestLife::Cleanup> cleanup)
{
    if (!cleanup) {
        return;
    }
    m_events->cleanupConnectRequest(*cleanup);
    freeRvdApi("DISCONNECTED state received");
    m_clientIfc.setStandaloneConnection(false);
    CManualLockGuard guard(m_mgrLock);
    m_requestLife.cleanupDone();
}

ConnectMgr::RoadHold::RoadHold(ConnectMgr& mgr, const RoadRequest& shownFor) : m_mgr(mgr)
{
    CManualLockGuard guard(m_mgr.m_mgrLock);
    m_entered = m_mgr.m_requestLife.enterAnswerRoad(shownFor);
}

ConnectMgr::RoadHold::~RoadHold()
{
    if (m_entered) {
        m_mgr.leaveRoad();
    }
}

// The last road out runs the clean-up left to it, still counted as a road.
void ConnectMgr::leaveRoad()
{
    std::optional<ConnectRequestLife::Cleanup> cleanup;
    {
        CManualLockGuard guard(m_mgrLock);
        cleanup = m_requestLife.leaveRoad();
    }
    runRequestCleanups(cleanup);
}

void ConnectMgrEvents::cleanupConnectRequest(const ConnectRequestLife::Cleanup& cleanup)
{
    m_mgr.releaseAgentConnectSession();
    m_mgr.m_connectIfcData.clearAggAuthData();
    m_mgr.forgetRelayedSessionOf(cleanup.request);
    m_mgr.handleSsoLogout();
    long rc = m_mgr.cancelEndedRequest(cleanup);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "ConnectMgr::cancelUserAuth", rc);
    }
    CManualLockGuard guard(m_mgr.m_mgrLock);
    m_mgr.m_attempt.reset();
}

void ConnectMgrEvents::handleConnectRequestComplete(RoadRequest request)
{
    // Nothing pending for its request (the tunnel wait or the loop's end
    // took it, or a later completion's event 2 behind it takes it): the
    // clean-up still runs, with no attempt and the mark left alone.
    const ConnectRequestLife::Cleanup none{false, ConnectRequestLife::CancelShare::NotItsOwn, request};
    cleanupConnectRequest(m_mgr.takeRequestEndedAttempt(request).value_or(none));
    if (m_mgr.takeQuarantinedReconnect()) {
        m_mgr.m_clientIfc.notice("Reconnecting...", MsgType_Info, false, false, false, false);
        if (!m_mgr.connectRequest(m_mgr.getConnectHost(), m_mgr.m_clientIfc.isUsingEventModel(), false)) {
            APPLOG_DEBUG('E', "ConnectMgr::connectRequest() failed to reconnect");
        }
    }
    m_mgr.freeRvdApi("DISCONNECTED state received");
}

// Client thread (threaded: only posts the event) or connect thread. The
// user's cancel is for the request live when the user asked.
long ConnectMgr::cancelUserAuth(bool eventMode) { return cancelRequest(eventMode, std::nullopt); }

long ConnectMgr::cancelUserAuth(bool eventMode, const RoadRequest& shownFor)
{
    if (!shownFor.isRequest()) {
        return cancelRequest(eventMode, std::nullopt);
    }
    // The latest request is another's: its screen's cancel must not end it.
    if (shownFor.ended()) {
        APPLOG_DEBUG('W', "Cancel of request %llu dropped: its screen's request has ended.",
                     static_cast<unsigned long long>(shownFor.number()));
        return 0;
    }
    return cancelRequest(eventMode, shownFor);
}

// The relay's cancel (a relayed error, a single sign-on it cannot run) is its
// IKEv2 attempt's: none when that attempt's request is no longer the latest.
long ConnectMgr::cancelRelayedRequest(bool eventMode)
{
    RoadRequest own;
    {
        CManualLockGuard guard(m_mgrLock);
        own = m_relayedRequest;
    }
    if (!own.isRequest()) {
        APPLOG_DEBUG('W', "Relayed cancel dropped: no IKEv2 attempt is under way.");
        return 0;
    }
    return cancelRequest(eventMode, own);
}

long ConnectMgr::cancelRequest(bool eventMode, std::optional<RoadRequest> own)
{
    RoadRequest request;
    if (!takeCancel(own, request)) {
        return 0;
    }
    if (eventMode) {
        // The record belongs to the connect thread, which may be reading the
        // single sign-on texts right now: it clears them itself
        // (handleCancelAuth). The event carries the cancel's request, which
        // alone it ends.
        queueConnectEvent(ConnectEvent{CONNECT_EVENT_CANCEL_AUTH, std::nullopt, request});
        return 0;
    }
    bool wasActive = false;
    {
        CManualLockGuard guard(m_mgrLock);
        const ConnectRequestLife::CancelOutcome outcome = m_requestLife.cancel(request.number());
        // A request taken since is not this cancel's: it keeps its
        // attempt, its single sign-on data and its mark.
        if (outcome == ConnectRequestLife::CancelOutcome::Superseded) {
            return 0;
        }
        wasActive = outcome == ConnectRequestLife::CancelOutcome::Ended;
    }
    // Its road, still in an exchange on another thread, ends that exchange
    // and leaves at its next step, so the logout below and the next
    // request's road get in. The record's single sign-on fields are that
    // road's until it is out: they are cleared through the door.
    m_connectionDoor.abandonRoadInside();
    {
        ConnectionDoor::Lease inside = m_connectionDoor.enter("Cancel", ConnectionDoor::kAbandonedRoadBoundMs);
        if (inside && !m_connectIfcData.hasAuthCookie()) {
            cleanupSsoData();
        }
    }
    // Nothing of this client's to cancel: the agent would take a
    // connect-cancelled notice for another client's attempt, and the client
    // would hear Disconnected twice.
    if (!wasActive && m_clientIfc.getCurrentState() == VPNSTATE_DISCONNECTED) {
        return 0;
    }
    const bool notify = m_clientIfc.getConnectPromptInfo().isCanceled() ||
                        !m_clientIfc.isOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
    return endCancelledAttempt(CancelRoad{false, true, notify, request});
}

// The attempt is read and cleared, and the cancel mark's share decided, in
// one step of one hold: a completion landing between a read and a later
// clear would have its attempt cleared uncancelled, and a request taken
// between the decision and a later take of the mark would lose its mark.
std::optional<ConnectRequestLife::Cleanup> ConnectMgr::takeRequestEndedAttempt(RoadRequest request)
{
    CManualLockGuard guard(m_mgrLock);
    testPoint(TestPoint::EndedAttemptTakingAtEventTwo);
    const std::optional<ConnectRequestLife::Cleanup> cleanup =
        m_requestLife.takeEventTwoCleanup(request.number());
    endWaitsOfTakenCancel(cleanup);
    return cleanup;
}

std::optional<ConnectRequestLife::Cleanup> ConnectMgr::takeEndedAttemptCancel(RoadRequest request)
{
    CManualLockGuard guard(m_mgrLock);
    testPoint(TestPoint::EndedAttemptTakingAtTunnelWait);
    const std::optional<ConnectRequestLife::Cleanup> taken =
        m_requestLife.takeEndedAttemptCancel(request.number());
    endWaitsOfTakenCancel(taken);
    return taken;
}

// A mark taken for an ended request in a step of its life ends the
// attempt's waits in the same hold, as takeCancel does: no request taken
// after it has waits to lose.
void ConnectMgr::endWaitsOfTakenCancel(const std::optional<ConnectRequestLife::Cleanup>& cleanup)
{
    if (cleanup && cleanup->cancel == ConnectRequestLife::CancelShare::TakenForIt) {
        endAttemptWaits();
    }
}

void ConnectMgr::setTestHook(TestHook hook)
{
    CManualLockGuard guard(m_testHookLock);
    m_testHook = std::move(hook);
}

void ConnectMgr::testPoint(TestPoint point)
{
    TestHook hook;
    {
        CManualLockGuard guard(m_testHookLock);
        hook = m_testHook;
    }
    if (hook) {
        hook(point);
    }
}

// The clean-up of a finished request, on the thread that cleans up; its
// attempt and its share of the cancel mark were decided in one step of the
// request's life, under m_mgrLock.
long ConnectMgr::cancelEndedRequest(const ConnectRequestLife::Cleanup& cleanup)
{
    const bool attemptUnderWay = cleanup.attemptUnderWay;
    switch (cleanup.cancel) {
        case ConnectRequestLife::CancelShare::TakenForIt:
        case ConnectRequestLife::CancelShare::LeftToNext:
            break;
        case ConnectRequestLife::CancelShare::TakenBefore:
            return 0;
        case ConnectRequestLife::CancelShare::NotItsOwn:
        case ConnectRequestLife::CancelShare::Undecided:
            // Without an attempt of this client the ended request has no
            // cancel of its own: the mark is left to the next request.
            if (!m_connectIfcData.hasAuthCookie()) {
                cleanupSsoData();
            }
            return 0;
    }
    if (!m_connectIfcData.hasAuthCookie()) {
        cleanupSsoData();
    }
    // Without an attempt of this client the session that ended was another
    // client's or the agent's own: nothing to log out, and the agent would
    // take a connect-cancelled notice for another client's attempt.
    if (!attemptUnderWay) {
        return 0;
    }
    // The client is already hearing the agent's Disconnected: a second
    // report would repeat its state prompts and start a second headend
    // selection.
    return endCancelledAttempt(CancelRoad{false, false, false, cleanup.request});
}

// The cancel's first step, once per authentication, and the end of every
// wait of the attempt: a side program (downloader, posture) is stopped at
// once rather than after its own limit, and so is a wait for the agent's
// answer. False when the authentication was already cancelled.
bool ConnectMgr::takeCancel(std::optional<RoadRequest> own, RoadRequest& request)
{
    {
        CManualLockGuard guard(m_mgrLock);
        request = own ? *own : m_requestLife.latestRequest();
        if (!m_requestLife.claimCancelFor(request.number())) {
            return false;
        }
    }
    endAttemptWaits();
    return true;
}

bool ConnectMgr::IsExchangeAbandoned() { return m_connectionDoor.exchangeAbandoned(); }

void ConnectMgr::endAttemptWaits()
{
    setCancelWaitEvent();
    {
        // A restart's pause ends too; its road then asks its own request.
        CManualLockGuard guard(m_mgrLock);
        for (CCEvent* pause : m_restartPauses) {
            pause->SetEvent(true);
        }
    }
    m_agentIfc.abandonAgentWaits(false);
}

// Tells the agent to disconnect, and has the client hear Disconnected once:
// from the agent when the disconnect ends a session it runs (the IKEv2
// road's from its start parameters on, or a tunnel starting), within the
// watch's bound, else from here with notify. A report of ours as well as
// the agent's would have the client hear it twice, repeating its state
// prompts and starting a second headend selection.
void ConnectMgr::endAgentSessionOrReport(bool notify, const RoadRequest& request)
{
    // Armed before the agent's state is read: its report may come at any
    // point from here on, before the disconnect returns or before the state
    // is read, and then it is the one the client hears.
    m_agentEndWatch->arm(notify, request);
    testPoint(TestPoint::AgentEndArmed);
    if (m_agentIfc.isTunnelActive() && m_agentIfc.disconnect()) {
        return;
    }
    if (m_agentEndWatch->disarm()) {
        reportDisconnectedHere(notify, request);
    }
}

// Runs on the thread that ends the attempt, or on the watch's thread when
// the agent did not report the end of its session within the bound: a
// stand-in for the agent's word on one request's attempt, so it completes
// that request alone.
void ConnectMgr::reportDisconnectedHere(bool notify, const RoadRequest& request)
{
    m_clientIfc.setDisconnectedFor(request, notify);
}

// The IPC thread: the agent reported Disconnected.
bool ConnectMgr::takeAgentDisconnected() { return m_agentEndWatch->takeAgentDisconnected(); }

void ConnectMgr::forgetReportedAgentEnd() { m_agentEndWatch->forgetReportedEnd(); }

void ConnectMgr::setAgentEndBoundMs(uint32_t boundMs) { m_agentEndWatch->setBoundMs(boundMs); }

void ConnectMgr::stopAgentEndWatch() { m_agentEndWatch->stop(); }

// The cancel's steps toward the gateway, the agent and the client, for
// every road that cancels: the caller's own cancel, the connect thread's
// (a threaded cancelUserAuth) and the clean-up of a completed request.
long ConnectMgr::endCancelledAttempt(const CancelRoad& road)
{
    // The logout and the record's wipe go through the connection's door,
    // never beside a road inside it; a cancel abandoned that road, which
    // leaves at its next step. Past the bound they are left undone.
    ConnectionDoor::Lease inside = m_connectionDoor.enter("Cancel", ConnectionDoor::kAbandonedRoadBoundMs);
    ConnectIfcData& record = m_connectIfcData;
    if (inside && isAggAuthEnabled() && (road.connectThread || record.m_protocolType == PROTOCOL_TYPE_SSL)) {
        record.clearRVDData();
        long rc = requestLogout("User canceled authentication.");
        if (rc != 0) {
            APPLOG_RETURN_CODE(road.connectThread ? 'W' : 'E', "ConnectMgr::requestLogout", rc);
        }
    }
    if (road.reportState) {
        endAgentSessionOrReport(road.notify, road.request);
    } else {
        m_agentIfc.disconnect();
    }
    APPLOG_DEBUG('I', "Authentication cancelled");
    if (inside) {
        m_usePeerPrimaryIP = true;
    }

    long rc = 0;
    CNotifyAgentPreTunnelTlv notice(rc, MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    rc = m_agentIfc.sendPreTunnelNotification(notice);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::sendPreTunnelNotification", rc);
        return rc;
    }
    if (inside) {
        m_aggAuth.Clear();
        record.clearAuthCookie();
    }
    return 0;
}

// The connect thread's part of a threaded cancel: its own steps (the
// record's single sign-on data, the poll, the request flag), then the one
// cancel.
void ConnectMgrEvents::handleCancelAuth(RoadRequest request)
{
    ConnectRequestLife::CancelOutcome outcome = ConnectRequestLife::CancelOutcome::NoneActive;
    {
        // Ended, not only cleared: an answer typed for it goes nowhere. Only
        // the cancel's own request: one taken since its cancel was queued
        // (its connect event behind this one) runs on.
        CManualLockGuard guard(m_mgr.m_mgrLock);
        outcome = m_mgr.m_requestLife.cancel(request.number());
    }
    if (outcome == ConnectRequestLife::CancelOutcome::Superseded) {
        return;
    }
    if (!m_mgr.m_connectIfcData.hasAuthCookie()) {
        m_mgr.cleanupSsoData();
    }
    bool pollExpired = false;
    {
        CManualLockGuard guard(m_mgr.m_promptLock);
        if (m_mgr.m_lastConnectType == ConnectPrompt_SingleSignOnLogin &&
            outcome == ConnectRequestLife::CancelOutcome::Ended) {
            pollExpired = m_mgr.m_connectIfcData.isSsoAuthPollTimeExpired();
        }
    }
    m_mgr.m_singleSignOn->stopSsoPoll();
    // The user cancelled, unless the cancel is the single sign-on poll's
    // running out.
    const bool userCancelled =
        m_mgr.m_clientIfc.getConnectPromptInfo().isCanceled() || (m_mgr.isAuthCancelled() && !pollExpired);
    m_mgr.endCancelledAttempt(ConnectMgr::CancelRoad{true, true, userCancelled, request});
}

// Client thread.
long ConnectMgr::setNewTunnelGroup(const std::string& group)
{
    // Everything the change touches belongs to the connect thread while it
    // runs: hand the change over to it.
    bool handedOver = false;
    {
        CManualLockGuard guard(m_mgrLock);
        if (m_connectEvent != nullptr && m_clientIfc.isUsingEventModel()) {
            m_events->handOverTunnelGroup(group);
            handedOver = true;
        }
    }
    if (handedOver) {
        activateConnectEvent(CONNECT_EVENT_CHANGE_TUNNEL_GROUP);
        return 0;
    }
    return m_events->changeTunnelGroup(group);
}

void ConnectMgrEvents::handOverTunnelGroup(const std::string& group)
{
    // The caller already holds the lock across its check that the loop
    // runs; taken again here (it is recursive) so that the analysis, which
    // cannot match the caller's hold through m_events, sees the hold.
    CManualLockGuard guard(m_mgr.m_mgrLock);
    m_pendingTunnelGroup = group;
    m_tunnelGroupChangePending = true;
}

bool ConnectMgrEvents::takePendingTunnelGroup(std::string& group)
{
    CManualLockGuard guard(m_mgr.m_mgrLock);
    if (!m_tunnelGroupChangePending) {
        return false;
    }
    m_tunnelGroupChangePending = false;
    group.swap(m_pendingTunnelGroup);
    m_pendingTunnelGroup.clear();
    return true;
}

long ConnectMgrEvents::changeTunnelGroup(const std::string& group)
{
    if (!m_mgr.isAggAuthEnabled()) {
        APPLOG_DEBUG('E',
                     "ConnectPromptInfo::setTunnelGroup called when aggregate authentication is disabled");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    m_mgr.m_singleSignOn->stopSsoPoll();
    m_mgr.m_clientIfc.setStandaloneConnection(true);
    if (m_mgr.m_connectionType == ConnectMgr::CONNECTION_TYPE_IKEV2) {
        if (PreferenceFileHold preferences = m_mgr.getUserPreferences()) {
            preferences->clearPendingPreferences();
        }
        if (m_mgr.m_sdiMgr != nullptr) {
            m_mgr.m_sdiMgr->reset(static_cast<unsigned int>(-1));
        }
        m_mgr.cleanupSsoData();
        m_mgr.m_aggAuth.SetInitXMLParameters(group, std::string());
        long rc = m_mgr.sendAggAuthResponseToAgent(m_mgr.m_aggAuth.CreateInitXMLusingCachedAggAuthVersion(),
                                                   false, true, false);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthResponseToAgent", rc);
        }
        return rc;
    }
    if (m_mgr.m_connectionType != ConnectMgr::CONNECTION_TYPE_SSL) {
        APPLOG_DEBUG('E', "Invalid Connection type (%d)", static_cast<int>(m_mgr.m_connectionType));
        m_mgr.m_freshConnect = true;
        return CONNECTMGR_ERROR_UNKNOWN;
    }
    m_mgr.m_freshConnect = false;
    APPLOG_DEBUG('I', "New tunnel group requested: %s", group.c_str());
    {
        CManualLockGuard guard(m_mgr.m_mgrLock);
        if (!group.empty()) {
            m_mgr.m_connectGroup = group;
        }
    }
    // The user's own choice, no road's: whatever request is active is
    // handed over.
    return m_mgr.restartConnectRequest(RoadRequest(), "handed over to a new tunnel group",
                                       m_mgr.getConnectHost(), m_mgr.m_clientIfc.isUsingEventModel(),
                                       false) != ConnectMgr::Restart::Refused
               ? 0
               : CONNECTMGR_ERROR_UNKNOWN;
}
