// RSA keys, subject names, PKCS#10 requests and certificates.

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/SCEP/libscep/scep.h"

namespace {

// Used by p10_enrollment_request_new when the caller passes null. The leading "critical" is read
// by OpenSSL's extension parser and sets the critical flag; it is not a usage itself.
const char kDefaultKeyUsage[] = "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment";
const char kDefaultExtKeyUsage[] = "critical,serverAuth,clientAuth";

// Parses value in OpenSSL's configuration syntax and appends the result. The context names no
// certificate, request or configuration, so value must be complete in itself: a "hash" key
// identifier, for example, needs the fuller context built in the functions below.
bool AddConfExtension(STACK_OF(X509_EXTENSION) * *extensions, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
    X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // The stack takes a copy: ours goes either way.
    return ext != nullptr && X509v3_add_ext(extensions, ext.get(), -1) != nullptr;
}

// The content octets of a DER INTEGER: its minimal two's-complement bytes.
bool IntegerContent(long value, std::string& content)
{
    Asn1IntegerPtr integer(scep_x509_int_create(value));
    if (integer == nullptr) {
        return false;
    }
    // With a null pointer passed in, i2d allocates the buffer itself. It is handed to der before
    // the length is looked at, so the early returns free it too.
    unsigned char* encoded = nullptr;
    int length = i2d_ASN1_INTEGER(integer.get(), &encoded);
    OpensslBytesPtr der(encoded);
    if (length < 2) {
        return false;
    }
    // Skips the tag and length bytes. 300 encodes as 02 02 01 2C: the second byte has its top bit
    // clear, so the header is 2 bytes and the content is 01 2C. A second byte of 81 would announce
    // one further length byte and make the header 3.
    int header = (der.get()[1] & 0x80) != 0 ? 2 + (der.get()[1] & 0x7F) : 2;
    if (header > length) {
        return false;
    }
    content.assign(reinterpret_cast<char*>(der.get()) + header, static_cast<size_t>(length - header));
    return true;
}

}  // namespace

// Returns a new RSA key that the caller frees with keypair_destroy, or null on failure. Zero asks
// for the minimum size silently, while any other value below it, negative ones included, is raised
// with a warning.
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
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    BignumPtr exponent(BN_new());
    // Stays null if a step before the key generation fails, because the && chain stops there;
    // wrapping it in key below is then harmless.
    EVP_PKEY* generated = nullptr;
    bool ok = ctx != nullptr && exponent != nullptr && BN_set_word(exponent.get(), RSA_F4) == 1 &&
              EVP_PKEY_keygen_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) == 1 &&
              EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) == 1 &&
              EVP_PKEY_keygen(ctx.get(), &generated) == 1;
    EvpPkeyPtr key(generated);
    if (!ok) {
        scep_log(SCEP_LOG_ERROR, "failed to generate rsa key");
        scep_log_openssl_err();
        return nullptr;
    }
    return key.release();
}

void keypair_destroy(EVP_PKEY* key) { EVP_PKEY_free(key); }

