// The IKEv2 relay's own steps (see ConnectMgrIkev2Relay.h); the Parts of the
// relay the connection manager keeps are in ConnectMgrIkev2.cpp.

#include "Api/ConnectMgrIkev2Relay.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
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
// Connect-stop reasons of the agent's answer to the connect-host notice.
constexpr unsigned int kStopMgmtTunnelTerminating = 13;
constexpr unsigned int kStopServerUnreachable = 9;
constexpr unsigned int kMgmtTunnelDelayMs = 1000;
// m_connectionType values.
constexpr uint32_t kConnectionReset = 1;
constexpr uint32_t kConnectionIkev2 = 3;

// The IKE authentication method the host profile names; withIdentity for
// the methods that send the profile's IKE identity.
USER_AUTH_METHOD AuthMethodOf(const std::string& name, bool& withIdentity)
{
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
    return USER_AUTH_METHOD_DEFAULT;
}

}  // namespace

// The agent did not take the host: a terminating management tunnel delays
// the attempt, an unreachable host ends it, else the next backup host.
long ConnectMgrIkev2Relay::ikev2HostRefused(const std::string& host, long rc)
{
    const unsigned int reason = static_cast<unsigned int>(m_mgr.m_agentNotifyConnectResponse.stopReason);
    if (reason == kStopMgmtTunnelTerminating) {
        APPLOG_DEBUG('I', "Delaying the IKEv2 VPN connection as the management tunnel is terminating");
        usleep(kMgmtTunnelDelayMs * 1000);
        m_mgr.setConnectRequestActive(false);
        if (m_mgr.connectRequest(m_mgr.getConnectHost(), m_mgr.m_clientIfc.isUsingEventModel(), true)) {
            return 0;
        }
        return CONNECTMGR_ERROR_UNKNOWN;
    }
    if (reason == kStopServerUnreachable || !m_mgr.hasBackupServers()) {
        m_mgr.m_connectFailureState = 1;
        MsgWithArg message("Unable to contact %1$s.");
        message.addArgument(host);
        m_mgr.m_clientIfc.notice(message, MsgType_Warn, false, false, false, false);
        APPLOG_DEBUG('W', "Unable to contact %s\n%s", host.c_str(),
                     AggAuth::Mask(m_mgr.m_connectIfcData.getResponseString()).c_str());
        m_mgr.showConnectError(m_mgr.m_connectIfcData.getLastError(), false, true);
        return rc;
    }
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
    long rc = 0;
    ConnectMgrTunnel::ScopedStartParams params;
    m_mgr.m_clientIfc.setStandaloneConnection(true);
    m_mgr.m_connectionType = kConnectionIkev2;
    if (m_mgr.m_sdiMgr != nullptr) {
        m_mgr.m_sdiMgr->reset(0xFFFFFFFF);
    }
    m_mgr.m_aggAuth.m_aggAuthFlag.clear();
    m_mgr.m_connectIfcData.setOpcode(static_cast<Operation>(2));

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
    ProfileMgr* profiles = nullptr;
    rc = preferences->getProfileMgr(profiles);
    if (rc != 0 || profiles == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getProfileMgr", rc);
        return rc != 0 ? rc : GLOBAL_ERROR_NULL_POINTER;
    }
    const HostProfile hostProfile = profiles->getHostProfile(preferenceHost);
    if (hostProfile.getPrimaryProtocol() != HostProfile::ProtocolIPsec) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::connectIkev2", GLOBAL_ERROR_UNKNOWN,
                               "Protocol not IPsec in connectIkev2");
        return GLOBAL_ERROR_UNKNOWN;
    }
    bool withIdentity = false;
    params.authMethod = AuthMethodOf(hostProfile.getAuthMethodDuringIKENegotiation(), withIdentity);
    if (withIdentity) {
        params.ikeIdentity = hostProfile.getIKEIdentity();
    }
    params.gatewayFriendlyName = m_mgr.getConnectHost();
    params.gatewayUrl = useRequestedHost ? host : hostProfile.getHostAddress();
    m_mgr.m_connectIfcData.setURL(params.gatewayUrl);
    params.primaryGatewayAddress = ConnectMgrTunnel::AddressText(m_mgr.m_connectIfcData.getPrimaryAddress());
    params.secondaryGatewayAddress =
        ConnectMgrTunnel::AddressText(m_mgr.m_connectIfcData.getSecondaryAddress());
    params.invokedByCode = m_mgr.getInvokedByCode();
    params.profileName = preferences->getCurrentProfile();
    params.vpnType = PROTOCOL_TYPE_IPSEC;
    rc = m_mgr.m_agentIfc.SendStartParams(params);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::SendStartParams", rc);
    }
    return rc;
}

