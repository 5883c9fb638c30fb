// The connect request, the attempt from request to first gateway exchange
// with its one failure path, the hosts, tunnel groups and backup servers,
// and the connection manager's accessors to preferences and profiles; with
// the connect road's steps for them (the attempt's start and failure, the
// preference files, the API core's hosts; see ConnectMgrConnectRoad.h).

// Ahead of the agent's state names, which its exchange-state names would
// otherwise shadow.
#include "Api/ConnectIfc.h"

#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrConnectRoad.h"
#include "Api/ConnectMgrAttempt.h"

#include <algorithm>
#include <ctime>
#include <thread>
#include <utility>

#include "Api/ClientIfcBase.h"
#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"
#include "Api/LocalRequest.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/URL.h"
#include "Common/i18n/MsgWithArg.h"
#include "include/ResultCodes.h"

namespace {
// A failure of the same host, or a disconnect of the default host, this
// recent delays the next attempt.
constexpr time_t kRecentFailureSeconds = 3;
// At most the second to the fifth best headend become backup servers.
constexpr size_t kMaxHeadendRunnersUp = 4;
// How long a recent failure of the same host delays the next attempt.
constexpr uint32_t kConnectDelayMs = 2000;
const Logging::MessageID MID_INITIATING_CONNECTION_TO_SG = 3002;
// The network-environment state in which Always On meets a proxy.
constexpr NETENV_STATE kNetEnvProxyDetected = static_cast<NETENV_STATE>(16);
// connectAttemptFailed logs at most one of these three per failed attempt, testing for them in
// this order.
const Logging::MessageID MID_ALWAYS_ON_WITH_PROXY_DETECTED = 3015;
const Logging::MessageID MID_ALWAYS_ON_WITH_PROXY_CONFIGURED = 3016;
const Logging::MessageID MID_ALWAYS_ON_WITH_POSSIBLE_PROXY = 3017;
}  // namespace

// Takes the request, then runs it. In event mode the road runs later on the connect thread, so
// roadFollows is false and no road is counted for this thread. When the request is refused,
// nothing is run and no failure is reported from here.
bool ConnectMgr::connectRequest(const std::string& host, bool eventMode, bool newConnection)
{
    RoadRequest request;
    TakenConnectRequest taken = takeConnectRequest(host, !eventMode, request);
    return taken && runTakenConnectRequest(std::move(taken), request, host, eventMode, newConnection);
}

TakenConnectRequest::TakenConnectRequest(TakenConnectRequest&& other) noexcept
    : m_mgr(other.m_mgr), m_taken(other.m_taken), m_roadCounted(other.m_roadCounted)
{
    // The source gives up both marks, so its destructor does nothing. Otherwise the same road
    // would be given back twice.
    other.m_taken = false;
    other.m_roadCounted = false;
}

TakenConnectRequest& TakenConnectRequest::operator=(TakenConnectRequest&& other) noexcept
{
    // Assigning an object to itself must be a no-op: the steps below would give back its road and
    // then clear its own marks.
    if (this != &other) {
        // A count already held here would be lost when the fields are overwritten, so it is given
        // back first.
        if (m_roadCounted) {
            m_mgr->leaveRoad();
        }
        m_mgr = other.m_mgr;
        m_taken = other.m_taken;
        m_roadCounted = other.m_roadCounted;
        other.m_taken = false;
        other.m_roadCounted = false;
    }
    return *this;
}

// Dropped without a run: the road never ran, and its count is given back,
// with the clean-up of a request that ended meanwhile.
TakenConnectRequest::~TakenConnectRequest()
{
    if (m_roadCounted) {
        m_mgr->leaveRoad();
    }
}

// Moves the duty to call leaveRoad to the caller. When this returns true, the caller must give the
// road back exactly once, because the destructor no longer will.
bool TakenConnectRequest::releaseRoad()
{
    const bool counted = m_roadCounted;
    m_roadCounted = false;
    m_taken = false;
    return counted;
}

TakenConnectRequest ConnectMgr::takeConnectRequest(const std::string& host, bool roadFollows,
                                                   ConnectRequestLife::Refusal* refusal)
{
    // For callers that don't need the request's identity; the number handed out is dropped on
    // return.
    RoadRequest request;
    return takeConnectRequest(host, roadFollows, request, refusal);
}

