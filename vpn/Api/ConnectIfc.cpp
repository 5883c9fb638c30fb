/*
 * Runs the HTTPS exchange between the VPN client and its gateway over one transport: connect makes
 * the first request, send carries the user's answers, and requestLogout ends the session. connect
 * and send aim the transport with initTransportData, send the request, follow redirects in
 * handleRedirects and finish in recordSuccess or recordFailure, which write the outcome into the
 * caller's ConnectIfcData. m_exchangeState orders the calls: connect needs the idle state, send
 * needs connected or authenticated. The agent's verdict on a host enters through
 * processNotifyAgentConnectResponse, which stores the addresses and proxy settings that routing
 * later reads. The transport comes from initConnectIfc; without it the three requests return
 * CONNECTIFC_ERROR_NOT_INITIALIZED.
 */
#include "Api/ConnectIfc.h"

#include <cctype>
#include <cstdlib>
#include <list>
#include <memory>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectIfcUtil.h"
#include "Api/IConnectIfcCB.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProxyIfc.h"
#include "Common/IP/HttpHeader.h"
#include "Common/IP/TransportCurlStatic.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/LogMask.h"
#include "Common/Proxy/PublicProxiesCommon.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/QZUserAgent.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/URIUtility.h"
#include "Common/Utility/URL.h"
#include "Common/i18n/MsgCatalog.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "include/ResultCodes.h"

namespace {

const Logging::MessageID MID_ZVCAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED = 3018;

const char kAggregateAuthHeader[] = "X-Aggregate-Auth";
const char kConnectionHeader[] = "Connection";
const unsigned int kDefaultTimeout = ConnectIfc::kDefaultExchangeSeconds;
// routeRequest walks the proxy list only when the proxies object reports this state, and writes
// the same state back after a listed proxy has worked or the list has run out.
const unsigned int kProxyStateListed = 2;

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
// Used for a captive portal only when there is no callback to supply its own wording, see
// processNotifyAgentConnectResponse.
const char kCaptivePortalBuiltIn[] =
    "You need to log on with the service provider before you can establish a VPN session. You can try this by "
    "visiting any website with your browser.";

// Pairs a result code with a string literal. TranslateStatusCode returns the pointer as it stands,
// so the text must have static lifetime and the caller must not free it.
struct StatusText {
    long code;
    const char* text;
};

// Searched from the top, first match wins, so the order matters only if a code is entered twice. A
// code without a row gets kGenericFailure. Codes that should yield no text at all are filtered out
// by TranslateStatusCode before the search, so a row for one of them would have no effect.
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
    ResponseType responseType;
    const char* text;  // null: the captive-portal text, which the owner may supply
};

// Read by position, not by a stored key: the row for reason n sits at index n - 1. Reason 2,
// failed name resolution, is index 1, and reason 10, the captive portal with its null text, is
// index 9. A row added in the middle would shift the message of each reason behind it.
const StopReasonText kStopReasonTexts[] = {
    {ResponseType_InternalError,
     "The VPN connection failed due to an unexpected internal error encountered by the VPN client."},
    {ResponseType_DnsResolutionFailed,
     "The VPN connection failed due to unsuccessful domain name resolution."},
    {ResponseType_NotSupportedByProfile,
     "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv4 connection, but "
     "the secure gateway could only be resolved to an IPv6 address."},
    {ResponseType_NotSupportedByProfile,
     "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv6 connection, but "
     "the secure gateway could only be resolved to an IPv4 address."},
    {ResponseType_NoSourceAddress,
     "The VPN connection to the selected secure gateway requires a routable IPv4 physical adapter address. "
     "Please move to an IPv4 network and retry the connection or select a different secure gateway."},
    {ResponseType_NoSourceAddress,
     "The VPN connection to the selected secure gateway requires a routable IPv6 physical adapter address. "
     "Please move to an IPv6 network and retry the connection or select a different secure gateway."},
    {ResponseType_NoSourceAddress,
     "The VPN connection to the selected secure gateway requires a routable IPv4 or IPv6 physical adapter "
     "address."},
    {ResponseType_Ipv6NotSupported,
     "The IPProtocolSupport profile setting for the selected secure gateway requires an IPv6 connection, which "
     "is not supported on this operating system."},
    {ResponseType_NoNetworkConnectivity, kCouldNotConnect},
    {ResponseType_CaptivePortal, nullptr},
    {ResponseType_LocalProxyNotAllowed,
     "The VPN connection is not allowed via a local proxy. This can be changed through Keystrand profile "
     "settings."},
    {ResponseType_ConnectAlreadyPending,
     "Another connection is already pending, the VPN connection is not possible at this time."},
};

// Points the record's proxy settings at a listed proxy server (Basic
// settings when it has none) and returns a copy to send through: other
// threads may replace the record's settings meanwhile, and credentials the
// user gave them go along.
std::unique_ptr<ProxyIfc> PointRecordProxyAt(ConnectIfcData& record, const std::string& host,
                                             const std::string& port)
{
    // One setter serves the three cases below, so the stored settings and the copy that is sent
    // through name the same host and port.
    auto server = [&host, &port](ProxyIfc& proxy) {
        proxy.setProxyHost(host);
        proxy.setProxyPort(port);
    };
    // The existing settings are edited in place because only host and port change; replacing the
    // object would lose the type, realm and credentials. A false result means there was nothing to
    // edit, and fresh Basic settings are handed to the record, which takes over the released
    // pointer.
    if (!record.updateProxy(server)) {
        auto proxy = std::make_unique<ProxyIfc>(Proxy_Basic, false);
        server(*proxy);
        record.setProxy(proxy.release());
    }
    std::unique_ptr<ProxyIfc> copy = record.getProxy();
    // Another thread may have cleared the settings between the update and this read. Building the
    // copy by hand keeps the result non-null, which routeRequest relies on when it passes the
    // pointer on and logs the proxy's host and port.
    if (copy == nullptr) {
        copy = std::make_unique<ProxyIfc>(Proxy_Basic, false);
        server(*copy);
    }
    return copy;
}

}  // namespace

// Indexed by CookieType, so the order has to follow that enumeration. The "=" in the first two
// entries keeps them apart: without it "gwpass" would also match a "gwpassc=..." cookie.
// logoutExchange also relies on it, since it builds its Cookie header by appending the bare value
// to the entry.
const char* const ConnectIfc::sm_cookieStrs[3] = {"gwpass=", "gwpassc=", "ClientCertAuthFailed"};

// Leaves the object without a transport. initConnectIfc has to succeed before a request can go
// out. The callback is kept as a plain pointer that the destructor does not delete, so it must
// outlive this object.
ConnectIfc::ConnectIfc(IConnectIfcCB* callback)
    : m_exchangeState(EXCHANGE_IDLE),
      m_postureWait(false),
      m_httpNotAllowed(false),
      m_pCallback(callback)
{}

// A constructor has no return value, so the result of initConnectIfc goes out through rc. The
// object exists even when rc is non-zero, and the caller has to look at rc before using it.
ConnectIfc::ConnectIfc(long& rc, ConnectProtocolType, IConnectIfcCB* callback)
    : m_exchangeState(EXCHANGE_IDLE),
      m_postureWait(false),
      m_httpNotAllowed(false),
      m_pCallback(callback)
{
    rc = initConnectIfc();
}

ConnectIfc::~ConnectIfc()
{
    m_pTransport.reset();
    m_exchangeState = EXCHANGE_IDLE;
}

