// The gateway's replies: processResponseStringFromSG reads one reply, a
// legacy form or a "config-auth" document, into a prompt screen, a document
// to post back, certificate flags or a response type in the record, through
// the reply reader's steps, one per kind of reply (see
// ConnectMgrReplyReader.h); and the client-services port a reply names.
// Connect thread.

#include "Api/ConnectMgrReplyReader.h"

#include <cstdlib>

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/UserPreferences.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Xml/XmlParser.h"
#include "include/ResultCodes.h"

namespace {

// Shared by the two places that finish a multiple-certificate reply, so both log the same line.
const char kMultiCertReady[] =
    "[MCA] Multiple Certificate Authentication response ready to send to secure gateway";

// The flat form an XML part is mapped from; owns the elements it collects.
class FlatForm : public XmlIfcMgr {
public:
    // Runs on every way out of the function holding the form, so the collected elements are also
    // freed on the early error returns.
    ~FlatForm() override { deleteXmlElements(); }
};

}  // namespace

// Only emptiness is tested, so any text in the flag turns aggregate authentication on, whatever it
// says.
bool ConnectMgr::isAggAuthEnabled() { return !m_aggAuth.m_aggAuthFlag.empty(); }

long ConnectMgr::processXml(XmlIfcMgr& form, const std::string& text)
{
    // The parser is given the form to fill, so the caller reads the result from the form. The
    // return code only tells whether the text could be parsed.
    XmlParser parser(&form);
    long rc = parser.parseXml(text, false);
    if (rc != 0) {
        // The reply may carry the session token: the log gets the masked copy.
        APPLOG_DEBUG('E', "Unable to process response from Gateway.\n%s", AggAuth::Mask(text).c_str());
    }
    return rc;
}

// True means the reply was understood, not that the user is logged in; the caller learns the
// outcome from the outputs. A "hello" gives true with reply filled, while "auth-pending" gives
// true with reply empty and only the record's response type set.
bool ConnectMgr::processResponseStringFromSG(const std::string& response, ConnectPromptInfo& screen,
                                             std::string& reply, bool& clearCert, bool& clearAggAuthCert,
                                             RoadRequest request)
{
    // The outputs are cleared before the first return, so a flag or document from the previous
    // round can't be taken for this one. The screen is not cleared here.
    clearCert = false;
    clearAggAuthCert = false;
    reply.clear();
    ConnectIfcData& record = m_connectIfcData;

    // A legacy gateway sends no typed documents. This path fills only the screen, so reply stays
    // empty and both certificate flags stay false.
    if (!isAggAuthEnabled()) {
        return m_replyReader->processLegacyForm(response, screen);
    }

    XmlAggAuthMgr document;
    long rc = m_aggAuth.processXML(response, document, true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AggrAuth::processXML", rc);
        return false;
    }
    // The type alone picks the step. An empty type matches none of the names below and ends in the
    // unexpected-type branch.
    const std::string type = document.getDocType();

    if (type == "hello") {
        // The answer uses the version this "hello" named, not a cached one.
        reply = m_aggAuth.CreateInitXML(document.getAggAuthVersion());
        // Understood but unanswerable would leave the dialogue waiting for a
        // post that never comes: the attempt fails instead.
        if (reply.empty()) {
            APPLOG_RETURN_CODE('E', "AggAuth::CreateInitXML", AGGAUTH_ERROR_UNEXPECTED);
            return false;
        }
        return true;
    }
    if (type == "auth-pending") {
        // There is nothing to post and nothing to show, so the response type is the only result of
        // this reply.
        record.setResponseType(ResponseType_AuthPending);
        return true;
    }
    if (type == "complete") {
        return m_replyReader->processCompleteDocument(document, screen, reply, request);
    }
    if (type != "auth-request") {
        APPLOG_DEBUG('E', "Unexpected aggregate-auth document type: %s", type.c_str());
        return false;
    }
    // The raw text travels with the parsed document because the multiple-certificate step needs
    // both.
    return m_replyReader->processAuthRequestDocument(response, document, screen, reply, clearCert,
                                                     clearAggAuthCert, request);
}

// A legacy form reply, mapped straight to the screen.
bool ConnectMgrReplyReader::processLegacyForm(const std::string& response, ConnectPromptInfo& screen)
{
    // An empty reply fails before it reaches the parser, and this case writes no log entry here.
    if (response.empty()) {
        return false;
    }
    FlatForm form;
    long rc = m_mgr.processXml(form, response);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::processXml", rc);
        return false;
    }
    if (!m_mgr.setPromptAttributes(form, screen)) {
        APPLOG_DEBUG('E', "ConnectMgr::setPromptAttributes failed");
        return false;
    }
    return true;
}

