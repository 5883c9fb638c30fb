// IKEv2 authentication relayed by the agent: the IKEv2 start, the intake of
// the agent's user-authentication requests (message 24) and one answer to
// each, with the IKEv2 relay's steps for each of them (see
// ConnectMgrIkev2Relay.h). Runs on the connect thread (on the IPC thread for
// the intake, and the caller's thread for answers, without an event loop).

#include "Api/ConnectMgrIkev2Relay.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrAttempt.h"
#include "Api/ConnectMgrSingleSignOn.h"
#include "Api/ConnectMgrTunnel.h"
#include "Api/HostProfile.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/PromptEntry.h"
#include "Api/SDIMgr.h"
#include "Api/Scripting/ScriptingMgr.h"
#include "Api/UserPreferences.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/UserAuthenticationTlv.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/OSVersion.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/ProtocolTranslator.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/ResultCodes.h"

namespace {
// Shared by setPromptAttributeEap, which adds the field under this name, and userInputValidEap,
// which looks it up. With two different names the comparison of the passwords would be skipped.
const char kVerifyPasswordName[] = "verify_password";

// The IKE authentication method the host profile names; withIdentity for
// the methods that send the profile's IKE identity.
USER_AUTH_METHOD AuthMethodOf(const std::string& name, bool& withIdentity)
{
    // The RSA and ECDSA names return while this is still false; the names tested after them return
    // with it raised.
    withIdentity = false;
    if (name == HostProfile::AuthMethodIKE_RSA) {
        return USER_AUTH_METHOD_IKE_RSA;
    }
    if (name == HostProfile::AuthMethodIKE_ECDSA) {
        return USER_AUTH_METHOD_IKE_ECDSA;
    }
    withIdentity = true;
    if (name == HostProfile::AuthMethodEAP_GTC) {
        return USER_AUTH_METHOD_EAP_GTC;
    }
    if (name == HostProfile::AuthMethodEAP_MD5) {
        return USER_AUTH_METHOD_EAP_MD5;
    }
    if (name == HostProfile::AuthMethodEAP_MSCHAPv2) {
        return USER_AUTH_METHOD_EAP_MSCHAPV2;
    }
    // An empty or unknown name ends here with withIdentity still true, so sendIkev2StartParams
    // sends the profile's IKE identity along with the default method.
    return USER_AUTH_METHOD_DEFAULT;
}

}  // namespace

// ---------------------------------------------------------------------------
// Starting an IKEv2 connection

long ConnectMgr::connectIkev2(const std::string& host, bool useRequestedHost, bool notifyAgent,
                              RoadRequest request)
{
    long rc = 0;
    // Either the agent is asked now, or just its answer to an earlier ask is processed. Both leave
    // their result in rc, so the refusal test below serves the two ways alike.
    if (notifyAgent) {
        // Copied under the preference manager's lock; the agent is told after.
        std::string address = host;
        // Without a profile manager the host goes to the agent as it was given. The hold ends with
        // this block, before the agent is notified.
        if (ProfileMgrHold profiles; profiles) {
            address = profiles->GetHostAddressFromName(host);
        }
        rc = NotifyAgentOfConnectHostCB(address, true);
    } else {
        rc = processNotifyAgentConnectResponse(false);
        // A denial is not logged as an error, since it is an expected answer that ikev2HostRefused
        // deals with.
        if (rc != 0 && rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::processNotifyAgentConnectResponse", rc);
        }
    }
    if (rc == CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT || rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        return m_ikev2Relay->ikev2HostRefused(host, rc, request);
    }
    // Any other failure was logged above, where the agent's answer was
    // read; the connect goes on.
    return m_ikev2Relay->sendIkev2StartParams(host, useRequestedHost);
}

// Moves the attempt to the next backup host and runs connectIkev2 for it. Without the event loop,
// a backup host the agent refuses leads through ikev2HostRefused back into this method, so the
// calls nest until a host is accepted, the refusal ends the attempt or no backup is left.
long ConnectMgr::connectToNextIkev2BackupHost()
{
    std::string backup;
    if (!takeNextBackupServer(backup)) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::connectToNextIkev2BackupHost", CONNECTMGR_ERROR_NO_BACKUP_HOSTS);
        return CONNECTMGR_ERROR_NO_BACKUP_HOSTS;
    }
    // Shown before setHost, because the message names the host being left as well as the backup,
    // and getHost() still returns the former here.
    showBackupServerAttemptMsg(m_connectIfcData.getHost(), backup);
    m_connectIfcData.setHost(backup);
    // The backup host serves the IKEv2 attempt's request, whose failure it
    // reports.
    RoadRequest request;
    {
        // The current host is changed and the relayed request read under one hold of the lock, so
        // the failure handling below works with the request that was current when the host
        // changed.
        CManualLockGuard guard(m_mgrLock);
        m_connectHostCurrent = backup;
        request = m_relayedRequest;
    }
    std::string group;
    std::string groupUrl;
    getGroupInfo(group, groupUrl, false);
    // Without a group URL the parameters set earlier in m_aggAuth stay as they are.
    if (!groupUrl.empty()) {
        m_aggAuth.SetInitXMLParameters(group, groupUrl);
    }
    // The backup host is the attempt's, for its road's request.
    long rc = connectIkev2(backup, true, true, attempt()->request);
    // A failure in the follow-up handling is just logged; the caller gets the code of the connect
    // itself. The client is then marked disconnected for the request copied above, even if another
    // has been taken since.
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::connectIkev2", rc);
        long failure = HandleConnectFailures(request, m_connectIfcData.getURL());
        if (failure != 0) {
            APPLOG_RETURN_CODE('W', "ConnectMgr::HandleConnectFailures", failure);
        }
        m_clientIfc.setDisconnectedFor(request, true);
    }
    return rc;
}

// The agent did not take the host: a terminating management tunnel delays
// the attempt, an unreachable host ends it, else the next backup host.
long ConnectMgrIkev2Relay::ikev2HostRefused(const std::string& host, long rc, RoadRequest request)
{
    const CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason = m_mgr.m_agentNotifyConnectResponse.stopReason;
    // Only the agent's own refusal pauses and restarts: an ask it left
    // unanswered keeps the reason of its last answer, and restarting on
    // that would ask again, and again, for as long as the agent is silent.
    if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT &&
        reason == CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_REFUSED) {
        APPLOG_DEBUG('I', "Delaying the IKEv2 VPN connection as the management tunnel is terminating");
        m_mgr.pauseBeforeRestart(request, ConnectMgr::kMgmtTunnelTeardownDelayMs);
        // A request that ended or was cancelled in the pause is not
        // restarted: its end or its cancel says the rest.
        if (m_mgr.restartConnectRequest(request, "handed over to the IKEv2 restart", m_mgr.getConnectHost(),
                                        m_mgr.m_clientIfc.isUsingEventModel(),
                                        true) != ConnectMgr::Restart::Refused) {
            // Zero also covers a request that ended during the pause. A non-zero code would make
            // connectToNextIkev2BackupHost run its failure handling for an attempt that was handed
            // over or is already finished.
            return 0;
        }
        return CONNECTMGR_ERROR_UNKNOWN;
    }
    // An unreachable server ends the attempt even when backup servers are configured. Other
    // reasons end it here only if there is no backup server to go to.
    if (reason == CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_SERVER_UNREACHABLE || !m_mgr.hasBackupServers()) {
        m_mgr.m_connectFailureState = 1;
        MsgWithArg message("Unable to contact %1$s.");
        message.addArgument(host);
        m_mgr.m_clientIfc.notice(message, MsgType_Warn, false, false, false, false);
        APPLOG_DEBUG('W', "Unable to contact %s\n%s", host.c_str(),
                     AggAuth::Mask(m_mgr.m_connectIfcData.getResponseString()).c_str());
        m_mgr.showConnectError(m_mgr.m_connectIfcData.getLastError(), false, true);
        return rc;
    }
    // With the event loop the backup attempt is queued and 0 says that the refusal has been taken
    // care of. Without it the attempt runs inside this call, and its result replaces the refusal's
    // code.
    if (m_mgr.m_clientIfc.isUsingEventModel()) {
        m_mgr.activateConnectEvent(ConnectMgr::CONNECT_EVENT_BACKUP_SERVER);
        return 0;
    }
    rc = m_mgr.connectToNextIkev2BackupHost();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AttemptBackupServers", rc);
    }
    return rc;
}

