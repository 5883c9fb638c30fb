// Single sign-on: the session id and its digest for the external browser's
// login address, the browser itself, the answer to a sign-on screen and the
// refusal where this client cannot run the browser (the steps of
// ConnectMgrSingleSignOn, see ConnectMgrSingleSignOn.h), the auth-poll
// while the user signs in, and the logout when the connection ends. Connect
// thread, except setExternalSSOLogoutUrlFromAgent (IPC thread); the logout
// fields both threads touch go through the record's locked accessors.

#include "Api/ConnectMgrSingleSignOn.h"

#include <cstdint>
#include <sstream>
#include <string>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrAttempt.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/LogMask.h"
#include "Common/Utility/Base64.h"
#include "Common/Utility/OSVersion.h"
#include "Common/Utility/BrowserApi.h"
#include "Common/Utility/QZUserAgent.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/Timer.h"
#include "CommonCrypt/OpenSSLHash.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

namespace {

// 32 random bytes written as 64 hexadecimal characters.
constexpr uint32_t kSessionIdBytes = 32;
// The auth poll's period, and how long the user has to sign in.
constexpr unsigned long kSsoPollMs = 3000;
// 120000 ms is two minutes, room for about 40 periods of 3000 ms. The time counts from the
// successful browser launch, not from the first poll.
constexpr uint64_t kAuthPollDeadlineMs = 120000;

// Encodes the characters of text as they stand. A session id of 64 hexadecimal characters is
// therefore encoded as 64 bytes and gives 88 Base64 characters, not the 44 that its 32 raw bytes
// would give.
std::string base64Of(const std::string& text)
{
    std::istringstream in(text);
    std::ostringstream out;
    lBase64::Encode(in, out, 0);
    return out.str();
}

// The text with its first "{session}" replaced; found tells whether there was one.
std::string withSession(const std::string& url, const std::string& session, bool& found)
{
    size_t at = url.find(ConnectMgr::SsoSessionTag);
    found = at != std::string::npos;
    if (!found) {
        return url;
    }
    // With "s={session}&x" and session "abc", at is 2 and the tag is 9 long, so "s=" + "abc" +
    // "&x" gives "s=abc&x". A second tag would stay in the text.
    return url.substr(0, at) + session + url.substr(at + ConnectMgr::SsoSessionTag.size());
}

}  // namespace

// Leaves the id in the record in two forms: the raw text, which generateSsoSessionIdHash uses up,
// and its Base64 form, which the auth poll sends later. Each call replaces the previous session.
long ConnectMgr::generateSsoSessionId()
{
    // The 64 characters and their terminator need 65 bytes, so 91 leaves room to spare.
    char buffer[91];
    long rc = COpensslUtility::GenerateKey(buffer, sizeof(buffer), kSessionIdBytes);
    if (rc != 0) {
        // The buffer may hold part of a key even after a failure, so it is wiped before the early
        // return as well.
        SecureWipe(buffer, sizeof(buffer));
        APPLOG_RETURN_CODE('E', "COpensslUtility::GenerateKey", rc);
        return rc;
    }
    SecureString<std::string> id(buffer);
    SecureWipe(buffer, sizeof(buffer));
    m_connectIfcData.setSsoSessionId(id.c_str());
    std::string encoded = base64Of(id.c_str());
    m_connectIfcData.setSsoSessionIdBase64(encoded);
    // Base64 is reversible, so this local copy is as secret as the id itself and is wiped once the
    // record has it.
    SecureWipe(&encoded[0], encoded.size());
    return 0;
}

