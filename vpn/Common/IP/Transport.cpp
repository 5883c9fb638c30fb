/*
 * Keeps what one gateway request needs and what the last answer brought, and does the work that
 * needs no HTTP library. Most setters just store; the libcurl transport overrides many of them and
 * calls these versions to record the value. Header edits act on one list of lines, and a removal
 * ends in OnRequestHeaderRemoved, where the derived class rebuilds its own list.
 * PreparePeerUrlAndHeaderForRequest rewrites the stored URL in place, so it belongs after URL,
 * address and proxy are set and before sending. Buffers that may hold secrets are wiped before
 * they are released.
 */
#include "Common/IP/Transport.h"

#include <cstdlib>
#include <cstring>

#include "Api/PreferenceBase.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProxyIfc.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "CommonCrypt/Certificates/Certificate.h"
#include "include/ResultCodes.h"

namespace {

// Stored lines read "Name: value", so the match takes in the colon and the space: "Host" matches
// "Host: gw" but not "Hostname: gw". It is case-sensitive, and a bare "Name:" line from
// clearRequestHeader does not match either.
bool IsLineOf(const std::string& line, const std::string& name)
{
    const std::string prefix = name + ": ";
    return line.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool CTransport::IsAllZero(const CIPAddr& address)
{
    const uint8_t* bytes = address.getAddressBytes();
    // The family sets the count, so an IPv4 address is judged on its 4 bytes and nothing past them
    // is read.
    const size_t length = address.isIPv6() ? 16 : 4;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// The policy starts as a default object because the certificate code dereferences it without a
// null check; InitializePolicyInfo replaces it later.
CTransport::CTransport()
    : m_connectTimeout(0),
      m_receiveTimeout(0),
      m_sendTimeout(0),
      m_certConfirmReasons(0),
      m_initialized(false),
      m_useHttpGet(true),
      m_responseDataLength(0),
      m_pClientCert(nullptr),
      m_pCallback(nullptr),
      m_pLocalPolicy(std::make_unique<LocalQZPolicyInfo>())
{}

CTransport::~CTransport()
{
    // Has to run before the members go: the smart pointer by itself would free the answer without
    // wiping it.
    clearResponseData();
    m_pServerCert.reset();
    m_pProxy.reset();
    m_pLocalPolicy.reset();
    m_userAgent.clear();
    m_httpVersion.clear();
    m_requestHeaders.clear();
    m_certificatePins.clear();
    SecureWipeText(m_requestString);
    m_pClientCert = nullptr;
}

long CTransport::SetPeerURL(const std::string& url, bool cache)
{
    if (url.empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    m_peerURL = UpToNul(url);
    // A caller that puts an address or other rewrite into the URL passes false, so the cached
    // gateway name survives it.
    if (cache) {
        m_cachedPeerURL = m_peerURL;
    }
    return 0;
}

void CTransport::SetPeerAddress(const CIPAddr& address) { m_peerAddress = address; }

long CTransport::SetConnectTimeout(int seconds)
{
    m_connectTimeout = seconds;
    return 0;
}

long CTransport::SetReceiveTimeout(int seconds)
{
    m_receiveTimeout = seconds;
    return 0;
}

long CTransport::SetSendTimeout(int seconds)
{
    m_sendTimeout = seconds;
    return 0;
}

long CTransport::SetHttpUserAgent(const std::string& userAgent)
{
    m_userAgent = userAgent;
    return 0;
}

long CTransport::SetRequestString(const std::string& request)
{
    // Wiped before the assignment, which may move to new storage and free the old text as it
    // stands.
    SecureWipeText(m_requestString);
    m_requestString = UpToNul(request);
    return 0;
}

long CTransport::SetUseHttpGet(bool useGet)
{
    m_useHttpGet = useGet;
    return 0;
}

long CTransport::SetHttpVersion(const std::string& version)
{
    m_httpVersion = version;
    return 0;
}

long CTransport::AddRequestHeader(const std::string& name, const std::string& value, bool persistent)
{
    m_requestHeaders.emplace_back(name + ": " + value, persistent);
    return 0;
}

long CTransport::RemoveRequestHeader(const std::string& name)
{
    size_t before = m_requestHeaders.size();
    m_requestHeaders.remove_if([&name](const std::pair<std::string, bool>& header) {
        return !header.second && IsLineOf(header.first, name);
    });
    // The size tells whether a line went: taking "Host" out of two lines leaves one and calls the
    // hook, while a name that is not there leaves two and costs no rebuild.
    if (m_requestHeaders.size() == before) {
        return 0;
    }
    long result = OnRequestHeaderRemoved();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::OnRequestHeaderRemoved", result);
    }
    return result;
}

long CTransport::ReplaceRequestHeader(const std::string& name, const std::string& value)
{
    RemoveRequestHeader(name);
    // Added as non-persistent, so that the next replacement can take it out again. A persistent
    // line of the same name stays and the new line joins behind it.
    long result = AddRequestHeader(name, value, false);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::AddRequestHeader", result);
    }
    return result;
}

long CTransport::PreparePeerUrlAndHeaderForRequest()
{
    // Comes before the early returns, so a request that ends up without a rewrite does not carry
    // the Host line of an earlier one.
    long result = RemoveRequestHeader("Host");
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::RemoveRequestHeader", result);
        return result;
    }
    if (m_pProxy != nullptr && m_pProxy->getProxyType() != Proxy_None) {
        return 0;  // the proxy resolves the name
    }
    if (IsAllZero(m_peerAddress)) {
        return 0;
    }
    URL url;
    url.setURL(GetPeerURL());
    if (url.getHost().empty()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // Both texts are read now, because setHost below overwrites the host they come from. A host
    // fragment "gw" with port "8443" gives "gw:8443"; without a port it stays "gw".
    const std::string host = url.getHost();
    std::string hostHeader = url.getHostFragment();
    if (!url.getPort().empty()) {
        hostHeader += ":" + url.getPort();
    }
    url.setHost(m_peerAddress.getIPAddrStr());
    // False leaves the cached URL alone, and with it the name the certificate is checked against.
    result = SetPeerURL(url.getURL(url.getProtocol()), false);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::SetPeerURL", result);
        return result;
    }
    // A URL that already named an address has no name to hand on, so it gets the rewrite but no
    // Host line.
    if (CIPAddr::IsIPv6Address(host.c_str()) || CIPAddr::IsIPv4Address(host.c_str())) {
        return 0;
    }
    result = AddRequestHeader("Host", hostHeader, false);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::AddRequestHeader", result);
    }
    return result;
}