TakenConnectRequest ConnectMgr::takeConnectRequest(const std::string& host, bool roadFollows,
                                                   RoadRequest& request, ConnectRequestLife::Refusal* refusal)
{
    // Cleared first, so that after a refusal the caller doesn't hold the number of an earlier
    // request.
    request = RoadRequest{};
    testPoint(TestPoint::RequestArriving);
    {
        // Checked and taken in one hold: requests come from the client
        // thread, the connect thread (a reconnect) and the IPC thread (the
        // agent's connect request), so two may meet here; the loser learns
        // why from this hold, not from an earlier look.
        CManualLockGuard guard(m_mgrLock);
        // If canConnect says no, whatever reason it gave stands, since the write to refusal
        // further down is not reached.
        if (!canConnect(refusal)) {
            return TakenConnectRequest();
        }
        const ConnectRequestLife::Refusal why = m_requestLife.take(roadFollows, &request);
        if (refusal != nullptr) {
            *refusal = why;
        }
        if (why != ConnectRequestLife::Refusal::None) {
            return TakenConnectRequest();
        }
    }
    // Runs after the hold has ended, because it talks to the agent and takes m_mgrLock itself for
    // the host and the backup list.
    return startTakenConnectRequest(host, roadFollows);
}

// Replaces a running request with its successor and has three outcomes. The request is handed over
// and started; or own is no longer the active request and nothing is touched; or the agent allows
// no connect and own is cleared without a successor.
TakenConnectRequest ConnectMgr::handOverConnectRequest(const RoadRequest& own, const char* why,
                                                       const std::string& host, bool roadFollows,
                                                       RoadRequest& request,
                                                       ConnectRequestLife::Refusal* refusal)
{
    request = RoadRequest{};
    testPoint(TestPoint::RequestArriving);
    {
        // The active request's clear and the next one's take in one hold:
        // in two, a user's connect took the request between them and the
        // restart was refused with only a log.
        CManualLockGuard guard(m_mgrLock);
        ConnectRequestLife::Refusal refused = ConnectRequestLife::Refusal::None;
        bool handedOver = false;
        // The agent's consent is asked inside the hold, so the answer and the hand-over belong to
        // the same moment.
        if (agentAllowsConnect()) {
            refused = m_requestLife.handOver(own, why, roadFollows, &request);
            handedOver = refused == ConnectRequestLife::Refusal::None;
        } else if (const char* gone = m_requestLife.whyNotRestartable(own)) {
            // Only the road's own request is cleared: one taken since runs on.
            APPLOG_DEBUG('W', "Connect request %s for request %llu refused: %s", why,
                         static_cast<unsigned long long>(own.number()), gone);
            refused = ConnectRequestLife::Refusal::NotOwn;
        } else {
            // The request ends here and refused stays None. An empty result together with None
            // therefore means that the agent stood in the way, which restartConnectRequest reports
            // as Refused.
            m_requestLife.clear(why);
        }
        if (refusal != nullptr) {
            *refusal = refused;
        }
        if (!handedOver) {
            return TakenConnectRequest();
        }
    }
    return startTakenConnectRequest(host, roadFollows);
}

// Turns the hand-over into three answers. Run means the new attempt was started, or in event mode
// only queued. Refused also covers an attempt that ran and failed, so the cause has to be read
// from the log.
ConnectMgr::Restart ConnectMgr::restartConnectRequest(const RoadRequest& own, const char* why,
                                                      const std::string& host, bool eventMode,
                                                      bool newConnection)
{
    RoadRequest request;
    ConnectRequestLife::Refusal refusal = ConnectRequestLife::Refusal::None;
    TakenConnectRequest taken = handOverConnectRequest(own, why, host, !eventMode, request, &refusal);
    // Tested before taken, which is empty in this case as well and would otherwise be reported as
    // Refused.
    if (refusal == ConnectRequestLife::Refusal::NotOwn) {
        return Restart::NotOwn;
    }
    return taken && runTakenConnectRequest(std::move(taken), request, host, eventMode, newConnection)
               ? Restart::Run
               : Restart::Refused;
}

// Waits up to ms milliseconds, but a cancel can end the wait early by setting the event registered
// here. It returns nothing, so the caller learns of a cancel from the restart that follows.
void ConnectMgr::pauseBeforeRestart(const RoadRequest& own, uint32_t ms)
{
    long rc = 0;
    CCEvent pause(rc, 0, CCEvent::EVENT_HANDLE_NONE, "ConnectMgr - Restart Pause");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        // Without an event the pause still takes its full time, but a cancel can't shorten it.
        milliseconds_sleep(ms, false);
        return;
    }
    {
        // Asked and registered in one hold: a cancel before it is seen
        // here, one after it sets the pause.
        CManualLockGuard guard(m_mgrLock);
        if (const char* gone = m_requestLife.whyNotRestartable(own)) {
            APPLOG_DEBUG('I', "Restart pause skipped for request %llu: %s",
                         static_cast<unsigned long long>(own.number()), gone);
            return;
        }
        // The list now points to a local object, so each way out from here has to remove the entry
        // before the event is destroyed.
        m_restartPauses.push_back(&pause);
    }
    testPoint(TestPoint::RestartPausing);
    // Zero means the event was set. Any other result is taken as the pause having run its course
    // and is not logged.
    if (pause.WaitEvent(ms, false, false) == 0) {
        APPLOG_DEBUG('I', "Restart pause for request %llu ended by a cancel",
                     static_cast<unsigned long long>(own.number()));
    }
    // Removed under the lock used to register it, so a cancelling thread that holds the lock finds
    // either a live event or no entry. The guard is destroyed before the event and so covers the
    // whole removal.
    CManualLockGuard guard(m_mgrLock);
    m_restartPauses.erase(std::remove(m_restartPauses.begin(), m_restartPauses.end(), &pause),
                          m_restartPauses.end());
}

