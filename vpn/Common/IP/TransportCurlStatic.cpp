/*
 * Carries out HTTPS exchanges with the gateway on one libcurl handle, with OpenSSL callbacks for
 * certificate checks and client signatures. SendRequest pins the address, sets body, cookies and
 * timeouts, runs the transfer with retries, undoes the per-request settings and turns the buffered
 * headers and body into the response. During the transfer libcurl and OpenSSL call back into the
 * same object, which fills those buffers. A callback can report little more than failure, so it
 * leaves its cause in a member that is read after the transfer and before the buffers are cleared.
 */
#include "Common/IP/TransportCurlStatic.h"

#include <pwd.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Api/Preference.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProxyIfc.h"
#include "Common/IP/CurlShared.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "CommonCrypt/Certificates/CertHelper.h"
#include "CommonCrypt/Certificates/CertPKCS7.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "CommonCrypt/Certificates/Certificate.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

// The slot in which an EC key keeps the pointer to its transport; EcdsaSignSig reads it back. The
// value -1 means no slot, which is also what OpenSSL returns when it cannot give one.
int CTransportCurlStatic::sm_iEC_KEY_idx = -1;

namespace {

// libcurl marks this option deprecated (it does nothing now); the handle
// still sets it off, so the set-up is the same whatever libcurl is linked.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
const CURLoption kDnsUseGlobalCache = CURLOPT_DNS_USE_GLOBAL_CACHE;
#pragma GCC diagnostic pop

// The gateway transport's words for a refused protocol version.
const curlshared::TlsVersionRefusal kVersionRefusal = {"Failed to set minimum TLS protocol version",
                                                       "Failed to set maximum TLS protocol version",
                                                       CURLE_FAILED_INIT};

// PKCS#1 v1.5 RSA and ECDSA only: what SignHash produces for keys held in
// certificate files, so OpenSSL never asks the RSA method for PSS padding.
const int kDefaultSigalgs[] = {NID_sha1,     EVP_PKEY_RSA, NID_sha256,   EVP_PKEY_RSA, NID_sha384,
                               EVP_PKEY_RSA, NID_sha512,   EVP_PKEY_RSA, NID_sha256,   EVP_PKEY_EC,
                               NID_sha384,   EVP_PKEY_EC,  NID_sha512,   EVP_PKEY_EC};

// The store mask that judgeServerCertificate starts from when the policy restricts the
// server-certificate stores; otherwise it starts from all 32 bits.
const uint32_t kMachineStores = 0x2882;

// These four answers are worth another attempt within the same request. Others, such as 404 or
// 501, are final the first time.
bool IsRetriedStatus(long status) { return status == 500 || status == 502 || status == 503 || status == 504; }

}  // namespace

// A constructor returns nothing, so the caller's result carries the outcome. A non-zero code means
// that set-up stopped at some step and the later ones did not run; such an object is not ready for
// requests.
CTransportCurlStatic::CTransportCurlStatic(long& result)
    : m_certPasswordError(false),
      m_certSignError(false),
      m_clientCertRequested(false),
      m_retriesLeft(static_cast<int>(sm_uiMaxRetries)),
      m_bodyLength(0),
      m_bodyCapacity(0),
      m_bodyReceived(0),
      m_bodyTooLarge(false),
      m_fileWriteFailed(false),
      m_connectTimeoutCopy(8),
      m_certVerifyError(0)
{
    memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
    // OpenSSL is made ready before construct creates the RSA and EC methods and the key.
    COpensslUtility::InitOpenSSL(true);
    result = construct();
}

long CTransportCurlStatic::construct()
{
    m_curl.reset(curl_easy_init());
    if (m_curl == nullptr) {
        APPLOG_RETURN_CODE('E', "curl_easy_init", CTRANSPORT_ERROR_INIT);
        return CTRANSPORT_ERROR_INIT;
    }

    // The methods are this transport's own, with this transport as their
    // data: two transports alive at once each sign with their own client
    // certificate, and neither frees what the other still uses.
    m_pRsaMethod.reset(
        RSA_meth_new("Velmora Systems RSA method", RSA_METHOD_FLAG_NO_CHECK | RSA_FLAG_NON_FIPS_ALLOW));
    RSA_METHOD* rsaMethod = m_pRsaMethod.get();
    // The null test stands first, so that no setter gets a method that was not allocated.
    // RsaPrivateEncryptCB finds its transport through the app data set here; without it each RSA
    // signature would fail.
    if (rsaMethod == nullptr || RSA_meth_set_priv_enc(rsaMethod, RsaPrivateEncryptCB) != 1 ||
        RSA_meth_set_pub_enc(rsaMethod, RsaPublicEncryptCB) != 1 ||
        RSA_meth_set_pub_dec(rsaMethod, RsaPublicDecryptCB) != 1 ||
        RSA_meth_set_priv_dec(rsaMethod, RsaPrivateDecryptCB) != 1 ||
        RSA_meth_set0_app_data(rsaMethod, this) != 1) {
        APPLOG_RETURN_CODE('E', "RSA_meth_new", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }

    // Options the handle keeps for its whole life.
    struct {
        CURLoption option;
        long number;
        // Wins over the number when it is not null. An empty text counts as a pointer, so such an
        // option gets "" and not 0.
        const void* pointer;
        // Marks an entry for setFunction, which takes a non-const pointer; hence the cast in the
        // loop.
        bool isFunction;
    } const options[] = {
        {CURLOPT_WRITEFUNCTION, 0, reinterpret_cast<void*>(&CurlDataCB), true},
        {CURLOPT_WRITEDATA, 0, this, false},
        {CURLOPT_HEADERFUNCTION, 0, reinterpret_cast<void*>(&CurlHeaderCB), true},
        {CURLOPT_HEADERDATA, 0, this, false},
        {CURLOPT_XFERINFOFUNCTION, 0, reinterpret_cast<void*>(&CurlProgressCB), true},
        {CURLOPT_XFERINFODATA, 0, this, false},
        {CURLOPT_SSL_CTX_FUNCTION, 0, reinterpret_cast<void*>(&SslCtxFun), true},
        {CURLOPT_SSL_CTX_DATA, 0, this, false},
        {CURLOPT_OPENSOCKETFUNCTION, 0, reinterpret_cast<void*>(&curlshared::OpenSocketCloseOnExec), true},
        {CURLOPT_SSL_VERIFYHOST, 0, nullptr, false},
        {CURLOPT_SSL_VERIFYPEER, 0, nullptr, false},
        {CURLOPT_SSL_SESSIONID_CACHE, 0, nullptr, false},
        {CURLOPT_CAINFO, 0, "", false},
        {CURLOPT_FOLLOWLOCATION, 0, nullptr, false},
        {CURLOPT_COOKIESESSION, 1, nullptr, false},
        {CURLOPT_COOKIEFILE, 0, "", false},
        {CURLOPT_DNS_CACHE_TIMEOUT, 0, nullptr, false},
        {kDnsUseGlobalCache, 0, nullptr, false},
        {CURLOPT_SSLVERSION, curlshared::kTlsVersionRange, nullptr, false},
    };
    // The empty cookie file turns on libcurl's cookie engine without reading anything. With
    // redirects off, a 3xx answer comes back to the caller. With the session cache off, a new
    // connection makes a full handshake, and so the server certificate is presented and judged
    // again.
    for (const auto& o : options) {
        // libcurl's own peer and host checks are off in this table because PeerCertVerifyCB judges
        // the certificate; SslCtxFun installs it on the TLS context. Whoever changes one of the
        // two has to look at the other, or the certificate goes unjudged.
        long result = o.isFunction
                          ? setFunction(o.option, const_cast<void*>(o.pointer), 'E', CTRANSPORT_ERROR_CONFIG)
                      : o.pointer != nullptr ? setOption(o.option, o.pointer, 'E', CTRANSPORT_ERROR_CONFIG)
                                             : setOption(o.option, o.number, 'E', CTRANSPORT_ERROR_CONFIG);
        if (result != 0) {
            return result;
        }
    }
    // Makes libcurl end a transfer with CURLE_HTTP_RETURNED_ERROR for a status of 400 or more. The
    // retry loop and readResponse both branch on that code.
    long result = setOption(CURLOPT_FAILONERROR, 1L, 'W', CTRANSPORT_ERROR_CONFIG);
    if (result != 0) {
        return result;
    }

    // Keeps libcurl from announcing a body with "Expect: 100-continue" and waiting for the
    // go-ahead.
    clearRequestHeader("Expect", true);
    // Must come before the setters below: they return CTRANSPORT_ERROR_NOT_INITIALIZED until this
    // is set.
    setInitialized();
    // The empty version leaves the choice of protocol version to libcurl.
    result = SetHttpVersion("");
    if (result != 0) {
        return result;
    }
    result = setDefaultTimeouts();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CTransport::setDefaultTimeouts", result);
        return result;
    }

    result = setFunction(CURLOPT_DEBUGFUNCTION, reinterpret_cast<void*>(&curl_trace_cb), 'E',
                         CTRANSPORT_ERROR_CONFIG);
    if (result == 0) {
        // libcurl calls the debug function just while this is on.
        result = setOption(CURLOPT_VERBOSE, 1L, 'E', CTRANSPORT_ERROR_CONFIG);
    }
    // Progress has to stay on, or CurlProgressCB is not called and a transfer cannot be abandoned.
    // The empty encoding offers what libcurl can decode, so the data callback sees decoded bytes.
    // NOSIGNAL keeps timeouts from using signals, which matters in a threaded process. The error
    // buffer is borrowed and must live as long as the handle uses it.
    const struct {
        CURLoption option;
        long number;
        const void* pointer;
    } further[] = {
        {CURLOPT_HEADER, 0, nullptr},     {CURLOPT_NOPROGRESS, 0, nullptr},
        {CURLOPT_NOSIGNAL, 1, nullptr},   {CURLOPT_AUTOREFERER, 1, nullptr},
        {CURLOPT_ACCEPT_ENCODING, 0, ""}, {CURLOPT_UNRESTRICTED_AUTH, 1, nullptr},
        {CURLOPT_MAXREDIRS, 0, nullptr},  {CURLOPT_ERRORBUFFER, 0, m_errorBuffer},
    };
    for (const auto& o : further) {
        // Tests the result of the step before, first that of the debug options and then that of
        // the previous entry; the last entry is tested after the loop.
        if (result != 0) {
            return result;
        }
        result = o.pointer != nullptr ? setOption(o.option, o.pointer, 'W', CTRANSPORT_ERROR_CONFIG)
                                      : setOption(o.option, o.number, 'W', CTRANSPORT_ERROR_CONFIG);
    }
    if (result != 0) {
        return result;
    }

    // Read before the first handshake, because the certificate callbacks consult it for stores and
    // trust mode.
    result = InitializePolicyInfo();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "InitializePolicyInfo", result);
        return result;
    }

    // One index for the process, taken once even when transports are built
    // on several threads.
    static const int exDataIndex = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    sm_iEC_KEY_idx = exDataIndex;
    if (sm_iEC_KEY_idx == -1) {
        APPLOG_RETURN_CODE('E', "EC_KEY_get_ex_new_index", CTRANSPORT_ERROR_INIT);
        return CTRANSPORT_ERROR_INIT;
    }
    // A copy of the default method, so that everything but signing stays as OpenSSL does it and
    // the shared default is not changed.
    m_pEcKeyMethod.reset(EC_KEY_METHOD_new(EC_KEY_get_default_method()));
    if (m_pEcKeyMethod == nullptr) {
        APPLOG_RETURN_CODE('E', "EC_KEY_METHOD_new", CTRANSPORT_ERROR_INIT);
        return CTRANSPORT_ERROR_INIT;
    }
    // The set call replaces all three signing functions together, so the default set-up function
    // is fetched and put back unchanged beside the two new ones.
    int (*signSetup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
    EC_KEY_METHOD_get_sign(EC_KEY_get_default_method(), nullptr, &signSetup, nullptr);
    EC_KEY_METHOD_set_sign(m_pEcKeyMethod.get(), EcdsaSign, signSetup, EcdsaSignSig);
    // EC_KEY_new and EC_KEY_set_method: the method is set on a key without an
    // engine, so no engine's method can take its place.
    m_pECKEY.reset(EC_KEY_new());
    if (m_pECKEY == nullptr || EC_KEY_set_method(m_pECKEY.get(), m_pEcKeyMethod.get()) != 1) {
        APPLOG_RETURN_CODE('E', "EC_KEY_new_method", CTRANSPORT_ERROR_INIT);
        return CTRANSPORT_ERROR_INIT;
    }
    // The key just points back at the transport and does not own it. EcdsaSignSig fails when this
    // pointer is missing.
    EC_KEY_set_ex_data(m_pECKEY.get(), sm_iEC_KEY_idx, this);
    return 0;
}