// Parses a subject such as "/C=US/O=Org+OU=Dev" into a name: C gets a relative name of its own,
// while O and OU share one. A backslash takes the next character literally, so "\/" puts a slash
// into a value. The caller owns the result. A lone "/" gives an empty name, not an error.
X509_NAME* scep_x509_name_create(const char* subject)
{
    if (subject == nullptr || subject[0] != '/') {
        scep_log(SCEP_LOG_ERROR, "Subject does not start with '/'.");
        return nullptr;
    }
    X509NamePtr name(X509_NAME_new());
    if (name == nullptr) {
        return nullptr;
    }
    const char* p = subject;
    int element = 0;
    while (*p != '\0') {
        // *p is '/' (a new relative name) or '+' (joins the previous one).
        bool joins = *p == '+';
        // Steps over the separator. A separator at the very end is accepted and simply ends the
        // parse.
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
                    return nullptr;
                }
            }
            type.push_back(*p++);
        }
        // The type must be followed by '=' and at least one more character. So "/CN=" at the end
        // of the string is an error, while in "/CN=/O=Org" the empty CN is only skipped with a
        // warning further down.
        if (*p == '\0' || p[1] == '\0') {
            scep_log(SCEP_LOG_ERROR,
                     "end of string encountered while processing type of subject name element #%d", element);
            return nullptr;
        }
        ++p;  // past '='
        std::string value;
        while (*p != '/' && *p != '+' && *p != '\0') {
            if (*p == '\\') {
                ++p;
                if (*p == '\0') {
                    scep_log(SCEP_LOG_ERROR, "escape character at end of string");
                    return nullptr;
                }
            }
            value.push_back(*p++);
        }
        // OBJ_txt2nid takes short names, long names and dotted OIDs. An unknown type does not fail
        // the whole subject; the element is dropped and parsing goes on.
        int nid = OBJ_txt2nid(type.c_str());
        if (nid == NID_undef) {
            scep_log(SCEP_LOG_WARN, "Subject Attribute %s has no known NID, skipped", type.c_str());
        } else if (value.empty()) {
            scep_log(SCEP_LOG_WARN, "No value provided for Subject Attribute %s, skipped", type.c_str());
        } else if (!X509_NAME_add_entry_by_NID(name.get(), nid, MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                               joins && X509_NAME_entry_count(name.get()) > 0 ? -1 : 0)) {
            scep_log(SCEP_LOG_ERROR, "cannot add subject attribute %s", type.c_str());
            scep_log_openssl_err();
            return nullptr;
        }
        // Counts skipped elements as well, so the number in the error message is the zero-based
        // position in the input, not in the finished name.
        ++element;
    }
    return name.release();
}

// Builds a name with a single CN taken literally: unlike scep_x509_name_create it gives '/', '+'
// and '\' no special meaning. The caller owns the result; null or empty input gives null.
X509_NAME* scep_x509_cn_name_create(const char* commonName)
{
    if (commonName == nullptr || commonName[0] == '\0') {
        return nullptr;
    }
    X509NamePtr name(X509_NAME_new());
    if (name == nullptr ||
        !X509_NAME_add_entry_by_NID(name.get(), NID_commonName, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0)) {
        return nullptr;
    }
    return name.release();
}

// Builds and signs a PKCS#10 request, which the caller frees with p10_enrollment_request_destroy.
// The ok flag carries the first failure through to the end, so later steps are skipped and a
// single exit logs the error. keypair and subject stay the caller's. Null keyUsage or extKeyUsage
// selects the defaults, and zero or null leaves out the other optional parts.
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
    P10RequestPtr request(X509_REQ_new());
    // Made here so that the adds below push onto it and never replace it.
    X509ExtensionStackPtr ownedExtensions(sk_X509_EXTENSION_new_null());
    STACK_OF(X509_EXTENSION)* extensions = ownedExtensions.get();
    // Version 0 is how PKCS#10 encodes v1. The public key has to be in the request before the
    // subject key identifier is made, since that identifier is a hash of it.
    bool ok = request != nullptr && extensions != nullptr && X509_REQ_set_version(request.get(), 0) &&
              X509_REQ_set_pubkey(request.get(), keypair) &&
              X509_REQ_set_subject_name(request.get(), subject);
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
    // The octet string holds just the integer's content bytes, without tag and length: a validity
    // of 300 is stored as 01 2C.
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
        X509V3_set_ctx(&ctx, nullptr, nullptr, request.get(), nullptr, 0);
        // "hash" makes OpenSSL derive the identifier from the public key of the request in ctx,
        // which is why AddConfExtension with its empty context cannot serve here.
        X509ExtensionPtr ski(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash"));
        ok = ski != nullptr && X509v3_add_ext(&extensions, ski.get(), -1) != nullptr;
        if (!ok) {
            scep_log(SCEP_LOG_ERROR, "error creating NID_subject_key_identifier extension");
        }
    }
    if (ok && subjectAltName != nullptr) {
        ok = AddConfExtension(&extensions, NID_subject_alt_name, subjectAltName);
    }
    // All extensions travel in one extension request attribute, so this comes after the last add;
    // anything pushed onto the stack later would not be in the request.
    ok = ok && X509_REQ_add_extensions(request.get(), extensions) == 1;
    // No built-in password: a request without one carries no challengePassword.
    if (ok && challenge != nullptr && challenge[0] != '\0') {
        ok = X509_REQ_add1_attr_by_NID(request.get(), NID_pkcs9_challengePassword, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(challenge), -1) == 1;
    }
    // The signature covers subject, key and attributes, so nothing may be changed after it.
    // X509_REQ_sign returns the signature's size, hence the test for a positive value.
    ok = ok && X509_REQ_sign(request.get(), keypair, md) > 0;
    if (!ok) {
        scep_log_openssl_err();
        scep_log(SCEP_LOG_ERROR, "failed to generate certificate request");
        return nullptr;
    }
    return request.release();
}

