// The connect road's own steps (see ConnectMgrConnectRoad.h); the
// operations the manager keeps are in ConnectMgrRequest.cpp,
// ConnectMgrConnection.cpp, ConnectMgrAgentConnect.cpp and ConnectMgrTunnel.cpp.

#include "Api/ConnectMgrConnectRoad.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "Api/AgentIfc.h"
#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrAttempt.h"
#include "Api/ConnectMgrTunnel.h"
#include "Api/HostProfile.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/ProxyIfc.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/ConfigCookie.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/URL.h"
#include "Common/i18n/MsgWithArg.h"
#include "include/ResultCodes.h"

namespace {
// How long a recent failure of the same host delays the next attempt.
constexpr uint32_t kConnectDelayMs = 2000;
const Logging::MessageID MID_INITIATING_CONNECTION_TO_SG = 3002;
// The network-environment state in which Always On meets a proxy.
constexpr NETENV_STATE kNetEnvProxyDetected = static_cast<NETENV_STATE>(16);
const Logging::MessageID MID_ALWAYS_ON_WITH_PROXY_DETECTED = 3015;
const Logging::MessageID MID_ALWAYS_ON_WITH_PROXY_CONFIGURED = 3016;
const Logging::MessageID MID_ALWAYS_ON_WITH_POSSIBLE_PROXY = 3017;
// Store-type bits of the machine stores: for the valid-machine-certificate
// test, and for matching stored preferences.
constexpr unsigned int kMachineStoreMask = 0x2 | 0x80 | 0x800 | 0x2000;
// Lacks the 0x80 bit that kMachineStoreMask has. A certificate with store type 0x80 therefore
// counts when storedClientCert asks whether a valid machine certificate exists, yet is not a
// machine-store match when it is compared with the stored preferences: 0x80 & 0x2882 is nonzero,
// 0x80 & 0x2802 is zero.
constexpr unsigned int kPreferenceMachineStoreMask = 0x2 | 0x800 | 0x2000;
// The agent's stop reason while the management tunnel is being torn down.
constexpr unsigned int kStopReasonMgmtTunnelClosing = 13;
constexpr uint32_t kMgmtTunnelRetryMs = 1000;
// Every flag of the token-prompt manager's reset.
constexpr unsigned int kSDIResetAll = 0xFFFFFFFF;
constexpr uint32_t kTunnelInitiationWaitMs = 180000;
// One shared bit is enough; the certificate need not carry the whole mask.
bool inStores(CertObj* certificate, unsigned int mask) { return (certificate->GetStoreType() & mask) != 0; }
}  // namespace

// Contacts the host over its protocol; true when the attempt is under way.
bool ConnectMgrConnectRoad::startConnectAttempt(const std::string& host, const std::string& target,
                                                bool forceNotify)
{
    m_mgr.m_attempt = std::make_unique<ConnectMgrAttempt>();
    long rc = 0;
    bool notify = forceNotify;
    // Without forceNotify, the agent is told again when its last valid answer was for another
    // address. If no valid answer is held, notify stays false and connectPass works from the
    // stored response through processNotifyAgentConnectResponse.
    if (!forceNotify && m_mgr.m_agentNotifyConnectResponse.valid &&
        m_mgr.m_agentNotifyConnectResponse.hostAddress != target) {
        APPLOG_DEBUG('I', "Will send connect notification to agent as the host has changed from %s to %s",
                     m_mgr.m_agentNotifyConnectResponse.hostAddress.c_str(), target.c_str());
        notify = true;
    }

    MsgWithArg contacting("Contacting %1$s.");
    contacting.addArgument(host);
    m_mgr.m_clientIfc.notice(contacting, MsgType_Info, false, false, false, false);

    if (m_mgr.connectNeedsDelay(host)) {
        APPLOG_DEBUG('W',
                     "Delaying the connection initiation due to a recent connect failure or certificate "
                     "connection just disconnected.");
        // Sleeps on the calling thread, so the whole attempt waits here before the protocol is
        // chosen.
        milliseconds_sleep(kConnectDelayMs, false);
    }

    CAppLog::LogMessage(MID_INITIATING_CONNECTION_TO_SG,
                        m_mgr.m_clientIfc.isOperatingMode(OperatingMode_MGMT_TUNNEL) ? "management " : "",
                        m_mgr.m_connectIfcData.getURL().c_str());

    switch (m_mgr.m_connectIfcData.m_protocolType) {
        case PROTOCOL_TYPE_SSL:
            // The SSL road runs its passes and fresh starts inside connect. True comes back once
            // the gateway's reply has been dispatched without asking for a new connection, which
            // is not yet proof of an established tunnel.
            if (m_mgr.connect(host, notify, AGGAUTH_VERSION_2)) {
                return true;
            }
            break;
        case PROTOCOL_TYPE_IPSEC:
            m_mgr.m_connectIfcData.setDetermineProxy(true);
            rc = m_mgr.connectIkev2(host, false, notify);
            if (rc == 0) {
                return true;
            }
            APPLOG_RETURN_CODE('E', "connectIkev2", rc);
            break;
        // Falls out to the same false as a failed connect, so the caller sees no difference
        // between an unsupported protocol and a failed attempt.
        default:
            APPLOG_DEBUG('E', "Unsupported protocol (%d) in initiateConnect",
                         static_cast<int>(m_mgr.m_connectIfcData.m_protocolType));
            break;
    }
    return false;
}

