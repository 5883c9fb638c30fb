// The authorisation blob: a reference-counted record that travels as a
// request or certificate extension and as a signed PKCS#7 attribute.

#include <openssl/x509v3.h>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/SCEP/libscep/scep.h"

namespace {

// The extension value: the DER of an OCTET STRING that holds the blob.
X509_EXTENSION* AuthzExtension(const scep_authz* authz)
{
    // With a null target pointer, i2d allocates the buffer itself; the owning pointer takes it
    // before the length check, so each return path releases it.
    unsigned char* encoded = nullptr;
    int length = i2d_ASN1_OCTET_STRING(authz->blob, &encoded);
    OpensslBytesPtr der(encoded);
    if (length <= 0) {
        return nullptr;
    }
    return scep_ext_create(der.get(), length, static_cast<int>(authz->nid),
                           static_cast<int>(authz->critical));
}

// Undoes AuthzExtension: the extension's value is itself a DER OCTET STRING, so a blob 01 02 03 is
// stored as 04 03 01 02 03 and the two header bytes must come off here. The extension stays the
// caller's.
scep_authz* AuthzFromExtension(X509_EXTENSION* ext)
{
    if (ext == nullptr) {
        return nullptr;
    }
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    // d2i advances the pointer it is given, hence a local cursor.
    const unsigned char* p = ASN1_STRING_get0_data(value);
    Asn1OctetStringPtr inner(d2i_ASN1_OCTET_STRING(nullptr, &p, ASN1_STRING_length(value)));
    if (inner == nullptr) {
        return nullptr;
    }
    // The record keeps a copy of the blob.
    return scep_authz_create(ASN1_STRING_get0_data(inner.get()), ASN1_STRING_length(inner.get()),
                             X509_EXTENSION_get_critical(ext));
}

}  // namespace

// Needs init_oids to have succeeded, since the record keeps the registered NID. The caller gets
// the first reference. An empty blob is accepted, but a negative length must be refused:
// ASN1_OCTET_STRING_set would take -1 as a request to use strlen.
scep_authz* scep_authz_create(const unsigned char* bytes, int length, int critical)
{
    if (bytes == nullptr || length < 0 || scep_oid_nid(SCEP_OID_AUTHZ_BLOB) == NID_undef) {
        return nullptr;
    }
    Asn1OctetStringPtr blob(ASN1_OCTET_STRING_new());
    if (blob == nullptr || !ASN1_OCTET_STRING_set(blob.get(), bytes, length)) {
        return nullptr;
    }
    // The record owns the blob until scep_authz_destroy.
    return new scep_authz{1, static_cast<uint32_t>(scep_oid_nid(SCEP_OID_AUTHZ_BLOB)),
                          critical != 0 ? 1u : 0u, blob.release()};
}

// The count is a plain integer, so threads sharing a record must serialise their calls.
scep_authz* scep_authz_ref(scep_authz* authz)
{
    if (authz != nullptr) {
        ++authz->refs;
    }
    return authz;
}

// With two references, the first call lowers the count to 1 and returns; the second reaches 0 and
// frees blob and record.
void scep_authz_destroy(scep_authz* authz)
{
    if (authz == nullptr || --authz->refs > 0) {
        return;
    }
    ASN1_OCTET_STRING_free(authz->blob);
    delete authz;
}

// The pointer leads into the record: don't free it or use it after the last reference is gone.
const unsigned char* scep_authz_data_get(const scep_authz* authz)
{
    return authz != nullptr ? ASN1_STRING_get0_data(authz->blob) : nullptr;
}

int scep_authz_length_get(const scep_authz* authz)
{
    return authz != nullptr ? ASN1_STRING_length(authz->blob) : 0;
}

// Unlike the extension, the attribute takes the raw blob bytes, as OpenSSL adds the OCTET STRING
// tag, and the critical flag is not carried.
int add_authz_attr(STACK_OF(X509_ATTRIBUTE) * *attributes, const scep_authz* authz)
{
    if (attributes == nullptr || authz == nullptr) {
        return 0;
    }
    scep_log(SCEP_LOG_DEBUG, "adding octet attribute %s", OBJ_nid2sn(static_cast<int>(authz->nid)));
    if (X509at_add1_attr_by_NID(attributes, static_cast<int>(authz->nid), V_ASN1_OCTET_STRING,
                                ASN1_STRING_get0_data(authz->blob),
                                ASN1_STRING_length(authz->blob)) == nullptr) {
        scep_log(SCEP_LOG_ERROR, "error adding data to ASN.1 string");
        return 0;
    }
    return 1;
}

int add_auth_ext(STACK_OF(X509_EXTENSION) * *extensions, const scep_authz* authz)
{
    if (extensions == nullptr || authz == nullptr) {
        return 0;
    }
    X509ExtensionPtr ext(AuthzExtension(authz));
    // The stack takes a copy.
    return ext != nullptr && X509v3_add_ext(extensions, ext.get(), -1) != nullptr ? 1 : 0;
}

// Call before signing, because the signature covers the extensions.
int add_auth_cert_ext(X509* cert, const scep_authz* authz)
{
    if (cert == nullptr || authz == nullptr) {
        return 0;
    }
    X509ExtensionPtr ext(AuthzExtension(authz));
    // The certificate takes a copy.
    return ext != nullptr && X509_add_ext(cert, ext.get(), -1) ? 1 : 0;
}

// The result is a new record for scep_authz_destroy, or null when the extension is absent or does
// not decode.
scep_authz* scep_X509_get_authz(X509* cert)
{
    if (cert == nullptr) {
        return nullptr;
    }
    int index = X509_get_ext_by_NID(cert, scep_oid_nid(SCEP_OID_AUTHZ_BLOB), -1);
    return index < 0 ? nullptr : AuthzFromExtension(X509_get_ext(cert, index));
}

scep_authz* scep_X509_REQ_get_authz(X509_REQ* request)
{
    if (request == nullptr) {
        return nullptr;
    }
    // The extension found below points into this stack, which lives until the record has its copy.
    // A request without extensions gives a null stack and index -1.
    X509ExtensionStackPtr extensions(X509_REQ_get_extensions(request));
    int index = X509v3_get_ext_by_NID(extensions.get(), scep_oid_nid(SCEP_OID_AUTHZ_BLOB), -1);
    return index < 0 ? nullptr : AuthzFromExtension(X509v3_get_ext(extensions.get(), index));
}
