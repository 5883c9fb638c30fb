// Start-up of the library.

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <cstdlib>
#include <cstring>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/SCEP/libscep/scep.h"

namespace {

// Process-wide and unlocked: scep_init is called once, before any other use.
int s_scepInitted = 0;

// Slot i holds the NID for row i of kOids. A slot stays NID_undef until init_oids reaches its row,
// so a lookup made too early yields NID_undef and not some other object's number.
int s_oidNids[SCEP_OID_COUNT] = {NID_undef, NID_undef, NID_undef, NID_undef, NID_undef,
                                 NID_undef, NID_undef, NID_undef, NID_undef};

// One row of the registration table, in the argument order of OBJ_create: dotted identifier, short
// name, long name.
struct OidRow {
    const char* oid;
    const char* shortName;
    const char* longName;
};

// The row order is a contract: a row's position is the index that scep_oid_nid takes. Rows and
// SCEP_OID_COUNT must change together, because surplus rows do not compile, while missing ones
// leave null pointers that init_oids would hand to OBJ_txt2nid.
const OidRow kOids[SCEP_OID_COUNT] = {
    {"2.16.840.1.113733.1.9.2", "messageType", "messageType"},
    {"2.16.840.1.113733.1.9.3", "pkiStatus", "pkiStatus"},
    {"2.16.840.1.113733.1.9.4", "failInfo", "failInfo"},
    {"2.16.840.1.113733.1.9.5", "senderNonce", "senderNonce"},
    {"2.16.840.1.113733.1.9.6", "recipientNonce", "recipientNonce"},
    {"2.16.840.1.113733.1.9.7", "transId", "transId"},
    {"2.16.840.1.113733.1.9.8", "extensionReq", "extensionReq"},
    {"1.3.6.1.4.1.32473.21.1.255.1.2.3.4.5", "authzBlob", "authorization Blob"},
    {"1.3.6.1.4.1.32473.21.1.254.1.2.3.4.6", "validity", "validity Period"},
};

}  // namespace

// Fills s_oidNids row by row and stops at the first identifier that can be neither found nor
// created. Slots filled before that keep their values, and a later run finds those identifiers
// through OBJ_txt2nid, so calling this again after a failure does no harm.
int init_oids()
{
    for (int i = 0; i < SCEP_OID_COUNT; ++i) {
        // An identifier OpenSSL already knows (another user registered it)
        // is used as it stands; registering it twice would fail.
        int nid = OBJ_txt2nid(kOids[i].oid);
        if (nid == NID_undef) {
            nid = OBJ_create(kOids[i].oid, kOids[i].shortName, kOids[i].longName);
        }
        if (nid == NID_undef) {
            scep_log(SCEP_LOG_ERROR, "cannot create OIDs");
            scep_log_openssl_err();
            return SCEP_STATUS_ERROR;
        }
        s_oidNids[i] = nid;
    }
    return SCEP_STATUS_SUCCESS;
}

// Answers NID_undef both for an index outside the table, such as -1 or SCEP_OID_COUNT, and for a
// valid index before init_oids has run. A caller cannot tell the two apart from the result.
int scep_oid_nid(int index)
{
    if (index < 0 || index >= SCEP_OID_COUNT) {
        return NID_undef;
    }
    return s_oidNids[index];
}

// Runs the three start-up steps in order and returns the status of the first that fails. Steps
// that had already succeeded are not undone.
int scep_init()
{
    if (s_scepInitted != 0) {
        return SCEP_STATUS_SUCCESS;
    }
    int status = init_oids();
    if (status != SCEP_STATUS_SUCCESS) {
        return status;
    }
    status = scep_init_rand();
    if (status != SCEP_STATUS_SUCCESS) {
        return status;
    }
    status = scep_socketlib_init();
    if (status != SCEP_STATUS_SUCCESS) {
        return status;
    }
    // Raised only after all the steps have succeeded. A failed start leaves it at 0, so the next
    // call runs the steps again from the beginning, while a call after success returns early and
    // does not count up.
    ++s_scepInitted;
    return SCEP_STATUS_SUCCESS;
}

int scep_cleanup()
{
    scep_socketlib_cleanup();
    return SCEP_STATUS_SUCCESS;
}

// ---- The request record --------------------------------------------------