// A "complete" document: acknowledged, and without a root error the
// session is authenticated.
bool ConnectMgrReplyReader::processCompleteDocument(XmlAggAuthMgr& document, ConnectPromptInfo& screen,
                                                    std::string& reply, RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    FlatForm form;
    // With a root error the form is filled from the root element, so the error can reach the
    // screen. The port, the package URI and the authenticated mark are all skipped, but the
    // cookie, the version and the acknowledgement below are still handled.
    if (document.isCriticalErrorReceived()) {
        if (document.getRoot() != nullptr) {
            ElemToFlatList(*document.getRoot(), form);
        }
    } else {
        // The port is applied before the parts are checked, so it stays applied even if the
        // document then fails for a missing <auth> or <config>.
        const std::string port = document.getCSPort();
        if (!port.empty()) {
            m_mgr.handleClientServicesPort(port);
        }
        XmlHierarchicalElement* auth = document.getAuthPart();
        if (auth == nullptr) {
            APPLOG_DEBUG('E', "Received xml COMPLETE with no <auth> element");
            return false;
        }
        ElemToFlatList(*auth, form);
        XmlHierarchicalElement* config = document.getConfigPart();
        // Both parts are required. Failing here leaves the cookie unrecorded and reply empty, so
        // an incomplete completion is not acknowledged.
        if (config == nullptr) {
            APPLOG_DEBUG('E', "Received xml COMPLETE with no <config> element");
            return false;
        }
        // Stored before the transport is told it may fetch packages, so the URI is already in
        // place by then.
        record.m_basePackageUri = config->getDescendantValue("base-package-uri");
        // Only a completion without a root error lets the transport fetch
        // packages.
        if (m_mgr.m_connectionType == ConnectMgr::CONNECTION_TYPE_SSL && m_mgr.m_connectIfc != nullptr) {
            m_mgr.m_connectIfc->setAuthenticated();
        }
    }
    // Token and version come from m_aggAuth rather than from the document, so the caller must have
    // run processXML on this reply first. The cookie is filed under the request's number.
    record.setAuthCookie(m_mgr.m_aggAuth.getSessionToken(), request.number());
    record.setAvailableVersion(m_mgr.m_aggAuth.getAvailableVersion());
    // The mapping's result does not decide the return value here, unlike in the legacy and
    // "auth-request" steps: the document is acknowledged either way.
    m_mgr.setPromptAttributes(form, screen);
    reply = m_mgr.m_aggAuth.CreateAckXML();
    return true;
}

// An "auth-request" document: posture first, then a certificate request,
// a multiple-certificate request or the form it carries.
bool ConnectMgrReplyReader::processAuthRequestDocument(const std::string& response, XmlAggAuthMgr& document,
                                                       ConnectPromptInfo& screen, std::string& reply,
                                                       bool& clearCert, bool& clearAggAuthCert,
                                                       RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    const std::string port = document.getCSPort();
    if (!port.empty()) {
        m_mgr.handleClientServicesPort(port);
    }
    // Written from each "auth-request" that comes through here, so a later document without the
    // requirement switches it off again.
    record.m_multiCertAuthRequired = document.isMultiCertAuthRequired();

    // The processed mark keeps posture from running again for later documents. It is set after a
    // successful run and when HTTPS is not allowed, but not when processRVDData fails, so a
    // further request would then try once more.
    if (document.isScoutletRequired() && !record.getProcessedRVDData()) {
        bool done = false;
        if (!processScoutletRequest(document, done)) {
            return false;
        }
        // The posture step has already moved the dialogue on, so the certificate checks and the
        // form are skipped and reply stays empty.
        if (done) {
            return true;
        }
    }

    // Matches an <error> element by its id attribute. The answer is used only when neither
    // certificate branch below returns first.
    const bool certTimedOut = document.getDescendant("error", "id", "86") != nullptr;

    // Tested before the multiple-certificate request, so a document that asks for both is answered
    // as a single certificate request.
    if (document.isCertRequired()) {
        return processCertRequestDocument(document, reply, clearCert);
    }

    if (document.isMultiCertAuthRequired()) {
        return processMultiCertRequest(response, document, screen, reply, clearCert, clearAggAuthCert,
                                       request);
    }

    // Ends the attempt only if no certificate failure has been recorded and the response type is
    // still Connected. For example, after processCertRequestDocument found no certificate,
    // m_clientAuthCertFailed is true and the form is mapped to the screen instead.
    if (certTimedOut && !record.m_clientAuthCertFailed &&
        record.getResponseType() == ResponseType_Connected) {
        // The caller sees only false, so this flag is what tells a timeout from other failures.
        record.setCertAuthTimedOut(true);
        return false;
    }
    return mapAuthRequestForm(document, screen);
}