long ConnectIfc::initConnectIfc()
{
    // Preset to an error that the transport's constructor must overwrite through the reference. If
    // it returned without setting rc, the transport would count as failed rather than be used half
    // built.
    long rc = CONNECTIFC_ERROR_TRANSPORT_INIT;
    std::unique_ptr<CTransport> transport = std::make_unique<CTransportCurlStatic>(rc);
    if (rc != 0) {
        transport.reset();
        APPLOG_RETURN_CODE('E', "CTransport", rc);
        return rc;
    }
    // Stored only once its constructor has reported success, so m_pTransport does not point at a
    // transport that failed to start. The callback, user agent and fixed header follow before any
    // request can be made.
    m_pTransport = std::move(transport);
    if (m_pCallback != nullptr) {
        m_pTransport->SetCallback(m_pCallback);
    }
    rc = m_pTransport->SetHttpUserAgent(QZUserAgent::GenerateUserAgent(QZ_USERAGENT_CLIENT));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setHttpUserAgent", rc);
        return rc;
    }
    rc = AddPersistentHeaders();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::AddPersistentHeaders", rc);
    }
    return rc;
}

long ConnectIfc::AddPersistentHeaders()
{
    // The last argument is true here and false for the Connection, Cookie and STRAP headers, which
    // the request cycle takes out again. This header is added once, at start-up, and no code here
    // removes it.
    long rc = m_pTransport->AddRequestHeader("X-Lodestone-Version", "1", true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::addRequestHeader", rc);
    }
    return rc;
}
const char* ConnectIfc::TranslateStatusCode(long code)
{
    // Null means there is no error text to show: success, or an outcome that is conveyed by its
    // code. Callers pass the null straight on to setLastError, just as recordSuccess does when it
    // clears the error.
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
    // The keys are stored before the verdict is looked at, so they are in the record whether or
    // not the agent allowed the host. sendRequest and handleRedirects read them from there when
    // they fill the STRAP headers.
    record.m_strapPublicKey = strapPublicKey;
    record.m_strapDhPublicKey = strapDhPublicKey;
    APPLOG_VERBOSE('I', CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_1, "Populating ConnectIfcData with public key: %s",
                   strapPublicKey.c_str());

    // Has to run before the refusal is judged, because viaProxy below reads the settings written
    // here. An empty proxy string means a direct connection: the cached string goes and Proxy_None
    // is stored, which routeRequest takes as its direct route. When determineProxy is false the
    // record's earlier settings stay as they were.
    if (determineProxy) {
        if (!proxy.empty()) {
            record.setCachedProxyString(proxy);
        } else {
            record.clearCachedProxyString();
            record.setProxy(new ProxyIfc(Proxy_None, false));
        }
    }

    if (allowed) {
        // The addresses are updated only on an allowed host. Their failure is returned to the
        // caller, since direct requests need an address from the record.
        long rc = record.updateHostAddresses(primaryAddress, secondaryAddress);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectIfcData::updateHostAddresses", rc);
        }
        return rc;
    }

    // Through a proxy the agent's own view of the network says little: only
    // its internal error, no connectivity and a captive portal stop an SSL connection.
    std::unique_ptr<ProxyIfc> configured = record.getProxy();
    bool viaProxy = (configured != nullptr && configured->getProxyType() != Proxy_None) ||
                    !record.getCachedProxyString().empty();
    // Returning 0 lets the connection go on although the agent refused it. For example, failed
    // name resolution (reason 2) over SSL is passed over when a proxy is set, but becomes a denial
    // without one. The record's host addresses are not updated on this path. Protocols other than
    // SSL do not get this exception.
    if (viaProxy && record.m_protocolType == PROTOCOL_TYPE_SSL &&
        reason != CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INTERNAL_ERROR &&
        reason != CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_SERVER_UNREACHABLE &&
        reason != CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_CAPTIVE_PORTAL) {
        return 0;
    }

    // These checks guard the table lookup below: the invalid reason, the plain refusal and
    // anything beyond it return here, so that reason - 1 stays within kStopReasonTexts. A new
    // reason needs both a row in the table and a look at these bounds.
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
    // A null text marks the captive-portal row. The callback's message is then preferred and used
    // as it comes, while the built-in texts go through the message catalog for translation.
    if (entry.text != nullptr) {
        MsgCatalog::getMessage(entry.text, text);
    } else if (m_pCallback != nullptr) {
        text = m_pCallback->GetCaptivePortalDetectedMsg();
    } else {
        MsgCatalog::getMessage(kCaptivePortalBuiltIn, text);
    }
    // Type, error text and response string are all written here because recordFailure returns at
    // once on CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT and would not fill them in later.
    record.setResponseType(entry.responseType);
    record.setLastError(text.c_str(), GLOBAL_ERROR_UNKNOWN);
    record.setResponseString(ConnectIfcData::GetResponseTypeString(entry.responseType));
    return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
}

// --- Request cycle ---

void ConnectIfc::setHttpNotAllowed(bool notAllowed)
{
    // Turning the flag on destroys the transport, so connect, send and requestLogout then fail as
    // not initialized. Turning it off only clears the flag; a transport has to be made again
    // through initConnectIfc.
    m_httpNotAllowed = notAllowed;
    if (notAllowed) {
        m_pTransport.reset();
    }
}

void ConnectIfc::TrimWhiteSpace(std::string& text)
{
    // Only spaces and carriage returns count: " gwpass=abc\r" becomes "gwpass=abc", while a tab
    // would stay. Text made up of nothing else has no first character to keep and is emptied,
    // which also keeps npos out of the length computed below.
    size_t begin = text.find_first_not_of(" \r");
    if (begin == std::string::npos) {
        text.clear();
        return;
    }
    size_t end = text.find_last_not_of(" \r");
    text = text.substr(begin, end - begin + 1);
}

void ConnectIfc::TrimSlashes(std::string& text)
{
    // Takes off a whole run of trailing slashes: "/pkg//" becomes "/pkg", and "/" becomes empty.
    // Slashes in front or in the middle stay.
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
}

std::string ConnectIfc::getRequestStringFromCredentials(ConnectIfcData& record, const std::string& separator,
                                                        int encode)
{
    // Builds name=value pairs joined by the separator. Credentials b=2 and a=1 with "&" give
    // "a=1&b=2": the names are sorted, so the result does not depend on the order in which the
    // record lists them. With encode set, names and values are URI-encoded, which keeps a "&" or
    // "=" inside a password from splitting the form. No credentials gives an empty string.
    std::string form;
    if (!record.hasCredentials()) {
        return form;
    }
    std::list<std::string> names;
    record.getCredentialNames(names);
    names.sort();
    for (const std::string& name : names) {
        std::string value = record.getCredentialValue(name);
        if (!form.empty()) {
            form += separator;
        }
        if (encode != 0) {
            std::string encoded = CURIUtility::URIEncoder(value);
            form += CURIUtility::URIEncoder(name) + "=" + encoded;
            connectifc::WipeText(encoded);
        } else {
            form += name + "=" + value;
        }
        // The plain and encoded copies of each value are wiped as soon as they are in the form.
        // The form itself still holds the secrets, so whoever receives it has to wipe it, as the
        // callers here do with body.
        connectifc::WipeText(value);
    }
    return form;
}

std::string ConnectIfc::getRequestString(ConnectIfcData& record, const std::string& separator, int encode)
{
    // The aggregate-auth document is sent only while both the document and the flag are present.
    // Once a response without the header or a switch to GET has emptied the flag, the same record
    // falls back to the credential form even though the document is still stored.
    if (!record.m_aggAuthRequest.empty() && !record.m_aggAuthFlag.empty()) {
        return record.m_aggAuthRequest;
    }
    return getRequestStringFromCredentials(record, separator, encode);
}