namespace {

// Replaces a text field with a private copy. The copy is made before the old text is freed, so a
// null argument or a failed allocation leaves the field as it was, and text may even point into
// the old value.
int CopyText(char*& field, const char* text)
{
    if (text == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    char* copy = strdup(text);
    if (copy == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    free(field);
    field = copy;
    return SCEP_STATUS_SUCCESS;
}

// For text that must not linger in the heap. OPENSSL_cleanse is used because a plain memset just
// before free may be optimised away. It has to run while the terminator is still there, since
// strlen sets the length to wipe.
void FreeSecretText(char*& field)
{
    if (field != nullptr) {
        OPENSSL_cleanse(field, strlen(field));
        free(field);
        field = nullptr;
    }
}

}  // namespace

// Creates an enrolment record, or returns null if an algorithm code is 0 or the bundle has no
// encryption certificate. The bundle is borrowed: scep_request_cleanup does not free it, so the
// caller must keep it alive as long as the record uses it.
scep_request_t* scep_request_new(uint32_t hashCode, uint32_t cipherCode, scep_cert_bundle* bundle)
{
    if (hashCode == 0 || cipherCode == 0 || bundle == nullptr || scep_enccert_get(bundle) == nullptr) {
        return nullptr;
    }
    // Zeroed memory gives null pointers and false ownership flags, which is what lets
    // scep_request_cleanup run on a record that was only partly filled in.
    scep_request_t* request = static_cast<scep_request_t*>(calloc(1, sizeof(scep_request_t)));
    if (request == nullptr) {
        return nullptr;
    }
    request->bundle = bundle;
    request->hash = hashCode;
    request->cipher = cipherCode;
    request->operation = SCEP_OPERATION_ENROLL;
    // 0 is a real code in both fields: scep_reply_status_str(0) is "SUCCESS" and
    // scep_failinfo_str(0) names an algorithm error. The preset -1 keeps a record without a reply
    // from looking like either.
    request->replyPkiStatus = -1;
    request->replyFailInfo = -1;
    return request;
}

// Releases what the record holds but not the record itself. Certificate, request and key are freed
// only if their owned flag is set; otherwise they belong to the caller. Pointers are cleared along
// the way so that a later scep_request_destroy does not free them a second time.
void scep_request_cleanup(scep_request_t* request)
{
    if (request == nullptr) {
        return;
    }
    X509_NAME_free(request->subject);
    request->subject = nullptr;
    FreeSecretText(request->challenge);
    free(request->keyUsage);
    free(request->extKeyUsage);
    free(request->basicConstraints);
    free(request->transId);
    request->keyUsage = request->extKeyUsage = request->basicConstraints = request->transId = nullptr;
    scep_nonce_destroy(&request->senderNonce);
    free(request->p7Out);
    request->p7Out = nullptr;
    request->p7OutLength = 0;
    if (request->signerCertOwned) {
        X509_free(request->signerCert);
    }
    request->signerCert = nullptr;
    request->signerCertOwned = false;
    if (request->p10Owned) {
        X509_REQ_free(request->p10);
    }
    request->p10 = nullptr;
    request->p10Owned = false;
    // One flag covers both key fields. In a record from QuickRecord, p10Key and signerKey are the
    // same object, so it is freed once and both pointers are dropped. A borrowed key is left alone
    // and its pointers stay set.
    if (request->keyOwned) {
        EVP_PKEY_free(request->p10Key);
        request->p10Key = nullptr;
        request->signerKey = nullptr;
        request->keyOwned = false;
    }
    scep_authz_destroy(request->p10Authz);
    scep_authz_destroy(request->p7Authz);
    request->p10Authz = request->p7Authz = nullptr;
    PKCS7_free(request->replyContent);
    request->replyContent = nullptr;
}

// Accepts null, since scep_request_cleanup returns at once and free ignores it.
void scep_request_destroy(scep_request_t* request)
{
    scep_request_cleanup(request);
    free(request);
}

int scep_request_fp_alg_set(scep_request_t* request, uint32_t hashCode)
{
    request->fpAlg = hashCode;
    return SCEP_STATUS_SUCCESS;
}

// Sets the key, and optionally the certificate, that sign the outer message. Both are borrowed and
// must outlive their use in the record. A null certificate is allowed, as in scep_enroll_quick,
// where a new key has no certificate yet.
int scep_request_p7_siginfo_set(scep_request_t* request, EVP_PKEY* key, X509* cert)
{
    if (request == nullptr || key == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // Checked before anything is changed, so a mismatched pair leaves the previous signer in
    // place.
    if (cert != nullptr && X509_check_private_key(cert, key) != 1) {
        scep_log(SCEP_LOG_ERROR, "Cert does not match key");
        return SCEP_STATUS_ERROR;
    }
    // A certificate the record owned must go before the pointer is overwritten. The flag is then
    // cleared, because the new one is the caller's and cleanup must not free it.
    if (request->signerCertOwned) {
        X509_free(request->signerCert);
    }
    request->signerCert = cert;
    request->signerCertOwned = false;
    request->signerKey = key;
    return SCEP_STATUS_SUCCESS;
}

EVP_PKEY* scep_request_p7_sigkeypair_get(scep_request_t* request) { return request->signerKey; }

X509* scep_request_p7_sigcert_get(scep_request_t* request) { return request->signerCert; }

// Takes counted bytes that need no terminator and stores them as a C string, hence the extra byte:
// a length of 40 allocates 41 and writes the terminator at index 40. The old id is freed last, so
// it survives a failed allocation.
int scep_request_p7_transid_set(scep_request_t* request, const char* bytes, int length)
{
    if (request == nullptr || bytes == nullptr || length <= 0) {
        return SCEP_STATUS_ERROR;
    }
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    memcpy(copy, bytes, static_cast<size_t>(length));
    copy[length] = '\0';
    free(request->transId);
    request->transId = copy;
    return SCEP_STATUS_SUCCESS;
}

// Stores a borrowed request. A previous one is freed only if the record owned it, and the cleared
// flag keeps cleanup away from the caller's object.
int scep_request_p10_request_set(scep_request_t* request, X509_REQ* p10)
{
    if (request->p10Owned) {
        X509_REQ_free(request->p10);
    }
    request->p10 = p10;
    request->p10Owned = false;
    return SCEP_STATUS_SUCCESS;
}

X509_REQ* scep_request_p10_request_get(scep_request_t* request) { return request->p10; }

// Takes ownership of name on success, and cleanup frees it later. Null is refused with the old
// subject kept, so the two text setters below can pass on a failed name creation unchecked and
// still report an error.
int scep_request_p10_subject_x509_name_set(scep_request_t* request, X509_NAME* name)
{
    if (name == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    X509_NAME_free(request->subject);
    request->subject = name;
    return SCEP_STATUS_SUCCESS;
}

int scep_request_p10_subject_name_set(scep_request_t* request, const char* subject)
{
    return scep_request_p10_subject_x509_name_set(request, scep_x509_name_create(subject));
}

int scep_request_p10_common_name_set(scep_request_t* request, const char* commonName)
{
    return scep_request_p10_subject_x509_name_set(request, scep_x509_cn_name_create(commonName));
}

int scep_request_p10_challenge_password_set(scep_request_t* request, const char* password)
{
    // The old password is set aside because CopyText would release it with a plain free, without
    // wiping it. With the field empty, CopyText has nothing to free. On failure the old password
    // is put back, and on success FreeSecretText wipes it.
    char* old = request->challenge;
    request->challenge = nullptr;
    int status = CopyText(request->challenge, password);
    if (status != SCEP_STATUS_SUCCESS) {
        request->challenge = old;
        return status;
    }
    FreeSecretText(old);
    return status;
}

int scep_request_p10_basic_constraints_set(scep_request_t* request, const char* text)
{
    return CopyText(request->basicConstraints, text);
}

int scep_request_p10_validity_set(scep_request_t* request, long validity)
{
    request->validity = validity;
    return SCEP_STATUS_SUCCESS;
}

int scep_request_p10_usage_set(scep_request_t* request, const char* text)
{
    return CopyText(request->keyUsage, text);
}

int scep_request_p10_xusage_set(scep_request_t* request, const char* text)
{
    return CopyText(request->extKeyUsage, text);
}

// Stores the pointer without touching keyOwned, so whoever hands the key over must set that flag
// separately, as QuickRecord does.
int scep_request_p10_keypair_set(scep_request_t* request, EVP_PKEY* key)
{
    request->p10Key = key;
    return SCEP_STATUS_SUCCESS;
}

EVP_PKEY* scep_request_p10_keypair_get(scep_request_t* request) { return request->p10Key; }

// Can be set once per record: a second call is refused, not treated as a replacement. The
// reference taken here is given back by scep_authz_destroy in cleanup.
int scep_request_p7_authz_set(scep_request_t* request, scep_authz* authz)
{
    if (authz == nullptr || request->p7Authz != nullptr) {
        return SCEP_STATUS_ERROR;
    }
    request->p7Authz = scep_authz_ref(authz);
    return SCEP_STATUS_SUCCESS;
}

int scep_request_p10_authz_set(scep_request_t* request, scep_authz* authz)
{
    if (authz == nullptr || request->p10Authz != nullptr) {
        return SCEP_STATUS_ERROR;
    }
    request->p10Authz = scep_authz_ref(authz);
    return SCEP_STATUS_SUCCESS;
}

char* scep_request_keyhash_md5_get(scep_request_t* request)
{
    return request->p10Key != nullptr ? key_fingerprint(request->p10Key, SCEP_HASH_MD5) : nullptr;
}

char* scep_p10_fingerprint(scep_request_t* request)
{
    // scep_request_new leaves fpAlg at 0, so scep_request_fp_alg_set has to be called first. The
    // record's own hash is not used as a fallback.
    if (request->fpAlg == 0) {
        scep_log(SCEP_LOG_ERROR, "No hash algorithm type specified in scep_key_fingerprint.");
        return nullptr;
    }
    if (request->p10 == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No pkcs#10 request found.");
        return nullptr;
    }
    return p10_fingerprint(request->p10, request->fpAlg);
}

// Hands out a copy of the wrapped message that the caller must free and that outlives the record.
// An empty message counts as an error, and the length is written only once the copy exists.
int scep_request_p7_get(scep_request_t* request, unsigned char** out, uint32_t* outLength)
{
    if (request == nullptr || out == nullptr || outLength == nullptr || request->p7Out == nullptr ||
        request->p7OutLength == 0) {
        return SCEP_STATUS_ERROR;
    }
    *out = static_cast<unsigned char*>(memdup(request->p7Out, static_cast<int>(request->p7OutLength)));
    if (*out == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    *outLength = request->p7OutLength;
    return SCEP_STATUS_SUCCESS;
}

// Maps -1, the preset for a record without a reply, and the codes 0 to 4 to text. Other codes give
// null. The strings are literals and must not be freed.
const char* scep_failinfo_str(int failInfo)
{
    switch (failInfo) {
        case -1:
            return "No Failinfo provided";
        case 0:
            return "Unrecognized or unsupported algorithm ident";
        case 1:
            return "Integrity check failed";
        case 2:
            return "Transaction not permitted or supported";
        case 3:
            return "Message time field was not sufficiently close to the system time";
        case 4:
            return "No certificate could be identified matching";
        default:
            return nullptr;
    }
}

const char* scep_failinfo_get(scep_request_t* request) { return scep_failinfo_str(request->replyFailInfo); }

// There is no text for 1, which gives null like other unlisted values. -1 is the preset from
// before a reply has been read.
const char* scep_reply_status_str(int pkiStatus)
{
    switch (pkiStatus) {
        case -1:
            return "unknown";
        case 0:
            return "SUCCESS";
        case 2:
            return "FAILURE";
        case 3:
            return "PENDING";
        default:
            return nullptr;
    }
}

// Derives the id from the request's public key, so the same key gives the same id each time.
// Without a request, or when its key cannot be read or encoded, the id comes from 16 random bytes
// and differs from call to call. The caller owns the returned text.
char* scep_transaction_id_create(X509_REQ* p10)
{
    unsigned char* encoded = nullptr;
    EVP_PKEY* key = p10 != nullptr ? X509_REQ_get0_pubkey(p10) : nullptr;
    int length = key != nullptr ? i2d_PUBKEY(key, &encoded) : 0;
    // i2d_PUBKEY allocates the buffer, so it is given an owner before the length is examined. That
    // way both return paths release it.
    OpensslBytesPtr der(encoded);
    if (length > 0) {
        return scep_fingerprint(der.get(), static_cast<size_t>(length), SCEP_HASH_SHA1);
    }
    unsigned char random[16];
    if (scep_rand_bytes(random, sizeof(random)) != SCEP_STATUS_SUCCESS) {
        return nullptr;
    }
    return scep_fingerprint(random, sizeof(random), SCEP_HASH_SHA1);
}

// ---- Quick requests -------------------------------------------------------

namespace {

// A record for the subject and key, or null. The record owns the key when
// ownedKey holds it; either way, what it does not take goes here.
scep_request_t* QuickRecord(X509NamePtr subject, EVP_PKEY* key, EvpPkeyPtr ownedKey, X509* signer,
                            uint32_t hashCode, uint32_t cipherCode, scep_cert_bundle* bundle)
{
    ScepRequestPtr request(scep_request_new(hashCode, cipherCode, bundle));
    // Also catches a failed key generation in scep_enroll_quick, which arrives here as a null key.
    if (request == nullptr || subject == nullptr || key == nullptr) {
        return nullptr;
    }
    // Ownership has to be recorded before release empties ownedKey. From then on a failure below
    // destroys the record, and the key with it if it was generated here, while a caller's key is
    // untouched.
    request->keyOwned = ownedKey != nullptr;
    scep_request_p10_keypair_set(request.get(), key);
    ownedKey.release();  // freed with the record when keyOwned
    // No built-in challenge password: the quick requests send none.
    if (scep_request_p10_subject_x509_name_set(request.get(), subject.release()) != SCEP_STATUS_SUCCESS ||
        scep_request_p7_siginfo_set(request.get(), key, signer) != SCEP_STATUS_SUCCESS ||
        scep_request_p7_wrap(request.get(), SCEP_MSG_PKCSREQ) != SCEP_STATUS_SUCCESS) {
        return nullptr;
    }
    return request.release();
}

}  // namespace

// Enrols with a newly generated RSA key that the returned record owns. The subject and the
// encryption certificate are checked first, so bad input fails before the slow key generation.
scep_request_t* scep_enroll_quick(const char* subject, int bits, uint32_t hashCode, uint32_t cipherCode,
                                  scep_cert_bundle* bundle)
{
    if (subject == nullptr || subject[0] == '\0' || scep_enccert_get(bundle) == nullptr) {
        return nullptr;
    }
    X509NamePtr name(scep_x509_name_create(subject));
    if (name == nullptr) {
        return nullptr;
    }
    EvpPkeyPtr key(rsa_keypair_new(bits));
    // The raw pointer is taken beforehand because the order in which arguments are evaluated is
    // unspecified: key.get() next to std::move(key) in the call could already read null.
    EVP_PKEY* made = key.get();
    return QuickRecord(std::move(name), made, std::move(key), nullptr, hashCode, cipherCode, bundle);
}

// Asks for a new certificate with the subject and key of an existing one, which also signs the
// request. Certificate and key stay the caller's and must outlive their use in the record. The
// subject is duplicated because X509_get_subject_name returns a pointer into the certificate,
// while the record frees its subject.
scep_request_t* scep_re_enroll_quick(X509* cert, EVP_PKEY* key, uint32_t hashCode, uint32_t cipherCode,
                                     scep_cert_bundle* bundle)
{
    if (cert == nullptr || key == nullptr || scep_enccert_get(bundle) == nullptr) {
        return nullptr;
    }
    return QuickRecord(X509NamePtr(X509_NAME_dup(X509_get_subject_name(cert))), key, nullptr, cert, hashCode,
                       cipherCode, bundle);
}

// ---- Exchanges with the CA -------------------------------------------------

namespace {

// Sends an identifier request and leaves the answer in the reply; a status.
int IdentifierExchange(scep_peer* peer, http_reply* reply, ScepTextPtr request)
{
    if (request == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    return send_msg(peer, reply, request.get(), static_cast<int>(strlen(request.get())));
}

// The certificates of a DER PKCS#7 as a new list, last first.
X509StackPtr CertsLastFirst(PKCS7* p7)
{
    STACK_OF(X509)* certs = find_certs_p7(p7);
    X509StackPtr list(sk_X509_new_null());
    if (certs == nullptr || list == nullptr) {
        return nullptr;
    }
    for (int i = sk_X509_num(certs) - 1; i >= 0; --i) {
        if (sk_X509_dup_push(list.get(), sk_X509_value(certs, i)) == nullptr) {
            return nullptr;
        }
    }
    return list;
}

}  // namespace

// Asks the CA once and keeps the answer in peer->caps, where 0 means not known yet. Later calls
// return the stored value without any traffic.
uint32_t scep_exchange_GetCaps(scep_peer* peer, const char* caIdentifier)
{
    if (peer == nullptr) {
        return 0;
    }
    if (peer->caps != 0) {
        return peer->caps;
    }
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCAPS (start) =====");
    http_reply reply;
    // http_reply_cleanup runs even when nothing was sent, so the reply must start out zeroed. The
    // other exchanges below depend on this too.
    memset(&reply, 0, sizeof(reply));
    int status = IdentifierExchange(peer, &reply, ScepTextPtr(scep_GetCaps_create_msg(peer, caIdentifier)));
    if (status == SCEP_STATUS_SUCCESS) {
        peer->caps = scep_GetCaps_analyze_response(&reply);
    } else if (status == SCEP_STATUS_ERROR) {
        peer->caps = SCEP_CAPS_ASKED;
    }
    http_reply_cleanup(&reply);
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCAPS (end) =====");
    return peer->caps;
}

// Turns the CA's answer into a bundle the caller owns, or null. The MIME kind decides how the
// payload is read: a PKCS#7 with several certificates, or one bare DER certificate.
scep_cert_bundle* scep_GetCaCert_analyze_response_with_check_policy(http_reply* reply, int proxyPolicy)
{
    if (scep_analyze_http_response(reply, SCEP_OPERATION_GETCA) < 0) {
        return nullptr;
    }
    // The d2i functions advance the pointer they are given. A local copy keeps reply->payload at
    // the start of its buffer.
    const unsigned char* p = reply->payload;
    if (reply->mimeKind == SCEP_MIME_CA_RA_CERTS) {
        Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(reply->payloadLength)));
        if (p7 == nullptr) {
            scep_log(SCEP_LOG_ERROR, "error reading getcacert data");
            return nullptr;
        }
        X509StackPtr list = CertsLastFirst(p7.get());
        ScepCertBundlePtr bundle(list != nullptr ? scep_stack_to_bundle(list.get(), 1) : nullptr);
        // The signature is checked against the certificates of this same message, so the bundle
        // has to be built first. If the check fails, the bundle is dropped on return.
        if (bundle != nullptr && pkcs7_check_signature(p7.get(), bundle.get()) != SCEP_STATUS_SUCCESS) {
            scep_log(SCEP_LOG_ERROR, "signature on getcacert failed.");
            return nullptr;
        }
        return bundle.release();
    }
    if (reply->mimeKind == SCEP_MIME_CA_CERT) {
        X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(reply->payloadLength)));
        if (cert == nullptr) {
            scep_log(SCEP_LOG_ERROR, "error reading getcacert data");
            return nullptr;
        }
        return scep_cert_bundle_new_with_check_policy(cert.get(), nullptr, nullptr, proxyPolicy);
    }
    scep_log(SCEP_LOG_ERROR, "Unknown mime type in getca-analyze.");
    return nullptr;
}

scep_cert_bundle* scep_GetCaCert_analyze_response(http_reply* reply)
{
    return scep_GetCaCert_analyze_response_with_check_policy(reply, 0);
}

scep_cert_bundle* scep_exchange_GetCaCert(scep_peer* peer, const char* caIdentifier)
{
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCA(start) =====");
    http_reply reply;
    memset(&reply, 0, sizeof(reply));
    scep_cert_bundle* bundle = nullptr;
    if (IdentifierExchange(peer, &reply, ScepTextPtr(scep_GetCaCert_create_msg(peer, caIdentifier))) ==
        SCEP_STATUS_SUCCESS) {
        bundle = scep_GetCaCert_analyze_response(&reply);
    }
    http_reply_cleanup(&reply);
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCA(end) =====");
    return bundle;
}

// Unwraps two layers: an outer PKCS#7 that must verify against the current bundle, and inside it a
// second PKCS#7 carrying the coming CA certificates. The result is a new bundle, and current is
// left to the caller.
scep_cert_bundle* scep_GetNextCaCert_analyze_response(scep_cert_bundle* current, http_reply* reply)
{
    X509* cacert = scep_cacert_get(current);
    if (cacert == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No ca cert in bundle");
        return nullptr;
    }
    if (scep_analyze_http_response(reply, SCEP_OPERATION_GETNEXTCA) < 0) {
        return nullptr;
    }
    const unsigned char* p = reply->payload;
    Pkcs7Ptr outer(d2i_PKCS7(nullptr, &p, static_cast<long>(reply->payloadLength)));
    if (outer == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Could not read next-ca-cert p7-data");
        scep_log_openssl_err();
        return nullptr;
    }
    // This has to come before the content is unpacked, because the current bundle is what vouches
    // for the certificates inside.
    if (pkcs7_check_signature(outer.get(), current) != SCEP_STATUS_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "Could not verify next-ca-cert p7-data");
        return nullptr;
    }
    unsigned char* copy = nullptr;
    int contentLength = pkcs7_get_content(outer.get(), &copy);
    // The owner is set up before the length is tested, so the buffer is released on the error path
    // as well. It must also live until d2i_PKCS7 has parsed it.
    ScepBytesPtr content(copy);
    if (contentLength <= 0) {
        scep_log(SCEP_LOG_ERROR, "No payload");
        return nullptr;
    }
    const unsigned char* q = content.get();
    Pkcs7Ptr inner(d2i_PKCS7(nullptr, &q, contentLength));
    if (inner == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Inner data is not a p7");
        return nullptr;
    }
    STACK_OF(X509)* certs =
        PKCS7_type_is_signed(inner.get()) && inner->d.sign != nullptr ? inner->d.sign->cert : nullptr;
    // sk_X509_num returns -1 for a null stack, so this one test covers a message that is not
    // signed data, one without a certificate field and an empty list.
    if (sk_X509_num(certs) <= 0) {
        scep_log(SCEP_LOG_ERROR, "P7 has no certificates");
        return nullptr;
    }
    X509StackPtr list(sk_X509_new_null());
    if (list == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        // Leaves out the CA certificate already in use and repeats. With current CA A, an inner
        // list of A, B, B, C becomes B, C.
        if (X509_cmp(cert, cacert) != 0 && find_cert_by_cert(list.get(), cert) == nullptr) {
            sk_X509_dup_push(list.get(), cert);
        }
    }
    scep_cert_bundle* bundle = scep_stack_to_bundle(list.get(), 1);
    if (bundle == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Could not verify certs and create bundle");
    }
    return bundle;
}

scep_cert_bundle* scep_exchange_GetNextCaCert(scep_cert_bundle* current, scep_peer* peer,
                                              const char* caIdentifier)
{
    scep_log(SCEP_LOG_ERROR, "===== SCEP_OPERATION_GETNEXTCA(start) =====");
    uint32_t caps = scep_exchange_GetCaps(peer, caIdentifier);
    // Gives up only when the capabilities are known and lack this one. With 0 the CA's answer is
    // unknown, so the request is sent anyway.
    if (caps != 0 && (caps & SCEP_CAPS_GetNextCACert) == 0) {
        scep_log(SCEP_LOG_INFO, "CA does not support GetNextCaCert");
        return nullptr;
    }
    http_reply reply;
    memset(&reply, 0, sizeof(reply));
    scep_cert_bundle* bundle = nullptr;
    if (IdentifierExchange(peer, &reply, ScepTextPtr(scep_GetNextCaCert_create_msg(peer, caIdentifier))) ==
        SCEP_STATUS_SUCCESS) {
        bundle = scep_GetNextCaCert_analyze_response(current, &reply);
    }
    http_reply_cleanup(&reply);
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETNEXTCA(end) =====");
    return bundle;
}

// Expects the payload to be a bare DER CRL, with no PKCS#7 around it. The caller owns the result.
X509_CRL* scep_GetCRL_light_analyze_response(http_reply* reply)
{
    if (scep_analyze_http_response(reply, SCEP_OPERATION_GETCRL) < 0) {
        scep_log(SCEP_LOG_ERROR, "No reply found.");
        return nullptr;
    }
    if (reply->mimeKind != SCEP_MIME_CRL) {
        scep_log(SCEP_LOG_ERROR, "Wrong mime type returned.");
        return nullptr;
    }
    const unsigned char* p = reply->payload;
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(reply->payloadLength));
    if (crl == nullptr) {
        scep_log(SCEP_LOG_ERROR, "CRL could not be parsed.");
    }
    return crl;
}

