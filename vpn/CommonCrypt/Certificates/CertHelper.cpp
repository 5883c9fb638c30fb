/*
 * Checks server certificates, and finds, opens, imports and exports certificates, through one
 * collective store acquired in the constructor. A server chain arrives as an OpenSSL context, a
 * stack, a list or a PKCS #7 bundle; its leaf is turned into DER, the other certificates are lent
 * to the store, and the store gives the verdict. Lent certificates are cleared at the end of a
 * verification, so one chain cannot help another. Certificates are handed out as plain pointers
 * that the receiver must delete, while temporary ones sit in smart pointers or in lists emptied by
 * freeCertList.
 */
#include "CommonCrypt/Certificates/CertHelper.h"

#include <memory>

#include "Common/IPv6/IPv6Util.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "Common/Utility/URL.h"
#include "CommonCrypt/Certificates/CertNameList.h"
#include "CommonCrypt/Certificates/CertPKCS7.h"
#include "CommonCrypt/Certificates/CollectiveCertStore.h"
#include "include/ResultCodes.h"

namespace {

// The list owns its entries: pointers copied out of it earlier are dead after this call. An entry
// that is to survive must be erased from the list first, as OpenClientCertificate does.
void freeCertList(std::list<CCertificate*>& certs)
{
    for (CCertificate* cert : certs) {
        delete cert;
    }
    certs.clear();
}

// Drops and deletes every certificate from outside the store mask.
void keepStores(std::list<CCertificate*>& certs, uint32_t storeMask)
{
    for (auto it = certs.begin(); it != certs.end();) {
        // The store type is tested as a bit against the mask: with mask 0x6 a certificate of type
        // 0x2 stays and one of type 0x8 is deleted. erase returns the next position, so the walk
        // goes on without touching the removed node.
        if ((static_cast<uint32_t>((*it)->GetStoreType()) & storeMask) == 0) {
            delete *it;
            it = certs.erase(it);
        } else {
            ++it;
        }
    }
}

using DerBytes = std::unique_ptr<unsigned char[]>;

// X509_STORE_CTX_free does not free the leaf or the untrusted stack a context was given, so the
// copies are taken back first. Only contexts filled by initStoreCtx may be held this way; with the
// context of a TLS connection this would free certificates that belong to the connection.
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* context) const
    {
        CCertHelper::clearStoreCtx(context);
        X509_STORE_CTX_free(context);
    }
};

typedef std::unique_ptr<X509_STORE_CTX, StoreCtxFree> StoreCtxPtr;

// A verification context over copies of the given certificates (leaf
// first), for the operations that are handed no TLS context.
long storeCtxFromList(const std::list<X509*>& chain, StoreCtxPtr& storeCtx)
{
    if (chain.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    storeCtx.reset(X509_STORE_CTX_new());
    if (storeCtx == nullptr) {
        APPLOG_DEBUG('E', "Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    return CCertHelper::initStoreCtx(chain, storeCtx.get());
}

// A locator for each CRL distribution point of the certificate that none of
// locators already names.
long AddCertLocators(CCertificate* cert, ADDR_FAMILY family, std::list<CHostLocator>& locators)
{
    CERT_PROPERTIES* properties = nullptr;
    long result = cert->GetProperties(properties);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::GetProperties", result);
        return result;
    }
    // The properties must go back through FreeProperties, so the loop is left by break and not by
    // return. A point that cannot be used ends the walk with its error, and the locators found
    // before it stay in the list.
    for (const std::string& point : properties->CRLDistPoints) {
        URL url(result, point);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "URL", result);
            break;
        }
        // A point that names no port gets 80, the HTTP default, before the locator is built from
        // the URL.
        if (url.getPort().empty()) {
            url.setPortText("80");
        }
        CHostLocator locator(result, url, nullptr, nullptr, false, nullptr, family,
                             CHostLocator::DEFAULT_TIMEOUT_MS);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CHostLocator", result);
            break;
        }
        // The list is shared by the certificates of a chain, so this comparison also catches a
        // point that an earlier certificate has already supplied.
        bool known = false;
        for (const CHostLocator& other : locators) {
            known = known || other == locator;
        }
        if (!known) {
            locators.push_back(locator);
        }
    }
    cert->FreeProperties(properties);
    return result;
}

}  // namespace