// The IPsec host profile's start parameters, sent to the agent.
long ConnectMgrIkev2Relay::sendIkev2StartParams(const std::string& host, bool useRequestedHost)
{
    // Sets the connection records for a fresh IKEv2 attempt, reads the host's profile, and fills
    // and sends the start parameters. The records are changed before the first check that can
    // fail, so an early error return leaves the client already switched to IKEv2.
    long rc = 0;
    ConnectMgrTunnel::ScopedStartParams params;
    m_mgr.m_clientIfc.setStandaloneConnection(true);
    m_mgr.m_connectionType = ConnectMgr::CONNECTION_TYPE_IKEV2;
    m_mgr.startRelayedAttempt();
    if (m_mgr.m_sdiMgr != nullptr) {
        m_mgr.m_sdiMgr->reset(0xFFFFFFFF);
    }
    // Starts out empty, as nothing yet tells which dialogue the gateway wants:
    // processAggAuthRequest sets the flag to "1" and processEapCredentials clears it once the
    // agent relays a request.
    m_mgr.m_aggAuth.m_aggAuthFlag.clear();
    m_mgr.m_connectIfcData.setOpcode(static_cast<Operation>(2));

    // useRequestedHost decides what host means. When true, host is the address to contact and the
    // profile is looked up under getConnectHost(). When false, host is the name the profile is
    // found by, and the gateway URL further down comes from that profile.
    const std::string preferenceHost = useRequestedHost ? m_mgr.getConnectHost() : host;
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (preferences.get() == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    rc = preferences->loadPreferencesForHost(preferenceHost, m_mgr.m_clientIfc.getVpnTunnelScope());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::loadPreferencesForHost", rc);
        return rc;
    }
    // A copy, made under the preference manager's lock: a load of another
    // scope frees the profiles.
    HostProfile hostProfile(false);
    // The lambda runs inside readLoaded and copies the profile out. On a non-zero result
    // hostProfile may still be the blank one made above, so it is not used.
    rc = ProfileMgr::readLoaded(preferences.get(), [&](ProfileMgr& profiles) {
        hostProfile = profiles.getHostProfile(preferenceHost);
    });
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getProfileMgr", rc);
        return rc;
    }
    // The profile has to name IPsec as its primary protocol. Any other choice stops here, before
    // the agent has been sent anything.
    if (hostProfile.getPrimaryProtocol() != HostProfile::ProtocolIPsec) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::connectIkev2", GLOBAL_ERROR_UNKNOWN,
                               "Protocol not IPsec in connectIkev2");
        return GLOBAL_ERROR_UNKNOWN;
    }
    bool withIdentity = false;
    params.authMethod = AuthMethodOf(hostProfile.getAuthMethodDuringIKENegotiation(), withIdentity);
    // For RSA and ECDSA the identity in params keeps its initial value.
    if (withIdentity) {
        params.ikeIdentity = hostProfile.getIKEIdentity();
    }
    params.gatewayFriendlyName = m_mgr.getConnectHost();
    params.gatewayUrl = useRequestedHost ? host : hostProfile.getHostAddress();
    // Recorded for later use too: connectToNextIkev2BackupHost hands this URL to
    // HandleConnectFailures when the attempt fails.
    m_mgr.m_connectIfcData.setURL(params.gatewayUrl);
    params.primaryGatewayAddress = ConnectMgrTunnel::AddressText(m_mgr.m_connectIfcData.getPrimaryAddress());
    params.secondaryGatewayAddress =
        ConnectMgrTunnel::AddressText(m_mgr.m_connectIfcData.getSecondaryAddress());
    params.invokedByCode = m_mgr.getInvokedByCode();
    params.profileName = preferences->getCurrentProfile();
    params.vpnType = PROTOCOL_TYPE_IPSEC;
    // Zero means that the parameters were handed to the agent, not that a tunnel exists. The
    // authentication that follows arrives as messages in processUserAuthenticationIpcMessage.
    rc = m_mgr.m_agentIfc.SendStartParams(params);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::SendStartParams", rc);
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Intake

long ConnectMgr::processUserAuthenticationIpcMessage(CIpcMessage& message)
{
    long rc = 0;
    // The constructor reports through rc, so the object must not be used before rc is checked. It
    // is shared because two owners need it: m_userAuthRequest, which sendUserAuthReply empties
    // when it answers, and this method, whose handler goes on reading the request after that.
    auto request = std::make_shared<UserAuthenticationTlv>(rc, message, &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        request.reset();
        APPLOG_RETURN_CODE('E', "CUserAuthenticationTlv::CUserAuthenticationTlv", rc);
        return rc;
    }
    // The older request, if one is kept, is dropped with no answer.
    std::shared_ptr<UserAuthenticationTlv> older;
    {
        CManualLockGuard guard(m_userAuthLock);
        // The swap is one step under the lock, so a sender on another thread takes either the
        // older request or the new one. The older one is released after the lock has been given
        // up.
        older = std::exchange(m_userAuthRequest, request);
    }
    if (older != nullptr) {
        APPLOG_DEBUG('W', "Unexpected User Auth while User Auth is in progress");
        older.reset();
    }

    // One row per kind of request: the test that recognises it, the method that serves it and two
    // names for the log. A new kind also needs a branch in refuseRelayedMessage, or a refused one
    // is dropped with no answer.
    struct Handler {
        bool (UserAuthenticationTlv::*is)() const;
        long (ConnectMgr::*handle)(UserAuthenticationTlv&);
        const char* name;
        const char* kind;  // for the log of a refusal
    };
    const Handler handlers[] = {
        {&UserAuthenticationTlv::IsTypeAggAuth, &ConnectMgr::processAggAuthRequest,
         "ConnectMgr::processAggAuthRequest", "auth request"},
        {&UserAuthenticationTlv::IsTypeEapCredentials, &ConnectMgr::processEapCredentials,
         "ConnectMgr::processEapCredentials", "EAP credentials"},
        {&UserAuthenticationTlv::IsTypeCertThumbprint, &ConnectMgr::processCertThumbprintRequest,
         "ConnectMgr::processCertThumbprintRequest", "cert thumbprint"},
        {&UserAuthenticationTlv::IsTypeAggAuthCertThumbprint,
         &ConnectMgr::processAggAuthCertThumbprintRequest, "ConnectMgr::processAggAuthCertThumbprintRequest",
         "auth cert thumbprint"},
        {&UserAuthenticationTlv::IsTypeCertSigning, &ConnectMgr::processCertSigningRequest,
         "ConnectMgr::processCertSigningRequest", "cert signing"},
        {&UserAuthenticationTlv::IsTypeAuthComplete, &ConnectMgr::processAuthCompleteRequest,
         "ConnectMgr::processAuthCompleteRequest", "auth complete"},
        {&UserAuthenticationTlv::IsTypeServerCert, &ConnectMgr::processServerCertRequest,
         "ConnectMgr::processServerCertRequest", "server cert"},
    };
    for (const Handler& handler : handlers) {
        if (!((*request).*handler.is)()) {
            continue;
        }
        // Asked first, before anything of the message is read: one of an
        // ended request, or come while another request's attempt runs,
        // touches nothing (a late "complete" would leave its gateway's
        // session in the next request's records).
        if (!relayedRequest(handler.kind)) {
            return refuseRelayedMessage(*request, handler.kind);
        }
        testPoint(TestPoint::RelayedMessageAdmitted);
        // Its writes to the connection and its record go through the door,
        // as a road's do (without the event loop this is the IPC thread;
        // with it the connect thread, already inside); asked again once in,
        // since the request may have ended while this waited.
        ConnectionDoor::Lease inside = m_connectionDoor.enter("Relayed message", ConnectionDoor::kRelayedMessageBoundMs);
        // When the door could not be entered in the time allowed, the request counts as absent and
        // the message is refused in the same way as one whose request has ended.
        const std::optional<RoadRequest> relayed = inside ? relayedRequest(handler.kind) : std::nullopt;
        if (!relayed) {
            return refuseRelayedMessage(*request, handler.kind);
        }
        // No answer is sent from here, whatever the result. A handler that wants the agent to know
        // of a failure sends that itself, as processAggAuthRequest does, and the code returned
        // here is for the log and the caller.
        rc = (this->*handler.handle)(*request);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', handler.name, rc);
        }
        // Ended while it was served: what its session wrote goes with it.
        if (relayed->ended()) {
            forgetRelayedSession(*relayed, "its request ended while its message was served");
        }
        return rc;
    }
    APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::processUserAuthenticationIpcMessage",
                           CONNECTMGR_ERROR_NOT_IMPLEMENTED, "Unknown User Authentication type");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// The argument serves to tell the kind; the answer itself goes to the request kept in
