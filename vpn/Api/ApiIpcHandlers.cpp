// The agent message handlers of the IPC thread and the builders of the
// requests and replies that belong to them. The handlers run on the IPC
// thread and act on the client through AgentIfc; the builders run on the
// caller's thread and only queue their message. A failed parse or read is
// logged and ends the handler; the link stays up.

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "Api/AgentIfc.h"
#include "Api/ApiIpc.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/Preference.h"
#include "Api/PreferenceBase.h"
#include "Api/PreferenceInfo.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProxyIfc.h"
#include "Api/Scripting/ScriptingMgr.h"
#include "Api/VPNStatsWriter.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/LogMask.h"
#include "Common/TLV/Acknowledge.h"
#include "Common/TLV/ApiCommandTlv.h"
#include "Common/TLV/ConnectIfcDataTLV.h"
#include "Common/TLV/LocalLAN.h"
#include "Common/TLV/PreferenceUpdateTlv.h"
#include "Common/TLV/ProxyAuthentication.h"
#include "Common/TLV/SessionInfoTlv.h"
#include "Common/TLV/StateTlv.h"
#include "Common/TLV/StatisticsTlv.h"
#include "Common/TLV/TerminateTlv.h"
#include "Common/TLV/UserMessageTlv.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/i18n/UITranslator.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/ResultCodes.h"

namespace {

// Shown in place of a text or argument that could not be read, so the rest of the notice still
// reaches the user and the gap stays visible.
const char kMissingValue[] = "(missing value)";
const char kProxyRetryNotice[] = "Unable to process remote proxy request.  Please try again.";
constexpr WMHintReason kFailureHintReason = static_cast<WMHintReason>(1);
// Exit codes passed to AgentIfc::exitNotice or stored in m_exitCode. The other exits prepared by
// these handlers use 0, so these two values tell the start-before-logon bypass and the established
// second GUI apart from an ordinary exit.
constexpr int kExitBypassingStartBeforeLogon = 100001;
constexpr int kExitVpnEstablished = 100002;

// An absent attribute is not an error.
bool readFailed(long rc) { return rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE; }

// Whether the agent's new state is worth mirroring; the transitions the
// agent must never report are logged.
bool isValidStateTransition(AgentIfc& agent, STATE current, STATE next, VPNCON_SUBSTATE currentSub,
                            VPNCON_SUBSTATE nextSub, NETENV_STATE environment)
{
    // With the state unchanged, a new substate counts only while connected or reconnecting.
    // STATE_CONNECTED with a different substate gives true; STATE_CONNECTING with a different
    // substate gives false, and processState then leaves the session state as it is.
    if (current == next) {
        return (next == STATE_CONNECTED || next == STATE_RECONNECTING) && currentSub != nextSub;
    }
    // A connected client cannot fall back to connecting or authenticating, and a disconnected one
    // cannot start disconnecting. A refusal concerns only the session state: processState still
    // applies network and management-tunnel changes carried by the same message.
    if ((current == STATE_CONNECTED && (next == STATE_CONNECTING || next == STATE_AUTHENTICATING)) ||
        (current == STATE_DISCONNECTED && next == STATE_DISCONNECTING)) {
        APPLOG_RETURN_CODE_MSG('E', "ApiIpc::isValidStateTransition", APIIPC_ERROR_UNEXPECTED,
                               "Bad state transition detected.  Current state: %s \tNew state:  %s",
                               agent.getStateText().c_str(),
                               AgentIfc::getStateText(next, nextSub, environment).c_str());
        return false;
    }
    return true;
}

// The message's texts, translated where marked, joined.
std::string JoinedMessages(CUserMessageTlv& userMessage, unsigned short count)
{
    // The pieces are appended with nothing between them, so any spacing has to be part of the
    // texts themselves.
    std::string joined;
    for (unsigned int index = 0; index < count; ++index) {
        std::string text;
        bool translate = true;
        long rc = userMessage.GetMessage(index, text, translate);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CUserMessageTlv::GetMessage", rc);
            // The placeholder is not a catalog key, so translation is switched off for it. The
            // loop goes on, and a single unreadable piece does not cost the user the others.
            text = kMissingValue;
            translate = false;
        }
        if (translate) {
            std::string translated;
            MsgCatalog::getMessage(text.c_str(), translated);
            text = translated;
        }
        joined += text;
    }
    return joined;
}

}  // namespace

// ---------------------------------------------------------------------------
// Acknowledgements, statistics, user messages, local LAN

void ApiIpc::processAcknowledge(CIpcMessage* message)
{
    const IPC_MESSAGE_ID id = message->getMessageId();
    // Two kinds of acknowledgement end here: the one for the start parameters, whose failure ends
    // the connection attempt, and anything else, which is treated as the answer to a preference
    // update.
    const bool startParameters = id == MESSAGE_ID_ACK_START_PARAMETERS;
    long rc = 0;
    CAcknowledge ack(rc, *message, id);
    int value = 0;
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CAcknowledge::CAcknowledge", rc);
    } else {
        rc = ack.getAckValue(value);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CAcknowledge::getAckValue", rc);
        }
    }
    // rc holds the failure of either the parse or the read. An unreadable answer to the start
    // parameters counts as a refusal, because the client would otherwise stay in its connecting
    // state with nothing to move it on. An unreadable preference acknowledgement is only logged.
    if (rc != 0) {
        if (startParameters) {
            m_pOwner->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NONE);
        }
        return;
    }
    // Zero means the agent accepted the request. Nothing is set here on success; the session's
    // further progress arrives as state messages, which processState handles.
    if (value == 0) {
        return;
    }
    if (startParameters) {
        m_pOwner->sendNotice("Error initiating VPN session.", MsgType_Error, false);
        APPLOG_DEBUG('E', "Error initiating VPN session: received failed ACK value %d", value);
        m_pOwner->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NONE);
        return;
    }
    APPLOG_RETURN_CODE_MSG('E', "CAcknowledge::getAckValue", value, "Agent Preference Update");
    m_pOwner->sendNotice("Failed to update preferences.", MsgType_Error, false);
}

// Merges the agent's counters into m_stats. The message type alone is not enough to recognise
// them, since processSessionInfo expects the same type, so the id is checked too. The counters are
// stored even when no session information is held yet; only their delivery to the client is
// skipped then.
void ApiIpc::processVpnStatus(CIpcMessage* message)
{
    if (message->getMessageId() != MESSAGE_ID_STATISTICS ||
        message->getMessageType() != MESSAGE_TYPE_SESSION_INFO) {
        APPLOG_RETURN_CODE('E', "CStatisticsTlv", TLV_ERROR_BAD_PARAMETER);
        return;
    }
    long rc = 0;
    CStatisticsTlv statistics(rc, *message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CStatisticsTlv::CStatisticsTlv", rc);
        return;
    }
    m_stats.setConnectionStatistics(&statistics);
    // Counters without a session to belong to are not shown.
    if (m_stats.hasSessionInfo()) {
        m_pOwner->deliverStats(m_stats);
    }
}

