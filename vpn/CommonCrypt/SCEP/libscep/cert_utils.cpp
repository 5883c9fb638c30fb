// Certificate checks, fingerprints, lists, PEM conversion and descriptions.

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/SCEP/libscep/scep.h"

namespace {

// The BIO's data has no closing NUL and dies with the BIO, hence the copy. An empty BIO gives an
// empty text, not null; the caller releases the copy with free().
char* CopyMemBio(BIO* bio)
{
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    if (size > 0) {
        memcpy(copy, data, static_cast<size_t>(size));
    }
    copy[size] = '\0';
    return copy;
}

}  // namespace

// X509_check_issued matches names and extensions but no signature, so X509_verify has to follow
// with the issuer's key. Validity dates are not looked at.
int scep_verify_cert(X509* issuer, X509* cert)
{
    if (issuer == nullptr || cert == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    if (key == nullptr || X509_check_issued(issuer, cert) != X509_V_OK || X509_verify(cert, key) != 1) {
        return SCEP_STATUS_ERROR;
    }
    return SCEP_STATUS_SUCCESS;
}

char* scep_cert_fingerprint(X509* cert, uint32_t hashCode)
{
    if (hashCode == 0) {
        scep_log(SCEP_LOG_ERROR, "No hash algorithm type specified in scep_key_fingerprint.");
        return nullptr;
    }
    const EVP_MD* md = scep_hashalg(hashCode);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (cert == nullptr || md == nullptr || X509_digest(cert, md, digest, &length) != 1) {
        scep_log(SCEP_LOG_ERROR, "X509-digest failed.");
        return nullptr;
    }
    // Wraps the digest as a nonce to reuse its text form. The struct points at the local array, so
    // it must not be kept beyond this call.
    scep_nonce asNonce = {length, digest};
    return nonce_to_str(&asNonce, nullptr, 0);
}

// The expected text must have exactly the form that scep_cert_fingerprint writes, letter case
// included. An empty one is refused and never counts as "no check wanted".
int scep_cert_verify_fingerprint(X509* cert, const char* expected, uint32_t hashCode)
{
    if (expected == nullptr || expected[0] == '\0') {
        return SCEP_STATUS_ERROR;
    }
    ScepTextPtr fingerprint(scep_cert_fingerprint(cert, hashCode));
    // The whole text must match: a leading part of a fingerprint pins nothing.
    return fingerprint != nullptr && strcmp(fingerprint.get(), expected) == 0 ? SCEP_STATUS_SUCCESS
                                                                              : SCEP_STATUS_ERROR;
}

X509_EXTENSION* scep_find_extension(const STACK_OF(X509_EXTENSION) * extensions, int nid)
{
    // Starting at -1 searches from the first entry. A negative index covers both an absent
    // extension and an unknown nid; the extension returned still belongs to the list.
    int index = X509v3_get_ext_by_NID(extensions, nid, -1);
    return index < 0 ? nullptr : X509v3_get_ext(extensions, index);
}

// With flags 0 an extension OpenSSL cannot interpret is an error, so the result is null and not a
// dump. Release the text with free().
char* scep_x509_ext_to_str(X509_EXTENSION* extension)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr || extension == nullptr || X509V3_EXT_print(bio.get(), extension, 0, 0) != 1) {
        return nullptr;
    }
    return CopyMemBio(bio.get());
}

// Pushes a duplicate, so cert stays the caller's. The pointer returned is the list's own entry and
// must not be freed separately.
X509* sk_X509_dup_push(STACK_OF(X509) * list, X509* cert)
{
    if (list == nullptr || cert == nullptr) {
        return nullptr;
    }
    X509Ptr copy(X509_dup(cert));
    if (copy == nullptr || sk_X509_push(list, copy.get()) <= 0) {
        return nullptr;
    }
    return copy.release();  // the list holds it now
}

// Pushes the pointer itself without taking a reference. 1 means the certificate is in the list,
// whether it was added now or found there.
int sk_X509_push_uniq(STACK_OF(X509) * list, X509* cert)
{
    if (list == nullptr || cert == nullptr) {
        return 0;
    }
    if (find_cert_by_cert(list, cert) != nullptr) {
        return 1;
    }
    return sk_X509_push(list, cert) > 0 ? 1 : 0;
}

// Leaves the source as it is. A null or empty source succeeds even with a null target; after a
// failure the target keeps the duplicates added so far.
int x509_stack_union(STACK_OF(X509) * source, STACK_OF(X509) * target)
{
    if (sk_X509_num(source) <= 0) {
        return 1;
    }
    if (target == nullptr) {
        return 0;
    }
    for (int i = 0; i < sk_X509_num(source); ++i) {
        X509* cert = sk_X509_value(source, i);
        if (find_cert_by_cert(target, cert) == nullptr && sk_X509_dup_push(target, cert) == nullptr) {
            return 0;
        }
    }
    return 1;
}