long ConnectIfc::initTransportData(ConnectIfcData& record, unsigned int& timeout)
{
    // Set first, so that the caller has a usable timeout on each early return and when the
    // preference turns out to be out of range.
    timeout = kDefaultTimeout;
    long rc = m_pTransport->SetPeerURL(record.getURL(), true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setPeerURL", rc);
        return rc;
    }
    m_pTransport->CachePeerURLAsOrigURL();
    const CIPAddr& address = connectifc::PeerAddress(record);
    if (connectifc::IsSet(address)) {
        m_pTransport->SetPeerAddress(address);
    }
    if (record.hasGroupURLCookie()) {
        rc = m_pTransport->SetGroupURLCookie(record.getGroupURLCookie());
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTransport::setGroupURLCookie", rc);
            return rc;
        }
    }
    m_pTransport->SetUserCertSelectPrompt(record.getUserPromptDisplayed());
    // The transport lives on from one request to the next, so a record without a certificate must
    // clear the one set earlier. Otherwise the previous choice would still be offered to the
    // gateway.
    if (record.hasClientAuthCert()) {
        m_pTransport->SetClientCert(record.getClientAuthCert()->getClientCertificate());
    } else {
        m_pTransport->ClearClientCert();
    }
    // The timeout preference covers the sign-in only. After authentication the default applies and
    // the preferences are not read.
    if (m_exchangeState == EXCHANGE_AUTHENTICATED) {
        return 0;
    }

    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    std::string value;
    rc = preferences->getPreferenceValue(AuthenticationTimeout, value);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getPreferenceValue", rc);
        return rc;
    }
    // strtol gives 0 for text that is not a number, so "abc" ends up as 0 and "9" as 9. Both are
    // below 10 and leave the default in place with a warning. Only a value from 10 up to the
    // maximum, both included, replaces it.
    int configured = static_cast<int>(strtol(value.c_str(), nullptr, 10));
    if (configured >= 10 && configured <= static_cast<int>(ConnectIfc::kMaxAuthenticationTimeoutSeconds)) {
        timeout = static_cast<unsigned int>(configured);
    } else {
        APPLOG_DEBUG(
            'W',
            "The authentication timeout configured in the profile (%i s) is outside the allowed range. "
            "The default timeout will be used (%u s)",
            configured, kDefaultTimeout);
    }
    return 0;
}

long ConnectIfc::changeHttpRequestType(ConnectIfcData& record, bool useGet)
{
    // The method is set in the record as well as in the transport because routeRequest and
    // sendExchange later choose GET or POST from the record's opcode. Changing one without the
    // other would make the next request use the old method.
    record.setOpcode(useGet ? Operation_Get : Operation_Post);
    long rc = m_pTransport->SetUseHttpGet(useGet);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setRequestType", rc);
        return rc;
    }
    if (useGet) {
        // A GET carries its body as the query, where credentials and the
        // aggregate-auth document would end up in proxy and server logs: none.
        rc = m_pTransport->SetRequestString(std::string());
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTransport::setRequestString", rc);
            return rc;
        }
        // With the flag cleared, getRequestString no longer picks the aggregate-auth document, and
        // the next connect does not switch back to POST unless a response or the caller sets the
        // flag again.
        record.m_aggAuthFlag.clear();
        return 0;
    }
    rc = m_pTransport->SetRequestString(record.m_aggAuthRequest);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setRequestString", rc);
        return rc;
    }
    // Set only after the transport has taken the document, so a failure above does not leave the
    // record claiming a request that was not prepared. The same "1" is then sent as the header's
    // value.
    record.m_aggAuthFlag = "1";
    // Replaced, not appended: each switch to POST would otherwise add a line
    // and the gateway would see the header repeated.
    rc = m_pTransport->ReplaceRequestHeader(kAggregateAuthHeader, record.m_aggAuthFlag);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::addRequestHeader", rc);
    }
    return rc;
}

void ConnectIfc::populateStrapHeader(const std::string& publicKey, const std::string& dhPublicKey)
{
    // The members key are references to the function's parameters, so the table is valid only
    // during this call. Handling both keys in one loop keeps their headers under the same rules.
    struct Strap {
        const std::string& key;
        const char* header;
        const char* sending;
        const char* missing;
    } const straps[] = {
        {publicKey, "X-Keystrand-STRAP-Pubkey", "Sending public key in header: %s",
         "STRAP Public key not set"},
        {dhPublicKey, "X-Keystrand-STRAP-DH-Pubkey", "Sending DH public key in header: %s",
         "STRAP DH Public key not set"},
    };
    for (const Strap& strap : straps) {
        if (strap.key.empty()) {
            APPLOG_VERBOSE('W', CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_1, "%s", strap.missing);
            continue;
        }
        APPLOG_VERBOSE('I', CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_1, strap.sending, strap.key.c_str());
        // This function runs before each request and each redirect hop on the same transport, so
        // the earlier line is taken out first or the header would pile up. The result is not
        // checked because the first call has no line to remove. If the add fails, that is logged
        // and the request still goes out.
        m_pTransport->RemoveLastFromRequestHeader(strap.header);
        long rc = m_pTransport->AddRequestHeader(strap.header, strap.key, false);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "CTransport::addRequestHeader", rc, "%s", strap.header);
        }
    }
}

long ConnectIfc::sendRequest(ConnectIfcData& record, const std::string& url, int timeout, bool useClientCert,
                             bool useGet, const std::string& body)
{
    // Each step below returns its error before anything is sent. The target is set first and the
    // method, timeout, body, certificate and STRAP headers follow, so that SendRequest finds no
    // setting left from an earlier request.
    if (m_pTransport == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (url.empty()) {
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    }
    long rc = m_pTransport->SetPeerURL(url, true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setPeerURL", rc);
        return rc;
    }
    // A direct request must know its address beforehand: without one in the record it ends here
    // instead of going out. Through a proxy this check does not apply, and the proxy set by
    // routeRequest stays in force.
    if (connectifc::IsDirect(record)) {
        const CIPAddr& address = connectifc::PeerAddress(record);
        if (!connectifc::IsSet(address)) {
            return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
        }
        m_pTransport->SetPeerAddress(address);
        rc = m_pTransport->SetNoProxy();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTransport::SetNoProxy", rc);
            return rc;
        }
    }
    rc = m_pTransport->SetUseHttpGet(useGet);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setRequestType", rc);
        return rc;
    }
    rc = m_pTransport->SetReceiveTimeout(timeout);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setReceiveTimeout", rc);
        return rc;
    }
    // Never a body in a GET's query (see changeHttpRequestType).
    rc = m_pTransport->SetRequestString(useGet ? std::string() : body);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setRequestString", rc);
        return rc;
    }
    // There are three cases. An unwanted certificate is removed, as for the logout. A wanted one
    // is taken from the record. If it is wanted but the record has none, the transport is left as
    // initTransportData set it up, which is without a certificate.
    if (!useClientCert) {
        m_pTransport->SetClientCert(nullptr);
    } else if (record.hasClientAuthCert()) {
        m_pTransport->SetClientCert(record.getClientAuthCert()->getClientCertificate());
    }
    populateStrapHeader(record.m_strapPublicKey, record.m_strapDhPublicKey);
    rc = m_pTransport->SendRequest();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::SendRequest", rc);
        return rc;
    }
    // The thumbprint is recorded only after a request that succeeded, so a failed attempt does not
    // overwrite the one stored earlier.
    record.setServerCertThumbprint(m_pTransport->GetPeerCertThumbprint());
    return 0;
}

void ConnectIfc::SetAggregateAuthFlag(ConnectIfcData& record, const CHttpHeaderResponse& response)
{
    if (response.getFieldCount(kAggregateAuthHeader) > 1) {
        CAppLog::LogMessage(MID_ZVCAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED, kAggregateAuthHeader);
    }
    // The response decides how the exchange continues: an answer without the header leaves the
    // flag empty. From then on getRequestString sends plain credentials, getBaseURL reads the
    // config cookie, and recordSuccess may ask for a client certificate. A repeated header is
    // logged, but does not fail the request.
    record.m_aggAuthFlag = response.getFieldValueUnique(kAggregateAuthHeader);
}