// The handle, the lists, the key and the methods go after this, in the
// order their declaration gives.
CTransportCurlStatic::~CTransportCurlStatic()
{
    // Wiped while the buffers still exist; the member destructors would free them with their
    // contents. The base destructor does the same for the request string and the response data.
    wipePostBuffer();
    clearLocalTransferBuffers();
    SecureWipeText(m_sessionCookie);
}

long CTransportCurlStatic::setOption(CURLoption option, long value, char importance, long failure)
{
    // curl_easy_setopt is variadic and reads a long for these options, so the value must have
    // exactly that type. Callers write 0L and not 0, which would also fit the pointer overload and
    // be ambiguous.
    CURLcode rc = curl_easy_setopt(m_curl.get(), option, value);
    if (rc != CURLE_OK) {
        APPLOG_RETURN_CODE_MSG(importance, "curl_easy_setopt", failure, "%d: %s", static_cast<int>(option),
                               curl_easy_strerror(rc));
        return failure;
    }
    return 0;
}

long CTransportCurlStatic::setOption(CURLoption option, const void* value, char importance, long failure)
{
    // libcurl copies most strings given to it but keeps the bare pointer for lists, the post body
    // and the error buffer. Those have to outlive their use by the handle.
    CURLcode rc = curl_easy_setopt(m_curl.get(), option, value);
    if (rc != CURLE_OK) {
        APPLOG_RETURN_CODE_MSG(importance, "curl_easy_setopt", failure, "%d: %s", static_cast<int>(option),
                               curl_easy_strerror(rc));
        return failure;
    }
    return 0;
}

long CTransportCurlStatic::setFunction(CURLoption option, void* function, char importance, long failure)
{
    // Passing a function as a data pointer relies on both having the same form, as they do on
    // POSIX systems.
    return setOption(option, static_cast<const void*>(function), importance, failure);
}

// --- Option setters ---------------------------------------------------------

long CTransportCurlStatic::SetPeerURL(const std::string& url, bool cache)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // The base goes first because the text for libcurl is read back from the parsed URL, not from
    // the argument.
    long result = CTransport::SetPeerURL(url, cache);
    if (result != 0) {
        return result;
    }
    std::string composed;
    // Spaces alone are escaped: "a b" becomes "a%20b". The rest passes unchanged, so an existing
    // "%20" is not encoded a second time.
    for (char c : GetPeerURL()) {
        composed += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    if (composed.empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    m_urlBuffer = composed;
    return setOption(CURLOPT_URL, m_urlBuffer.c_str(), 'E', CTRANSPORT_ERROR_SET_PEER);
}

long CTransportCurlStatic::SetConnectTimeout(int seconds)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // SetReceiveTimeout adds this value to its own. A new connect time does not recompute a total
    // set earlier, so set connect first and receive after it.
    m_connectTimeoutCopy = seconds;
    long result =
        setOption(CURLOPT_CONNECTTIMEOUT, static_cast<long>(seconds), 'E', CTRANSPORT_ERROR_SET_TIMEOUT);
    if (result != 0) {
        return result;
    }
    return CTransport::SetConnectTimeout(seconds);
}

long CTransportCurlStatic::SetReceiveTimeout(int seconds)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // libcurl's limit covers the whole transfer, connecting included, so the connect time is
    // added: 30 with a connect time of 8 gives 38. The base stores that total, and
    // GetReceiveTimeout returns 38, not 30.
    const int total = seconds + m_connectTimeoutCopy;
    long result = setOption(CURLOPT_TIMEOUT, static_cast<long>(total), 'E', CTRANSPORT_ERROR_SET_TIMEOUT);
    if (result != 0) {
        return result;
    }
    return CTransport::SetReceiveTimeout(total);
}

// Signing with a smart card or a keychain prompt can take the user a while,
// so a client-certificate request waits at least 120 s for its answer; a
// profile that sets "AuthenticationTimeout" has already chosen the wait.
void CTransportCurlStatic::raiseReceiveTimeoutForClientCert()
{
    const int floor = static_cast<int>(kClientCertWaitSeconds);
    const int seconds = GetReceiveTimeout() > floor ? GetReceiveTimeout() : floor;
    PreferenceMgr* manager = PreferenceMgr::acquireInstance();
    if (manager == nullptr) {
        APPLOG_RETURN_CODE('W', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        // Without the manager there is no telling whether a profile chose the wait, so the current
        // one is left alone.
        return;
    }
    long rc = 0;
    bool available = false;
    {
        // Read under the manager's lock: a load on another thread replaces
        // the object.
        PreferenceMgr::Hold hold(*manager);
        Preference* preference = nullptr;
        rc = manager->getPreference(AuthenticationTimeout, preference);
        // Just this flag leaves the block; the preference pointer must not be used once the lock
        // is gone.
        available = rc == 0 && preference != nullptr && preference->getPreferenceAttribute(Available);
    }
    manager->releaseInstance();
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('W', "PreferenceMgr::getPreference", rc, "AuthenticationTimeout");
        return;
    }
    // Not available means that the profile did not set the time, so the longer wait may be
    // applied.
    if (!available) {
        SetReceiveTimeout(seconds);
    }
}

long CTransportCurlStatic::SetHttpUserAgent(const std::string& userAgent)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (userAgent.empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    m_userAgentBuffer = userAgent;
    long result =
        setOption(CURLOPT_USERAGENT, m_userAgentBuffer.c_str(), 'E', CTRANSPORT_ERROR_SET_USERAGENT);
    if (result != 0) {
        return result;
    }
    return CTransport::SetHttpUserAgent(userAgent);
}

long CTransportCurlStatic::SetUseHttpGet(bool useGet)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // Each branch switches its own method on instead of switching the other off: in libcurl,
    // setting HTTPGET to 1 also takes a handle back from POST.
    long result = useGet ? setOption(CURLOPT_HTTPGET, 1L, 'E', CTRANSPORT_ERROR_SET_GETREQ)
                         : setOption(CURLOPT_POST, 1L, 'E', CTRANSPORT_ERROR_SET_POSTREQ);
    if (result != 0) {
        return result;
    }
    return CTransport::SetUseHttpGet(useGet);
}