// The one failure path of an attempt.
long ConnectMgrConnectRoad::connectAttemptFailed(const std::string& host)
{
    long rc = 0;
    APPLOG_DEBUG('E', "Connection failed.");
    m_mgr.m_lastFailedConnectTime = time(nullptr);
    m_mgr.m_lastFailedHost = host;
    {
        // The lock covers the flag alone and is released before the failure handling and the
        // notices below, so none of those calls runs with it held by this block.
        CManualLockGuard guard(m_mgr.m_mgrLock);
        m_mgr.m_connectRequestActive = false;
    }
    ProfileMgr* profiles = m_mgr.getProfileMgr();
    // A profile name is turned into its address first; without a profile manager the host goes
    // through as given. A failure of the handling is logged and changes nothing in what follows or
    // in the value returned.
    rc = m_mgr.HandleConnectFailures(profiles != nullptr ? profiles->GetHostAddressFromName(host) : host);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "ConnectMgr::HandleConnectFailures", rc);
    }

    // The three cases exclude one another and the first match wins, so the user gets at most one
    // proxy notice. The detected environment state comes first; the other two rest on what the
    // agent's last response said and do not look at the operating mode themselves.
    if (m_mgr.m_clientIfc.isOperatingMode(OperatingMode_ALWAYS_ON) &&
        m_mgr.m_clientIfc.getCurrentNetEnvState() == kNetEnvProxyDetected) {
        CAppLog::LogMessage(MID_ALWAYS_ON_WITH_PROXY_DETECTED);
        m_mgr.m_clientIfc.notice("Connecting via a proxy is not supported with Always On.", MsgType_Info,
                                 false, false, false, false);
    } else if (m_mgr.m_agentNotifyConnectResponse.requiresProxyWithAlwaysOn) {
        CAppLog::LogMessage(MID_ALWAYS_ON_WITH_PROXY_CONFIGURED);
        m_mgr.m_clientIfc.notice("Connecting via a proxy is not supported with Always On.", MsgType_Warn,
                                 false, false, false, false);
    } else if (m_mgr.m_agentNotifyConnectResponse.mightRequireProxyWithAlwaysOn) {
        CAppLog::LogMessage(MID_ALWAYS_ON_WITH_POSSIBLE_PROXY);
        m_mgr.m_clientIfc.notice(
            "It may be necessary to connect via a proxy, which is not supported with Always On.",
            MsgType_Warn, false, false, false, false);
    }

    m_mgr.m_clientIfc.setState(VPNSTATE_DISCONNECTED, m_mgr.m_clientIfc.getCurrentState(),
                               static_cast<VPNSubState>(0), false, false);
    // Puts the next attempt back on the peer's primary address: connectPass copies this flag into
    // the record before its exchange.
    m_mgr.m_usePeerPrimaryIP = true;
    // The same code is returned whatever the cause was; the details are in the log and the
    // notices.
    return CONNECTMGR_ERROR_UNEXPECTED;
}