// The posture request of an "auth-request": false when it failed, done when
// the reply needs nothing more than the token check.
bool ConnectMgrReplyReader::processScoutletRequest(XmlAggAuthMgr& document, bool& done)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    APPLOG_DEBUG('I', "Scoutlet request detected.");
    // The policy may come from this very document: a port of "0" over IKEv2 makes
    // handleClientServicesPort forbid HTTP just before this step. The request is marked processed
    // so it is not tried again, and the response type carries the reason.
    if (m_mgr.m_connectIfc != nullptr && m_mgr.m_connectIfc->isHttpNotAllowed()) {
        APPLOG_DEBUG('E',
                     "HTTPS access to the gateway not allowed due to gateway policy - cannot launch RVD");
        record.setProcessedRVDData();
        record.setResponseType(ResponseType_HttpsNotAllowed);
        return false;
    }
    // processRVDData takes no arguments and works from the record, so the ticket, token and URLs
    // must all be stored before the call. A base of "B" gives "B/rvdguard/install/result.htm" as
    // the start URL.
    const std::string base = document.getDescendantValue("scoutlet-base-uri");
    record.m_rvdTicket = document.getDescendantValue("scoutlet-ticket");
    record.m_rvdToken = document.getDescendantValue("scoutlet-token");
    record.m_rvdStartUrl = base + "/rvdguard/install/result.htm";
    record.m_rvdStubUrl = base + "/rvdguard/install/binaries/";
    record.m_scoutletWaitUri = document.getDescendantValue("scoutlet-wait-uri");
    if (!m_mgr.processRVDData()) {
        record.clearUseRvdApi();
        APPLOG_DEBUG('E', "Scoutlet Processing Failed");
        return false;
    }
    record.setProcessedRVDData();
    // The gateway regards the login as finished, so only the token is left to check. No screen is
    // shown; userResponse is called directly, in whichever mode the client runs, and done stops
    // the caller from looking for a form.
    if (document.getDescendant("authentication-complete", "", "") != nullptr) {
        record.setVerifyRVDTokenOnly();
        m_mgr.userResponse(m_mgr.m_clientIfc.isUsingEventModel());
        done = true;
    }
    return true;
}

// The gateway asks for a client certificate.
bool ConnectMgrReplyReader::processCertRequestDocument(XmlAggAuthMgr& document, std::string& reply,
                                                       bool& clearCert)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    APPLOG_DEBUG('I', "Client certificate requested by peer (via AggAuth)");
    SecureString<std::string>::Reset(record.m_aggAuthRequest);
    // Built from the cached version and kept in the record instead of reply. On the SSL path below
    // reply therefore stays empty: the request waits there and nothing is posted now.
    record.m_aggAuthRequest = m_mgr.m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
    // Over SSL the certificate is presented in the handshake, so a posted document can't deliver
    // it. The first request asks for a new connection; if m_clientAuthCertNeeded was already set,
    // the response type asks for the certificate instead of for yet another connection.
    if (record.m_protocolType == PROTOCOL_TYPE_SSL) {
        if (!record.m_clientAuthCertNeeded) {
            // A fresh transport offers the certificate in its handshake.
            record.m_newConnectionRequired = true;
        } else {
            record.setResponseType(ResponseType_RequestClientCert);
        }
        return true;
    }
    // Over IPsec the certificate is looked up now, and whether m_clientCertList is empty
    // afterwards decides between a new init document and the failure document.
    m_mgr.getCertForIpsecProtocol();
    if (!m_mgr.m_clientCertList.empty()) {
        clearCert = true;
        reply = m_mgr.m_aggAuth.CreateInitXML(document.getAggAuthVersion());
    } else {
        reply = m_mgr.m_aggAuth.CreateCertFailXML();
        m_mgr.m_certAuthHasFailed = true;
        // Besides recording the failure, this keeps a later timeout error in an "auth-request"
        // from ending the attempt.
        record.m_clientAuthCertFailed = true;
    }
    // True even when no certificate was found, because the failure document still has to be
    // posted.
    return true;
}