// Turns an agent notice into a client notice. The message comes in one of two forms, a list of
// texts to be joined or one text with arguments; the kind of notice is settled first because a
// hidden message needs neither.
void ApiIpc::processUserMessage(CIpcMessage* message)
{
    if (message->getMessageType() != MESSAGE_TYPE_AGENT_NOTICE) {
        APPLOG_RETURN_CODE('E', "CUserMessageTlv", TLV_ERROR_BAD_PARAMETER);
        return;
    }
    long rc = 0;
    CUserMessageTlv userMessage(rc, *message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CUserMessageTlv::CUserMessageTlv", rc);
        return;
    }
    USER_MESSAGE_TYPE agentType = static_cast<USER_MESSAGE_TYPE>(0);
    // A type that is absent or unreadable does not stop the message. Whatever agentType holds,
    // zero to begin with, goes to noticeKindOf, where a value without a case of its own keeps the
    // preset info type and a false flag.
    rc = userMessage.getMessageType(agentType);
    if (readFailed(rc)) {
        APPLOG_RETURN_CODE('E', "CUserMessageTlv::getMessageType", rc);
    }
    MessageType type = MsgType_Info;
    bool flag = false;
    if (!noticeKindOf(agentType, type, flag)) {
        return;
    }

    unsigned short count = 0;
    // A non-zero count selects the list form. An absent or unreadable count is taken as zero,
    // which leads to the single-text form below instead of dropping the notice.
    rc = userMessage.GetMessageCount(count);
    if (readFailed(rc)) {
        APPLOG_RETURN_CODE('E', "CUserMessageTlv::GetMessageCount", rc);
        count = 0;
    }
    if (count != 0) {
        m_pOwner->sendNotice(JoinedMessages(userMessage, count), type, flag);
        return;
    }
    sendTextNotice(userMessage, type, flag);
}

// The notice type and flag of the agent's message type; the error popups
// are suppressed as the client's state asks. False for a hidden message.
bool ApiIpc::noticeKindOf(unsigned int agentType, MessageType& type, bool& flag)
{
    // type and flag arrive preset to info and false, so each case writes only what differs. The
    // flag becomes true for USER_MESSAGE_ERROR alone; connect and terminate errors share its error
    // type but leave the flag false.
    switch (static_cast<unsigned int>(agentType)) {
        case USER_MESSAGE_ERROR:
            type = MsgType_Error;
            flag = true;
            break;
        case USER_MESSAGE_WARNING:
            type = MsgType_Warn;
            break;
        case USER_MESSAGE_INFO:
            break;
        case USER_MESSAGE_STATUS:
            type = MsgType_Status;
            break;
        case USER_MESSAGE_CONNECT_ERROR:
        case USER_MESSAGE_TERMINATE_ERROR: {
            type = MsgType_Error;
            const bool suppress = m_pOwner->suppressConnectionErrorPopups();
            const bool alwaysOn = m_pOwner->isOperatingMode(OperatingMode_ALWAYS_ON);
            // There are three ways to silence the popup. Without always-on, the client's suppress
            // wish is enough. With always-on, the last connect type must also be 0 and the network
            // must not be behind a captive portal: suppress and always-on at a captive portal make
            // the first two terms false, so the popup stays. suppressTerminateErrorPopup silences
            // it regardless of the other two.
            const bool popupsOff =
                (alwaysOn && m_pOwner->isLastConnectType(static_cast<ConnectPromptType>(0)) && suppress &&
                 m_pOwner->getCurrentNetEnvState() != NETENV_CAPTIVE_PORTAL) ||
                (suppress && !alwaysOn) || m_pOwner->suppressTerminateErrorPopup(agentType);
            // The mode is written both ways, so a suppression decided for an earlier error does
            // not carry over to this one. It is in place before processUserMessage sends the
            // notice, and the notice is sent in either case, since the function returns true.
            if (popupsOff) {
                m_pOwner->setOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
            } else {
                m_pOwner->unsetOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
            }
            break;
        }
        case USER_MESSAGE_HIDDEN:
            return false;
        default:
            break;
    }
    return true;
}

// The message's text with its arguments substituted.
void ApiIpc::sendTextNotice(CUserMessageTlv& userMessage, MessageType type, bool flag)
{
    std::string text;
    long rc = userMessage.getMessageText(text);
    // TLV_ERROR_NO_MORE_DATA is tolerated here and the text is used as it was read. Any other
    // failure, an absent text included, ends the notice, because arguments without a text have
    // nothing to be placed in.
    if (rc != 0 && rc != TLV_ERROR_NO_MORE_DATA) {
        APPLOG_RETURN_CODE('E', "CUserMessageTlv::getMessageText", rc);
        return;
    }
    unsigned short arguments = 0;
    rc = userMessage.getArgumentCount(arguments);
    if (readFailed(rc)) {
        APPLOG_RETURN_CODE('E', "CUserMessageTlv::getArgumentCount", rc);
        arguments = 0;
    }
    if (arguments == 0) {
        m_pOwner->sendNotice(text, type, flag);
        return;
    }
    MsgWithArg withArguments(text.c_str());
    for (unsigned int index = 0; index < arguments; ++index) {
        std::string argument;
        rc = userMessage.getMessageArg(index, argument);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CUserMessageTlv::getMessageArg", rc);
            // Arguments are matched by position, so an unreadable one has to be replaced and not
            // skipped. If the second of three fails, the placeholder takes the second position and
            // the third value still lands in the third.
            argument = kMissingValue;
        }
        withArguments.addArgument(argument);
    }
    m_pOwner->sendNotice(withArguments, type, flag);
}

// Answers the agent's question whether local LAN access is allowed. Once request and reply could
// be built, an answer is queued on every path, and each failure to learn the preference leads to a
// refusal.
void ApiIpc::processLocalLan(CIpcMessage* message)
{
    long rc = 0;
    CLocalLAN request(rc, *message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CLocalLAN::CLocalLAN", rc);
        return;
    }
    // Built from the request's response information, so that the agent can match the answer to its
    // question.
    CLocalLAN reply(rc, static_cast<const CIpcResponseInfo&>(request));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CLocalLAN::CLocalLAN", rc);
        return;
    }
    // Local LAN access follows the user's effective preference instead of
    // being granted to every question; unreadable preferences refuse it.
    bool allow = false;
    // A successful acquire must be paired with releaseInstance, which is why the release sits in
    // the branch where the instance exists and runs whether or not the value could be read.
    PreferenceMgr* preferences = PreferenceMgr::acquireInstance();
    if (preferences == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
    } else {
        std::string value;
        rc = preferences->getPreferenceValue(LocalLanAccess, value);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "LocalLanAccess");
        } else {
            // Only the exact enabled value grants access. An empty or unknown value compares
            // unequal and leaves the answer at no.
            allow = value == PreferenceBase::PreferenceEnabled;
        }
        preferences->releaseInstance();
    }
    rc = reply.SetLocalLANFlag(allow);
    if (rc != 0 && rc != TLV_ERROR_NO_MORE_DATA) {
        APPLOG_RETURN_CODE('E', "CLocalLAN::SetLocalLANFlag", rc);
    }
    rc = queueMessage(reply);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "ApiIpc::sendIpcMessage", APIIPC_ERROR_UNEXPECTED,
                               "Unable to set LocalLan preference");
    }
}