// Failure is reported in result and leaves m_store empty. The object still exists then, which is
// why the methods test m_store before they use it.
CCertHelper::CCertHelper(long& result, uint32_t storeMask, const std::string& userName)
{
    result = CCollectiveCertStore::AcquireStore(m_store, storeMask, userName, CERT_CONTEXT_ANY);
    if (result != 0) {
        m_store.reset(nullptr);
    }
}

CCertHelper::~CCertHelper() = default;

// Verifies the leaf of an OpenSSL context against the store. The SHA-1 thumbprint is filled in
// before the verdict, so the caller has it even when the verification itself fails; after an
// earlier failure it may be empty.
long CCertHelper::VerifyServerCertificate(X509_STORE_CTX* storeCtx, eCertContextID context,
                                          const std::string& serverName, std::string& thumbprint,
                                          uint32_t& confirmReasons, eCertVerifyRevocationType revocation,
                                          bool askUser, uint32_t storeMask)
{
    thumbprint.clear();
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (storeCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Trouble with the intermediates is only logged, and the verdict is left to the verification
    // below.
    const STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(storeCtx);
    if (untrusted != nullptr && sk_X509_num(untrusted) > 0) {
        long offered = AddVerificationCerts(storeCtx);
        if (offered != 0) {
            APPLOG_RETURN_CODE('W', "CCertHelper::AddVerificationCerts", offered);
        }
    }

    unsigned int length = 0;
    DerBytes der;
    std::unique_ptr<CCertificate> opened;
    long result = 0;
    // The body runs once, and break serves as a jump to the cleanup below. That must run after a
    // failure too, because the intermediates have already been lent to the store.
    do {
        // A context without a leaf ends here, since TakeCertDER refuses null.
        result = TakeCertDER(X509_STORE_CTX_get0_cert(storeCtx), length, der);
        if (result != 0) {
            break;
        }
        CCertificate* made = nullptr;
        result = m_store->OpenCertificate(length, der.get(), made);
        opened.reset(made);  // the store hands the certificate over
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCollectiveCertStore::OpenCertificate", result);
            break;
        }
        result = opened->GetFingerprint(thumbprint, HASH_ALG_SHA1);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCertificate::GetFingerprint", result);
            break;
        }
        if (storeMask != kAllCertStores) {
            m_store->SetEnabledStores(storeMask);
        }
        result = m_store->VerifyServerCertificate(length, der.get(), context, serverName, confirmReasons,
                                                  revocation, askUser);
        // Codes accepted by IsUserActionableCode go back to the caller without a log entry; other
        // failures are logged as well as returned.
        if (result != 0 && !CCertStore::IsUserActionableCode(result)) {
            APPLOG_RETURN_CODE('W', "CCollectiveCertStore::VerifyServerCertificate", result);
        }
    } while (false);

    // A failed cleanup is logged but does not replace the verdict in result.
    // CERTSTORE_ERROR_NOT_IMPLEMENTED is passed over silently.
    long cleared = m_store->ClearVerificationCertificates();
    if (cleared != 0 && cleared != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
        APPLOG_RETURN_CODE('W', "CCertStore::ClearVerificationCerts", cleared);
    }
    return result;
}

// Unpacks the bundle and leaves the work to the stack overload, so the server's certificate has to
// be the first one in the bundle.
long CCertHelper::VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                          const std::string& serverName, uint32_t& confirmReasons,
                                          eCertVerifyRevocationType revocation, bool askUser,
                                          uint32_t storeMask)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (pkcs7.empty()) {
        APPLOG_DEBUG('E', "CCertHelper::VerifyServerCertificate parameter, PKCS7, is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long result = 0;
    CCertPKCS7 holder(result, pkcs7);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS7", result);
        return result;
    }
    STACK_OF(X509)* chain = nullptr;
    result = holder.GetX509Stack(chain);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS7::GetX509Stack", result);
        return result;
    }
    if (chain == nullptr) {
        APPLOG_DEBUG('E', "certificate chain is NULL");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return VerifyServerCertificate(chain, context, serverName, confirmReasons, revocation, askUser,
                                   storeMask);
}

