/*
 * Holds one certificate chain inside an OpenSSL PKCS#7 object and converts it to and from DER,
 * lists of DER certificates and X509 stacks. The constructors either decode existing content or
 * build a signed-data shell to which the add methods append; the overloads taking a certificate
 * object or DER bytes end in the one taking an X509. The methods that hand out certificates go
 * through certificateSet, which finds the set for the content type. A constructor reports failure
 * only through its result argument, so that must be checked before the object is used.
 */
#include "CommonCrypt/Certificates/CertPKCS7.h"

#include <memory>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/Certificates/Certificate.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

CCertPKCS7::CCertPKCS7(long& result)
{
    result = initPKCS7();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS7::initPKCS7", result);
    }
}

// The content type is not checked here but later by certificateSet, so an object decoded without
// error can still answer UNSUPPORTED_PKCS7_TYPE. After an empty input or a failed decode m_pPKCS7
// stays null, which the other methods report as CERTPKCS7_ERROR_NULL_POINTER.
CCertPKCS7::CCertPKCS7(long& result, const std::vector<unsigned char>& der)
{
    if (der.empty()) {
        result = CERTPKCS7_ERROR_BAD_PARAMETER;
        return;
    }
    // d2i_PKCS7 advances the pointer it is given, so it gets a copy and not the vector's own
    // address.
    const unsigned char* cursor = der.data();
    m_pPKCS7.reset(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    if (m_pPKCS7 == nullptr) {
        APPLOG_DEBUG('E', "d2i_PKCS7 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        result = CERTPKCS7_ERROR_OPENSSL_LIB;
        return;
    }
    result = 0;
}

// An empty list is refused; the constructor without certificates is the way to an empty chain. A
// list holding nothing but null elements does succeed, because AddCertListToPKCS7 skips them, and
// gives an empty chain too.
CCertPKCS7::CCertPKCS7(long& result, const std::list<CCertificate*>& certs)
{
    if (certs.empty()) {
        result = CERTPKCS7_ERROR_BAD_PARAMETER;
        return;
    }
    result = initPKCS7();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS7::initPKCS7", result);
        return;
    }
    result = AddCertListToPKCS7(certs);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS7::AddCertListToPKCS7", result);
    }
}

CCertPKCS7::~CCertPKCS7() = default;

