// The connection manager's life: construction, destruction, the request
// flags, the token-prompt manager's client and the attempt's own state. The
// connect thread's loop and its handlers are in ConnectMgrEvents.cpp.

// Ahead of the agent's state names, which its exchange-state names would
// otherwise shadow.
#include "Api/ConnectIfc.h"

#include "Api/ConnectMgr.h"

#include <algorithm>
#include <utility>

#include "Api/AgentEndWatch.h"
#include "Api/ConnectMgrAttempt.h"
#include "Api/ConnectMgrDownloaderLaunch.h"
#include "Api/ConnectMgrEvents.h"
#include "Api/ConnectMgrConnectRoad.h"
#include "Api/ConnectMgrUserAnswer.h"
#include "Api/ConnectMgrReplyReader.h"
#include "Api/ConnectMgrResponseDispatch.h"
#include "Api/ConnectMgrFormReader.h"
#include "Api/ConnectMgrSingleSignOn.h"
#include "Api/ConnectMgrIkev2Relay.h"
#include "Api/ConnectMgrPostureModule.h"

#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/LocalRequest.h"
#include "Api/PreferenceMgr.h"
#include "Api/SDIMgr.h"
#include "Common/IP/TransportCurlStatic.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Proxy/PublicProxies.h"
#include "Common/TLV/UserAuthenticationTlv.h"
#include "include/ResultCodes.h"

// A road's longest exchange: a client certificate's connect wait, then its
// answer wait on top of the receive time-out (the default's, raised; or a
// profile's, kept). A user's answer waiting at the connection's door must
// outlast it, or the answer is dropped while its road still runs.
static_assert(
    ConnectionDoor::kEnterBoundMs / 1000 >
        std::max(ConnectIfc::kDefaultExchangeSeconds + 2u * CTransportCurlStatic::kClientCertWaitSeconds,
                 ConnectIfc::kMaxAuthenticationTimeoutSeconds + CTransportCurlStatic::kClientCertWaitSeconds),
    "the connection door's bound is shorter than a road's longest exchange");

namespace {
// Each row pairs a prompt's name with the label shown for it. The constructor copies the rows into
// m_defaultPromptLabels by looping over the whole array, so a new prompt needs only a new row
// here.
const char* const kDefaultPromptLabels[][2] = {
    {"answer", "Answer:"},
    {"group_list", "Group:"},
    {"password", "Password:"},
    {"new_password", "New Password:"},
    {"otp_password", "OTP Password:"},
    {"pin", "New PIN:"},
    {"username", "Username:"},
    {"verify_password", "Verify Password:"},
    {"verify_pin", "Verify PIN:"},
    {"whichpin", "PIN Option:"},
    {"secondary_username", "Second Username:"},
    {"secondary_password", "Second Password:"},
    {"sso-token", "Single Sign-on Token:"},
};
}  // namespace

