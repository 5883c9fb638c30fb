#include "Api/ConnectIfc.h"

#include "Api/ConnectIfcData.h"
#include "Api/IConnectIfcCB.h"
#include "Api/ProxyIfc.h"
#include "Common/Logging/AppLog.h"
#include "Common/i18n/MsgCatalog.h"
#include "include/ResultCodes.h"

namespace {

const char kNetworkOrPc[] = "Connection attempt has failed due to network or PC issue.";
const char kInvalidHost[] = "Connection attempt has failed due to invalid host entry.";
const char kServerCommunication[] =
    "Connection attempt has failed due to server communication errors. Please retry the connection.";
const char kUntrustedNetwork[] =
    "Keystrand cannot confirm it is connected to your secure gateway.  The local network may not be "
    "trustworthy.  Please try another network.";
const char kCouldNotConnect[] =
    "Could not connect to server.  Please verify Internet connectivity and server address.";
const char kGenericFailure[] = "Connection attempt failed.  Please try again.";
const char kCaptivePortalBuiltIn[] =
    "You need to log on with the service provider before you can establish a VPN session. You can try this by "
    "visiting any website with your browser.";

struct StatusText {
    long code;
    const char* text;
};

const StatusText kStatusTexts[] = {
    {CTRANSPORT_ERROR_INIT, kNetworkOrPc},
    {CTRANSPORT_ERROR_SET_TIMEOUT, kNetworkOrPc},
    {CTRANSPORT_ERROR_SET_OPTION, kNetworkOrPc},
    {CTRANSPORT_ERROR_CONNECT, kNetworkOrPc},
    {CTRANSPORT_ERROR_SEND_FAILED, kNetworkOrPc},
    {CTRANSPORT_ERROR_OPEN_REQUEST, kNetworkOrPc},
    {CTRANSPORT_ERROR_SEND_REQUEST, kNetworkOrPc},
    {CTRANSPORT_ERROR_SSL_EMPTY_CACHE, kNetworkOrPc},
    {CONNECTIFC_ERROR_TRANSPORT_INIT, kNetworkOrPc},
    {CONNECTIFC_ERROR_FILE_OPEN_FAILED, kNetworkOrPc},
    {CONNECTIFC_ERROR_FILE_NOT_SPECIFIED, kNetworkOrPc},
    {CTRANSPORT_ERROR_INVALID_URL, kInvalidHost},
    {CONNECTIFC_ERROR_HOST_NOT_SPECIFIED, kInvalidHost},
    {CTRANSPORT_ERROR_EMPTY_REPLY, kServerCommunication},
    {CTRANSPORT_ERROR_SSL_HANDSHAKE, kServerCommunication},
    {CTRANSPORT_ERROR_CIPHER_LIST, kServerCommunication},
    {CONNECTIFC_ERROR_HOST_CHANGED, kServerCommunication},
    {CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED, kServerCommunication},
    {CTRANSPORT_ERROR_HOST_RESOLUTION,
     "The client could not connect because of a secure gateway address resolution failure.  Please verify "
     "Internet connectivity and server address."},
    {CTRANSPORT_ERROR_CONNECT_FAILED, kCouldNotConnect},
    {CTRANSPORT_ERROR_PEER_CERT, kUntrustedNetwork},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, kUntrustedNetwork},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, kUntrustedNetwork},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_SBL, kUntrustedNetwork},
    {CTRANSPORT_ERROR_USER_CERT, "Internal Error (client certificate error)."},
    {CTRANSPORT_ERROR_SET_RESPONSE_HEADER, "Connection attempt has failed (error in response header)."},
    {CTRANSPORT_ERROR_SET_RESPONSE_DATA, "Connection attempt has failed (error in response data)."},
    {CTRANSPORT_ERROR_TIMEOUT, "Connection attempt has timed out.  Please verify Internet connectivity."},
    {CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT,
     "The server certificate received or its chain does not meet the requirements based on the configuration. "
     "A VPN connection will not be established."},
    {CTRANSPORT_ERROR_USER_CERT_SIGNHASH,
     "An error occurred performing an operation using the client certificate."},
    {CTRANSPORT_ERROR_BAD_GATEWAY,
     "Connection attempt has failed: Gateway/proxy received an invalid response from the host or was unable to "
     "contact the host. Verify the host is valid."},
    {CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED,
     "Potential security threat detected with Secure Gateway's server certificate. Connection attempt has been "
     "terminated."},
    {CTRANSPORT_ERROR_NSS_INIT_FAILED,
     "Firefox certificate libraries could not be loaded. VPN connection cannot be established."},
    {CTRANSPORT_ERROR_NO_CERT_STORE,
     "No certificate store has been found. VPN connection cannot be established."},
    {CTRANSPORT_ERROR_CONNECTION_AVAILABLE_BUT_NOT_ACTIVE,
     "Please establish an Internet connection. If a browser or other application opened a connections dialog "
     "window, please respond so that Keystrand can proceed."},
    {CTRANSPORT_ERROR_NON_VELMORA_GATEWAY,
     "Cannot connect to this gateway. Please choose another gateway and try again"},
    {CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
     "The VPN connection attempt was aborted due to server certificate pin verification failure. Please contact "
     "your network administrator."},
    {CONNECTIFC_ERROR_ALREADY_CONNECTED, "Internal Error (state: not idle)."},
    {CONNECTIFC_ERROR_NOT_CONNECTED, "Internal Error (state: not connected)."},
    {CONNECTIFC_ERROR_NEED_CONFIG_COOKIE, "Internal Error (missing config cookie)."},
    {CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND,
     "The Keystrand package on the secure gateway could not be located. You may be experiencing network "
     "connectivity issues. Please try connecting again."},
    {CONNECTIFC_ERROR_RVD_TOKEN_INVALID, "Posture Assessment: Failed"},
    {CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, "Internal Error (state: not authenticated)."},
    {CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED, "Connection attempt has failed (download failed)."},
    {CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED,
     "HTTPS access to the gateway is not permitted due to gateway policy."},
    {CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, "The client could not handle properly an HTTP redirect."},
};

