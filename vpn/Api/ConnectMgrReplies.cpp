// The connection manager's reading of the gateway's replies: a legacy form
// or a "config-auth" document becomes a prompt screen, a document to post
// back, certificate flags or a response type in the record; and the tunnel
// group operations around the dialogue. Connect thread, except where said.

#include <cstdlib>

#include "Api/ClientIfcBase.h"
#include "Api/HostProfile.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrEvents.h"
#include "Api/ConnectMgrReplyReader.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/ProxyIfc.h"
#include "Api/UserPreferences.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/URL.h"
#include "Common/Xml/XmlParser.h"
#include "include/ResultCodes.h"

// Any non-empty flag text turns aggregate authentication on; its content is not looked at.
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

// Sorts the reply by mode and document type. True means that it was understood, not that there is
// something to post: reply stays empty unless a branch fills it. False means that the reply could
// not be used.
bool ConnectMgr::processResponseStringFromSG(const std::string& response, ConnectPromptInfo& screen,
                                             std::string& reply, bool& clearCert, bool& clearAggAuthCert)
{
    // Reset before any branch, because several return without touching these outputs; values from
    // an earlier round would otherwise be taken for this reply's.
    clearCert = false;
    clearAggAuthCert = false;
    reply.clear();
    ConnectIfcData& record = m_connectIfcData;

    if (!isAggAuthEnabled()) {
        return m_replyReader->processLegacyForm(response, screen);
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
        // Nothing is posted and no prompt is filled in; the response type in the record is the
        // only trace of this reply.
        record.setResponseType(ResponseType_AuthPending);
        return true;
    }
    if (type == "complete") {
        return m_replyReader->processCompleteDocument(document, screen, reply);
    }
    if (type != "auth-request") {
        APPLOG_DEBUG('E', "Unexpected aggregate-auth document type: %s", type.c_str());
        return false;
    }
    // The only branch that can ask for a certificate to be cleared, so for other replies both
    // flags stay false.
    return m_replyReader->processAuthRequestDocument(response, document, screen, reply, clearCert,
                                                     clearAggAuthCert);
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
    // A name that the profiles translate to a different address is a host entry, not a URL with a
    // group. Without preferences or a profile manager this test is skipped and the path alone
    // decides.
    if (preferences && preferences->getProfileMgr(profiles) == 0 && profiles != nullptr &&
        profiles->GetHostAddressFromName(host) != host) {
        return false;
    }
    URL url;
    url = host;
    const std::string path = url.getPath();
    // A path of "/" names no group; "/sales" does.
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

// The copy is made while the guard is held, so the caller's text is not affected by a later
// setConnectGroup.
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

// A known group is returned with an empty groupUrl. Otherwise group falls back to the user's
// default, and groupUrl is the full URL for SSL, or else the profile's group or the last part of
// the location.
void ConnectMgr::getGroupInfo(std::string& group, std::string& groupUrl, bool useCachedGroup)
{
    // The host as the preferences key it: host, ":" port when there is
    // one, and the location unless it is the root.
    const ConnectIfcData& record = m_connectIfcData;
    // Host "gw", port "8443" and location "/sales" give "gw:8443/sales"; location "/" without a
    // port gives just "gw".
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
    // Lets go of the preferences before m_mgrLock is taken below, so this method does not hold
    // both at once.
    preferences.reset(nullptr);

    if (useCachedGroup) {
        group = getAggAuthCachedConnectGroup();
    } else {
        CManualLockGuard guard(m_mgrLock);
        group = m_connectGroup;
        // Read and cached under one hold of the lock, so the cached group matches the one returned
        // here.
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
    // "/a/sales" gives "sales", while "/" gives an empty groupUrl.
    const size_t slash = location.rfind('/');
    if (groupUrl.empty() && slash != std::string::npos) {
        groupUrl = location.substr(slash + 1);
    }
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
        // The port "0" says that HTTP is not allowed and ends the method here, leaving the
        // recorded port alone. The comparison is on the text, so "00" or "abc", which atoi also
        // reads as 0, goes on to the invalid-port warning when HTTP is allowed.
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
    // The record gets its own copy, so it does not depend on how long the client keeps its object.
    m_connectIfcData.setProxy(new ProxyIfc(proxy));
}
