// How the API core shows things to the user and takes the answers back:
// prompt screens, notices and the exit notice, banners, reminders,
// certificate warnings and their responses, window-manager hints and proxy
// prompts. Every item goes through the event manager to the client.

#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/EventMgr.h"
#include "Api/ProxyIfc.h"
#include "Common/Logging/AppLog.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/i18n/UITranslator.h"
#include "include/ResultCodes.h"

namespace {
const Logging::MessageID MID_ZVCAPI_I_NOTICE = 3021;
constexpr uint32_t kActivityBusy = 2;
constexpr uint32_t kPromptTypeProxy = 2;
constexpr uint32_t kPromptTypeConnect = 4;
constexpr uint32_t kPromptTypeSsoToken = 5;
constexpr uint32_t kPromptTypeSso = 6;
constexpr uint32_t kPromptTypeAutoKept = 7;
constexpr uint32_t kPromptTypeNoCancel = 3;
}  // namespace

std::string ClientIfcBase::getNoticeTypeText(MessageType type)
{
    switch (type) {
        case MsgType_Error:
            return "error";
        case MsgType_Alert:
            return "alert";
        case MsgType_Warn:
            return "warning";
        case MsgType_Info:
            return "information";
        case MsgType_Status:
            return "status";
        case MsgType_UrlError:
            return "url_error";
    }
    return "unknown";
}

// ---------------------------------------------------------------------------
// Notices

namespace {
// Whether a notice goes out while connection-error pop-ups are suppressed,
// and as what type.
bool DeliverWhileSuppressed(MessageType& type, bool alwaysShow, bool stateMessage, bool lastWasStateMessage,
                            bool sensitive)
{
    if (type == MsgType_Error || (type == MsgType_Alert && !sensitive)) {
        type = MsgType_Warn;
        return true;
    }
    return alwaysShow || type == MsgType_Warn || (stateMessage && lastWasStateMessage);
}
}  // namespace

bool ClientIfcBase::noticeDelivered(MessageType& type, bool alwaysShow, bool stateMessage, bool sensitive)
{
    if (!isOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS)) {
        return true;
    }
    return DeliverWhileSuppressed(type, alwaysShow, stateMessage, lastNoticeWasStateMessage(), sensitive);
}

// Notices come from the IPC thread, the connect thread and the client
// thread alike, so the flag is kept under the status lock.
bool ClientIfcBase::lastNoticeWasStateMessage()
{
    CManualLockGuard guard(*m_pStatusLock);
    return m_bLastNoticeWasStateMessage;
}

void ClientIfcBase::setLastNoticeWasStateMessage(bool stateMessage)
{
    CManualLockGuard guard(*m_pStatusLock);
    m_bLastNoticeWasStateMessage = stateMessage;
}

void ClientIfcBase::notice(const std::string& text, MessageType type, bool clearFirst, bool alwaysShow,
                           bool stateMessage, bool sensitive)
{
    const char* logText = sensitive ? "****" : text.c_str();
    if (m_pEventMgr->isShutdown()) {
        CAppLog::LogDebugMessage("notice", __FILE__, __LINE__, 'W',
                                 "Notice received when API service not ready:\n%s", logText);
        return;
    }
    CAppLog::LogMessage(MID_ZVCAPI_I_NOTICE, getNoticeTypeText(type).c_str(), logText);
    const bool deliver = noticeDelivered(type, alwaysShow, stateMessage, sensitive);
    if (deliver) {
        if (clearFirst) {
            m_pEventMgr->addMessage("", MsgType_Info, false);
        }
        m_pEventMgr->addMessage(text, type, sensitive);
    }
    if (!text.empty()) {
        setLastNoticeWasStateMessage(stateMessage);
    }
}

void ClientIfcBase::notice(MsgWithArg& message, MessageType type, bool clearFirst, bool alwaysShow,
                           bool stateMessage, bool sensitive)
{
    std::string logText = "****";
    if (!sensitive) {
        MsgCatalog::getMessage(message, logText, true);
    }
    if (m_pEventMgr->isShutdown()) {
        CAppLog::LogDebugMessage("notice", __FILE__, __LINE__, 'W',
                                 "Notice received when API service not ready:\n%s", logText.c_str());
        return;
    }
    CAppLog::LogMessage(MID_ZVCAPI_I_NOTICE, getNoticeTypeText(type).c_str(), logText.c_str());
    const bool deliver = noticeDelivered(type, alwaysShow, stateMessage, sensitive);
    if (deliver) {
        if (clearFirst) {
            m_pEventMgr->addMessage("", MsgType_Info, false);
        }
        m_pEventMgr->addMessage(message, type, sensitive);
    }
    if (!message.isMessageEmpty()) {
        setLastNoticeWasStateMessage(stateMessage);
    }
}

