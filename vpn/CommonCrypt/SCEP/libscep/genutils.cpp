// RSA keys, subject names, PKCS#10 requests and certificates.

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CommonCrypt/SCEP/libscep/scep.h"

namespace {

const char kDefaultKeyUsage[] = "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment";
const char kDefaultExtKeyUsage[] = "critical,serverAuth,clientAuth";

bool AddConfExtension(STACK_OF(X509_EXTENSION) * *extensions, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        return false;
    }
    if (X509v3_add_ext(extensions, ext, -1) == nullptr) {
        X509_EXTENSION_free(ext);
        return false;
    }
    X509_EXTENSION_free(ext);
    return true;
}

// The content octets of a DER INTEGER: its minimal two's-complement bytes.
bool IntegerContent(long value, std::string& content)
{
    ASN1_INTEGER* integer = scep_x509_int_create(value);
    if (integer == nullptr) {
        return false;
    }
    unsigned char* der = nullptr;
    int length = i2d_ASN1_INTEGER(integer, &der);
    ASN1_INTEGER_free(integer);
    if (length < 2) {
        OPENSSL_free(der);
        return false;
    }
    int header = (der[1] & 0x80) != 0 ? 2 + (der[1] & 0x7F) : 2;
    if (header > length) {
        OPENSSL_free(der);
        return false;
    }
    content.assign(reinterpret_cast<char*>(der) + header, static_cast<size_t>(length - header));
    OPENSSL_free(der);
    return true;
}

}  // namespace

EVP_PKEY* rsa_keypair_new(int bits)
{
    if (bits == 0) {
        bits = SCEP_MIN_RSA_BITS;
    }
    if (bits < SCEP_MIN_RSA_BITS) {
        // A shorter key would be easy to break for the whole life of the certificate.
        scep_log(SCEP_LOG_WARN, "RSA key of %d bits raised to %d", bits, SCEP_MIN_RSA_BITS);
        bits = SCEP_MIN_RSA_BITS;
    }
    scep_log(SCEP_LOG_INFO, "generating RSA key of size %d", bits);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY* key = nullptr;
    BIGNUM* exponent = BN_new();
    if (ctx == nullptr || exponent == nullptr || BN_set_word(exponent, RSA_F4) != 1 ||
        EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
        scep_log(SCEP_LOG_ERROR, "failed to generate rsa key");
        scep_log_openssl_err();
        EVP_PKEY_free(key);
        key = nullptr;
    }
    BN_free(exponent);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

void keypair_destroy(EVP_PKEY* key) { EVP_PKEY_free(key); }

X509_NAME* scep_x509_name_create(const char* subject)
{
    if (subject == nullptr || subject[0] != '/') {
        scep_log(SCEP_LOG_ERROR, "Subject does not start with '/'.");
        return nullptr;
    }
    X509_NAME* name = X509_NAME_new();
    if (name == nullptr) {
        return nullptr;
    }
    const char* p = subject;
    int element = 0;
    while (*p != '\0') {
        // *p is '/' (a new relative name) or '+' (joins the previous one).
        bool joins = *p == '+';
        ++p;
        if (*p == '\0') {
            break;
        }
        std::string type;
        while (*p != '=' && *p != '\0') {
            if (*p == '\\') {
                ++p;
                if (*p == '\0') {
                    scep_log(SCEP_LOG_ERROR, "escape character at end of string");
                    X509_NAME_free(name);
                    return nullptr;
                }
            }
            type.push_back(*p++);
        }
        if (*p == '\0' || p[1] == '\0') {
            scep_log(SCEP_LOG_ERROR,
                     "end of string encountered while processing type of subject name element #%d", element);
            X509_NAME_free(name);
            return nullptr;
        }
        ++p;  // past '='
        std::string value;
        while (*p != '/' && *p != '+' && *p != '\0') {
            if (*p == '\\') {
                ++p;
                if (*p == '\0') {
                    scep_log(SCEP_LOG_ERROR, "escape character at end of string");
                    X509_NAME_free(name);
                    return nullptr;
                }
            }
            value.push_back(*p++);
        }
        int nid = OBJ_txt2nid(type.c_str());
        if (nid == NID_undef) {
            scep_log(SCEP_LOG_WARN, "Subject Attribute %s has no known NID, skipped", type.c_str());
        } else if (value.empty()) {
            scep_log(SCEP_LOG_WARN, "No value provided for Subject Attribute %s, skipped", type.c_str());
        } else if (!X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                               joins && X509_NAME_entry_count(name) > 0 ? -1 : 0)) {
            scep_log(SCEP_LOG_ERROR, "cannot add subject attribute %s", type.c_str());
            scep_log_openssl_err();
            X509_NAME_free(name);
            return nullptr;
        }
        ++element;
    }
    return name;
}