// The reply could not be processed: a posture or HTTPS refusal is told and
// ends the IKEv2 connection.
void ConnectMgrIkev2Relay::stopIkev2AfterRefusedReply()
{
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
        m_mgr.logAndRetreiveRVDOrScoutletErrorText();
        stopIkev2 = true;
    } else if (rt == ResponseType_UntrustedHttps) {
        APPLOG_DEBUG('E',
                     "HTTPS access to the gateway is not allowed because the server certificate is not "
                     "trusted.");
        stopIkev2 = true;
    }
    if (stopIkev2) {
        if (m_mgr.m_connectionType == kConnectionIkev2) {
            m_mgr.m_agentIfc.disconnect();
        }
        m_mgr.m_connectionType = kConnectionReset;
    }
}

// The session is authenticated: the post-authentication banner, when there
// is one, must be accepted, else the answer is a logout.
long ConnectMgrIkev2Relay::ikev2Authenticated(std::string& response, bool& bannerAccepted)
{
    if (m_mgr.isLastConnectType(ConnectPrompt_SingleSignOnLogin)) {
        m_mgr.m_clientIfc.setWMHint(static_cast<WMHint>(6), WMHintReason_None);
    }
    if (!m_mgr.m_bannerText.empty()) {
        m_mgr.m_clientIfc.notice("Please respond to banner.", MsgType_Info, false, false, false, false);
        m_mgr.m_clientIfc.setBanner(m_mgr.m_bannerText);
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
            SecureText::Reset(response);
            response = m_mgr.m_aggAuth.CreateLogoutXML(reason);
            return 0;
        }
        bannerAccepted = true;
    }
    storeUserPreferences();
    return 0;
}

// Single sign-on the client cannot run: the group choice stays, else the
// attempt is cancelled.
void ConnectMgrIkev2Relay::ikev2SsoRefused(ConnectPromptInfo& screen)
{
    bool cancel = false;
    if (ConnectMgrSingleSignOn::offersGroupChoice(screen)) {
        m_mgr.cleanupSsoData();
    } else {
        screen.setConnectPromptType(ConnectPrompt_State);
        cancel = true;
    }
    m_mgr.m_connectIfcData.setUserPromptDisplayed();
    m_mgr.m_clientIfc.setUserPrompt(screen);
    if (cancel) {
        m_mgr.handleSsoLogout();
        m_mgr.cancelUserAuth(true);
    }
}

// A screen without fields: the single sign-on login goes on, or the poll
// for a pending authentication starts.
void ConnectMgrIkev2Relay::ikev2NothingToAsk(ConnectPromptInfo& screen)
{
    if (screen.getConnectPromptType() == ConnectPrompt_SingleSignOnLogin) {
        m_mgr.m_clientIfc.notice(screen.getMessage(), MsgType_Info, false, false, false, false);
        m_mgr.m_connectIfcData.setVerifyRVDTokenOnly();
        m_mgr.sendResponse(screen, false);
    } else if (static_cast<unsigned int>(m_mgr.m_connectIfcData.getResponseType()) ==
               ResponseType_AuthPending) {
        m_mgr.m_singleSignOn->startSsoPoll();
    }
}

