// The connection manager's own single-sign-on steps (see
// ConnectMgrSsoLogin.h); the sign-on operations it keeps are in
// ConnectMgrSSO.cpp.

#include "Api/ConnectMgrSsoLogin.h"

#include <cstdint>
#include <string>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/OSVersion.h"
#include "Common/Utility/Timer.h"
#include "include/ResultCodes.h"

namespace {
// The auth poll's period, and how long the user has to sign in.
constexpr unsigned long kSsoPollMs = 3000;
// Two minutes, or about 40 polls of 3000 ms, counted from the moment the browser has opened.
constexpr uint64_t kAuthPollDeadlineMs = 120000;
}  // namespace

// Returns true once the screen is dealt with, also when that means a cancelled sign-on, and false
// when the caller should treat it as an ordinary form. No request is passed in, so a cancel here
// goes through cancelUserAuth and applies to the current sign-on.
bool ConnectMgrSsoLogin::answerSsoLogin(ConnectPromptInfo& screen, const AggAuthAnswers& answers)
{
    const ConnectPromptType type = screen.getConnectPromptType();
    if (type == ConnectPrompt_SingleSignOn) {
        return refuseClientBrowserLogin();
    }
    if (type != ConnectPrompt_SingleSignOnLogin) {
        return false;
    }
    std::string hashName;
    long rc = m_mgr.getHashAlgorithmString(hashName);
    // Checked before the browser opens, because hashName is needed for the poll request
    // afterwards.
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "getHashAlgorithmString", rc);
        m_mgr.m_clientIfc.notice(
            "Authentication Failure (Secure Algorithm selection failure). Please contact your "
            "administrator.",
            MsgType_Info, false, false, false, false);
        m_mgr.cancelUserAuth(m_mgr.m_clientIfc.isUsingEventModel());
        return true;
    }
    // Opens the browser on a new session. The session values that CreateAuthPollXML reads below
    // are stored during this call, so the order matters.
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
        m_mgr.cancelUserAuth(m_mgr.m_clientIfc.isUsingEventModel());
        return true;
    }
    // Set only after a successful launch, so time spent opening the browser does not count against
    // the user.
    m_mgr.m_connectIfcData.setSsoAuthPollExpireTime(kAuthPollDeadlineMs);
    SecureString<std::string>::Reset(m_mgr.m_connectIfcData.m_aggAuthRequest);
    m_mgr.m_connectIfcData.m_aggAuthRequest = m_mgr.m_aggAuth.CreateAuthPollXML(
        m_mgr.m_connectIfcData.getSsoSessionIdBase64(), m_mgr.m_connectIfcData.getSsoSessionIdHashBase64(),
        hashName, answers);
    // Signals the first poll only now, when m_aggAuthRequest is complete, since the event carries
    // no data of its own.
    m_mgr.activateConnectEvent(ConnectMgr::CONNECT_EVENT_SSO_POLL);
    m_mgr.m_clientIfc.setState(VPNSTATE_SSO_WAITING, m_mgr.m_clientIfc.getCurrentState(), VPNSUBSTATE_NONE,
                               false, true);
    return true;
}

// The client cannot run the browser step itself without a graphical
// session: the user may pick another group when the screen offers one.
bool ConnectMgrSsoLogin::refuseClientBrowserLogin()
{
    ConnectPromptInfo current = m_mgr.m_clientIfc.getConnectPromptInfo();
    if (!refuseSingleSignOn(current, IsOS_MacOSX_10_10_OrGreater())) {
        return false;
    }
    if (!offersGroupChoice(current)) {
        m_mgr.cancelUserAuth(m_mgr.m_clientIfc.isUsingEventModel());
        return true;
    }
    // Clears the refused group's sign-on data before the prompt returns, so the next choice starts
    // without it.
    m_mgr.cleanupSsoData();
    m_mgr.m_connectIfcData.setUserPromptDisplayed();
    m_mgr.m_clientIfc.setUserPrompt(current);
    return true;
}

// The first matching condition decides message and error number; if none matches, screen is left
// unchanged and the result is false.
bool ConnectMgrSsoLogin::refuseSingleSignOn(ConnectPromptInfo& screen, bool modernOs)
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
    // The token field goes because this client cannot fill it; the reason set below takes its
    // place on the screen.
    screen.removeMatchingPromptEntry(Prompt_SsoToken);
    screen.setAuthenticationErrorMessage(message);
    screen.setAuthenticationError(error);
    screen.setResponseError(static_cast<UserResponseError>(0));
    return true;
}

bool ConnectMgrSsoLogin::offersGroupChoice(const ConnectPromptInfo& screen)
{
    const PromptEntry* groups = screen.getPromptEntry(PromptEntry::GroupList);
    // A missing list gives false, and so does a list with a single group, which leaves nothing
    // else to choose.
    return groups != nullptr && groups->getValueOptions().size() > 1;
}

// Does nothing without a timer. A failed start is only logged, so the caller does not learn that
// no poll will follow.
void ConnectMgrSsoLogin::startSsoPoll()
{
    if (m_mgr.m_ssoPollTimer == nullptr) {
        return;
    }
    long rc = m_mgr.m_ssoPollTimer->StartTimer(kSsoPollMs);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTimer::StartTimer", rc);
    }
}
