// The user's answer to a prompt screen: the user's (or the command-line
// client's) answers become the next request to the gateway, checked,
// written as the "auth-reply" document or as form fields, and sent
// (sendResponse and the user answer's steps, see ConnectMgrUserAnswer.h);
// and the answer to a proxy prompt. Connect thread, except where said.

#include "Api/ConnectMgrUserAnswer.h"

#include <cstring>
#include <memory>

#include "Api/AgentIfc.h"
#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrSingleSignOn.h"
#include "Api/LocalRequest.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/URIUtility.h"
#include "Common/i18n/MsgCatalog.h"
#include "include/ResultCodes.h"

namespace {

struct ErrorInfo {
    int id;
    const char* text;
};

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
        postUserResponse(std::nullopt);
        return;
    }
    // Through the connection's door before the road counts: the road's
    // clean-up writes the record too.
    ConnectionDoor::Lease inside = m_connectionDoor.enter("User response");
    RoadHold road(*this);
    ConnectPromptInfo answered = m_clientIfc.getConnectPromptInfo();
    m_clientIfc.resetConnectPromptPasswordData();
    if (!road.entered() || !inside) {
        dropAnswerOfEndedRequest(&answered);
        return;
    }
    sendResponse(answered, false);
}

void ConnectMgr::userResponse(bool eventMode, ConnectPromptInfo& answered)
{
    APPLOG_DEBUG('I', "Processing user response.");
    if (eventMode) {
        postUserResponse(answered);
        return;
    }
    // Through the connection's door before the road counts: the road's
    // clean-up writes the record too.
    ConnectionDoor::Lease inside = m_connectionDoor.enter("User response");
    RoadHold road(*this, answered.getConnectRequest());
    m_clientIfc.resetConnectPromptPasswordData();
    if (!road.entered() || !inside) {
        dropAnswerOfEndedRequest(&answered);
        return;
    }
    sendResponse(answered, false);
}

bool ConnectMgr::showRoadScreen(ConnectPromptInfo& screen, RoadRequest request)
{
    if (request.ended()) {
        // Whatever the user typed into it would go nowhere.
        APPLOG_DEBUG('W', "Screen not shown: its request has ended.");
        screen.clearPasswordData();
        return false;
    }
    testPoint(TestPoint::RoadScreenChecked);
    m_clientIfc.setUserPrompt(screen, request);
    // The client's prompt locks come before m_mgrLock, so the show cannot
    // share the check's hold: an end that came between the two takes the
    // screen back, this request's alone.
    if (request.ended()) {
        APPLOG_DEBUG('W', "Screen taken back: its request ended as it was shown.");
        m_clientIfc.withdrawUserPrompt(request);
        screen.clearPasswordData();
        return false;
    }
    return true;
}

void ConnectMgr::dropAnswerOfEndedRequest(ConnectPromptInfo* answered)
{
    APPLOG_DEBUG('W', "User response dropped: its request has ended.");
    if (answered != nullptr) {
        answered->clearPasswordData();
    }
}

// An answer carries the request its screen was shown for: one queued after
// that request ended and another was taken is still the ended one's. The
// connect thread's own answer (no screen) answers the core's screen, and so
// carries that screen's request.
void ConnectMgr::postUserResponse(std::optional<ConnectPromptInfo> screen)
{
    const RoadRequest request =
        screen ? screen->getConnectRequest() : m_clientIfc.getConnectPromptInfo().getConnectRequest();
    queueConnectEvent(ConnectEvent{CONNECT_EVENT_USER_RESPONSE, std::move(screen), request});
}