void ClientIfcBase::ExitNotice(const std::string& text, int code)
{
    std::string translated;
    MsgCatalog::getMessage(text.c_str(), translated);
    {
        // The text stays in the entry marker, so that attach refuses from
        // now on; the marker is written whole under its lock, never used as
        // the translation's buffer, since the client thread reads it.
        CManualLockGuard guard(*m_pStandaloneLock);
        m_apiEntryMarker = translated;
    }
    APPLOG_DEBUG('I', "%s", translated.c_str());
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "Exit notice received when API service not ready.\n%s", translated.c_str());
        return;
    }
    m_pEventMgr->setExitNotice(translated, code);
}

// ---------------------------------------------------------------------------
// Other items for the client

void ClientIfcBase::setWMHint(WMHint hint, WMHintReason reason)
{
    if (m_pEventMgr->isShutdown()) {
        CAppLog::LogDebugMessage("setWMHint", __FILE__, __LINE__, 'W',
                                 "Received when API service not ready.");
        return;
    }
    m_pEventMgr->setWMHint(hint, reason);
}

void ClientIfcBase::WMHintCB(WMHint hint, WMHintReason reason)
{
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "Received when API service not ready.");
        return;
    }
    static const char* const kHints[] = {"minimize", "open", "quit"};
    uint32_t value = static_cast<uint32_t>(hint);
    std::string hintText = value < 3 ? kHints[value] : std::to_string(value);
    uint32_t why = static_cast<uint32_t>(reason);
    std::string reasonText = why == 0 ? "second gui start" : std::to_string(why);
    APPLOG_DEBUG('I', "WM hint received with no user handling.  Hint is: %s  reason: %s", hintText.c_str(),
                 reasonText.c_str());
}

void ClientIfcBase::setStats(VPNStats& stats)
{
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "Called when API service not ready.");
        return;
    }
    m_pEventMgr->setStats(&stats);
}

bool ClientIfcBase::startQuestion(const char* caller, const char* what)
{
    clearUserResponse();
    if (m_pEventMgr->isShutdown()) {
        CAppLog::LogDebugMessage(caller, __FILE__, __LINE__, 'W', "%s received when API service not ready",
                                 what);
        return false;
    }
    return true;
}

void ClientIfcBase::setBanner(const std::string& text)
{
    if (startQuestion(__FUNCTION__, "Notice")) {
        m_pEventMgr->setBanner(text);
    }
}

void ClientIfcBase::setPreConnectReminder(const std::string& text)
{
    if (startQuestion(__FUNCTION__, "Notice")) {
        m_pEventMgr->setPreConnectReminder(text);
    }
}

void ClientIfcBase::setCertBlocked(const std::string& text)
{
    if (startQuestion(__FUNCTION__, "Cert blocked error")) {
        m_pEventMgr->setCertBlocked(text);
    }
}

void ClientIfcBase::setCertWarning(const std::string& text, const std::list<std::string>& reasons,
                                   bool importAllowed)
{
    if (startQuestion(__FUNCTION__, "Cert warning")) {
        m_pEventMgr->setCertWarning(text, reasons, importAllowed);
    }
}

// ---------------------------------------------------------------------------
// The user's answers

void ClientIfcBase::clearUserResponse()
{
    CManualLockGuard guard(*m_pStatusLock);
    m_bUserResponseSet = false;
}

void ClientIfcBase::setUserResponse(bool response)
{
    CManualLockGuard guard(*m_pStatusLock);
    m_bUserResponseSet = true;
    m_bUserResponse = response;
    if (m_bEventMode) {
        m_pConnectMgr->activateUserResponseEvent();
    }
}

void ClientIfcBase::setBannerResponse(bool response) { setUserResponse(response); }

void ClientIfcBase::setCertBlockedResponse(bool response) { setUserResponse(response); }