// The helpers made in this list receive a manager whose constructor body has not run yet. Their
// own constructors must therefore not rely on what the body sets up: the execution context, the
// default labels, the SDI manager, the thread-started event and the poll timer. Members are
// initialised in the order the class declares them, whatever order this list has.
ConnectMgr::ConnectMgr(ClientIfcBase& client, AgentIfc& agent)
    : m_clientIfc(client),
      m_agentIfc(agent),
      m_sdiClient(client),
      m_publicProxies(nullptr),
      m_certAuthHasFailed(false),
      m_connectPromptInfo(std::string()),
      m_lastConnectType(ConnectPrompt_Credentials),
      m_tunnelNotStarted(false),
      m_connectFailureState(0),
      m_freshConnect(true),
      m_lastFailedConnectTime(0),
      m_mgrLock(500),
      m_promptLock(500),
      m_threadStartLock(500),
      m_rvdApiLock(500),
      m_eventLock(500),
      m_signingCert(nullptr),
      m_certSigningHashAlg(static_cast<eHashAlg>(0)),
      m_usePeerPrimaryIP(true),
      m_connectionType(CONNECTION_TYPE_NONE),
      m_ikev2Relay(std::make_unique<ConnectMgrIkev2Relay>(*this)),
      m_singleSignOn(std::make_unique<ConnectMgrSingleSignOn>(*this)),
      m_formReader(std::make_unique<ConnectMgrFormReader>(*this)),
      m_responseDispatch(std::make_unique<ConnectMgrResponseDispatch>(*this)),
      m_replyReader(std::make_unique<ConnectMgrReplyReader>(*this)),
      m_userAnswer(std::make_unique<ConnectMgrUserAnswer>(*this)),
      m_connectRoad(std::make_unique<ConnectMgrConnectRoad>(*this)),
      m_events(std::make_unique<ConnectMgrEvents>(*this)),
      m_downloaderLaunch(std::make_unique<ConnectMgrDownloaderLaunch>(*this)),
      m_agentEndWatch(std::make_unique<AgentEndWatch>(
          [this](bool notify, const RoadRequest& request) { reportDisconnectedHere(notify, request); }))
{
    // The API core made execution context 2 before building this object.
    m_executionContext = CExecutionContext::acquireInstance(CExecutionContext::INSTANCE_ID_CONNECT_MGR);

    for (const auto& label : kDefaultPromptLabels) {
        m_defaultPromptLabels.insert(std::make_pair(std::string(label[0]), std::string(label[1])));
    }

    // The SDI manager gets the adapter member, not the client itself, so its notices and
    // preference reads go through the SDIClient methods below.
    m_sdiMgr = std::make_unique<SDIMgr>(m_sdiClient);

    long rc = 0;
    m_threadStartedEvent = std::make_unique<CCEvent>(rc, 0, CCEvent::EVENT_HANDLE_NONE,
                                                     "ConnectMgr - ConnectMgr Thread Started Event");
    // A constructor has no return value, so the event reports failure through rc. The failed
    // object is dropped at once: a null pointer then means there is no event, and construction
    // goes on without it.
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        m_threadStartedEvent.reset();
    }

    // The timer registers in the context's timer list, so it can exist only with a context.
    // Without one m_ssoPollTimer stays null, and the manager is still built.
    if (m_executionContext.get() != nullptr) {
        rc = 0;
        // The manager itself is the timer's callback, which is one more reason for the destructor
        // to free the timer explicitly while the manager is still whole.
        m_ssoPollTimer = std::make_unique<CTimer>(rc, &m_executionContext.get()->GetTimerList(),
                                                  static_cast<ITimerCB*>(this), nullptr, 0);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTimer::CTimer", rc);
            m_ssoPollTimer.reset();
        }
    } else {
        APPLOG_RETURN_CODE('E', "CExecutionContext::acquireInstance", CONNECTMGR_ERROR_NOT_INITIALIZED);
    }
}

// The teardown is spelled out rather than left to member destruction, because the order matters:
// the watch thread stops first, and the execution context goes last, after the timer that sits in
// its list.
ConnectMgr::~ConnectMgr()
{
    // Its thread reports through what the steps below free.
    m_agentEndWatch->stop();
    m_connectIfc.reset();
    m_sdiMgr.reset();

    // The proxies object is given back with releaseInstance, not deleted, and the pointer is
    // cleared so that nothing later in the teardown can use it.
    if (m_publicProxies != nullptr) {
        m_publicProxies->releaseInstance();
        m_publicProxies = nullptr;
    }

    m_userAuthRequest.reset();
    m_localRequest.reset();

    // The library's API is freed while its code is still loaded, and only then is the library
    // unloaded. The entry points are forgotten only when the unload succeeds; after a failure they
    // are kept, along with the library they point into.
    if (ConnectMgrPostureModule::isRvdLibraryLoaded()) {
        freeRvdApi("Deallocating");
        APPLOG_DEBUG('I', "Unloading RVD DLL for dealloc.");
        long rc = sm_RVDMod.STFreeLibrary();
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "CHModuleMgr::STFreeLibrary", rc);
        } else {
            ConnectMgrPostureModule::forgetRvdEntryPoints();
            APPLOG_DEBUG('I', "Done unloading RVD DLL for dealloc.");
        }
    }

    m_threadStartedEvent.reset();
    // The timer leaves the context's list before the context is released.
    m_ssoPollTimer.reset();

    m_ipcMessageQueue.clear();

    // The candidates belong to the certificate API's listing.
    m_clientCertList.clear();

    m_executionContext.reset(nullptr);
}

// The lock covers the read alone. The answer can be out of date as soon as it is returned, so it
// does not reserve anything for the caller.
bool ConnectMgr::isConnectRequestActive()
{
    CManualLockGuard guard(m_mgrLock);
    return m_requestLife.connectRequestActive();
}