// The form of an "auth-request", mapped to the screen.
bool ConnectMgrReplyReader::mapAuthRequestForm(XmlAggAuthMgr& document, ConnectPromptInfo& screen)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    XmlHierarchicalElement* auth = document.getAuthPart();
    if (auth == nullptr) {
        APPLOG_DEBUG('E', "Received xml AUTH_REQUEST with no <auth> and no <client-cert-request> element");
        return false;
    }
    FlatForm form;
    ElemToFlatList(*auth, form);
    // The result is kept rather than returned at once, so the confirmed second certificate is
    // still recorded when the mapping fails.
    const bool mapped = m_mgr.setPromptAttributes(form, screen);
    // The gateway confirms the multiple-certificate login. Only now is the held certificate worth
    // remembering; m_multiCertRequestAnswered also stops sendSecondClientCert from dropping it as
    // rejected.
    if (auth->getDescendant("multi-cert-authenticated", "", "") != nullptr && record.hasAggAuthClientCert()) {
        record.m_multiCertRequestAnswered = true;
        // Replaces the saved list with this one thumbprint, which processMultiCertRequest reads on
        // a later login. Without a preference file the login goes on and nothing is remembered.
        if (PreferenceFileHold preferences = m_mgr.getUserPreferences()) {
            preferences->setMultiClientCertThumbprints(
                std::list<std::string>{record.getAggAuthClientCert()->getCertThumbprint()});
        }
    }
    return mapped;
}

// Works in two stages. The first certificate must be accepted by the protocol, then the second is
// sent in a document. SSL leaves here with the request stored in the record; IKEv2 goes on to
// build the reply at once.
bool ConnectMgrReplyReader::processMultiCertRequest(const std::string& response, XmlAggAuthMgr& document,
                                                    ConnectPromptInfo& screen, std::string& reply,
                                                    bool& clearCert, bool& clearAggAuthCert,
                                                    RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    APPLOG_DEBUG('I', "[MCA] Multiple client cert auth requested by peer (via AggAuth)");
    record.m_multiCertAuthRequested = true;
    // Set before any check, because the early SSL return below has no other result to hand back.
    record.setResponseType(ResponseType_MultiCertRequest);
    if (document.getDescendant("cert-authenticated", "", "") != nullptr) {
        APPLOG_DEBUG('I', "[MCA] Client certificate accepted at protocol level");
        record.setClientAuthCertAccepted();
    }
    // Read from the record and not from the document, so an acceptance noted for an earlier reply
    // still counts.
    const bool accepted = record.isClientAuthCertAccepted();
    // Over SSL the first certificate still has to pass the handshake, so the request's details are
    // not parsed yet.
    if (record.m_protocolType == PROTOCOL_TYPE_SSL && !accepted) {
        return true;
    }
    if (!m_mgr.setMultiClientCertRequestMessageData(response, document)) {
        APPLOG_DEBUG(
            'I', "[MCA] Failed to parse Multiple Certificate Authentication request from secure gateway.");
        return false;
    }
    APPLOG_DEBUG(
        'I',
        "[MCA] Received and successfully parsed Multiple Certificate Authentication request from secure "
        "gateway.");
    if (record.m_protocolType == PROTOCOL_TYPE_SSL) {
        return true;
    }

    // Chooses the source of the next certificate: the user's own for the second one, or the IKEv2
    // list for the first.
    bool userPath = accepted;
    // Without an acceptance, saved thumbprints for both certificates let the user path be tried
    // straight away. That happens only before anything was sent: once m_multiCertSecondCertSent is
    // set, a repeated request goes through the IKEv2 list instead. The hold ends with this block,
    // before any certificate is looked up.
    if (!userPath && !record.m_multiCertSecondCertSent) {
        const PreferenceFileHold preferences = m_mgr.getUserPreferences();
        userPath = preferences && !preferences->getClientCertThumbprint().empty() &&
                   !preferences->getMultiClientCertThumbprints().empty();
    }
    if (!userPath) {
        m_mgr.getCertForIpsecProtocol();
        if (m_mgr.m_clientCertList.empty()) {
            return multiCertFailed(
                "[MCA] No more certificates found for IKEv2.  Multiple Certificate Authentication has "
                "failed.",
                screen, reply);
        }
        clearCert = true;
        // No second certificate is passed here, unlike in sendSecondClientCert. A failure ends the
        // step with false and does not try another certificate.
        if (m_mgr.createMultiCertAuthReplyXML(nullptr, reply, request) != 0) {
            return false;
        }
        APPLOG_DEBUG('I', "%s", kMultiCertReady);
        // Set on this path too, so the next request no longer takes the saved thumbprints as a
        // reason for the user path.
        record.m_multiCertSecondCertSent = true;
        return true;
    }

    return sendSecondClientCert(screen, reply, accepted, clearCert, clearAggAuthCert, request);
}

