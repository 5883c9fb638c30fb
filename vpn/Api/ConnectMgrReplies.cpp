// The connection manager's reading of the gateway's replies: a legacy form
// or a "config-auth" document becomes a prompt screen, a document to post
// back, certificate flags or a response type in the record; and the tunnel
// group operations around the dialogue. Connect thread, except where said.

#include <cstdlib>

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/HostProfile.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/ProxyIfc.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/URL.h"
#include "Common/Xml/XmlParser.h"
#include "include/ResultCodes.h"

namespace {

const char kMultiCertReady[] =
    "[MCA] Multiple Certificate Authentication response ready to send to secure gateway";

// The flat form an XML part is mapped from; owns the elements it collects.
class FlatForm : public XmlIfcMgr {
public:
    ~FlatForm() override { deleteXmlElements(); }
};

}  // namespace

bool ConnectMgr::isAggAuthEnabled() { return !m_aggAuth.m_aggAuthFlag.empty(); }

long ConnectMgr::processXml(XmlIfcMgr& form, const std::string& text)
{
    XmlParser parser(&form);
    long rc = parser.parseXml(text, false);
    if (rc != 0) {
        // The reply may carry the session token: the log gets the masked copy.
        APPLOG_DEBUG('E', "Unable to process response from Gateway.\n%s", AggAuth::Mask(text).c_str());
    }
    return rc;
}

bool ConnectMgr::processResponseStringFromSG(const std::string& response, ConnectPromptInfo& screen,
                                             std::string& reply, bool& clearCert, bool& clearAggAuthCert)
{
    clearCert = false;
    clearAggAuthCert = false;
    reply.clear();
    ConnectIfcData& record = m_connectIfcData;

    if (!isAggAuthEnabled()) {
        return processLegacyForm(response, screen);
    }

    XmlAggAuthMgr document;
    long rc = m_aggAuth.processXML(response, document, true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AggrAuth::processXML", rc);
        return false;
    }
    const std::string type = document.getDocType();

    if (type == "hello") {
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
        record.setResponseType(ResponseType_AuthPending);
        return true;
    }
    if (type == "complete") {
        return processCompleteDocument(document, screen, reply);
    }
    if (type != "auth-request") {
        APPLOG_DEBUG('E', "Unexpected aggregate-auth document type: %s", type.c_str());
        return false;
    }
    return processAuthRequestDocument(response, document, screen, reply, clearCert, clearAggAuthCert);
}

// A legacy form reply, mapped straight to the screen.
bool ConnectMgr::processLegacyForm(const std::string& response, ConnectPromptInfo& screen)
{
    if (response.empty()) {
        return false;
    }
    FlatForm form;
    long rc = processXml(form, response);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::processXml", rc);
        return false;
    }
    if (!setPromptAttributes(form, screen)) {
        APPLOG_DEBUG('E', "ConnectMgr::setPromptAttributes failed");
        return false;
    }
    return true;
}

// A "complete" document: the session is authenticated and acknowledged.
bool ConnectMgr::processCompleteDocument(XmlAggAuthMgr& document, ConnectPromptInfo& screen,
                                         std::string& reply)
{
    ConnectIfcData& record = m_connectIfcData;
    FlatForm form;
    if (document.isCriticalErrorReceived()) {
        if (document.getRoot() != nullptr) {
            ElemToFlatList(*document.getRoot(), form);
        }
    } else {
        const std::string port = document.getCSPort();
        if (!port.empty()) {
            handleClientServicesPort(port);
        }
        XmlHierarchicalElement* auth = document.getAuthPart();
        if (auth == nullptr) {
            APPLOG_DEBUG('E', "Received xml COMPLETE with no <auth> element");
            return false;
        }
        ElemToFlatList(*auth, form);
        XmlHierarchicalElement* config = document.getConfigPart();
        if (config == nullptr) {
            APPLOG_DEBUG('E', "Received xml COMPLETE with no <config> element");
            return false;
        }
        record.m_basePackageUri = config->getDescendantValue("base-package-uri");
    }
    if (m_connectionType == 2 && m_connectIfc != nullptr) {
        m_connectIfc->setAuthenticated();
    }
    record.setAuthCookie(m_aggAuth.getSessionToken());
    record.setAvailableVersion(m_aggAuth.getAvailableVersion());
    setPromptAttributes(form, screen);
    reply = m_aggAuth.CreateAckXML();
    return true;
}