TakenConnectRequest ConnectMgr::startTakenConnectRequest(const std::string& host, bool roadFollows)
{
    // Built first, so the road's count has an owner from the start and is given back if the result
    // is dropped.
    TakenConnectRequest taken(*this, roadFollows);
    forgetReportedAgentEnd();
    // The type still describes the previous connection, so this test has to come before the reset
    // below. Only an IKEv2 connection is ended through the agent.
    if (m_connectionType == CONNECTION_TYPE_IKEV2) {
        m_agentIfc.disconnect();
    }
    m_connectionType = CONNECTION_TYPE_RESET;
    SetConnectHost(host);
    // The backup list belongs to one host, so a new request replaces what the previous one left.
    setBackupHostList(host);
    return taken;
}

// Takes the request by value and so owns its road count. An early return gives the count back
// through the argument's destructor.
bool ConnectMgr::runTakenConnectRequest(TakenConnectRequest taken, RoadRequest request,
                                        const std::string& host, bool eventMode, bool newConnection)
{
    if (!taken) {
        return false;
    }
    // True from this branch means only that the event was queued; how the attempt goes is reported
    // later by the connect thread.
    if (eventMode) {
        // The connect event carries its request to the connect thread.
        queueConnectEvent(
            ConnectEvent{newConnection ? CONNECT_EVENT_CONNECT : CONNECT_EVENT_CHANGE_TUNNEL_GROUP,
                         std::nullopt, request});
        return true;
    }
    // The connection is started or reset only once every earlier road has
    // left it (one cancelled while its gateway's reply was still coming
    // leaves at its next step); held until after the road's clean-up.
    ConnectionDoor::Lease inside = m_connectionDoor.enter("Connect");
    // The road's count, taken with the request, is given back as the road
    // returns (with the clean-up of a request that ended meanwhile). A guard
    // on the road's own stack: its fields are this thread's alone.
    struct RoadEnd {
        // The guard is declared after the lease and therefore destroyed before it. The clean-up in
        // leaveRoad thus still runs inside the door, before the next road can enter.
        ConnectMgr& mgr;
        bool counted;
        ~RoadEnd()
        {
            if (counted) {
                mgr.leaveRoad();
            }
        }
    } roadEnd{*this, taken.releaseRoad()};
    // Without a lease the connection must not be touched. The common failure path still runs, so
    // the client and the agent hear of the failure.
    if (!inside) {
        m_connectRoad->connectAttemptFailed(host, request);
        return false;
    }
    freeRvdApi("Connection attempt started");
    // On failure initiateConnect has already been through the failure path, so the code is only
    // logged here.
    long rc = initiateConnect(host, newConnection, request);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::initiateConnect", rc);
        return false;
    }
    return true;
}

// Works out the target address, fills the record and starts the attempt. Either failure ends in
// connectAttemptFailed, so callers must not report it a second time.
long ConnectMgr::initiateConnect(const std::string& host, bool forceNotify, RoadRequest request)
{
    bool failed = false;
    std::string target = getConnectHostFqdn();
    // The stored name is reused only for an attempt without forceNotify. Otherwise the address
    // comes from the profile, or is the host as given when there are no profiles. The hold ends
    // with this block, before the gateway is contacted.
    if (forceNotify || target.empty()) {
        ProfileMgrHold profiles = getProfileMgr();
        target = profiles ? profiles->GetHostAddressFromName(host) : host;
    }

    long rc = setConnectionData(host);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::setConnectionData", rc);
        failed = true;
    }

    // If the record could not be filled, the short-circuit skips the attempt and goes straight to
    // the failure path.
    if (!failed && m_connectRoad->startConnectAttempt(host, target, forceNotify, request)) {
        return 0;
    }
    // Returns the same code whatever went wrong; the particular cause is only in the log.
    return m_connectRoad->connectAttemptFailed(host, request);
}