// Element 0 is the server's certificate and the others are lent to the store: of a chain of three,
// element 0 is verified with the help of 1 and 2. This is stricter than the context overload,
// since a certificate that cannot be encoded or lent stops the verification.
long CCertHelper::VerifyServerCertificate(STACK_OF(X509) * chain, eCertContextID context,
                                          const std::string& serverName, uint32_t& confirmReasons,
                                          eCertVerifyRevocationType revocation, bool askUser,
                                          uint32_t storeMask)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (chain == nullptr) {
        APPLOG_DEBUG('E',
                     "CCertHelper::VerifyServerCertificate was passed NULL to the STACKOF(X509)parameter");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    std::vector<unsigned char> leaf;
    long result = 0;
    // Turns false with each break, so a chain read only in part is not verified. The cleanup still
    // runs, because certificates before the bad one may already be in the store.
    bool walked = true;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* cert = sk_X509_value(chain, i);
        if (cert == nullptr) {
            APPLOG_DEBUG('E', "sk_X509_value returned NULL");
            result = CERTIFICATE_ERROR_UNKNOWN;
            walked = false;
            break;
        }
        unsigned int length = 0;
        DerBytes der;
        if (TakeCertDER(cert, length, der) != 0) {
            APPLOG_DEBUG('E', "i2d_X509 returned 0");
            result = CERTIFICATE_ERROR_UNKNOWN;
            walked = false;
            break;
        }
        if (i == 0) {
            // The loop's buffer is freed at the end of each pass, so the leaf is copied for use
            // after the loop.
            leaf.assign(der.get(), der.get() + length);
        } else {
            result = m_store->AddVerificationCertificate(length, der.get());
        }
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCertHelper::AddVerifcationCert", result);
            walked = false;
            break;
        }
    }
    if (walked) {
        m_store->SetEnabledStores(storeMask);
        result = m_store->VerifyServerCertificate(static_cast<unsigned int>(leaf.size()), leaf.data(),
                                                  context, serverName, confirmReasons, revocation, askUser);
        if (result != 0 && !CCertStore::IsUserActionableCode(result)) {
            APPLOG_RETURN_CODE('E', "CCollectiveCertStore::VerifyServerCertificate", result);
        }
    }
    long cleared = m_store->ClearVerificationCertificates();
    if (cleared != 0 && cleared != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
        APPLOG_RETURN_CODE('W', "CCertStore::ClearVerificationCerts", cleared);
    }
    return result;
}

long CCertHelper::VerifyServerCertificate(const std::list<X509*>& chain, eCertContextID context,
                                          const std::string& serverName, uint32_t& confirmReasons,
                                          eCertVerifyRevocationType revocation, bool askUser,
                                          uint32_t storeMask)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // The context works on copies, so the caller keeps its own certificates, and the copies go
    // when this function returns.
    StoreCtxPtr storeCtx;
    long result = storeCtxFromList(chain, storeCtx);
    if (result != 0) {
        return result;
    }
    // The context overload needs a place for the thumbprint; there is no parameter to return it
    // through, so it is dropped.
    std::string thumbprint;
    return VerifyServerCertificate(storeCtx.get(), context, serverName, thumbprint, confirmReasons,
                                   revocation, askUser, storeMask);
}

// Lends the certificates other than the leaf to the store. They stay there until a verification or
// GetCertCDPsFromChain clears them, also when this call fails halfway, so a failure does not mean
// that nothing was added.
long CCertHelper::AddVerificationCerts(X509_STORE_CTX* storeCtx)
{
    if (storeCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(storeCtx);
    X509* leaf = X509_STORE_CTX_get0_cert(storeCtx);
    // sk_X509_num gives -1 for a null stack, so a context without intermediates skips the loop and
    // counts as success.
    for (int i = 0; i < sk_X509_num(untrusted); ++i) {
        X509* cert = sk_X509_value(untrusted, i);
        if (cert == nullptr) {
            APPLOG_DEBUG('E', "sk_X509_value");
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        // The peer may send its own certificate among the intermediates.
        if (leaf != nullptr && X509_cmp(cert, leaf) == 0) {
            continue;
        }
        unsigned int length = 0;
        DerBytes der;
        long result = TakeCertDER(cert, length, der);
        if (result != 0) {
            return result;
        }
        result = m_store->AddVerificationCertificate(length, der.get());
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCollectiveCertStore::AddVerificationCertificate", result);
            return result;
        }
    }
    return 0;
}

// Lends one certificate to the next verification. Call it before VerifyServerCertificate, and
// again for each further one, because lent certificates are cleared when a verification ends;
// GetCertCDPsFromChain clears them as well.
long CCertHelper::AddVerificationCert(unsigned int derLength, const unsigned char* der)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    return m_store->AddVerificationCertificate(derLength, der);
}