// Needs the raw id from generateSsoSessionId and clears it on each path past the first check. A
// second call without a new id therefore returns CONNECTMGR_ERROR_BAD_PARAMETER.
long ConnectMgr::generateSsoSessionIdHash()
{
    if (!m_connectIfcData.hasSsoSessionId()) {
        return CONNECTMGR_ERROR_BAD_PARAMETER;
    }
    const char* digestName = nullptr;
    switch (static_cast<int32_t>(m_connectIfcData.m_hashAlgorithm)) {
        case HASH_ALG_SHA256:
            digestName = HashAlgorithmSha256Element.c_str();
            break;
        case HASH_ALG_SHA384:
            digestName = HashAlgorithmSha384Element.c_str();
            break;
        case HASH_ALG_SHA512:
            digestName = HashAlgorithmSha512Element.c_str();
            break;
        default:
            APPLOG_DEBUG('E', "Hash algorithm not set");
            break;
    }
    long rc = 0;
    // The constructor reports failure through rc, so rc must be checked before hash is used.
    COpenSSLHash hash(rc, digestName);
    if (rc != 0) {
        // Wiped on this path too: a raw id nobody can use must not stay.
        m_connectIfcData.clearSsoSessionId();
        APPLOG_RETURN_CODE('E', "CHash", rc);
        return rc;
    }
    // A reference into the record, not a copy: the id may be cleared only after Update has read
    // it.
    const std::string& id = m_connectIfcData.getSsoSessionId();
    uint32_t length = static_cast<uint32_t>(id.size());
    // The digest covers the id's hexadecimal text, not the 32 bytes it stands for. Whoever
    // recomputes it from the Base64 form must hash that same decoded text.
    rc = hash.Update(reinterpret_cast<const unsigned char*>(id.data()), length);
    std::string hex;
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CHash::Update", rc);
    } else {
        rc = hash.GetHash(hex);
        // An empty digest counts as a failure even when GetHash reports success; otherwise the
        // login address would be built with nothing in place of its session tag.
        if (rc == 0 && hex.empty()) {
            rc = CONNECTMGR_ERROR_UNEXPECTED;
        }
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CHash::GetHash", rc);
        }
    }
    if (rc == 0) {
        m_connectIfcData.setSsoSessionIdHash(hex);
        // This encoded digest is the value that goes into the login and logout addresses and into
        // the auth poll.
        m_connectIfcData.setSsoSessionIdHashBase64(base64Of(hex));
    }
    // The raw id is not needed once hashed; only its Base64 form travels.
    m_connectIfcData.clearSsoSessionId();
    return rc;
}

// Starts a new session on each call, so it must run once per sign-on and before the poll request
// is built from the record. An empty result is the failure signal, which launchDefaultBrowser
// turns into CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL.
std::string ConnectMgr::getSsoLoginUrl(ConnectPromptInfo& /*screen*/)
{
    if (generateSsoSessionId() != 0 || generateSsoSessionIdHash() != 0) {
        cleanupSsoData();
        return std::string();
    }
    bool found = false;
    std::string url =
        withSession(m_connectIfcData.m_ssoLoginUrl, m_connectIfcData.getSsoSessionIdHashBase64(), found);
    // The tag is required here: without it the browser's sign-in would carry no session for the
    // later polls to match.
    if (!found) {
        APPLOG_DEBUG('E', "Invalid format of the single sign-on login url.");
        return std::string();
    }
    return url;
}

// Reads the session digest from the record, so it must be called before cleanupSsoData clears it.
// Unlike the login address, a logout address without the tag is returned unchanged.
std::string ConnectMgr::getSsoLogoutUrl()
{
    std::string logoutUrl;
    std::string finalLogoutUrl;
    std::string browserMode;
    m_connectIfcData.getSsoLogoutFields(logoutUrl, finalLogoutUrl, browserMode);
    bool found = false;
    return withSession(logoutUrl, m_connectIfcData.getSsoSessionIdHashBase64(), found);
}

long ConnectMgr::launchDefaultBrowser(const std::string& url)
{
    // Catches the empty string by which getSsoLoginUrl reports failure, before any message about
    // the logon screen is shown.
    if (url.empty()) {
        return CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL;
    }
    if (m_clientIfc.isOperatingMode(OperatingMode_SECOND_GUI)) {
        const std::string text =
            "Web browser is needed for SSO logon but cannot be launched on logon screen. "
            "Please select a different tunnel group.";
        m_clientIfc.notice(text, MsgType_Error, false, false, false, false);
        m_clientIfc.notice(text, MsgType_Info, false, false, false, false);
        // This code of its own lets answerSsoLogin see that the user already has a message and
        // skip its general one.
        return CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN;
    }
    // The opener refuses anything but an absolute http(s) address and gets
    // it as one argument, so a gateway cannot make it open a file or take
    // an option.
    return BrowserApiLaunchDefault(false, std::string(), "", url.c_str());
}