void p10_enrollment_request_destroy(X509_REQ* request) { X509_REQ_free(request); }

// The caller owns the integer. If the allocation fails, the test below is passed over and
// release() hands back null.
ASN1_INTEGER* scep_x509_int_create(long value)
{
    Asn1IntegerPtr integer(ASN1_INTEGER_new());
    if (integer != nullptr && ASN1_INTEGER_set(integer.get(), value) != 1) {
        return nullptr;
    }
    return integer.release();
}

// Builds a v3 certificate that has neither issuer nor signature yet; scep_x509_sign_cert adds
// both. Serial, subject and key remain the caller's, and so does conf. With conf the extensions
// come from its section, without it only a subject key identifier is set, and authz adds its own
// extension in either case.
X509* scep_x509_create(ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* key, long validitySeconds,
                       scep_authz* authz, CONF* conf, const char* section)
{
    if (serial == nullptr || subject == nullptr || key == nullptr) {
        return nullptr;
    }
    // Zero means one hour, not an empty validity period.
    if (validitySeconds == 0) {
        validitySeconds = 3600;
    }
    X509Ptr owned(X509_new());
    X509* cert = owned.get();
    // Holds the text of the first failed step. The else-if chain stops there, and the later blocks
    // run only while it is still null.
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
        // The certificate is given as the subject so that a "hash" key identifier can read its
        // public key, which the chain above has already set. No issuer is known at this point, so
        // issuer-based extensions cannot be derived here.
        X509V3_set_ctx(&ctx, nullptr, cert, nullptr, nullptr, 0);
        if (conf != nullptr) {
            X509V3_set_nconf(&ctx, conf);
            // "default" is also where OpenSSL puts lines that precede any section header, so this
            // matches what create_ext_nconf produces for a null section.
            if (!X509V3_EXT_add_nconf(conf, &ctx, section != nullptr ? section : "default", cert)) {
                failure = "error setting extensions";
            }
        } else {
            X509ExtensionPtr ski(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash"));
            if (ski == nullptr || !X509_add_ext(cert, ski.get(), -1)) {
                failure = "error creating NID_subject_key_identifier extension";
            }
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
        return nullptr;
    }
    return owned.release();
}

// Sets the issuer name, adds the authority key identifier and signs, in that order, because the
// signature covers the other two. Missing arguments give -1, a failed step SCEP_STATUS_ERROR. A
// failure can leave cert with its issuer already changed.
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
    // "keyid" copies the issuer's subject key identifier, so without one there is nothing to copy
    // and the certificate is signed without the extension. The search returns an index, and 0 is a
    // valid hit.
    if (X509_get_ext_by_NID(issuer, NID_subject_key_identifier, -1) >= 0) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
        X509ExtensionPtr aki(X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid"));
        if (aki == nullptr) {
            scep_log(SCEP_LOG_ERROR, "error creating NID_authority_key_identifier extension");
            scep_log_openssl_err();
            return SCEP_STATUS_ERROR;
        }
        if (!X509_add_ext(cert, aki.get(), -1)) {
            scep_log(SCEP_LOG_ERROR, "Failed to add authority keyif extension to cert");
            return SCEP_STATUS_ERROR;
        }
    } else {
        scep_log(SCEP_LOG_WARN, "issuer cert does not have subject-keyid, so don't set auth-keyid\n");
    }
    // A hash code that scep_hashalg does not know is reported here as a signing error. X509_sign
    // returns the signature's size, so zero or less is a failure.
    if (md == nullptr || X509_sign(cert, key, md) <= 0) {
        scep_log(SCEP_LOG_ERROR, "error signing certificate");
        scep_log_openssl_err();
        return SCEP_STATUS_ERROR;
    }
    return SCEP_STATUS_SUCCESS;
}