// ---------------------------------------------------------------------------
// Proxy requests

void ApiIpc::processProxyAuth(CIpcMessage* message)
{
    if (message == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ApiIpc::processProxyAuth", APIIPC_ERROR_NULL_POINTER,
                               "Invalid IPC object received");
        return;
    }
    uint64_t number = 0;
    {
        // Each request the agent sends takes a number and retires the one
        // pending, however its own answer comes (a screen, stored
        // credentials, none): the old screen's late answer is then dropped.
        CManualLockGuard guard(m_proxyRequestLock);
        m_pPendingProxyRequest.reset();
        m_pendingProxyRequestId = 0;
        // The number is taken before the message is parsed, so even a request that turns out to be
        // unreadable retires the one before it. With request 4 pending, the next message clears it
        // and makes 5 the last number; an answer typed for 4 is then recognised as outdated
        // because 4 is less than 5.
        number = ++m_lastProxyRequestId;
    }
    long rc = 0;
    std::unique_ptr<CProxyAuthentication> request(new CProxyAuthentication(rc, *message));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CProxyAuthentication::CProxyAuthentication", rc);
        return;
    }
    std::string server;
    rc = request->GetServerName(server);
    if (readFailed(rc)) {
        APPLOG_RETURN_CODE('E', "CProxyAuthentication::GetServerName", rc);
    }
    // When the stored settings may answer, no request is left pending and no screen is shown. Only
    // the path below, which asks the user, stores the request.
    if (answerFromStoredProxy(*request, server)) {
        return;
    }
    readProxyDomain(*request);
    ProxyIfc proxy = readProxyRequest(*request, server);
    offerProxyPrompt(std::move(request), proxy, number);
}

// Tries to answer the agent without the user. True means the matter is closed and no screen should
// follow, even if sendProxyData failed, since that method reports or logs its own failures.
bool ApiIpc::answerFromStoredProxy(CProxyAuthentication& request, const std::string& server)
{
    std::unique_ptr<ProxyIfc> known = m_pOwner->getProxy();
    if (known == nullptr) {
        return false;
    }
    // The scheme the agent will answer the proxy with: credentials typed for
    // a stronger one never go out under a weaker one (an absent scheme is the
    // weakest).
    std::string scheme;
    long rc = request.GetScheme(scheme);
    if (readFailed(rc)) {
        APPLOG_RETURN_CODE('E', "CProxyAuthentication::GetScheme", rc);
    }
    // readFailed lets an absent scheme pass without a log entry, but the fallback applies to both
    // cases. Resetting the text also discards anything a failed read may have left in it.
    if (rc != 0) {
        scheme = "Basic";
    }
    if (!known->mayAnswerAgentRequest(server, scheme)) {
        // Settings typed for another proxy, or for a stronger scheme, never
        // leave here: the user is asked.
        return false;
    }
    sendProxyData(known.get(), &request);
    return true;
}

// Takes over the gateway name that came with the proxy request. m_activeHostName is shared with
// publishActiveHost and cleared on disconnect; comparing against it keeps a repeated request for
// the same domain from announcing the host again. An absent or unreadable domain leaves the
// current host alone.
void ApiIpc::readProxyDomain(CProxyAuthentication& request)
{
    std::string domain;
    long rc = request.GetSGDomainName(domain);
    if (readFailed(rc)) {
        APPLOG_RETURN_CODE('E', "CProxyAuthentication::GetSGDomainName", rc);
    } else if (rc == 0 && domain != m_activeHostName) {
        m_activeHostName = domain;
        m_pOwner->setActiveHost(domain, static_cast<ConnectProtocolType>(0), false);
    }
}

// Collects what the screen needs from the request. Every field is optional: an absent or
// unreadable one leaves a default, so the user is asked even when the agent sent little more than
// the request itself.
ProxyIfc ApiIpc::readProxyRequest(CProxyAuthentication& request, const std::string& server)
{
    std::string realm;
    std::string scheme = "Basic";
    long rc = request.GetRealm(realm);
    // A realm settles the scheme. Basic challenges carry one and NTLM challenges do not, so a
    // request with a realm stays Basic, and the scheme is read only when there is none.
    if (rc != 0) {
        if (readFailed(rc)) {
            APPLOG_RETURN_CODE('E', "CProxyAuthentication::GetRealm", rc);
        }
        rc = request.GetScheme(scheme);
        if (rc != 0) {
            if (readFailed(rc)) {
                APPLOG_RETURN_CODE('E', "CProxyAuthentication::GetScheme", rc);
            }
            scheme = "Basic";
        }
    }
    std::string errorMessage;
    rc = request.GetErrorMessage(errorMessage);
    if (readFailed(rc)) {
        APPLOG_RETURN_CODE('E', "CProxyAuthentication::GetErrorMessage", rc);
    }
    APPLOG_DEBUG('I', "web-launch proxy request:\n\ttype: %s\n\tserver: %s\n\trealm: %s", scheme.c_str(),
                 server.c_str(), realm.c_str());
    // Only the exact text "NTLM" selects the NTLM kind; any other scheme name is presented as
    // Basic. The second argument is true for these settings, which stem from an agent request.
    ProxyIfc proxy(scheme == "NTLM" ? Proxy_NTLM : Proxy_Basic, true);
    proxy.setProxyHost(server);
    proxy.setProxyRealm(realm);
    if (!errorMessage.empty()) {
        proxy.setProxyMessage(errorMessage);
    }
    return proxy;
}