X509_NAME* scep_x509_cn_name_create(const char* commonName)
{
    if (commonName == nullptr || commonName[0] == '\0') {
        return nullptr;
    }
    X509_NAME* name = X509_NAME_new();
    if (name == nullptr ||
        !X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0)) {
        X509_NAME_free(name);
        return nullptr;
    }
    return name;
}

X509_REQ* p10_enrollment_request_new(EVP_PKEY* keypair, uint32_t hashCode, X509_NAME* subject,
                                     const char* challenge, scep_authz* authz, const char* keyUsage,
                                     const char* extKeyUsage, const char* basicConstraints, long validity,
                                     int subjectKeyId, const char* subjectAltName)
{
    const EVP_MD* md = scep_hashalg(hashCode);
    if (md == nullptr || keypair == nullptr || subject == nullptr) {
        scep_log(SCEP_LOG_ERROR, "failed to generate certificate request");
        return nullptr;
    }
    X509_REQ* request = X509_REQ_new();
    STACK_OF(X509_EXTENSION)* extensions = nullptr;
    bool ok = request != nullptr && X509_REQ_set_version(request, 0) &&
              X509_REQ_set_pubkey(request, keypair) && X509_REQ_set_subject_name(request, subject);
    ok =
        ok && AddConfExtension(&extensions, NID_key_usage, keyUsage != nullptr ? keyUsage : kDefaultKeyUsage);
    ok = ok && AddConfExtension(&extensions, NID_ext_key_usage,
                                extKeyUsage != nullptr ? extKeyUsage : kDefaultExtKeyUsage);
    if (ok && basicConstraints != nullptr && basicConstraints[0] != '\0') {
        ok = AddConfExtension(&extensions, NID_basic_constraints, basicConstraints);
    }
    if (ok && authz != nullptr) {
        ok = add_auth_ext(&extensions, authz) == 1;
    }
    if (ok && validity != 0) {
        std::string content;
        ok = IntegerContent(validity, content) &&
             add_ext_octet(&extensions, scep_oid_nid(SCEP_OID_VALIDITY),
                           reinterpret_cast<const unsigned char*>(content.data()),
                           static_cast<int>(content.size())) == 1;
        if (!ok) {
            scep_log(SCEP_LOG_ERROR, "Couldn't create validity period extension");
        }
    }
    if (ok && subjectKeyId != 0) {
        // The request is its own subject for the key identifier's hash.
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, nullptr, nullptr, request, nullptr, 0);
        X509_EXTENSION* ski = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash");
        ok = ski != nullptr && X509v3_add_ext(&extensions, ski, -1) != nullptr;
        X509_EXTENSION_free(ski);
        if (!ok) {
            scep_log(SCEP_LOG_ERROR, "error creating NID_subject_key_identifier extension");
        }
    }
    if (ok && subjectAltName != nullptr) {
        ok = AddConfExtension(&extensions, NID_subject_alt_name, subjectAltName);
    }
    ok = ok && X509_REQ_add_extensions(request, extensions) == 1;
    // No built-in password: a request without one carries no challengePassword.
    if (ok && challenge != nullptr && challenge[0] != '\0') {
        ok = X509_REQ_add1_attr_by_NID(request, NID_pkcs9_challengePassword, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(challenge), -1) == 1;
    }
    ok = ok && X509_REQ_sign(request, keypair, md) > 0;
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    if (!ok) {
        scep_log_openssl_err();
        scep_log(SCEP_LOG_ERROR, "failed to generate certificate request");
        X509_REQ_free(request);
        return nullptr;
    }
    return request;
}