long CTransportCurlStatic::SetHttpVersion(const std::string& version)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // A text other than "1.0" or "1.1" keeps this value, which lets libcurl choose the version.
    long value = CURL_HTTP_VERSION_NONE;
    if (version == "1.0") {
        value = CURL_HTTP_VERSION_1_0;
    } else if (version == "1.1") {
        value = CURL_HTTP_VERSION_1_1;
    }
    long result = setOption(CURLOPT_HTTP_VERSION, value, 'E', CTRANSPORT_ERROR_SET_HTTP_VERSION);
    if (result != 0) {
        return result;
    }
    return CTransport::SetHttpVersion(version);
}

long CTransportCurlStatic::AddRequestHeader(const std::string& name, const std::string& value,
                                            bool persistent)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (name.empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    const std::string line = name + ": " + value;
    // Appending to an empty list creates its head, so the list has to be handed to libcurl again
    // below. libcurl does not copy it, and m_headerList must stay alive while the handle points at
    // it.
    if (!curlshared::AppendToList(m_headerList, line.c_str())) {
        APPLOG_RETURN_CODE('E', "curl_slist_append", CTRANSPORT_ERROR_ADD_HEADER);
        return CTRANSPORT_ERROR_ADD_HEADER;
    }
    long result = setOption(CURLOPT_HTTPHEADER, m_headerList.get(), 'E', CTRANSPORT_ERROR_ADD_HEADER);
    if (result != 0) {
        return result;
    }
    // Recorded last, once libcurl has the line; OnRequestHeaderRemoved later rebuilds the list
    // from these records.
    return CTransport::AddRequestHeader(name, value, persistent);
}

long CTransportCurlStatic::OnRequestHeaderRemoved()
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    curlshared::CurlList rebuilt;
    // A libcurl list has no call to drop one entry, so the remaining lines go into a new list in
    // their stored order. When no line is left the list is null, which clears the custom headers
    // on the handle.
    for (const auto& header : m_requestHeaders) {
        if (!curlshared::AppendToList(rebuilt, header.first.c_str())) {
            APPLOG_RETURN_CODE('E', "curl_slist_append", CTRANSPORT_ERROR_ADD_HEADER);
            return CTRANSPORT_ERROR_ADD_HEADER;
        }
    }
    long result = setOption(CURLOPT_HTTPHEADER, rebuilt.get(), 'E', CTRANSPORT_ERROR_ADD_HEADER);
    if (result != 0) {
        return result;
    }
    // The old list goes only once the handle holds the new one.
    m_headerList = std::move(rebuilt);
    return 0;
}

long CTransportCurlStatic::SetProxy(const ProxyIfc* proxy)
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // Unlike the base version, which drops its copy on null, this one refuses it; SetNoProxy is
    // the way to a direct connection here.
    if (proxy == nullptr) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // With an empty host the handle keeps the proxy host it has, while port, scheme and
    // credentials are still set below.
    if (!proxy->getProxyHost().empty()) {
        long result =
            setOption(CURLOPT_PROXY, proxy->getProxyHost().c_str(), 'E', CTRANSPORT_ERROR_SET_PROXY);
        if (result != 0) {
            return result;
        }
    }
    {
        // A proxy named without a port is left to libcurl's default
        // (ProxyIfc::DefaultPort, which its credentials' binding fills in):
        // 0 clears a port an earlier proxy on this handle set.
        const long port =
            proxy->getProxyPort().empty() ? 0L : static_cast<long>(atoi(proxy->getProxyPort().c_str()));
        long result = setOption(CURLOPT_PROXYPORT, port, 'W', CTRANSPORT_ERROR_SET_PROXY);
        if (result != 0) {
            return result;
        }
    }
    // Credentials answer only a 407 that asks for the proxy's own scheme: with
    // CURLAUTH_ONLY libcurl sends nothing unasked (its default is Basic, at
    // once, to any proxy), and a challenge of another scheme ends the
    // request with the proxy's 407 for the dialogue to read.
    const unsigned long scheme = proxy->getProxyType() == Proxy_NTLM ? CURLAUTH_NTLM : CURLAUTH_BASIC;
    long result = setOption(CURLOPT_PROXYAUTH, static_cast<long>(scheme | CURLAUTH_ONLY), 'W',
                            CTRANSPORT_ERROR_SET_PROXY);
    if (result != 0) {
        return result;
    }
    {
        // A proxy without credentials clears the last one's, so they never
        // reach another proxy. NTLM takes the domain in front of the user.
        // Each decrypted copy is wiped as soon as libcurl has its own. A
        // password typed for a stronger scheme than the proxy now asks for
        // stays home too (Basic would carry it in clear base64): the proxy's
        // 407 comes back and the user is asked for this scheme. Credentials
        // typed for another proxy, or for settings naming none (libcurl
        // would go through the handle's last proxy or the environment's),
        // stay home as well.
        ProxyIfc::UnprotectedCredential user;
        ProxyIfc::UnprotectedCredential password;
        if (!proxy->passwordStepsDown() && proxy->credentialsAnswerHere()) {
            user = proxy->getProxyUser();
        }
        // The name stays empty when the credentials may not go to this proxy, and then both
        // options below are set to null. The plain name just shows that a user is stored; what is
        // sent is the qualified form.
        if (user.length() != 0) {
            user = proxy->getProxyQualifiedUser();
            password = proxy->getProxyPswd();
        }
        result = setOption(CURLOPT_PROXYUSERNAME, user.length() != 0 ? user.c_str() : nullptr, 'W',
                           CTRANSPORT_ERROR_SET_PROXY);
        if (result == 0) {
            result = setOption(CURLOPT_PROXYPASSWORD, password.length() != 0 ? password.c_str() : nullptr, 'W',
                               CTRANSPORT_ERROR_SET_PROXY);
        }
        if (result != 0) {
            return result;
        }
    }
    // The copy is taken last, so the stored proxy changes after libcurl has accepted all of its
    // settings. Later code reads the type from that copy.
    return CTransport::SetProxy(proxy);
}

long CTransportCurlStatic::SetNoProxy()
{
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // The empty text also keeps libcurl from taking a proxy from the environment.
    long result = setOption(CURLOPT_PROXY, "", 'E', CTRANSPORT_ERROR_SET_PROXY);
    if (result == 0) {
        result = setOption(CURLOPT_PROXYPORT, 0L, 'W', CTRANSPORT_ERROR_SET_PROXY);
    }
    if (result != 0) {
        return result;
    }
    return CTransport::SetNoProxy();
}

long CTransportCurlStatic::SetGroupURLCookie(const std::string& cookie)
{
    if (cookie.empty()) {
        return CTRANSPORT_ERROR_SET_PROXY;
    }
    long result = setOption(CURLOPT_COOKIE, cookie.c_str(), 'E', CTRANSPORT_ERROR_SET_PROXY);
    if (result == 0) {
        // Kept because prepareTransfer sets the cookie option anew for each request; it uses this
        // text when there is no session cookie.
        m_groupURLCookie = cookie;
    }
    return result;
}

long CTransportCurlStatic::SetGwpassCookie(const std::string& cookie)
{
    // Nothing reaches libcurl until prepareTransfer, which prefers this cookie to the group one.
    // "abc" is stored as "gwpass=abc"; an empty argument still gives "gwpass=", which is not empty
    // and so also takes precedence.
    std::string value = "gwpass=" + cookie;
    SecureWipeText(m_sessionCookie);
    m_sessionCookie = value;
    // The assignment made a second copy of the secret, so the temporary is wiped as well.
    SecureWipeText(value);
    return 0;
}

bool CTransportCurlStatic::SetClientCert(CCertificate* certificate)
{
    if (IsClientAuthCertNeeded() && GetClientCert() == nullptr && certificate != nullptr) {
        // A duplicate keeps the options but has no open connections, so the next request makes a
        // new handshake in which the certificate can be offered. A connection made without a
        // certificate would otherwise be reused.
        CURL* duplicate = curl_easy_duphandle(m_curl.get());
        if (duplicate == nullptr) {
            APPLOG_RETURN_CODE('E', "curl_easy_duphandle", CTRANSPORT_ERROR_INIT);
            return false;
        }
        // Frees the old handle and closes its connections. When the duplicate fails, the old
        // handle and the stored certificate remain as they were.
        m_curl.reset(duplicate);
    }
    return CTransport::SetClientCert(certificate);
}

std::string CTransportCurlStatic::URIEncode(const std::string& text)
{
    // libcurl allocates the escaped text and the holder frees it. A failure gives an empty string,
    // just like empty input.
    curlshared::CurlText escaped(curl_easy_escape(m_curl.get(), text.c_str(), static_cast<int>(text.size())));
    if (escaped == nullptr) {
        return std::string();
    }
    return std::string(escaped.get());
}

std::string CTransportCurlStatic::getUserName()
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[512];
    int rc = getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found);
    // A missing entry is no error for getpwuid_r: it returns 0 and leaves found null, so both are
    // tested. An entry that does not fit the 512 bytes gives an error code and, with it, an empty
    // name.
    if (rc != 0 || found == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "getpwuid_r", CTRANSPORT_ERROR_UNEXPECTED, "%d", rc);
        return std::string();
    }
    APPLOG_DEBUG('I', "PasswordEntry username is %s", found->pw_name);
    // The name points into the local buffer, so it has to be copied into the returned string.
    return found->pw_name;
}