// m_userAuthRequest, which the send methods take. For the intake a refusal is a finished matter,
// so the result is 0 even if the send failed, which is logged.
long ConnectMgr::refuseRelayedMessage(UserAuthenticationTlv& request, const char* kind)
{
    // The kinds the agent waits on get the failure they get when they
    // cannot be served; EAP credentials have none, and the kept request
    // is dropped unanswered.
    const long refused = CONNECTMGR_ERROR_UNEXPECTED;
    long rc = 0;
    if (request.IsTypeAggAuth()) {
        rc = m_ikev2Relay->sendAggAuthFailureResponseToAgent(refused);
    } else if (request.IsTypeCertThumbprint() || request.IsTypeAggAuthCertThumbprint()) {
        rc = sendCertThumbprintFailureResponseToAgent(refused, request.IsTypeAggAuthCertThumbprint());
    } else if (request.IsTypeCertSigning()) {
        rc = sendCertSigningFailureResponseToAgent(refused);
    } else if (request.IsTypeAuthComplete()) {
        rc = sendAuthCompleteResponseToAgent(refused);
    } else if (request.IsTypeServerCert()) {
        rc = sendServerCertResponseToAgent(refused);
    } else {
        CManualLockGuard guard(m_userAuthLock);
        // Compared by address, since a newer message may have replaced the kept request in the
        // meantime, and that one must stay for its own handler.
        if (m_userAuthRequest.get() == &request) {
            m_userAuthRequest.reset();
        }
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::refuseRelayedMessage", rc);
    }
    APPLOG_DEBUG('W', "Relayed %s not served.", kind);
    return 0;
}

// ---------------------------------------------------------------------------
// Aggregate authentication

long ConnectMgr::processAggAuthRequest(UserAuthenticationTlv& request)
{
    // Set before the document is read, so that the steps after it see this kind of dialogue.
    // processEapCredentials clears the same flag.
    m_aggAuth.m_aggAuthFlag = "1";
    std::string text;
    long rc = request.GetAggAuthRequest(text);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "UserAuthenticationTlv::GetAggAuthRequest", rc);
        // The agent relays the gateway's dialogue and waits for its answer.
        m_ikev2Relay->sendAggAuthFailureResponseToAgent(rc);
        return rc;
    }
    // These values go to the agent unless the processing changes them. A session without a banner
    // is therefore reported as accepted, and no certificate is to be cleared.
    bool clearCert = false;
    bool bannerAccepted = true;
    bool clearAggAuthCert = false;
    // The request and the reply carry session secrets: both are wiped on
    // every way out.
    std::string response;
    rc = processResponseStringFromSGIkev2(text, response, clearCert, bannerAccepted, clearAggAuthCert);
    SecureText::Reset(text);
    // The secure copy has to be made before response is wiped. From here on reply is the one
    // holder of the answer in this method.
    SecureText reply(response);
    SecureText::Reset(response);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::processResponseStringFromSGIkev2", rc);
        // Mended: a document that cannot be processed is answered with a
        // failure status instead of leaving the agent waiting.
        m_ikev2Relay->sendAggAuthFailureResponseToAgent(rc);
        return rc;
    }
    // An empty reply is a success. The agent's request stays in m_userAuthRequest, where
    // sendResponseIkev2 finds it when the user submits the screen.
    if (reply.length() == 0) {
        // Nothing to send yet: the user's submit sends the answer.
        return 0;
    }
    return sendAggAuthResponseToAgent(reply, clearCert, bannerAccepted, clearAggAuthCert);
}

long ConnectMgr::processResponseStringFromSGIkev2(const std::string& request, std::string& response,
                                                  bool& clearCert, bool& bannerAccepted,
                                                  bool& clearAggAuthCert)
{
    std::string title;
    MsgCatalog::getMessage("Connect", title);
    ConnectPromptInfo screen(title);
    const bool modernOs = IsOS_MacOSX_10_10_OrGreater();
    // The IKEv2 attempt's request: a certificate password the reply asks
    // for is its screen (not shown once that request has ended).
    RoadRequest relayed;
    {
        CManualLockGuard guard(m_mgrLock);
        relayed = m_relayedRequest;
    }
    // The outcomes from here on are tried in a fixed order and the first that fits ends the call:
    // a refused reply, an authenticated session, an automatic answer, a single sign-on that cannot
    // run, a screen with nothing to ask, and last the prompt to the user.
    if (!processResponseStringFromSG(request, screen, response, clearCert, clearAggAuthCert, relayed)) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::processResponseStringFromSG",
                           CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH);
        m_ikev2Relay->stopIkev2AfterRefusedReply();
        return CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH;
    }

    // A session token means that the gateway has accepted the login, so no screen is needed. What
    // remains is the banner, which may still turn response into a logout.
    if (!m_aggAuth.getSessionToken().empty()) {
        return m_ikev2Relay->ikev2Authenticated(response, bannerAccepted);
    }

    // Tested before the screen is examined, since the answer is sent without asking the user and
    // the prompts in it are not shown.
    if (m_sdiMgr != nullptr && m_sdiMgr->isAutomaticResponse()) {
        sendResponse(screen, true);
        return 0;
    }

    // The left side is tested first, so refuseSingleSignOn runs just for single sign-on screens.
    if (screen.getConnectPromptType() == ConnectPrompt_SingleSignOn &&
        m_singleSignOn->refuseSingleSignOn(screen, modernOs)) {
        m_ikev2Relay->ikev2SsoRefused(screen);
        return 0;
    }
    // A screen without fields that carries an authentication error still goes to the user, because
    // the error itself has to be shown.
    if (screen.countPromptEntry() == 0 && !screen.hasAuthenticationError()) {
        m_ikev2Relay->ikev2NothingToAsk(screen);
        return 0;
    }
    m_ikev2Relay->ikev2PromptUser(screen);
    return 0;
}

