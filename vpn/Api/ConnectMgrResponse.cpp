// The connection manager's answer to a prompt screen: the user's (or the
// command-line client's) answers become the next request to the gateway,
// checked, written as the "auth-reply" document or as form fields, and sent.
// Connect thread, except where said.

#include <cstring>

#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrUserAnswer.h"
#include "Api/LocalRequest.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/i18n/MsgCatalog.h"
#include "include/ResultCodes.h"

namespace {

// One row of the table below: id is the number handed back to the caller, text the message before
// translation, which the lookup passes through Translated.
struct ErrorInfo {
    int id;
    const char* text;
};

// Indexed by the numeric value of UserResponseError, not searched by id, so the order of the rows
// matters: value 2 gives the third row, id 1004. A row inserted in the middle would shift the
// message of every value after it.
const ErrorInfo kUserResponseErrors[] = {
    {0, "No error"},
    {1001, "Authentication failed due to unexpected error."},
    {1004, "Authentication failed due to problem verifying server certificate."},
    {1005, "Authentication failed due to problem navigating to the single sign-on URL."},
    {1006, "Authentication failed due to problem retrieving the single sign-on cookie."},
    {1007, "Authentication failed due to navigation timeout."},
    {1008, "You are missing the required libraries for the authentication method you requested."},
    {1010, "Authentication failed due to problem retrieving the client certificate."},
    {1011, "Authentication failed due to aborted connection."},
};

}  // namespace

// Client thread, or the caller's without an event loop.
void ConnectMgr::userResponse(bool eventMode)
{
    APPLOG_DEBUG('I', "Processing user response.");
    if (eventMode) {
        activateConnectEvent(CONNECT_EVENT_USER_RESPONSE);
        return;
    }
    // The answers are taken into a local object before the client's password data is reset; in the
    // other order the passwords would be gone before sendResponse could use them.
    ConnectPromptInfo answered = m_clientIfc.getConnectPromptInfo();
    m_clientIfc.resetConnectPromptPasswordData();
    sendResponse(answered, false);
}

void ConnectMgr::getAuthErrInfoFromUserResponseError(UserResponseError error, std::string& text, int& id)
{
    // The cast to unsigned turns a negative value into a very large one, so one comparison covers
    // both ends. With nine rows, 8 gives id 1011, while 9 and -1 both fall back to row 1, id 1001.
    const unsigned int index = static_cast<unsigned int>(error);
    const ErrorInfo& info = index < sizeof(kUserResponseErrors) / sizeof(kUserResponseErrors[0])
                                ? kUserResponseErrors[index]
                                : kUserResponseErrors[1];
    id = info.id;
    text = Translated(info.text);
}

bool ConnectMgr::userInputValid(AggAuthAnswers answers)
{
    static const struct {
        long code;
        const char* text;
    } kRefusals[] = {
        {AGGAUTH_ERROR_PASSWORDS_DONT_MATCH, "Passwords do not match."},
        {AGGAUTH_ERROR_PASSWORD_TOO_SHORT, "The new password is too short."},
        {AGGAUTH_ERROR_PINS_DONT_MATCH, "The PINs do not match."},
        {AGGAUTH_ERROR_PIN_TOO_SHORT, "The new PIN is too short."},
        {AGGAUTH_ERROR_PIN_TOO_LONG, "The new PIN is too long."},
        {AGGAUTH_ERROR_PIN_INVALID_CHARACTERS, "The new PIN contains invalid characters."},
    };
    const long rc = m_aggAuth.verifyCredentials(answers);
    // The answers came in by value, so this wipes the method's own strings. It runs before rc is
    // looked at, so accepted and refused answers are cleared alike.
    for (auto& answer : answers) {
        SecureWipeText(answer.second);
    }
    if (rc == 0) {
        return true;
    }
    // A code missing from the table still refuses the input: the user sees this general text, and
    // the code itself goes to the log.
    const char* text = "Failed to verify user credentials.";
    bool listed = false;
    for (const auto& refusal : kRefusals) {
        if (refusal.code == rc) {
            text = refusal.text;
            listed = true;
        }
    }
    if (!listed) {
        APPLOG_RETURN_CODE_MSG('E', "mo_AggAuth.verifyCredentials", rc, "Unexpected error code.");
    }
    m_clientIfc.notice(Translated(text), MsgType_Error, false, false, false, false);
    return false;
}