// Makes the request pending and shows its screen. The order matters: the answer comes in on the
// client thread and may arrive as soon as the screen is out, so the request must already be stored
// by then, or the answer would find nothing to go to.
void ApiIpc::offerProxyPrompt(std::unique_ptr<CProxyAuthentication> request, ProxyIfc& proxy, uint64_t number)
{
    {
        // The request, its settings and their screen share one identity: the
        // screen's answer goes to this request alone.
        CManualLockGuard guard(m_proxyRequestLock);
        // The number was drawn earlier under a separate hold of the lock, but it is still the
        // latest: requests are numbered and stored on the IPC thread only, so no newer one can
        // come between the two steps.
        m_pPendingProxyRequest = std::move(request);
        m_pendingProxyRequestId = number;
        proxy.setAgentRequestId(number);
    }
    UITranslator translator;
    ConnectPromptInfo prompt(translator.translate(UITranslator::Connect));
    proxy.setConnectPromptInfo(prompt);
    // The settings go to the owner after setAgentRequestId, because the answer is later matched by
    // the number they carry. Settings handed over without it would look like an answer to no
    // request.
    m_pOwner->setProxy(&proxy);
    if (!m_pOwner->sendProxyPrompts(prompt)) {
        // The main loop offers it again while the agent waits.
        m_pendingProxyPrompt = prompt;
    }
}

void ApiIpc::processProxyAuth(ProxyIfc& answer)
{
    // Runs on the client thread while the IPC thread may replace the request:
    // the answer goes to the request its screen was shown for, taken out so
    // that it is answered once, or nowhere.
    std::unique_ptr<CProxyAuthentication> request;
    bool replaced = false;
    {
        CManualLockGuard guard(m_proxyRequestLock);
        // Zero means the settings were not made for an agent request, so they match none. The
        // pointer is tested as well as the number, because m_pendingProxyRequestId keeps its value
        // after the request has been taken out.
        const uint64_t typedFor = answer.getAgentRequestId();
        if (m_pPendingProxyRequest != nullptr && typedFor != 0 && typedFor == m_pendingProxyRequestId) {
            request = std::move(m_pPendingProxyRequest);
        } else {
            // Tells an outdated answer from one that simply finds nothing. With 5 as the last
            // number, an answer for 4 is outdated. A second answer for 5, after the first took the
            // request, is not, since 5 is not less than 5; it ends in the retry notice below, as
            // does an answer numbered 0.
            replaced = typedFor != 0 && typedFor < m_lastProxyRequestId;
        }
    }
    if (replaced) {
        // The newer request has its own screen.
        APPLOG_DEBUG('W', "Proxy answer dropped: the agent has replaced the request it was typed for.");
        answer.wipeCredentials();
        return;
    }
    if (request == nullptr) {
        answer.wipeCredentials();
        m_pOwner->sendFailureNotice(kProxyRetryNotice, kFailureHintReason);
        return;
    }
    // The lock has been given back by now, since building and queueing the reply must not happen
    // under it. The request is owned by this call and lives until the reply has been queued.
    sendProxyData(&answer, request.get());
}

// Used from two threads: the IPC thread sends stored settings through it, the client thread sends
// what the user typed. Principal, password and authority must all be in the reply before it is
// queued, so the agent does not receive a partial set.
void ApiIpc::sendProxyData(ProxyIfc* proxy, const CIpcResponseInfo* request)
{
    if (request == nullptr || proxy == nullptr) {
        if (proxy == nullptr) {
            APPLOG_DEBUG('E', "No proxy data available.");
        }
        m_pOwner->sendFailureNotice(kProxyRetryNotice, kFailureHintReason);
        return;
    }
    long rc = 0;
    CProxyAuthentication reply(rc, *request);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CProxyAuthentication::CProxyAuthentication", rc);
        return;
    }
    // The encrypted user name is asked for first, and null is taken as a sign that encryption does
    // not work at all. The call then ends with a notice of its own instead of trying the other two
    // fields.
    const unsigned char* principal = proxy->getEncryptedProxyUser();
    if (principal == nullptr) {
        m_pOwner->sendFailureNotice("VPN Session failed.  Cannot encrypt Proxy data.", kFailureHintReason);
        return;
    }
    // Cleared by any field that fails. The remaining fields are still tried, so the log names each
    // failing one while the user gets a single notice.
    bool encrypted = true;
    rc = reply.SetEnPrincipal(principal, proxy->getEncryptedProxyUserLength());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CProxyAuthentication::SetEnPrincipal", rc);
        encrypted = false;
    }
    const unsigned char* password = proxy->getEncryptedProxyPswd();
    rc = password == nullptr ? APIIPC_ERROR_NULL_POINTER
                             : reply.SetEnPassword(password, proxy->getEncryptedProxyPswdLength());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CProxyAuthentication::SetEnPassword", rc);
        encrypted = false;
    }
    const unsigned char* authority = proxy->getEncryptedProxyAuthority();
    // A null authority fails the reply just as a null password does. Settings without an encrypted
    // authority therefore cannot be sent, and the user is told so.
    rc = authority == nullptr ? APIIPC_ERROR_NULL_POINTER
                              : reply.SetEnAuthority(authority, proxy->getEncryptedProxyAuthorityLength());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CProxyAuthentication::SetEnAuthority", rc);
        encrypted = false;
    }
    if (!encrypted) {
        m_pOwner->sendFailureNotice("VPN Session failed.  Unable to encrypt Proxy data.", kFailureHintReason);
        return;
    }
    rc = queueMessage(reply);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "ApiIpc::sendIpcMessage", APIIPC_ERROR_UNEXPECTED,
                               "Unable to send proxy data to agent");
        return;
    }
    APPLOG_DEBUG('I', "Successfully sent proxy data to agent.");
}

// ---------------------------------------------------------------------------
// Termination