// --- Request execution ------------------------------------------------------

long CTransportCurlStatic::SendRequest()
{
    URL url;
    url.setURL(GetPeerURL());
    if (!isInitialized()) {
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (url.getHost().empty()) {
        return CTRANSPORT_ERROR_PEER_NOT_SPECIFIED;
    }

    // Taken before setRequestBody, which may rewrite the peer URL. endTransfer needs the very same
    // host and port text to remove the pinned entry.
    const std::string hostPort = url.getHostAndPort(true);
    bool pinned = false;
    long result = pinPeerAddress(url.getHost(), hostPort, pinned);
    if (result != 0) {
        return result;
    }
    bool posted = false;
    result = setRequestBody(posted);
    if (result != 0) {
        return result;
    }
    // Holds the jar's cookies between prepareTransfer, which may fill it, and endTransfer, which
    // gives it back.
    curl_slist* cookiesAside = nullptr;
    result = prepareTransfer(posted, cookiesAside);
    if (result != 0) {
        return result;
    }

    CURLcode rc = CURLE_OK;
    bool certRefused = false;
    result = performWithRetries(rc, certRefused);
    // Runs before the outcome is looked at, so the handle is put back after failed transfers as
    // well as good ones.
    endTransfer(pinned, hostPort, posted, cookiesAside);
    // These flags come before libcurl's code, which would report both cases as the same write
    // error. They must be read before clearLocalTransferBuffers resets them.
    if (m_bodyTooLarge) {
        result = CTRANSPORT_ERROR_SET_RESPONSE_DATA;
        APPLOG_RETURN_CODE_MSG('E', "CTransportCurlStatic::CurlDataCB", result,
                               "Answer refused: more than %zu bytes (decoded)",
                               m_fileDownloader.is_open() ? m_downloadSizeLimit : m_answerSizeLimit);
    } else if (m_fileWriteFailed) {
        // libcurl only sees a short write; the cause is the file's.
        result = CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED;
        APPLOG_RETURN_CODE('E', "CTransportCurlStatic::CurlDataCB", result);
    }
    if (certRefused || result != 0) {
        // Nothing of a refused or broken exchange stays readable: the fields of the previous
        // response go too.
        clearResponseBuffers();
        clearLocalTransferBuffers();
        return result;
    }
    return readResponse(rc);
}

// Connect to the address the caller resolved, keep the name for TLS.
long CTransportCurlStatic::pinPeerAddress(const std::string& host, const std::string& hostPort, bool& pinned)
{
    // Needs a name in the URL and a resolved address. A URL that already holds an address has
    // nothing to look up, and an all-zero address means that libcurl resolves the name itself.
    if (!curlshared::IsAddressLiteral(host) && !IsAllZero(m_peerAddress)) {
        CIPAddr address(m_peerAddress);
        // libcurl expects host, port and address joined by colons, so "gw:443" becomes "gw:443:"
        // followed by the address.
        const std::string entry = hostPort + ":" + address.getIPAddrStr();
        // Appended behind the removal line an earlier request left. libcurl works through the list
        // in order, so "-gw:443" drops the old address before the new one is added.
        if (!curlshared::AppendToList(m_resolveList, entry.c_str())) {
            APPLOG_RETURN_CODE('E', "curl_slist_append", CTRANSPORT_ERROR_SET_RESOLVE_LIST);
            return CTRANSPORT_ERROR_SET_RESOLVE_LIST;
        }
        for (curl_slist* item = m_resolveList.get(); item != nullptr; item = item->next) {
            APPLOG_VERBOSE('I', CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_1,
                           "Populating resolve cache for next request with entry: %s", item->data);
        }
        long result = setOption(CURLOPT_RESOLVE, m_resolveList.get(), 'E', CTRANSPORT_ERROR_SET_RESOLVE_LIST);
        if (result != 0) {
            return result;
        }
        // Set once the handle holds the list, so endTransfer removes just what was really pinned.
        pinned = true;
    } else {
        APPLOG_VERBOSE('I', CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_1, "Not populating resolve cache for host: %s",
                       host.c_str());
    }
    return 0;
}

// The request string as the query (GET) or the body (POST); posted is set
// once the body buffer holds it.
long CTransportCurlStatic::setRequestBody(bool& posted)
{
    // A POST without a body is refused, while a GET without a query is fine and goes out with the
    // URL as it is.
    if (!GetUseHttpGet() && GetRequestString().empty()) {
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (GetRequestString().empty()) {
        return 0;
    }
    if (GetUseHttpGet()) {
        // The cached URL keeps the query, but never an address in place of
        // the name the server certificate is judged against.
        const bool keepsName = m_cachedPeerURL.getHost() == m_peerURL.getHost();
        // Peer URL "x" and request "a=1" give "x?a=1". The joined text is wiped below, because a
        // query can hold the same credentials as a body.
        std::string withQuery = GetPeerURL() + "?" + GetRequestString();
        long result = SetPeerURL(withQuery, keepsName);
        SecureWipeText(withQuery);
        return result;
    }
    // The old body is wiped first, because the assignment may move to a larger block and free the
    // old one.
    wipePostBuffer();
    const std::string& body = GetRequestString();
    // The terminating zero is copied too, as libcurl measures the body with strlen when no size is
    // set: "a=1" takes 4 bytes here and sends 3. libcurl keeps the pointer, so the buffer must not
    // change until the transfer ends.
    m_postBuffer.assign(body.c_str(), body.c_str() + strlen(body.c_str()) + 1);
    posted = true;
    long result = setOption(CURLOPT_POSTFIELDS, m_postBuffer.data(), 'E', CTRANSPORT_ERROR_SET_POSTREQ);
    if (result != 0) {
        wipePostBuffer();
    }
    return result;
}

// Timeouts, cookies and headers of this request; a failure wipes the body.
long CTransportCurlStatic::prepareTransfer(bool posted, curl_slist*& cookiesAside)
{
    if (GetClientCert() != nullptr) {
        // libcurl's connect time includes the TLS handshake, and that is where the client's
        // signature is made; a short limit would cut off a user still at the prompt. It is raised
        // before the receive time, which is built on it.
        if (GetConnectTimeout() < static_cast<int>(kClientCertWaitSeconds)) {
            SetConnectTimeout(static_cast<int>(kClientCertWaitSeconds));
        }
        raiseReceiveTimeoutForClientCert();
    }

    clearLocalTransferBuffers();
    // Set for each request, so that one to another origin carries none.
    const std::string* cookieText = GetCookiesWithheld()       ? nullptr
                                    : !m_sessionCookie.empty() ? &m_sessionCookie
                                                               : &m_groupURLCookie;
    {
        // Null takes a cookie set for an earlier request off the handle, and an empty text is
        // treated the same way. The session cookie stands in for the group cookie; the two are not
        // sent together.
        long result = setOption(CURLOPT_COOKIE,
                                cookieText == nullptr || cookieText->empty() ? nullptr : cookieText->c_str(),
                                'E', CTRANSPORT_ERROR_SET_OPTION);
        if (result != 0) {
            if (posted) {
                wipePostBuffer();
            }
            return result;
        }
    }
    // Replaced, not added: one line per request would pile up on the list.
    long result = ReplaceRequestHeader("Expect", "");
    if (result != 0) {
        if (posted) {
            wipePostBuffer();
        }
        return result;
    }

    // Nor any of the jar's; whatever that origin sets goes with it.
    if (GetCookiesWithheld() && !curlshared::SetCookiesAside(m_curl.get(), cookiesAside)) {
        if (posted) {
            wipePostBuffer();
        }
        return CTRANSPORT_ERROR_SET_OPTION;
    }
    // Setting the jar aside was the last step that can fail, so cookies set aside by a successful
    // call meet their endTransfer.
    return 0;
}

// The transfer, again on a timeout or a retried status while retries and
// the total retry time last; certRefused when the server certificate was.
long CTransportCurlStatic::performWithRetries(CURLcode& rc, bool& certRefused)
{
    long result = 0;
    // Counts anew for each request. The value is the number of repeats, so one request makes at
    // most one attempt more than that.
    m_retriesLeft = static_cast<int>(sm_uiMaxRetries);
    m_certVerifyError = 0;
    const uint32_t start = GetCurrentTimeMillis();
    for (;;) {
        // Each attempt keeps only its own transfer.
        clearLocalTransferBuffers();
        rc = curl_easy_perform(m_curl.get());
        // Emptied after logging, so that the text of one attempt is not logged for the next.
        if (rc != CURLE_OK && m_errorBuffer[0] != '\0') {
            APPLOG_DEBUG('E', "CURL error: %d = %s", static_cast<int>(rc), m_errorBuffer);
            memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
        }
        // PeerCertVerifyCB left the exact reason here, where libcurl knows just a failed
        // handshake. It is tested before the retry rules, as the same certificate would be refused
        // again.
        if (m_certVerifyError != 0) {
            result = TranslateCertificateErrors(m_certVerifyError);
            m_certVerifyError = 0;
            certRefused = true;
            break;
        }
        // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFFF0
        // to 0x10 gives 0x20, or 32 ms. The time is checked between attempts, so it stops a new
        // one from starting but does not cut short the one that runs.
        if (m_retriesLeft <= 0 ||
            static_cast<uint32_t>(GetCurrentTimeMillis() - start) >= sm_uiTotalRetryTime) {
            break;
        }
        if (rc == CURLE_HTTP_RETURNED_ERROR) {
            long status = 0;
            CURLcode info = curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
            if (info != CURLE_OK) {
                result = mapCurlError(info);
                APPLOG_RETURN_CODE('E', "curl_easy_getinfo", result);
                break;
            }
            if (!IsRetriedStatus(status)) {
                // Leaves result at 0 and the HTTP error in rc, for readResponse to turn into a
                // status and an error code.
                break;
            }
        } else if (rc != CURLE_OPERATION_TIMEDOUT) {
            break;
        }
        --m_retriesLeft;
    }
    // Non-zero stands for a refused certificate or an unreadable status. An ordinary transfer
    // failure travels in rc instead, so a caller has to look at both.
    return result;
}

// Undoes what the request set for itself alone: the cookies set aside, the
// pinned address and the body.
void CTransportCurlStatic::endTransfer(bool pinned, const std::string& hostPort, bool posted,
                                       curl_slist* cookiesAside)
{
    // Tests the same setting as prepareTransfer, so the setting must not change between the two
    // calls.
    if (GetCookiesWithheld()) {
        curlshared::RestoreCookies(m_curl.get(), cookiesAside);
    }

    if (pinned) {
        // The next request that pins a name first drops the one pinned now.
        const std::string removal = "-" + hostPort;
        // A leading minus tells libcurl to drop an entry: "gw:443" becomes "-gw:443". libcurl
        // reads the list when a transfer starts, so the list can be replaced here, and the removal
        // takes effect with the next request.
        m_resolveList.reset(curl_slist_append(nullptr, removal.c_str()));
        setOption(CURLOPT_RESOLVE, m_resolveList.get(), 'W', CTRANSPORT_ERROR_SET_RESOLVE_LIST);
    }
    if (posted) {
        // The bytes are overwritten but the storage stays, so the pointer that libcurl still holds
        // does not dangle.
        wipePostBuffer();
    }
}

// The response of a finished transfer: its status, headers and body.
long CTransportCurlStatic::readResponse(CURLcode rc)
{
    // Whatever the outcome, the response fields are this response's own: an
    // earlier response's cookies, Location or challenges never stay behind.
    clearResponseBuffers();
    bool proxyRefused = false;
    std::string code;
    long result = 0;
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        CURLcode info = curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (info != CURLE_OK) {
            result = mapCurlError(info);
            APPLOG_RETURN_CODE('E', "curl_easy_getinfo", result);
            clearLocalTransferBuffers();
            return result;
        }
        // A status here means that the gateway, or a plain proxy, did answer. Its headers are kept
        // for the caller, although the call returns an error.
        if (status != 0) {
            setResponseHeaders(code);
            // Set after the headers were parsed, so libcurl's status is what counts whatever the
            // parser found.
            m_responseHeader.setResponseCode(std::to_string(status));
            // A 502 has a code of its own; a 404 or 503, for instance, gives the general HTTP
            // error, and the caller reads the number from the response header.
            result = status == 502 ? CTRANSPORT_ERROR_BAD_GATEWAY : CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
            APPLOG_RETURN_CODE_MSG('E', "curl_easy_perform", result, "HTTP status code received %ld", status);
            clearLocalTransferBuffers();
            return result;
        }
        // An HTTP error without a status of the gateway's comes from the step before it, the
        // proxy's answer to the tunnel request.
        proxyRefused = true;
    } else if (rc != CURLE_OK) {
        // A proxy that refuses the tunnel ends the transfer before any
        // answer of the gateway; its challenge is what the caller needs.
        long connectCode = 0;
        // The null test comes first and the type second, so libcurl is asked for the tunnel status
        // just when a proxy is in use. A tunnel status other than 407 is reported through
        // libcurl's own error.
        if (m_pProxy != nullptr && m_pProxy->getProxyType() != Proxy_None &&
            curl_easy_getinfo(m_curl.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK &&
            connectCode == 407) {
            proxyRefused = true;
        } else {
            result = mapCurlError(rc);
            APPLOG_RETURN_CODE_MSG('E', "curl_easy_perform", result, "%d : %s", static_cast<int>(rc),
                                   curl_easy_strerror(rc));
            // Headers that arrived before the failure are still made available; the result is
            // already settled by the mapped error.
            setResponseHeaders(code);
            clearLocalTransferBuffers();
            return result;
        }
    }

    result = setResponseHeaders(code);
    if (proxyRefused) {
        return readProxyRefusal(result);
    }
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "setResponseHeaders", CTRANSPORT_ERROR_SET_RESPONSE_HEADER);
        clearLocalTransferBuffers();
        return CTRANSPORT_ERROR_SET_RESPONSE_HEADER;
    }
    // An empty or non-numeric code gives 0 and falls outside the success range, so no body is
    // taken.
    const int status = atoi(m_responseHeader.getResponseCode().c_str());
    // The body is handed over for a 2xx status alone. A 302 returns 0 with its headers, and its
    // body is wiped below.
    if (status >= 200 && status <= 299) {
        result = setResponseData();
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "setResponseData", result);
            clearLocalTransferBuffers();
            return result;
        }
    }
    // Comes after setResponseData, which has moved the body out by then; what is wiped here is
    // what nobody took.
    clearLocalTransferBuffers();
    return 0;
}