// The array comes from new[], so the caller releases it with delete[]. On failure der and length
// keep their old values.
long CCertHelper::X509ToDER(X509* cert, unsigned int& length, unsigned char*& der)
{
    DerBytes bytes;
    long result = TakeCertDER(cert, length, bytes);
    if (result == 0) {
        der = bytes.release();  // the caller frees the array
    }
    return result;
}

// Encodes in two passes: i2d_X509 with a null buffer gives the size, and the second call fills an
// array of that size. The outputs are set only when both passes agree. Because null is refused
// here, callers can pass the result of X509_STORE_CTX_get0_cert without a check of their own.
long TakeCertDER(X509* cert, unsigned int& length, std::unique_ptr<unsigned char[]>& der)
{
    if (cert == nullptr) {
        APPLOG_DEBUG('E', "X509 is NULL");
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0) {
        APPLOG_RETURN_CODE('E', "i2d_X509", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    DerBytes bytes(new unsigned char[static_cast<size_t>(size)]);
    // i2d_X509 moves the pointer past the bytes it writes, so it gets a cursor while bytes keeps
    // the start of the array.
    unsigned char* cursor = bytes.get();
    if (i2d_X509(cert, &cursor) != size) {
        APPLOG_RETURN_CODE('E', "i2d_X509", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    der = std::move(bytes);
    length = static_cast<unsigned int>(size);
    return 0;
}

long CCertHelper::initStoreCtx(const std::list<X509*>& certs, X509_STORE_CTX* storeCtx)
{
    if (storeCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    X509_STORE_CTX_cleanup(storeCtx);
    X509Ptr leaf;
    X509StackPtr untrusted(sk_X509_new_null());
    if (untrusted == nullptr) {
        APPLOG_DEBUG('E', "sk_X509_new_null");
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    // Order matters: the first certificate becomes the leaf and the later ones go to the untrusted
    // stack. Null entries are skipped, so null, A, B gives A as the leaf and B as untrusted.
    for (X509* cert : certs) {
        if (cert == nullptr) {
            continue;
        }
        X509Ptr copy(X509_dup(cert));
        if (copy == nullptr) {
            APPLOG_DEBUG('E', "X509_dup returned NULL");
            continue;
        }
        if (leaf == nullptr) {
            leaf = std::move(copy);
        } else if (sk_X509_push(untrusted.get(), copy.get()) != 0) {
            copy.release();  // the stack holds it now
        }
    }
    // No trust store is given. The context only carries the chain to the other methods, and the
    // verdict comes from m_store.
    if (X509_STORE_CTX_init(storeCtx, nullptr, leaf.get(), untrusted.get()) != 1) {
        APPLOG_RETURN_CODE('E', "X509_STORE_CTX_init", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // The context holds both until clearStoreCtx takes them back.
    leaf.release();
    untrusted.release();
    return 0;
}

void CCertHelper::clearStoreCtx(X509_STORE_CTX* storeCtx)
{
    if (storeCtx == nullptr) {
        return;
    }
    // The copies initStoreCtx handed the context come back here and go.
    X509Ptr leaf(X509_STORE_CTX_get0_cert(storeCtx));
    X509StackPtr untrusted(X509_STORE_CTX_get0_untrusted(storeCtx));
    // The context must forget both pointers, because the copies are freed when this function ends.
    // A second call then finds nulls and does nothing.
    X509_STORE_CTX_set_cert(storeCtx, nullptr);
    X509_STORE_CTX_set0_untrusted(storeCtx, nullptr);
}

long CCertHelper::SetCertificatePinList(const std::list<std::string>& pins) const
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    m_store->SetCertificatePinList(pins);
    return 0;
}

// Hashes the DER form of the context's leaf and ignores the rest of the chain. Nothing is verified
// here, so a thumbprint says nothing about whether the certificate is valid.
long CCertHelper::GetServerCertThumbprint(X509_STORE_CTX* storeCtx, eHashAlg algorithm,
                                          std::string& thumbprint)
{
    thumbprint.clear();
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (storeCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    unsigned int length = 0;
    DerBytes der;
    long result = TakeCertDER(X509_STORE_CTX_get0_cert(storeCtx), length, der);
    if (result != 0) {
        return result;
    }
    const std::vector<unsigned char> derBytes(der.get(), der.get() + length);
    return GetCertThumbprint(derBytes, thumbprint, algorithm);
}

long CCertHelper::CheckServerCertThumbprint(X509_STORE_CTX* storeCtx, const std::string& expected,
                                            eHashAlg algorithm)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (storeCtx == nullptr || expected.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::string thumbprint;
    long result = GetServerCertThumbprint(storeCtx, algorithm, thumbprint);
    if (result != 0) {
        return result;
    }
    // An exact text comparison: expected must be written just as GetFingerprint writes it. The
    // same digits in another letter case, or with separators between them, count as a mismatch.
    return thumbprint == expected ? 0 : CERTSTORE_ERROR_HASH_MISMATCH;
}

// Opens a temporary certificate only to take its fingerprint. Unlike GetServerCertThumbprint and
// GetCertThumbprintPKCS7, it does not clear thumbprint first, so after a failed open the caller's
// old text is still there.
long CCertHelper::GetCertThumbprint(const std::vector<unsigned char>& der, std::string& thumbprint,
                                    eHashAlg algorithm)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    CCertificate* made = nullptr;
    long result = m_store->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), made);
    std::unique_ptr<CCertificate> cert(made);  // the store hands the certificate over
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCollectiveCertStore::OpenCertificate", result);
        return result;
    }
    result = cert->GetFingerprint(thumbprint, algorithm);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::GetFingerprint", result);
    }
    return result;
}

long CCertHelper::GetCertThumbprintPKCS7(const std::vector<unsigned char>& pkcs7, std::string& thumbprint,
                                         eHashAlg algorithm)
{
    thumbprint.clear();
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::vector<unsigned char> leaf;
    long result = GetServerCertificate(pkcs7, leaf);
    if (result != 0) {
        return result;
    }
    result = GetCertThumbprint(leaf, thumbprint, algorithm);
    return result;
}

// Needs no store, so it works even after a failed constructor. A failure to read the bundle leaves
// chain empty.
long CCertHelper::GetCertificateChain(const std::vector<unsigned char>& pkcs7,
                                      std::list<std::vector<unsigned char>>& chain)
{
    chain.clear();
    long result = 0;
    CCertPKCS7 holder(result, pkcs7);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS7", result);
        return result;
    }
    result = holder.GetDERCertList(chain);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS7::GetDERCertList", result);
    }
    return result;
}

long CCertHelper::GetServerCertificate(const std::vector<unsigned char>& pkcs7,
                                       std::vector<unsigned char>& der)
{
    std::list<std::vector<unsigned char>> chain;
    long result = GetCertificateChain(pkcs7, chain);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::GetServerCertificateChain", result);
        return result;
    }
    if (chain.empty()) {
        APPLOG_DEBUG('E', "No server certificate");
        return CERTIFICATE_ERROR_UNKNOWN;
    }
    // The first certificate is taken as the server's by position alone; neither its name nor its
    // usage is looked at. On the failing paths above, der keeps its old content.
    der = chain.front();
    return 0;
}