// Acquires the preference manager, asks it for the scope's parsed file and gives the instance back
// before looking at the result, so success and failure both release it. Null means the fault has
// been logged and the user already told, so a caller needs no notice of its own.
UserPreferences* ConnectMgrConnectRoad::getPreferenceFile(PreferenceScope scope)
{
    PreferenceMgr* manager = PreferenceMgr::acquireInstance();
    if (manager == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::acquireInstance", CONNECTMGR_ERROR_NULL_POINTER);
        m_mgr.m_clientIfc.notice(kUnexpectedError, MsgType_Error, false, false, false, false);
        return nullptr;
    }
    UserPreferences* preferences = nullptr;
    long rc = manager->getParsedPreferenceFile(scope, preferences);
    manager->releaseInstance();
    // A zero code with no file is a failure too. It is logged as a null pointer error, because the
    // code itself would say nothing.
    if (rc != 0 || preferences == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getParsedPreferenceFile",
                           rc != 0 ? rc : CONNECTMGR_ERROR_NULL_POINTER);
        m_mgr.m_clientIfc.notice(kUnexpectedError, MsgType_Error, false, false, false, false);
        return nullptr;
    }
    return preferences;
}

// The record and the marks of the attempt before, cleared for this host.
void ConnectMgrConnectRoad::resetConnectionRecord(const std::string& host)
{
    if (m_mgr.m_connectIfc != nullptr) {
        m_mgr.m_connectIfcData.reset();
        m_mgr.cleanupSsoData();
    }
    // When the connect is not fresh, the certificate failure mark, the server certificate hash and
    // the multiple-certificate request details survive, so a continued dialogue keeps what the
    // earlier exchange learned. setConnectionData sets m_freshConnect back to true at its end, so
    // a caller that wants to continue must clear it before each call.
    if (m_mgr.m_freshConnect) {
        m_mgr.m_certAuthHasFailed = false;
        m_mgr.m_connectIfcData.clearServerCertHash();
        m_mgr.m_connectIfcData.clearMultiClientCertRequestInfo();
    }
    m_mgr.m_connectIfcData.clearClientAuthCertAccepted();
    m_mgr.m_connectIfcData.m_multiCertSecondCertSent = false;
    m_mgr.m_connectIfcData.setGUI(m_mgr.m_clientIfc.isOperatingMode(OperatingMode_GUI));
    // Set after the possible reset above. The value is provisional: applyHostProfile later sets
    // the host again, from the profile or from the known FQDN.
    m_mgr.m_connectIfcData.setHost(host);
}

// The connection still up: the agent's connect session released, the
// connection reset.
void ConnectMgrConnectRoad::releasePreviousConnection()
{
    if (m_mgr.m_agentConnectSessionOpen) {
        // A failed release is logged by the agent link.
        m_mgr.m_agentIfc.sendAgentConnectIfcRequest(AgentConnectRequestRelease);
        // Cleared whether or not the release succeeded, so the same session is not released twice.
        // doConnectIfcConnect chooses between the agent and the local transport by this state, so
        // a stale true would send the next exchange through the agent.
        m_mgr.m_agentConnectSessionOpen = false;
    }
    m_mgr.m_connectIfcData.clearAggAuthData();
    m_mgr.resetConnection(true);
}

// The host profile's address (or the one the user gave), tunnel scope,
// certificate pins and user group.
void ConnectMgrConnectRoad::applyHostProfile(const std::string& host, const std::string& convertedHost,
                                             PreferenceMgr& manager)
{
    ProfileMgr* profiles = nullptr;
    if (manager.getProfileMgr(profiles) != 0) {
        profiles = nullptr;
    }
    // The lookup uses the converted name, while the token test below looks at the host as the
    // caller gave it. Without a profile manager an entry built with false stands in, so the code
    // below needs no null check.
    HostProfile entry = profiles != nullptr ? profiles->getHostProfile(convertedHost) : HostProfile(false);

    // A host that carries the tag is kept whole; neither the profile's address nor the FQDN
    // replaces it.
    if (host.find(ConnectMgr::RvdTokenTag) != std::string::npos) {
        m_mgr.m_connectIfcData.setHost(host);
    } else {
        std::string fqdn = m_mgr.getConnectHostFqdn();
        // A fresh connect takes the profile's address even when an FQDN is known. A continued one
        // takes the FQDN, which NotifyAgentOfConnectHostCB stores from the host it reported, and
        // falls back to the profile's address when that is empty.
        m_mgr.m_connectIfcData.setHost(m_mgr.m_freshConnect || fqdn.empty() ? entry.getHostAddress() : fqdn);
    }
    m_mgr.m_connectIfcData.m_tunnelScope = m_mgr.m_clientIfc.getVpnTunnelScope();
    m_mgr.setConnectionDataCertificatePins(entry);
    // An empty group leaves the record's location as it was instead of blanking it.
    if (!entry.getUserGroup().empty()) {
        m_mgr.m_connectIfcData.setLocation(entry.getUserGroup());
    }
}