// The proxy's answer to the tunnel request; headersResult is what reading
// its headers gave.
long CTransportCurlStatic::readProxyRefusal(long headersResult)
{
    long connectCode = 0;
    // libcurl keeps the tunnel's status apart from the status of the request itself, which stays 0
    // when the tunnel was refused.
    CURLcode info = curl_easy_getinfo(m_curl.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (info != CURLE_OK) {
        long result = mapCurlError(info);
        APPLOG_RETURN_CODE('E', "curl_easy_getinfo", result);
        clearLocalTransferBuffers();
        return result;
    }
    // The proxy's status takes the place of the gateway's, so a caller that looks at the response
    // sees a 407, for example, together with the challenges from the same headers.
    m_responseHeader.setResponseCode(std::to_string(connectCode));
    clearLocalTransferBuffers();
    // Any refusal of the tunnel (a 407, or another status such as the 401
    // some proxies send for credentials they no longer take) is a failure:
    // the request never reached the peer.
    if (connectCode < 200 || connectCode > 299) {
        m_tunnelRefused = true;
        APPLOG_RETURN_CODE_MSG('E', "curl_easy_perform", CTRANSPORT_ERROR_HTTP_RETURNED_ERROR,
                               "HTTP status code received %ld", connectCode);
        return CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
    }
    // A 2xx tunnel status is no refusal, so the result depends on the headers alone.
    return headersResult != 0 ? CTRANSPORT_ERROR_SET_RESPONSE_HEADER : 0;
}

long CTransportCurlStatic::setResponseHeaders(std::string& code)
{
    for (Chunk& chunk : m_headerChunks) {
        const char* text = reinterpret_cast<const char*>(chunk.data.get());
        // A chunk has no terminating zero, so its length bounds the scan. The text is appended,
        // which is why clearResponseBuffers has to empty the raw header before a response is read.
        m_rawResponseHeader += std::string(text, strnlen(text, chunk.length));
    }
    m_headerChunks.clear();
    if (!m_responseHeader.set(m_rawResponseHeader)) {
        // A block that cannot be parsed leaves code as the caller passed it, while the raw text
        // stays available.
        return CTRANSPORT_ERROR_UNKNOWN;
    }
    code = m_responseHeader.getResponseCode();
    return 0;
}

long CTransportCurlStatic::setResponseData()
{
    // A download went to its file as it came; an answer is handed over
    // whole, without a second copy.
    if (m_bodyLength == 0 || m_fileDownloader.is_open()) {
        return 0;
    }
    clearResponseData();
    // Both holders free with free(), so the block changes hands without a copy. The length passed
    // on is the part in use, which can be less than what was allocated.
    m_pResponseData = std::move(m_body);
    m_responseDataLength = m_bodyLength;
    // Length and capacity return to 0 with the pointer, so the data callback sees no room and
    // allocates before its next write.
    m_bodyLength = 0;
    m_bodyCapacity = 0;
    return 0;
}

long CTransportCurlStatic::mapCurlError(CURLcode code)
{
    switch (code) {
        case CURLE_OK:
            return 0;
        case CURLE_FAILED_INIT:
            return CTRANSPORT_ERROR_INIT;
        case CURLE_URL_MALFORMAT:
            return CTRANSPORT_ERROR_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
            return CTRANSPORT_ERROR_HOST_RESOLUTION;
        case CURLE_COULDNT_CONNECT:
            return CTRANSPORT_ERROR_CONNECT_FAILED;
        case CURLE_PARTIAL_FILE:
            return CTRANSPORT_ERROR_PARTIAL_DATA;
        case CURLE_WRITE_ERROR:
            // Too large a body and a failed file write have had their own codes in SendRequest; a
            // write error that gets here has another cause, such as a failed allocation in a
            // callback.
            return CTRANSPORT_ERROR_PARSE_RESPONSE;
        case CURLE_OPERATION_TIMEDOUT:
            return CTRANSPORT_ERROR_TIMEOUT;
        case CURLE_SSL_CONNECT_ERROR:
            // libcurl reports a failed client signature as a plain handshake error. The flags that
            // noteSignFailure set tell a signing fault and a wrong password from a real protocol
            // failure.
            if (m_certSignError) {
                APPLOG_DEBUG('E', "user cert SignHash error");
                return CTRANSPORT_ERROR_USER_CERT_SIGNHASH;
            }
            if (m_certPasswordError) {
                APPLOG_DEBUG('I', "user cert password error");
                return CTRANSPORT_ERROR_USER_CERT_PASSWORD;
            }
            return CTRANSPORT_ERROR_SSL_HANDSHAKE;
        case CURLE_GOT_NOTHING:
            return CTRANSPORT_ERROR_EMPTY_REPLY;
        case CURLE_SEND_ERROR:
            return CTRANSPORT_ERROR_SEND_FAILED;
        case CURLE_RECV_ERROR:
            return CTRANSPORT_ERROR_RECV;
        case CURLE_SSL_CERTPROBLEM:
            return CTRANSPORT_ERROR_USER_CERT;
        case CURLE_SSL_CIPHER:
            return CTRANSPORT_ERROR_CIPHER_LIST;
        case CURLE_PEER_FAILED_VERIFICATION:
            return CTRANSPORT_ERROR_PEER_CERT;
        // Also takes CURLE_ABORTED_BY_CALLBACK, so an exchange abandoned by its owner comes back
        // as an unknown connection error.
        default:
            return CTRANSPORT_ERROR_CONN_UNKNOWN;
    }
}

void CTransportCurlStatic::clearLocalTransferBuffers()
{
    clearResponseHeaderList();
    if (m_body != nullptr) {
        // Wipes the part in use, so it has to come before the length is reset.
        SecureWipe(m_body.get(), m_bodyLength);
    }
    m_body.reset();
    m_bodyLength = 0;
    m_bodyCapacity = 0;
    // The size limit starts from 0 again for each attempt; bytes of an attempt that timed out do
    // not count against the next.
    m_bodyReceived = 0;
    m_bodyTooLarge = false;
    m_fileWriteFailed = false;
}

void CTransportCurlStatic::clearResponseHeaderList()
{
    for (Chunk& chunk : m_headerChunks) {
        // Header blocks carry Set-Cookie lines with the session cookie.
        SecureWipe(chunk.data.get(), chunk.length);
    }
    m_headerChunks.clear();
}

void CTransportCurlStatic::wipePostBuffer()
{
    if (!m_postBuffer.empty()) {
        // The vector keeps its size and storage, and libcurl may still hold its address.
        SecureWipe(m_postBuffer.data(), m_postBuffer.size());
    }
}

// --- libcurl callbacks ------------------------------------------------------

size_t CTransportCurlStatic::CurlDataCB(char* data, size_t size, size_t count, void* transport)
{
    CTransportCurlStatic* self = static_cast<CTransportCurlStatic*>(transport);
    if (self == nullptr) {
        return 0;
    }
    const size_t length = size * count;
    // libcurl hands over decoded bytes: the limit counts what the answer
    // becomes, not what travelled. Returning less than given ends the transfer.
    const bool toFile = self->m_fileDownloader.is_open();
    // The limit follows the destination: opening a download file also raises or lowers what this
    // answer may hold.
    const size_t limit = toFile ? self->m_downloadSizeLimit : self->m_answerSizeLimit;
    // Written as a subtraction so that no sum can overflow, with min keeping the difference from
    // going below 0. With a limit of 100 and 90 received, 10 more bytes fit and 20 are refused.
    if (length > limit - std::min(limit, self->m_bodyReceived)) {
        self->m_bodyTooLarge = true;
        // The buffer is libcurl's own, and an answer may carry secrets even when it is refused.
        SecureWipe(data, length);
        return 0;
    }
    self->m_bodyReceived += length;
    if (toFile) {
        // Flushed at once: a full disk shows in this transfer's result, not
        // at the close, which reports nothing.
        self->m_fileDownloader.write(data, static_cast<std::streamsize>(length));
        self->m_fileDownloader.flush();
        if (!self->m_fileDownloader.good()) {
            // Remembers that the file was at fault; the 0 returned below would tell libcurl no
            // more than that the write fell short.
            self->m_fileWriteFailed = true;
            return 0;
        }
        return length;
    }
    // The length does not exceed the capacity, so the difference is the room left. For a first
    // chunk both are 0 and this allocates.
    if (length > self->m_bodyCapacity - self->m_bodyLength) {
        // Doubling keeps the copies few; the limit caps the size. The old
        // buffer is wiped before it goes: answers carry session secrets.
        size_t capacity = std::max<size_t>(self->m_bodyCapacity * 2, 16384);
        // A first chunk of 1000 bytes gets 16384, and a full block of 16384 grows to 32768. A
        // larger chunk gets the size it needs. Capping at the limit cannot make the block too
        // small, because the check above has already refused a body that would pass it.
        capacity = std::min(std::max(capacity, self->m_bodyLength + length), limit);
        // Taken from malloc because the holder releases with free(), also after the base class has
        // taken the block over.
        MallocBytes grown(static_cast<uint8_t*>(malloc(capacity)));
        if (grown == nullptr) {
            return 0;
        }
        if (self->m_body != nullptr) {
            memcpy(grown.get(), self->m_body.get(), self->m_bodyLength);
            SecureWipe(self->m_body.get(), self->m_bodyLength);
        }
        // Replaces and frees the old block, whose contents were copied and wiped just before. On a
        // failed allocation this is not reached, and the old block stays for the later clean-up.
        self->m_body = std::move(grown);
        self->m_bodyCapacity = capacity;
    }
    memcpy(self->m_body.get() + self->m_bodyLength, data, length);
    self->m_bodyLength += length;
    // The bytes now live in our own buffer, so the copy left in libcurl's is wiped.
    SecureWipe(data, length);
    return length;
}

// Non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK, which is not
// retried.
int CTransportCurlStatic::CurlProgressCB(void* transport, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    CTransportCurlStatic* self = static_cast<CTransportCurlStatic*>(transport);
    // libcurl calls this during the whole transfer, also while no data comes, so an abandoned
    // exchange ends without waiting for its timeout. Without a callback there is nobody to ask and
    // the transfer goes on.
    if (self == nullptr || self->m_pCallback == nullptr || !self->m_pCallback->IsExchangeAbandoned()) {
        return 0;
    }
    APPLOG_DEBUG('I', "Exchange with the gateway abandoned by its owner.");
    return 1;
}

size_t CTransportCurlStatic::CurlHeaderCB(char* data, size_t size, size_t count, void* transport)
{
    CTransportCurlStatic* self = static_cast<CTransportCurlStatic*>(transport);
    if (self == nullptr) {
        return 0;
    }
    // A header block ended while a proxy is in use: that was the proxy's
    // answer to the tunnel request, and the gateway's own block follows.
    if (!self->m_headerChunks.empty() && self->m_pProxy != nullptr &&
        self->m_pProxy->getProxyType() != Proxy_None) {
        // libcurl delivers one header line per call, and the empty line that ends a block has the
        // two bytes CR and LF. The test runs when a further line arrives, so a proxy block with
        // nothing behind it, such as a refusal, stays for readResponse.
        const Chunk& last = self->m_headerChunks.back();
        if (last.length == 2 && last.data[0] == '\r' && last.data[1] == '\n') {
            self->clearResponseHeaderList();
        }
    }
    const size_t length = size * count;
    // malloc(0) may return null, which would look like a failed allocation, so at least one byte
    // is asked for.
    MallocBytes copy(static_cast<uint8_t*>(malloc(length == 0 ? 1 : length)));
    if (copy == nullptr) {
        // Less than the length given makes libcurl end the transfer.
        return 0;
    }
    memcpy(copy.get(), data, length);
    self->m_headerChunks.push_back(Chunk{std::move(copy), length});
    return length;
}

int CTransportCurlStatic::curl_trace_cb(CURL*, curl_infotype type, char* text, size_t length, void*)
{
    // The other types are headers, bodies and TLS bytes, which can carry credentials; just
    // libcurl's own remarks go to the log.
    if (type != CURLINFO_TEXT || text == nullptr) {
        return 0;
    }
    // The text has no terminating zero, so the length must be used to make the line.
    const std::string line(text, length);
    if (curlshared::MayCarryCookie(line)) {
        return 0;
    }
    APPLOG_VERBOSE('I', CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_2, "%s", line.c_str());
    return 0;
}

CURLcode CTransportCurlStatic::SslCtxFun(CURL*, void* sslCtx, void* transport)
{
    SSL_CTX* ctx = static_cast<SSL_CTX*>(sslCtx);
    CTransportCurlStatic* self = static_cast<CTransportCurlStatic*>(transport);
    if (ctx == nullptr || self == nullptr) {
        return CURLE_FAILED_INIT;
    }
    // The protocol limits go on before anything else, and a refusal stops the connection: an error
    // from this callback ends the transfer.
    const CURLcode policy = curlshared::ApplyTlsPolicy(ctx, kVersionRefusal);
    if (policy != CURLE_OK) {
        return policy;
    }
    // Restores verification for this context, since libcurl's own check was set off. Without it a
    // client handshake would go on after a refused certificate.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Replaces OpenSSL's whole chain check with ours, so nothing else judges the chain afterwards.
    SSL_CTX_set_cert_verify_callback(ctx, PeerCertVerifyCB, self);
    // The client-certificate callback has no argument for user data and reads the transport from
    // this slot 0; both places must use the same index.
    SSL_CTX_set_ex_data(ctx, 0, self);
    SSL_CTX_set_client_cert_cb(ctx, ClientCertSetCB);

    // The algorithms offered for client signatures must be ones the certificate's key can serve,
    // so the certificate has to be set before the connection is made.
    if (self->GetClientCert() != nullptr) {
        std::vector<int> sigalgs;
        long result = self->GetClientCert()->GetSigalgList(sigalgs);
        if (result != 0 || sigalgs.empty()) {
            APPLOG_RETURN_CODE('W', "CCertificate::GetSigalgList", result);
            sigalgs.assign(std::begin(kDefaultSigalgs), std::end(kDefaultSigalgs));
        }
        // The list holds pairs of hash and key type and the count is in numbers, not pairs: the
        // default list passes 14 for its 7 pairs. A refused list is logged, and the handshake goes
        // on without it.
        if (SSL_CTX_set1_client_sigalgs(ctx, sigalgs.data(), sigalgs.size()) != 1) {
            APPLOG_DEBUG('W', "SSL_CTX_set1_client_sigalgs failed");
        }
    }
    return CURLE_OK;
}

int CTransportCurlStatic::PeerCertVerifyCB(X509_STORE_CTX* storeCtx, void* transport)
{
    CTransportCurlStatic* self = static_cast<CTransportCurlStatic*>(transport);
    if (self == nullptr || storeCtx == nullptr) {
        return 0;
    }
    // Both the reason and the verdict come from one value: 0 is stored and gives 1, which accepts;
    // a non-zero code gives 0, which makes OpenSSL end the handshake.
    self->m_certVerifyError = self->judgeServerCertificate(storeCtx);
    return self->m_certVerifyError == 0 ? 1 : 0;
}

long CTransportCurlStatic::judgeServerCertificate(X509_STORE_CTX* storeCtx)
{
    uint32_t mask = m_pLocalPolicy->IsRestrictServerCertStore() ? kMachineStores : 0xFFFFFFFF;
    // Excluded stores go whichever mask was chosen: with 0x80 excluded, 0x2882 becomes 0x2802.
    mask &= ~m_pLocalPolicy->ExcludeCertStores();

    long result = 0;
    std::unique_ptr<CCertHelper> helper(new CCertHelper(result, mask, getUserName()));
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper", result);
        return result;
    }
    unsigned int derLength = 0;
    unsigned char* der = nullptr;
    result = CCertHelper::X509ToDER(X509_STORE_CTX_get0_cert(storeCtx), derLength, der);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::X509ToDER", result);
        return result;
    }
    // The DER block is ours to free from here on, on each way out of the method.
    std::unique_ptr<unsigned char[]> derHolder(der);
    // A copy in the form that the callback takes, should the user have to be asked.
    const std::vector<uint8_t> derBytes(der, der + derLength);

    m_pServerCert.reset();
    CCertificate* opened = nullptr;
    result = helper->OpenCertificate(derLength, der, opened);
    // Taken into ownership before the result is tested, so a certificate that came with an error
    // code is freed too.
    m_pServerCert.reset(opened);
    if (result != 0 || m_pServerCert == nullptr) {
        // Success without a certificate is turned into an error, because a returned 0 would accept
        // the server.
        if (result == 0) {
            result = CTRANSPORT_ERROR_NULL_POINTER;
        }
        APPLOG_RETURN_CODE('E', "CCollectiveCertStore::OpenCertificate", result);
        return result;
    }
    // The pins must be in place before the verification below, which is the call that decides on
    // the certificate.
    result = helper->SetCertificatePinList(
        std::list<std::string>(m_certificatePins.begin(), m_certificatePins.end()));
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::SetCertificatePinList", result);
        return result;
    }

    // The cached URL still has the gateway's name when the peer URL holds an address; comparing
    // the certificate with that address would fail for a certificate issued to the name.
    const std::string host = m_cachedPeerURL.getHost();
    std::string thumbprint;
    uint32_t reasons = 0;
    result = helper->VerifyServerCertificate(storeCtx, CERT_CONTEXT_TLS_SERVER, host, thumbprint, reasons,
                                             CERT_REVOCATION_STRICT, true, 0xFFFFFFFF);
    // Kept even when the certificate is refused later. An empty result leaves the earlier
    // thumbprint in place.
    if (!thumbprint.empty()) {
        m_peerCertThumbprint = thumbprint;
    }
    // Both must be 0: a result of 0 with reasons left means that the certificate still needs the
    // user's consent.
    if (result == 0 && reasons == 0) {
        APPLOG_DEBUG('I', "Return success from VerifyServerCertificate");
        return 0;
    }
    // Stored before the decisions below, so the owner can read the reasons after a refusal too.
    setCertConfirmReasons(reasons);

    // Failures a user may be asked to accept. A code outside this list and outside the OCSP range
    // below ends the handshake without a question.
    static const long kAskable[] = {
        CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER,
        CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
        CERTIFICATE_ERROR_VERIFY_NAME_FAILED,
        CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED,
        CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND,
        CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED,
        CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND,
        CERTIFICATE_ERROR_VERIFY_POLICY_FAILED,
        CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
    };
    // The range test relies on the OCSP codes being numbered in one run between these two ends.
    bool askable = result == 0 || (result >= CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT &&
                                   result <= CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR);
    for (long code : kAskable) {
        askable = askable || result == code;
    }
    if (!askable) {
        APPLOG_RETURN_CODE('E', "CCertHelper::VerifyServerCertificate", result);
        return result;
    }
    // At least one reason must be askable and none fatal. If the askable bits were 0x3 and the
    // fatal bit 0x8, then 0x1 would go on to the user, while 0x9 and 0x4 would be refused here. An
    // askable code without any reasons passes.
    if (reasons != 0 && ((reasons & kAskableConfirmReasons) == 0 || (reasons & kFatalConfirmReasons) != 0)) {
        APPLOG_DEBUG('E', "An unrecoverable error has been encountered with the received server certificate");
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    // The two policy tests stand before the callback, so a policy that forbids exceptions also
    // spares the user the question.
    if (IsAlwaysOnEnabled()) {
        APPLOG_RETURN_CODE('E', "IsAlwaysOnEnabled",
                           CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON);
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON;
    }
    if (m_pLocalPolicy->StrictCertTrustMode()) {
        APPLOG_RETURN_CODE('E', "StrictCertTrustMode", CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED);
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    // With nobody to ask, the certificate is refused.
    if (m_pCallback == nullptr) {
        APPLOG_RETURN_CODE('E', "ITransportCB", CTRANSPORT_ERROR_PEER_CERT);
        return CTRANSPORT_ERROR_PEER_CERT;
    }
    // Runs inside the handshake on the transfer's thread, so the connection waits for the answer.
    // A 0 is returned as the verdict and lets the handshake go on.
    result = m_pCallback->OnPeerCertVerificationError(host, reasons, derBytes);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "ITransportCB::OnPeerCertVerificationError", result);
    }
    return result;
}

