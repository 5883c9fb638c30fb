#pragma once
// The client side of SCEP as plain functions over libcrypto: status values,
// start-up, logging, nonces and encodings; keys, requests and certificates;
// the CA certificate bundle; the request record and its messages; the HTTP
// transport and the exchanges with a CA.
//
// Every text and buffer handed out is a new allocation the caller releases
// with free(); OpenSSL objects handed out are released with their OpenSSL
// free function, unless a function says it returns a reference.

#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Common/Utility/FreeWith.h"

// Status values of the library's operations.
enum
{
    SCEP_STATUS_ERROR = 0,
    SCEP_STATUS_PENDING = 1,
    SCEP_STATUS_FAILURE = 2,
    SCEP_STATUS_SUCCESS = 3,
    SCEP_STATUS_TRANSPORT_ERROR = 7,
    SCEP_STATUS_PKCS7_ERROR = 8,
};

// Hash codes (scep_hashalg) and cipher codes (scep_encalg).
enum
{
    SCEP_HASH_MD5 = 1,
    SCEP_HASH_SHA1 = 2,
    SCEP_HASH_SHA256 = 3,
    SCEP_HASH_SHA224 = 4,
    SCEP_HASH_SHA512 = 5,
};
enum
{
    SCEP_CIPHER_DES = 2,
    SCEP_CIPHER_DES3 = 3,
};

// Log levels of scep_log and the bits of the log context's mask.
enum
{
    SCEP_LOG_ERROR = 1,
    SCEP_LOG_WARN = 2,
    SCEP_LOG_INFO = 4,
    SCEP_LOG_DEBUG = 8,
};

// Indexes into the table of identifiers registered by init_oids.
enum
{
    SCEP_OID_MESSAGE_TYPE = 0,
    SCEP_OID_PKI_STATUS,
    SCEP_OID_FAIL_INFO,
    SCEP_OID_SENDER_NONCE,
    SCEP_OID_RECIPIENT_NONCE,
    SCEP_OID_TRANS_ID,
    SCEP_OID_EXTENSION_REQ,
    SCEP_OID_AUTHZ_BLOB,
    SCEP_OID_VALIDITY,
    SCEP_OID_COUNT
};

struct scep_nonce {
    uint32_t length;
    unsigned char* bytes;
};

// ---- Start-up, logging, randomness --------------------------------------

int scep_init();
int scep_cleanup();
// The socket layer's start and clean-up; nothing to do on this platform.
int scep_socketlib_init();
int scep_socketlib_cleanup();
int init_oids();
// The NID registered for one of the SCEP_OID_* identifiers; NID_undef
// before init_oids succeeded.
int scep_oid_nid(int index);
int scep_init_rand();
int scep_rand_bytes(unsigned char* buffer, int count);

int scep_logging_set(uint32_t levelMask);
int scep_logging_unset();
int scep_logging_file_set();
// True when the log context exists and its mask has the debug bit.
bool scep_logging_debug_enabled();
void scep_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void scep_log_openssl_err();

// ---- Hash and cipher codes ----------------------------------------------

const EVP_MD* scep_hashalg(uint32_t code);
const EVP_CIPHER* scep_encalg(uint32_t code);
const char* scep_hashalg_str(uint32_t code);

// ---- Nonces and encodings -----------------------------------------------

// Fills the record with a copy of the bytes, or with that many random bytes
// when bytes is null. Returns the record, or null on failure.
scep_nonce* scep_nonce_create(scep_nonce* nonce, uint32_t length, const unsigned char* bytes);
void scep_nonce_destroy(scep_nonce* nonce);
char* nonce_to_str(const scep_nonce* nonce, char* buffer, size_t size);
void print_nonce(const scep_nonce* nonce, const char* label);
int compare_nonce(const scep_nonce* a, const scep_nonce* b);

char* scep_fingerprint(const unsigned char* bytes, size_t length, uint32_t hashCode);
char* key_fingerprint(EVP_PKEY* key, uint32_t hashCode);
char* p10_fingerprint(X509_REQ* request, uint32_t hashCode);
int base64_encode(const unsigned char* bytes, int length, char** out, int* outLength);
int base64_decode(const char* text, int length, unsigned char** out);
void* memdup(const void* bytes, int length);