void ConnectIfc::notifyAcceptableServerCert(ConnectIfcData& record)
{
    const CIPAddr& address = connectifc::PeerAddress(record);
    // Without an address or a callback there is nothing to report or nobody to report it to. A
    // failed report is logged as a warning and the exchange continues, because the request itself
    // has already succeeded.
    if (!connectifc::IsSet(address) || m_pCallback == nullptr) {
        return;
    }
    long rc = m_pCallback->NotifyAgentOfAcceptableServerCert(address);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "ConnectMgr::NotifyAgentOfAcceptableServerCert", rc);
    }
}

void ConnectIfc::convertContentTypeToXML(ConnectIfcData& record)
{
    const CHttpHeaderResponse& response = m_pTransport->GetResponseHeader();
    // HTML and plain text are recorded as XML too, so the record's reader has to expect a body
    // that is not well formed. For a type outside both branches the record keeps the content type
    // it had.
    if (response.isContentTypeHTML() || response.isContentTypeXML() || response.isContentTypePLAINTEXT()) {
        record.setContentType(ContentType_Xml);
    } else if (response.isContentTypePKCS12()) {
        record.setContentType(ContentType_Pkcs12);
        const uint8_t* data = nullptr;
        size_t length = 0;
        m_pTransport->GetResponseData(data, length);
        // The record keeps a copy of its own rather than a pointer into the
        // transport's buffer, which the next request frees.
        record.setResponseBlob(data, static_cast<unsigned int>(length));
    }
}

long ConnectIfc::sendDirect(ConnectIfcData& record, unsigned int timeout, bool announceFallback)
{
    // Stored in the record and not just set on the transport, so that a later routeRequest for the
    // same record goes direct at once and does not walk the proxy list again.
    record.setProxy(new ProxyIfc(Proxy_None, false));
    long rc = m_pTransport->SetNoProxy();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setNoProxy", rc);
        return rc;
    }
    if (announceFallback) {
        CIPAddr primary(record.getPrimaryAddress());
        APPLOG_DEBUG('I', "Falling back to direct connect to %s at IP address %s",
                     record.getPeerUrl().getHostFragment().c_str(), primary.getIPAddrStr());
    }
    std::string body = getRequestString(record, "&", 1);
    rc = sendRequest(record, record.getURL(), static_cast<int>(timeout), true,
                     record.getOpcode() == Operation_Get, body);
    // Wiped before rc is examined, so the credentials in the body are cleared on the failure path
    // as well.
    connectifc::WipeText(body);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::sendRequest", rc);
    }
    return rc;
}

long ConnectIfc::routeRequest(ConnectIfcData& record, unsigned int timeout)
{
    // Picks one of three routes. Proxy_None goes direct. Other configured settings are used alone,
    // with no fallback if they fail. A record without settings tries the listed proxies in turn
    // and then goes direct.
    const bool useGet = record.getOpcode() == Operation_Get;
    // A copy: the client thread may replace the record's settings while a
    // request is out.
    std::unique_ptr<ProxyIfc> configured = record.getProxy();
    if (configured != nullptr && configured->getProxyType() == Proxy_None) {
        return sendDirect(record, timeout, false);
    }
    if (configured != nullptr) {
        long rc = m_pTransport->SetProxy(configured.get());
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTransport::setProxy", rc);
            return rc;
        }
        std::string body = getRequestString(record, "&", 1);
        rc = sendRequest(record, record.getURL(), static_cast<int>(timeout), true, useGet, body);
        connectifc::WipeText(body);
        // The transport reports HTTP errors under one code, so the response header is needed to
        // tell a proxy asking for credentials from other errors. Only the former is translated,
        // and recordFailure turns that code into a prompt for the user.
        if (rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR &&
            m_pTransport->GetResponseHeader().isProxyAuthRequest()) {
            rc = CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
        }
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectIfc::sendRequest", rc);
        }
        return rc;
    }

    CInstanceSmartPtr<CPublicProxiesCommon> proxies(CPublicProxiesCommon::acquireInstance());
    if (!proxies) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<CPublicProxies>", PUBLICPROXIES_ERROR_NO_INSTANCE);
        return PUBLICPROXIES_ERROR_NO_INSTANCE;
    }
    bool announceFallback = false;
    if (proxies->GetProxyState() == kProxyStateListed) {
        // Put in place before the loop so that PointRecordProxyAt finds settings to edit. Each
        // candidate then changes only host and port, and credentials that the user supplies
        // meanwhile stay in the record.
        record.setProxy(new ProxyIfc(Proxy_Basic, false));
        bool first = true;
        while (proxies->NextProxyServer(first)) {
            const CProxyServer& candidate = proxies->GetCurProxyServer();
            CIPAddr address(candidate.m_address);
            // A numeric address is preferred to the name when the candidate has one. The port is
            // turned into text, so 8080 becomes "8080", as the setters take strings.
            std::unique_ptr<ProxyIfc> proxy = PointRecordProxyAt(
                record, candidate.HasAddress() ? std::string(address.getIPAddrStr()) : candidate.m_name,
                std::to_string(candidate.m_port));
            long rc = m_pTransport->SetProxy(proxy.get());
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "CTransport::setProxy", rc);
                return rc;
            }
            std::string body = getRequestString(record, "&", 1);
            rc = sendRequest(record, record.getURL(), static_cast<int>(timeout), true, useGet, body);
            connectifc::WipeText(body);
            if (rc == 0) {
                proxies->SetProxyState(kProxyStateListed);
                return 0;
            }
            const bool authRequest = m_pTransport->GetResponseHeader().isProxyAuthRequest();
            // Errors that suggest this proxy cannot reach the host, or cannot be reached itself,
            // move on to the next one. An HTTP error does so only if it is not a request for
            // credentials. Other failures, such as a rejected server certificate, end the search,
            // since another proxy would not change them.
            const bool tryNext = rc == CTRANSPORT_ERROR_HOST_RESOLUTION ||
                                 rc == CTRANSPORT_ERROR_CONNECT_FAILED || rc == CTRANSPORT_ERROR_RECV ||
                                 rc == CTRANSPORT_ERROR_TIMEOUT || rc == CTRANSPORT_ERROR_BAD_GATEWAY ||
                                 rc == CTRANSPORT_ERROR_RECEIVE_RESPONSE ||
                                 (rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR && !authRequest);
            if (tryNext) {
                APPLOG_RETURN_CODE_MSG('E', "ConnectIfc::sendRequest", rc, "connection via proxy [%s]:%s",
                                       proxy->getProxyHost().c_str(), proxy->getProxyPort().c_str());
                announceFallback = true;
                continue;
            }
            // An HTTP error that gets this far must be a request for credentials, because tryNext
            // has already taken the others. The loop stops at this proxy, and the record still
            // points at it, so that the credentials asked for go to the right one.
            if (rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR) {
                rc = CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
            }
            APPLOG_RETURN_CODE('E', "ConnectIfc::sendRequest", rc);
            return rc;
        }
        proxies->SetProxyState(kProxyStateListed);
    }
    // Releases the proxies object before the direct request, so it is not held for as long as that
    // request may take. This point is reached when no list applies or when the whole list has
    // failed; announceFallback is true only in the second case and affects only the log.
    proxies.reset(nullptr);
    return sendDirect(record, timeout, announceFallback);
}