void ConnectMgr::getAuthErrInfoFromUserResponseError(UserResponseError error, std::string& text, int& id)
{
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
    for (auto& answer : answers) {
        SecureWipeText(answer.second);
    }
    if (rc == 0) {
        return true;
    }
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

bool ConnectMgr::generateResponse(ConnectIfcData& record, ConnectPromptInfo& screen)
{
    std::list<std::string> names;
    screen.getListPromptNames(names);
    const ConnectPromptType type = screen.getConnectPromptType();
    bool certPassword = false;
    bool localAnswer = false;
    {
        CManualLockGuard guard(m_mgrLock);
        certPassword = isCertPasswordRequest();
        // The answer to a password screen of our own (a certificate PIN, or
        // the password of a bundle being imported) is taken by the local
        // request: never posted, never put into a URL.
        localAnswer = certPassword || isLocalRequestPrompted();
    }

    if (type == ConnectPrompt_Credentials || type == ConnectPrompt_SingleSignOn ||
        type == ConnectPrompt_CertificateImport) {
        m_userAnswer->answerFormFields(record, screen, names, certPassword, localAnswer);
    } else if (type == ConnectPrompt_Proxy && !answerProxyScreen(record, screen)) {
        return false;
    }
    if (record.hasEnrollmentCAHref() && screen.hasEnrollmentCA()) {
        record.setUseEnrollmentCA(screen.useEnrollmentCA());
    }
    if (record.getOpcode() == Operation_Post) {
        for (const PromptEntry* hidden : m_connectPromptInfo.getListPromptEntry()) {
            record.addCredential(hidden->getPromptName(), hidden->getTrueValue());
        }
    }
    return true;
}

bool ConnectMgr::answerProxyScreen(ConnectIfcData& record, ConnectPromptInfo& screen)
{
    // Encrypted on a copy, outside the record lock; only the encrypted
    // credentials go back under it, and only onto the proxy the screen was
    // shown for.
    std::unique_ptr<ProxyIfc> answer = record.getProxy();
    if (answer == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::generateResponse", GLOBAL_ERROR_UNEXPECTED,
                               "Gateway error: prompt type set as proxy when interface has not requested it.  "
                               "Interface may have been reset.");
        return true;
    }
    // The screen's proxy, matched in the same hold that copies the answer.
    const std::string shownFor = screen.getProxyShownFor();
    answer->transferFromConnectPromptInfo(screen);
    bool same = false;
    record.updateProxy([&answer, &shownFor, &same](ProxyIfc& proxy) {
        same = proxy.shownForKey() == shownFor;
        if (same) {
            proxy.copyCredentialsFrom(*answer);
        }
    });
    answer->wipeCredentials();
    if (!same) {
        // Another proxy asked since the screen was shown: the answer typed
        // for the first never reaches it, and the user is asked again for
        // the proxy that asks now.
        screen.clearPasswordData();
        APPLOG_RETURN_CODE_MSG('W', "ConnectMgr::generateResponse", GLOBAL_ERROR_UNEXPECTED,
                               "The proxy answer was typed for another proxy; it is dropped and asked again.");
        std::unique_ptr<ProxyIfc> now = record.getProxy();
        m_clientIfc.setProxyAuthPrompts(now.get(), record.getLastError(), screen.getConnectRequest());
        return false;
    }
    m_agentIfc.setProxy(record.getProxy().get());
    return true;
}

void ConnectMgr::sendResponse(ConnectPromptInfo& screen, bool skipToken)
{
    // The answer's road carries the request its screen was shown for.
    const RoadRequest request = screen.getConnectRequest();
    if (PreferenceFileHold preferences = getUserPreferences()) {
        setAutomaticPreferences(*preferences, screen);
    }

    bool fromIkev2 = false;
    if (screen.useEnrollmentCA()) {
        fromIkev2 = m_userAnswer->responseToEnrollmentCA();
    } else if (!m_userAnswer->responseFromScreen(screen, skipToken)) {
        return;
    }

    ConnectPromptType lastType = screen.getConnectPromptType();
    {
        CManualLockGuard guard(m_promptLock);
        m_lastConnectType = lastType;
    }

    bool certPassword = false;
    {
        CManualLockGuard guard(m_mgrLock);
        certPassword = isCertPasswordRequest();
    }
    if (certPassword) {
        m_userAnswer->responseToCertPassword(request);
        return;
    }

    bool sendNow = true;
    if (!m_userAnswer->prepareResponse(screen, lastType, sendNow, request)) {
        return;
    }
    if (sendNow && !m_userAnswer->deliverResponse(screen, lastType, fromIkev2, request)) {
        return;
    }
    m_userAnswer->afterResponseSent(screen, request);
}

