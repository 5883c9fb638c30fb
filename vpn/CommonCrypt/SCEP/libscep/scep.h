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
    STACK_OF(X509) * certs;  // owned with its certificates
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