long ConnectIfc::connect(ConnectIfcData& record)
{
    unsigned int timeout = kDefaultTimeout;
    // Failure is the starting value, so each early exit already reports it. recordSuccess also
    // reads it as a sign that the exchange found nothing more specific, such as a request for a
    // client certificate.
    record.setResponseType(ResponseType_Failed);
    record.setOrigURL();

    long rc = 0;
    // A second connect without a return to idle is refused, because the transport still carries
    // the state of the running exchange. Errors from these checks go through recordFailure like
    // those of the exchange itself.
    if (m_exchangeState != EXCHANGE_IDLE) {
        rc = CONNECTIFC_ERROR_ALREADY_CONNECTED;
    } else if (m_pTransport == nullptr) {
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    } else {
        rc = connectExchange(record, timeout);
    }
    // Done after success and failure alike. "Connection: close" is meant for the first request;
    // left in place, it would go out with the requests of send and requestLogout on the same
    // transport.
    if (m_pTransport != nullptr) {
        long removed = m_pTransport->RemoveLastFromRequestHeader(kConnectionHeader);
        if (removed != 0) {
            APPLOG_RETURN_CODE('E', "CTranport::removeLastFromRequestHeader", removed);
        }
    }

    if (rc == 0 && record.m_protocolType == PROTOCOL_TYPE_SSL &&
        !m_pTransport->GetResponseHeader().hasVelmoraHeader()) {
        // Whoever answered (a captive portal, a router) may have set cookies
        // or put tokens in its page or its redirect: the log keeps the
        // headers with cookie values and queries masked, and only the
        // page's size.
        const uint8_t* data = nullptr;
        size_t length = 0;
        m_pTransport->GetResponseData(data, length);
        const std::string body = "[" + std::to_string(data == nullptr ? 0 : length) + " bytes, not logged]";
        APPLOG_DEBUG('E',
                     "Non-Velmora gateway detected.\nRequest URL: %s\nResponse:\n%s\nResponse headers:\n%s\n",
                     logmask::Url(m_pTransport->GetPeerURL()).c_str(), body.c_str(),
                     logmask::Headers(m_pTransport->GetRawResponseHeader()).c_str());
        // connectExchange has already moved the state to connected. It goes back to idle here, or
        // the next connect would be refused as already connected. The response type is reset too,
        // since a certificate-failure cookie in the answer may have changed it.
        m_exchangeState = EXCHANGE_IDLE;
        record.setResponseType(ResponseType_Failed);
        rc = CTRANSPORT_ERROR_NON_VELMORA_GATEWAY;
        record.setLastError(TranslateStatusCode(rc), rc);
        return rc;
    }
    if (rc == 0) {
        recordSuccess(record);
        return 0;
    }
    return recordFailure(record, rc, true);
}

long ConnectIfc::connectExchange(ConnectIfcData& record, unsigned int& timeout)
{
    long rc = initTransportData(record, timeout);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::initTransportData", rc);
        return rc;
    }
    const std::list<std::string>& pins = record.getCertificatePins();
    // The pins are handed over before routeRequest, because they must be known when the server
    // certificate is checked during the handshake. They are set on each connect, so an empty list
    // replaces those of an earlier host.
    m_pTransport->SetCertificatePins(std::vector<std::string>(pins.begin(), pins.end()));
    // A flag in the record means that aggregate authentication is in use, which needs a POST with
    // the prepared document. With an empty flag the method already stored in the record stays.
    if (!record.m_aggAuthFlag.empty()) {
        rc = changeHttpRequestType(record, false);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectIfc::changeHttpRequestType", rc);
            return rc;
        }
    }
    if (record.m_clientAuthCertNeeded) {
        m_pTransport->SetClientAuthCertNeeded();
    }
    rc = m_pTransport->AddRequestHeader(kConnectionHeader, "close", false);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::addRequestHeader", rc);
        return rc;
    }
    // With a token the Connection header just added is taken out again before the check, so the
    // request that follows goes out without "close".
    if (record.hasRVDToken()) {
        rc = m_pTransport->RemoveLastFromRequestHeader(kConnectionHeader);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTransport::removeLastFromRequestHeader", rc);
            return rc;
        }
        APPLOG_DEBUG('I', "Validating RVD Token.");
        rc = checkRVDTokenValidity(record);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "ConnectIfc::checkRVDTokenValidity", rc,
                                   "RVD Token Validation failed.");
            record.clearRVDData();
            return CONNECTIFC_ERROR_RVD_TOKEN_INVALID;
        }
        if (!record.isRVDTokenVerified()) {
            // The posture check ended without the token verified (its event
            // fired, or the library scans while the user signs in): the
            // sign-in goes on and sending the answers checks the token again.
            APPLOG_DEBUG('I', "RVD Event Fired, proceeding to authentication.");
            if (record.getVerifyRVDTokenOnly()) {
                APPLOG_DEBUG('I', "Validating RVD Token.");
                rc = checkRVDTokenValidity(record);
                // Stricter than the first check: there, a zero rc with the token still unverified
                // lets the sign-in go on, while here it counts as a failure. The stored token data
                // is dropped in either failure case.
                if (rc != 0 || !record.isRVDTokenVerified()) {
                    APPLOG_RETURN_CODE_MSG('E', "ConnectIfc::connect", rc, "RVD Token Validation failed.");
                    record.clearRVDData();
                    return CONNECTIFC_ERROR_RVD_TOKEN_INVALID;
                }
            }
        }
        if (record.isRVDTokenVerified()) {
            APPLOG_DEBUG('I', "RVD Token validated successfully.");
        }
    }

    rc = routeRequest(record, timeout);
    if (rc != 0) {
        return rc;
    }
    SetAggregateAuthFlag(record, m_pTransport->GetResponseHeader());
    notifyAcceptableServerCert(record);
    // False allows a redirect to another host, which is normal on a first request. The flag and
    // the certificate notice above refer to the answer before any redirect; handleRedirects
    // repeats both for each hop.
    rc = handleRedirects(record, false);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::handleRedirects", rc);
        return rc;
    }
    // Set only after the last redirect has been answered. A failure before this line leaves the
    // state idle, so the caller can simply call connect again.
    m_exchangeState = EXCHANGE_CONNECTED;
    if (m_pTransport->IsClientAuthCertNeeded()) {
        // The need is only ever switched on here. It stays in the record after this exchange, so
        // the next connect tells the transport about it before the handshake.
        record.m_clientAuthCertNeeded = true;
    }
    std::string failed;
    if (getCookie(COOKIE_CLIENT_CERT_FAILED, failed) && failed == "1") {
        record.setResponseType(ResponseType_RequestClientCert);
    }
    // Redirects may have ended at another address than the one asked for. Storing the final one
    // makes send go there directly, and the query is cut off so that values in it are not kept or
    // sent again.
    record.setURL(connectifc::WithoutQuery(m_pTransport->GetPeerURL()));
    return 0;
}

void ConnectIfc::recordSuccess(ConnectIfcData& record)
{
    // Asks for a client certificate when the server wanted one, the record has none, and neither
    // aggregate authentication nor a more specific outcome applies. The check has to come before
    // the next one, which turns what is left into ResponseType_Connected.
    if (record.m_aggAuthFlag.empty() && record.m_clientAuthCertNeeded && !record.hasClientAuthCert() &&
        record.getResponseType() == ResponseType_Failed) {
        record.setResponseType(ResponseType_RequestClientCert);
    }
    if (record.getResponseType() != ResponseType_RequestClientCert) {
        record.setResponseType(ResponseType_Connected);
    }
    if (m_pTransport->GetResponseHeader().isContentTypeText()) {
        record.setResponseString(connectifc::ResponseBody(*m_pTransport));
    }
    convertContentTypeToXML(record);
    std::string cookie;
    // Runs last because a session cookie outranks the outcomes above, a request for a client
    // certificate included. The config cookie is looked for only alongside it. With both, the
    // state becomes authenticated; with the session cookie alone, the type says authenticated but
    // the state does not change.
    if (getCookie(COOKIE_SESSION, cookie)) {
        APPLOG_DEBUG('I', "Auth Cookie acquired");
        record.setAuthCookie(cookie);
        connectifc::WipeText(cookie);
        record.setResponseType(ResponseType_UserAuthenticated);
        if (getCookie(COOKIE_CONFIG, cookie)) {
            APPLOG_DEBUG('I', "Config Cookie acquired");
            record.setConfigCookie(cookie);
            connectifc::WipeText(cookie);
            m_exchangeState = EXCHANGE_AUTHENTICATED;
        }
    }
    record.setLastError(nullptr, 0);
}

