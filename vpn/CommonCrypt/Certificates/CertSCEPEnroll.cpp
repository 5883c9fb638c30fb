/*
 * Runs a SCEP enrollment as a state machine that builds requests and digests replies, while the
 * caller carries them over HTTP. After Initialize and the setters, GetRequestData and
 * ProcessResponse alternate twice: the first round fetches the CA certificate and checks it
 * against the configured fingerprint, the second sends a PKCS#10 for a newly generated key and
 * takes the issued certificate. GetPKCS12 then exports key, certificate and CA certificates.
 * m_state ties the calls together, moving forward only when a step succeeds, so calls out of turn
 * return an error.
 */
#include "CommonCrypt/Certificates/CertSCEPEnroll.h"

#include <openssl/crypto.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/StringUtils.h"
#include "CommonCrypt/Certificates/CertDistName.h"
#include "CommonCrypt/FipsVerifier.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

namespace {

// Enrollment keys are never shorter than the library's floor.
const unsigned int kMinKeySize = SCEP_MIN_RSA_BITS;

}  // namespace

// Short attribute names accepted in a subject, matched without regard to case. ST and SP are
// synonyms for the state or province. SN is the surname here, not a serial number, and N is the
// PKCS#9 unstructured name.
const CCertSCEPEnroller::AttrToNID CCertSCEPEnroller::sm_AttrToNIDTable[] = {
    {"CN", NID_commonName},
    {"O", NID_organizationName},
    {"OU", NID_organizationalUnitName},
    {"C", NID_countryName},
    {"L", NID_localityName},
    {"DNQ", NID_dnQualifier},
    {"DC", NID_domainComponent},
    {"ST", NID_stateOrProvinceName},
    {"SP", NID_stateOrProvinceName},
    {"EA", NID_pkcs9_emailAddress},
    {"N", NID_pkcs9_unstructuredName},
    {"SN", NID_surname},
    {"GN", NID_givenName},
    {"I", NID_initials},
    {"GENQ", NID_generationQualifier},
    {"T", NID_title},
};
// Derived from the table, so a new row needs no change here.
const unsigned int CCertSCEPEnroller::sm_nAttrToNID =
    sizeof(sm_AttrToNIDTable) / sizeof(sm_AttrToNIDTable[0]);
// Prefixes that validateSubjectAltName accepts before the colon. They are compared with case, so
// "DNS" is valid and "dns" is not.
const char* const CCertSCEPEnroller::sm_ValidSubjectAltNameSchemes[] = {"email", "URI",     "DNS",      "RID",
                                                                        "IP",    "dirName", "otherName"};

// The hash is chosen once, from the FIPS mode at construction: SHA-256 in that mode, SHA-1
// otherwise. A later change of mode does not alter an existing enroller. No peer exists until
// Initialize is called.
CCertSCEPEnroller::CCertSCEPEnroller()
    : m_keySize(kMinKeySize),
      m_pendingRetryDelay(10000),
      m_state(STATE_START),
      m_enrolledCert(nullptr),
      m_hashAlg(CFipsVerifier::InFipsMode() ? SCEP_HASH_SHA256 : SCEP_HASH_SHA1),
      m_encAlg(SCEP_CIPHER_DES3),
      m_getCACertCheckExemption(false)
{}

CCertSCEPEnroller::~CCertSCEPEnroller()
{
    // The library objects go in reverse order of declaration: the request,
    // which refers to the key and the PKCS#10, first.
    SecureText::Reset(m_challengePassword);
}

// The next AddDistNameAttribute starts a new, empty name.
void CCertSCEPEnroller::ClearDistName() { m_subjectName.reset(); }

// Splits at the first equals sign only, so a value may contain more of them: "CN=a=b" gives the
// name "CN" and the value "a=b". Text without an equals sign is refused, and so is "=x", whose
// empty name matches no table row.
long CCertSCEPEnroller::AddDistNameAttribute(std::string& nameValue)
{
    size_t equals = nameValue.find('=');
    if (nameValue.empty() || equals == std::string::npos) {
        return CERTSCEPENROLLER_ERROR_UNKNOWN;
    }
    std::string name = nameValue.substr(0, equals);
    std::string value = nameValue.substr(equals + 1);
    return AddDistNameAttribute(name, value);
}