int CTransportCurlStatic::ClientCertSetCB(SSL* ssl, X509** x509, EVP_PKEY** pkey)
{
    APPLOG_DEBUG('I', "Client certificate requested by peer");
    if (ssl == nullptr || x509 == nullptr || pkey == nullptr) {
        return -1;
    }
    SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
    if (ctx == nullptr) {
        APPLOG_RETURN_CODE('E', "SSL_get_SSL_CTX", CTRANSPORT_ERROR_NULL_POINTER);
        return -1;
    }
    // Reads the slot SslCtxFun filled for this context.
    CTransportCurlStatic* self = static_cast<CTransportCurlStatic*>(SSL_CTX_get_ex_data(ctx, 0));
    if (self == nullptr) {
        APPLOG_DEBUG('E', "Unexpected NULL this pointer");
        return -1;
    }
    // OpenSSL takes 1 as a certificate and key supplied, and 0 as going on without one.
    return self->supplyClientCertificate(ssl, x509, pkey);
}

int CTransportCurlStatic::supplyClientCertificate(SSL* ssl, X509** x509, EVP_PKEY** pkey)
{
    const STACK_OF(X509_NAME)* caNames = SSL_get_client_CA_list(ssl);
    if (caNames == nullptr) {
        APPLOG_DEBUG('W', "SSL_get_client_CA_list returned NULL");
    }
    SetClientAuthCertNeeded();
    if (GetClientCert() == nullptr) {
        // The handshake goes on without a certificate, and the server decides whether that is
        // enough.
        return 0;
    }
    long result = 0;
    CCertHelper helper(result, 0xFFFFFFFF & ~m_pLocalPolicy->ExcludeCertStores(), getUserName());
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper", result);
        return -1;
    }
    X509* mappedCert = nullptr;
    EVP_PKEY* mappedKey = nullptr;
    // The RSA method and the EC key of this transport go along so that a signature with the mapped
    // key comes back to the callbacks here, which sign through the certificate.
    result = CCertHelper::MapCertToOpenSSL(GetClientCert(), m_pRsaMethod.get(), m_pECKEY.get(),
                                           sm_iEC_KEY_idx, &mappedCert, &mappedKey);
    // Ours until handed to OpenSSL, which then frees them.
    X509Ptr cert(mappedCert);
    EvpPkeyPtr key(mappedKey);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::MapCertToOpenSSL", result);
        return -1;
    }

    // A chain is helpful but not required: a failure from here to the stack is logged as a
    // warning, and the certificate is then offered alone.
    CCertPKCS7 pkcs7(result);
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "CCertPKCS7", result);
    } else {
        result = helper.GetCertPKCS7(GetClientCert(), pkcs7);
        if (result != 0) {
            APPLOG_RETURN_CODE('W', "CCertPKCS7::GetPKCS7", result);
        }
    }
    STACK_OF(X509)* madeChain = nullptr;
    if (result == 0) {
        result = pkcs7.GetX509StackAlloc(madeChain);
        if (result != 0) {
            APPLOG_RETURN_CODE('W', "CCertPKCS7::GetX509Stack", result);
        }
    }
    // Frees the stack and its members on each return; what OpenSSL gets from it needs a reference
    // of its own.
    X509StackPtr chainHolder(madeChain);
    STACK_OF(X509)* chain = chainHolder.get();
    if (result != 0 || chain == nullptr) {
        *x509 = cert.release();
        *pkey = key.release();
        return 1;  // offered without a chain
    }

    // The server names the CAs it accepts: a chain none of them issued is
    // not offered.
    if (caNames != nullptr && sk_X509_NAME_num(caNames) > 0) {
        // Compares the issuers of all members, not just of the first. If the server names a root
        // R, a leaf issued by A still matches, because A's own certificate in the chain was issued
        // by R.
        bool issuerKnown = false;
        for (int i = 0; i < sk_X509_num(chain) && !issuerKnown; ++i) {
            X509* member = sk_X509_value(chain, i);
            for (int j = 0; member != nullptr && j < sk_X509_NAME_num(caNames) && !issuerKnown; ++j) {
                issuerKnown =
                    X509_NAME_cmp(X509_get_issuer_name(member), sk_X509_NAME_value(caNames, j)) == 0;
            }
        }
        if (!issuerKnown) {
            // OpenSSL allocates this text, and the holder frees it after the log line.
            OpensslTextPtr subject(X509_NAME_oneline(X509_get_subject_name(cert.get()), nullptr, 0));
            if (subject != nullptr) {
                APPLOG_DEBUG('W', "Issuer not found in CA Names from server for cert: %s", subject.get());
            } else {
                APPLOG_DEBUG('W', "X509_NAME_oneline returned NULL");
            }
            // The certificate and key are still held here and are freed on return; the server sees
            // a client without a certificate.
            return 0;
        }
    }

    SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
    // Starts at 1 because the first member is the client certificate itself, which is handed over
    // separately below.
    for (int i = 1; i < sk_X509_num(chain); ++i) {
        X509* member = sk_X509_value(chain, i);
        if (member == nullptr) {
            APPLOG_DEBUG('W', "unexpected null pointer in X509 stack");
            continue;
        }
        // The context takes over a reference of its own.
        X509_up_ref(member);
        X509Ptr reference(member);
        // On success the context owns the reference and frees it later, so the holder lets go. On
        // failure the holder drops it, and the loop goes on with the next member.
        if (SSL_CTX_add_extra_chain_cert(ctx, member) != 1) {
            APPLOG_DEBUG('W', "SSL_CTX_add_extra_chain_cert %s",
                         ERR_reason_error_string(ERR_peek_last_error()));
            continue;
        }
        reference.release();
    }
    *x509 = cert.release();
    *pkey = key.release();
    return 1;
}