long ConnectIfc::send(ConnectIfcData& record)
{
    unsigned int timeout = kDefaultTimeout;
    record.setResponseType(ResponseType_Failed);
    long rc = sendExchange(record, timeout);
    if (rc == 0) {
        recordSuccess(record);
        return 0;
    }
    return recordFailure(record, rc, false);
}

long ConnectIfc::recordFailure(ConnectIfcData& record, long rc, bool connecting)
{
    // connect and send share most outcomes; the server certificate, proxy
    // and client-certificate outcomes arise only on the first request.
    switch (rc) {
        case CTRANSPORT_ERROR_HOST_RESOLUTION:
        case CTRANSPORT_ERROR_CONNECT_FAILED:
        case CTRANSPORT_ERROR_TIMEOUT:
            record.setResponseType(ResponseType_HostUnreachable);
            break;
        case CTRANSPORT_ERROR_SSL_HANDSHAKE:
            record.setResponseType(ResponseType_SslHandshakeFailed);
            break;
        case CTRANSPORT_ERROR_USER_CERT_SIGNHASH:
            record.setResponseType(ResponseType_SignHashFailed);
            break;
        case CONNECTIFC_ERROR_RVD_TOKEN_INVALID:
            record.setResponseType(ResponseType_RvdFailed);
            break;
        case CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED:
            record.setResponseType(ResponseType_InternalError);
            break;
        case CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT:
            // The agent's verdict already wrote the outcome.
            return rc;
        case CTRANSPORT_ERROR_PEER_CERT:
            if (!connecting) {
                APPLOG_RETURN_CODE_MSG('W', "ConnectIfc::sendRequest", rc,
                                       "Unable to validate Server certificate.");
                break;
            }
            record.setResponseType(ResponseType_ServerCertError);
            break;
        case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED:
        case CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED:
        case CTRANSPORT_ERROR_NSS_INIT_FAILED:
        case CTRANSPORT_ERROR_NO_CERT_STORE:
        case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON:
        case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_SBL:
        case CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:
            if (connecting) {
                record.setResponseType(ResponseType_ServerCertError);
            }
            break;
        case CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT: {
            if (!connecting) {
                break;
            }
            record.setResponseType(ResponseType_ServerCertError);
            std::string text;
            for (const std::string& reason :
                 CCertStore::GetFIPSReasonStrings(m_pTransport->getCertConfirmReasons())) {
                text += reason + "\n";
            }
            record.setLastError(text.c_str(), GLOBAL_ERROR_UNKNOWN);
            return rc;
        }
        case CTRANSPORT_ERROR_EMPTY_REPLY:
            if (!connecting) {
                break;
            }
            // An empty reply to a POST makes the record switch to GET, so that a new connect tries
            // the simpler request. If that one gets an empty reply too, the opcode is already GET
            // and the host is reported as unreachable, which ends the alternation.
            if (record.getOpcode() == Operation_Post) {
                changeHttpRequestType(record, true);
                record.setResponseType(ResponseType_Failed);
            } else {
                record.setResponseType(ResponseType_HostUnreachable);
            }
            break;
        case CTRANSPORT_ERROR_PEER_CERT_REJECTED:
            if (connecting) {
                record.setResponseType(ResponseType_ServerCertRejected);
            }
            break;
        case CTRANSPORT_ERROR_USER_CERT_PASSWORD:
            if (connecting) {
                record.setResponseType(ResponseType_RequestClientCertPin);
            }
            break;
        case CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED:
            if (connecting) {
                recordProxyAuthRequest(record);
            }
            break;
        default:
            if (connecting) {
                record.setResponseType(ResponseType_Failed);
            }
            break;
    }
    // After a failed send the record still holds the page from the step before. It is cleared so
    // that the caller does not present the old form as the gateway's answer.
    if (!connecting) {
        record.clearResponseString();
        record.setContentType(ContentType_Unknown);
    }
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

void ConnectIfc::recordProxyAuthRequest(ConnectIfcData& record)
{
    record.setResponseType(ResponseType_RequestProxyAuth);
    const std::string scheme = m_pTransport->PickProxyAuthScheme();
    const std::string realm = m_pTransport->GetResponseHeader().getProxyAuthRealm(scheme);
    // Changes only type and realm, so the proxy's host, port and any credentials already in the
    // settings stay. A scheme other than Basic or NTLM leaves the type alone, which means Basic if
    // the settings are created below.
    auto challenge = [&scheme, &realm](ProxyIfc& proxy) {
        if (scheme == "Basic") {
            proxy.setProxyType(Proxy_Basic);
        } else if (scheme == "NTLM") {
            proxy.setProxyType(Proxy_NTLM);
        }
        proxy.setProxyRealm(realm);
    };
    if (!record.updateProxy(challenge)) {
        auto proxy = std::make_unique<ProxyIfc>(Proxy_Basic, false);
        challenge(*proxy);
        record.setProxy(proxy.release());
    }
    // Back to idle so that the caller can collect the proxy credentials and call connect again,
    // which is refused in any other state.
    m_exchangeState = EXCHANGE_IDLE;
    record.setContentType(ContentType_Xml);
}

long ConnectIfc::sendExchange(ConnectIfcData& record, unsigned int& timeout)
{
    if (m_pTransport == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (m_exchangeState != EXCHANGE_CONNECTED && m_exchangeState != EXCHANGE_AUTHENTICATED) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::send", CONNECTIFC_ERROR_NOT_CONNECTED);
        return CONNECTIFC_ERROR_NOT_CONNECTED;
    }
    // Read before initTransportData re-aims the transport at the record's host.
    const bool hadSessionCookie = hasCookie(COOKIE_SESSION);
    const std::string previousHost = m_pTransport->GetHost();
    long rc = initTransportData(record, timeout);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::initTransportData", rc);
        return rc;
    }
    // A session cookie belongs to the host that issued it. If the last answer set one and the
    // record now names another host, the exchange stops before the body is built, so the user's
    // answers do not go to that host.
    if (hadSessionCookie && previousHost != record.getHost()) {
        return CONNECTIFC_ERROR_HOST_CHANGED;
    }
    if (record.hasRVDToken() && !record.isRVDTokenVerified()) {
        APPLOG_DEBUG('I', "Validating RVD Token.");
        rc = checkRVDTokenValidity(record);
        // Unlike the first check in connectExchange, a token that is still unverified fails here
        // even when rc is 0, because the answers are about to be sent.
        if (rc != 0 || !record.isRVDTokenVerified()) {
            APPLOG_RETURN_CODE_MSG('E', "ConnectIfc::checkRVDTokenValidity", rc,
                                   "RVD Token Validation failed.");
            record.clearRVDData();
            return CONNECTIFC_ERROR_RVD_TOKEN_INVALID;
        }
        APPLOG_DEBUG('I', "RVD Token validated successfully.");
    }
    std::string body = getRequestString(record, "&", 1);
    rc = sendRequest(record, record.getURL(), static_cast<int>(timeout), true,
                     record.getOpcode() == Operation_Get, body);
    connectifc::WipeText(body);
    if (rc == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR && m_pTransport->WasTunnelRefused()) {
        // A new tunnel that the proxy refused (its password changed since
        // the connect): the answers never reached the gateway. The module's
        // table is fixed, and its proxy-authentication code says what
        // happened: the proxy wants credentials it was not given.
        rc = CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::sendRequest", rc);
        return rc;
    }
    // The document carried the user's answers or the session: its redirects
    // stay on the gateway's origin, so it is never posted, nor the client
    // certificate offered, anywhere else.
    rc = handleRedirects(record, true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::handleRedirects", rc);
        return rc;
    }
    // Takes the posted answers out of the transport once they are delivered. The record's opcode
    // is not touched here, so the next send still uses the method stored in the record.
    rc = m_pTransport->SetUseHttpGet(true);
    if (rc == 0) {
        rc = m_pTransport->SetRequestString(std::string());
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setRequestType", rc);
        return rc;
    }
    std::string failed;
    if (getCookie(COOKIE_CLIENT_CERT_FAILED, failed) && failed == "1") {
        record.setResponseType(ResponseType_RequestClientCert);
    }
    record.setURL(connectifc::WithoutQuery(m_pTransport->GetPeerURL()));
    return 0;
}