void ApiIpc::processTerminate(CIpcMessage* message)
{
    long rc = 0;
    CTerminateTlv terminate(rc, *message);
    // A termination that cannot be read is still a termination: the client exits with a general
    // text and code 0 instead of staying up after the agent has asked it to go.
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTerminateTlv::CTerminateTlv", rc);
        m_pOwner->exitNotice("Exiting. Messaging problems during shutdown.", 0);
        return;
    }
    CTerminateTlv::REASON_CODE reason = CTerminateTlv::REASON_UNSPECIFIED;
    rc = terminate.GetReasonCode(reason);
    // A missing reason is only a warning. The reset to unspecified matters because the failed read
    // may have touched the variable; the switch then keeps the default text.
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "CTerminateTlv::GetReasonCode", rc);
        reason = CTerminateTlv::REASON_UNSPECIFIED;
    }
    unsigned long delay = 0;
    rc = terminate.GetDelayLimit(delay);
    // Without a readable delay, m_terminationDelayMs keeps the value it had before. The two
    // reasons below that return early do not use it.
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "CTerminateTlv::GetDelayLimit", rc);
    } else {
        m_terminationDelayMs = delay;
    }
    const char* text = "Exiting. Unspecified reason.";
    int exitCode = 0;
    switch (reason) {
        case CTerminateTlv::REASON_SYSTEM_SHUTDOWN:
            text = "Exiting.  System shutting down.";
            break;
        // Service failure and service stop act at once and skip the delayed notice prepared at the
        // end. setTerminating comes before the notice in both, so the link is already marked as
        // ending when the owner reacts.
        case CTerminateTlv::REASON_SERVICE_FAILED:
            setTerminating(true);
            m_pOwner->sendFailureNotice("The VPN Service has failed. Contact your help desk.",
                                        static_cast<WMHintReason>(2));
            return;
        case CTerminateTlv::REASON_SERVICE_STOPPED:
            setTerminating(true);
            m_pOwner->exitNotice("Exiting.  Service was stopped.", 0);
            return;
        case CTerminateTlv::REASON_USER_LOGOFF:
            text = "Exiting.  User logging off.";
            break;
        case CTerminateTlv::REASON_UPGRADE_IN_PROGRESS:
            text = "Exiting.  Upgrade in progress.";
            break;
        case CTerminateTlv::REASON_UNINSTALL_IN_PROGRESS:
            text = "Exiting.  Uninstall in progress.";
            break;
        case CTerminateTlv::REASON_START_BEFORE_LOGON_BYPASSED:
            text = "Exiting. Bypassing start before logon.";
            exitCode = kExitBypassingStartBeforeLogon;
            break;
        case CTerminateTlv::REASON_USER_TUNNEL_STARTED:
            text = "Exiting. User tunnel started.";
            break;
        default:
            break;
    }
    // Nothing is shown to the user yet. Text, type, exit code and delay are stored as the values
    // sendTerminationNotice takes, and the pending flag marks them as ready. For a bypassed start
    // before logon that means its text with exit code 100001; the other reasons that reach this
    // point carry 0.
    m_terminationNoticeText = text;
    m_terminationNoticeType = MsgType_Info;
    m_exitCode = exitCode;
    m_pOwner->setTerminateRequestPending(true);
    m_bTerminationNoticePending = true;
    APPLOG_DEBUG('I', "%s", text);
}

// ---------------------------------------------------------------------------
// State and session information