void ConnectMgr::setConnectRequestActive(bool active)
{
    CManualLockGuard guard(m_mgrLock);
    if (active) {
        m_requestLife.take(false);
    } else {
        // This clears whatever request is held, without naming one. Code acting for a particular
        // request goes through clearOwnRequest, which passes that request's number.
        m_requestLife.clear("cleared");
    }
}

bool ConnectMgr::isConnectRequestFailed()
{
    CManualLockGuard guard(m_mgrLock);
    return m_requestLife.connectRequestFailed();
}

void ConnectMgr::setConnectRequestFailed(bool failed)
{
    CManualLockGuard guard(m_mgrLock);
    m_requestLife.setConnectRequestFailed(failed);
}

bool ConnectMgr::isAuthCancelled()
{
    CManualLockGuard guard(m_mgrLock);
    return m_requestLife.authCancelled();
}

void ConnectMgr::setAuthCancelled(bool cancelled)
{
    CManualLockGuard guard(m_mgrLock);
    m_requestLife.setAuthCancelled(cancelled);
}

ConnectRequestLife::Refusal ConnectMgr::connectRefusal()
{
    CManualLockGuard guard(m_mgrLock);
    return m_requestLife.refusal();
}

// Two checks in turn: first the manager's own request state, under the lock, then the agent's
// state, with the lock released. The refusal reported covers only the first. If no request is held
// but the agent is connected, the caller gets false together with Refusal::None, so None alone
// does not mean that a connection may start.
bool ConnectMgr::canConnect(ConnectRequestLife::Refusal* refusal)
{
    {
        CManualLockGuard guard(m_mgrLock);
        const ConnectRequestLife::Refusal why = m_requestLife.refusal();
        // Written before the switch, so a caller that passes a pointer gets the value on success
        // as well as on refusal.
        if (refusal != nullptr) {
            *refusal = why;
        }
        switch (why) {
            case ConnectRequestLife::Refusal::Active:
                APPLOG_DEBUG('I', "Connection already in progress");
                return false;
            case ConnectRequestLife::Refusal::Ending:
                // The ended request's clean-up still to run on its road's
                // thread would clean up this request's attempt.
                APPLOG_DEBUG('I', "Connection still ending");
                return false;
            // A restart's refusal, never a take's.
            case ConnectRequestLife::Refusal::NotOwn:
            case ConnectRequestLife::Refusal::None:
                break;
        }
    }
    testPoint(TestPoint::RequestFoundFree);
    return agentAllowsConnect();
}

// Only a fully disconnected agent allows a new connection. Every other state, including those on
// the way up or down, is refused and logged.
bool ConnectMgr::agentAllowsConnect()
{
    STATE state = m_agentIfc.getCurrentState();
    if (state == STATE_DISCONNECTED) {
        return true;
    }
    APPLOG_DEBUG(
        'I', "Current state: %s. A new connection will not be initiated",
        AgentIfc::getStateText(state, m_agentIfc.getCurrentSubState(), m_agentIfc.getCurrentNetEnvState())
            .c_str());
    return false;
}

// An IKEv2 connection is ended through the agent; for other types only the recorded type changes.
// The type becomes CONNECTION_TYPE_RESET even when the agent's disconnect fails, so the return
// code is the caller's only sign of that failure. From then on relayedRequest refuses, since the
// type is no longer IKEv2.
long ConnectMgr::resetConnectMgr()
{
    long rc = 0;
    if (m_connectionType == CONNECTION_TYPE_IKEV2 && !m_agentIfc.disconnect()) {
        rc = CONNECTMGR_ERROR_UNKNOWN;
        APPLOG_RETURN_CODE('E', "AgentIfc::disconnect", rc);
    }
    m_connectionType = CONNECTION_TYPE_RESET;
    return rc;
}

// The first matching mode wins, so the second GUI is tested ahead of the plain GUI, and a client
// in none of the three modes reports "mc".
std::string ConnectMgr::getInvokedByCode()
{
    if (m_clientIfc.isOperatingMode(OperatingMode_SECOND_GUI)) {
        return "vg";
    }
    if (m_clientIfc.isOperatingMode(OperatingMode_GUI)) {
        return "gc";
    }
    if (m_clientIfc.isOperatingMode(OperatingMode_CLI)) {
        return "tc";
    }
    return "mc";
}