long CCertHelper::GetCertPKCS7(X509_STORE_CTX* storeCtx, std::vector<unsigned char>& pkcs7)
{
    pkcs7.clear();
    if (storeCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    X509* leaf = X509_STORE_CTX_get0_cert(storeCtx);
    if (leaf == nullptr) {
        APPLOG_DEBUG('E', "CCertHelper::GetCertPKCS7 - missing peer certificate");
        return CERTIFICATE_ERROR_UNKNOWN;
    }
    long result = 0;
    CCertPKCS7 holder(result);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS7", result);
        return result;
    }
    // The leaf goes in first because GetServerCertificate takes the first certificate of a bundle
    // as the server's.
    result = holder.AddCertToPKCS7(leaf);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS7::AddCertToPKCS7", result);
        return result;
    }
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(storeCtx);
    for (int i = 0; i < sk_X509_num(untrusted); ++i) {
        X509* cert = sk_X509_value(untrusted, i);
        // A null entry is passed over here, whereas AddVerificationCerts fails on one. The
        // comparison keeps the leaf from being packed twice when the peer also sent it among the
        // intermediates.
        if (cert == nullptr || X509_cmp(cert, leaf) == 0) {
            continue;
        }
        result = holder.AddCertToPKCS7(cert);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCertPKCS7::AddCertToPKCS7", result);
            return result;
        }
    }
    result = holder.GetPKCS7(pkcs7);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS7::GetPKCS7", result);
    }
    return result;
}