long ConnectIfc::requestLogout(ConnectIfcData& record)
{
    long rc = logoutExchange(record);
    if (rc != 0) {
        record.setResponseType(ResponseType_Failed);
    }
    // Written on success as well, where the translated text is null and the code 0, so an error
    // left from an earlier request does not remain in the record. The response type changes only
    // on failure.
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

long ConnectIfc::logoutExchange(ConnectIfcData& record)
{
    if (m_pTransport == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    if (!record.hasHost()) {
        return CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    }
    // The config cookie added below identifies the session, so it may go only to the host this
    // transport last talked to. The checks are done before the header is added, and none of them
    // leaves anything to undo.
    if (m_pTransport->GetHost() != record.getHost()) {
        return CONNECTIFC_ERROR_HOST_CHANGED;
    }
    if (!record.hasConfigCookie()) {
        return CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
    }
    std::string cookie = std::string(sm_cookieStrs[COOKIE_CONFIG]) + record.getConfigCookie();
    long rc = m_pTransport->AddRequestHeader(connectifc::kCookieHeader, cookie, false);
    connectifc::WipeText(cookie);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::addRequestHeader", rc);
        return rc;
    }
    std::string base = record.m_aggAuthFlag.empty() ? getBaseURLFromCfgCookie(record, 0, false)
                                                    : getBaseURLFromAggConfig(record);
    // The aggregate-auth base ends in "/": joined as it is, the path would
    // read "//logout", which the gateway does not serve.
    TrimSlashes(base);
    // Goes out as a GET with an empty body and without a client certificate: the cookie alone
    // names the session to end.
    rc = sendRequest(record, base + "/logout", kDefaultTimeout, false, true, std::string());
    // The cookie goes whatever the answer, so no later request carries it.
    long removed = m_pTransport->RemoveLastFromRequestHeader(connectifc::kCookieHeader);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::sendRequest", rc);
        return rc;
    }
    if (removed != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::removeLastFromRequestHeader", removed);
        return removed;
    }
    const CHttpHeaderResponse& response = m_pTransport->GetResponseHeader();
    if (!response.isRedirect()) {
        return 0;
    }
    // The logout's Location obeys the rules of every other redirect: never
    // plain HTTP, never another origin (a port of the same host included:
    // the cookie jar would go there too).
    std::string location = response.getLocation();
    if (location.empty()) {
        return 0;
    }
    if (location.find("http://") != std::string::npos) {
        APPLOG_DEBUG('I', "Captive portal redirect: %s", connectifc::WithoutQuery(location).c_str());
        return CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT;
    }
    long parsed = 0;
    const URL gateway(parsed, m_pTransport->GetPeerURL());
    URL target(gateway);
    target.setURL(location);
    if (connectifc::HttpsOrigin(target) != connectifc::HttpsOrigin(gateway)) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::requestLogout", CONNECTIFC_ERROR_HOST_CHANGED);
        return CONNECTIFC_ERROR_HOST_CHANGED;
    }
    std::string url = target.getURL(URL::PROTOCOL_HTTPS);
    record.setURL(connectifc::WithoutQuery(url));
    // The Cookie header was removed after the first request, so this one does not carry the config
    // cookie. A further redirect in its answer is not followed; only the result of this request
    // counts.
    rc = sendRequest(record, url, kDefaultTimeout, false, true, std::string());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::sendRequest", rc);
    }
    return rc;
}

// --- Redirects, cookies and the gateway's package area ---

bool ConnectIfc::getCookie(CookieType type, std::string& value) const
{
    return m_pTransport != nullptr && getCookieFrom(m_pTransport->GetResponseHeader(), type, value);
}

bool ConnectIfc::getCookieFrom(const CHttpHeaderResponse& response, CookieType type, std::string& value)
{
    // Without a response there can be no cookie, and value is left as it was. It is also left
    // alone when nothing matches, so callers must look at the result first.
    if (response.empty()) {
        return false;
    }
    const std::string prefix = sm_cookieStrs[type];
    bool found = false;
    for (const std::string& field : response.getCookies()) {
        size_t start = 0;
        // Splits each field at ";". In "gwpass=abc; path=/" the first piece matches and yields
        // "abc". After the last piece start is set to size + 1, which ends the loop. Within a
        // field the first match counts, but the search goes on through the other fields, so the
        // last matching field wins.
        while (start <= field.size()) {
            size_t end = field.find(';', start);
            std::string piece =
                field.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? field.size() + 1 : end + 1;
            TrimWhiteSpace(piece);
            size_t equals = piece.find('=');
            // Pieces with another name, without "=" or with nothing after it are passed over, so
            // "gwpass=" does not count as a session. The value starts after the first "=", so
            // further ones are part of it: "gwpass=a=b" gives "a=b".
            if (piece.compare(0, prefix.size(), prefix) != 0 || equals == std::string::npos ||
                equals + 1 == piece.size()) {
                continue;
            }
            value = piece.substr(equals + 1);
            found = true;
            break;
        }
    }
    return found;
}

bool ConnectIfc::hasCookie(CookieType type) const
{
    std::string scratch;
    bool found = getCookie(type, scratch);
    // The caller only wants to know whether the cookie exists, so the copy of its value is wiped
    // instead of being left in freed memory.
    connectifc::WipeText(scratch);
    return found;
}

void ConnectIfc::takeGroupURLCookie(ConnectIfcData& record)
{
    for (const std::string& field : m_pTransport->GetResponseHeader().getCookies()) {
        // Stores the whole field, attributes included, and a later match replaces an earlier one.
        // initTransportData passes it to the transport for later requests. It has to be collected
        // after each response, because the next hop replaces the headers it is read from.
        if (field.find("tg=0") != std::string::npos) {
            record.setGroupURLCookie(field);
        }
    }
}

