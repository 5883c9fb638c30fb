// The agent's part in the SSL road: its answer to the connect-host notice,
// the exchanges it runs itself for machine certificates and IPsec with the
// copy of their outcome into the record (a connect road step), and the
// report of a failed attempt.

// Ahead of the agent's state names, which its exchange-state names would
// otherwise shadow.
#include "Api/ConnectIfc.h"

#include <memory>

#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrConnectRoad.h"

#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/PreferenceBase.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/ProcessApi.h"
#include "Common/Logging/AppLog.h"
#include "Common/Proxy/PublicProxies.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "Common/Utility/IPAddr.h"
#include "include/ResultCodes.h"

namespace {
// Logged by connectViaAgent when a server certificate error makes it take the machine-store
// entries out of m_clientCertList.
const Logging::MessageID MID_CLEARED_PRIVILEGED_CLIENT_CERTS = 3032;
}  // namespace

// Works on the answer already stored in m_agentNotifyConnectResponse, so that must be filled in
// before the call. The steps run in order: drop the old proxy list, check the answer, publish the
// device identity, build a new proxy list if asked, then let the transport apply the answer to
// m_connectIfcData. The transport's code is the result when the earlier steps pass.
long ConnectMgr::processNotifyAgentConnectResponse(bool determineProxy)
{
    // Released ahead of the validity check, so even an invalid answer leaves no proxy list from an
    // earlier attempt behind.
    if (m_publicProxies != nullptr) {
        m_publicProxies->releaseInstance();
        m_publicProxies = nullptr;
    }
    const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE& answer = m_agentNotifyConnectResponse;
    if (!answer.valid) {
        APPLOG_DEBUG('E', "Invalid agent response");
        // Besides the error code, the record itself notes that there was no usable answer, for
        // code that looks only at the response type.
        m_connectIfcData.setResponseType(ResponseType_NoAgentAnswer);
        return CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT;
    }

    // Name and value pairs that go to AggAuth together with the MAC addresses. Fields the agent
    // left empty are still listed, with an empty value.
    std::list<std::pair<std::string, std::string>> identity = {
        {"platform-version", answer.platformVersion}, {"device-type", answer.deviceType},
        {"unique-id", answer.deviceUniqueId},         {"unique-id-global", answer.deviceGlobalUniqueId},
        {"computer-name", answer.deviceName},
    };
    AggAuth::SetQZIdexParameters(identity, answer.macAddresses);

    // The list is built only when the caller wants a proxy determined and the agent named one;
    // otherwise m_publicProxies stays null.
    if (determineProxy && !answer.proxyString.empty()) {
        long rc = 0;
        if (m_publicProxies == nullptr) {
            rc = CPublicProxies::CreateSingletonInstance(m_publicProxies, nullptr);
            // Failing to create the list is tolerated: the pointer is put back to null, the block
            // below is skipped and the transport still gets the answer. A failure to add the
            // servers, by contrast, ends the call before the transport sees it.
            if (rc != 0) {
                APPLOG_RETURN_CODE('W', "CPublicProxies::CreateSingletonInstance", rc);
                m_publicProxies = nullptr;
            }
        }
        if (m_publicProxies != nullptr) {
            rc = m_publicProxies->AddProxyServersToList(answer.proxyString, true);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "CPublicProxies::AddProxyServersToListFromString", rc);
                return rc;
            }
        }
    }

    ConnectIfc* transport = getConnectIfc();
    if (transport == nullptr) {
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    long rc = transport->processNotifyAgentConnectResponse(
        answer.connectContinue, answer.stopReason, answer.primaryAddress, answer.secondaryAddress,
        answer.proxyString, answer.strapPublicKey, answer.strapDHPublicKey, answer.requiresProxyWithAlwaysOn,
        answer.mightRequireProxyWithAlwaysOn, determineProxy, m_connectIfcData);
    // A denial by the agent is a regular outcome, so it goes back to the caller without an error
    // log entry.
    if (rc != 0 && rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::processNotifyAgentConnectResponse", rc);
    }
    return rc;
}