// The first document of the dialogue: the "init" request of version 2.
void ConnectMgrConnectRoad::prepareInitRequest()
{
    m_mgr.m_connectIfcData.m_aggAuthFlag = "1";
    std::string groupSelect;
    std::string groupAccess;
    // The group values and the version must be handed to m_aggAuth before the document is created,
    // since CreateInitXMLusingCachedAggAuthVersion takes no arguments and works from what was
    // stored there.
    m_mgr.getGroupInfo(groupSelect, groupAccess, false);
    m_mgr.m_aggAuth.SetInitXMLParameters(groupSelect, groupAccess);
    m_mgr.m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    // The old request goes through Reset before the assignment replaces it, while its text can
    // still be reached. The document built next may itself be replaced: NotifyAgentOfConnectHostCB
    // builds it again once the agent has answered without an error.
    SecureString<std::string>::Reset(m_mgr.m_connectIfcData.m_aggAuthRequest);
    m_mgr.m_connectIfcData.m_aggAuthRequest = m_mgr.m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
}

// Picks the certificate for the first request in a fixed order: the one the preferences name, then
// the one already in the record, then the next from the certificate list. The preferences may be
// null; the stored choices are then skipped and no thumbprint is written back. A second
// certificate is looked for only when a first one exists, either just chosen or already in the
// record.
void ConnectMgrConnectRoad::chooseFirstClientCert(UserPreferences* preferences)
{
    CertObj* chosen = nullptr;
    // A certificate already in the record wins over the stored preference, so a continued dialogue
    // does not switch certificates halfway.
    if (!m_mgr.m_connectIfcData.hasClientAuthCert() && preferences != nullptr) {
        chosen = storedClientCert(*preferences);
    }

    if (preferences != nullptr && !m_mgr.m_connectIfcData.hasAggAuthClientCert() &&
        (chosen != nullptr || m_mgr.m_connectIfcData.hasClientAuthCert())) {
        chooseStoredSecondCert(*preferences);
    }

    if (chosen != nullptr) {
        APPLOG_DEBUG('I', "Certificate retrieved from preferences:\n%s", chosen->toString().c_str());
    } else {
        chosen = m_mgr.m_connectIfcData.getClientAuthCert();
        if (chosen == nullptr && !m_mgr.m_clientCertList.empty()) {
            chosen = m_mgr.nextClientCert(false);
        }
        if (chosen != nullptr) {
            if (preferences != nullptr) {
                // Updates the preferences with the certificate actually picked, so that a later
                // storedClientCert on them looks for this one.
                preferences->setClientCertThumbprint(chosen->getCertThumbprint());
            }
            APPLOG_DEBUG('I', "Certificate retrieved from system store:\n%s", chosen->toString().c_str());
        }
    }
    if (chosen != nullptr && m_mgr.m_connectIfcData.m_protocolType == PROTOCOL_TYPE_IPSEC) {
        // Removing first avoids a duplicate entry. A certificate that came from the record and is
        // not in the list is simply added at the front.
        m_mgr.m_clientCertList.remove(chosen);
        m_mgr.m_clientCertList.push_front(chosen);
    }
    // Chosen may still be null here; the record is then set to have no client certificate.
    m_mgr.m_connectIfcData.setClientAuthCert(chosen);
}