void ClientIfcBase::setCertWarningResponse(bool accept, bool import)
{
    CManualLockGuard guard(*m_pStatusLock);
    m_bCertImportResponse = import;
    setUserResponse(accept);
}

void ClientIfcBase::setPreConnectReminderResponse()
{
    CManualLockGuard guard(*m_pStatusLock);
    if (m_bEventMode) {
        m_pConnectMgr->activateUserResponseEvent();
    }
}

bool ClientIfcBase::getUserResponse()
{
    CManualLockGuard guard(*m_pStatusLock);
    return m_bUserResponse;
}

bool ClientIfcBase::isUserResponseSet()
{
    CManualLockGuard guard(*m_pStatusLock);
    return m_bUserResponseSet;
}

void ClientIfcBase::clearUserSetResponseFlag() { clearUserResponse(); }

bool ClientIfcBase::getCertImportResponse()
{
    CManualLockGuard guard(*m_pStatusLock);
    return m_bCertImportResponse;
}

bool ClientIfcBase::requestImportLocalization(const std::string& /*locale*/,
                                              const std::vector<unsigned char>& /*data*/)
{
    APPLOG_DEBUG('I', "Import API not supported");
    return false;
}

void ClientIfcBase::linuxCertImportWarnUser() {}

void ClientIfcBase::linuxCertImportWarnUserResponse(bool /*response*/) {}

// ---------------------------------------------------------------------------
// Prompt screens

void ClientIfcBase::setUserPrompt(ConnectPromptInfo& prompt) { showPrompt(prompt, RoadRequest()); }

void ClientIfcBase::setUserPrompt(ConnectPromptInfo& prompt, const RoadRequest& request)
{
    showPrompt(prompt, request);
}

void ClientIfcBase::withdrawUserPrompt(const RoadRequest& request)
{
    m_pEventMgr->withdrawConnectPromptOfRequest(request.number());
}

void ClientIfcBase::showPrompt(ConnectPromptInfo& prompt, const RoadRequest& request)
{
    // The event manager's lock before the prompt lock, as UserSubmit holds
    // them when it puts a screen up (see EventMgr::MainHold).
    EventMgr::MainHold events(*m_pEventMgr);
    // No client callback under the prompt lock: in non-event mode the screen
    // reaches UserPromptCB on this thread only once the lock is given back.
    // A submit from there takes the status lock, which another thread's
    // proxy prompt holds while it waits here for the prompt lock.
    EventMgr::DeliveryHold delivery(*m_pEventMgr);
    CManualLockGuard guard(*m_pPromptLock);
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "Received when API service not ready");
        return;
    }
    if (connectMgrChecked()->isConnectRequestActive()) {
        prompt.setActivity(kActivityBusy);
    }
    prompt.setConnectRequest(request);
    long rc = m_pEventMgr->setConnectPromptInfo(prompt);
    if (rc != 0) {
        APPLOG_RETURN_CODE(rc == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? 'I' : 'E',
                           "EventMgr::setConnectPromptInfo", rc);
        return;
    }
    if (static_cast<uint32_t>(prompt.getConnectPromptType()) != kPromptTypeConnect) {
        setWMHint(static_cast<WMHint>(1), static_cast<WMHintReason>(5));
    }
    if (!prompt.getMessage().empty()) {
        CAppLog::LogMessage(MID_ZVCAPI_I_NOTICE, "prompt", prompt.getMessage().c_str());
    }
}

ConnectPromptInfo ClientIfcBase::getConnectPromptInfo()
{
    CManualLockGuard guard(*m_pStatusLock);
    return *m_pPromptInfo;
}

void ClientIfcBase::resetConnectPromptPasswordData()
{
    CManualLockGuard guard(*m_pStatusLock);
    m_pPromptInfo->clearPasswordData();
}

void ClientIfcBase::sendSSoLogoutPrompt(ConnectPromptInfo& prompt)
{
    clearUserResponse();
    setUserPrompt(prompt);
}

void ClientIfcBase::setProxyAuthPrompts(ProxyIfc* proxy, const std::string& /*message*/, RoadRequest request)
{
    if (proxy != nullptr) {
        ConnectPromptInfo screen = proxyScreen(*proxy);
        connectMgrChecked()->showRoadScreen(screen, request);
    }
}