long ConnectMgr::connectViaAgent(AgentConnectRequestType type)
{
    if (type == AgentConnectRequestConnect) {
        APPLOG_DEBUG('I', "ConnectMgr::connectViaAgent AgentConnectRequestConnect");
        // A connect request needs a client certificate with a thumbprint. Both checks come before
        // the record is changed, so a failure here leaves it as it was and sends nothing.
        CertObj* certificate = m_connectIfcData.getClientAuthCert();
        if (certificate == nullptr) {
            APPLOG_RETURN_CODE('E', "ConnectIfcData::getClientAuthCert", GLOBAL_ERROR_NULL_POINTER);
            return GLOBAL_ERROR_NULL_POINTER;
        }
        std::string thumbprint = certificate->getCertThumbprint();
        if (thumbprint.empty()) {
            APPLOG_RETURN_CODE('E', "ConnectIfcData::getClientAuthCert", GLOBAL_ERROR_UNEXPECTED);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        // These values must be in the record before it is handed to the agent link below, as the
        // request is made from that record.
        m_connectIfcData.setClientCertThumbprint(thumbprint);
        m_connectIfcData.m_gatewayFriendlyName = getConnectHost();
        m_connectIfcData.m_pid = CProcessApi::GetCurrentProcessId();
    } else if (type == AgentConnectRequestSend) {
        // A send request adds nothing of its own; the record goes out as it stands.
        APPLOG_DEBUG('I', "ConnectMgr::connectViaAgent AgentConnectRequestSend");
    } else {
        APPLOG_RETURN_CODE('E', "ConnectMgr::connectViaAgent", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }

    m_agentIfc.setConnectIfcData(m_connectIfcData);
    // A failed request is logged by the agent link; the outcome it holds is
    // copied back all the same.
    m_agentIfc.sendAgentConnectIfcRequest(type);

    // Taken out of the link: an answer that comes after the wait ended
    // finds no record to change.
    std::unique_ptr<ConnectIfcData> outcome = m_agentIfc.takeConnectIfcData();
    // Without an outcome nothing is copied, and the checks below then work on the values the
    // record held before the request.
    if (outcome != nullptr) {
        m_connectRoad->takeAgentConnectOutcome(*outcome);
    }

    // The agent's exchange stands in for the local transport's: its state
    // is what the fetches and later requests of this attempt check.
    ConnectIfc* transport = getConnectIfc();
    if (transport != nullptr) {
        // The config cookie decides the state: empty means the exchange got as far as a
        // connection, any other value means authentication is complete.
        if (m_connectIfcData.getConfigCookie().empty()) {
            transport->setConnected();
        } else {
            transport->setAuthenticated();
        }
    }

    // Has to follow the copy, which brings in the response type. The type is then turned into a
    // plain failure, so callers see ResponseType_Failed rather than the certificate error.
    if (m_connectIfcData.getResponseType() == ResponseType_ServerCertError) {
        CAppLog::LogMessage(MID_CLEARED_PRIVILEGED_CLIENT_CERTS);
        m_apiCert.RemoveCertOfType(PreferenceBase::MachineStore, m_clientCertList);
        m_connectIfcData.setResponseType(ResponseType_Failed);
    }
    // Affects logging only. For example, a set thumbprint with a certificate needed and not failed
    // logs the line, and so does a multiple-certificate request whose second certificate has not
    // been sent.
    if ((!m_connectIfcData.getClientCertThumbprint().empty() && m_connectIfcData.m_clientAuthCertNeeded &&
         !m_connectIfcData.m_clientAuthCertFailed) ||
        (m_connectIfcData.m_multiCertAuthRequested && !m_connectIfcData.m_multiCertSecondCertSent)) {
        APPLOG_DEBUG('I', "[MCA] One certificate sent at protocol layer");
    }
    return m_connectIfcData.m_connectMessageResult;
}

// What the agent's exchange left in its record, copied into ours; the
// agent's record is cleared (its secrets with it).
void ConnectMgrConnectRoad::takeAgentConnectOutcome(ConnectIfcData& from)
{
    // Copied field by field, not by assigning the whole record: the client thumbprint, friendly
    // name and process id that connectViaAgent filled in are not among the fields assigned here.
    m_mgr.m_connectIfcData.setHost(from.getPeerUrl().getHost());
    m_mgr.m_connectIfcData.setLocation(from.getLocation());
    // With no port in the agent's record, none is written here.
    if (from.hasPort()) {
        m_mgr.m_connectIfcData.setPort(from.getPort());
    }
    m_mgr.m_connectIfcData.setOrigURL(from.getOrigURL());
    // Either string may be null, in which case an empty one is passed on. Both are read from the
    // agent's record, so they are used before it is reset at the end.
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
    // Only the error text carries over; the code stored with it is always GLOBAL_ERROR_UNKNOWN.
    m_mgr.m_connectIfcData.setLastError(from.getLastError().c_str(), GLOBAL_ERROR_UNKNOWN);
    // The pointer is released from its owner as it is passed on, so from then on the record
    // answers for the proxy. If the agent has none, setProxy is not called.
    if (std::unique_ptr<ProxyIfc> proxy = from.getProxy()) {
        m_mgr.m_connectIfcData.setProxy(proxy.release());
    }
    m_mgr.m_connectIfcData.setOpcode(from.getOpcode());
    m_mgr.m_connectIfcData.m_aggAuthFlag = from.m_aggAuthFlag;
    m_mgr.m_connectIfcData.m_rvdToken = from.m_rvdToken;
    m_mgr.m_connectIfcData.m_rvdTicket = from.m_rvdTicket;
    m_mgr.m_connectIfcData.m_rvdStartUrl = from.m_rvdStartUrl;
    m_mgr.m_connectIfcData.m_rvdStubUrl = from.m_rvdStubUrl;
    // This flag and the next are only ever raised here: if ours is already set and the agent's is
    // not, ours is left alone.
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
    // Set only when an outcome was really taken over, since connectViaAgent skips this method when
    // there is none.
    m_mgr.m_connectIfcData.m_agentResponseReceived = true;
    // Must stay last, because the copies above read from this record.
    from.reset();
    from.clearAggAuthData();
}

// Stops at the first step that fails and returns its code, so the agent is never sent a notice
// lacking its host address or profile name.
long ConnectMgr::notifyAgentConnectFailed(const std::string& hostAddress, bool cancelled)
{
    // The constructor reports its result through this variable, which is why it is checked before
    // the notice is used.
    long rc = 0;
    // The gateway or the network failed the attempt, or the user or the
    // certificate check ended it.
    CNotifyAgentPreTunnelTlv notification(
        rc, cancelled ? MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED : MESSAGE_ID_PRETUNNEL_CONNECT_FAILED);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    rc = notification.SetHostAddress(hostAddress);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv::SetHostAddress", rc);
        return rc;
    }
    rc = notification.SetProfileName(getActiveProfile());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv::SetProfileName", rc);
        return rc;
    }
    rc = m_agentIfc.sendPreTunnelNotification(notification);
    // A failed send is logged, and its code is still returned to the caller.
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::sendPreTunnelNotification", rc);
    }
    return rc;
}