// Creates the certificate and then signs it with itself as issuer. That works because the first
// step has already set the subject name and, without a conf, the subject key identifier that the
// signing step reads back from the same object. The caller owns the result.
X509* scep_x509_selfsigned_create(ASN1_INTEGER* serial, X509_NAME* subject, EVP_PKEY* key,
                                  long validitySeconds, uint32_t hashCode, CONF* conf, const char* section)
{
    X509Ptr cert(scep_x509_create(serial, subject, key, validitySeconds, nullptr, conf, section));
    if (cert == nullptr) {
        return nullptr;
    }
    if (scep_x509_sign_cert(cert.get(), cert.get(), key, hashCode) != SCEP_STATUS_SUCCESS) {
        scep_log(SCEP_LOG_ERROR, "error signing certificate");
        return nullptr;
    }
    return cert.release();
}

// Writes the requested extensions as configuration text and has OpenSSL parse it, giving a CONF
// for scep_x509_create, which must be called with the same section name. The caller frees the
// CONF.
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
    // These three are always written as critical: "digitalSignature" becomes
    // "keyUsage=critical,digitalSignature", while a value that already begins with "critical" is
    // kept as it is. Null or empty values write no line.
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
    // Written for every configuration, since scep_x509_create adds no key identifier of its own
    // when it is given a conf.
    text += std::string(SN_subject_key_identifier) + "=hash\n";

    ConfPtr conf(NCONF_new(nullptr));
    // The BIO reads straight from text without copying it, so text must stay unchanged until the
    // load is done.
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    long errorLine = 0;
    if (conf == nullptr || bio == nullptr || NCONF_load_bio(conf.get(), bio.get(), &errorLine) <= 0) {
        scep_log(SCEP_LOG_ERROR, "could not load extension configuration");
        scep_log_openssl_err();
        return nullptr;
    }
    return conf.release();
}

// Wraps the bytes in an OCTET STRING and makes an extension from it, which the caller owns. The
// bytes are copied and put in as they are; any inner DER structure must already be encoded.
X509_EXTENSION* scep_ext_create(const unsigned char* bytes, int length, int nid, int critical)
{
    Asn1OctetStringPtr value(ASN1_OCTET_STRING_new());
    if (value == nullptr || !ASN1_OCTET_STRING_set(value.get(), bytes, length)) {
        return nullptr;
    }
    // The extension keeps a copy of the value.
    return X509_EXTENSION_create_by_NID(nullptr, nid, critical, value.get());
}

// Appends a non-critical extension with raw content and returns 1 or 0. The stack receives a copy,
// so the local extension is freed on return.
int add_ext_octet(STACK_OF(X509_EXTENSION) * *extensions, int nid, const unsigned char* bytes, int length)
{
    X509ExtensionPtr ext(scep_ext_create(bytes, length, nid, 0));
    if (ext == nullptr) {
        return 0;
    }
    return X509v3_add_ext(extensions, ext.get(), -1) != nullptr ? 1 : 0;
}