// The reply could not be processed: a posture or HTTPS refusal is told and
// ends the IKEv2 connection.
void ConnectMgrIkev2Relay::stopIkev2AfterRefusedReply()
{
    // Three response types end the connection here. With any other the connection is left running,
    // and processAggAuthRequest answers the agent with the failure status.
    const unsigned int rt = static_cast<unsigned int>(m_mgr.m_connectIfcData.getResponseType());
    bool stopIkev2 = false;
    if (rt == ResponseType_RvdFailed) {
        m_mgr.m_clientIfc.notice(m_mgr.logAndRetreiveRVDOrScoutletErrorText(), MsgType_Error, true, false,
                                 false, false);
        stopIkev2 = true;
    } else if (rt == ResponseType_HttpsNotAllowed) {
        APPLOG_DEBUG('E',
                     "HTTPS access to the gateway is not allowed due to gateway policy; the client services "
                     "port is disabled.  RVD cannot run.");
        m_mgr.m_clientIfc.notice(
            "A VPN connection is not allowed due to administrative policy.  HTTPS access to the "
            "secure gateway is not allowed during IPsec connections.  This prevents file "
            "downloads and does not allow Velmora Scoutlet to run.",
            MsgType_Error, true, false, false, false);
        // Called for its logging; the text it returns is not used, as the notice above has its own
        // wording.
        m_mgr.logAndRetreiveRVDOrScoutletErrorText();
        stopIkev2 = true;
    } else if (rt == ResponseType_UntrustedHttps) {
        APPLOG_DEBUG('E',
                     "HTTPS access to the gateway is not allowed because the server certificate is not "
                     "trusted.");
        stopIkev2 = true;
    }
    // The agent is told to disconnect only while the connection still counts as IKEv2. As the type
    // is reset right after, a second refused reply does not ask for the disconnect again.
    if (stopIkev2) {
        if (m_mgr.m_connectionType == ConnectMgr::CONNECTION_TYPE_IKEV2) {
            m_mgr.m_agentIfc.disconnect();
        }
        m_mgr.m_connectionType = ConnectMgr::CONNECTION_TYPE_RESET;
    }
}

// The session is authenticated: the post-authentication banner, when there
// is one, must be accepted, else the answer is a logout.
long ConnectMgrIkev2Relay::ikev2Authenticated(std::string& response, bool& bannerAccepted)
{
    if (m_mgr.isLastConnectType(ConnectPrompt_SingleSignOnLogin)) {
        m_mgr.m_clientIfc.setWMHint(static_cast<WMHint>(6), WMHintReason_None);
    }
    // The wait blocks this thread until the user has answered or the wait fails. A session without
    // banner text goes straight on to storing the preferences.
    if (!m_mgr.m_bannerText.empty()) {
        m_mgr.m_clientIfc.notice("Please respond to banner.", MsgType_Info, false, false, false, false);
        m_mgr.m_clientIfc.setBanner(m_mgr.m_bannerText);
        // Doubles as the verdict: empty means accepted. A user who declines gives rc 0 and a false
        // getUserResponse(), so reason is filled, bannerAccepted turns false and response becomes
        // a logout document carrying that reason.
        std::string reason;
        long rc = m_mgr.waitForUserResponse();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::bannerRequest", rc);
            reason = "Failed to display the post-authentication banner.";
        } else if (!m_mgr.m_clientIfc.getUserResponse()) {
            reason = "User rejected the post-authentication banner.";
        }
        if (!reason.empty()) {
            bannerAccepted = false;
            // Wiped before the assignment, which could otherwise leave parts of the old reply,
            // with its session secrets, in memory.
            SecureText::Reset(response);
            response = m_mgr.m_aggAuth.CreateLogoutXML(reason);
            // Zero although the banner was not accepted: the logout is an ordinary answer, and a
            // non-zero result would make processAggAuthRequest send a failure in its place.
            return 0;
        }
        bannerAccepted = true;
    }
    // Reached with no banner or an accepted one, so a login the user turned down does not change
    // what is remembered.
    storeUserPreferences();
    return 0;
}

// Single sign-on the client cannot run: the group choice stays, else the
// attempt is cancelled.
void ConnectMgrIkev2Relay::ikev2SsoRefused(ConnectPromptInfo& screen)
{
    bool cancel = false;
    // With a group choice on the screen the user can go on with another group, so only the data of
    // the single sign-on is discarded. Without it nothing is left to choose, and the screen
    // becomes a plain state message before the cancel.
    if (ConnectMgrSingleSignOn::offersGroupChoice(screen)) {
        m_mgr.cleanupSsoData();
    } else {
        screen.setConnectPromptType(ConnectPrompt_State);
        cancel = true;
    }
    // Shown only as the IKEv2 attempt's, while its request runs; its
    // cancel is that request's.
    const std::optional<RoadRequest> request = m_mgr.relayedRequest();
    if (!request) {
        // The screen is dropped unseen, so the passwords it may hold are cleared first.
        screen.clearPasswordData();
        return;
    }
    m_mgr.m_connectIfcData.setUserPromptDisplayed();
    m_mgr.showRoadScreen(screen, *request);
    // The cancel comes after the screen has been shown, since screens go out only while the
    // relayed request runs; cancelling first would keep the reason from the user.
    if (cancel) {
        m_mgr.handleSsoLogout();
        m_mgr.cancelRelayedRequest(m_mgr.m_clientIfc.isUsingEventModel());
    }
}

// A screen without fields: the single sign-on login goes on, or the poll
// for a pending authentication starts.
void ConnectMgrIkev2Relay::ikev2NothingToAsk(ConnectPromptInfo& screen)
{
    const bool login = screen.getConnectPromptType() == ConnectPrompt_SingleSignOnLogin;
    // Two cases lead to an action: the single sign-on login screen and a response type of pending
    // authentication. Any other screen without fields returns here.
    if (!login &&
        static_cast<unsigned int>(m_mgr.m_connectIfcData.getResponseType()) != ResponseType_AuthPending) {
        return;
    }
    // The login's answer and the poll are the IKEv2 attempt's, while its
    // request runs.
    const std::optional<RoadRequest> request = m_mgr.relayedRequest();
    if (!request) {
        return;
    }
    if (login) {
        m_mgr.m_clientIfc.notice(screen.getMessage(), MsgType_Info, false, false, false, false);
        m_mgr.m_connectIfcData.setVerifyRVDTokenOnly();
        // The screen is answered without having been shown, so the request it belongs to is put on
        // it here, before sendResponse gets it.
        screen.setConnectRequest(*request);
        m_mgr.sendResponse(screen, false);
    } else {
        m_mgr.m_singleSignOn->startSsoPoll(*request);
    }
}

// The screen goes to the user, adjusted for the gateway's error.
void ConnectMgrIkev2Relay::ikev2PromptUser(ConnectPromptInfo& screen)
{
    bool cancel = false;
    if (screen.hasAuthenticationError()) {
        const int error = screen.getAuthenticationError();
        const bool lastSso = m_mgr.isLastConnectType(ConnectPrompt_SingleSignOn);
        // processAuthError has set "Ready to connect" on the screen for these two ids if they came
        // with a text. The user sees it as a state message and the attempt is cancelled
        // afterwards.
        if (error == 9 || error == 112) {
            screen.setConnectPromptType(ConnectPrompt_State);
            cancel = true;
        } else if (error == 86) {
            m_mgr.updateConnectPromptForManualSCEP(m_mgr.m_clientIfc.getDefaultHostName(), screen);
        } else {
            // An error after a single sign-on, or error 108 after any screen, leaves a state
            // message unless a group can be chosen. For example, error 20 after a single sign-on
            // keeps the screen type if there is a group choice and becomes ConnectPrompt_State if
            // there is none.
            if ((lastSso || error == 108) && !ConnectMgrSingleSignOn::offersGroupChoice(screen)) {
                screen.setConnectPromptType(ConnectPrompt_State);
            }
            // The token entry belongs to the login that just failed, so it goes in both cases,
            // with or without a group choice.
            if (lastSso) {
                screen.removeMatchingPromptEntry(Prompt_SsoToken);
            }
        }
    }
    // Asked after the errors were handled, since they can have turned the screen into a state
    // message, which must not submit itself.
    if (screen.getConnectPromptType() == ConnectPrompt_SingleSignOnLogin) {
        screen.setAutoSubmit(true);
    }
    // Shown only as the IKEv2 attempt's, while its request runs; its
    // cancel is that request's.
    const std::optional<RoadRequest> request = m_mgr.relayedRequest();
    if (!request) {
        screen.clearPasswordData();
        return;
    }
    m_mgr.m_connectIfcData.setUserPromptDisplayed();
    m_mgr.showRoadScreen(screen, *request);
    if (cancel) {
        m_mgr.handleSsoLogout();
        m_mgr.cancelRelayedRequest(m_mgr.m_clientIfc.isUsingEventModel());
    }
}
// ---------------------------------------------------------------------------
// EAP credentials