void ApiIpc::processState(CIpcMessage* message)
{
    long rc = 0;
    CStateTlv state(rc, *message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CStateTlv::CStateTlv", rc);
        return;
    }
    STATE next = static_cast<STATE>(AgentIfc::STATE_UNKNOWN);
    VPNCON_SUBSTATE nextSub = VPNCON_SUBSTATE_NONE;
    STATE nextMgmt = static_cast<STATE>(AgentIfc::STATE_UNKNOWN);
    VPNCON_SUBSTATE nextMgmtSub = VPNCON_SUBSTATE_NONE;
    NETENV_STATE environment = NETENV_ACCESSIBLE;
    NETCTRL_STATE control = NETCTRL_AVAILABLE;
    NETWORK_TYPE type = NETWORK_TYPE_UNDEFINED;
    // Fills all eight values from the message and updates m_stats in the same step. If it fails
    // nothing below runs, so the client keeps its previous state.
    if (!m_stats.setStateInfo(&state, next, nextSub, nextMgmt, nextMgmtSub, environment, control, type)) {
        APPLOG_RETURN_CODE('E', "VPNStats::setStateInfo", APIIPC_ERROR_UNEXPECTED);
        return;
    }
    // The client's view is read in full before anything is applied. The setters further down
    // overwrite it, and both the comparisons and the scripts need the old values.
    const STATE current = m_pOwner->getCurrentState();
    const VPNCON_SUBSTATE currentSub = m_pOwner->getCurrentSubState();
    const STATE currentMgmt = m_pOwner->getCurrentMgmtTunState();
    const bool managementChanged =
        currentMgmt != nextMgmt || m_pOwner->getCurrentMgmtTunSubState() != nextMgmtSub;
    const NETENV_STATE currentEnvironment = m_pOwner->getCurrentNetEnvState();
    const NETCTRL_STATE currentControl = m_pOwner->getCurrentNetCtrlState();
    const NETWORK_TYPE currentType = m_pOwner->getCurrentNetType();
    const bool managementConnection = m_pOwner->isMgmtAgentConnection();

    // These presets apply to the first state report, which has nothing trustworthy to be compared
    // with. It counts as valid and as a network change, so the client takes it over in full even
    // if it equals what the client already holds.
    bool valid = true;
    bool networkChanged = true;
    bool trustedNetworkUpdate = true;
    if (m_bInitialStateReceived) {
        valid = isValidStateTransition(*m_pOwner, current, next, currentSub, nextSub, environment);
        networkChanged =
            environment != currentEnvironment || control != currentControl || type != currentType;
        // Singles out one change: only the network control moves from available to restricted, on
        // a connection that is not the management one. It loses its trusted mark when the same
        // message reports a management tunnel that has just connected. If the management state did
        // not change, or its new state is anything else, the mark stays.
        if (networkChanged && !managementConnection && environment == currentEnvironment &&
            type == currentType && currentControl == NETCTRL_AVAILABLE && control == NETCTRL_RESTRICTED) {
            trustedNetworkUpdate = !managementChanged || nextMgmt != STATE_CONNECTED;
        }
    }
    m_bInitialStateReceived = true;
    // Leaves only when session, management tunnel and network all bring nothing new. One of them
    // is enough to go on, and each block below then checks its own condition.
    if (!valid && !managementChanged && !networkChanged) {
        return;
    }

    // The network is applied before the session state. The last argument is true only for a
    // trusted change whose message brings no acceptable session state; the first report counts as
    // valid and therefore passes false.
    if (networkChanged) {
        applyNetworkStates(state, environment, control, type, currentEnvironment,
                           trustedNetworkUpdate && !valid);
    }

    // A repeated "optimizing connection" changes nothing the client shows.
    if (valid && !(currentSub == VPNCON_SUBSTATE_OPTIMIZING_CONNECTION &&
                   nextSub == VPNCON_SUBSTATE_OPTIMIZING_CONNECTION)) {
        m_pOwner->setState(next, nextSub);
        // A change of substate alone, or a first report equal to the current state, goes to the
        // owner but runs no scripts and skips onStateChanged, which would otherwise request
        // session information or export statistics again.
        if (next != current) {
            CScriptingMgr* scripting = CScriptingMgr::acquireInstance();
            if (scripting == nullptr) {
                APPLOG_RETURN_CODE('E', "CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
            } else {
                scripting->TunnelStateChange(current, next);
                CScriptingMgr::releaseInstance(scripting);
            }
            onStateChanged(next);
        }
    }

    // On a management connection the tunnel's state is not mirrored separately. Elsewhere a change
    // is stored first and the statistics are delivered after it.
    if (!managementConnection && managementChanged) {
        m_pOwner->setMgmtTunState(nextMgmt, nextMgmtSub);
        m_pOwner->deliverStats(m_stats);
    }
    // Checked for every message that gets this far, not just on entering the disconnected state. A
    // client that stays disconnected while its network turns accessible passes the test too; a
    // captive portal does not.
    if (next == STATE_DISCONNECTED &&
        (environment == NETENV_AUTHENTICATING_PROXY || environment == NETENV_ACCESSIBLE ||
         environment == NETENV_ACCESSIBLE_2)) {
        m_pOwner->startAHS(5);
    }
}

// The network's new states, with the scripts told of a changed environment
// or remediation; trustedUpdate as setNetworkStates takes it.
void ApiIpc::applyNetworkStates(CStateTlv& state, NETENV_STATE environment, NETCTRL_STATE control,
                                NETWORK_TYPE type, NETENV_STATE currentEnvironment, bool trustedUpdate)
{
    // Read before and after setNetworkStates, since that call can change the answer. The scripts
    // run when the environment or this answer differs; a change of control or type alone does not
    // start them.
    const bool couldRemediate = m_pOwner->CanRemediateCaptivePortal();
    bool browser = false;
    long rc = state.getQZBrowserForCPRemediation(browser);
    if (readFailed(rc)) {
        APPLOG_RETURN_CODE('E', "CStateTlv::getQZBrowserForCPRemediation", rc);
    }
    m_pOwner->setNetworkStates(environment, control, type, browser, trustedUpdate);
    const bool canRemediate = m_pOwner->CanRemediateCaptivePortal();
    if (environment != currentEnvironment || canRemediate != couldRemediate) {
        CScriptingMgr* scripting = CScriptingMgr::acquireInstance();
        if (scripting == nullptr) {
            APPLOG_RETURN_CODE('E', "CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        } else {
            scripting->NetworkStateChange(environment, canRemediate);
            CScriptingMgr::releaseInstance(scripting);
        }
    }
}

// Follow-up work for a session state that differs from the previous one. processState calls it
// after the owner has the new state and the scripts have been told, so the statistics delivered
// here reach a client that already knows the state.
void ApiIpc::onStateChanged(STATE next)
{
    // Switched as a number because STATE_UNKNOWN comes from AgentIfc and is not one of STATE's own
    // values.
    switch (static_cast<uint32_t>(next)) {
        case STATE_CONNECTING:
        case STATE_DISCONNECTING:
        case STATE_AUTHENTICATING:
            m_pOwner->deliverStats(m_stats);
            return;
        case STATE_DISCONNECTED: {
            // Forgetting the host makes the next session announce it again, even when it connects
            // to the same gateway; publishActiveHost treats an empty name as changed.
            m_activeHostName.clear();
            m_stats.setDisconnected();
            m_pOwner->unsetOperatingMode(OperatingMode_QUARANTINED);
            m_pOwner->deliverStats(m_stats);
            // The export has to come before the clearing below, which removes the session's
            // values. The client receives the statistics twice: first the final values of the
            // ended session, then, once clearing has worked, the emptied ones.
            VPNStatsWriter writer(m_stats);
            if (writer.ExportStats("") != 0) {
                APPLOG_DEBUG('E', "ApiIpc::ExportStats Failed");
            }
            if (!m_stats.ClearVPNSessionStats()) {
                APPLOG_DEBUG('E', "Failed to clear VPN session statistics");
            } else {
                m_pOwner->deliverStats(m_stats);
            }
            return;
        }
        case AgentIfc::STATE_UNKNOWN:
            APPLOG_DEBUG('E', "Unknown connection state.");
            return;
        case STATE_CONNECTED:
            // A second GUI has done its job once the tunnel is up. It exits here and does not ask
            // for session information.
            if (m_pOwner->isOperatingMode(OperatingMode_SECOND_GUI)) {
                m_pOwner->exitNotice("VPN established.  Continuing with login.", kExitVpnEstablished);
                return;
            }
            [[fallthrough]];
        case STATE_RECONNECTING:
        case STATE_PAUSING:
        case STATE_PAUSED:
            // Without session information there is nothing complete to show, so it is requested,
            // and processSessionInfo delivers the statistics when the answer comes. If it is
            // already held, the reconnecting and pausing states deliver at once, while a return to
            // connected delivers nothing here.
            if (!m_stats.hasSessionInfo()) {
                if (!requestSessionInfo()) {
                    APPLOG_RETURN_CODE_MSG('E', "ApiIpc::requestSessionInfo", APIIPC_ERROR_UNEXPECTED,
                                           "SessionInfo request failed.");
                }
            } else if (next != STATE_CONNECTED) {
                m_pOwner->deliverStats(m_stats);
            }
            return;
        default:
            return;
    }
}

// Takes over what the agent knows about the session: modes, statistics, quarantine, scripts and
// host. The agent may send it unasked; the closing delivery to the client happens only when this
// client had requested it.
void ApiIpc::processSessionInfo(CIpcMessage* message)
{
    APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "processSessionInfo");
    if (message->getMessageId() != MESSAGE_ID_SESSION_INFO ||
        message->getMessageType() != MESSAGE_TYPE_SESSION_INFO) {
        APPLOG_RETURN_CODE('E', "CSessionInfoTlv", TLV_ERROR_BAD_PARAMETER);
        return;
    }
    long rc = 0;
    CSessionInfoTlv info(rc, *message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CSessionInfoTlv::CSessionInfoTlv", rc);
        return;
    }
    // Read before the scope is examined, so the modes also follow a message that carries
    // trusted-network information only and returns early.
    readSessionModes(info);
    CSessionInfoTlv::SESSION_INFO_SCOPE scope = static_cast<CSessionInfoTlv::SESSION_INFO_SCOPE>(0);
    rc = info.GetSessionInfoScope(scope);
    if (readFailed(rc)) {
        APPLOG_RETURN_CODE('E', "CSessionInfoTlv::GetSessionInfoScope", rc);
    }
    // Only a scope that was read and equals 1 takes the short path. An absent or unreadable scope
    // is handled as full session information.
    if (rc == 0 && static_cast<unsigned int>(scope) == 1) {
        // Trusted-network information only.
        m_stats.setTNDInfo(info);
        m_pOwner->deliverStats(m_stats);
        return;
    }
    m_stats.setSessionInfo(&info);
    QUARANTINE_STATE quarantine = static_cast<QUARANTINE_STATE>(0);
    rc = info.GetQuarantineState(quarantine);
    if (readFailed(rc)) {
        APPLOG_RETURN_CODE('E', "CSessionInfoTlv::GetQuarantineState", rc);
    }
    // Quarantine holds only while the agent says so explicitly. An absent, unreadable or different
    // value lifts the mode, so a mark from an earlier message does not linger.
    if (rc == 0 && static_cast<unsigned int>(quarantine) == 1) {
        m_pOwner->setOperatingMode(OperatingMode_QUARANTINED);
    } else {
        m_pOwner->unsetOperatingMode(OperatingMode_QUARANTINED);
    }

    readSessionScripts(info);

    // Must follow setSessionInfo above, because the host name is read from m_stats and would
    // otherwise still be that of the previous information.
    const bool hostPublished = publishActiveHost(info);
    if (m_bSessionInfoRequested) {
        m_bSessionInfoRequested = false;
        m_pOwner->deliverStats(m_stats);
        // A newly published host already gives the owner something to act on. Without one the
        // current state is set again unchanged, so that requested information ends in a call to
        // either setActiveHost or setState.
        if (!hostPublished) {
            m_pOwner->setState(m_pOwner->getCurrentState(), m_pOwner->getCurrentSubState());
        }
    }
}

// The session's FIPS, trusted-network and always-on modes and its external
// single sign-on logout address.
void ApiIpc::readSessionModes(CSessionInfoTlv& info)
{
    unsigned int clientMode = 0;
    long rc = info.GetClientOperatingMode(clientMode);
    if (readFailed(rc)) {
        APPLOG_RETURN_CODE('E', "CSessionInfoTlv::GetClientOperatingMode", rc);
    }
    // FIPS and trusted-network detection are only switched on here. A mode word without their
    // bits, or an absent one, which counts as 0, leaves the owner's modes as they were.
    if ((clientMode & OperatingMode_FIPS) != 0) {
        m_pOwner->setOperatingMode(OperatingMode_FIPS);
    }
    if ((clientMode & OperatingMode_TND_ACTIVE) != 0) {
        m_pOwner->setOperatingMode(OperatingMode_TND_ACTIVE);
    }
    ALWAYS_ON_VPN alwaysOn = static_cast<ALWAYS_ON_VPN>(0);
    rc = info.GetAlwaysOnVPN(alwaysOn);
    if (readFailed(rc)) {
        APPLOG_RETURN_CODE('E', "CSessionInfoTlv::GetAlwaysOnVPN", rc);
    }
    // Unlike the two modes above, always-on follows the message in both directions: anything other
    // than a value of 1 that was read successfully switches it off.
    if (rc == 0 && static_cast<unsigned int>(alwaysOn) == 1) {
        m_pOwner->setOperatingMode(OperatingMode_ALWAYS_ON);
    } else {
        m_pOwner->unsetOperatingMode(OperatingMode_ALWAYS_ON);
    }
    std::string logoutUrl;
    rc = info.GetExternalSSOLogoutUrl(logoutUrl);
    if (rc == 0) {
        const bool full = m_pOwner->isFullAgentConnection();
        APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1,
                       "GetExternalSSOLogoutUrl url=%s isFullAgent=%i", logmask::Url(logoutUrl).c_str(), full ? 1 : 0);
        // Kept only by a GUI that holds the full agent connection; other clients just log the
        // address, in masked form. Any failure to read it is treated as if none had been sent.
        if (m_pOwner->isOperatingMode(OperatingMode_GUI) && full) {
            m_pOwner->setExternalSSOLogoutUrl(logoutUrl);
        }
    } else {
        APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1,
                       "no external sso logout url received from sessionInfo");
    }
}