// Contacts the host over its protocol; true when the attempt is under way
// (or its request ended while it was on its way: the request's end says the
// rest).
bool ConnectMgrConnectRoad::startConnectAttempt(const std::string& host, const std::string& target,
                                                bool forceNotify, RoadRequest request)
{
    m_mgr.startAttempt(request);
    long rc = 0;
    bool notify = forceNotify;
    // The agent knows the host from the last valid notification. If that was for A and the target
    // is now B, it has to be told again even without forceNotify. Without a valid earlier
    // notification nothing is raised here.
    if (!forceNotify && m_mgr.m_agentNotifyConnectResponse.valid &&
        m_mgr.m_agentNotifyConnectResponse.hostAddress != target) {
        APPLOG_DEBUG('I', "Will send connect notification to agent as the host has changed from %s to %s",
                     m_mgr.m_agentNotifyConnectResponse.hostAddress.c_str(), target.c_str());
        notify = true;
    }

    MsgWithArg contacting("Contacting %1$s.");
    contacting.addArgument(host);
    m_mgr.m_clientIfc.notice(contacting, MsgType_Info, false, false, false, false);

    // Comes after the notice, so the user already sees which host is contacted while this thread
    // sleeps for two seconds.
    if (m_mgr.connectNeedsDelay(host)) {
        APPLOG_DEBUG('W',
                     "Delaying the connection initiation due to a recent connect failure or certificate "
                     "connection just disconnected.");
        milliseconds_sleep(kConnectDelayMs, false);
    }

    CAppLog::LogMessage(MID_INITIATING_CONNECTION_TO_SG,
                        m_mgr.m_clientIfc.isOperatingMode(OperatingMode_MGMT_TUNNEL) ? "management " : "",
                        m_mgr.m_connectIfcData.getURL().c_str());

    switch (m_mgr.m_connectIfcData.m_protocolType) {
        case PROTOCOL_TYPE_SSL:
            // connect returns true on success, while connectIkev2 below returns 0. Both are turned
            // into this method's true.
            if (m_mgr.connect(host, notify, AGGAUTH_VERSION_2, request)) {
                return true;
            }
            break;
        case PROTOCOL_TYPE_IPSEC:
            // Has to be set before connectIkev2, since the exchange starts with that call.
            m_mgr.m_connectIfcData.setDetermineProxy(true);
            rc = m_mgr.connectIkev2(host, false, notify, request);
            if (rc == 0) {
                return true;
            }
            APPLOG_RETURN_CODE('E', "connectIkev2", rc);
            break;
        default:
            APPLOG_DEBUG('E', "Unsupported protocol (%d) in initiateConnect",
                         static_cast<int>(m_mgr.m_connectIfcData.m_protocolType));
            break;
    }
    // Every case that did not start the attempt ends here without reporting it; the caller runs
    // the failure path.
    return false;
}

// The one failure path of an attempt.
long ConnectMgrConnectRoad::connectAttemptFailed(const std::string& host, RoadRequest request)
{
    long rc = 0;
    APPLOG_DEBUG('E', "Connection failed.");
    // connectNeedsDelay reads these two on the next attempt. The host is kept as the caller gave
    // it, because that is the form it will be compared with.
    m_mgr.m_lastFailedConnectTime = time(nullptr);
    m_mgr.m_lastFailedHost = host;
    // The request is ended before the agent and the client are told, so a new one need not wait
    // for the messages below.
    m_mgr.endFailedRequest(request);
    std::string address = host;
    // The agent is given the address and not the profile's name for the host. The hold ends with
    // this statement, so the lock is free when the agent is called.
    if (ProfileMgrHold profiles = m_mgr.getProfileMgr()) {
        address = profiles->GetHostAddressFromName(host);
    }
    rc = m_mgr.HandleConnectFailures(request, address);
    // Only a warning: even when the agent can't be told, the client must still hear that the
    // attempt is over.
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "ConnectMgr::HandleConnectFailures", rc);
    }

    // At most one proxy notice is given. The state the client detected comes first, then the
    // agent's definite finding, and last its mere suspicion.
    if (m_mgr.m_clientIfc.isOperatingMode(OperatingMode_ALWAYS_ON) &&
        m_mgr.m_clientIfc.getCurrentNetEnvState() == kNetEnvProxyDetected) {
        CAppLog::LogMessage(MID_ALWAYS_ON_WITH_PROXY_DETECTED);
        m_mgr.m_clientIfc.notice("Connecting via a proxy is not supported with Always On.", MsgType_Info,
                                 false, false, false, false);
    } else if (m_mgr.m_agentNotifyConnectResponse.requiresProxyWithAlwaysOn) {
        CAppLog::LogMessage(MID_ALWAYS_ON_WITH_PROXY_CONFIGURED);
        m_mgr.m_clientIfc.notice("Connecting via a proxy is not supported with Always On.", MsgType_Warn,
                                 false, false, false, false);
    } else if (m_mgr.m_agentNotifyConnectResponse.mightRequireProxyWithAlwaysOn) {
        CAppLog::LogMessage(MID_ALWAYS_ON_WITH_POSSIBLE_PROXY);
        m_mgr.m_clientIfc.notice(
            "It may be necessary to connect via a proxy, which is not supported with Always On.",
            MsgType_Warn, false, false, false, false);
    }

    // Reported after the notices, so the reason reaches the client before the end of the
    // connection.
    m_mgr.reportRoadDisconnected(request);
    // Back to the starting value, so a change made during this attempt doesn't carry over into the
    // next.
    m_mgr.m_usePeerPrimaryIP = true;
    return CONNECTMGR_ERROR_UNEXPECTED;
}