long CTransport::RemoveLastFromRequestHeader(const std::string& name)
{
    // Searches from the end: with "Cookie: a" and then "Cookie: b" in the list, "Cookie: b" goes
    // and the other stays.
    for (auto it = m_requestHeaders.rbegin(); it != m_requestHeaders.rend(); ++it) {
        if (!it->second && IsLineOf(it->first, name)) {
            // The base of a reverse iterator lies one element behind it, so the next one's base is
            // the element found. The loop is left at once, since the erase invalidates the
            // iterator.
            m_requestHeaders.erase(std::next(it).base());
            return OnRequestHeaderRemoved();
        }
    }
    return 0;
}

long CTransport::SetProxy(const ProxyIfc* proxy)
{
    // Copy before release, so that handing in our own copy stays harmless.
    std::unique_ptr<ProxyIfc> copy = proxy != nullptr ? std::make_unique<ProxyIfc>(*proxy) : nullptr;
    m_pProxy.reset();
    m_pProxy = std::move(copy);
    return 0;
}

long CTransport::SetNoProxy()
{
    // The copy and its other fields stay, which is why code that looks for a proxy tests both for
    // null and for Proxy_None.
    if (m_pProxy != nullptr) {
        m_pProxy->setProxyType(Proxy_None);
    }
    return 0;
}

long CTransport::clearRequestHeader(const std::string& name, bool persistent)
{
    // This changes the stored list alone and calls no hook; a library list made from it picks the
    // line up at its next rebuild.
    m_requestHeaders.emplace_back(name + ":", persistent);
    return 0;
}

long CTransport::SetGroupURLCookie(const std::string&) { return 0; }

long CTransport::IsInternetConnected() { return 0; }

bool CTransport::SetClientCert(CCertificate* certificate)
{
    m_pClientCert = certificate;
    return true;
}

void CTransport::SetClientAuthCertNeeded() {}

bool CTransport::IsClientAuthCertNeeded() { return false; }

bool CTransport::GetUserCertSelectPrompt() { return false; }

void CTransport::SetUserCertSelectPrompt(bool) {}

long CTransport::PopulateDNSCache(const std::string&, uint16_t, const CIPAddr&)
{
    return CTRANSPORT_ERROR_NOT_IMPLEMENTED;
}

std::string CTransport::GetPeerURL() const { return m_peerURL.getURL(m_peerURL.getProtocol()); }

void CTransport::GetResponseData(const uint8_t*& data, size_t& length) const
{
    // The pointer is lent, not given: it is good until the response data is cleared or replaced.
    // Without an answer it is null and the length is 0.
    data = m_pResponseData.get();
    length = m_responseDataLength;
}

long CTransport::setDefaultTimeouts()
{
    // Connect goes first because an override may build the receive limit from it: the libcurl
    // transport turns 8 and 30 into a total of 38 seconds.
    long result = SetConnectTimeout(8);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setConnectTimeout", result);
        return result;
    }
    result = SetReceiveTimeout(30);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setReceiveTimeout", result);
        return result;
    }
    result = SetSendTimeout(8);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setSendTimeout", result);
    }
    return result;
}

void CTransport::clearResponseBuffers()
{
    // The status too: a response that brings none must not show the last one's.
    m_responseHeader = CHttpHeaderResponse();
    m_rawResponseHeader.clear();
    m_tunnelRefused = false;
    clearResponseData();
}

void CTransport::clearResponseData()
{
    if (m_pResponseData != nullptr) {
        // The length must still describe the buffer here, so it is set to 0 after the wipe and the
        // release. A second call finds null and does nothing.
        SecureWipe(m_pResponseData.get(), m_responseDataLength);
    }
    m_pResponseData.reset();
    m_responseDataLength = 0;
}