ConnectPromptInfo ClientIfcBase::proxyScreen(const ProxyIfc& proxy)
{
    UITranslator translator;
    ConnectPromptInfo screen(translator.translate(UITranslator::Connect));
    screen.setMessage(proxy.getProxyMessage());
    proxy.setConnectPromptInfo(screen);
    return screen;
}

// The selection's screen is numbered under the status lock, so that no
// submit reads the number between the two.
void ClientIfcBase::showSelectionProxyScreen(const ProxyIfc& proxy)
{
    EventMgr::MainHold events(*m_pEventMgr);
    CManualLockGuard guard(*m_pStatusLock);
    ConnectPromptInfo screen = proxyScreen(proxy);
    {
        CManualLockGuard selection(*m_pSelectionLock);
        screen.setSelectionScreenId(++m_selectionScreenId);
        m_selectionProxyHost = proxy.getProxyHost();
        m_selectionProxyPort = proxy.getProxyPort();
    }
    setUserPrompt(screen);
}

void ClientIfcBase::setSubmitTakenHookForTesting(std::function<void()> hook)
{
    CManualLockGuard guard(*m_pStatusLock);
    m_submitTakenForTesting = std::move(hook);
}

void ClientIfcBase::UserSubmit()
{
    // Already held when the client answers inside its UserPromptCB; taken
    // here for a client that answers later, from its own loop.
    EventMgr::MainHold events(*m_pEventMgr);
    uint32_t type = 0;
    bool decode = false;
    bool answerGateway = false;
    // This submit's own copy: without the event model the client thread and
    // the IPC thread may submit at once, and once the status lock is given
    // back the other's screen may take the core's. The answers' road is
    // decided in the hold that took the copy, and each submit hands on the
    // screen it took.
    ConnectPromptInfo screen(std::string{});
    std::function<void()> taken;
    {
        CManualLockGuard guard(*m_pStatusLock);
        if (!takeSubmittedPrompt(type, screen)) {
            screen.clearPasswordData();
            return;
        }
        decode = type == kPromptTypeSsoToken && !screen.isCanceled();
        if (!decode) {
            answerGateway = handOnSubmitted(type, screen);
        }
        taken = m_submitTakenForTesting;
    }
    if (taken) {
        taken();
    }
    // Deliberately outside the status lock: the decoding waits for the
    // agent's answer, and the IPC thread that brings it may need that lock
    // first. It works on the copy, which is then handed on as it stands.
    if (decode) {
        if (!decodeSSOToken(screen)) {
            // The answers go on with the token as the browser returned it.
            APPLOG_RETURN_CODE('E', "decodeSSOToken", 0);
        }
        CManualLockGuard guard(*m_pStatusLock);
        answerGateway = handOnSubmitted(type, screen);
    }
    // Outside the status lock too: in non-event mode the answers are
    // processed on this thread up to the tunnel's start, whose wait ends only
    // when the IPC thread has reported the agent's states, and that report
    // takes the status lock.
    if (answerGateway) {
        connectMgrChecked()->userResponse(m_bEventMode, screen);
    }
    screen.clearPasswordData();
}

// The delivered screen copied into screen (inside a UserPromptCB, the screen
// that callback was handed); false when there is nothing to hand on. Under
// the status lock.
bool ClientIfcBase::takeSubmittedPrompt(uint32_t& type, ConnectPromptInfo& screen)
{
    if (!m_pEventMgr->isAttached()) {
        APPLOG_DEBUG('W', "Called when API service not ready.");
        return false;
    }
    std::shared_ptr<ConnectPromptInfo> delivered = m_pEventMgr->getPendingConnectPromptInfo();
    if (delivered == nullptr) {
        APPLOG_DEBUG('E', "UserSubmit failed: NULL ConnectPromptInfo");
        return false;
    }
    screen = *delivered;
    *m_pPromptInfo = screen;
    type = static_cast<uint32_t>(screen.getConnectPromptType());
    if (!(screen.isAutoSubmit() && type == kPromptTypeAutoKept)) {
        // This screen only: one delivered since it was taken waits for its
        // own answer.
        m_pEventMgr->clearPendingConnectPromptInfo(delivered);
    }
    if (type == kPromptTypeSso) {
        connectMgrChecked()->activateUserResponseEvent();
        return false;
    }
    return true;
}