// ---- Keys, names, requests and certificates -----------------------------

// The authorisation blob: reference-counted, released by the last
// scep_authz_destroy.
struct scep_authz {
    uint32_t refs;
    uint32_t nid;
    uint32_t critical;
    ASN1_OCTET_STRING* blob;
};

// Enrollment keys are never shorter than this, whatever the caller asks for.
const int SCEP_MIN_RSA_BITS = 2048;

EVP_PKEY* rsa_keypair_new(int bits);
void keypair_destroy(EVP_PKEY* key);
X509_NAME* scep_x509_name_create(const char* subject);
X509_NAME* scep_x509_cn_name_create(const char* commonName);
// A null or empty challenge puts no challengePassword attribute in the request.
X509_REQ* p10_enrollment_request_new(EVP_PKEY* keypair, uint32_t hashCode, X509_NAME* subject,
                                     const char* challenge, scep_authz* authz, const char* keyUsage,
                                     const char* extKeyUsage, const char* basicConstraints, long validity,
                                     int subjectKeyId, const char* subjectAltName);
void p10_enrollment_request_destroy(X509_REQ* request);
ASN1_INTEGER* scep_x509_int_create(long value);
X509* scep_x509_create(ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* key, long validitySeconds,
                       scep_authz* authz, CONF* conf, const char* section);
int scep_x509_sign_cert(X509* cert, X509* issuer, EVP_PKEY* key, uint32_t hashCode);
X509* scep_x509_selfsigned_create(ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* key,
                                  long validitySeconds, uint32_t hashCode, CONF* conf, const char* section);
// Released with NCONF_free.
CONF* create_ext_nconf(const char* section, const char* keyUsage, const char* extKeyUsage,
                       const char* basicConstraints, const char* crlDistributionPoints,
                       const char* subjectAltName);
X509_EXTENSION* scep_ext_create(const unsigned char* bytes, int length, int nid, int critical);
int add_ext_octet(STACK_OF(X509_EXTENSION) * *extensions, int nid, const unsigned char* bytes, int length);

scep_authz* scep_authz_create(const unsigned char* bytes, int length, int critical);
// Adds one reference (a request that takes the record).
scep_authz* scep_authz_ref(scep_authz* authz);
void scep_authz_destroy(scep_authz* authz);
const unsigned char* scep_authz_data_get(const scep_authz* authz);
int scep_authz_length_get(const scep_authz* authz);
int add_authz_attr(STACK_OF(X509_ATTRIBUTE) * *attributes, const scep_authz* authz);
int add_auth_ext(STACK_OF(X509_EXTENSION) * *extensions, const scep_authz* authz);
int add_auth_cert_ext(X509* cert, const scep_authz* authz);
scep_authz* scep_X509_get_authz(X509* cert);
scep_authz* scep_X509_REQ_get_authz(X509_REQ* request);

// ---- The CA and RA certificate bundle and certificate lookups -----------

enum
{
    SCEP_BUNDLE_CA_ONLY = 0,
    SCEP_BUNDLE_GENERAL_RA = 1,
    SCEP_BUNDLE_SIG_ENC_RA = 2,
};

struct scep_cert_bundle {
    STACK_OF(X509) * certs;  // freed with its certificates by scep_cert_bundle_destroy
    uint32_t count;
    X509* cacert;  // references into certs
    uint32_t kind;
    X509* enccert;
    X509* sigcert;
};

scep_cert_bundle* scep_cert_bundle_new_with_check_policy(X509* cacert, X509* encOrGeneral, X509* sigcert,
                                                         int proxyPolicy);
scep_cert_bundle* scep_cert_bundle_new(X509* cacert, X509* encOrGeneral, X509* sigcert);
void scep_cert_bundle_destroy(scep_cert_bundle* bundle);
uint32_t scep_cert_bundle_count(const scep_cert_bundle* bundle);
STACK_OF(X509) * scep_cert_bundle_sk(scep_cert_bundle* bundle);
STACK_OF(X509) * scep_bundle_to_stack(scep_cert_bundle* bundle);
X509* scep_cacert_get(const scep_cert_bundle* bundle);
X509* scep_enccert_get(const scep_cert_bundle* bundle);
X509* scep_sigcert_get(const scep_cert_bundle* bundle);
scep_cert_bundle* scep_stack_to_bundle(STACK_OF(X509) * certs, int verify);
char* scep_bundle_to_pem(scep_cert_bundle* bundle);
scep_cert_bundle* scep_pem_to_bundle(const char* pem, int verify);
X509_STORE* bundle_to_store(scep_cert_bundle* bundle);