long ConnectMgr::processEapCredentials(UserAuthenticationTlv& request)
{
    std::string title;
    MsgCatalog::getMessage("Connect", title);
    ConnectPromptInfo screen(title);
    // Marks the dialogue as plain EAP, undoing the "1" that an earlier aggregate request may have
    // left.
    m_aggAuth.m_aggAuthFlag.clear();
    std::string message;
    std::string identity;
    std::string password;
    std::string verifyPassword;
    // The last three texts are the labels of the fields to ask for, not credentials. An empty one
    // means that the field is not wanted.
    long rc = request.GetEapCredentialsRequest(message, identity, password, verifyPassword);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "UserAuthenticationTlv::GetEapCredentialsRequest", rc);
        return rc;
    }
    setPromptAttributeEap(message, identity, password, verifyPassword, screen);
    // The relay's screens belong to the IKEv2 attempt the agent relays for,
    // and are shown to nobody once its request ended.
    const std::optional<RoadRequest> relayed = relayedRequest();
    if (!relayed) {
        screen.clearPasswordData();
        return 0;
    }
    showRoadScreen(screen, *relayed);
    return 0;
}

long ConnectMgr::setPromptAttributeEap(const std::string& message, const std::string& identity,
                                       const std::string& password, const std::string& verifyPassword,
                                       ConnectPromptInfo& screen)
{
    // generateResponseIkev2 accepts this type alone and drops the answer of a screen with any
    // other.
    screen.setConnectPromptType(ConnectPrompt_Credentials);
    if (!message.empty()) {
        screen.setMessage(message);
    }
    struct Field {
        const char* name;
        PromptType type;
        const std::string& label;
    };
    const Field fields[] = {
        {"username", Prompt_Input, identity},
        {"password", Prompt_Password, password},
        {kVerifyPasswordName, Prompt_Password, verifyPassword},
    };
    for (const Field& field : fields) {
        // With labels for the user name and the password but an empty verifyPassword, the screen
        // gets two fields. userInputValidEap then finds no second password and has nothing to
        // compare.
        if (field.label.empty()) {
            continue;
        }
        // A label the client knows is replaced by its translated default; an unknown one is shown
        // as it came from the agent.
        std::string label = field.label;
        auto known = m_defaultPromptLabels.find(field.label);
        if (known != m_defaultPromptLabels.end()) {
            MsgCatalog::getMessage(known->second.c_str(), label);
        }
        screen.addPromptEntry(new PromptEntry(field.name, label, field.type));
    }
    // Has to follow the loop, because getAutomaticPreferences fills entries it finds on the
    // screen. Without loaded user preferences the fields stay as they are.
    if (PreferenceFileHold user{PreferenceScope_User}) {
        getAutomaticPreferences(*user, screen);
    }
    return 0;
}

// Sends what the user entered, in the form the current dialogue needs: the prepared aggregate
// document, or the identity and password of EAP. Either way the answer goes to the request kept
// since the intake.
void ConnectMgr::sendResponseIkev2(ConnectPromptInfo& screen)
{
    if (isAggAuthEnabled()) {
        // The flags say that no certificate is to be cleared and that no banner was refused.
        long rc = sendAggAuthResponseToAgent(m_connectIfcData.m_aggAuthRequest, false, true, false);
        // The credentials are dropped whether or not the send succeeded.
        m_connectIfcData.clearCredentialsMap();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthResponseToAgent", rc);
        }
        return;
    }
    // When the passwords differ, nothing is sent: the screen is shown again and the agent's
    // request stays kept for the next submit.
    if (userInputValidEap(screen)) {
        generateResponseIkev2(screen);
    }
}

bool ConnectMgr::userInputValidEap(ConnectPromptInfo& screen)
{
    PromptEntry* password = screen.getPromptEntry("password");
    PromptEntry* verify = screen.getPromptEntry(kVerifyPasswordName);
    // A screen that lacks either password field counts as valid, since there is nothing to
    // compare.
    if (password == nullptr || verify == nullptr || password->getValue() == verify->getValue()) {
        return true;
    }
    APPLOG_DEBUG('E', "Invalid user input.");
    m_clientIfc.notice("Passwords do not match.", MsgType_Error, false, false, false, false);
    m_connectIfcData.clearCredentialsMap();
    // Both entries are emptied so that the user types the pair again; the user name is left in
    // place.
    password->setValue("");
    verify->setValue("");
    // The answered screen again, still its own request's.
    showRoadScreen(screen, screen.getConnectRequest());
    return false;
}

void ConnectMgr::generateResponseIkev2(ConnectPromptInfo& screen)
{
    if (screen.getConnectPromptType() != ConnectPrompt_Credentials) {
        APPLOG_DEBUG('E', "Invalid prompt type [%d] when credentials returned",
                     static_cast<int>(screen.getConnectPromptType()));
        return;
    }
    // Both start empty, so a field that was not on the screen is sent as an empty text. The
    // repeated password is not sent; it served for the comparison in userInputValidEap.
    SecureText identity;
    SecureText password;
    for (const PromptEntry* field : screen.getListPromptEntry()) {
        if (field->getPromptName() == "username") {
            identity = SecureText(field->getValue());
        } else if (field->getPromptName() == "password") {
            password = SecureText(field->getValue());
        }
    }
    // The callee takes its arguments by value and wipes those plain copies after sending; the two
    // secure ones here end with this method.
    long rc = sendEapCredentialsResponseToAgent(identity.c_str(), password.c_str());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::sendEapCredentialsResponseToAgent", rc);
    }
}

// ---------------------------------------------------------------------------
// Certificates

long ConnectMgr::processCertThumbprintRequest(UserAuthenticationTlv& /*request*/)
{
    // The remembered thumbprint is forgotten before a certificate is picked.
    // sendCertThumbprintResponseToAgent stores the new one after a successful answer, so a failure
    // on the way leaves none remembered.
    if (PreferenceFileHold user{PreferenceScope_User}) {
        user->setClientCertThumbprint("");
    }
    CertObj* certificate = nextClientCert(true);
    // processCertSigningRequest later compares the thumbprint in the agent's request with this
    // certificate. A null is recorded as well, so that a certificate from an earlier round does
    // not sign.
    m_connectIfcData.setClientAuthCert(certificate);
    if (certificate == nullptr) {
        APPLOG_DEBUG('E', "getNextClientCert return no certs");
    }
    return m_ikev2Relay->answerCertThumbprintRequest(certificate, false);
}

// Answers with the certificate already recorded for aggregate authentication. Unlike
// processCertThumbprintRequest it picks none and does not touch the remembered thumbprint.
long ConnectMgr::processAggAuthCertThumbprintRequest(UserAuthenticationTlv& /*request*/)
{
    CertObj* certificate = m_connectIfcData.getAggAuthClientCert();
    if (certificate == nullptr) {
        APPLOG_DEBUG('E', "Agg auth client cert is null");
    }
    return m_ikev2Relay->answerCertThumbprintRequest(certificate, true);
}