void p10_enrollment_request_destroy(X509_REQ* request) { X509_REQ_free(request); }

ASN1_INTEGER* scep_x509_int_create(long value)
{
    ASN1_INTEGER* integer = ASN1_INTEGER_new();
    if (integer != nullptr && ASN1_INTEGER_set(integer, value) != 1) {
        ASN1_INTEGER_free(integer);
        return nullptr;
    }
    return integer;
}

X509* scep_x509_create(ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* key, long validitySeconds,
                       scep_authz* authz, CONF* conf, const char* section)
{
    if (serial == nullptr || subject == nullptr || key == nullptr) {
        return nullptr;
    }
    if (validitySeconds == 0) {
        validitySeconds = 3600;
    }
    X509* cert = X509_new();
    const char* failure = nullptr;
    if (cert == nullptr) {
        failure = "error creating X509 certificate";
    } else if (!X509_set_version(cert, 2)) {
        failure = "error setting cert version";
    } else if (!X509_set_serialNumber(cert, serial)) {
        failure = "error setting serial";
    } else if (!X509_set_subject_name(cert, subject)) {
        failure = "error setting subject";
    } else if (!X509_set_pubkey(cert, key)) {
        failure = "error setting public key";
    } else if (X509_gmtime_adj(X509_getm_notBefore(cert), 0) == nullptr) {
        failure = "error setting begin time";
    } else if (X509_gmtime_adj(X509_getm_notAfter(cert), validitySeconds) == nullptr) {
        failure = "error setting end time";
    }
    if (failure == nullptr) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, nullptr, cert, nullptr, nullptr, 0);
        if (conf != nullptr) {
            X509V3_set_nconf(&ctx, conf);
            if (!X509V3_EXT_add_nconf(conf, &ctx, section != nullptr ? section : "default", cert)) {
                failure = "error setting extensions";
            }
        } else {
            X509_EXTENSION* ski = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash");
            if (ski == nullptr || !X509_add_ext(cert, ski, -1)) {
                failure = "error creating NID_subject_key_identifier extension";
            }
            X509_EXTENSION_free(ski);
        }
    }
    if (failure == nullptr && authz != nullptr && add_auth_cert_ext(cert, authz) != 1) {
        failure = "error setting authz extension";
    }
    // The extension cache is not filled here: OpenSSL hashes the whole
    // certificate for it, which an unsigned one cannot give. Signing fills it.
    if (failure != nullptr) {
        scep_log(SCEP_LOG_ERROR, "%s", failure);
        scep_log_openssl_err();
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

int scep_x509_sign_cert(X509* cert, X509* issuer, EVP_PKEY* key, uint32_t hashCode)
{
    if (cert == nullptr || issuer == nullptr || key == nullptr) {
        return -1;
    }
    const EVP_MD* md = scep_hashalg(hashCode);
    if (!X509_set_issuer_name(cert, X509_get_subject_name(issuer))) {
        scep_log(SCEP_LOG_ERROR, "error setting issuer");
        return SCEP_STATUS_ERROR;
    }
    if (X509_get_ext_by_NID(issuer, NID_subject_key_identifier, -1) >= 0) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
        X509_EXTENSION* aki = X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid");
        if (aki == nullptr) {
            scep_log(SCEP_LOG_ERROR, "error creating NID_authority_key_identifier extension");
            scep_log_openssl_err();
            return SCEP_STATUS_ERROR;
        }
        if (!X509_add_ext(cert, aki, -1)) {
            X509_EXTENSION_free(aki);
            scep_log(SCEP_LOG_ERROR, "Failed to add authority keyif extension to cert");
            return SCEP_STATUS_ERROR;
        }
        X509_EXTENSION_free(aki);
    } else {
        scep_log(SCEP_LOG_WARN, "issuer cert does not have subject-keyid, so don't set auth-keyid\n");
    }
    if (md == nullptr || X509_sign(cert, key, md) <= 0) {
        scep_log(SCEP_LOG_ERROR, "error signing certificate");
        scep_log_openssl_err();
        return SCEP_STATUS_ERROR;
    }
    return SCEP_STATUS_SUCCESS;
}