void CTransport::clearRequestBuffers()
{
    SecureWipeText(m_requestString);
    // Swapping with an empty temporary gives the storage back, where clear() would keep it.
    std::string().swap(m_requestString);
}

bool CTransport::SetFileDownloader(const std::string& path)
{
    // An open stream sends the next body to the file instead of memory; a second open is refused
    // so that the download in hand keeps its file.
    if (m_fileDownloader.is_open()) {
        return false;
    }
    m_fileDownloader.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    return m_fileDownloader.is_open();
}

void CTransport::CloseFileDownloader()
{
    if (m_fileDownloader.is_open()) {
        m_fileDownloader.flush();
        m_fileDownloader.close();
    }
    // Drops error bits left by a failed open or write, so the next file is judged on its own
    // writes.
    m_fileDownloader.clear();
}

void CTransport::SetCertificatePins(const std::vector<std::string>& pins) { m_certificatePins = pins; }

std::string CTransport::PickProxyAuthScheme() const
{
    const std::list<std::string> schemes = m_responseHeader.getProxyAuthSchemes();
    // Two passes make the proxy's order irrelevant: an offer of "Basic" and then "ntlm" still
    // gives "NTLM". Case is ignored in the match, and the result has one fixed spelling.
    for (const std::string& scheme : schemes) {
        if (MakeLowercase(scheme) == "ntlm") {
            return "NTLM";
        }
    }
    for (const std::string& scheme : schemes) {
        if (MakeLowercase(scheme) == "basic") {
            return "Basic";
        }
    }
    return std::string();
}

long CTransport::TranslateCertificateErrors(long certError)
{
    struct Row {
        long from;
        long to;
        const char* name;
    };
    static const Row kRows[] = {
        {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT,
         "CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT"},
        {CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED,
         "CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED"},
        {CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED,
         "CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED"},
        {CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, CTRANSPORT_ERROR_PEER_CERT_REJECTED,
         "CTRANSPORT_ERROR_PEER_CERT_REJECTED"},
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
         "CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED"},
        {CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND, CTRANSPORT_ERROR_NSS_INIT_FAILED,
         "CTRANSPORT_ERROR_NSS_INIT_FAILED"},
        {CERTSTORE_ERROR_NSS_INIT_FAILED, CTRANSPORT_ERROR_NSS_INIT_FAILED,
         "CTRANSPORT_ERROR_NSS_INIT_FAILED"},
        {CERTSTORE_ERROR_NO_STORE, CTRANSPORT_ERROR_NO_CERT_STORE, "CTRANSPORT_ERROR_NO_CERT_STORE"},
    };
    // Stands for a code that no row names, so a new certificate error needs a row just when
    // callers must tell it apart.
    long translated = CTRANSPORT_ERROR_PEER_CERT;
    const char* name = "CTRANSPORT_ERROR_PEER_CERT";
    for (const Row& row : kRows) {
        if (row.from == certError) {
            translated = row.to;
            name = row.name;
            break;
        }
    }
    APPLOG_RETURN_CODE_MSG('E', "Certificate Error", certError, "Translated to %s", name);
    return translated;
}

long CTransport::InitializePolicyInfo()
{
    PreferenceMgr* manager = PreferenceMgr::acquireInstance();
    if (manager == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // Built before the old policy is dropped: if the allocation throws, the member still holds an
    // object.
    auto policy = std::make_unique<LocalQZPolicyInfo>();
    m_pLocalPolicy.reset();
    m_pLocalPolicy = std::move(policy);
    long rc = manager->getLocalPolicyInfo(*m_pLocalPolicy);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getLocalPolicyInfo", rc);
    }
    // Reached after a failed read too, as each acquired instance has to be released.
    manager->releaseInstance();
    return rc;
}

bool CTransport::IsAlwaysOnEnabled() const
{
    if (!PreferenceBase::isValidPreference(AutomaticVPNPolicy)) {
        return false;
    }
    PreferenceMgr* manager = PreferenceMgr::acquireInstance();
    if (manager == nullptr) {
        APPLOG_RETURN_CODE_MSG('W', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE,
                               "\"AutomaticVPNPolicy\" and \"AlwaysOn\" read as not set");
        return false;
    }
    bool enabled = true;
    const std::pair<PreferenceId, const char*> preferences[] = {{AutomaticVPNPolicy, "AutomaticVPNPolicy"},
                                                                {AlwaysOn, "AlwaysOn"}};
    for (const auto& preference : preferences) {
        std::string value;
        long rc = manager->getPreferenceValue(preference.first, value);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('W', "PreferenceMgr::getPreferenceValue", rc, "%s", preference.second);
            enabled = false;
            // Leaves the loop instead of returning, so that the release below still runs. The
            // first preference that fails or is not enabled settles the answer.
            break;
        }
        if (value != PreferenceBase::PreferenceEnabled) {
            enabled = false;
            break;
        }
    }
    manager->releaseInstance();
    return enabled;
}