// The valid certificate the preferences name (a machine store's one when a
// valid machine certificate exists), moved to the front; null otherwise.
CertObj* ConnectMgrConnectRoad::storedClientCert(UserPreferences& preferences)
{
    CertObj* chosen = nullptr;
    std::string stored = preferences.getClientCertThumbprint();
    if (!m_mgr.m_apiCert.isClientThumbprintValid(stored)) {
        // A stored thumbprint that fails the check is overwritten, so it is not tried again on the
        // next attempt.
        preferences.setClientCertThumbprint(ConnectMgr::EmptyString);
    } else {
        bool machineCertAvailable = false;
        // A first pass over the whole list, because whether a match outside the machine stores is
        // acceptable depends on certificates that may come later in it.
        for (CertObj* candidate : m_mgr.m_clientCertList) {
            if (inStores(candidate, kMachineStoreMask) && candidate->isCertificateValid()) {
                machineCertAvailable = true;
                APPLOG_DEBUG('I', "Valid machine certificate available on the system.");
                break;
            }
        }
        for (CertObj* candidate : m_mgr.m_clientCertList) {
            if (candidate->getCertThumbprint() != stored) {
                continue;
            }
            if (!machineCertAvailable) {
                APPLOG_DEBUG('I', "Using certificate which matched stored preferences");
                chosen = candidate;
                break;
            }
            // With a valid machine certificate present, a match from another store is passed over
            // and the search goes on, since the same certificate can sit in several stores. If the
            // list holds it first from a user store and then from a machine store, the second
            // entry is taken.
            if (inStores(candidate, kPreferenceMachineStoreMask)) {
                APPLOG_DEBUG('I', "Using machine store certificate which matched stored preferences");
                chosen = candidate;
                break;
            }
            APPLOG_DEBUG('I',
                         "Ignoring certificate which matched stored preferences (not from machine store)");
        }
        // Validity is tested after the search has stopped. An invalid match therefore ends in
        // null, and the caller falls back to the record or the list; later entries with the same
        // thumbprint are not tried. The list is reordered here, outside the loops, so no iteration
        // is running over it.
        if (chosen != nullptr && chosen->isCertificateValid()) {
            m_mgr.m_clientCertList.remove(chosen);
            m_mgr.m_clientCertList.push_front(chosen);
        } else {
            chosen = nullptr;
        }
    }
    return chosen;
}

// The second certificate of a multiple-certificate login the preferences
// name, from a user store, placed second in the list.
void ConnectMgrConnectRoad::chooseStoredSecondCert(UserPreferences& preferences)
{
    // Thumbprints are tried in stored order and the first usable one ends the search. One that
    // fails the check, matches nothing in the list or belongs to a machine store is skipped
    // without ending it.
    for (const std::string& thumbprint : preferences.getMultiClientCertThumbprints()) {
        if (!m_mgr.m_apiCert.isClientThumbprintValid(thumbprint)) {
            continue;
        }
        CertObj* match = nullptr;
        for (CertObj* candidate : m_mgr.m_clientCertList) {
            if (candidate->getCertThumbprint() == thumbprint) {
                match = candidate;
                break;
            }
        }
        if (match == nullptr) {
            continue;
        }
        if (!match->isCertificateValid()) {
            preferences.setMultiClientCertThumbprints(std::list<std::string>());
            continue;
        }
        if (inStores(match, kPreferenceMachineStoreMask)) {
            APPLOG_DEBUG('I', "Ignoring certificate which matched stored preferences (not from user store)");
            continue;
        }
        APPLOG_DEBUG('I', "Using user store certificate which matched stored preferences");
        m_mgr.m_connectIfcData.setAggAuthClientCert(match);
        m_mgr.m_clientCertList.remove(match);
        // Taken after the removal, so the position is right for the shortened list. With [A, B, C]
        // and match C, the list becomes [A, B] and C goes in before B, giving [A, C, B]. If the
        // match was the sole entry, begin equals end and it becomes the first.
        auto second = m_mgr.m_clientCertList.begin();
        if (second != m_mgr.m_clientCertList.end()) {
            ++second;
        }
        m_mgr.m_clientCertList.insert(second, match);
        break;
    }
}