void ConnectMgr::endFailedRequest(RoadRequest request)
{
    CManualLockGuard guard(m_mgrLock);
    // Ended by number, so a newer request taken in the meantime is left running.
    m_requestLife.endOwn(request.number(), "failed");
}

void ConnectMgr::reportRoadDisconnected(RoadRequest request)
{
    m_clientIfc.setDisconnectedFor(request, false);
}

// Two cases ask for a delay: the same host failed moments ago, or the default host was just
// disconnected. With a failure at second 100, an attempt at 102 is delayed and one at 103 is not,
// because the difference must be below 3.
bool ConnectMgr::connectNeedsDelay(const std::string& host)
{
    time_t now = time(nullptr);
    if (host == m_lastFailedHost && now - m_lastFailedConnectTime < kRecentFailureSeconds) {
        return true;
    }
    {
        CManualLockGuard guard(m_promptLock);
        // The disconnect rule applies only while no prompt type is recorded. The lock covers just
        // this read and is released before the client and the preferences are asked.
        if (m_lastConnectType != ConnectPrompt_None) {
            return false;
        }
    }
    // Stays empty when no preferences can be read, and then no named host matches it.
    std::string reference;
    if (m_clientIfc.isOperatingMode(OperatingMode_MGMT_TUNNEL)) {
        reference = m_connectRoad->clientMgmtTunnelHostname();
    } else {
        if (PreferenceFileHold preferences = getUserPreferences()) {
            reference = preferences->getDefaultHostName();
        }
    }
    time_t last = m_clientIfc.getLastDisconnectTime();
    // A last time of 0 means no disconnect is known. With now at 100 the time is written back as
    // 97, a difference of 3, so the next call finds no recent disconnect.
    if (last != 0 && now - last < kRecentFailureSeconds && host == reference) {
        // The same disconnect delays only once.
        m_clientIfc.resetLastDisconnectTime(now - kRecentFailureSeconds);
        return true;
    }
    return false;
}

std::string ConnectMgrConnectRoad::clientMgmtTunnelHostname()
{
    return m_mgr.m_clientIfc.getMgmtTunnelHostname();
}

// Tells the agent that the attempt failed and whether it counts as cancelled, using up the failure
// state on the way. Returns 0 when the agent was told or did not need to be.
long ConnectMgr::HandleConnectFailures(const RoadRequest& request, const std::string& hostAddress)
{
    {
        CManualLockGuard guard(m_mgrLock);
        const uint64_t latest = m_requestLife.requestNumber();
        // A failure outside any request passes this test and is still reported. With request 7
        // failing after 8 was taken, the agent is not told, since it could take the message for
        // request 8.
        if (request.isRequest() && request.number() != latest) {
            // The host the failing road tried may be the new request's as
            // well; the road's own failure reason goes with it.
            m_connectFailureState = 0;
            APPLOG_DEBUG(
                'W', "Connect failure of request %llu not told to the agent: request %llu was taken since",
                static_cast<unsigned long long>(request.number()), static_cast<unsigned long long>(latest));
            return 0;
        }
    }
    // Cancelled unless shown otherwise: only state 1 marks the request as failed and clears this.
    // State 2 is merely used up, and other values are left as they are.
    bool cancelled = true;
    switch (m_connectFailureState) {
        case 1: {
            CManualLockGuard guard(m_mgrLock);
            m_requestLife.setConnectRequestFailed(true);
            m_connectFailureState = 0;
            cancelled = false;
            break;
        }
        case 2:
            m_connectFailureState = 0;
            break;
        default:
            break;
    }
    // Sent after the locks are released, so other threads don't wait for the agent.
    long rc = notifyAgentConnectFailed(hostAddress, cancelled);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::notifyAgentConnectFailed", rc);
    }
    return rc;
}

long ConnectMgr::AttemptBackupServers(bool eventMode)
{
    // Only looks at the list; no host is taken from it here.
    if (!hasBackupServers()) {
        return CONNECTMGR_ERROR_NO_BACKUP_HOSTS;
    }
    // In event mode 0 means that the connect thread was asked to try a backup server, not that one
    // was reached.
    if (eventMode) {
        activateConnectEvent(CONNECT_EVENT_BACKUP_SERVER);
        return 0;
    }
    long rc = connectToNextIkev2BackupHost();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::connectToNextIkev2BackupHost", rc);
    }
    return rc;
}

long ConnectMgr::Disconnect()
{
    long rc = 0;
    if (m_connectionType == CONNECTION_TYPE_IKEV2 && !m_agentIfc.disconnect()) {
        rc = CONNECTMGR_ERROR_UNKNOWN;
        APPLOG_RETURN_CODE('E', "AgentIfc::disconnect", rc);
    }
    // Reset even when the agent could not disconnect, so the next request does not try to end the
    // same connection again.
    m_connectionType = CONNECTION_TYPE_RESET;
    return rc;
}