// Fetches the CRL with a plain identifier request. Unlike scep_exchange_GetCRL it needs no signer,
// key or algorithms, and does no polling.
X509_CRL* scep_exchange_GetCRL_light(scep_peer* peer, const char* caIdentifier)
{
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL-light (start) =====");
    http_reply reply;
    memset(&reply, 0, sizeof(reply));
    X509_CRL* crl = nullptr;
    if (IdentifierExchange(peer, &reply, ScepTextPtr(scep_GetCRL_light_create_msg(peer, caIdentifier))) ==
        SCEP_STATUS_SUCCESS) {
        crl = scep_GetCRL_light_analyze_response(&reply);
    }
    http_reply_cleanup(&reply);
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL-light (end) =====");
    return crl;
}

namespace {

// Builds the signed and wrapped record for a query about existing certificates or CRLs. Signer and
// key are borrowed, since no owned flag is set, and must outlive their use in the record. A
// failure at any step destroys the record.
scep_request_t* QueryRecord(uint32_t hashCode, uint32_t cipherCode, scep_cert_bundle* bundle, X509* signer,
                            EVP_PKEY* key, uint32_t operation, uint32_t messageType, long serial)
{
    ScepRequestPtr request(scep_request_new(hashCode, cipherCode, bundle));
    if (request == nullptr) {
        return nullptr;
    }
    request->operation = operation;
    request->messageType = messageType;
    request->serial = serial;
    if (scep_request_p7_siginfo_set(request.get(), key, signer) != SCEP_STATUS_SUCCESS) {
        return nullptr;
    }
    // A query has no PKCS#10 request, so null is passed and the id comes from random bytes, new
    // for each query.
    if ((request->transId = scep_transaction_id_create(nullptr)) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Creating transaction id failed.");
        return nullptr;
    }
    // Must stay last: wrapping receives nothing but the record, so operation, message type,
    // serial, signer and transaction id have to be in it by now.
    if (pkcs7_wrap(request.get()) != SCEP_STATUS_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "PKCS7 Wrapping failed.");
        return nullptr;
    }
    return request.release();
}

}  // namespace