// Runs one exchange: settle the agent's answer, talk to the gateway, dispatch the reply. A false
// result has two meanings, so restart must be read first: with restart true, host and notify have
// been rewritten for the next pass; with restart false, the attempt failed. connect loops on this
// and gives up when a sixth pass in a row asks for another, as kMaxConnectRestarts is 5.
bool ConnectMgrConnectRoad::connectPass(std::string& host, bool& notify, AGGAUTH_VERSION /*version*/,
                                        bool& restart)
{
    restart = false;
    long rc = 0;
    if (notify) {
        ProfileMgr* profiles = m_mgr.getProfileMgr();
        rc = m_mgr.NotifyAgentOfConnectHostCB(
            profiles != nullptr ? profiles->GetHostAddressFromName(host) : host, true);
    } else {
        rc = m_mgr.processNotifyAgentConnectResponse(true);
        // A denial is not logged as an error here because it is an expected answer with its own
        // branch below.
        if (rc != 0 && rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::processNotifyAgentConnectResponse", rc);
        }
    }

    // No response and a denial both skip the gateway but still reach processIfcData, which
    // dispatches what the record holds. Other agent errors do not stop the exchange.
    bool exchange = true;
    if (rc == CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT) {
        exchange = false;
    } else if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        if (m_mgr.m_agentNotifyConnectResponse.stopReason == kStopReasonMgmtTunnelClosing) {
            APPLOG_DEBUG('I', "Delaying the SSL VPN connection as the management tunnel is terminating");
            milliseconds_sleep(kMgmtTunnelRetryMs, false);
            {
                CManualLockGuard guard(m_mgr.m_mgrLock);
                // The current request is marked inactive before a new one is made for the same
                // host, so the two are not active together. Restart stays false, so connect
                // returns the new request's result as its own.
                m_mgr.m_connectRequestActive = false;
            }
            return m_mgr.connectRequest(m_mgr.getConnectHost(), m_mgr.m_clientIfc.isUsingEventModel(), true);
        }
        exchange = false;
    }

    if (exchange) {
        m_mgr.m_clientIfc.setStandaloneConnection(true);
        // Recorded before the exchange, as sendAggAuthLogout later switches on this value to
        // choose how the logout is sent.
        m_mgr.m_connectionType = 2;
        if (m_mgr.m_sdiMgr != nullptr) {
            m_mgr.m_sdiMgr->reset(kSDIResetAll);
        }
        m_mgr.m_connectIfcData.setOpcode(Operation_Get);
        // Overrides the true that NotifyAgentOfConnectHostCB puts in the record after a successful
        // notification; the manager's own flag decides for this exchange.
        m_mgr.m_connectIfcData.m_usePrimaryAddress = m_mgr.m_usePeerPrimaryIP;
        // Must be set before doConnectIfcConnect, which picks its road by it: through the agent
        // for IPsec or for a certificate that needs the agent, otherwise through the local
        // transport.
        m_mgr.m_agentConnectSessionOpen =
            m_mgr.m_connectIfcData.m_protocolType == PROTOCOL_TYPE_IPSEC ||
            m_mgr.certNeedsAgentConnect(m_mgr.m_connectIfcData.getClientAuthCert());
        rc = m_mgr.doConnectIfcConnect(false);
        // A nonzero code here means that the transport could not be created. A failed exchange is
        // logged by doConnectIfcConnect, which still returns 0 and leaves the outcome in the
        // record for processIfcData.
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::doConnectIfcConnect", rc);
            return false;
        }
    }

    if (!m_mgr.processIfcData()) {
        APPLOG_DEBUG('E', "ConnectMgr::processIfcData failed");
        return false;
    }
    if (!m_mgr.m_connectIfcData.m_newConnectionRequired) {
        return true;
    }

    // The dispatch asked for a fresh start on the record's current host.
    m_mgr.m_connectIfc.reset();
    // The old transport is dropped first, so getConnectIfc builds a new one for the next pass
    // instead of reusing the old connection.
    nextConnectTarget(host, notify);
    restart = true;
    return false;
}

// The host of the fresh start: the record's current host, noticed to the
// agent when it is not the profile's.
void ConnectMgrConnectRoad::nextConnectTarget(std::string& host, bool& notify)
{
    ProfileMgr* profiles = m_mgr.getProfileMgr();
    URL profileUrl;
    profileUrl.setURL(profiles != nullptr ? profiles->GetHostAddressFromName(host) : host);
    std::string reference = profileUrl.getHostFragment();
    std::string current = m_mgr.m_connectIfcData.getPeerUrl().getHostFragment();
    // The record keeps its port apart from the host, so a port in the profile's address has to go
    // before the two are compared; otherwise the same host would look changed.
    if (m_mgr.m_connectIfcData.hasPort()) {
        size_t bracket = reference.find("]:");
        if (!reference.empty() && reference[0] == '[' && bracket != std::string::npos) {
            // A bracketed IPv6 host is cut after the bracket, since its own colons must stay:
            // "[::1]:8443" becomes "[::1]". For other hosts the first colon marks the port, so
            // "gw:8443" becomes "gw".
            reference.erase(bracket + 1);
        } else {
            size_t colon = reference.find(':');
            if (colon != std::string::npos) {
                reference.erase(colon);
            }
        }
    }
    bool nextNotify = reference != current;
    std::string nextHost = current;
    if (nextNotify && m_mgr.m_connectIfcData.hasPort()) {
        // The port is added back only for a changed host. With current "gw2" and port "8443" the
        // next target is "gw2:8443" and notify is true; if the profile already points at "gw2",
        // the target is plain "gw2" and the agent is not told again.
        nextHost += ":" + m_mgr.m_connectIfcData.getPort();
    }
    m_mgr.m_clientIfc.unsetOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
    host = nextHost;
    notify = nextNotify;
}