// Collects the CRL distribution points of the leaf and the intermediates without verifying any of
// them. Locators gathered before an error stay in the list, so a nonzero result does not mean that
// the list is empty.
long CCertHelper::GetCertCDPsFromChain(X509_STORE_CTX* storeCtx, std::list<CHostLocator>& locators)
{
    locators.clear();
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (storeCtx == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long result = AddVerificationCerts(storeCtx);
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "CCertHelper::AddVerificationCerts", result);
    }

    // Owns the opened certificates. The breaks below all lead to freeCertList, which also covers
    // those appended before stackOfX509ToCertList failed.
    std::list<CCertificate*> work;
    do {
        unsigned int length = 0;
        DerBytes der;
        result = TakeCertDER(X509_STORE_CTX_get0_cert(storeCtx), length, der);
        if (result != 0) {
            break;
        }
        CCertificate* leaf = nullptr;
        result = m_store->OpenCertificate(length, der.get(), leaf);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCollectiveCertStore::OpenCertificate", result);
            break;
        }
        work.push_back(leaf);
        STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(storeCtx);
        if (untrusted != nullptr && sk_X509_num(untrusted) > 0) {
            // The leaf is not filtered out of the stack, so one that was sent twice is opened
            // twice; AddCertLocators then drops its repeated points.
            result = stackOfX509ToCertList(untrusted, work);
            if (result != 0) {
                APPLOG_RETURN_CODE('E', "CCertHelper::stackOfX509ToCertList", result);
                break;
            }
        }
        const ADDR_FAMILY family =
            CIPv6Util::IsIPv6VpnConnectionSupported() ? ADDR_FAMILY_ANY : ADDR_FAMILY_IPV4;
        for (CCertificate* cert : work) {
            result = AddCertLocators(cert, family, locators);
            if (result != 0) {
                break;
            }
        }
    } while (false);

    freeCertList(work);
    // The intermediates were offered for this call only; a later
    // verification must not build on them.
    long cleared = m_store->ClearVerificationCertificates();
    if (cleared != 0 && cleared != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
        APPLOG_RETURN_CODE('W', "CCertStore::ClearVerificationCerts", cleared);
    }
    return result;
}

long CCertHelper::GetCertCDPsFromChain(const std::list<X509*>& chain, std::list<CHostLocator>& locators)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    StoreCtxPtr storeCtx;
    long result = storeCtxFromList(chain, storeCtx);
    if (result != 0) {
        return result;
    }
    result = GetCertCDPsFromChain(storeCtx.get(), locators);
    return result;
}

// Appends to certs without clearing it, which GetCertCDPsFromChain needs because the leaf is
// already in there. After a failure the certificates opened so far remain in the list, and the
// caller must free them.
long CCertHelper::stackOfX509ToCertList(STACK_OF(X509) * stack, std::list<CCertificate*>& certs)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    for (int i = 0; i < sk_X509_num(stack); ++i) {
        X509* x509 = sk_X509_value(stack, i);
        if (x509 == nullptr) {
            APPLOG_DEBUG('E', "sk_X509_value");
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        unsigned int length = 0;
        DerBytes der;
        long result = TakeCertDER(x509, length, der);
        if (result != 0) {
            return result;
        }
        CCertificate* cert = nullptr;
        result = m_store->OpenCertificate(length, der.get(), cert);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCollectiveCertStore::OpenCertificate", result);
            return result;
        }
        certs.push_back(cert);
    }
    return 0;
}

long CCertHelper::Enumerate(eCertType type, std::list<CCertificate*>& certs, uint32_t storeMask)
{
    if (!m_store) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Whatever the list holds on entry is deleted, so that a reused list does not leak. It may
    // therefore contain only certificates that the caller owns and no longer uses.
    freeCertList(certs);
    long result = m_store->Enumerate(type, certs);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertStore::Enumerate", result);
        return result;
    }
    keepStores(certs, storeMask);
    return 0;
}