// The order matters: PKCS7_set_type allocates the signed-data part, PKCS7_content_new puts the
// empty data content into it, and only then may d.sign be dereferenced to attach the certificate
// set.
long CCertPKCS7::initPKCS7()
{
    m_pPKCS7.reset();
    m_pPKCS7.reset(PKCS7_new());
    if (m_pPKCS7 == nullptr) {
        APPLOG_DEBUG('E', "PKCS7_new %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    if (PKCS7_set_type(m_pPKCS7.get(), NID_pkcs7_signed) != 1) {
        APPLOG_DEBUG('E', "PKCS7_set_type %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    if (PKCS7_content_new(m_pPKCS7.get(), NID_pkcs7_data) != 1) {
        APPLOG_DEBUG('E', "PKCS7_content_new %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    // An empty certificate set from the start, so an empty holder encodes
    // as an empty chain rather than as one without a certificate set.
    m_pPKCS7->d.sign->cert = sk_X509_new_null();
    if (m_pPKCS7->d.sign->cert == nullptr) {
        APPLOG_DEBUG('E', "sk_X509_new_null %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    return 0;
}

// Discards the whole chain. A stack obtained earlier from GetX509Stack belonged to the discarded
// object and must not be used after this call.
long CCertPKCS7::Reset() { return initPKCS7(); }

// Appends in list order. The first certificate that fails ends the loop, and those added before it
// stay in the holder, so a caller that needs all or nothing has to call Reset after an error.
long CCertPKCS7::AddCertListToPKCS7(const std::list<CCertificate*>& certs)
{
    if (certs.empty()) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    for (CCertificate* cert : certs) {
        if (cert == nullptr) {
            APPLOG_DEBUG('W', "Unexpected NULL element in certificate list");
            continue;
        }
        long result = AddCertToPKCS7(cert);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCertPKCS7::AddCertToPKCS7", result);
            return result;
        }
    }
    return 0;
}

// Passes the certificate on as DER, to be parsed into a fresh X509, so the holder does not share
// an X509 with the CCertificate.
long CCertPKCS7::AddCertToPKCS7(CCertificate* cert)
{
    if (cert == nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    unsigned int length = 0;
    std::unique_ptr<unsigned char[]> der;
    long result = TakeCertDER(*cert, length, der);
    if (result != 0) {
        return result;
    }
    return AddCertToPKCS7(length, der.get());
}

long CCertPKCS7::AddCertToPKCS7(uint32_t length, const unsigned char* der)
{
    if (der == nullptr || length == 0) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    // GetX509FromDER fills an X509 that already exists, hence the allocation first. This local
    // reference is dropped on return, on success as well as on failure.
    X509Ptr cert(X509_new());
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "X509_new %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    long result = COpenSSLCertUtils::GetX509FromDER(length, der, cert.get());
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetX509FromDER", result);
        return result;
    }
    // The PKCS#7 structure takes its own reference.
    return AddCertToPKCS7(cert.get());
}

long CCertPKCS7::AddCertToPKCS7(X509* cert)
{
    if (cert == nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    if (PKCS7_add_certificate(m_pPKCS7.get(), cert) != 1) {
        APPLOG_DEBUG('E', "PKCS7_add_certificate %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    return 0;
}

// Encodes in two passes: the first, with a null output, only yields the size; the second writes
// into the buffer. It moves the cursor forward, which is why der.data() is not passed directly. If
// the second pass fails der is emptied, so no half-written encoding is left.
long CCertPKCS7::GetPKCS7(std::vector<unsigned char>& der)
{
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    int size = i2d_PKCS7(m_pPKCS7.get(), nullptr);
    if (size < 1) {
        APPLOG_DEBUG('E', "i2d_PKCS7 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    der.resize(static_cast<size_t>(size));
    unsigned char* cursor = der.data();
    if (i2d_PKCS7(m_pPKCS7.get(), &cursor) <= 0) {
        APPLOG_DEBUG('E', "i2d_PKCS7 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        der.clear();
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    return 0;
}

// A null return has two meanings, told apart by result: nonzero for no object or an unsupported
// type, 0 for content of a supported type that carries no certificate set. Callers must therefore
// test result first and then the pointer.
STACK_OF(X509) * CCertPKCS7::certificateSet(long& result) const
{
    result = 0;
    if (m_pPKCS7 == nullptr) {
        result = CERTPKCS7_ERROR_NULL_POINTER;
        return nullptr;
    }
    const int type = OBJ_obj2nid(m_pPKCS7->type);
    if (type == NID_pkcs7_signed) {
        return m_pPKCS7->d.sign != nullptr ? m_pPKCS7->d.sign->cert : nullptr;
    }
    if (type == NID_pkcs7_signedAndEnveloped) {
        return m_pPKCS7->d.signed_and_enveloped != nullptr ? m_pPKCS7->d.signed_and_enveloped->cert : nullptr;
    }
    APPLOG_DEBUG('E', "Unexpected PKCS7 type (%d)", type);
    result = CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE;
    return nullptr;
}

// A missing set is an error here, while a set that is present but empty gives 0 and an empty list.
// When a certificate fails to encode, the list keeps the entries converted before it, so its
// content counts only when 0 is returned.
long CCertPKCS7::GetDERCertList(std::list<std::vector<unsigned char>>& certs)
{
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    certs.clear();
    long result = 0;
    STACK_OF(X509)* set = certificateSet(result);
    if (result != 0) {
        return result;
    }
    if (set == nullptr) {
        APPLOG_DEBUG('E', "PKCS7 certificate chain is empty");
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    for (int i = 0; i < sk_X509_num(set); ++i) {
        X509* cert = sk_X509_value(set, i);
        if (cert == nullptr) {
            APPLOG_DEBUG('E', "sk_X509_value returned NULL");
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        int size = i2d_X509(cert, nullptr);
        if (size < 1) {
            APPLOG_DEBUG('E', "i2d_X509 %s", COpensslUtility::GetLastOpenSSLError().c_str());
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        std::vector<unsigned char> der(static_cast<size_t>(size));
        unsigned char* cursor = der.data();
        if (i2d_X509(cert, &cursor) != size) {
            APPLOG_DEBUG('E', "i2d_X509 %s", COpensslUtility::GetLastOpenSSLError().c_str());
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        certs.push_back(der);
    }
    return 0;
}

// Lends the stack without copying, so the caller must not free it. The demand for a null pointer
// on entry keeps a stack the caller still owns from being overwritten. Unlike GetX509StackAlloc,
// this returns 0 with a null stack when the content has no certificate set.
long CCertPKCS7::GetX509Stack(STACK_OF(X509) * &stack)
{
    if (stack != nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    long result = 0;
    STACK_OF(X509)* set = certificateSet(result);
    if (result != 0) {
        return result;
    }
    stack = set;
    return 0;
}

long CCertPKCS7::GetX509StackAlloc(STACK_OF(X509) * &stack)
{
    long result = 0;
    STACK_OF(X509)* set = certificateSet(result);
    if (result != 0) {
        return result;
    }
    if (set == nullptr) {
        APPLOG_DEBUG('E', "PKCS7 certificate chain is empty");
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    // Handed out only whole: a failure part way frees the copies made so far
    // and leaves the out pointer null.
    stack = nullptr;
    X509StackPtr copies(sk_X509_new_null());
    if (copies == nullptr) {
        APPLOG_DEBUG('E', "sk_new_null %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    for (int i = 0; i < sk_X509_num(set); ++i) {
        X509* member = sk_X509_value(set, i);
        // X509_dup makes a full copy, so the result stays usable after the holder is reset or
        // destroyed.
        X509Ptr copy(member != nullptr ? X509_dup(member) : nullptr);
        if (copy == nullptr) {
            APPLOG_DEBUG(
                'E', member == nullptr ? "unexpected null pointer in X509 stack" : "X509_dup returned NULL");
            result = CERTPKCS7_ERROR_UNEXPECTED;
            break;
        }
        // The push comes before the release below: if it fails, copy still owns the certificate
        // and frees it.
        if (sk_X509_push(copies.get(), copy.get()) <= 0) {
            APPLOG_DEBUG('E', "sk_X509_push %s", COpensslUtility::GetLastOpenSSLError().c_str());
            result = CERTPKCS7_ERROR_OPENSSL_LIB;
            break;
        }
        copy.release();  // the stack holds it now
    }
    if (result == 0) {
        stack = copies.release();  // the caller frees it with FreeX509Stack
    }
    return result;
}