// The start-before-logon mark and the connect and disconnect scripts.
void ApiIpc::readSessionScripts(CSessionInfoTlv& info)
{
    std::string invokedBy = "xx";
    long invokedRc = info.GetInvokedByCode(invokedBy);
    if (invokedRc != 0) {
        APPLOG_RETURN_CODE('W', "CSessionInfoTlv::GetInvokedByCode", invokedRc);
    }
    CScriptingMgr* scripting = CScriptingMgr::acquireInstance();
    if (scripting == nullptr) {
        APPLOG_RETURN_CODE('E', "CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
    } else {
        // The mark is changed only when the agent's code was read. The initial "xx" is not
        // compared with anything on failure, so the scripting manager keeps the mark it had.
        if (invokedRc == 0) {
            scripting->SetInvokedBySBL(invokedBy == "vg");
        }
        std::string script;
        // A script name that is absent or unreadable leaves the one already set. The variable is
        // cleared before its second use, so that the connect script's name cannot be carried into
        // the disconnect script's.
        if (info.GetOnConnectScriptName(script) == 0) {
            scripting->SetOnConnectScriptName(script);
        }
        script.clear();
        if (info.GetOnDisconnectScriptName(script) == 0) {
            scripting->SetOnDisconnectScriptName(script);
        }
        CScriptingMgr::releaseInstance(scripting);
    }
}

// The active host, published when it changed (never for a standalone
// connection); true when it was.
bool ApiIpc::publishActiveHost(CSessionInfoTlv& info)
{
    bool hostPublished = false;
    std::string serverHost;
    {
        // Copied under the lock: client threads copy this object meanwhile.
        CManualLockGuard hold(VPNStatsBase::sm_statsLock);
        serverHost = m_stats.getStatValue(VPNStats::ServerHostName);
    }
    // An empty remembered name counts as changed, which covers the first information after a
    // disconnect. A standalone connection skips the block and leaves m_activeHostName alone.
    if ((m_activeHostName.empty() || m_activeHostName != serverHost) && !m_pOwner->isStandaloneConnection()) {
        // The gateway's own name is remembered, not the friendly one that is shown. If the server
        // is gw1 and its friendly name Office, gw1 is kept; the next message with gw1 compares
        // equal and publishes nothing. Keeping Office would make every message look like a new
        // host.
        m_activeHostName = serverHost;
        ConnectProtocolType protocol = static_cast<ConnectProtocolType>(0);
        long rc = info.GetVpnProtocol(protocol);
        if (readFailed(rc)) {
            APPLOG_RETURN_CODE('E', "CSessionInfoTlv::GetVpnProtocol", rc);
        }
        std::string friendly;
        rc = info.GetSGFriendlyHostName(friendly);
        const bool friendlyRead = rc == 0;
        // Without a friendly name the server's own name is shown instead, and the last argument of
        // setActiveHost tells the owner which of the two it received.
        if (!friendlyRead) {
            APPLOG_RETURN_CODE('W', "CSessionInfoTlv::GetSGFriendlyHostName", rc);
            friendly = m_activeHostName;
        }
        m_pOwner->setActiveHost(friendly, protocol, friendlyRead);
        hostPublished = true;
    }
    return hostPublished;
}

// ---------------------------------------------------------------------------
// Builders on the caller's thread

bool ApiIpc::requestPreferenceUpdate()
{
    // An early way out for a client without a link. The flag is written by the IPC thread and may
    // change right after this test, so the result of queueMessage still has to be checked.
    if (!m_bConnected) {
        APPLOG_DEBUG('E', "Not connected to Agent.");
        return false;
    }
    PreferenceMgr* preferences = PreferenceMgr::acquireInstance();
    if (preferences == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return false;
    }
    // Gives the preference manager back on every return below. It is declared after the null test,
    // so the destructor has an instance to release.
    struct Release {
        PreferenceMgr* held;
        ~Release() { held->releaseInstance(); }
    } release{preferences};

    long rc = 0;
    // This is a request of the client's own, with no agent message to answer, so it carries the
    // main callback token where the replies carry their request's response information.
    CPreferenceUpdateTlv update(rc, CIpcResponseInfo::MainCallbackToken());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CPreferenceUpdateTlv::CPreferenceUpdateTlv", rc);
        return false;
    }
    PreferenceInfo info;
    rc = preferences->getPreferenceInfo(PreferenceScope_UserOrGlobal, info);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getPreferenceInfo", rc);
        return false;
    }
    // The number of settings is written ahead of the settings themselves, and the profile name
    // goes along with them. The log entry below covers a failure of either call.
    rc = update.setPreferenceCount(info.countPreferences());
    if (rc == 0) {
        rc = update.SetProfileName(preferences->getCurrentProfile());
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CPreferenceUpdateTlv::setPreferenceCount", rc);
        return false;
    }
    // The list returned belongs to this function and is freed with the pointer; the Preference
    // objects it points to are not deleted along with it. A null list adds no settings.
    std::unique_ptr<std::list<Preference*>> all(info.getAllPreferences());
    if (all) {
        for (Preference* preference : *all) {
            // One setting that cannot be added abandons the whole update. Nothing has been queued
            // at this point, so the agent does not get a shortened list under the full count.
            rc = update.addPreferenceSetting(preference->getPreferenceId(), preference->getPreferenceValue());
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "CPreferenceUpdateTlv::addPreferenceSetting", rc);
                return false;
            }
        }
    }
    std::string cache;
    rc = preferences->getAutomaticPreferenceValue(PreferenceScope_Global, HeadendSelectionCache, cache);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getAutomaticPreferenceValue", rc);
        return false;
    }
    // The announced count must match what follows: an empty cache gives 0 and no entry, a filled
    // one gives 1 and exactly one entry.
    rc = update.setAutoPreferenceCount(cache.empty() ? 0 : 1);
    if (rc == 0 && !cache.empty()) {
        rc = update.addAutoPreferenceSetting(HeadendSelectionCache, cache);
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CPreferenceUpdateTlv::addAutoPreferenceSetting", rc);
        return false;
    }
    rc = queueMessage(update);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "ApiIpc::sendIpcMessage", APIIPC_ERROR_UNEXPECTED,
                               "Unable to send preference update");
        return false;
    }
    return true;
}