// The agent is answered in all three cases: no certificate, certificate data that cannot be read,
// and success. The result is that of the send, so a failure status that reached the agent returns
// 0.
long ConnectMgrIkev2Relay::answerCertThumbprintRequest(CertObj* certificate, bool aggAuth)
{
    long rc = 0;
    if (certificate == nullptr) {
        rc = m_mgr.sendCertThumbprintFailureResponseToAgent(CONNECTMGR_ERROR_UNKNOWN, aggAuth);
    } else {
        CCertificateInfoTlv info;
        long infoRc = certificate->GetCertificateInfo(info, true);
        if (infoRc != 0) {
            APPLOG_RETURN_CODE('E', "CertObj::GetClientCertificateInfo", infoRc);
            rc = m_mgr.sendCertThumbprintFailureResponseToAgent(infoRc, aggAuth);
        } else {
            rc = m_mgr.sendCertThumbprintResponseToAgent(info, aggAuth);
        }
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::sendCertThumbprintResponseToAgent", rc);
    }
    return rc;
}

long ConnectMgr::processCertSigningRequest(UserAuthenticationTlv& request)
{
    // Whatever was kept from an earlier signing request is dropped first. If this request turns
    // out to be unusable, a late password answer then finds no old data to sign.
    keepCertSigningRequest({}, nullptr, static_cast<eHashAlg>(0));
    std::string thumbprint;
    unsigned int storeType = 0;
    unsigned int algorithm = 0;
    std::vector<uint8_t> data;
    long rc = request.GetCertSigningRequest(thumbprint, storeType, data, algorithm);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "UserAuthenticationTlv::GetCertSigningRequest", rc);
        sendCertSigningFailureResponseToAgent(rc);
        return rc;
    }
    CertObj* certificate = m_connectIfcData.getClientAuthCert();
    // Signing is allowed with just the certificate recorded as the client's, and only if the agent
    // names it by the same thumbprint, compared as text.
    if (certificate == nullptr || certificate->getCertThumbprint() != thumbprint) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::processCertSigningRequest", CONNECTMGR_ERROR_INVALID_CERT,
                               "Certificate thumbprint does not match expected value");
        // Mended: the agent is told instead of being left without an answer.
        sendCertSigningFailureResponseToAgent(CONNECTMGR_ERROR_INVALID_CERT);
        return CONNECTMGR_ERROR_INVALID_CERT;
    }
    // The data is moved into the members, so handleCertSigningRequest reads it from there and can
    // be run again after a password prompt.
    keepCertSigningRequest(std::move(data), certificate, static_cast<eHashAlg>(algorithm));
    rc = handleCertSigningRequest();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::handleCertSigningRequest", rc);
    }
    return rc;
}

// Data, certificate and hash algorithm change together under the lock, so another thread does not
// see a mix of two requests. A null certificate stands for no request: the data is cleared and the
// algorithm set to 0.
void ConnectMgr::keepCertSigningRequest(std::vector<uint8_t> data, CertObj* cert, eHashAlg hashAlg)
{
    CManualLockGuard guard(m_userAuthLock);
    std::swap(m_certSigningData, data);
    m_signingCert = cert;
    m_certSigningHashAlg = cert != nullptr ? hashAlg : static_cast<eHashAlg>(0);
    if (cert == nullptr) {
        m_certSigningData.clear();
    }
}

long ConnectMgr::handleCertSigningRequest()
{
    // The request is taken whole, so a newer one the agent sends once it
    // has this answer is never cleared by this thread.
    std::vector<uint8_t> data;
    CertObj* signer = nullptr;
    eHashAlg hashAlg = static_cast<eHashAlg>(0);
    {
        CManualLockGuard guard(m_userAuthLock);
        data = std::exchange(m_certSigningData, {});
        signer = std::exchange(m_signingCert, nullptr);
        // Copied and left in place, as a null m_signingCert is what marks the request as taken.
        hashAlg = m_certSigningHashAlg;
    }
    if (signer == nullptr || data.empty()) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::handleCertSigningRequest", CONNECTMGR_ERROR_BAD_PARAMETER);
        return CONNECTMGR_ERROR_BAD_PARAMETER;
    }
    std::vector<unsigned char> signature;
    // Signing runs outside m_userAuthLock, so intake and answers on other threads are not held up,
    // and the bad-password branch below can take the lock again.
    long rc = signer->HashAndSignData(data, signature, hashAlg);
    if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) {
        // The answer to the password prompt signs the same data again,
        // unless the agent sent a newer request meanwhile.
        {
            CManualLockGuard guard(m_userAuthLock);
            if (m_signingCert == nullptr) {
                m_certSigningData = std::move(data);
                m_signingCert = signer;
                m_certSigningHashAlg = hashAlg;
            }
        }
        // The agent's request is the IKEv2 attempt's: its screen is shown
        // only while that attempt's request runs.
        const std::optional<RoadRequest> request = relayedRequest();
        if (request) {
            promptForCertPassword(*request);
        }
        // Zero because the request is still open: the agent gets its signature or a failure once
        // the password has been entered.
        return 0;
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CertObj::HashAndSignData", rc);
        // From here rc is the result of the send and no longer that of the signing, so a signing
        // failure that was reported to the agent returns 0.
        rc = sendCertSigningFailureResponseToAgent(rc);
    } else {
        CCertificate* certificate = signer->getClientCertificate();
        if (certificate != nullptr) {
            long smartcard = certificate->DetermineFromSmartcard();
            // Not being able to tell whether the key is on a smartcard is logged, and the
            // signature is sent all the same.
            if (smartcard != 0) {
                APPLOG_RETURN_CODE('W', "CCertificate::DetermineFromSmartcard", smartcard);
            }
        }
        CCertificateInfoTlv info;
        long infoRc = signer->GetCertificateInfo(info, true);
        if (infoRc != 0) {
            APPLOG_RETURN_CODE('E', "CertObj::GetCertificateInfo", infoRc);
            rc = sendCertSigningFailureResponseToAgent(infoRc);
        } else {
            rc = sendCertSigningResponseToAgent(signature, info);
        }
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::sendCertSigningResponseToAgent", rc);
    }
    testPoint(TestPoint::SigningAnswered);
    return rc;
}

// ---------------------------------------------------------------------------
// Authentication complete and the server certificate

long ConnectMgr::processAuthCompleteRequest(UserAuthenticationTlv& request)
{
    // Collects profile and addresses from the completed authentication, takes the addresses over,
    // establishes the session and then answers the agent. status carries the first failure
    // forward, and each later step runs only while it is 0.
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    CScriptingMgr* scripting = CScriptingMgr::acquireInstance();
    const std::string connectHost = getConnectHost();
    HostProfile hostProfile = ProfileMgr::hostProfileOf(connectHost);

    long status = 0;
    std::string profileUri;
    std::string profileHash;
    std::string primary;
    std::string secondary;
    // With aggregate authentication the profile comes from the configuration the gateway sent, and
    // the agent's message is read just for the two addresses. Otherwise readIkeAuthComplete takes
    // profile, token, addresses and banner all from the agent's message.
    if (isAggAuthEnabled()) {
        std::string uri;
        long rc = getProfileConfiguredOnSG(profileUri, profileHash, uri);
        if (rc != 0) {
            // A warning and nothing more: status is left alone, so a session without a readable
            // profile entry can still be established.
            APPLOG_RETURN_CODE('W', "ConnectMgr::getProfileConfiguredOnSG", rc);
        }
        status = request.GetAuthCompleteRequest(primary, secondary);
        if (status != 0) {
            APPLOG_RETURN_CODE('E', "UserAuthenticationTlv::GetAuthCompleteRequest", status);
        }
    } else {
        status = m_ikev2Relay->readIkeAuthComplete(request, profileUri, profileHash, primary, secondary);
    }

    // The agent's profile name touches the file system only as a base name
    // (verifyProfileHash and reloadPreferencesAfterUpdates reduce it).
    std::string profile = profileUri;
    // The management tunnel uses its own fixed profile name, but only when the session announced a
    // profile; an empty name stays empty.
    if (m_clientIfc.isOperatingMode(OperatingMode_MGMT_TUNNEL) && !profileUri.empty()) {
        profile = kMgmtTunnelProfileName;
    }
    if (status == 0) {
        status = m_connectIfcData.updateHostAddresses(primary, secondary);
        if (status != 0) {
            APPLOG_RETURN_CODE('E', "ConnectIfcData::updateHostAddresses", status);
        }
    }
    if (status == 0) {
        status = m_ikev2Relay->establishAfterAuthComplete(preferences.get(), scripting, profile, profileHash,
                                                          connectHost, hostProfile);
    }
    // Released after establishAfterAuthComplete, which is the last to use it.
    if (scripting != nullptr) {
        CScriptingMgr::releaseInstance(scripting);
    }
    // The answer goes out whatever happened before, and after banner, updates and reload, so the
    // agent waits for all of them. A rejected banner reaches it in status, while this method
    // returns the result of the send.
    long rc = sendAuthCompleteResponseToAgent(status);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::sendAuthCompleteResponseToAgent", rc);
    }
    return rc;
}