int scep_verify_cert(X509* issuer, X509* cert);
char* scep_cert_fingerprint(X509* cert, uint32_t hashCode);
// 3 when the certificate's fingerprint equals the whole expected text.
int scep_cert_verify_fingerprint(X509* cert, const char* expected, uint32_t hashCode);
X509_EXTENSION* scep_find_extension(const STACK_OF(X509_EXTENSION) * extensions, int nid);
char* scep_x509_ext_to_str(X509_EXTENSION* extension);
int x509_stack_merge(STACK_OF(X509) * source, STACK_OF(X509) * target);
int x509_stack_union(STACK_OF(X509) * source, STACK_OF(X509) * target);
X509* sk_X509_dup_push(STACK_OF(X509) * list, X509* cert);
int sk_X509_push_uniq(STACK_OF(X509) * list, X509* cert);
int scep_cert_info_bio(BIO* bio, X509* cert, uint32_t hashCode);
void scep_log_cert_info(X509* cert, uint32_t hashCode);
STACK_OF(X509) * pem_to_stack(const char* pem);
char* stack_to_pem(STACK_OF(X509) * list);
bool scep_name_is_ra(X509_NAME* name);

X509* find_cert_by_key(STACK_OF(X509) * list, EVP_PKEY* key);
X509* find_cert_by_subject(STACK_OF(X509) * list, X509_NAME* name);
X509* find_cert_by_serial(STACK_OF(X509) * list, const ASN1_INTEGER* serial);
X509* find_cert_by_cert(STACK_OF(X509) * list, X509* cert);
STACK_OF(X509) * find_certs_p7(PKCS7* p7);
X509* find_p7_cert_by_key(PKCS7* p7, EVP_PKEY* key);
X509* find_p7_cert_by_serial(PKCS7* p7, const ASN1_INTEGER* serial);
X509* find_p7_cert_by_subject(PKCS7* p7, X509_NAME* name);
X509_CRL* find_crl_p7(PKCS7* p7);

// ---- The request record and the SCEP messages ---------------------------

enum
{
    SCEP_OPERATION_GETCA = 1,
    SCEP_OPERATION_ENROLL = 2,
    SCEP_OPERATION_GETCERT = 3,
    SCEP_OPERATION_GETCRL = 4,
    SCEP_OPERATION_GETCAPS = 5,
    SCEP_OPERATION_GETNEXTCA = 6,
};
enum
{
    SCEP_MSG_CERTREP = 3,
    SCEP_MSG_PKCSREQ = 19,
    SCEP_MSG_GETCERTINITIAL = 20,
    SCEP_MSG_GETCERT = 21,
    SCEP_MSG_GETCRL = 22,
};
enum
{
    SCEP_PKISTATUS_SUCCESS = 0,
    SCEP_PKISTATUS_FAILURE = 2,
    SCEP_PKISTATUS_PENDING = 3,
};

struct scep_request_t {
    scep_cert_bundle* bundle;  // the caller's
    uint32_t hash;
    uint32_t cipher;
    uint32_t fpAlg;
    X509* signerCert;
    bool signerCertOwned;  // made by the wrap
    EVP_PKEY* signerKey;  // the caller's
    X509_REQ* p10;
    bool p10Owned;  // made by the wrap
    X509_NAME* subject;
    char* challenge;
    EVP_PKEY* p10Key;  // the caller's, unless keyOwned
    bool keyOwned;  // the quick requests make the key and release it with the record
    scep_authz* p10Authz;
    char* keyUsage;
    char* extKeyUsage;
    char* basicConstraints;
    long validity;
    scep_nonce senderNonce;
    uint32_t messageType;
    uint32_t operation;
    char* transId;
    scep_authz* p7Authz;
    long serial;
    unsigned char* p7Out;
    uint32_t p7OutLength;
    int32_t replyPkiStatus;
    int32_t replyFailInfo;
    // The decrypted inner PKCS#7 of a SUCCESS reply. Certificates found in it
    // are references that live as long as the record; the exchanges that
    // hand a result past the record's life hand out copies.
    PKCS7* replyContent;
};