// Client thread: the user's answer to a proxy prompt.
void ConnectMgr::setProxyCredentials(const ProxyIfc& proxy)
{
    // Settings that name no proxy would hand their credentials to whichever
    // one the connection meets: the record keeps its own settings then.
    // Settings that name one are kept; their credentials still go only to
    // the proxy they were typed for (ProxyIfc::credentialsAnswerHere).
    if (proxy.getProxyHost().empty()) {
        APPLOG_DEBUG('W', "Proxy credentials for no named proxy are not kept for the gateway connection.");
        return;
    }
    CManualLockGuard guard(m_mgrLock);
    m_connectIfcData.setProxy(new ProxyIfc(proxy));
}

// --- The steps of sendResponse ---

void ConnectMgrUserAnswer::answerFormFields(ConnectIfcData& record, ConnectPromptInfo& screen,
                                            const std::list<std::string>& names, bool certPassword,
                                            bool localAnswer)
{
    // A password never travels in a URL, where proxies and server logs
    // keep it: a form with one is posted whatever method it named.
    bool hasPassword = false;
    for (const PromptEntry* entry : screen.getListPromptEntry()) {
        hasPassword = hasPassword || entry->getPromptType() == Prompt_Password;
    }
    if (hasPassword && record.getOpcode() == Operation_Get && !localAnswer) {
        APPLOG_DEBUG('W', "A form with a password field is posted, never sent in a URL query");
        record.setOpcode(Operation_Post);
    }
    const bool post = record.getOpcode() == Operation_Post && !localAnswer;
    std::string query;
    for (const std::string& name : names) {
        PromptEntry* entry = screen.getPromptEntry(name);
        if (entry == nullptr || name == PromptEntry::Banner) {
            continue;
        }
        std::string value = entry->getTrueValue();
        if (post) {
            record.addCredential(name, value);
            SecureWipeText(value);
            continue;
        }
        bool pending = false;
        {
            // The request takes the bundle's and the store's passwords.
            CManualLockGuard guard(m_mgr.m_mgrLock);
            pending = m_mgr.m_localRequest != nullptr;
            if (pending && name == ConnectMgr::CertStorePswdTag && !certPassword) {
                m_mgr.m_localRequest->storePassword = value;
            }
            if (pending && name == ConnectMgr::PasswordTag) {
                m_mgr.m_localRequest->certificatePassword = value;
            }
        }
        if (pending && name == ConnectMgr::CertStorePswdTag && certPassword) {
            CertObj* cert = nullptr;
            if (m_mgr.m_connectionType == ConnectMgr::CONNECTION_TYPE_SSL) {
                cert = record.getClientAuthCert();
            } else {
                CManualLockGuard guard(m_mgr.m_userAuthLock);
                cert = m_mgr.m_signingCert;
            }
            if (cert != nullptr) {
                cert->setCertPin(value);
            }
            // The PIN and what was built with it never reach a URL.
            SecureWipeText(query);
            SecureWipeText(value);
            continue;
        }
        if (entry->getPromptType() == Prompt_Password) {
            // Taken by the local request above, never put into a URL.
            SecureWipeText(value);
            continue;
        }
        std::string encoded;
        CURIUtility::URIEncode(value, encoded);
        if (!query.empty()) {
            query += "&";
        }
        query += name + "=" + encoded;
        SecureWipeText(encoded);
        SecureWipeText(value);
    }
    if (!query.empty()) {
        // An action that already carries a query is continued, not
        // given a second "?".
        std::string location = record.getLocation();
        location += location.find('?') == std::string::npos ? "?" : "&";
        location += query;
        record.setLocation(location);
        SecureWipeText(location);
    }
    SecureWipeText(query);
}