// Puts the connection's objects and record back to their starting state. The request, the hosts
// and the backup list are left alone, so a running request can use it between attempts.
void ConnectMgr::resetConnection(bool clearSuppression)
{
    m_connectIfc.reset();
    m_connectPromptInfo.reset();
    // The old object is destroyed before the new one is made. Assigning the new one directly would
    // have both alive on m_sdiClient for a moment.
    m_sdiMgr.reset();
    m_sdiMgr = std::make_unique<SDIMgr>(m_sdiClient);
    if (PreferenceFileHold preferences = getUserPreferences()) {
        preferences->clearPendingPreferences();
    }
    m_connectIfcData.reset();
    m_bannerText.clear();
    {
        // Only the local request is guarded by m_mgrLock here, so the lock is held for this one
        // reset.
        CManualLockGuard guard(m_mgrLock);
        m_localRequest.reset();
    }
    if (clearSuppression) {
        m_clientIfc.unsetOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
    }
}

void ConnectMgr::SetQuarantinedReconnect(bool reconnect)
{
    // m_requestLife is reached under m_mgrLock throughout, since several threads ask and change
    // it.
    CManualLockGuard guard(m_mgrLock);
    m_requestLife.setQuarantinedReconnect(reconnect);
}

bool ConnectMgr::isQuarantinedReconnect()
{
    CManualLockGuard guard(m_mgrLock);
    return m_requestLife.quarantinedReconnect();
}

bool ConnectMgr::takeQuarantinedReconnect()
{
    CManualLockGuard guard(m_mgrLock);
    return m_requestLife.takeQuarantinedReconnect();
}

// Can be called more than once: the agent session is released only if it is still open.
void ConnectMgr::cleanAfterConnect()
{
    releaseAgentConnectSession();
    m_connectIfcData.clearAggAuthData();
}

bool ConnectMgr::isAgentConnectSessionOpen()
{
    CManualLockGuard guard(m_mgrLock);
    return m_requestLife.agentConnectSessionOpen();
}

void ConnectMgr::setAgentConnectSessionOpen(bool open)
{
    CManualLockGuard guard(m_mgrLock);
    m_requestLife.setAgentConnectSessionOpen(open);
}

// Taken in one hold, so the session is released once whichever thread
// cleans up.
void ConnectMgr::releaseAgentConnectSession()
{
    bool open = false;
    {
        CManualLockGuard guard(m_mgrLock);
        open = m_requestLife.takeAgentConnectSession();
    }
    // The message goes out after the lock is released; the local copy decides, so a second thread
    // arriving now finds the session already taken.
    if (open) {
        // A failed release is logged by the agent link.
        m_agentIfc.sendAgentConnectIfcRequest(AgentConnectRequestRelease);
    }
}

std::string ConnectMgr::getConnectHost()
{
    CManualLockGuard guard(m_mgrLock);
    // The copy is made while the guard is still held, so the caller keeps a stable value even if
    // another thread sets a new host. The other getters here work the same way.
    return m_connectHost;
}

void ConnectMgr::SetConnectHost(const std::string& host)
{
    CManualLockGuard guard(m_mgrLock);
    // A request sets both hosts together. setConnectHostCurrent later moves only the current one,
    // so m_connectHost still tells what was asked for.
    m_connectHost = host;
    m_connectHostCurrent = host;
}

std::string ConnectMgr::GetConnectHostCurrent()
{
    CManualLockGuard guard(m_mgrLock);
    return m_connectHostCurrent;
}

void ConnectMgr::setConnectHostCurrent(const std::string& host)
{
    CManualLockGuard guard(m_mgrLock);
    m_connectHostCurrent = host;
}

void ConnectMgr::SetConnectHostFqdn(const std::string& host)
{
    CManualLockGuard guard(m_mgrLock);
    // SetConnectHost does not touch this value. initiateConnect uses it as the target only for
    // attempts without forceNotify.
    m_connectHostFqdn = host;
}

std::string ConnectMgr::getConnectHostFqdn()
{
    CManualLockGuard guard(m_mgrLock);
    return m_connectHostFqdn;
}

// Tells whether the connect host carries a group in its path: "gw/sales" does, "gw/" does not. An
// empty host never does.
bool ConnectMgr::isConnectHostAGroupURL()
{
    const std::string host = getConnectHost();
    if (host.empty()) {
        return false;
    }
    // Under the lock: a load replaces the profiles.
    if (ProfileMgrHold profiles; profiles && profiles->GetHostAddressFromName(host) != host) {
        // A name that the profile translates into another address is an entry's name, not a URL.
        // The hold is built directly instead of through getProfileMgr, so missing profiles raise
        // no notice and the path alone decides.
        return false;
    }
    URL url;
    url = host;
    const std::string path = url.getPath();
    if (path.size() == 1) {
        return path != "/";
    }
    return true;
}