// An "auth-request" document: posture first, then a certificate request,
// a multiple-certificate request or the form it carries.
bool ConnectMgr::processAuthRequestDocument(const std::string& response, XmlAggAuthMgr& document,
                                            ConnectPromptInfo& screen, std::string& reply, bool& clearCert,
                                            bool& clearAggAuthCert)
{
    ConnectIfcData& record = m_connectIfcData;
    const std::string port = document.getCSPort();
    if (!port.empty()) {
        handleClientServicesPort(port);
    }
    record.m_multiCertAuthRequired = document.isMultiCertAuthRequired();

    if (document.isScoutletRequired() && !record.getProcessedRVDData()) {
        bool done = false;
        if (!processScoutletRequest(document, done)) {
            return false;
        }
        if (done) {
            return true;
        }
    }

    const bool certTimedOut = document.getDescendant("error", "id", "86") != nullptr;

    if (document.isCertRequired()) {
        return processCertRequestDocument(document, reply, clearCert);
    }

    if (document.isMultiCertAuthRequired()) {
        return processMultiCertRequest(response, document, screen, reply, clearCert, clearAggAuthCert);
    }

    if (certTimedOut && !record.m_clientAuthCertFailed &&
        record.getResponseType() == ResponseType_Connected) {
        record.setCertAuthTimedOut(true);
        return false;
    }
    return mapAuthRequestForm(document, screen);
}

// The posture request of an "auth-request": false when it failed, done when
// the reply needs nothing more than the token check.
bool ConnectMgr::processScoutletRequest(XmlAggAuthMgr& document, bool& done)
{
    ConnectIfcData& record = m_connectIfcData;
    APPLOG_DEBUG('I', "Scoutlet request detected.");
    if (m_connectIfc != nullptr && m_connectIfc->isHttpNotAllowed()) {
        APPLOG_DEBUG('E',
                     "HTTPS access to the gateway not allowed due to gateway policy - cannot launch RVD");
        record.setProcessedRVDData();
        record.setResponseType(ResponseType_HttpsNotAllowed);
        return false;
    }
    const std::string base = document.getDescendantValue("scoutlet-base-uri");
    record.m_rvdTicket = document.getDescendantValue("scoutlet-ticket");
    record.m_rvdToken = document.getDescendantValue("scoutlet-token");
    record.m_rvdStartUrl = base + "/rvdguard/install/result.htm";
    record.m_rvdStubUrl = base + "/rvdguard/install/binaries/";
    record.m_scoutletWaitUri = document.getDescendantValue("scoutlet-wait-uri");
    if (!processRVDData()) {
        record.clearUseRvdApi();
        APPLOG_DEBUG('E', "Scoutlet Processing Failed");
        return false;
    }
    record.setProcessedRVDData();
    if (document.getDescendant("authentication-complete", "", "") != nullptr) {
        record.setVerifyRVDTokenOnly();
        userResponse(m_clientIfc.isUsingEventModel());
        done = true;
    }
    return true;
}