// The user chose the local certificate authority: the dialogue turns to its
// enrollment page. True when an IKEv2 connection was left for it.
bool ConnectMgrUserAnswer::responseToEnrollmentCA()
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    bool fromIkev2 = false;
    if (!record.hasEnrollmentCAHref()) {
        APPLOG_DEBUG('E', "CA Enrollment URL is not available as expected.");
        return fromIkev2;
    }
    if (m_mgr.isAggAuthEnabled()) {
        if (m_mgr.m_connectionType == ConnectMgr::CONNECTION_TYPE_IKEV2) {
            fromIkev2 = true;
            const bool disconnected = m_mgr.m_agentIfc.disconnect();
            m_mgr.m_connectionType = ConnectMgr::CONNECTION_TYPE_RESET;
            if (!disconnected) {
                APPLOG_RETURN_CODE('W', "ConnectMgr::Disconnect", CONNECTMGR_ERROR_UNKNOWN);
            }
            m_mgr.m_connectionType = ConnectMgr::CONNECTION_TYPE_SSL;
        } else {
            long rc = m_mgr.sendAggAuthLogout("Local CA in use.");
            if (rc != 0) {
                APPLOG_RETURN_CODE('W', "ConnectMgr::sendAggAuthLogout", rc);
            }
        }
        record.clearAggAuthData();
        record.m_aggAuthFlag.clear();
        m_mgr.m_aggAuth.m_aggAuthFlag.clear();
    }
    record.setLocation(record.getEnrollmentCAHref());
    record.setOpcode(Operation_Get);
    {
        CManualLockGuard guard(m_mgr.m_mgrLock);
        m_mgr.m_localRequest.reset();
        m_mgr.m_localRequest = std::make_unique<LocalRequest>(LocalRequest::REQUEST_CERT_ENROLL);
    }
    return fromIkev2;
}

// The screen's answers, through the token manager first; false when the
// passcode could not be processed (the user is told).
bool ConnectMgrUserAnswer::responseFromScreen(ConnectPromptInfo& screen, bool skipToken)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    if (!skipToken && m_mgr.m_sdiMgr != nullptr) {
        if (PromptEntry* groupList = screen.getPromptEntry(PromptEntry::GroupList)) {
            long rc = m_mgr.m_sdiMgr->UpdateSDIState(*groupList);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "SDIMgr::UpdateSDIState", rc);
            }
        }
        if ((m_mgr.m_sdiMgr->IsRSATokenSoftwareAvailable() && m_mgr.m_sdiMgr->isRSAChallengeActive()) ||
            m_mgr.m_sdiMgr->isSWActive()) {
            long rc = m_mgr.m_sdiMgr->ProcessInputData(screen.getPromptEntry(PromptEntry::Password),
                                                       screen.getPromptEntry(PromptEntry::Pin),
                                                       screen.getPromptEntry(PromptEntry::Username));
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "SDIMgr::ProcessInputData", rc);
                m_mgr.m_clientIfc.notice(Translated("Passcode processing failure."), MsgType_Info, false,
                                         false, false, false);
                return false;
            }
        }
    }
    if (!m_mgr.generateResponse(record, screen)) {
        return false;
    }
    if (m_mgr.m_sdiMgr != nullptr) {
        m_mgr.m_sdiMgr->clearAutomaticResponse();
    }
    return true;
}

// The certificate password was given: the signing goes on (IKEv2 through
// the agent) or the gateway is connected again.
void ConnectMgrUserAnswer::responseToCertPassword(RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    {
        CManualLockGuard guard(m_mgr.m_mgrLock);
        m_mgr.m_localRequest.reset();
    }
    if (m_mgr.isAggAuthEnabled() && m_mgr.m_connectionType == ConnectMgr::CONNECTION_TYPE_IKEV2) {
        bool requestKept = false;
        {
            CManualLockGuard guard(m_mgr.m_userAuthLock);
            requestKept = m_mgr.m_userAuthRequest != nullptr;
        }
        if (!requestKept) {
            APPLOG_DEBUG('E', "Unexpected cert pin response");
            m_mgr.resetConnection(true);
        } else {
            long rc = m_mgr.handleCertSigningRequest();
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "ConnectMgr::handleCertSigningRequest", rc);
            }
        }
        return;
    }
    m_mgr.m_connectIfc.reset();
    if (!m_mgr.connect(record.getPeerUrl().getHostFragment(), false, AGGAUTH_VERSION_1, request)) {
        APPLOG_DEBUG('E', "ConnectMgr::connect failed");
        failedEnd(request);
    }
}