int x509_stack_merge(STACK_OF(X509) * source, STACK_OF(X509) * target)
{
    // The source is not consumed on this return and remains the caller's.
    if (target == nullptr) {
        return 0;
    }
    // Every certificate leaves the source: into the target, or freed when
    // the target has it already or cannot take it. The emptied source goes too.
    X509StackPtr consumed(source);
    int ok = 1;
    // Each reset frees the certificate still held from the round before. With A and B in the
    // source and A in the target, the source's A is freed and B moves over.
    for (X509Ptr cert(sk_X509_shift(source)); cert != nullptr; cert.reset(sk_X509_shift(source))) {
        if (find_cert_by_cert(target, cert.get()) != nullptr) {
            continue;
        }
        if (sk_X509_push(target, cert.get()) <= 0) {
            ok = 0;
            // Goes on after a failed push so that the source is still emptied; the failure shows
            // only in the result.
            continue;
        }
        cert.release();  // the target holds it now
    }
    return ok;
}

int scep_cert_info_bio(BIO* bio, X509* cert, uint32_t hashCode)
{
    if (bio == nullptr || cert == nullptr) {
        return 0;
    }
    if (hashCode == 0) {
        hashCode = SCEP_HASH_SHA1;
    }
    char subject[1024];
    char issuer[1024];
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
    X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof(issuer));
    bool ok = BIO_printf(bio, "found certificate with:\n   subject: %s\n", subject) > 0 &&
              BIO_printf(bio, "   issuer: %s\n", issuer) > 0;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    if (ok && serial != nullptr) {
        ok = BIO_printf(bio, "   Serial: %lu\n", static_cast<unsigned long>(ASN1_INTEGER_get(serial))) > 0;
    }
    ScepTextPtr fingerprint(scep_cert_fingerprint(cert, hashCode));
    ok = ok && fingerprint != nullptr &&
         BIO_printf(bio, "   %s fingerprint: %s\n", OBJ_nid2sn(EVP_MD_type(scep_hashalg(hashCode))),
                    fingerprint.get()) > 0;
    // The extension is optional: without it the usage line is left out and the call still
    // succeeds.
    int index = X509_get_ext_by_NID(cert, NID_key_usage, -1);
    if (ok && index >= 0) {
        ok = BIO_printf(bio, "   usage: ") > 0 &&
             X509V3_EXT_print(bio, X509_get_ext(cert, index), 0, 0) == 1 && BIO_printf(bio, "\n") > 0;
    }
    // Writes one byte, the closing NUL, so that a reader of the memory BIO can use its data as a C
    // string.
    ok = ok && BIO_write(bio, "", 1) == 1 && BIO_flush(bio) == 1;
    return ok ? 1 : 0;
}

void scep_log_cert_info(X509* cert, uint32_t hashCode)
{
    // Tested first so that no description or fingerprint is built when nobody would see it.
    if (!scep_logging_debug_enabled()) {
        return;
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio != nullptr && scep_cert_info_bio(bio.get(), cert, hashCode) == 1) {
        char* data = nullptr;
        long size = BIO_get_mem_data(bio.get(), &data);
        // The size counts the closing NUL: a text of 200 characters is logged with 201.
        scep_log(SCEP_LOG_DEBUG, "%d:%s", static_cast<int>(size), data);
    }
}

STACK_OF(X509) * pem_to_stack(const char* pem)
{
    if (pem == nullptr) {
        return nullptr;
    }
    BioPtr bio(BIO_new_mem_buf(pem, -1));
    X509StackPtr list(sk_X509_new_null());
    if (bio == nullptr || list == nullptr) {
        return nullptr;
    }
    // Blocks of other PEM types are skipped. The first certificate that cannot be read ends the
    // loop like the end of the text does, and those read before it are kept.
    for (X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)); cert != nullptr;
         cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))) {
        if (sk_X509_push(list.get(), cert.get()) <= 0) {
            break;
        }
        cert.release();  // the list holds it now
    }
    // A list that is returned therefore holds at least one certificate.
    if (sk_X509_num(list.get()) == 0) {
        return nullptr;
    }
    return list.release();
}

// Writes the certificates in list order, so a bundle's CA comes first. One that cannot be
// converted fails the whole call.
char* stack_to_pem(STACK_OF(X509) * list)
{
    if (sk_X509_num(list) <= 0) {
        scep_log(SCEP_LOG_ERROR, "No Certificates in stack.");
        return nullptr;
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Could not write pem cert to mem: %s", strerror(errno));
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(list); ++i) {
        if (PEM_write_bio_X509(bio.get(), sk_X509_value(list, i)) != 1) {
            scep_log(SCEP_LOG_ERROR, "Could not convert x509 to pem");
            return nullptr;
        }
    }
    return CopyMemBio(bio.get());
}

bool scep_name_is_ra(X509_NAME* name)
{
    if (name == nullptr) {
        return false;
    }
    char ou[1024] = {0};
    // Gives a negative value when the name has no such entry. With several entries only the first
    // is read, and the comparison below wants the whole text.
    if (X509_NAME_get_text_by_NID(name, NID_organizationalUnitName, ou, sizeof(ou)) < 0) {
        return false;
    }
    return strcmp(ou, "brenk RA") == 0;
}