// The last prompt type has its own lock, m_promptLock, apart from the m_mgrLock that guards the
// request flags. Both accessors must use the same one.
bool ConnectMgr::isLastConnectType(ConnectPromptType type)
{
    CManualLockGuard guard(m_promptLock);
    return m_lastConnectType == type;
}

void ConnectMgr::setLastConnectType(ConnectPromptType type)
{
    CManualLockGuard guard(m_promptLock);
    m_lastConnectType = type;
}

// isCertEnrollRequest takes no lock of its own, so this wrapper holds m_mgrLock around the call.
bool ConnectMgr::hasPendingConnectLocalRequest()
{
    CManualLockGuard guard(m_mgrLock);
    return isCertEnrollRequest();
}

bool ConnectMgr::isCertPasswordRequest()
{
    return m_localRequest != nullptr && m_localRequest->type == LocalRequest::REQUEST_CERT_PASSWORD;
}

bool ConnectMgr::isCertEnrollRequest()
{
    return m_localRequest != nullptr && m_localRequest->type == LocalRequest::REQUEST_CERT_ENROLL;
}

// Any status other than STATUS_NEW counts as prompted. With no local request the answer is false.
bool ConnectMgr::isLocalRequestPrompted()
{
    return m_localRequest != nullptr && m_localRequest->status != LocalRequest::STATUS_NEW;
}

void ConnectMgr::SDIClient::notice(const std::string& text, MessageType type, bool clearFirst,
                                   bool alwaysShow, bool reserved, bool confidential)
{
    m_client.notice(text, type, clearFirst, alwaysShow, reserved, confidential);
}

// Acquiring is idempotent, not counted: a second call keeps the instance already held. Two
// acquires followed by one release therefore leave nothing held.
bool ConnectMgr::SDIClient::acquirePreferenceMgr()
{
    if (m_pPreferenceMgr == nullptr) {
        m_pPreferenceMgr = PreferenceMgr::acquireInstance();
    }
    return m_pPreferenceMgr != nullptr;
}

// Clearing the pointer makes a second release harmless, and makes the preference methods below
// return CONNECTMGR_ERROR_NOT_INITIALIZED until the next acquire.
void ConnectMgr::SDIClient::releasePreferenceMgr()
{
    if (m_pPreferenceMgr != nullptr) {
        m_pPreferenceMgr->releaseInstance();
        m_pPreferenceMgr = nullptr;
    }
}