// What goes to the gateway: sendNow is cleared where nothing is posted now;
// false when the answer ended here.
bool ConnectMgrUserAnswer::prepareResponse(ConnectPromptInfo& screen, ConnectPromptType lastType,
                                           bool& sendNow, RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    bool prompted = false;
    {
        CManualLockGuard guard(m_mgr.m_mgrLock);
        prompted = m_mgr.isLocalRequestPrompted();
    }
    if (prompted) {
        sendNow = false;
    } else if (lastType == ConnectPrompt_Proxy) {
        if (request.ended()) {
            APPLOG_DEBUG('W', "User response dropped: its request has ended.");
            return false;
        }
        long rc = m_mgr.doConnectIfcConnect(false);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::doConnectIfcConnect", rc);
            return false;
        }
        sendNow = false;
    } else if (record.m_multiCertAuthRequired) {
        prepareMultiCertResponse(screen, request);
    } else if (!m_mgr.isAggAuthEnabled()) {
        record.clearAggAuthData();
    } else if (!buildAuthReply(screen, lastType, request)) {
        return false;
    }
    return true;
}

// The multiple-certificate answer with the first second certificate that
// yields one; none left fails the certificate authentication.
void ConnectMgrUserAnswer::prepareMultiCertResponse(ConnectPromptInfo& screen, RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    APPLOG_DEBUG('I', "[MCA] Received request for Multiple Certificate Authentication from secure gateway");
    CertObj* second = record.getAggAuthClientCert();
    std::string document;
    bool ready = false;
    while (second != nullptr && !ready) {
        if (m_mgr.createMultiCertAuthReplyXML(second, document, request) == 0) {
            SecureString<std::string>::Reset(record.m_aggAuthRequest);
            record.m_aggAuthRequest = document;
            APPLOG_DEBUG(
                'I', "[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
            ready = true;
        } else {
            second = m_mgr.getNextAggAuthClientCert();
        }
    }
    SecureWipeText(document);
    if (!ready) {
        APPLOG_DEBUG(
            'I', "[MCA] No more users certificates found.  Multiple Certificate Authentication has failed.");
        record.clearMultiClientCertRequestInfo();
        m_mgr.certAuthHasFailed(screen);
    }
}

// Sends the answer on the connection in use; false when the answer ended
// here (always over IKEv2, where the agent carries it).
bool ConnectMgrUserAnswer::deliverResponse(ConnectPromptInfo& screen, ConnectPromptType lastType,
                                           bool fromIkev2, RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    // The request may have ended since the answer's road entered: nothing of
    // it reaches the gateway. The answer goes down its own request's road
    // (the agent for the IKEv2 attempt's), whatever the live type is.
    m_mgr.testPoint(ConnectMgr::TestPoint::AnswerRouting);
    const ConnectMgr::AnswerRoute route = m_mgr.answerRoute(request);
    if (route == ConnectMgr::AnswerRoute::Dropped) {
        APPLOG_DEBUG('W', "User response dropped: its request has ended.");
        record.clearCredentialsMap();
        record.clearAggAuthData();
        return false;
    }
    if (route == ConnectMgr::AnswerRoute::Agent) {
        if (m_mgr.isAggAuthEnabled()) {
            long rc = m_mgr.sendAggAuthResponseToAgent(record.m_aggAuthRequest, false, true, false);
            record.clearCredentialsMap();
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthResponseToAgent", rc);
            }
        } else if (m_mgr.userInputValidEap(screen)) {
            m_mgr.generateResponseIkev2(screen);
        }
        record.clearAggAuthData();
        return false;
    }
    if (m_mgr.m_connectionType != ConnectMgr::CONNECTION_TYPE_SSL) {
        APPLOG_DEBUG('E', "Unknown Connection Type (%d)", static_cast<int>(m_mgr.m_connectionType));
    }
    long rc = m_mgr.doConnectIfcConnect(lastType != ConnectPrompt_Proxy && !fromIkev2);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::doConnectIfcConnect", rc);
        return false;
    }
    return true;
}

