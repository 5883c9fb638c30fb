// Certificate lookups in lists and in SignedData.

#include "CommonCrypt/SCEP/libscep/scep.h"

// Looks up certificates and CRLs by walking a list from the front and giving back the first match,
// or null when there is none. The PKCS#7 variants first take the certificate list out of a
// SignedData through find_certs_p7 and then run the plain list search on it. Each pointer returned
// is borrowed: it belongs to the list or the PKCS7, so the caller must not free it or use it after
// its owner is gone.
X509* find_cert_by_key(STACK_OF(X509) * list, EVP_PKEY* key)
{
    if (key == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(list); ++i) {
        X509* cert = sk_X509_value(list, i);
        scep_log_cert_info(cert, 0);
        EVP_PKEY* certKey = X509_get0_pubkey(cert);
        // Self-issued certificates are passed over even when the key fits, so a requester's own
        // temporary certificate is not taken for one issued by a CA.
        if (certKey != nullptr && EVP_PKEY_eq(certKey, key) == 1 &&
            X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) != 0) {
            return cert;
        }
    }
    return nullptr;
}

X509* find_cert_by_subject(STACK_OF(X509) * list, X509_NAME* name)
{
    if (list == nullptr || name == nullptr) {
        return nullptr;
    }
    return X509_find_by_subject(list, name);
}

X509* find_cert_by_serial(STACK_OF(X509) * list, const ASN1_INTEGER* serial)
{
    if (serial == nullptr) {
        return nullptr;
    }
    // sk_X509_num gives -1 for a null list, so the loop then does not run and the answer is null.
    for (int i = 0; i < sk_X509_num(list); ++i) {
        X509* cert = sk_X509_value(list, i);
        scep_log_cert_info(cert, 0);
        if (ASN1_INTEGER_cmp(X509_get0_serialNumber(cert), serial) == 0) {
            return cert;
        }
    }
    return nullptr;
}

X509* find_cert_by_cert(STACK_OF(X509) * list, X509* cert)
{
    if (cert == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(list); ++i) {
        // X509_cmp compares content, not addresses, so a separately parsed copy also matches; the
        // list's own object is returned, not the argument.
        if (X509_cmp(sk_X509_value(list, i), cert) == 0) {
            return sk_X509_value(list, i);
        }
    }
    return nullptr;
}

STACK_OF(X509) * find_certs_p7(PKCS7* p7)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
        scep_log(SCEP_LOG_ERROR, "wrong PKCS#7 type");
        return nullptr;
    }
    if (p7->d.sign->cert == nullptr) {
        scep_log(SCEP_LOG_ERROR, "cannot find certificates");
        return nullptr;
    }
    return p7->d.sign->cert;
}

X509* find_p7_cert_by_key(PKCS7* p7, EVP_PKEY* key)
{
    STACK_OF(X509)* list = find_certs_p7(p7);
    return list != nullptr ? find_cert_by_key(list, key) : nullptr;
}

X509* find_p7_cert_by_serial(PKCS7* p7, const ASN1_INTEGER* serial)
{
    STACK_OF(X509)* list = find_certs_p7(p7);
    return list != nullptr ? find_cert_by_serial(list, serial) : nullptr;
}

X509* find_p7_cert_by_subject(PKCS7* p7, X509_NAME* name)
{
    STACK_OF(X509)* list = find_certs_p7(p7);
    return list != nullptr ? find_cert_by_subject(list, name) : nullptr;
}

X509_CRL* find_crl_p7(PKCS7* p7)
{
    if (p7 == nullptr || !PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
        scep_log(SCEP_LOG_ERROR, "unexpected pkcs7 type.");
        return nullptr;
    }
    // An absent CRL stack counts as -1 and an empty one as 0, so this one test covers both.
    // Further CRLs after the first are ignored.
    if (sk_X509_CRL_num(p7->d.sign->crl) <= 0) {
        scep_log(SCEP_LOG_ERROR, "cannot find CRL in reply");
        return nullptr;
    }
    return sk_X509_CRL_value(p7->d.sign->crl, 0);
}