void ConnectMgr::setConnectGroup(const std::string& group)
{
    CManualLockGuard guard(m_mgrLock);
    m_connectGroup = group;
}

std::string ConnectMgr::getConnectGroup()
{
    CManualLockGuard guard(m_mgrLock);
    return m_connectGroup;
}

void ConnectMgr::setAggAuthCachedConnectGroup(const std::string& group)
{
    CManualLockGuard guard(m_mgrLock);
    m_aggAuthCachedConnectGroup = group;
}

std::string ConnectMgr::getAggAuthCachedConnectGroup()
{
    CManualLockGuard guard(m_mgrLock);
    return m_aggAuthCachedConnectGroup;
}

// Fills either a group or what is needed to find one. A group already chosen is returned with an
// empty groupUrl; otherwise group gets the user's default, if any, and groupUrl says where the
// connection points.
void ConnectMgr::getGroupInfo(std::string& group, std::string& groupUrl, bool useCachedGroup)
{
    // The host as the preferences key it: host, ":" port when there is
    // one, and the location unless it is the root.
    const ConnectIfcData& record = m_connectIfcData;
    // For host gw, port 8443 and location /sales this gives "gw:8443/sales"; with no port and the
    // root location it is just "gw".
    std::string converted = record.getPeerUrl().getHostFragment();
    if (record.hasPort()) {
        converted += ":" + record.getPort();
    }
    if (record.getLocation() != "/") {
        converted += record.getLocation();
    }
    const std::string profileGroup = ProfileMgr::hostProfileOf(converted).getUserGroup();

    if (useCachedGroup) {
        group = getAggAuthCachedConnectGroup();
    } else {
        // The group is read and cached in one hold, so a later call with useCachedGroup gets the
        // group this call used, even if setConnectGroup ran in between.
        CManualLockGuard guard(m_mgrLock);
        group = m_connectGroup;
        m_aggAuthCachedConnectGroup = group;
    }
    groupUrl.clear();
    if (!group.empty()) {
        return;
    }
    // When the preferences can't be read, group simply stays empty.
    if (PreferenceFileHold file = getUserPreferences()) {
        group = file->getDefaultGroup();
    }
    if (record.m_protocolType == PROTOCOL_TYPE_SSL) {
        groupUrl = record.getURL();
        return;
    }
    // Over IPsec the profile's user group comes first. Without one, the last part of the location
    // is used: "/a/sales" gives "sales", while "/" gives an empty text.
    groupUrl = profileGroup;
    const std::string location = record.getLocation();
    const size_t slash = location.rfind('/');
    if (groupUrl.empty() && slash != std::string::npos) {
        groupUrl = location.substr(slash + 1);
    }
}

bool ConnectMgr::hasBackupServers()
{
    CManualLockGuard guard(m_mgrLock);
    return !m_backupHostList.empty();
}

// Collects the list in a local variable and swaps it in at the end, so other threads see the old
// list or the new one, never a half-built one. Without profiles the list becomes empty.
void ConnectMgr::setBackupHostList(const std::string& host)
{
    std::list<std::string> backups;
    // Asked of the client before the preference manager's lock is taken.
    const std::vector<std::string> headends = m_connectRoad->clientAHSHostList();
    if (ProfileMgrHold profiles = getProfileMgr()) {
        HostProfile entry = profiles->getHostProfile(host);
        // The host's own entry decides. The settings are asked only when it names no servers, and
        // the two lists are not joined.
        if (!entry.getBackupServerList().empty()) {
            backups = entry.getBackupServerList();
        } else {
            HostInitSettings* settings = profiles->getHostInitSettings(host, false);
            if (settings != nullptr) {
                backups = settings->getBackupServerList();
            }
        }
        // Index 0, the best headend, is left out. With seven headends the entries 1 to 4 are
        // added, with one headend none. They go behind the profile's servers and so are tried
        // last.
        for (size_t i = 1; i < headends.size() && i <= kMaxHeadendRunnersUp; ++i) {
            backups.push_back(profiles->getHostProfile(headends[i]).getHostAddress());
        }
    }
    CManualLockGuard guard(m_mgrLock);
    m_backupHostList.swap(backups);
}

std::vector<std::string> ConnectMgrConnectRoad::clientAHSHostList()
{
    return m_mgr.m_clientIfc.getAHSHostList();
}

std::string ConnectMgr::getNextBackupServer()
{
    CManualLockGuard guard(m_mgrLock);
    // An empty text means that no server is left. takeNextBackupServer says so in its return value
    // instead.
    if (m_backupHostList.empty()) {
        return std::string();
    }
    std::string next = m_backupHostList.front();
    m_backupHostList.pop_front();
    return next;
}

// The test and the removal share one hold, so no other thread can take the last server between
// them. On false the host is left unchanged.
bool ConnectMgr::takeNextBackupServer(std::string& host)
{
    CManualLockGuard guard(m_mgrLock);
    if (m_backupHostList.empty()) {
        return false;
    }
    host = m_backupHostList.front();
    m_backupHostList.pop_front();
    return true;
}