// The answers are wiped and the gateway's reply dispatched; a reply that
// asks for a new connection gets one.
void ConnectMgrUserAnswer::afterResponseSent(ConnectPromptInfo& screen, RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    record.clearCredentialsMap();
    // A proxy's 407 kept the document from the gateway: it goes again, through
    // the proxy, once the user has answered the proxy's screen.
    if (record.getResponseType() != ResponseType_RequestProxyAuth) {
        record.clearAggAuthData();
    }
    screen.clearPasswordData();
    // The gateway's reply came after the request ended: nothing more of it
    // is shown or sent.
    if (request.ended()) {
        APPLOG_DEBUG('I', "The gateway's reply dropped: its request has ended.");
        return;
    }
    if (!m_mgr.processIfcData(request)) {
        long rc = m_mgr.HandleConnectFailures(request, record.getURL());
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "ConnectMgr::HandleConnectFailures", rc);
        }
        m_mgr.resetConnection(false);
        m_mgr.m_usePeerPrimaryIP = true;
        APPLOG_DEBUG('E', "ConnectMgr::processIfcData failed");
        failedEnd(request);
        return;
    }
    if (record.m_newConnectionRequired) {
        m_mgr.m_connectIfc.reset();
        const bool otherHost = m_mgr.getConnectHost() != m_mgr.GetConnectHostCurrent() &&
                               record.getResponseType() == ResponseType_HostUnreachable;
        if (!m_mgr.connect(record.getPeerUrl().getHostFragment(), otherHost, AGGAUTH_VERSION_1, request)) {
            APPLOG_DEBUG('E', "ConnectMgr::connect failed");
            failedEnd(request);
        }
    }
}

bool ConnectMgrUserAnswer::buildAuthReply(ConnectPromptInfo& screen, ConnectPromptType lastType,
                                          RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    ConnectIfcData::CredentialMap credentials;
    record.getCredentialMapCopy(credentials);
    AggAuthAnswers answers;
    for (const auto& credential : credentials) {
        answers.push_back(std::make_pair(credential.first, std::string(credential.second.c_str())));
    }
    ConnectIfcData::clearCredentialsMap(credentials);

    if (!m_mgr.userInputValid(answers)) {
        APPLOG_DEBUG('E', "Invalid user input.");
        record.clearCredentialsMap();
        ConnectPromptInfo again = m_mgr.m_clientIfc.getConnectPromptInfo();
        m_mgr.showRoadScreen(again, request);
        wipeAnswers(answers);
        return false;
    }
    if (record.hasRVDToken() && !record.isRVDTokenVerified() && !rvdTokenValidated(answers, request)) {
        return false;
    }
    if (record.getProcessedRVDData()) {
        answers.push_back(std::make_pair(std::string("scoutlet-token"), record.getRVDToken()));
    }
    if (screen.getResponseError() != UserResponseError_None) {
        reportResponseError(screen, lastType, request);
        wipeAnswers(answers);
        return false;
    }
    // Single sign-on answers itself: the external browser's poll posts its
    // own document later, and a refused browser step cancels or asks for
    // another group. A client-run browser step it allows goes on as a form.
    if ((lastType == ConnectPrompt_SingleSignOn || lastType == ConnectPrompt_SingleSignOnLogin) &&
        m_mgr.m_singleSignOn->answerSsoLogin(screen, answers, request)) {
        wipeAnswers(answers);
        return false;
    }
    std::string document;
    m_mgr.m_aggAuth.CreateAuthReplyXML(answers, document);
    SecureString<std::string>::Reset(record.m_aggAuthRequest);
    record.m_aggAuthRequest = document;
    SecureWipeText(document);
    wipeAnswers(answers);
    return true;
}