// The screen goes to the user, adjusted for the gateway's error.
void ConnectMgrIkev2Relay::ikev2PromptUser(ConnectPromptInfo& screen)
{
    bool cancel = false;
    if (screen.hasAuthenticationError()) {
        const int error = screen.getAuthenticationError();
        const bool lastSso = m_mgr.isLastConnectType(ConnectPrompt_SingleSignOn);
        if (error == 9 || error == 112) {
            screen.setConnectPromptType(ConnectPrompt_State);
            cancel = true;
        } else if (error == 86) {
            m_mgr.updateConnectPromptForManualSCEP(m_mgr.m_clientIfc.getDefaultHostName(), screen);
        } else {
            if ((lastSso || error == 108) && !ConnectMgrSingleSignOn::offersGroupChoice(screen)) {
                screen.setConnectPromptType(ConnectPrompt_State);
            }
            if (lastSso) {
                screen.removeMatchingPromptEntry(Prompt_SsoToken);
            }
        }
    }
    if (screen.getConnectPromptType() == ConnectPrompt_SingleSignOnLogin) {
        screen.setAutoSubmit(true);
    }
    m_mgr.m_connectIfcData.setUserPromptDisplayed();
    m_mgr.m_clientIfc.setUserPrompt(screen);
    if (cancel) {
        m_mgr.handleSsoLogout();
        m_mgr.cancelUserAuth(true);
    }
}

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
    status = request.GetAuthCompleteRequest(
        token, id, m_mgr.m_ikeConnectionInfo.authData, m_mgr.m_ikeConnectionInfo.profileUri,
        m_mgr.m_ikeConnectionInfo.profileHash, primary, secondary, banner);
    m_mgr.m_ikeConnectionInfo.authToken = SecureText(token);
    m_mgr.m_ikeConnectionInfo.authId = SecureText(id);
    SecureText::Reset(token);
    SecureText::Reset(id);
    if (status != 0) {
        APPLOG_RETURN_CODE('E', "UserAuthenticationTlv::GetAuthCompleteRequest", status);
    } else {
        profileUri = m_mgr.m_ikeConnectionInfo.profileUri;
        profileHash = m_mgr.m_ikeConnectionInfo.profileHash;
        if (!banner.empty()) {
            m_mgr.m_clientIfc.setBanner(banner);
            long rc = m_mgr.waitForUserResponse();
            if (rc != 0) {
                APPLOG_RETURN_CODE('W', "ConnectMgr::waitForUserResponse", rc);
                status = CONNECTMGR_ERROR_USER_REJECTED_BANNER;
            } else if (!m_mgr.m_clientIfc.getUserResponse()) {
                status = CONNECTMGR_ERROR_USER_REJECTED_BANNER;
            }
        }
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
    if (policy.BypassDownloader()) {
        APPLOG_DEBUG('I', "Skipping updates due to local policy configuration.");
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
    m_mgr.setConnectRequestActive(false);
    return status;
}

long ConnectMgrIkev2Relay::sendUserAuthReply(const std::function<long(UserAuthenticationTlv&)>& fill,
                                             const char* setter)
{
    if (m_mgr.m_userAuthRequest == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::sendUserAuthenticationTlvToAgent",
                               CONNECTMGR_ERROR_NOT_INITIALIZED, "No Response Info for response");
        return CONNECTMGR_ERROR_NOT_INITIALIZED;
    }
    const CIpcResponseInfo routing(*m_mgr.m_userAuthRequest);
    long rc = CONNECTMGR_ERROR_UNKNOWN;
    std::unique_ptr<UserAuthenticationTlv> reply(
        new UserAuthenticationTlv(rc, routing, &CDataCrypt::CreateDataCrypt));
    // One answer per request: a second sender finds none kept.
    m_mgr.m_userAuthRequest.reset();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "UserAuthenticationTlv::UserAuthenticationTlv", rc);
        return rc;
    }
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

long ConnectMgrIkev2Relay::sendAggAuthFailureResponseToAgent(long status)
{
    return sendUserAuthReply(
        [&](UserAuthenticationTlv& reply) { return reply.SetAggAuthFailureResponse(status); },
        "UserAuthenticationTlv::SetAggAuthFailureResponse");
}

void ConnectMgrIkev2Relay::storeUserPreferences()
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (preferences.get() == nullptr) {
        APPLOG_RETURN_CODE('W', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return;
    }
    // A file that is not loaded is logged by the preference manager.
    UserPreferences* user = nullptr;
    if (preferences->getParsedPreferenceFile(PreferenceScope_User, user) != 0 || user == nullptr) {
        return;
    }
    user->storeAutomaticPreferences();  // a failed write is logged there
}