// Builds the same form as getGroupInfo does for its lookup, so a change to one of them usually
// concerns the other.
void ConnectMgr::getConvertedHost(std::string& host)
{
    host = m_connectIfcData.getPeerUrl().getHostFragment();
    if (m_connectIfcData.hasPort()) {
        host += ":" + m_connectIfcData.getPort();
    }
    std::string location = m_connectIfcData.getLocation();
    if (location != "/") {
        host += location;
    }
}

// Sets the record's protocol and, for IPsec, how the user authenticates. It must run before
// startConnectAttempt chooses between connect and connectIkev2.
void ConnectMgr::setProtocolSettings(const std::string& host)
{
    // Declared outside the block so that the entry outlives the hold; the lock is released before
    // the record is filled.
    HostProfile entry(false);
    {
        ProfileMgrHold profiles = getProfileMgr();
        if (!profiles) {
            m_connectIfcData.m_protocolType = PROTOCOL_TYPE_SSL;
            return;
        }
        entry = profiles->getHostProfile(host);
    }
    // Any primary protocol other than IPsec is treated as SSL, and so is the case without profiles
    // above.
    if (entry.getPrimaryProtocol() != HostProfile::ProtocolIPsec) {
        m_connectIfcData.m_protocolType = PROTOCOL_TYPE_SSL;
        return;
    }
    m_connectIfcData.m_protocolType = PROTOCOL_TYPE_IPSEC;
    std::string method = entry.getAuthMethodDuringIKENegotiation();
    // With RSA or ECDSA the method returns before the identity is looked at, so the record's
    // identity is not changed for these two.
    if (method == HostProfile::AuthMethodIKE_RSA) {
        m_connectIfcData.m_ikeAuthMethod = USER_AUTH_METHOD_IKE_RSA;
        return;
    }
    if (method == HostProfile::AuthMethodIKE_ECDSA) {
        m_connectIfcData.m_ikeAuthMethod = USER_AUTH_METHOD_IKE_ECDSA;
        return;
    }
    m_connectIfcData.m_ikeAuthMethod = USER_AUTH_METHOD_DEFAULT;
    std::string identity = entry.getIKEIdentity();
    // An entry without an identity leaves the one already in the record.
    if (!identity.empty()) {
        m_connectIfcData.m_ikeIdentity = identity;
    }
}

PreferenceFileHold ConnectMgr::getUserPreferences()
{
    // The result may be empty, so callers must test it before use. The user has been told by then.
    return m_connectRoad->getPreferenceFile(PreferenceScope_User);
}

PreferenceFileHold ConnectMgr::getGlobalPreferences()
{
    return m_connectRoad->getPreferenceFile(PreferenceScope_Global);
}

PreferenceFileHold ConnectMgrConnectRoad::getPreferenceFile(PreferenceScope scope)
{
    PreferenceFileHold file(scope);
    // Two failures are told apart for the log: no preference manager at all, or a manager without
    // this file. The user gets the same notice for both.
    if (!file) {
        // An empty hold holds nothing, so the notice goes out with no lock.
        const bool noManager = file.result() == PREFERENCEMGR_ERROR_NO_INSTANCE;
        APPLOG_RETURN_CODE('E', noManager ? "PreferenceMgr::acquireInstance" : "PreferenceMgr::getParsedPreferenceFile",
                           noManager ? CONNECTMGR_ERROR_NULL_POINTER : file.result());
        m_mgr.m_clientIfc.notice(kUnexpectedError, MsgType_Error, false, false, false, false);
    }
    return file;
}

ProfileMgrHold ConnectMgr::getProfileMgr()
{
    ProfileMgrHold profiles;
    // Works like getPreferenceFile: the cause is logged, the user is told, and the empty hold is
    // still returned, so callers must test it.
    if (!profiles) {
        // An empty hold holds nothing, so the notice goes out with no lock.
        const bool noManager = profiles.result() == PREFERENCEMGR_ERROR_NO_INSTANCE;
        APPLOG_RETURN_CODE('E', noManager ? "PreferenceMgr::acquireInstance" : "PreferenceMgr::getProfileMgr",
                           noManager ? CONNECTMGR_ERROR_NULL_POINTER : profiles.result());
        m_clientIfc.notice(ConnectMgrConnectRoad::kUnexpectedError, MsgType_Error, false, false, false,
                           false);
    }
    return profiles;
}

std::string ConnectMgr::getActiveProfile()
{
    PreferenceMgr* manager = PreferenceMgr::acquireInstance();
    // Without a manager there is nothing to release, and the caller gets an empty name with no
    // notice to the user.
    if (manager == nullptr) {
        return std::string();
    }
    // The name is copied before the instance is released, so the caller's text doesn't depend on
    // the manager any more.
    std::string profile = manager->getCurrentProfile();
    manager->releaseInstance();
    return profile;
}