// The posture token is checked with the gateway before the answer goes;
// false (the attempt ended, the answers wiped) when it is not valid.
bool ConnectMgrUserAnswer::rvdTokenValidated(AggAuthAnswers& answers, RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    APPLOG_DEBUG('I', "Validating RVD Token");
    static const char kContact[] = "Contact your IT administrator for more assistance.";
    const std::string status = record.getScoutletText();
    if (static_cast<unsigned int>(record.getRVDApiState()) == 1 && status != kContact) {
        m_mgr.m_clientIfc.notice(status, MsgType_Info, false, false, false, false);
        APPLOG_DEBUG('I', "Scoutlet still in progress after authentication");
    } else {
        APPLOG_DEBUG('I', "Scoutlet already complete after authentication");
    }
    long rc = m_mgr.m_connectIfc != nullptr ? m_mgr.m_connectIfc->checkRVDTokenValidity(record)
                                            : CONNECTIFC_ERROR_NOT_INITIALIZED;
    if (rc != 0 || !record.isRVDTokenVerified()) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectIfc::checkRVDTokenValidity", rc, "RVD Token Validation failed.");
        m_mgr.m_clientIfc.notice(
            Translated("An error has occurred while running Scoutlet. Please attempt to connect again."),
            MsgType_Error, true, false, false, false);
        record.setResponseType(ResponseType_RvdFailed);
        record.clearRVDData();
        record.clearCredentialsMap();
        wipeAnswers(answers);
        failedEnd(request);
        return false;
    }
    APPLOG_DEBUG('I', "RVD Token validated successfully");
    return true;
}

// The client refused the screen's answers: the error shown on the screen
// again where a group can be chosen, else the attempt cancelled.
void ConnectMgrUserAnswer::reportResponseError(ConnectPromptInfo& screen, ConnectPromptType lastType,
                                               RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    std::string text;
    int id = 0;
    m_mgr.getAuthErrInfoFromUserResponseError(screen.getResponseError(), text, id);
    ConnectPromptInfo current = m_mgr.m_clientIfc.getConnectPromptInfo();
    m_mgr.m_clientIfc.notice(text, MsgType_Error, true, false, false, false);
    PromptEntry* groupList = current.getPromptEntry(PromptEntry::GroupList);
    if (groupList != nullptr && groupList->GetGroupAttributesCount() > 1) {
        if (lastType == ConnectPrompt_SingleSignOn) {
            current.removeMatchingPromptEntry(Prompt_SsoToken);
            m_mgr.cleanupSsoData();
        }
        current.setAuthenticationError(id);
        current.setAuthenticationErrorMessage(text);
        current.setResponseError(UserResponseError_None);
        record.setUserPromptDisplayed();
        m_mgr.showRoadScreen(current, request);
    } else {
        // The answer's own request, never whichever is latest by now.
        m_mgr.cancelRequest(m_mgr.m_clientIfc.isUsingEventModel(), request);
    }
}

void ConnectMgrUserAnswer::wipeAnswers(AggAuthAnswers& answers)
{
    for (auto& answer : answers) {
        SecureWipeText(answer.second);
    }
    answers.clear();
}

// The attempt failed: the client hears Disconnected once, from the agent
// (within a bound) where the disconnect ends a session it runs. Either way
// the completion is told the road's request.
void ConnectMgrUserAnswer::failedEnd(RoadRequest request)
{
    if (m_mgr.m_connectionType == ConnectMgr::CONNECTION_TYPE_IKEV2) {
        m_mgr.endAgentSessionOrReport(false, request);
        return;
    }
    m_mgr.reportRoadDisconnected(request);
}