// With a filter or issuers the store does the matching; with neither, the end-entity certificates
// are listed. The mask is applied afterwards, so the result can be 0 with an empty list when the
// matches came from other stores. Entries in certs on entry are deleted, as in Enumerate.
long CCertHelper::GetClientCertificates(const CERT_ENTRY* filter, const CCertNameList* issuers,
                                        std::list<CCertificate*>& certs, uint32_t storeMask)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    freeCertList(certs);
    long result = 0;
    if (filter != nullptr || issuers != nullptr) {
        result = m_store->GetCertificates(filter, issuers, certs);
        if (result != 0) {
            APPLOG_RETURN_CODE_MSG(
                'W', "CCollectiveCertStore::GetCertificates", result,
                "No certificates were found using the specified certificate matching criteria");
        }
    } else {
        result = m_store->Enumerate(CERT_TYPE_END_ENTITY, certs);
        if (result != 0) {
            APPLOG_RETURN_CODE('W', "CCollectiveCertStore::Enumerate", result);
        }
    }
    keepStores(certs, storeMask);
    return result;
}

void CCertHelper::FreeCertificates(std::list<CCertificate*>& certs)
{
    if (!m_store) {
        return;
    }
    freeCertList(certs);
}

// Lists the client certificates of the chosen stores and compares SHA-1 fingerprints one by one,
// so a thumbprint made with another algorithm finds nothing. A certificate whose fingerprint
// cannot be read is skipped. On success the caller owns cert; otherwise it is null.
long CCertHelper::OpenClientCertificate(const std::string& thumbprint, CCertificate*& cert,
                                        uint32_t storeMask)
{
    cert = nullptr;
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::list<CCertificate*> certs;
    long result = GetClientCertificates(nullptr, nullptr, certs, storeMask);
    if (result != 0) {
        freeCertList(certs);
        return result;
    }
    for (auto it = certs.begin(); it != certs.end(); ++it) {
        std::string fingerprint;
        if ((*it)->GetFingerprint(fingerprint, HASH_ALG_SHA1) != 0) {
            continue;
        }
        // Byte for byte: fingerprints are upper-case hex.
        if (fingerprint == thumbprint) {
            cert = *it;
            // Taking the entry out of the list hands it to the caller; left in, it would be
            // deleted by freeCertList below. The iterator is dead after erase, hence the break.
            certs.erase(it);
            break;
        }
    }
    freeCertList(certs);
    return cert != nullptr ? 0 : CERTIFICATE_ERROR_NO_SUCH_ENTRY;
}

long CCertHelper::OpenCertificate(unsigned int derLength, const unsigned char* der, CCertificate*& cert)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long result = m_store->OpenCertificate(derLength, der, cert);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCollectiveCertStore::OpenCertificate", result);
    }
    return result;
}

// Returns the authorities that the server named when it asked for a client certificate. When it
// named none, the answer is CERTSTORE_ERROR_NULL_POINTER and issuers is not touched. Once
// allocated, the list belongs to the caller, also when a later step fails.
long CCertHelper::GetAcceptableIssuerList(SSL* ssl, CCertNameList*& issuers)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (ssl == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    const STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(ssl);
    if (names == nullptr || sk_X509_NAME_num(names) == 0) {
        APPLOG_DEBUG('W', "The server sent no acceptable certificate authorities");
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    long result = 0;
    issuers = new CCertNameList(result);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertNameList", result);
        return result;
    }
    result = issuers->AddStack(names);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertNameList::AddStack", result);
    }
    return result;
}

// The certificates put into chain are the caller's to delete, just as GetCertPKCS7 and
// GetCertDERChain free the ones they receive.
long CCertHelper::GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    return m_store->GetCertChain(cert, chain);
}

long CCertHelper::GetCertPKCS7(CCertificate* cert, CCertPKCS7& pkcs7)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (cert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::list<CCertificate*> chain;
    // The chain is fetched before the bundle is reset, so when this step fails pkcs7 still has its
    // earlier content. After a later failure it may be empty or incomplete.
    long result = m_store->GetCertChain(cert, chain);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCollectiveCertStore::GetCertChain", result);
        freeCertList(chain);
        return result;
    }
    do {
        result = pkcs7.Reset();
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCertPKCS7::Reset", result);
            break;
        }
        result = pkcs7.AddCertListToPKCS7(chain);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCertPKCS7::AddCertListToPKCS7", result);
        }
    } while (false);
    freeCertList(chain);
    return result;
}

long CCertHelper::GetCertPKCS7(CCertificate* cert, std::vector<unsigned char>& pkcs7)
{
    long result = 0;
    CCertPKCS7 holder(result);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS7", result);
        return result;
    }
    result = GetCertPKCS7(cert, holder);
    if (result != 0) {
        return result;
    }
    result = holder.GetPKCS7(pkcs7);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS7::GetPKCS7", result);
    }
    return result;
}