scep_request_t* scep_GetCRL_create_request(uint32_t hashCode, uint32_t cipherCode, scep_cert_bundle* bundle,
                                           X509* signer, EVP_PKEY* key)
{
    return QueryRecord(hashCode, cipherCode, bundle, signer, key, SCEP_OPERATION_GETCRL, SCEP_MSG_GETCRL, 1);
}

// Bad input or a failed build leaves request null, which skips the sending but still reaches the
// closing log line. The caller owns the returned CRL.
X509_CRL* scep_exchange_GetCRL(scep_peer* peer, uint32_t hashCode, uint32_t cipherCode,
                               scep_cert_bundle* bundle, X509* signer, EVP_PKEY* key)
{
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL (start) =====");
    X509_CRL* crl = nullptr;
    ScepRequestPtr request;
    if (hashCode == 0 || cipherCode == 0) {
        scep_log(SCEP_LOG_ERROR, "Encryption or signature algorithm not provided.");
    } else if (signer == nullptr || key == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Missing certs or key.");
    } else {
        request.reset(scep_GetCRL_create_request(hashCode, cipherCode, bundle, signer, key));
        if (request == nullptr) {
            scep_log(SCEP_LOG_ERROR, "Couldn't make getcrl request.");
        }
    }
    if (request != nullptr) {
        int status = scep_request_send_and_poll(request.get(), peer, 0, 0, 0);
        if (status == SCEP_STATUS_SUCCESS) {
            X509_CRL* found = find_crl_p7(request->replyContent);
            // The CRL found belongs to replyContent, which goes away with the request when this
            // function returns. The duplicate is what outlives it.
            crl = found != nullptr ? X509_CRL_dup(found) : nullptr;
            if (crl == nullptr) {
                scep_log(SCEP_LOG_ERROR, "No crl found in reply!");
            }
        } else if (status == SCEP_STATUS_FAILURE) {
            scep_log(SCEP_LOG_ERROR, "Getcrl failed: %s", scep_failinfo_get(request.get()));
        } else {
            scep_log(SCEP_LOG_ERROR, "Sending and polling getcrl failed!");
        }
    }
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL (end) =====");
    return crl;
}