void CTransportCurlStatic::noteSignFailure(long result)
{
    // OpenSSL learns no more than that signing failed, so the cause is kept in a flag for
    // mapCurlError. A code that is neither of these kinds is just logged.
    if (result == CERTIFICATE_ERROR_BAD_PASSWORD) {
        APPLOG_RETURN_CODE('E', "Bad password", result);
        m_certPasswordError = true;
    } else if (result == CERTIFICATE_ERROR_PROVIDER_ERROR || result == CERTIFICATE_ERROR_SIGN_FAILED) {
        APPLOG_RETURN_CODE('E', "SignHash failed", result);
        m_certSignError = true;
    }
    APPLOG_RETURN_CODE('E', "CCertificate::SignHash", result);
}

int CTransportCurlStatic::RsaPrivateEncryptCB(int length, const unsigned char* from, unsigned char* to,
                                              RSA* rsa, int padding)
{
    // Together with the pop below this removes OpenSSL errors raised while signing, so that none
    // stays in the queue to be taken for an error of the connection.
    ERR_set_mark();
    CTransportCurlStatic* self =
        rsa != nullptr ? static_cast<CTransportCurlStatic*>(RSA_meth_get0_app_data(RSA_get_method(rsa)))
                       : nullptr;
    // OpenSSL reads -1 as a failed operation, so each branch that does not sign leaves it
    // unchanged.
    int signed_ = -1;
    if (padding != RSA_PKCS1_PADDING) {
        APPLOG_DEBUG('E', "Unexpected padding for RSA encrypt: %i", padding);
    } else if (length < 1) {
        APPLOG_DEBUG('E', "Unexpected length: %i", length);
    } else if (from == nullptr || to == nullptr || self == nullptr || self->GetClientCert() == nullptr) {
        APPLOG_DEBUG('E', "Unexpected NULL param");
    } else {
        // Goes in as the room in the output buffer, 256 bytes for a 2048-bit key, and comes back
        // as the length of the signature.
        unsigned int signatureLength = static_cast<unsigned int>(RSA_size(rsa));
        // OpenSSL has already put the hash's prefix before the digest where the scheme has one, so
        // the bytes just need padding and signing. That is why one hash constant serves all
        // digests here.
        long result = self->GetClientCert()->SignHash(from, static_cast<unsigned int>(length), to,
                                                      signatureLength, HASH_ALG_MD5_SHA1);
        if (result == 0) {
            signed_ = static_cast<int>(signatureLength);
        } else {
            self->noteSignFailure(result);
        }
    }
    ERR_pop_to_mark();
    return signed_;
}