// The gateway asks for a client certificate.
bool ConnectMgr::processCertRequestDocument(XmlAggAuthMgr& document, std::string& reply, bool& clearCert)
{
    ConnectIfcData& record = m_connectIfcData;
    APPLOG_DEBUG('I', "Client certificate requested by peer (via AggAuth)");
    SecureString<std::string>::Reset(record.m_aggAuthRequest);
    record.m_aggAuthRequest = m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
    if (record.m_protocolType == PROTOCOL_TYPE_SSL) {
        if (!record.m_clientAuthCertNeeded) {
            // A fresh transport offers the certificate in its handshake.
            record.m_newConnectionRequired = true;
        } else {
            record.setResponseType(ResponseType_RequestClientCert);
        }
        return true;
    }
    getCertForIpsecProtocol();
    if (!m_clientCertList.empty()) {
        clearCert = true;
        reply = m_aggAuth.CreateInitXML(document.getAggAuthVersion());
    } else {
        reply = m_aggAuth.CreateCertFailXML();
        m_certAuthHasFailed = true;
        record.m_clientAuthCertFailed = true;
    }
    return true;
}

// The form of an "auth-request", mapped to the screen.
bool ConnectMgr::mapAuthRequestForm(XmlAggAuthMgr& document, ConnectPromptInfo& screen)
{
    ConnectIfcData& record = m_connectIfcData;
    XmlHierarchicalElement* auth = document.getAuthPart();
    if (auth == nullptr) {
        APPLOG_DEBUG('E', "Received xml AUTH_REQUEST with no <auth> and no <client-cert-request> element");
        return false;
    }
    FlatForm form;
    ElemToFlatList(*auth, form);
    const bool mapped = setPromptAttributes(form, screen);
    if (auth->getDescendant("multi-cert-authenticated", "", "") != nullptr && record.hasAggAuthClientCert()) {
        record.m_multiCertRequestAnswered = true;
        if (UserPreferences* preferences = getUserPreferences()) {
            preferences->setMultiClientCertThumbprints(
                std::list<std::string>{record.getAggAuthClientCert()->getCertThumbprint()});
        }
    }
    return mapped;
}