// Runs in a fixed order: find the digest's name, open the browser on a fresh session, set the
// deadline, build the poll request, then queue the first poll. A failure in the first two steps
// cancels the request and still returns true, because the screen has been dealt with.
bool ConnectMgrSingleSignOn::answerSsoLogin(ConnectPromptInfo& screen, const AggAuthAnswers& answers,
                                            RoadRequest request)
{
    const ConnectPromptType type = screen.getConnectPromptType();
    if (type == ConnectPrompt_SingleSignOn) {
        return refuseClientBrowserLogin(request);
    }
    if (type != ConnectPrompt_SingleSignOnLogin) {
        return false;
    }
    std::string hashName;
    // Settled before the browser opens, since the poll request must name the algorithm; failing
    // later would leave the user signing in for nothing.
    long rc = m_mgr.getHashAlgorithmString(hashName);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "getHashAlgorithmString", rc);
        m_mgr.m_clientIfc.notice(
            "Authentication Failure (Secure Algorithm selection failure). Please contact your "
            "administrator.",
            MsgType_Info, false, false, false, false);
        m_mgr.cancelRequest(m_mgr.m_clientIfc.isUsingEventModel(), request);
        return true;
    }
    // getSsoLoginUrl also stores the session's Base64 id and digest, which CreateAuthPollXML reads
    // below, so this call must come first.
    rc = m_mgr.launchDefaultBrowser(m_mgr.getSsoLoginUrl(screen));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::launchDefaultBrowser", rc);
        // At the logon screen the user has been told already.
        if (rc != CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN) {
            m_mgr.m_clientIfc.notice(
                "Browser required for authentication failed to launch properly. Restart or "
                "change default browser.",
                MsgType_Info, false, false, false, false);
        }
        m_mgr.cancelRequest(m_mgr.m_clientIfc.isUsingEventModel(), request);
        return true;
    }
    m_mgr.m_connectIfcData.setSsoAuthPollExpireTime(kAuthPollDeadlineMs);
    // The previous request is reset before the assignment instead of being left for the new text
    // to overwrite.
    SecureString<std::string>::Reset(m_mgr.m_connectIfcData.m_aggAuthRequest);
    m_mgr.m_connectIfcData.m_aggAuthRequest = m_mgr.m_aggAuth.CreateAuthPollXML(
        m_mgr.m_connectIfcData.getSsoSessionIdBase64(), m_mgr.m_connectIfcData.getSsoSessionIdHashBase64(),
        hashName, answers);
    // The event carries request along, so the poll can later find out whether the sign-on it
    // belongs to has ended.
    m_mgr.queueConnectEvent(
        ConnectMgr::ConnectEvent{ConnectMgr::CONNECT_EVENT_SSO_POLL, std::nullopt, request});
    m_mgr.m_clientIfc.setState(VPNSTATE_SSO_WAITING, m_mgr.m_clientIfc.getCurrentState(), VPNSUBSTATE_NONE,
                               false, true);
    return true;
}

// The client cannot run the browser step itself without a graphical
// session: the user may pick another group when the screen offers one.
bool ConnectMgrSingleSignOn::refuseClientBrowserLogin(RoadRequest request)
{
    ConnectPromptInfo current = m_mgr.m_clientIfc.getConnectPromptInfo();
    // False here makes answerSsoLogin return false too, so the caller goes on with the screen as
    // with any form.
    if (!refuseSingleSignOn(current, IsOS_MacOSX_10_10_OrGreater())) {
        return false;
    }
    // With no other group to pick, showing the screen again would lead back to the same refusal,
    // so the request is cancelled.
    if (!offersGroupChoice(current)) {
        m_mgr.cancelRequest(m_mgr.m_clientIfc.isUsingEventModel(), request);
        return true;
    }
    // The addresses and session data of the refused group must not be carried into the sign-on of
    // the group picked next.
    m_mgr.cleanupSsoData();
    m_mgr.m_connectIfcData.setUserPromptDisplayed();
    // Shown again for the request the refused screen was shown for.
    m_mgr.showRoadScreen(current, current.getConnectRequest());
    return true;
}

// The conditions are tried in order and the first match decides: on an old system in the command
// line client the user gets the system message and error 1009, not 1003.
bool ConnectMgrSingleSignOn::refuseSingleSignOn(ConnectPromptInfo& screen, bool modernOs)
{
    std::string message;
    int error = 0;
    if (!modernOs) {
        message = "Single sign-on authentication is not supported on this operating system version.";
        error = 1009;
    } else if (m_mgr.m_clientIfc.isOperatingMode(OperatingMode_SECOND_GUI)) {
        message = "The requested authentication type is not supported during Start Before Logon.";
        error = 1002;
    } else if (m_mgr.m_clientIfc.isOperatingMode(OperatingMode_CLI)) {
        message = "The requested authentication type is not supported in Keystrand CLI.";
        error = 1003;
    } else {
        return false;
    }
    m_mgr.m_clientIfc.notice(message, MsgType_Error, false, false, false, false);
    // Removed so that a screen shown again does not ask for a token this client has no means to
    // obtain.
    screen.removeMatchingPromptEntry(Prompt_SsoToken);
    screen.setAuthenticationErrorMessage(message);
    screen.setAuthenticationError(error);
    screen.setResponseError(static_cast<UserResponseError>(0));
    return true;
}