// Creates the subject on first use and appends to it afterwards, so the order of calls is the
// order of attributes in the name. Repeating an attribute adds another entry and does not replace
// the first.
long CCertSCEPEnroller::AddDistNameAttribute(std::string& name, std::string& value)
{
    if (m_subjectName == nullptr) {
        m_subjectName.reset(X509_NAME_new());
        if (m_subjectName == nullptr) {
            APPLOG_DEBUG('E', "X509_NAME_new failed");
            return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
        }
    }
    const AttrToNID* row = nullptr;
    for (unsigned int i = 0; i < sm_nAttrToNID && row == nullptr; ++i) {
        if (name.size() == strlen(sm_AttrToNIDTable[i].name) &&
            strcasecmp(name.c_str(), sm_AttrToNIDTable[i].name) == 0) {
            row = &sm_AttrToNIDTable[i];
        }
    }
    if (row == nullptr) {
        return CERTSCEPENROLLER_ERROR_UNKNOWN;
    }
    // The position -1 appends at the end, and the set argument 0 makes each entry a relative
    // distinguished name of its own. The value is read as UTF-8.
    int rc = X509_NAME_add_entry_by_NID(m_subjectName.get(), row->nid, MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(value.c_str()),
                                        static_cast<int>(value.size()), -1, 0);
    if (rc != 1) {
        APPLOG_DEBUG('E', "X509_NAME_add_entry_by_NID failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNKNOWN;
    }
    return 0;
}

// Splits at every comma with no escape for one inside a value. "CN=host, O=Lab" becomes "CN=host"
// and, once trimmed, "O=Lab"; "O=Lab, Inc" fails at "Inc", which has no equals sign. A trailing
// comma fails as well, through the empty last piece. Attributes added before the failing piece
// stay in the subject, so call ClearDistName before trying again.
long CCertSCEPEnroller::AddDistNameAttributes(std::string& list)
{
    if (list.find(',') == std::string::npos) {
        return AddDistNameAttribute(list);
    }
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string piece = CStringUtils::removeLeadingAndTrailingWhitespaces(
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        long rc = AddDistNameAttribute(piece);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "AddDistNameAttribute", rc);
            return rc;
        }
        if (comma == std::string::npos) {
            return 0;
        }
        start = comma + 1;
    }
}

long CCertSCEPEnroller::GetDistNameDER(std::vector<unsigned char>& der)
{
    if (m_subjectName == nullptr) {
        return CERTSCEPENROLLER_ERROR_NULL_POINTER;
    }
    long rc = 0;
    CCertDistName name(rc, m_subjectName.get());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertDistName", rc);
        return rc;
    }
    // Encoded into a local buffer and swapped in at the end, so the caller's vector is unchanged
    // on failure.
    std::vector<unsigned char> bytes;
    rc = name.GetDER(bytes);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertDistName::GetDER", rc);
        return rc;
    }
    der.swap(bytes);
    return 0;
}

long CCertSCEPEnroller::SetDistNameDER(std::vector<unsigned char>& der)
{
    if (der.empty()) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    // The old subject is dropped before the new one is parsed. If the DER turns out bad, the
    // enroller is left with no subject name, not with the earlier one; only empty input keeps it.
    ClearDistName();
    long rc = 0;
    CCertDistName name(rc, der);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertDistName", rc);
        return rc;
    }
    X509_NAME* made = nullptr;
    rc = name.GetName(made);
    m_subjectName.reset(made);  // the name hands its copy over
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertDistName::GetName", rc);
        return rc;
    }
    return 0;
}