// This submit's screen made the core's and handed on; when its answers go to
// the connection manager, screen gets them as the hand-on left them. Under
// the status lock.
bool ClientIfcBase::handOnSubmitted(uint32_t type, ConnectPromptInfo& screen)
{
    *m_pPromptInfo = screen;
    const bool answerGateway = handOnSubmittedPrompt(type);
    screen = *m_pPromptInfo;
    return answerGateway;
}

// The submitted screen's answers to whoever asked for them; true when they
// go to the connection manager, which the caller hands them to after
// releasing the status lock. Under the status lock.
bool ClientIfcBase::handOnSubmittedPrompt(uint32_t type)
{
    ConnectMgr* connectMgr = connectMgrChecked();
    if (m_pPromptInfo->isCanceled() && type != kPromptTypeNoCancel) {
        // The screen's own request's cancel, as its answer would be.
        long rc = connectMgr->cancelUserAuth(m_bEventMode, m_pPromptInfo->getConnectRequest());
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "ConnectMgr::cancelUserAuth", rc);
        }
        return false;
    }
    // The selection's own proxy screen, known by its number; every other
    // proxy screen (the agent's, the gateway connection's) goes its own way.
    const uint64_t selectionScreen = m_pPromptInfo->getSelectionScreenId();
    if (type == kPromptTypeProxy && selectionScreen != 0) {
        answerSelectionProxyScreen(selectionScreen, connectMgr);
        return false;
    }
    if (type == kPromptTypeConnect) {
        submitConnectPrompt(connectMgr);
        return false;
    }
    // An enrollment screen's answers (the CA's challenge password among
    // them) belong to the agent's enrollment request it was shown for, never
    // to the gateway. The screen's own mark tells it, not the pending mode:
    // a gateway form or the agent's proxy screen submitted while an
    // enrollment waits for the user still goes its own way.
    if (type != kPromptTypeProxy && isSCEPRedirect()) {
        processSCEPRedirect();
        return false;
    }
    if (m_pPromptInfo->isAgentRequest()) {
        getAgentIfc()->sendResponse(*m_pPromptInfo);
        m_pPromptInfo->clearPasswordData();
        return false;
    }
    return true;
}

// The selection's proxy screen: the credentials go to a new selection run
// and the gateway connection, while this is the latest screen the selection
// showed and the selection still has no headend. An answer to a screen that
// a newer one replaced, or that was answered already, is wiped and dropped.
// Under the status lock.
void ClientIfcBase::answerSelectionProxyScreen(uint64_t screenId, ConnectMgr* connectMgr)
{
    bool current = isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION);
    ProxyIfc proxy(static_cast<ProxyType>(0), false);
    {
        CManualLockGuard selection(*m_pSelectionLock);
        current = current && screenId == m_selectionScreenId && m_headendList.empty();
        if (current) {
            ++m_selectionScreenId;  // one answer per screen
            proxy.setProxyHost(m_selectionProxyHost);
            proxy.setProxyPort(m_selectionProxyPort);
        }
    }
    if (current) {
        // Bound to the proxy the screen was shown for: the host is set first.
        proxy.transferFromConnectPromptInfo(*m_pPromptInfo);
        startAHS(3, proxy);
        connectMgr->setProxyCredentials(proxy);
    } else {
        APPLOG_DEBUG('W', "A proxy answer for a replaced server selection screen was dropped.");
    }
    m_pPromptInfo->clearPasswordData();
}

// The connect screen's submit: a connect to the host named, or the
// quarantined session's disconnect. Under the status lock.
void ClientIfcBase::submitConnectPrompt(ConnectMgr* connectMgr)
{
    if (!isOperatingMode(OperatingMode_GUI)) {
        return;
    }
    if (isOperatingMode(OperatingMode_QUARANTINED)) {
        // The client's own disconnect: the most derived override runs.
        disconnect();
        return;
    }
    std::string host = connectMgr->getConnectHost();
    if (host.empty()) {
        host = getDefaultHostName();
    }
    if (host.empty()) {
        m_pPromptInfo->setMessage("Please enter a secure gateway to connect to.");
        setUserPrompt(*m_pPromptInfo);
        return;
    }
    if (!connect(host, 2)) {
        APPLOG_DEBUG('E', "Connect failed.");
    }
}