// What a refusal by the agent tells the user, by stop reason 1 to 12.
struct StopReasonText {
    unsigned int responseType;
    const char* text;  // null: the captive-portal text, which the owner may supply
};

const StopReasonText kStopReasonTexts[] = {
    {24, "The VPN connection failed due to an unexpected internal error encountered by the VPN client."},
    {20, "The VPN connection failed due to unsuccessful domain name resolution."},
    {19,
     "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv4 connection, but "
     "the secure gateway could only be resolved to an IPv6 address."},
    {19,
     "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv6 connection, but "
     "the secure gateway could only be resolved to an IPv4 address."},
    {21,
     "The VPN connection to the selected secure gateway requires a routable IPv4 physical adapter address. "
     "Please move to an IPv4 network and retry the connection or select a different secure gateway."},
    {21,
     "The VPN connection to the selected secure gateway requires a routable IPv6 physical adapter address. "
     "Please move to an IPv6 network and retry the connection or select a different secure gateway."},
    {21,
     "The VPN connection to the selected secure gateway requires a routable IPv4 or IPv6 physical adapter "
     "address."},
    {22,
     "The IPProtocolSupport profile setting for the selected secure gateway requires an IPv6 connection, which "
     "is not supported on this operating system."},
    {23, kCouldNotConnect},
    {25, nullptr},
    {26,
     "The VPN connection is not allowed via a local proxy. This can be changed through Keystrand profile "
     "settings."},
    {33, "Another connection is already pending, the VPN connection is not possible at this time."},
};

}  // namespace

ConnectIfc::ConnectIfc(IConnectIfcCB* callback) : m_pCallback(callback) {}

ConnectIfc::~ConnectIfc() = default;

const char* ConnectIfc::TranslateStatusCode(long code)
{
    if (code == 0 || code == CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED ||
        code == CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT || code == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR) {
        return nullptr;
    }
    const char* text = kGenericFailure;
    for (const auto& entry : kStatusTexts) {
        if (entry.code == code) {
            text = entry.text;
            break;
        }
    }
    CAppLog::LogReturnCode("TranslateStatusCode", __FILE__, __LINE__, 'E', "TranslateStatusCode",
                           static_cast<unsigned int>(code), nullptr, "%s", text);
    return text;
}

long ConnectIfc::processNotifyAgentConnectResponse(
    bool allowed, CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason, const std::string& primaryAddress,
    const std::string& secondaryAddress, const std::string& proxy, const std::string& strapPublicKey,
    const std::string& strapDhPublicKey, bool, bool, bool determineProxy, ConnectIfcData& record)
{
    record.m_strapPublicKey = strapPublicKey;
    record.m_strapDhPublicKey = strapDhPublicKey;
    APPLOG_VERBOSE('I', CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_1, "Populating ConnectIfcData with public key: %s",
                   strapPublicKey.c_str());

    if (determineProxy) {
        if (!proxy.empty()) {
            record.setCachedProxyString(proxy);
        } else {
            record.clearCachedProxyString();
            record.setProxy(new ProxyIfc(Proxy_None, false));
        }
    }

    if (allowed) {
        long rc = record.updateHostAddresses(primaryAddress, secondaryAddress);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectIfcData::updateHostAddresses", rc);
        }
        return rc;
    }

    // Through a proxy the agent's own view of the network says little: only
    // its internal error, no connectivity and a captive portal stop an SSL connection.
    bool viaProxy = (record.hasProxy() && record.getProxy()->getProxyType() != Proxy_None) ||
                    !record.getCachedProxyString().empty();
    if (viaProxy && record.m_protocolType == PROTOCOL_TYPE_SSL &&
        reason != CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INTERNAL_ERROR &&
        reason != CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_SERVER_UNREACHABLE &&
        reason != CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_CAPTIVE_PORTAL) {
        return 0;
    }

    if (reason == CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INVALID) {
        APPLOG_DEBUG('E', "Invalid connect stop reason");
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    if (reason == CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_REFUSED) {
        return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
    }
    if (reason > CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_REFUSED) {
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }

    const StopReasonText& entry = kStopReasonTexts[reason - 1];
    std::string text;
    if (entry.text != nullptr) {
        MsgCatalog::getMessage(entry.text, text);
    } else if (m_pCallback != nullptr) {
        text = m_pCallback->GetCaptivePortalDetectedMsg();
    } else {
        MsgCatalog::getMessage(kCaptivePortalBuiltIn, text);
    }
    ResponseType type = static_cast<ResponseType>(entry.responseType);
    record.setResponseType(type);
    record.setLastError(text.c_str(), GLOBAL_ERROR_UNKNOWN);
    record.setResponseString(ConnectIfcData::GetResponseTypeString(type));
    return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
}