// The agent's own authentication completed: its token, profile and
// addresses, and the banner the user must accept; non-zero when not.
long ConnectMgrIkev2Relay::readIkeAuthComplete(UserAuthenticationTlv& request, std::string& profileUri,
                                               std::string& profileHash, std::string& primary,
                                               std::string& secondary)
{
    long status = 0;
    std::string token;
    std::string id;
    std::string banner;
    ConnectMgr::IKE_CONNECTION_INFO info;
    status = request.GetAuthCompleteRequest(token, id, info.authData, info.profileUri, info.profileHash, primary,
                                            secondary, banner);
    // Token and id pass through plain strings just for the call above. They are copied into secure
    // texts first and the plain ones wiped after, whatever the status is.
    info.authToken = SecureText(token);
    info.authId = SecureText(id);
    SecureText::Reset(token);
    SecureText::Reset(id);
    // Copied out here because info is moved away below. On a failure the caller's strings keep
    // what they held.
    if (status == 0) {
        profileUri = info.profileUri;
        profileHash = info.profileHash;
    }
    {
        CManualLockGuard guard(m_mgr.m_userAuthLock);
        // Stored even after a failed read, so the details of an earlier session do not stay
        // behind. The lock is the one that also guards the kept request.
        m_mgr.m_ikeConnectionInfo = std::move(info);
    }
    if (status != 0) {
        APPLOG_RETURN_CODE('E', "UserAuthenticationTlv::GetAuthCompleteRequest", status);
    } else {
        if (!banner.empty()) {
            m_mgr.m_clientIfc.setBanner(banner);
            long rc = m_mgr.waitForUserResponse();
            if (rc != 0) {
                APPLOG_RETURN_CODE('W', "ConnectMgr::waitForUserResponse", rc);
                // A wait that failed counts as a rejection: the user has not agreed, so the
                // session must not go on.
                status = CONNECTMGR_ERROR_USER_REJECTED_BANNER;
            } else if (!m_mgr.m_clientIfc.getUserResponse()) {
                status = CONNECTMGR_ERROR_USER_REJECTED_BANNER;
            }
        }
        // Reached with 0 if there was no banner or the user accepted it; only then is the login
        // remembered.
        if (status == 0) {
            storeUserPreferences();
        }
    }
    return status;
}

// The session is being established: updates (unless the local policy or
// the headend skip them), the preferences reloaded, the request done.
long ConnectMgrIkev2Relay::establishAfterAuthComplete(PreferenceMgr* preferences, CScriptingMgr* scripting,
                                                      const std::string& profile,
                                                      const std::string& profileHash,
                                                      const std::string& connectHost,
                                                      const HostProfile& hostProfile)
{
    long status = 0;
    // If the local policy cannot be read, the default values of this object decide about the
    // downloader below.
    LocalQZPolicyInfo policy;
    if (preferences == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
    } else {
        long rc = preferences->getLocalPolicyInfo(policy);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "PreferenceMgr::getLocalPolicyInfo", rc);
        }
    }
    m_mgr.m_clientIfc.notice("Establishing VPN session...", MsgType_Info, false, false, false, false);
    // Three ways follow. A policy that bypasses the downloader leaves just the check of the
    // profile's hash; aggregate authentication runs the downloader; without either nothing is
    // fetched and status stays 0.
    if (policy.BypassDownloader()) {
        APPLOG_DEBUG('I', "Skipping updates due to local policy configuration.");
        // A failed check becomes the status the agent is told, but the method does not stop here:
        // the reload and the end of the relayed request below still follow.
        status = m_mgr.verifyProfileHash(profile, profileHash);
        if (status != 0) {
            APPLOG_RETURN_CODE('E', "verifyAndSync", status);
        }
    } else if (m_mgr.isAggAuthEnabled()) {
        // The agent authenticated the session: the package fetches of
        // the downloader need the transport to say so.
        ConnectIfc* transport = m_mgr.getConnectIfc();
        if (transport != nullptr) {
            transport->setAuthenticated();
        }
        status = m_mgr.launchDownloader();
        if (status != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::launchDownloader", status);
        }
    } else {
        APPLOG_DEBUG('I', "Skipping updates due to headend configuration.");
    }
    // Has to come after the updates, which can bring a new profile. A failure to reload is logged
    // and does not change status, so by itself it does not fail the session.
    long rc = m_mgr.reloadPreferencesAfterUpdates(profile, connectHost, hostProfile);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "ConnectMgr::reloadPreferencesAfterUpdates", rc);
    }
    if (scripting != nullptr) {
        scripting->PreferencesReloaded();
    } else {
        APPLOG_RETURN_CODE('W', "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
    }
    m_mgr.m_clientIfc.refreshOperatingModeForCurrentNetStates();
    // The IKEv2 attempt's own request only, never one taken since.
    m_mgr.clearRelayedRequest("IKEv2 tunnel started");
    return status;
}