// Must come before SetProxy and GetRequestData, since it creates the peer both use. It also puts
// the state back to the start, so an enroller that has finished or got stuck can begin another
// enrollment. OpenSSL is set up before scep_init.
long CCertSCEPEnroller::Initialize(std::string& url)
{
    m_state = STATE_START;
    COpensslUtility::InitOpenSSL(true);
    int status = scep_init();
    if (status != SCEP_STATUS_SUCCESS) {
        APPLOG_DEBUG('E', "scep_init failed: %d", status);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    m_caURL = url;
    scep_peer* peer = scep_url_to_peer(url.c_str());
    if (peer == nullptr) {
        APPLOG_DEBUG('E', "scep_url_to_peer failed: %d", SCEP_STATUS_ERROR);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    // Replaces an earlier peer only once the new one exists. Proxy settings were made on the old
    // peer, so SetProxy has to be called again after a repeated Initialize.
    m_peer.reset(peer);
    if (scep_logging_set(SCEP_LOG_ERROR) != SCEP_STATUS_SUCCESS) {
        APPLOG_RETURN_CODE('E', "scep_logging_set", CERTSCEPENROLLER_ERROR_UNEXPECTED);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

void CCertSCEPEnroller::SetChallengePW(std::string& password)
{
    // Assignment alone gives no guarantee that the old password's characters are overwritten, so
    // the old value is reset first.
    SecureText::Reset(m_challengePassword);
    m_challengePassword = password;
}

void CCertSCEPEnroller::SetCADomain(std::string& domain) { m_caDomain = domain; }

void CCertSCEPEnroller::SetCAFingerprint(std::string& fingerprint) { m_caFingerprint = fingerprint; }

// Stores a single byte of value 1 or 0, not the digit characters, so the string has length 1 for
// either flag.
void CCertSCEPEnroller::SetAccessControl(bool flag) { m_accessControl = std::string(1, flag ? '\1' : '\0'); }

// Returns nothing, so a rejected name shows only in the log and the previous value stays in force.
// An empty string is rejected too and therefore does not clear the name.
void CCertSCEPEnroller::SetSubjectAltName(const std::string& altName)
{
    long rc = validateSubjectAltName(altName);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertSCEPEnroller::validateSubjectAltName", rc);
        return;
    }
    m_subjectAltName = altName;
}

void CCertSCEPEnroller::SetPendingRetryDelay(unsigned int delay) { m_pendingRetryDelay = delay; }

// The comparison is made on signed values, so zero and negative sizes fall back to the minimum.
// Compared as unsigned, -1 would count as the largest possible size.
void CCertSCEPEnroller::SetKeySize(int bits)
{
    m_keySize = bits > static_cast<int>(kMinKeySize) ? static_cast<unsigned int>(bits) : kMinKeySize;
}

void CCertSCEPEnroller::SetGetCACertCheckExemption(bool exempt) { m_getCACertCheckExemption = exempt; }

// Turns the flags into the comma-separated text of OpenSSL's keyUsage syntax. Critical together
// with key encipherment, for example, gives "critical,keyEncipherment". The table order matters
// because OpenSSL recognises "critical" only at the front. Bits outside the table are ignored, and
// with none set the text is empty and generatePKCS10 passes no key usage.
void CCertSCEPEnroller::SetKeyUsage(int flags)
{
    static const struct {
        int flag;
        const char* word;
    } words[] = {{KEY_USAGE_CRITICAL, "critical"},
                 {KEY_USAGE_DIGITAL_SIGNATURE, "digitalSignature"},
                 {KEY_USAGE_NON_REPUDIATION, "nonRepudiation"},
                 {KEY_USAGE_KEY_ENCIPHERMENT, "keyEncipherment"},
                 {KEY_USAGE_DATA_ENCIPHERMENT, "dataEncipherment"}};
    m_keyUsage.clear();
    for (const auto& w : words) {
        if ((flags & w.flag) != 0) {
            if (!m_keyUsage.empty()) {
                m_keyUsage += ",";
            }
            m_keyUsage += w.word;
        }
    }
}

long CCertSCEPEnroller::SetProxy(std::string& host, unsigned short port, std::string& user,
                                 std::string& password)
{
    if (m_peer == nullptr) {
        return CERTSCEPENROLLER_ERROR_NOT_INITIALIZED;
    }
    int status = scep_peer_proxy_set(m_peer.get(), host.c_str(), port, user.c_str(), password.c_str());
    if (status != SCEP_STATUS_SUCCESS) {
        APPLOG_DEBUG('E', "scep_peer_proxy_set failed: %d", status);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

// Fetches the CA bundle in one exchange over the peer, without the GetRequestData and
// ProcessResponse pair and without touching m_state. The bundle is stored before the fingerprint
// check because validateCAThumbPrint reads it from the member; its contents may be relied on only
// if this returns 0.
long CCertSCEPEnroller::getCACerts()
{
    ScepCertBundlePtr bundle(
        scep_exchange_GetCaCert(m_peer.get(), m_caDomain.empty() ? nullptr : m_caDomain.c_str()));
    if (bundle == nullptr || scep_cacert_get(bundle.get()) == nullptr) {
        APPLOG_DEBUG('E', "scep_exchange_GetCaCert failed: %d", SCEP_STATUS_ERROR);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    m_caBundle = std::move(bundle);
    long rc = validateCAThumbPrint();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertSCEPEnroller::validateCAThumbPrint", rc);
        return rc;
    }
    return 0;
}

// Gives the SHA-1 fingerprint even when SHA-256 is the request hash. The text comes from the same
// function that validateCAThumbPrint uses, so it has the form SetCAFingerprint expects.
long CCertSCEPEnroller::GetCAFingerprint(std::string& fingerprint)
{
    X509* cacert = scep_cacert_get(m_caBundle.get());
    if (cacert == nullptr) {
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    ScepTextPtr text(scep_cert_fingerprint(cacert, SCEP_HASH_SHA1));
    if (text == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "scep_cert_fingerprint", CERTSCEPENROLLER_ERROR_UNEXPECTED, "%s",
                               "failed getting fingerprint");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    fingerprint = text.get();
    return 0;
}

// Builds the next message for the current state and returns only its path and query, for the
// caller to send. The state advances once the message has been built, so a failure before that
// leaves it as it was and the same step can be repeated. In a state that has nothing to send, such
// as while a reply is awaited, the text stays empty and convertHTTPtoRequest answers
// CERTSCEPENROLLER_ERROR_BAD_PARAMETER.
long CCertSCEPEnroller::GetRequestData(std::string& request)
{
    request.clear();
    std::string text;
    int length = 0;
    ScepTextPtr built;
    switch (m_state) {
        case STATE_START:
            built.reset(
                scep_GetCaCert_create_msg(m_peer.get(), m_caDomain.empty() ? nullptr : m_caDomain.c_str()));
            if (built == nullptr) {
                APPLOG_DEBUG('E', "scep_GetCaCert_create_msg failed");
                return CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED;
            }
            m_state = STATE_GETCACERT_SENT;
            break;
        // Reached only after ProcessResponse has matched the CA certificate to the configured
        // fingerprint, so the request is built for a verified CA. Each pass through here generates
        // a new key pair.
        case STATE_CA_KNOWN: {
            scep_request_t* scepRequest = scep_request_new(m_hashAlg, m_encAlg, m_caBundle.get());
            if (scepRequest == nullptr) {
                APPLOG_DEBUG('E', "scep_request_new failed: %d", SCEP_STATUS_ERROR);
                return CERTSCEPENROLLER_ERROR_UNEXPECTED;
            }
            // The previous request goes now, before the two generate calls replace the key and the
            // PKCS#10 it refers to.
            m_request.reset(scepRequest);
            // A certificate from an earlier request would not match the key generated below.
            m_enrolledCert = nullptr;
            long rc = generatePrivateKey(m_request.get());
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "CCertSCEPEnroller::generatePrivateKey", rc);
                return CERTSCEPENROLLER_ERROR_UNEXPECTED;
            }
            // Needs the key from generatePrivateKey, both as the subject's public key and for the
            // signature.
            rc = generatePKCS10(m_request.get());
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "CCertSCEPEnroller::generatePKCS10", rc);
                return rc;
            }
            // Wrapping fills p7Out and p7OutLength, which the message below is made from, so it
            // has to come first.
            int status = scep_request_p7_wrap(m_request.get(), SCEP_MSG_PKCSREQ);
            if (status != SCEP_STATUS_SUCCESS) {
                APPLOG_DEBUG('E', "scep_request_p7_wrap failed: %d", status);
                return CERTSCEPENROLLER_ERROR_UNEXPECTED;
            }
            built.reset(scep_pkcs_create_msg(m_peer.get(), m_request->p7Out,
                                             static_cast<int>(m_request->p7OutLength), &length));
            if (built == nullptr) {
                APPLOG_DEBUG('E', "scep_pkcs_create_msg failed");
                return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
            }
            m_state = STATE_REQUEST_SENT;
            break;
        }
        case STATE_POLL_DUE:
            if (scep_request_p7_wrap(m_request.get(), SCEP_MSG_GETCERTINITIAL) != SCEP_STATUS_SUCCESS) {
                APPLOG_DEBUG('E', "scep_request_p7_wrap failed.");
                return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
            }
            built.reset(scep_pkcs_create_msg(m_peer.get(), m_request->p7Out,
                                             static_cast<int>(m_request->p7OutLength), &length));
            if (built == nullptr) {
                APPLOG_DEBUG('E', "scep_pkcs_create_msg failed");
                return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
            }
            m_state = STATE_REQUEST_SENT;
            break;
        default:
            break;
    }
    if (built != nullptr) {
        text = built.get();
    }
    std::string path;
    long rc = convertHTTPtoRequest(text, path);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertSCEPEnroller::convertHTTPtoRequest", rc);
        return rc;
    }
    request.swap(path);
    return 0;
}

// Feeds one HTTP reply to the step that is waiting for it. retryDelay becomes 0 only when the CA
// certificate has been accepted, which means GetRequestData can be called at once for the
// enrollment request; otherwise it is -1, and it is left untouched if the input itself is refused.
// A rejected reply does not move the state.
long CCertSCEPEnroller::ProcessResponse(unsigned char* body, unsigned int length, std::string& header,
                                        int& retryDelay)
{
    std::vector<unsigned char> raw;
    long rc = convertResponsetoHTTP(body, length, header, raw);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertSCEPEnroller::convertResponsetoHTTP", rc);
        return rc;
    }
    retryDelay = -1;

    http_reply reply;
    memset(&reply, 0, sizeof(reply));
    reply.status = -1;
    // One byte more than the data, for a terminating null that rawLength does not count: a header
    // of 200 bytes and a body of 1000 take 1201 bytes with rawLength 1200. From here on errors go
    // into rc without returning, so that http_reply_cleanup is reached on each path.
    reply.raw = static_cast<char*>(malloc(raw.size() + 1));
    if (reply.raw == nullptr) {
        return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
    }
    memcpy(reply.raw, raw.data(), raw.size());
    reply.raw[raw.size()] = '\0';
    reply.rawLength = static_cast<uint32_t>(raw.size());

    rc = 0;
    if (m_state == STATE_REQUEST_SENT) {
        if (m_request == nullptr) {
            APPLOG_DEBUG('E', "SCEP request is NULL");
            // The HTTP reply must be analysed before unwrapping, which works on the payload it
            // extracts. The operation tells the parser which request the reply belongs to.
            rc = CERTSCEPENROLLER_ERROR_NULL_POINTER;
        } else if (scep_analyze_http_response(&reply, m_request->operation) < 0) {
            APPLOG_DEBUG('E', "scep_analyze_http_response failed");
            rc = CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
        } else {
            // Success here means only that the envelope could be opened and verified. The CA's
            // decision is in replyPkiStatus and is examined separately.
            int status = pkcs7_unwrap_and_verify(reply.payload, reply.payloadLength, m_request.get());
            if (status != SCEP_STATUS_SUCCESS) {
                APPLOG_RETURN_CODE_MSG('E', "pkcs7_unwrap_and_verify", static_cast<unsigned int>(status),
                                       "%s", "Failed to decode pkcs7");
                rc = CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
            } else if (m_request->replyPkiStatus == SCEP_PKISTATUS_SUCCESS) {
                // The enroller never frees this pointer. GetPKCS12 uses it together with
                // m_keyPair, so both must come from the same request.
                m_enrolledCert = scep_enrollment_analyze_response(m_request.get());
                if (m_enrolledCert == nullptr) {
                    APPLOG_DEBUG('E', "scep_enrollment_analyze_response: cert is NULL");
                    rc = CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
                } else {
                    m_state = STATE_ISSUED;
                }
            } else if (m_request->replyPkiStatus == SCEP_PKISTATUS_PENDING) {
                // Polling belongs to mobile systems only.
                APPLOG_DEBUG('E', "pkcs7_unwrap_and_verify: Unsupported SCEP polling mode detected");
                rc = CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED;
            } else {
                APPLOG_RETURN_CODE_MSG('E', "pkcs7_unwrap_and_verify",
                                       static_cast<unsigned int>(m_request->replyPkiStatus), "%s",
                                       "Failure code returned by CA");
                rc = CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
            }
        }
    } else if (m_state == STATE_GETCACERT_SENT) {
        ScepCertBundlePtr bundle(
            scep_GetCaCert_analyze_response_with_check_policy(&reply, m_getCACertCheckExemption ? 1 : 0));
        if (bundle == nullptr || scep_cacert_get(bundle.get()) == nullptr) {
            APPLOG_DEBUG('E', "scep_exchange_GetCaCert failed: %d", SCEP_STATUS_ERROR);
            rc = CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED;
        } else {
            // Stored first because validateCAThumbPrint works on the member. On a mismatch the
            // bundle stays there, but the state does not reach STATE_CA_KNOWN, and that is what
            // stops GetRequestData from enrolling with it.
            m_caBundle = std::move(bundle);
            rc = validateCAThumbPrint();
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "CCertSCEPEnroller::validateCAThumbPrint", rc);
            } else {
                m_state = STATE_CA_KNOWN;
                retryDelay = 0;
            }
        }
    } else {
        APPLOG_DEBUG('E', "Invalid SCEP enrollment state: %d", m_state);
        rc = CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
    http_reply_cleanup(&reply);
    return rc;
}