// The multiple-certificate authentication failed: the reply says so.
bool ConnectMgrReplyReader::multiCertFailed(const char* text, ConnectPromptInfo& screen, std::string& reply)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    APPLOG_DEBUG('I', "%s", text);
    // Returns true although the authentication failed, because the failure document still has to
    // reach the gateway. The stored request is dropped so that it can't be answered later.
    record.clearMultiClientCertRequestInfo();
    m_mgr.certAuthHasFailed(screen);
    reply = m_mgr.m_aggAuth.CreateCertFailXML();
    record.m_multiCertSecondCertSent = true;
    return true;
}

// The reply with the first second certificate that yields one.
bool ConnectMgrReplyReader::sendSecondClientCert(ConnectPromptInfo& screen, std::string& reply, bool accepted,
                                                 bool& clearCert, bool& clearAggAuthCert, RoadRequest request)
{
    ConnectIfcData& record = m_mgr.m_connectIfcData;
    CertObj* second = record.getAggAuthClientCert();
    // A held certificate that was sent and never confirmed did not satisfy the gateway, which is
    // now asking again. It is dropped so the loop fetches another instead of sending the same one
    // twice.
    if (second != nullptr && !record.m_multiCertRequestAnswered && record.m_multiCertSecondCertSent) {
        record.clearAggAuthClientCert();
        second = nullptr;
    }
    // Nothing in the body shortens the list directly, so the loop relies on the calls it makes to
    // use it up. If the list is empty on entry, even a held certificate is not sent and the step
    // goes straight to the failure reply.
    while (!m_mgr.m_clientCertList.empty()) {
        if (second == nullptr) {
            second = m_mgr.getNextAggAuthClientCert();
            if (second == nullptr) {
                continue;
            }
        }
        APPLOG_DEBUG('I',
                     "[MCA] Second certificate for Multiple Certificate Authentication found - sending 2nd "
                     "certificate to secure gateway.");
        // An accepted first certificate must stay in use, so clearing it is asked for only without
        // an acceptance.
        if (!accepted) {
            clearCert = true;
        }
        // Takes the certificate from the record and not from the local pointer, so
        // getNextAggAuthClientCert has to leave its choice there.
        if (m_mgr.createMultiCertAuthReplyXML(record.getAggAuthClientCert(), reply, request) == 0) {
            clearAggAuthCert = true;
            APPLOG_DEBUG('I', "%s", kMultiCertReady);
            record.m_multiCertSecondCertSent = true;
            return true;
        }
        // No reply could be built with this certificate. The null pointer makes the next round
        // fetch another one.
        second = nullptr;
    }
    return multiCertFailed(
        "[MCA] No more users certificates found.  Multiple Certificate Authentication has failed.", screen,
        reply);
}

// Only IKEv2 connections use the port. "443" changes nothing, "8443" becomes the record's port,
// and "0" forbids HTTP when a transport object exists.
void ConnectMgr::handleClientServicesPort(const std::string& port)
{
    if (m_connectionType != CONNECTION_TYPE_IKEV2) {
        return;
    }
    // Text that is not a number gives 0, so the number alone can't tell "0" from "abc".
    const uint16_t number = static_cast<uint16_t>(atoi(port.c_str()));
    if (number == 443) {
        return;
    }
    if (m_connectIfc != nullptr) {
        // The text is compared, not the number: "0" is the gateway's refusal, while "abc" leaves
        // HTTP allowed and falls through to the warning, which keeps the present port. Without a
        // transport object, "0" ends in that warning as well.
        m_connectIfc->setHttpNotAllowed(port == "0");
        if (m_connectIfc->isHttpNotAllowed()) {
            APPLOG_DEBUG('I', "HTTP access is not allowed due to SG policy.");
            return;
        }
    }
    if (number == 0) {
        APPLOG_DEBUG('W', "Invalid Client Services port (%s), defaulting to: %s", port.c_str(),
                     m_connectIfcData.getPort().c_str());
        return;
    }
    m_connectIfcData.setPort(port);
}