bool ConnectMgr::processMultiCertRequest(const std::string& response, XmlAggAuthMgr& document,
                                         ConnectPromptInfo& screen, std::string& reply, bool& clearCert,
                                         bool& clearAggAuthCert)
{
    ConnectIfcData& record = m_connectIfcData;
    APPLOG_DEBUG('I', "[MCA] Multiple client cert auth requested by peer (via AggAuth)");
    record.m_multiCertAuthRequested = true;
    record.setResponseType(ResponseType_MultiCertRequest);
    if (document.getDescendant("cert-authenticated", "", "") != nullptr) {
        APPLOG_DEBUG('I', "[MCA] Client certificate accepted at protocol level");
        record.setClientAuthCertAccepted();
    }
    const bool accepted = record.isClientAuthCertAccepted();
    if (record.m_protocolType == PROTOCOL_TYPE_SSL && !accepted) {
        return true;
    }
    if (!setMultiClientCertRequestMessageData(response, document)) {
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

    bool userPath = accepted;
    if (!userPath && !record.m_multiCertSecondCertSent) {
        UserPreferences* preferences = getUserPreferences();
        userPath = preferences != nullptr && !preferences->getClientCertThumbprint().empty() &&
                   !preferences->getMultiClientCertThumbprints().empty();
    }
    if (!userPath) {
        getCertForIpsecProtocol();
        if (m_clientCertList.empty()) {
            return multiCertFailed(
                "[MCA] No more certificates found for IKEv2.  Multiple Certificate Authentication has "
                "failed.",
                screen, reply);
        }
        clearCert = true;
        if (createMultiCertAuthReplyXML(nullptr, reply) != 0) {
            return false;
        }
        APPLOG_DEBUG('I', "%s", kMultiCertReady);
        record.m_multiCertSecondCertSent = true;
        return true;
    }

    return sendSecondClientCert(screen, reply, accepted, clearCert, clearAggAuthCert);
}

// The multiple-certificate authentication failed: the reply says so.
bool ConnectMgr::multiCertFailed(const char* text, ConnectPromptInfo& screen, std::string& reply)
{
    ConnectIfcData& record = m_connectIfcData;
    APPLOG_DEBUG('I', "%s", text);
    record.clearMultiClientCertRequestInfo();
    certAuthHasFailed(screen);
    reply = m_aggAuth.CreateCertFailXML();
    record.m_multiCertSecondCertSent = true;
    return true;
}

// The reply with the first second certificate that yields one.
bool ConnectMgr::sendSecondClientCert(ConnectPromptInfo& screen, std::string& reply, bool accepted,
                                      bool& clearCert, bool& clearAggAuthCert)
{
    ConnectIfcData& record = m_connectIfcData;
    CertObj* second = record.getAggAuthClientCert();
    if (second != nullptr && !record.m_multiCertRequestAnswered && record.m_multiCertSecondCertSent) {
        record.clearAggAuthClientCert();
        second = nullptr;
    }
    while (!m_clientCertList.empty()) {
        if (second == nullptr) {
            second = getNextAggAuthClientCert();
            if (second == nullptr) {
                continue;
            }
        }
        APPLOG_DEBUG('I',
                     "[MCA] Second certificate for Multiple Certificate Authentication found - sending 2nd "
                     "certificate to secure gateway.");
        if (!accepted) {
            clearCert = true;
        }
        if (createMultiCertAuthReplyXML(record.getAggAuthClientCert(), reply) == 0) {
            clearAggAuthCert = true;
            APPLOG_DEBUG('I', "%s", kMultiCertReady);
            record.m_multiCertSecondCertSent = true;
            return true;
        }
        second = nullptr;
    }
    return multiCertFailed(
        "[MCA] No more users certificates found.  Multiple Certificate Authentication has failed.", screen,
        reply);
}

// --- Tunnel groups ---

bool ConnectMgr::isConnectHostAGroupURL()
{
    const std::string host = getConnectHost();
    if (host.empty()) {
        return false;
    }
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    ProfileMgr* profiles = nullptr;
    if (preferences && preferences->getProfileMgr(profiles) == 0 && profiles != nullptr &&
        profiles->GetHostAddressFromName(host) != host) {
        return false;
    }
    URL url;
    url = host;
    const std::string path = url.getPath();
    if (path.size() == 1) {
        return path != "/";
    }
    return true;
}

void ConnectMgr::setConnectGroup(const std::string& group)
{
    CManualLockGuard guard(m_mgrLock);
    m_connectGroup = group;
}

std::string ConnectMgr::getConnectGroup()
{
    CManualLockGuard guard(m_mgrLock);
    return m_connectGroup;
}

void ConnectMgr::setAggAuthCachedConnectGroup(const std::string& group)
{
    CManualLockGuard guard(m_mgrLock);
    m_aggAuthCachedConnectGroup = group;
}

std::string ConnectMgr::getAggAuthCachedConnectGroup()
{
    CManualLockGuard guard(m_mgrLock);
    return m_aggAuthCachedConnectGroup;
}

void ConnectMgr::getGroupInfo(std::string& group, std::string& groupUrl, bool useCachedGroup)
{
    // The host as the preferences key it: host, ":" port when there is
    // one, and the location unless it is the root.
    const ConnectIfcData& record = m_connectIfcData;
    std::string converted = record.getPeerUrl().getHostFragment();
    if (record.hasPort()) {
        converted += ":" + record.getPort();
    }
    if (record.getLocation() != "/") {
        converted += record.getLocation();
    }
    std::string profileGroup;
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    ProfileMgr* profiles = nullptr;
    if (preferences && preferences->getProfileMgr(profiles) == 0 && profiles != nullptr) {
        profileGroup = profiles->getHostProfile(converted).getUserGroup();
    }
    preferences.reset(nullptr);

    if (useCachedGroup) {
        group = getAggAuthCachedConnectGroup();
    } else {
        CManualLockGuard guard(m_mgrLock);
        group = m_connectGroup;
        m_aggAuthCachedConnectGroup = group;
    }
    groupUrl.clear();
    if (!group.empty()) {
        return;
    }
    if (UserPreferences* file = getUserPreferences()) {
        group = file->getDefaultGroup();
    }
    if (record.m_protocolType == PROTOCOL_TYPE_SSL) {
        groupUrl = record.getURL();
        return;
    }
    groupUrl = profileGroup;
    const std::string location = record.getLocation();
    const size_t slash = location.rfind('/');
    if (groupUrl.empty() && slash != std::string::npos) {
        groupUrl = location.substr(slash + 1);
    }
}

// Client thread.
long ConnectMgr::setNewTunnelGroup(const std::string& group)
{
    // Everything the change touches belongs to the connect thread while it
    // runs: hand the change over to it.
    bool handedOver = false;
    {
        CManualLockGuard guard(m_mgrLock);
        if (m_connectEvent != nullptr && m_clientIfc.isUsingEventModel()) {
            m_pendingTunnelGroup = group;
            m_tunnelGroupChangePending = true;
            handedOver = true;
        }
    }
    if (handedOver) {
        activateConnectEvent(CONNECT_EVENT_CHANGE_TUNNEL_GROUP);
        return 0;
    }
    return changeTunnelGroup(group);
}

bool ConnectMgr::takePendingTunnelGroup(std::string& group)
{
    CManualLockGuard guard(m_mgrLock);
    if (!m_tunnelGroupChangePending) {
        return false;
    }
    m_tunnelGroupChangePending = false;
    group.swap(m_pendingTunnelGroup);
    m_pendingTunnelGroup.clear();
    return true;
}

long ConnectMgr::changeTunnelGroup(const std::string& group)
{
    if (!isAggAuthEnabled()) {
        APPLOG_DEBUG('E',
                     "ConnectPromptInfo::setTunnelGroup called when aggregate authentication is disabled");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    if (m_ssoPollTimer != nullptr) {
        m_ssoPollTimer->StopTimer();
    }
    m_clientIfc.setStandaloneConnection(true);
    if (m_connectionType == 3) {
        if (UserPreferences* preferences = getUserPreferences()) {
            preferences->clearPendingPreferences();
        }
        if (m_sdiMgr != nullptr) {
            m_sdiMgr->reset(static_cast<unsigned int>(-1));
        }
        cleanupSsoData();
        m_aggAuth.SetInitXMLParameters(group, std::string());
        long rc = sendAggAuthResponseToAgent(m_aggAuth.CreateInitXMLusingCachedAggAuthVersion(), false, true,
                                             false);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthResponseToAgent", rc);
        }
        return rc;
    }
    if (m_connectionType != 2) {
        APPLOG_DEBUG('E', "Invalid Connection type (%d)", static_cast<int>(m_connectionType));
        m_freshConnect = true;
        return CONNECTMGR_ERROR_UNKNOWN;
    }
    m_freshConnect = false;
    APPLOG_DEBUG('I', "New tunnel group requested: %s", group.c_str());
    {
        CManualLockGuard guard(m_mgrLock);
        if (m_connectRequestActive) {
            APPLOG_DEBUG('I', "ConnectPromptInfo::setTunnelGroup called while connect request was active.");
            m_connectRequestActive = false;
        }
        if (!group.empty()) {
            m_connectGroup = group;
        }
    }
    return connectRequest(getConnectHost(), m_clientIfc.isUsingEventModel(), false)
               ? 0
               : CONNECTMGR_ERROR_UNKNOWN;
}

void ConnectMgr::handleClientServicesPort(const std::string& port)
{
    if (m_connectionType != 3) {
        return;
    }
    const uint16_t number = static_cast<uint16_t>(atoi(port.c_str()));
    if (number == 443) {
        return;
    }
    if (m_connectIfc != nullptr) {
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

// Client thread: the user's answer to a proxy prompt.
void ConnectMgr::setProxyCredentials(const ProxyIfc& proxy)
{
    CManualLockGuard guard(m_mgrLock);
    m_connectIfcData.setProxy(new ProxyIfc(proxy));
}