// Can be called repeatedly once the certificate is issued, since it changes no member. The
// caller's vector is replaced only when the whole encoding has succeeded.
long CCertSCEPEnroller::GetPKCS12(const std::string& password, std::vector<unsigned char>& der)
{
    // Without an issued certificate there is nothing to export: a PKCS#12
    // holding only the key would pass for an enrollment that never happened.
    if (m_caBundle == nullptr || m_enrolledCert == nullptr || m_keyPair == nullptr ||
        m_state != STATE_ISSUED) {
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    // The certificates belong to the bundle: only the stack is ours.
    X509RefStackPtr caCerts(sk_X509_new_null());
    if (caCerts == nullptr) {
        scep_log_openssl_err();
        APPLOG_RETURN_CODE('E', "sk_X509_new_null", CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED);
        return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
    }
    STACK_OF(X509)* all = scep_cert_bundle_sk(m_caBundle.get());
    for (int i = 0; i < sk_X509_num(all); ++i) {
        // Certificates in the bundle that are not CA certificates, such as a registration
        // authority's, are left out of the exported chain.
        if (X509_check_ca(sk_X509_value(all, i)) != 0) {
            sk_X509_push(caCerts.get(), sk_X509_value(all, i));
        }
    }
    // The named algorithm encrypts the certificates; the zeros leave the key algorithm, the
    // iteration counts and the key type to OpenSSL's defaults. OpenSSL also checks that the key
    // belongs to the certificate and returns null if it does not.
    Pkcs12Ptr p12(PKCS12_create(password.c_str(), nullptr, m_keyPair.get(), m_enrolledCert, caCerts.get(), 0,
                                NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0));
    // The PKCS#12 holds its own encoded certificates by now, so the stack is no longer needed.
    caCerts.reset();
    if (p12 == nullptr) {
        APPLOG_DEBUG('E', "PKCS12_create: p12 is NULL");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    int length = i2d_PKCS12(p12.get(), nullptr);
    // If the sizing pass fails the buffer is empty, and the test on length below prevents the
    // second pass from writing to it.
    std::vector<unsigned char> bytes(length > 0 ? static_cast<size_t>(length) : 0);
    unsigned char* p = bytes.data();
    if (length <= 0 || i2d_PKCS12(p12.get(), &p) <= 0) {
        APPLOG_DEBUG('E', "i2d_PKCS12 failed");
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    der.swap(bytes);
    return 0;
}

// Each comma-separated entry must have the form scheme:value, with no spaces around it. In
// "DNS:host1,email:user" the first entry matches "DNS" and has its colon at index 3; "DNSX:host1"
// fails because index 3 holds an X. Empty entries are refused, so an empty string, a doubled comma
// and a trailing comma are all errors. What follows the colon is not examined.
long CCertSCEPEnroller::validateSubjectAltName(const std::string& altName)
{
    size_t start = 0;
    for (;;) {
        size_t comma = altName.find(',', start);
        std::string entry =
            altName.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (entry.empty()) {
            APPLOG_DEBUG('E', "Malformed Subject Alt Name: \"%s\"", altName.c_str());
            return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
        }
        bool valid = false;
        for (const char* scheme : sm_ValidSubjectAltNameSchemes) {
            size_t n = strlen(scheme);
            if (entry.compare(0, n, scheme) == 0 && entry.size() > n && entry[n] == ':') {
                valid = true;
                break;
            }
        }
        if (!valid) {
            APPLOG_DEBUG('E', "Invalid Subject Alt Name: \"%s\"", altName.c_str());
            return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
        }
        if (comma == std::string::npos) {
            return 0;
        }
        start = comma + 1;
    }
}

long CCertSCEPEnroller::validateCAThumbPrint()
{
    // The CA certificate comes over a channel nobody vouches for: only a
    // configured SHA-256 or SHA-1 fingerprint, equal in whole, lets it in.
    X509* cacert = scep_cacert_get(m_caBundle.get());
    ScepTextPtr sha256(cacert != nullptr ? scep_cert_fingerprint(cacert, SCEP_HASH_SHA256) : nullptr);
    ScepTextPtr sha1(cacert != nullptr ? scep_cert_fingerprint(cacert, SCEP_HASH_SHA1) : nullptr);
    // The comparison is exact, including case and separators, so the configured text must be
    // written the way scep_cert_fingerprint writes it. An empty setting never matches, which makes
    // a configured fingerprint a precondition for enrolling.
    bool match = !m_caFingerprint.empty() && ((sha256 != nullptr && m_caFingerprint == sha256.get()) ||
                                              (sha1 != nullptr && m_caFingerprint == sha1.get()));
    if (!match) {
        APPLOG_DEBUG('E', "CA certificate thumbprint mismatch: expected %s, SHA1 %s, SHA256 %s",
                     m_caFingerprint.empty() ? "(none configured)" : m_caFingerprint.c_str(),
                     sha1 != nullptr ? sha1.get() : "N/A", sha256 != nullptr ? sha256.get() : "N/A");
    }
    return match ? 0 : CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH;
}

// Must run before generatePKCS10, which reads m_keyPair. Moving the key into the member does not
// change its address, so the pointer already given to the request remains valid; m_keyPair must
// then outlive the request's use of it.
long CCertSCEPEnroller::generatePrivateKey(scep_request_t* request)
{
    EvpPkeyPtr key(rsa_keypair_new(static_cast<int>(m_keySize)));
    if (key == nullptr) {
        APPLOG_DEBUG('E', "SCEP error: %d", SCEP_STATUS_ERROR);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    if (scep_request_p7_siginfo_set(request, key.get(), nullptr) != SCEP_STATUS_SUCCESS) {
        APPLOG_DEBUG('E', "SCEP error: %d", SCEP_STATUS_ERROR);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    // The request borrows the key; the enroller keeps it.
    scep_request_p10_keypair_set(request, key.get());
    m_keyPair = std::move(key);
    return 0;
}

// Optional parts that are empty are passed as null, not as empty strings, so that they count as
// absent. The request refers to the PKCS#10 while m_pkcs10 owns it.
long CCertSCEPEnroller::generatePKCS10(scep_request_t* request)
{
    if (request == nullptr) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    // No built-in password: without one the request carries none.
    X509_REQ* p10 = p10_enrollment_request_new(
        m_keyPair.get(), m_hashAlg, m_subjectName.get(),
        m_challengePassword.empty() ? nullptr : m_challengePassword.c_str(), nullptr,
        m_keyUsage.empty() ? nullptr : m_keyUsage.c_str(), nullptr, nullptr, 0, 0,
        m_subjectAltName.empty() ? nullptr : m_subjectAltName.c_str());
    if (p10 == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "p10_enrollment_request_new", CERTSCEPENROLLER_ERROR_UNEXPECTED,
                               "SCEP error: %d", SCEP_STATUS_ERROR);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    scep_request_p10_request_set(request, p10);
    m_pkcs10.reset(p10);
    return 0;
}

// Takes the request target out of the first line of the message. For "GET /scep?a=1 HTTP/1.0" the
// piece "GET" is passed over and "/scep?a=1" is returned. Doubled spaces only give empty pieces,
// which are skipped.
long CCertSCEPEnroller::convertHTTPtoRequest(const std::string& requestText, std::string& path)
{
    if (requestText.empty()) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    std::string line = requestText.substr(0, requestText.find("\r\n"));
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        std::string piece = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Through a proxy the target is absolute; the caller sends the path and query.
        if (piece.compare(0, 7, "http://") == 0) {
            size_t slash = piece.find('/', 7);
            piece = slash == std::string::npos ? std::string() : piece.substr(slash);
        }
        if (!piece.empty() && piece[0] == '/') {
            path = piece;
            return 0;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return CERTSCEPENROLLER_ERROR_MALFORMED_REQUEST;
}

// Rebuilds the reply as one block, as the SCEP library's parser takes it. Nothing is inserted
// between the parts, so the header text must already end with the blank line that separates it
// from the body.
long CCertSCEPEnroller::convertResponsetoHTTP(const unsigned char* body, unsigned int length,
                                              const std::string& header, std::vector<unsigned char>& raw)
{
    if (body == nullptr || length == 0 || header.empty()) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    raw.assign(header.begin(), header.end());
    raw.insert(raw.end(), body, body + length);
    return 0;
}