// Writes the user's remembered values. Both callers, ikev2Authenticated and readIkeAuthComplete,
// get here after the banner question is settled, and no result is returned, so a failed write does
// not disturb the login.
void ConnectMgrIkev2Relay::storeUserPreferences()
{
    // A file that is not loaded is logged by the preference manager.
    PreferenceFileHold user(PreferenceScope_User);
    if (!user) {
        // Only the missing instance is logged here, because then there is no preference manager
        // that could have logged anything.
        if (user.result() == PREFERENCEMGR_ERROR_NO_INSTANCE) {
            APPLOG_RETURN_CODE('W', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        }
        return;
    }
    user->storeAutomaticPreferences();  // a failed write is logged there
}

long ConnectMgr::processServerCertRequest(UserAuthenticationTlv& request)
{
    std::string server;
    std::vector<unsigned char> chain;
    long status = request.GetServerCertRequest(server, chain);
    if (status != 0) {
        APPLOG_RETURN_CODE('E', "UserAuthenticationTlv::processServerCertRequest", status);
    } else {
        unsigned int reasons = 0;
        // A result of 0 tells the agent to accept the server's certificate; any other value goes
        // to it as the reason for refusing.
        status = verifyServerCert(server, chain, static_cast<eCertContextID>(2), reasons);
        if (status != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::verifyServerCert", status);
        }
    }
    // Sent for an unreadable request as well, so the agent is not left waiting. The return value
    // is the result of this send, not the verdict on the certificate.
    long rc = sendServerCertResponseToAgent(status);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::sendServerCertResponseToAgent", rc);
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Answers

long ConnectMgr::sendAggAuthResponseToAgent(const std::string& text, bool clearCert, bool bannerAccepted,
                                            bool clearAggAuthCert)
{
    // A secure copy for the length of the send. The lambda refers to it through held and runs
    // inside sendUserAuthReply, so it has finished before document is destroyed.
    SecureText document(text);
    const std::string& held = document;
    return m_ikev2Relay->sendUserAuthReply(
        [&](UserAuthenticationTlv& reply) {
            return reply.SetAggAuthResponse(held, clearCert, bannerAccepted, clearAggAuthCert);
        },
        "UserAuthenticationTlv::SetAggAuthResponse");
}

long ConnectMgr::sendEapCredentialsResponseToAgent(std::string identity, std::string password)
{
    const long rc = m_ikev2Relay->sendUserAuthReply(
        [&](UserAuthenticationTlv& reply) { return reply.SetEapCredentialsResponse(identity, password); },
        "UserAuthenticationTlv::SetEapCredentialsResponse");
    // The parameters are this method's own copies and are wiped after the send whether it
    // succeeded or not. They cannot be wiped earlier, as the lambda reads them by reference.
    SecureText::Reset(identity);
    SecureText::Reset(password);
    return rc;
}

long ConnectMgr::sendCertThumbprintResponseToAgent(const CCertificateInfoTlv& info, bool aggAuth)
{
    // The two requests need different setters, as each kind of answer has its own type in the
    // message. aggAuth has to match the kind of the kept request.
    long rc =
        aggAuth
            ? m_ikev2Relay->sendUserAuthReply(
                  [&](UserAuthenticationTlv& reply) { return reply.SetAggAuthCertThumbprintResponse(info); },
                  "UserAuthenticationTlv::SetAggAuthCertThumbprintResponse")
            : m_ikev2Relay->sendUserAuthReply(
                  [&](UserAuthenticationTlv& reply) { return reply.SetCertThumbprintResponse(info); },
                  "UserAuthenticationTlv::SetCertThumbprintResponse");
    if (rc != 0) {
        return rc;
    }
    // Reached after the answer went out, so a thumbprint is remembered only for a certificate the
    // agent has been told of. An error from here on therefore does not mean that the agent was
    // left without an answer.
    std::string thumbprint;
    rc = const_cast<CCertificateInfoTlv&>(info).GetThumbprint(thumbprint);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertificateInfoTlv::GetThumbprint", rc);
        return rc;
    }
    // The certificate of an aggregate request is not stored as the remembered choice, just as its
    // request did not clear that choice.
    if (!aggAuth) {
        if (PreferenceFileHold user{PreferenceScope_User}) {
            user->setClientCertThumbprint(thumbprint);
        }
    }
    return 0;
}

// status tells the agent why there is no thumbprint. As with the success answer, aggAuth selects
// the setter for the kind of request being answered.
long ConnectMgr::sendCertThumbprintFailureResponseToAgent(long status, bool aggAuth)
{
    if (aggAuth) {
        return m_ikev2Relay->sendUserAuthReply(
            [&](UserAuthenticationTlv& reply) {
                return reply.SetAggAuthCertThumbprintFailureResponse(status);
            },
            "UserAuthenticationTlv::SetAggAuthCertThumbprintFailureResponse");
    }
    return m_ikev2Relay->sendUserAuthReply(
        [&](UserAuthenticationTlv& reply) { return reply.SetCertThumbprintFailureResponse(status); },
        "UserAuthenticationTlv::SetCertThumbprintFailureResponse");
}

long ConnectMgr::sendCertSigningResponseToAgent(const std::vector<unsigned char>& signature,
                                                const CCertificateInfoTlv& info)
{
    return m_ikev2Relay->sendUserAuthReply(
        [&](UserAuthenticationTlv& reply) { return reply.SetCertSigningResponse(signature, info); },
        "UserAuthenticationTlv::SetCertSigningResponse");
}

// Uses up the kept request as a successful signature does, so after it no signature can be sent
// for the same request.
long ConnectMgr::sendCertSigningFailureResponseToAgent(long status)
{
    return m_ikev2Relay->sendUserAuthReply(
        [&](UserAuthenticationTlv& reply) { return reply.SetCertSigningFailureResponse(status); },
        "UserAuthenticationTlv::SetCertSigningFailureResponse");
}

// One setter serves both outcomes: 0 reports a session that was established, any other value why
// it was not.
long ConnectMgr::sendAuthCompleteResponseToAgent(long status)
{
    return m_ikev2Relay->sendUserAuthReply(
        [&](UserAuthenticationTlv& reply) { return reply.SetAuthCompleteResponse(status); },
        "UserAuthenticationTlv::SetAuthCompleteResponse");
}

long ConnectMgr::sendServerCertResponseToAgent(long status)
{
    return m_ikev2Relay->sendUserAuthReply(
        [&](UserAuthenticationTlv& reply) { return reply.SetServerCertResponse(status); },
        "UserAuthenticationTlv::SetServerCertResponse");
}

long ConnectMgr::sendUserAuthenticationTlvToAgent(UserAuthenticationTlv& reply)
{
    // getIpcMessage creates the message and this method has to destroy it, after a failed send
    // too. A null message is turned into an error even though the call reported success.
    CIpcMessage* message = nullptr;
    long rc = reply.getIpcMessage(message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "UserAuthenticationTlv::getIpcMessage", rc);
        return rc;
    }
    if (message == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "UserAuthenticationTlv::getIpcMessage", CONNECTMGR_ERROR_NULL_POINTER,
                               "UserAuthenticationTlv::getIpcMessage return pIpcMessage equal to NULL");
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    rc = m_agentIfc.SendIpcMessageToAgent(*message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::sendIpcMessageToAgent", rc);
    }
    message->destroyIpcMessage();
    return rc;
}

// Every answer to the agent passes through here: the kept request is taken, a reply is built with
// its routing, fill puts in the content and the reply is sent. setter is the name logged when fill
// fails.
long ConnectMgrIkev2Relay::sendUserAuthReply(const std::function<long(UserAuthenticationTlv&)>& fill,
                                             const char* setter)
{
    // One answer per request: the kept one is taken and cleared at once, so
    // a second sender, on any thread, finds none kept.
    std::shared_ptr<UserAuthenticationTlv> request;
    {
        CManualLockGuard guard(m_mgr.m_userAuthLock);
        request = std::move(m_mgr.m_userAuthRequest);
        m_mgr.m_userAuthRequest.reset();
    }
    if (request == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::sendUserAuthenticationTlvToAgent",
                               CONNECTMGR_ERROR_NOT_INITIALIZED, "No Response Info for response");
        return CONNECTMGR_ERROR_NOT_INITIALIZED;
    }
    // Taken from the request before it is released below, since the reply needs it to find its way
    // back to the asker.
    const CIpcResponseInfo routing(*request);
    long rc = CONNECTMGR_ERROR_UNKNOWN;
    // The constructor writes its result into rc, which starts as an error so that it cannot pass
    // for success unless the constructor sets it.
    std::unique_ptr<UserAuthenticationTlv> reply(
        new UserAuthenticationTlv(rc, routing, &CDataCrypt::CreateDataCrypt));
    request.reset();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "UserAuthenticationTlv::UserAuthenticationTlv", rc);
        return rc;
    }
    // The kept request is already gone at this point. If fill fails, a caller that then tries to
    // send a failure status gets CONNECTMGR_ERROR_NOT_INITIALIZED, because there is nothing left
    // to answer.
    rc = fill(*reply);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', setter, rc);
        return rc;
    }
    rc = m_mgr.sendUserAuthenticationTlvToAgent(*reply);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::sendUserAuthenticationTlvToAgent", rc);
    }
    return rc;
}

// Ends an aggregate request that cannot be served. processAggAuthRequest uses it for unreadable or
// refused documents and refuseRelayedMessage for requests that are not admitted.
long ConnectMgrIkev2Relay::sendAggAuthFailureResponseToAgent(long status)
{
    return sendUserAuthReply(
        [&](UserAuthenticationTlv& reply) { return reply.SetAggAuthFailureResponse(status); },
        "UserAuthenticationTlv::SetAggAuthFailureResponse");
}