long ConnectIfc::handleRedirects(ConnectIfcData& record, bool withinOrigin)
{
    takeGroupURLCookie(record);
    long parsedOrigin = 0;
    // Fixed before the first hop, so each target is compared with the place where the request
    // started. Comparing with the previous hop would let a chain of redirects drift away step by
    // step.
    const std::string origin = connectifc::HttpsOrigin(URL(parsedOrigin, m_pTransport->GetPeerURL()));
    for (unsigned int count = 0;; ++count) {
        const CHttpHeaderResponse& response = m_pTransport->GetResponseHeader();
        const std::string location = response.getLocation();
        if (!response.isRedirect() || location.empty()) {
            return 0;
        }
        // Tested before a hop is made, so exactly sm_maxRedirects hops are followed. With a limit
        // of 2, the redirects at count 0 and 1 are followed and a third one at count 2 is an
        // error.
        if (count >= sm_maxRedirects) {
            APPLOG_RETURN_CODE('E', "ConnectIfc::handleRedirects", CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED);
            return CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED;
        }
        long parsed = 0;
        URL target(parsed, m_pTransport->GetPeerURL());
        if (target.getHost().empty()) {
            APPLOG_DEBUG('W', "Received redirect with empty URL");
            return 0;
        }
        if (location.find("http://") != std::string::npos) {
            APPLOG_DEBUG('I', "Captive portal redirect: %s", connectifc::WithoutQuery(location).c_str());
            return CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT;
        }
        target.setURL(location);
        if (withinOrigin && connectifc::HttpsOrigin(target) != origin) {
            APPLOG_RETURN_CODE_MSG('E', "ConnectIfc::handleRedirects", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED,
                                   "Redirect to another origin not followed: %s",
                                   logmask::Url(location).c_str());
            return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
        }
        const std::string newHost = target.getHost();
        const bool sameHost = newHost == m_pTransport->GetHost();
        // hasCookie looks at the response that asks for the redirect. If it set a session cookie,
        // moving to another host would separate the session from the host that issued it, so the
        // exchange stops.
        if (!sameHost && hasCookie(COOKIE_SESSION)) {
            APPLOG_RETURN_CODE('E', "ConnectIfc::handleRedirects", CONNECTIFC_ERROR_HOST_CHANGED);
            return CONNECTIFC_ERROR_HOST_CHANGED;
        }
        // On the same host, or with a token in the record, the hop is a GET with an empty body, so
        // posted answers are not sent twice. Another host without a token gets a POST with the
        // aggregate-auth document, since it has not seen it yet.
        long rc = changeHttpRequestType(record, sameHost || record.hasRVDToken());
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectIfc::changeHttpRequestType", rc);
            return rc;
        }
        if (!sameHost) {
            rc = redirectToOtherHost(record, target);
            if (rc != 0) {
                return rc;
            }
        }
        // Every hop goes over HTTPS, whatever scheme the Location named.
        const std::string url = target.getURL(URL::PROTOCOL_HTTPS);
        rc = m_pTransport->SetPeerURL(url, true);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTransport::setPeerURL", rc);
            return rc;
        }
        APPLOG_DEBUG('I', "Redirecting to: %s", connectifc::WithoutQuery(url).c_str());
        record.setURL(connectifc::WithoutQuery(url));
        populateStrapHeader(record.m_strapPublicKey, record.m_strapDhPublicKey);
        rc = m_pTransport->SendRequest();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CTransport::SendRequest", rc);
            return rc;
        }
        // The same steps that follow the first answer are repeated for each hop, because flag,
        // group cookie and certificate notice must describe the latest response when the loop
        // ends.
        takeGroupURLCookie(record);
        SetAggregateAuthFlag(record, m_pTransport->GetResponseHeader());
        notifyAcceptableServerCert(record);
    }
}

// A redirect to another host: its certificate judged afresh and the agent
// told of the new host; non-zero ends the redirects.
long ConnectIfc::redirectToOtherHost(ConnectIfcData& record, URL& target)
{
    // Both values describe the certificate of the host being left. If they stayed, the new host's
    // certificate would be compared with them.
    record.clearServerCertHash();
    m_pTransport->ClearPeerCertThumbprint();
    if (m_pCallback == nullptr) {
        APPLOG_RETURN_CODE('E', "ConnectIfc::handleRedirects", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED);
        return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
    }
    const bool usePrimary = record.m_usePrimaryAddress;
    long rc = m_pCallback->NotifyAgentOfConnectHostCB(target.getHostFragment(), true);
    // Only an explicit denial ends the redirect here. Another error from the callback is logged
    // and the hop continues, although a direct request still fails below if the record has no
    // address.
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::NotifyAgentOfConnectHostCB", rc);
        if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
            return rc;
        }
    }
    // The address choice made for the old host is kept only if the record now has a secondary
    // address. With none, a false value would select an address that is not set, so it is turned
    // to true.
    record.m_usePrimaryAddress = connectifc::IsSet(record.getSecondaryAddress()) ? usePrimary : true;
    if (connectifc::IsDirect(record)) {
        const CIPAddr& address = connectifc::PeerAddress(record);
        if (!connectifc::IsSet(address)) {
            APPLOG_RETURN_CODE('E', "ConnectIfc::handleRedirects",
                               CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA);
            return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
        }
        m_pTransport->SetPeerAddress(address);
    }
    return 0;
}

std::string ConnectIfc::getBaseURLFromAggConfig(ConnectIfcData& record)
{
    URL base;
    base.setHost(record.getHost());
    if (record.hasPort()) {
        base.setPortText(record.getPort());
    }
    // The slash is added to the record's own value, so a second call finds it and does not add
    // another. An empty URI stays empty. Callers that append a path starting with "/" have to trim
    // the result first, as logoutExchange does.
    if (!record.m_basePackageUri.empty() && record.m_basePackageUri.back() != '/') {
        record.m_basePackageUri += "/";
    }
    base.setLocation(record.m_basePackageUri);
    return base.getURL(URL::PROTOCOL_HTTPS);
}

std::string ConnectIfc::getBaseURLFromCfgCookie(ConnectIfcData& record, int slotOffset, bool appendSlot)
{
    // An empty result means that there is no base address. The caller has to check for it before
    // appending a path.
    if (!record.hasConfigCookie() || !record.hasHost()) {
        return std::string();
    }
    const std::string& cookie = record.getConfigCookie();
    std::string basePath;
    int imageIndex = -1;
    size_t start = 0;
    // Reads "&"-separated pieces with a three-character prefix until both the path and the image
    // number are known. The cookie "bu:/pkg/&iu:1" gives "/pkg" and 1; with appendSlot and a
    // slotOffset of 1 the path becomes "/pkg/2".
    while (start <= cookie.size() && (basePath.empty() || imageIndex < 0)) {
        size_t end = cookie.find('&', start);
        std::string piece = cookie.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? cookie.size() + 1 : end + 1;
        // A piece shorter than its prefix holds no value, and substr(3) would throw for it.
        if (piece.size() < 3) {
            continue;
        }
        std::string value = piece.substr(3);
        TrimSlashes(value);
        if (piece.compare(0, 3, "bu:") == 0) {
            // The path must start with "/". A lone "/" is already empty after trimming and is
            // ignored as well, so basePath is either empty or a real path without a trailing
            // slash.
            if (!value.empty() && value[0] == '/') {
                basePath = value;
            }
        } else if (piece.compare(0, 3, "iu:") == 0) {
            // Accepts exactly one digit. Anything else, such as "12" or "a", leaves imageIndex at
            // -1, and then no slot is appended.
            if (value.size() == 1 && isdigit(static_cast<unsigned char>(value[0]))) {
                imageIndex = value[0] - '0';
            }
        }
    }
    URL base;
    base.setHost(record.getHost());
    if (record.hasPort()) {
        base.setPortText(record.getPort());
    }
    std::string path = basePath;
    if (appendSlot && imageIndex >= 0) {
        path += "/" + std::to_string(imageIndex + slotOffset).substr(0, 4);
    }
    base.setLocation(path);
    return base.getURL(URL::PROTOCOL_HTTPS);
}

std::string ConnectIfc::getBaseURL(ConnectIfcData& record, int slotOffset, bool appendSlot)
{
    // With aggregate authentication the base comes from the record's package URI, and slotOffset
    // and appendSlot have no effect. Its path may end in "/", whereas the one built from the
    // config cookie does not.
    if (!record.m_aggAuthFlag.empty()) {
        return getBaseURLFromAggConfig(record);
    }
    return getBaseURLFromCfgCookie(record, slotOffset, appendSlot);
}

int ConnectIfc::GetPackageSlot(const std::string& path)
{
    // Reads the number at the start of the name of the directory that holds the file. For
    // "/pkg/2/file" the directory is "/pkg/2", its name "2" and the slot 2; "2abc" also gives 2,
    // and "abc" gives 0. A path with fewer than two slashes has no such directory and gives 0, so
    // 0 can also mean that no slot was found.
    size_t last = path.rfind('/');
    if (last == std::string::npos) {
        return 0;
    }
    std::string directory = path.substr(0, last);
    size_t previous = directory.rfind('/');
    if (previous == std::string::npos) {
        return 0;
    }
    std::string name = directory.substr(previous + 1);
    int slot = 0;
    for (char c : name) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            break;
        }
        slot = slot * 10 + (c - '0');
        // Since slot is at most 100000 before a digit is added, it cannot exceed 1000009, which
        // fits an int. The value returned for a longer number is cut off there.
        if (slot > 100000) {
            break;  // a slot is a small number; stop before it can overflow
        }
    }
    return slot;
}