scep_request_t* scep_request_new(uint32_t hashCode, uint32_t cipherCode, scep_cert_bundle* bundle);
void scep_request_cleanup(scep_request_t* request);
void scep_request_destroy(scep_request_t* request);
int scep_request_fp_alg_set(scep_request_t* request, uint32_t hashCode);
int scep_request_p7_siginfo_set(scep_request_t* request, EVP_PKEY* key, X509* cert);
EVP_PKEY* scep_request_p7_sigkeypair_get(scep_request_t* request);
X509* scep_request_p7_sigcert_get(scep_request_t* request);
int scep_request_p7_transid_set(scep_request_t* request, const char* bytes, int length);
int scep_request_p10_request_set(scep_request_t* request, X509_REQ* p10);
X509_REQ* scep_request_p10_request_get(scep_request_t* request);
int scep_request_p10_subject_x509_name_set(scep_request_t* request, X509_NAME* name);
int scep_request_p10_subject_name_set(scep_request_t* request, const char* subject);
int scep_request_p10_common_name_set(scep_request_t* request, const char* commonName);
int scep_request_p10_challenge_password_set(scep_request_t* request, const char* password);
int scep_request_p10_basic_constraints_set(scep_request_t* request, const char* text);
int scep_request_p10_validity_set(scep_request_t* request, long validity);
int scep_request_p10_usage_set(scep_request_t* request, const char* text);
int scep_request_p10_xusage_set(scep_request_t* request, const char* text);
int scep_request_p10_keypair_set(scep_request_t* request, EVP_PKEY* key);
EVP_PKEY* scep_request_p10_keypair_get(scep_request_t* request);
int scep_request_p7_authz_set(scep_request_t* request, scep_authz* authz);
int scep_request_p10_authz_set(scep_request_t* request, scep_authz* authz);
char* scep_request_keyhash_md5_get(scep_request_t* request);
char* scep_p10_fingerprint(scep_request_t* request);
int scep_request_p7_get(scep_request_t* request, unsigned char** out, uint32_t* outLength);
const char* scep_failinfo_get(scep_request_t* request);
const char* scep_failinfo_str(int failInfo);
const char* scep_reply_status_str(int pkiStatus);
char* scep_transaction_id_create(X509_REQ* p10);

int scep_request_p7_wrap(scep_request_t* request, uint32_t messageType);
int pkcs7_wrap(scep_request_t* request);
int inner_pkcs7_encrypt(const unsigned char* payload, int length, X509* recipient, uint32_t cipherCode,
                        unsigned char** out);
int pkcs7_wrap_data(const unsigned char* payload, int length, const scep_nonce* senderNonce,
                    const scep_nonce* recipientNonce, int pkiStatus, int failInfo, uint32_t hashCode,
                    X509* cert, EVP_PKEY* key, const char* transId, const scep_authz* authz, int messageType,
                    unsigned char** out, uint32_t* outLength);
// Reads and checks a CertRep for the request; its outcome lands in the
// request's reply fields.
int pkcs7_unwrap_and_verify(const unsigned char* reply, uint32_t length, scep_request_t* request);
int pkcs7_check_signature(PKCS7* p7, scep_cert_bundle* bundle);
int pkcs7_get_content(PKCS7* p7, unsigned char** out);
int scep_attribute_add(STACK_OF(X509_ATTRIBUTE) * *attributes, int nid, int asn1Type,
                       const unsigned char* bytes, int length);
int scep_attribute_get(STACK_OF(X509_ATTRIBUTE) * attributes, int nid, int asn1Type, unsigned char** out);
X509* scep_enrollment_analyze_response(scep_request_t* request);
// The DER of an IssuerAndSubject (issuer, then subject); both names must
// have at least one entry. Length, or 0.
int scep_issuer_and_subject_der(X509_NAME* issuer, X509_NAME* subject, unsigned char** out);

scep_request_t* scep_enroll_quick(const char* subject, int bits, uint32_t hashCode, uint32_t cipherCode,
                                  scep_cert_bundle* bundle);