// What the agent's exchange left in its record, copied into ours; the
// agent's record is cleared (its secrets with it).
void ConnectMgrConnectRoad::takeAgentConnectOutcome(ConnectIfcData& from)
{
    m_mgr.m_connectIfcData.setHost(from.getPeerUrl().getHost());
    m_mgr.m_connectIfcData.setLocation(from.getLocation());
    // Without a port in the agent's record, the port already in ours is left alone.
    if (from.hasPort()) {
        m_mgr.m_connectIfcData.setPort(from.getPort());
    }
    m_mgr.m_connectIfcData.setOrigURL(from.getOrigURL());
    // The cast is needed because getIPAddrStr cannot be called on the const reference. A null text
    // is passed on as an empty string, since a std::string must not be built from a null pointer.
    const char* primary = const_cast<CIPAddr&>(from.getPrimaryAddress()).getIPAddrStr();
    const char* secondary = const_cast<CIPAddr&>(from.getSecondaryAddress()).getIPAddrStr();
    m_mgr.m_connectIfcData.updateHostAddresses(primary != nullptr ? primary : "",
                                               secondary != nullptr ? secondary : "");
    m_mgr.m_connectIfcData.setGroupURLCookie(from.getGroupURLCookie());
    m_mgr.m_connectIfcData.clearAuthCookie();
    m_mgr.m_connectIfcData.setAuthCookie(from.getAuthCookie());
    m_mgr.m_connectIfcData.setConfigCookie(from.getConfigCookie());
    m_mgr.m_connectIfcData.setContentType(from.getContentType());
    m_mgr.m_connectIfcData.setResponseType(from.getResponseType());
    m_mgr.m_connectIfcData.clearResponseString();
    m_mgr.m_connectIfcData.setResponseString(from.getResponseString());
    m_mgr.m_connectIfcData.m_clientAuthCertNeeded = from.m_clientAuthCertNeeded;
    m_mgr.m_connectIfcData.setLastError(from.getLastError().c_str(), GLOBAL_ERROR_UNKNOWN);
    if (from.hasProxy()) {
        // The proxy is copied into a new object because the agent's record is reset at the end; a
        // pointer taken from it could not be relied on afterwards.
        m_mgr.m_connectIfcData.setProxy(new ProxyIfc(*from.getProxy()));
    }
    m_mgr.m_connectIfcData.setOpcode(from.getOpcode());
    m_mgr.m_connectIfcData.m_aggAuthFlag = from.m_aggAuthFlag;
    m_mgr.m_connectIfcData.m_rvdToken = from.m_rvdToken;
    m_mgr.m_connectIfcData.m_rvdTicket = from.m_rvdTicket;
    m_mgr.m_connectIfcData.m_rvdStartUrl = from.m_rvdStartUrl;
    m_mgr.m_connectIfcData.m_rvdStubUrl = from.m_rvdStubUrl;
    // These two marks are only ever raised here: a false in the agent's record does not take back
    // one already set in ours.
    if (from.isRVDTokenVerified()) {
        m_mgr.m_connectIfcData.setRVDTokenVerified();
    }
    if (from.hasRVDEventFired()) {
        m_mgr.m_connectIfcData.setRVDEventFired();
    }
    m_mgr.m_connectIfcData.setServerCertThumbprint(from.getServerCertThumbprint());
    m_mgr.m_connectIfcData.m_strapPublicKey = from.m_strapPublicKey;
    m_mgr.m_connectIfcData.m_strapDhPublicKey = from.m_strapDhPublicKey;
    APPLOG_VERBOSE('I', CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_1, "Populating ConnectIfcData with public key: %s",
                   from.m_strapPublicKey.c_str());
    m_mgr.m_connectIfcData.m_agentResponseReceived = true;
    // Must stay last, as everything above reads from this record.
    from.reset();
    from.clearAggAuthData();
}