// Looks up the certificate with the given serial in the reply. Callers must treat it as part of
// replyContent and not free it; scep_exchange_GetCert duplicates it for that reason.
X509* scep_GetCert_analyze_response(scep_request_t* request, long serial)
{
    if (request->messageType != SCEP_MSG_GETCERT) {
        scep_log(SCEP_LOG_ERROR, "Bad request-type in scep_GetCert_analyze_response.\n");
        return nullptr;
    }
    Asn1IntegerPtr number(scep_x509_int_create(serial));
    return find_p7_cert_by_serial(request->replyContent, number.get());
}

X509* scep_exchange_GetCert(scep_peer* peer, uint32_t hashCode, uint32_t cipherCode, scep_cert_bundle* bundle,
                            X509* signer, EVP_PKEY* key, long serial)
{
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCERT (start) =====");
    X509* cert = nullptr;
    ScepRequestPtr request;
    if (hashCode == 0 || cipherCode == 0) {
        scep_log(SCEP_LOG_ERROR, "Encryption or signature algorithm not provided.");
    } else if (scep_enccert_get(bundle) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No encrytion cert available.");
    } else {
        // The same serial is used twice: here it goes into the query, and after the reply it picks
        // the matching certificate out of replyContent.
        request.reset(QueryRecord(hashCode, cipherCode, bundle, signer, key, SCEP_OPERATION_GETCERT,
                                  SCEP_MSG_GETCERT, serial));
    }
    if (request != nullptr) {
        int status = scep_request_send_and_poll(request.get(), peer, 0, 0, 0);
        if (status == SCEP_STATUS_SUCCESS) {
            X509* found = scep_GetCert_analyze_response(request.get(), serial);
            cert = found != nullptr ? X509_dup(found) : nullptr;
        } else if (status == SCEP_STATUS_FAILURE) {
            scep_log(SCEP_LOG_ERROR, "Getcert failed: %s", scep_failinfo_get(request.get()));
        } else {
            scep_log(SCEP_LOG_ERROR, "Sending and polling getcert failed!");
        }
    }
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCERT (end) =====");
    return cert;
}