void ConnectMgr::generateResponse(ConnectIfcData& record, ConnectPromptInfo& screen)
{
    std::list<std::string> names;
    screen.getListPromptNames(names);
    const ConnectPromptType type = screen.getConnectPromptType();
    // A certificate password request counts as a local answer even while its status is STATUS_NEW;
    // other local requests count only once they have left that status. Without a local request
    // both flags are false.
    const bool certPassword =
        m_localRequest != nullptr && m_localRequest->type == LocalRequest::REQUEST_CERT_PASSWORD;
    // The answer to a password screen of our own (a certificate PIN, or the
    // password of a bundle being imported) is taken by the local request:
    // never posted, never put into a URL.
    const bool localAnswer =
        certPassword || (m_localRequest != nullptr && m_localRequest->status != LocalRequest::STATUS_NEW);

    if (type == ConnectPrompt_Credentials || type == ConnectPrompt_SingleSignOn ||
        type == ConnectPrompt_CertificateImport) {
        m_userAnswer->answerFormFields(record, screen, names, certPassword, localAnswer);
    } else if (type == ConnectPrompt_Proxy) {
        if (record.hasProxy()) {
            record.getProxy()->transferFromConnectPromptInfo(screen);
            m_agentIfc.setProxy(record.getProxy());
        } else {
            APPLOG_RETURN_CODE_MSG(
                'E', "ConnectMgr::generateResponse", GLOBAL_ERROR_UNEXPECTED,
                "Gateway error: prompt type set as proxy when interface has not requested it.  "
                "Interface may have been reset.");
        }
    }
    if (record.hasEnrollmentCAHref() && screen.hasEnrollmentCA()) {
        record.setUseEnrollmentCA(screen.useEnrollmentCA());
    }
    // For a POST the entries of the manager's own prompt info are added as well, whatever the
    // screen's type; they do not come from the screen passed in.
    if (record.getOpcode() == Operation_Post) {
        for (const PromptEntry* hidden : m_connectPromptInfo.getListPromptEntry()) {
            record.addCredential(hidden->getPromptName(), hidden->getTrueValue());
        }
    }
}

// Takes the answer through m_userAnswer in stages: read it, prepare the request, deliver it,
// follow up. A stage that returns false ends the method, and the later ones do not run.
void ConnectMgr::sendResponse(ConnectPromptInfo& screen, bool skipToken)
{
    if (UserPreferences* preferences = getUserPreferences()) {
        setAutomaticPreferences(*preferences, screen);
    }

    bool fromIkev2 = false;
    // An enrollment answer replaces the reading of the screen, so skipToken has no effect on it;
    // its result is only needed by deliverResponse.
    if (screen.useEnrollmentCA()) {
        fromIkev2 = m_userAnswer->responseToEnrollmentCA();
    } else if (!m_userAnswer->responseFromScreen(screen, skipToken)) {
        return;
    }

    // Recorded ahead of the certificate password return below, so that an answer which is not sent
    // to the gateway still updates the last type.
    ConnectPromptType lastType = screen.getConnectPromptType();
    {
        CManualLockGuard guard(m_promptLock);
        m_lastConnectType = lastType;
    }

    if (m_localRequest != nullptr && m_localRequest->type == LocalRequest::REQUEST_CERT_PASSWORD) {
        m_userAnswer->responseToCertPassword();
        return;
    }

    // When prepareResponse leaves sendNow false but returns true, delivery is skipped and
    // afterResponseSent still runs.
    bool sendNow = true;
    if (!m_userAnswer->prepareResponse(screen, lastType, sendNow)) {
        return;
    }
    if (sendNow && !m_userAnswer->deliverResponse(screen, lastType, fromIkev2)) {
        return;
    }
    m_userAnswer->afterResponseSent(screen);
}

void ConnectMgr::setLastConnectType(ConnectPromptType type)
{
    CManualLockGuard guard(m_promptLock);
    m_lastConnectType = type;
}

void ConnectMgr::setAuthCancelled(bool cancelled)
{
    CManualLockGuard guard(m_mgrLock);
    m_authCancelled = cancelled;
}

// Client thread: the user's answer to a proxy prompt.
void ConnectMgr::setProxyCredentials(const ProxyIfc& proxy)
{
    CManualLockGuard guard(m_mgrLock);
    // The record is given a new object, so it does not depend on how long the caller keeps its
    // own.
    m_connectIfcData.setProxy(new ProxyIfc(proxy));
}