// The callback runs only when the user's file was obtained, and runs inside the hold that also
// covers fetching it. It must not keep the reference after it returns. Call acquirePreferenceMgr
// first.
long ConnectMgr::SDIClient::useUserPreferences(const std::function<void(UserPreferences&)>& use)
{
    if (m_pPreferenceMgr == nullptr) {
        return CONNECTMGR_ERROR_NOT_INITIALIZED;
    }
    PreferenceMgr::Hold hold(*m_pPreferenceMgr);
    UserPreferences* file = nullptr;
    long rc = m_pPreferenceMgr->getParsedPreferenceFile(PreferenceScope_User, file);
    // Success without a file is turned into an error, so the callback never gets a null
    // dereferenced and the caller can tell that it did not run.
    if (rc == 0 && file == nullptr) {
        rc = PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    if (rc == 0) {
        use(*file);
    }
    return rc;
}

long ConnectMgr::SDIClient::getPreferenceValue(PreferenceId id, std::string& value)
{
    if (m_pPreferenceMgr == nullptr) {
        return CONNECTMGR_ERROR_NOT_INITIALIZED;
    }
    return m_pPreferenceMgr->getPreferenceValue(id, value);
}

// The new attempt is filled in before the lock is taken, then published in the same locked step
// that empties m_relayedRequest. No other holder of the lock can see the new attempt paired with
// the old relayed request.
void ConnectMgr::startAttempt(RoadRequest request)
{
    auto fresh = std::make_shared<ConnectMgrAttempt>();
    fresh->request = request;
    RoadRequest relayed;
    {
        CManualLockGuard guard(m_mgrLock);
        m_attempt = std::move(fresh);
        relayed = std::exchange(m_relayedRequest, RoadRequest{});
    }
    // The attempt before went to the agent: its session is not this one's.
    if (relayed.isRequest()) {
        forgetRelayedSession(relayed, "another attempt started");
    }
}

// Never returns null: when no attempt has been started, an empty one is made and kept. The caller
// shares ownership, so an attempt in use stays alive after startAttempt replaces it.
std::shared_ptr<ConnectMgrAttempt> ConnectMgr::attempt()
{
    CManualLockGuard guard(m_mgrLock);
    if (m_attempt == nullptr) {
        m_attempt = std::make_shared<ConnectMgrAttempt>();
    }
    return m_attempt;
}

void ConnectMgr::clearOwnRequest(RoadRequest request, const char* why)
{
    CManualLockGuard guard(m_mgrLock);
    m_requestLife.clearOwn(request.number(), why);
}

void ConnectMgr::clearRelayedRequest(const char* why)
{
    CManualLockGuard guard(m_mgrLock);
    // The number is read under the same lock as the clearing, so startAttempt cannot swap the
    // relayed request between the two.
    m_requestLife.clearOwn(m_relayedRequest.number(), why);
}

// Marks the current attempt's request as the one handed to the agent; answerRoute and
// relayedRequest compare against it. With no attempt it stores the same empty request that
// startAttempt leaves behind.
void ConnectMgr::startRelayedAttempt()
{
    CManualLockGuard guard(m_mgrLock);
    m_relayedRequest = m_attempt != nullptr ? m_attempt->request : RoadRequest{};
}

// Hands out the relayed request only while it is still running and the connection is IKEv2. An
// ended request is tested first so that the log names that cause. The kind argument serves the log
// text only.
std::optional<RoadRequest> ConnectMgr::relayedRequest(const char* kind)
{
    CManualLockGuard guard(m_mgrLock);
    const unsigned long long number = m_relayedRequest.number();
    if (m_relayedRequest.ended()) {
        APPLOG_DEBUG('W', "Relayed %s refused: its request %llu has ended.", kind, number);
        return std::nullopt;
    }
    if (m_connectionType != CONNECTION_TYPE_IKEV2 || !m_relayedRequest.isRequest()) {
        APPLOG_DEBUG('W',
                     "Relayed %s refused: the attempt under way is not the IKEv2 attempt of request %llu.",
                     kind, number);
        return std::nullopt;
    }
    return m_relayedRequest;
}

void ConnectMgr::forgetRelayedSessionOf(RoadRequest request)
{
    bool relayed = false;
    {
        CManualLockGuard guard(m_mgrLock);
        // A request cleared for its started tunnel has ended by the
        // completion whose clean-up carries no request.
        relayed = request.sameAs(m_relayedRequest) || m_relayedRequest.ended();
        // From here on the parameter holds the relayed request, not the caller's. Say request 7
        // was relayed and has ended, and the clean-up carries none: the session forgotten is still
        // that of 7. If 7 is still running and the clean-up is for 5, nothing is forgotten.
        request = m_relayedRequest;
    }
    if (relayed) {
        forgetRelayedSession(request, "its request ended");
    }
}

void ConnectMgr::forgetRelayedSession(RoadRequest request, const char* why)
{
    m_aggAuth.ForgetSession();
    // The cookie goes only if this request set it. When the session of request 7 is forgotten
    // after request 8 has stored its own cookie, that cookie stays.
    if (m_connectIfcData.authCookieSetBy() == request.number()) {
        m_connectIfcData.clearAuthCookie();
    }
    APPLOG_DEBUG('I', "The relayed session of request %llu is forgotten: %s.",
                 static_cast<unsigned long long>(request.number()), why);
}

// The order of the tests decides. With request 7 relayed over IKEv2, an answer for 7 goes to the
// agent and one for 6 is dropped; once 7 has ended, its answer is dropped too. If the connection
// is not IKEv2, a running request that was not relayed goes to the gateway.
ConnectMgr::AnswerRoute ConnectMgr::answerRoute(RoadRequest request)
{
    CManualLockGuard guard(m_mgrLock);
    if (request.ended()) {
        return AnswerRoute::Dropped;
    }
    if (request.sameAs(m_relayedRequest)) {
        return AnswerRoute::Agent;
    }
    if (m_connectionType != CONNECTION_TYPE_IKEV2) {
        return AnswerRoute::Gateway;
    }
    // The IKEv2 attempt under way is another request's: this answer is not
    // for it. An answer no road made (0) follows the attempt under way.
    return request.isRequest() ? AnswerRoute::Dropped : AnswerRoute::Agent;
}