long CCertHelper::GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7)
{
    CCertificate* opened = nullptr;
    // The thumbprint must be a SHA-1 one, since that is what the lookup compares. No store is left
    // out of the search.
    long result = OpenClientCertificate(thumbprint, opened, kAllCertStores);
    std::unique_ptr<CCertificate> cert(opened);  // handed over by the lookup
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::OpenClientCertificate", result);
        return result;
    }
    return GetCertPKCS7(cert.get(), pkcs7);
}

// Adds the encoded chain of a client certificate to the end of chain, which is not cleared first.
// When a link cannot be encoded, the ones before it have already been added and stay.
long CCertHelper::GetCertDERChain(const std::string& thumbprint, std::list<std::vector<unsigned char>>& chain,
                                  uint32_t storeMask)
{
    CCertificate* opened = nullptr;
    long result = OpenClientCertificate(thumbprint, opened, storeMask);
    std::unique_ptr<CCertificate> cert(opened);  // handed over by the lookup
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::OpenClientCertificate", result);
        return result;
    }
    std::list<CCertificate*> links;
    // m_store needs no test here, because OpenClientCertificate fails without a store and the
    // function has then returned.
    result = m_store->GetCertChain(cert.get(), links);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCollectiveCertStore::GetCertChain", result);
        freeCertList(links);
        return result;
    }
    for (CCertificate* link : links) {
        unsigned int length = 0;
        // Asks for the size with a null buffer. CERTIFICATE_ERROR_INSUFFICIENT_BUFFER is an
        // expected answer to that, and length then tells how much to allocate.
        result = link->GetCertDER(length, nullptr);
        if (result != 0 && result != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
            APPLOG_RETURN_CODE('E', "CCertificate::GetCertDER", result);
            break;
        }
        std::vector<unsigned char> der(length);
        result = link->GetCertDER(length, der.data());
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCertificate::GetCertDER", result);
            break;
        }
        // Cuts the vector to the length reported by the second call, in case it is less than the
        // size asked for.
        der.resize(length);
        chain.push_back(std::move(der));
    }
    freeCertList(links);
    return result;
}

// Only a missing or empty container is refused here; a wrong password or damaged data shows up as
// the store's own error. The password is passed on and not written to the log by this method.
long CCertHelper::ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                               const std::string& name, CCertificate*& cert, uint32_t storeMask)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (pkcs12 == nullptr || length == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long result = m_store->ImportPKCS12(length, pkcs12, password, name, cert, storeMask);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCollectiveCertStore::ImportPKCS12", result);
    }
    return result;
}

long CCertHelper::ImportCertificate(const std::vector<unsigned char>& der, const std::string& name,
                                    eCertType type, uint32_t storeMask, CCertificate** cert)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // Only emptiness is tested; whether the bytes form a certificate is left for the store to find
    // out.
    if (der.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long result = m_store->ImportCertificate(der, name, storeMask, type, cert);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCollectiveCertStore::ImportCertificate", result);
    }
    return result;
}

// False can mean that there is no such certificate, that der is empty or that there is no store.
// This method logs only the last two, so a caller that has to tell them apart must check
// beforehand.
bool CCertHelper::FindCertInStore(const std::vector<unsigned char>& der, uint32_t storeMask, eCertType type)
{
    if (der.empty()) {
        APPLOG_DEBUG('E', "Bad Parameter");
        return false;
    }
    if (!m_store) {
        APPLOG_DEBUG('E', "Not initialized");
        return false;
    }
    return m_store->FindCertInStore(der, storeMask, type);
}

long CCertHelper::DeleteCertificate(const std::string& thumbprint, uint32_t storeMask,
                                    const std::string& unused)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // An empty thumbprint or an empty mask does not say what to delete or where, so the request
    // stops before it reaches the store.
    if (thumbprint.empty() || storeMask == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long result = m_store->DeleteCertificate(thumbprint, storeMask, unused);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCollectiveCertStore::DeleteCertificate", result);
    }
    return result;
}

bool CCertHelper::ExternalVerificationNeeded()
{
    // False is also the answer when no store was acquired, so it does not prove that the store was
    // asked.
    if (!m_store) {
        return false;
    }
    return m_store->ExternalVerificationNeeded();
}