scep_request_t* scep_re_enroll_quick(X509* cert, EVP_PKEY* key, uint32_t hashCode, uint32_t cipherCode,
                                     scep_cert_bundle* bundle);

// ---- The HTTP transport and the exchanges with the CA --------------------

enum
{
    SCEP_TRANSPORT_HTTP = 0,
    // An "https:" URL. The library's own transport speaks plain HTTP only,
    // so it refuses such a peer rather than send its requests in clear.
    SCEP_TRANSPORT_HTTPS = 1,
};
enum
{
    SCEP_CAPS_ASKED = 0x1,
    SCEP_CAPS_GetNextCACert = 0x2,
    SCEP_CAPS_POSTPKIOperation = 0x4,
    SCEP_CAPS_Renewal = 0x8,
    SCEP_CAPS_SHA512 = 0x10,
    SCEP_CAPS_SHA256 = 0x20,
    SCEP_CAPS_SHA1 = 0x40,
    SCEP_CAPS_DES3 = 0x80,
    SCEP_CAPS_CertPolicy = 0x100,
};
enum
{
    SCEP_MIME_CA_CERT = 1,
    SCEP_MIME_CA_RA_CERTS = 3,
    SCEP_MIME_PKI_MESSAGE = 5,
    SCEP_MIME_CRL = 6,
};

struct scep_peer {
    char* host;
    uint32_t port;
    uint32_t transport;
    char* proxyHost;
    uint32_t proxyPort;
    char* proxyUser;  // stored only; no request carries it
    char* proxyPassword;  // stored only; no request carries it
    char* path;  // null: the default path
    uint32_t timeout;  // seconds; 0 means the socket layer's default
    uint32_t caps;
};

struct http_reply {
    uint32_t mimeKind;
    int32_t status;
    char* raw;  // NUL-terminated; freed by http_reply_cleanup
    uint32_t rawLength;
    const unsigned char* payload;  // into raw
    uint32_t payloadLength;
};

extern const char SCEP_DEFAULT_CA_IDENTIFIER[];
extern const char SCEP_DEFAULT_PATH[];

scep_peer* scep_peer_new();
void scep_peer_destroy(scep_peer* peer);
scep_peer* scep_url_to_peer(const char* url);
int scep_peer_host_set(scep_peer* peer, const char* host, uint32_t port);
const char* scep_peer_host_get(scep_peer* peer, uint32_t* port);
int scep_peer_proxy_set(scep_peer* peer, const char* host, uint32_t port, const char* user,
                        const char* password);
int scep_peer_transport_set(scep_peer* peer, uint32_t transport);
uint32_t scep_peer_transport_get(scep_peer* peer);
int scep_peer_timeout_set(scep_peer* peer, uint32_t seconds);
int scep_peer_cgi_set(scep_peer* peer, const char* path);
const char* scep_peer_cgi_get(scep_peer* peer);
int scep_peer_caps_add(scep_peer* peer, uint32_t bits);
uint32_t scep_peer_caps_get(scep_peer* peer);
int scep_peer_url_get(scep_peer* peer, char* buffer, size_t size);
int scep_get_dest_info(scep_peer* peer, const char** host, uint32_t* port, uint32_t* timeout);

// The request text: a NUL-terminated head, followed for a POST by the body;
// *totalLength (when given) counts both.
char* make_http_get_string(scep_peer* peer, const char* operation, const unsigned char* message, int length,
                           int* totalLength);
// Percent-encodes every byte but letters, digits, "-", ".", "_" and "~".
char* url_encode(const char* text, int length);
char* scep_pkcs_create_msg(scep_peer* peer, const unsigned char* der, int length, int* totalLength);
char* scep_GetCaps_create_msg(scep_peer* peer, const char* caIdentifier);
char* scep_GetCaCert_create_msg(scep_peer* peer, const char* caIdentifier);
char* scep_GetNextCaCert_create_msg(scep_peer* peer, const char* caIdentifier);
char* scep_GetCRL_light_create_msg(scep_peer* peer, const char* caIdentifier);
int scep_analyze_http_response(http_reply* reply, uint32_t operation);
uint32_t scep_GetCaps_analyze_response(http_reply* reply);
uint32_t scep_GetCaps_parse_caps_str(const char* text);
char* scep_capsstr_new(uint32_t caps);
scep_cert_bundle* scep_GetCaCert_analyze_response(http_reply* reply);
scep_cert_bundle* scep_GetCaCert_analyze_response_with_check_policy(http_reply* reply, int proxyPolicy);
scep_cert_bundle* scep_GetNextCaCert_analyze_response(scep_cert_bundle* current, http_reply* reply);
X509_CRL* scep_GetCRL_light_analyze_response(http_reply* reply);
scep_request_t* scep_GetCRL_create_request(uint32_t hashCode, uint32_t cipherCode, scep_cert_bundle* bundle,
                                           X509* signer, EVP_PKEY* key);