// Gathers the tunnel's start parameters from the record, the configuration and the certificates,
// sends them to the agent and blocks until the completion event is set or the wait ends. A step
// that fails before the event is created can return at once, since params is a local object and
// there is no event to delete yet.
long ConnectMgrConnectRoad::sendStartParamsAndWait(const std::string& profile, const std::string& connectHost)
{
    ConnectMgrTunnel::ScopedStartParams params;
    params.gatewayFriendlyName = connectHost;
    params.profileName = profile;
    long rc = ConnectMgrTunnel::FillFromRecord(m_mgr.m_connectIfcData, params);
    if (rc != 0) {
        return rc;
    }
    params.invokedByCode = m_mgr.getInvokedByCode();
    rc = ConnectMgrTunnel::FillFromConfiguration(m_mgr.isAggAuthEnabled(), m_mgr.m_aggAuth.getConfigStr(),
                                                 m_mgr.m_connectIfcData.getConfigCookie(), params);
    if (rc != 0) {
        return rc;
    }
    CertObj* certificate = m_mgr.m_connectIfcData.getClientAuthCert();
    if (certificate != nullptr) {
        rc = certificate->GetCertificateInfo(params.certificateInfo, true);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CertObj::GetCertificateInfo", rc);
            return rc;
        }
    }
    CertObj* second = m_mgr.m_connectIfcData.getAggAuthClientCert();
    // The second certificate is sent only if the gateway's login asked for several; one that is
    // merely present in the record is left out.
    if (m_mgr.m_connectIfcData.m_multiCertAuthRequested && second != nullptr) {
        rc = second->GetCertificateInfo(params.aggAuthCertificateInfo, true);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CertObj::GetCertificateInfo", rc);
            return rc;
        }
    }

    // The agent may answer before SendStartParams returns: the event must
    // already be there to catch it.
    rc = m_mgr.createTunnelInitiationCompletionEvent();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "createTunnelInitiationCompletionEvent()", rc);
        m_mgr.deleteTunnelInitiationCompletionEvent();
        return rc;
    }
    rc = m_mgr.m_agentIfc.SendStartParams(params);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::SendStartParams", rc);
        m_mgr.deleteTunnelInitiationCompletionEvent();
        return rc;
    }
    CCEvent* event = nullptr;
    {
        // The lock is held just long enough to fetch the pointer, so it is not kept through a wait
        // that can last 180000 ms, or three minutes.
        CManualLockGuard guard(m_mgr.m_eventLock);
        event = m_mgr.m_tunnelInitiationCompletionEvent.get();
    }
    if (event == nullptr) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::initiateTunnel", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Only this thread deletes the event, so it stays valid through the wait.
    rc = event->WaitEvent(kTunnelInitiationWaitMs, false, false);
    // Deleted before the result is checked, so a timeout cleans up just as a normal completion
    // does.
    m_mgr.deleteTunnelInitiationCompletionEvent();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::WaitEvent", rc);
        return rc;
    }
    // Zero from this method means the wait completed, not that the tunnel is up; a caller that
    // needs to know must look at the state.
    if (m_mgr.m_clientIfc.getCurrentState() != VPNSTATE_CONNECTED) {
        APPLOG_DEBUG('E',
                     "Tunnel was not in connected state at the end if initiateTunnel(), ignoring (handled "
                     "elsewhere)");
    }
    return 0;
}

// Looks for a queued stop under the manager's lock without removing it, so the event loop still
// finds it. connect asks between passes, so a stop that arrives during an exchange prevents the
// next fresh start.
bool ConnectMgrConnectRoad::isStopPending()
{
    CManualLockGuard guard(m_mgr.m_mgrLock);
    return std::find(m_mgr.m_connectEventList.begin(), m_mgr.m_connectEventList.end(),
                     ConnectMgr::CONNECT_EVENT_STOP) != m_mgr.m_connectEventList.end();
}

std::vector<std::string> ConnectMgrConnectRoad::clientAHSHostList()
{
    return m_mgr.m_clientIfc.getAHSHostList();
}

std::string ConnectMgrConnectRoad::clientMgmtTunnelHostname()
{
    return m_mgr.m_clientIfc.getMgmtTunnelHostname();
}

// setConnectionData passes the converted host name here, before applyHostProfile puts the actual
// address in the record.
void ConnectMgrConnectRoad::clientSetDefaultHost(const std::string& host)
{
    m_mgr.m_clientIfc.setDefaultHost(host);
}