bool ConnectMgrSingleSignOn::offersGroupChoice(const ConnectPromptInfo& screen)
{
    const PromptEntry* groups = screen.getPromptEntry(PromptEntry::GroupList);
    // A list with one entry gives false, since that entry is the group just refused; two entries
    // are enough for true.
    return groups != nullptr && groups->getValueOptions().size() > 1;
}

void ConnectMgrSingleSignOn::startSsoPoll(RoadRequest request)
{
    if (m_mgr.m_ssoPollTimer == nullptr) {
        return;
    }
    // Stored before the timer starts, so a poll that fires finds its own request and not an
    // earlier one.
    m_mgr.m_ssoPollRequest = request;
    long rc = m_mgr.m_ssoPollTimer->StartTimer(kSsoPollMs);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimer::StartTimer", rc);
        return;
    }
    // Reached only when the timer really started; after a failed start the state keeps its former
    // value.
    m_mgr.m_ssoPollState = ConnectMgr::SsoPollState::Armed;
}

// Changes the state only when it stops a running timer. If the timer is not running, the state
// stays as it is, which leaves a poll already due untouched.
void ConnectMgrSingleSignOn::stopSsoPoll()
{
    if (m_mgr.m_ssoPollTimer == nullptr || !m_mgr.m_ssoPollTimer->IsRunning()) {
        return;
    }
    m_mgr.m_ssoPollTimer->StopTimer();
    m_mgr.m_ssoPollState = ConnectMgr::SsoPollState::Idle;
}

// One round of the auth poll: drop it if its request has ended, give up if the time is over,
// otherwise ask again and let processIfcData act on the reply. Over SSL the reply is handled in
// this call; the IKEv2 branch returns once its message is handed on.
long ConnectMgr::resendAuthPollRequest(RoadRequest request)
{
    // The poll belongs to the request whose answer started it: once that
    // has ended it reads no record, tells the user nothing and asks the
    // gateway nothing more, for the record and the screen may be the next
    // request's by now.
    if (request.ended()) {
        APPLOG_DEBUG('I', "Browser authentication poll dropped: its request has ended.");
        return 0;
    }
    // The deadline is tested only when a poll runs, so the user may hear of it somewhat after the
    // two minutes, by up to a poll period and the time of the last exchange.
    if (m_connectIfcData.isSsoAuthPollTimeExpired()) {
        m_clientIfc.notice(
            "Your browser authentication was not completed in the required time. Please try to "
            "connect again.",
            MsgType_Warn, true, false, false, false);
        cancelRequest(m_clientIfc.isUsingEventModel(), request);
        return 0;
    }
    m_clientIfc.notice("Checking status of browser based authentication...", MsgType_Info, true, true, false,
                       false);
    long rc = 0;
    switch (m_connectionType) {
        case CONNECTION_TYPE_SSL:
            rc = doConnectIfcConnect(true);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "ConnectMgr::doConnectIfcConnect", rc);
                return rc;
            }
            break;
        case CONNECTION_TYPE_IKEV2:
            if (isAggAuthEnabled()) {
                rc = sendAggAuthResponseToAgent(m_connectIfcData.m_aggAuthRequest, false, true, false);
                // Cleared whether or not the send worked, so credentials do not stay in the record
                // between polls.
                m_connectIfcData.clearCredentialsMap();
                if (rc != 0) {
                    APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthResponseToAgent", rc);
                }
            } else {
                ConnectPromptInfo screen = m_clientIfc.getConnectPromptInfo();
                if (userInputValidEap(screen)) {
                    generateResponseIkev2(screen);
                }
            }
            return 0;
        default:
            APPLOG_DEBUG('E', "Unknown Connection Type (%d)", static_cast<int>(m_connectionType));
            break;
    }
    // The request is checked again because it may have ended during the exchange above. The test
    // comes first so that processIfcData does not run for an ended request.
    if (request.ended() || processIfcData(request)) {
        return 0;
    }
    // A running timer means the next poll is already scheduled, so the false from processIfcData
    // is not taken as a failed sign-on.
    if (m_ssoPollTimer != nullptr && m_ssoPollTimer->IsRunning()) {
        return 0;
    }
    // From here on the poll has failed: the failure is handled, the connection reset and the
    // request cancelled, in that order. The result of HandleConnectFailures is returned even
    // though the cancel follows.
    rc = HandleConnectFailures(request, m_connectIfcData.getURL());
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "ConnectMgr::HandleConnectFailures", rc);
    }
    resetConnection(true);
    APPLOG_DEBUG('E', "ConnectMgr::processIfcData failed");
    cancelRequest(m_clientIfc.isUsingEventModel(), request);
    return rc;
}