// Meant to be read when a selection is launched and handed back to setHostSelection with its
// result. Pointer and number are read under one hold of the lock so that they belong together; an
// answered request gives 0, although the counter keeps its value for the next one.
uint64_t ApiIpc::hostSelectionRequestId()
{
    CManualLockGuard guard(m_hostSelectionLock);
    return m_pHostSelectionRequest == nullptr ? 0 : m_hostSelectionRequestId;
}

// The headend selection's results thread. The request is taken under its
// lock, so a newer request arriving on the IPC thread meanwhile neither
// frees it under the reply nor receives this answer.
bool ApiIpc::setHostSelection(const std::string& host, uint64_t requestId)
{
    // An empty host answers nothing and leaves the request pending, so a later call with a real
    // host can still answer it.
    if (host.empty()) {
        APPLOG_DEBUG('E', "Selected host is empty.");
        return false;
    }
    std::unique_ptr<CApiCommandTlv> request;
    {
        CManualLockGuard guard(m_hostSelectionLock);
        if (m_pHostSelectionRequest == nullptr) {
            APPLOG_DEBUG('E', "MESSAGE_ID_API_CMD_HOST_SELECTION request message is NULL");
            return false;
        }
        // A selection launched for request 3 may finish after request 4 has arrived. 3 differs
        // from 4, so the result is dropped, 4 stays pending, and true tells the caller that it
        // still needs an answer.
        if (requestId != m_hostSelectionRequestId) {
            APPLOG_DEBUG('W', "Host selection answer dropped: its request was replaced by a newer one.");
            return true;
        }
        // From here the request counts as answered. If building or queueing the reply fails it is
        // not put back, so a second call for the same number finds nothing pending.
        request = std::move(m_pHostSelectionRequest);
    }
    long rc = 0;
    CApiCommandTlv reply(rc, MESSAGE_ID_API_CMD_HOST_SELECTION, static_cast<const CIpcResponseInfo&>(*request));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CApiCommandTlv::CApiCommandTlv", rc);
        return false;
    }
    rc = reply.SetStringParam(host);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CApiCommandTlv::SetStringParam", rc);
        return false;
    }
    rc = queueMessage(reply);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "ApiIpc::sendIpcMessage", APIIPC_ERROR_UNEXPECTED,
                               "Unable to send host selection");
    }
    // False is also the result of a successful answer. The value says only whether a newer request
    // was found waiting, not whether this reply went out.
    return false;
}

// Caller's thread: builds the encrypted request from the record copy.
void ApiIpc::processAgentConnectIfcRequest(AgentConnectRequestType type)
{
    long rc = 0;
    // The data-crypt factory is handed in because the record is encrypted inside the message. The
    // response handler below passes the same one to read the agent's reply.
    CConnectIfcDataTLV request(rc, CIpcResponseInfo::MainCallbackToken(), &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CConnectIfcDataTLV::CConnectIfcDataTLV", rc);
        return;
    }
    // The owner fills in the connect data first; the type is added afterwards and tells the agent
    // whether this opens, continues or releases the exchange. Failures on the way are only logged,
    // as the function has no result to report them with.
    rc = m_pOwner->populateConnectIfcRequest(request);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::populateConnectIfcRequest", rc);
        return;
    }
    rc = request.SetConnectMessageType(type);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CConnectIfcDataTLV::SetConnectMessageType", rc);
        return;
    }
    rc = queueMessage(request);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "ApiIpc::sendIpcMessage", rc, "Unable to send request to Agent");
    }
}

// Decrypts the agent's answer to a connect-data request and hands it to the owner. The reply
// object lives only for the duration of this call, so the owner has to take what it needs before
// it returns. An unreadable answer is logged and signals nothing to the waiting side.
void ApiIpc::processAgentConnectIfcResponse(CIpcMessage* message)
{
    long rc = 0;
    CConnectIfcDataTLV reply(rc, *message, &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CConnectIfcDataTLV::CConnectIfcDataTLV", rc);
        return;
    }
    // Taken only while its request waits (see AgentIfc).
    m_pOwner->activateAgentConnectResponseEvent(reply);
}