X509* scep_GetCert_analyze_response(scep_request_t* request, long serial);
void http_reply_cleanup(http_reply* reply);

// A CA answer larger than this is refused: CA certificates, a CertRep or a
// CRL fit many times over, and the whole answer is held in memory.
constexpr size_t SCEP_MAX_REPLY_BYTES = 4 * 1024 * 1024;
// The time-out (seconds) of connecting, of each send and read, and of the
// whole answer, when the peer or the caller gives none: a CA that accepts and
// never answers, or answers a byte at a time, must not hold enrollment forever.
constexpr uint32_t SCEP_DEFAULT_TIMEOUT_SECONDS = 30;
// Tests make the default short; 0 restores SCEP_DEFAULT_TIMEOUT_SECONDS.
void scep_default_timeout_set_for_testing(uint32_t seconds);
uint32_t scep_default_timeout_get();

// Connects with the time-out (the default when below 1) as connect, send
// and receive time-out.
int scep_open_connection(const char* host, uint32_t port, uint32_t timeout);
void scep_close_connection(int* sock);
int scep_send_message(int sock, const unsigned char* bytes, int length);
// The whole answer, NUL-terminated in *out, and its length; 0 when nothing
// came, the answer exceeded SCEP_MAX_REPLY_BYTES or did not end within the
// socket's receive time-out (then *out is left untouched).
size_t scep_read_response(int sock, char** out);
// A time-out below 1 waits the default time-out.
int scep_wait_for_data(int sock, int timeout);
void scep_sleep(unsigned int seconds);

int scep_send_msg(scep_peer* peer, const unsigned char* bytes, int length);
int send_msg(scep_peer* peer, http_reply* reply, const char* request, int length);
int scep_send_p7_nonblock(scep_request_t* request, scep_peer* peer);
int scep_request_send_and_poll(scep_request_t* request, scep_peer* peer, int pollInterval, int maxAttempts,
                               int receiveTimeout);

uint32_t scep_exchange_GetCaps(scep_peer* peer, const char* caIdentifier);
scep_cert_bundle* scep_exchange_GetCaCert(scep_peer* peer, const char* caIdentifier);
scep_cert_bundle* scep_exchange_GetNextCaCert(scep_cert_bundle* current, scep_peer* peer,
                                              const char* caIdentifier);
X509_CRL* scep_exchange_GetCRL_light(scep_peer* peer, const char* caIdentifier);
X509_CRL* scep_exchange_GetCRL(scep_peer* peer, uint32_t hashCode, uint32_t cipherCode,
                               scep_cert_bundle* bundle, X509* signer, EVP_PKEY* key);
X509* scep_exchange_GetCert(scep_peer* peer, uint32_t hashCode, uint32_t cipherCode, scep_cert_bundle* bundle,
                            X509* signer, EVP_PKEY* key, long serial);

// Owning pointers to the library's objects, each released with its own
// destroy function.
using P10RequestPtr = std::unique_ptr<X509_REQ, FreeWith<p10_enrollment_request_destroy>>;
using ScepCertBundlePtr = std::unique_ptr<scep_cert_bundle, FreeWith<scep_cert_bundle_destroy>>;
using ScepPeerPtr = std::unique_ptr<scep_peer, FreeWith<scep_peer_destroy>>;
using ScepRequestPtr = std::unique_ptr<scep_request_t, FreeWith<scep_request_destroy>>;
// The texts and buffers the library hands out, released with free().
using ScepTextPtr = std::unique_ptr<char, FreeWith<free>>;
using ScepBytesPtr = std::unique_ptr<unsigned char, FreeWith<free>>;