X509* scep_x509_selfsigned_create(ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* key,
                                  long validitySeconds, uint32_t hashCode, CONF* conf, const char* section)
{
    X509* cert = scep_x509_create(serial, subject, key, validitySeconds, nullptr, conf, section);
    if (cert == nullptr) {
        return nullptr;
    }
    if (scep_x509_sign_cert(cert, cert, key, hashCode) != SCEP_STATUS_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "error signing certificate");
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

CONF* create_ext_nconf(const char* section, const char* keyUsage, const char* extKeyUsage,
                       const char* basicConstraints, const char* crlDistributionPoints,
                       const char* subjectAltName)
{
    std::string text;
    if (section != nullptr) {
        text += "[" + std::string(section) + "]\n";
    }
    struct Critical {
        const char* value;
        const char* name;
        const char* warning;
    } criticals[] = {
        {keyUsage, SN_key_usage, "key usage requested is not marked critical."},
        {extKeyUsage, SN_ext_key_usage, "ext key usage requested is not marked critical."},
        {basicConstraints, SN_basic_constraints, "basic constraint requested is not marked critical."},
    };
    for (const Critical& c : criticals) {
        if (c.value == nullptr || c.value[0] == '\0') {
            continue;
        }
        const char* prefix = "";
        if (strncmp(c.value, "critical", 8) != 0) {
            scep_log(SCEP_LOG_WARN, "%s", c.warning);
            prefix = "critical,";
        }
        text += std::string(c.name) + "=" + prefix + c.value + "\n";
    }
    if (subjectAltName != nullptr) {
        text += std::string(SN_subject_alt_name) + "=" + subjectAltName + "\n";
    }
    if (crlDistributionPoints != nullptr) {
        text += std::string(SN_crl_distribution_points) + "=" + crlDistributionPoints + "\n";
    }
    text += std::string(SN_subject_key_identifier) + "=hash\n";

    CONF* conf = NCONF_new(nullptr);
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    long errorLine = 0;
    if (conf == nullptr || bio == nullptr || NCONF_load_bio(conf, bio, &errorLine) <= 0) {
        scep_log(SCEP_LOG_ERROR, "could not load extension configuration");
        scep_log_openssl_err();
        NCONF_free(conf);
        conf = nullptr;
    }
    BIO_free(bio);
    return conf;
}

X509_EXTENSION* scep_ext_create(const unsigned char* bytes, int length, int nid, int critical)
{
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    if (value == nullptr || !ASN1_OCTET_STRING_set(value, bytes, length)) {
        ASN1_OCTET_STRING_free(value);
        return nullptr;
    }
    X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, critical, value);
    ASN1_OCTET_STRING_free(value);
    return ext;
}

int add_ext_octet(STACK_OF(X509_EXTENSION) * *extensions, int nid, const unsigned char* bytes, int length)
{
    X509_EXTENSION* ext = scep_ext_create(bytes, length, nid, 0);
    if (ext == nullptr) {
        return 0;
    }
    int ok = X509v3_add_ext(extensions, ext, -1) != nullptr ? 1 : 0;
    X509_EXTENSION_free(ext);
    return ok;
}