// Picks the logout by the stored addresses. With a final address, the client is prompted to run
// the logout, but only if the last sign-on was of the type it runs itself; with just a logout
// address, the default browser opens it; with neither, only the cleanup remains. The sign-on data
// is cleared in each case.
void ConnectMgr::handleSsoLogout()
{
    std::string logoutUrl;
    std::string finalLogoutUrl;
    std::string browserMode;
    m_connectIfcData.getSsoLogoutFields(logoutUrl, finalLogoutUrl, browserMode);
    APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "handleSsoLogout %p %s",
                   static_cast<void*>(&m_connectIfcData), logmask::Url(logoutUrl).c_str());

    if (!finalLogoutUrl.empty()) {
        bool clientRanBrowser = isLastConnectType(ConnectPrompt_SingleSignOn);
        APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1,
                       "has logoutUrl shouldHandleLogout=%i isLastConnectTypeSingleSignOn=%i", 1,
                       clientRanBrowser ? 1 : 0);
        if (clientRanBrowser) {
            ConnectPromptInfo screen("");
            screen.setConnectPromptType(ConnectPrompt_SingleSignOnLogout);
            PromptEntry* token = new PromptEntry("sso-token", "Single Sign-on Token:", Prompt_SsoToken);
            PromptEntryBase::SingleAttributes attributes;
            attributes.secondAuthenticationField = false;
            attributes.ssoUrl = logoutUrl;
            attributes.ssoFinalUrl = finalLogoutUrl;
            attributes.ssoTokenCookieName = m_connectIfcData.m_ssoTokenCookieName;
            attributes.ssoErrorCookieName = m_connectIfcData.m_ssoErrorCookieName;
            attributes.ssoCode = 5;
            attributes.userAgent = QZUserAgent::GenerateUserAgent(QZ_USERAGENT_BROWSER);
            // An address that came through setExternalSSOLogoutUrlFromAgent has the mode
            // "external" and so sets this flag; any other mode leaves it false.
            attributes.externalBrowser = browserMode == "external";
            token->setSingleAttributes(attributes);
            screen.addPromptEntry(token);
            APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "invoking sendSSoLogoutPrompt");
            m_clientIfc.sendSSoLogoutPrompt(screen);
            // Blocks until the prompt is answered, so the cleanup below waits for the logout. A
            // failure is only logged, and the cleanup still follows.
            long rc = waitForUserResponse();
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "waitForUserResponse", rc);
            }
        }
    } else if (!logoutUrl.empty()) {
        // getSsoLogoutUrl needs the session digest, so this must stay ahead of cleanupSsoData.
        long rc = launchDefaultBrowser(getSsoLogoutUrl());
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::launchDefaultBrowser", rc);
        }
    }
    cleanupSsoData();
}

// Brings the record's sign-on fields back to empty and may be called repeatedly. The poll timer,
// its deadline and the prepared poll request are not touched, so a caller that ends a running poll
// must stop it separately.
void ConnectMgr::cleanupSsoData()
{
    m_connectIfcData.m_ssoLoginUrl.clear();
    m_connectIfcData.m_ssoLoginFinalUrl.clear();
    // The logout fields are shared with the IPC thread, hence the accessor here where the login
    // fields are cleared directly.
    m_connectIfcData.setSsoLogoutFields("", "", "");
    m_connectIfcData.m_ssoTokenCookieName.clear();
    m_connectIfcData.m_ssoErrorCookieName.clear();
    m_connectIfcData.m_hashAlgorithm = static_cast<eHashAlg>(0);
    m_connectIfcData.clearSsoSessionId();
    m_connectIfcData.clearSsoSessionIdBase64();
    m_connectIfcData.clearSsoSessionIdHash();
    m_connectIfcData.clearSsoSessionIdHashBase64();
}

// Prepares what handleSsoLogout tests later: a final address that is not empty and a last type of
// ConnectPrompt_SingleSignOn. Together they send the logout down the client prompt branch, with
// the same url as logout and final address.
void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "setExternalSSOLogoutUrlFromAgent %s data=%p",
                   logmask::Url(url).c_str(), static_cast<void*>(&m_connectIfcData));
    m_connectIfcData.setSsoLogoutFields(url, url, "external");
    // Taken only after the record's accessor has returned, so m_promptLock covers just the type
    // and is not held during the accessor call.
    CManualLockGuard guard(m_promptLock);
    m_lastConnectType = ConnectPrompt_SingleSignOn;
}