ECDSA_SIG* CTransportCurlStatic::EcdsaSignSig(const unsigned char* digest, int digestLength, const BIGNUM*,
                                              const BIGNUM*, EC_KEY* key)
{
    if (digest == nullptr || key == nullptr) {
        APPLOG_DEBUG('E', "Unexpected NULL param");
        return nullptr;
    }
    // The key's slot names the transport, and so the certificate to sign with. The two numbers
    // OpenSSL passes for a prepared signature are unused, as the signing happens inside the
    // certificate.
    CTransportCurlStatic* self = static_cast<CTransportCurlStatic*>(EC_KEY_get_ex_data(key, sm_iEC_KEY_idx));
    if (self == nullptr) {
        APPLOG_DEBUG('E', "Unable to retrieve app data pointer from key");
        return nullptr;
    }
    if (self->GetClientCert() == nullptr) {
        APPLOG_DEBUG('E', "Unable to retrieve certificate data");
        return nullptr;
    }
    if (digestLength < 1) {
        APPLOG_DEBUG('E', "Unexpected length: %i", digestLength);
        return nullptr;
    }
    eHashAlg hash;
    // The callback is not told the hash, so the digest's length decides: 32 bytes are 256 bits and
    // mean SHA-256. A 20-byte digest has no case and is logged as 160 bits.
    switch (digestLength) {
        case 32:
            hash = HASH_ALG_SHA256;
            break;
        case 48:
            hash = HASH_ALG_SHA384;
            break;
        case 64:
            hash = HASH_ALG_SHA512;
            break;
        default:
            APPLOG_DEBUG('E', "Unsupported ECDSA digest length %d bits", digestLength * 8);
            return nullptr;
    }
    // ECDSA_size gives the largest encoded signature, which leaves room for the raw form: 72 bytes
    // against 64 for a 256-bit curve. If it gives 0, 144 bytes are used.
    std::vector<unsigned char> raw(static_cast<size_t>(ECDSA_size(key) > 0 ? ECDSA_size(key) : 144));
    unsigned int rawLength = static_cast<unsigned int>(raw.size());
    long result = self->GetClientCert()->SignHash(digest, static_cast<unsigned int>(digestLength), raw.data(),
                                                  rawLength, hash);
    if (result != 0) {
        self->noteSignFailure(result);
        return nullptr;
    }
    // Cut to the length that SignHash reported, so the conversion does not take unused bytes for
    // part of the signature.
    raw.resize(rawLength);
    std::vector<unsigned char> der;
    ECDSA_SIG* sig = nullptr;
    if (COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der) == 0) {
        // The decoder moves the pointer it is given, so it gets a separate one.
        const unsigned char* cursor = der.data();
        sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    }
    if (sig == nullptr) {
        APPLOG_DEBUG('E', "Unable to convert ECDSA signature");
    }
    // The caller owns the signature and frees it; null tells OpenSSL that signing failed.
    return sig;
}

int CTransportCurlStatic::EcdsaSign(int, const unsigned char* digest, int digestLength,
                                    unsigned char* signature, unsigned int* signatureLength,
                                    const BIGNUM* kinv, const BIGNUM* r, EC_KEY* key)
{
    // Both entry points share one way of signing; this one adds the encoding. The holder frees the
    // signature after it has been written out.
    EcdsaSigPtr sig(EcdsaSignSig(digest, digestLength, kinv, r, key));
    if (sig == nullptr) {
        // The length is set to 0 on failure, so a caller that looks at it does not read an old
        // value.
        if (signatureLength != nullptr) {
            *signatureLength = 0;
        }
        return 0;
    }
    // The encoder writes to the caller's buffer and moves its pointer past the end, so a copy of
    // the pointer is passed. The buffer must have room for ECDSA_size bytes.
    unsigned char* cursor = signature;
    const int length = i2d_ECDSA_SIG(sig.get(), &cursor);
    if (signatureLength != nullptr) {
        *signatureLength = length > 0 ? static_cast<unsigned int>(length) : 0;
    }
    // An encoder result of 0 or less means that nothing usable was written, and it is returned as
    // a failed signature.
    return length > 0 ? 1 : 0;
}
