#pragma once
// The one door to certificates for the rest of the program: a facade built
// for one task with a store mask and a user name. It holds one acquisition
// of the process-wide collective store and turns OpenSSL objects (a TLS
// peer-verification context, stacks and lists of X509, PKCS#7 chains) into
// the DER bytes and CCertificate objects the stores work with. It takes no
// lock of its own: the collective store serialises the store work. One
// thread uses a facade at a time; facades on several threads share the
// collective store.

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Common/Utility/HostLocator.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "CommonCrypt/Certificates/CertStore.h"

class CCertNameList;
class CCertPKCS7;
class CCollectiveCertStore;

class CCertHelper {
public:
    // Acquires the collective store for the mask and user (context 0). On
    // failure the code is in result and the object must not be used.
    CCertHelper(long& result, uint32_t storeMask, const std::string& userName);
    ~CCertHelper();
    CCertHelper(const CCertHelper&) = delete;
    CCertHelper& operator=(const CCertHelper&) = delete;

    // Server verification. A storeMask other than 0xFFFFFFFF (any mask, for
    // the stack and PKCS#7 forms; the list form goes through the context
    // form) becomes the collective store's enabled stores until the next one
    // replaces it. Offered intermediates are
    // cleared from the stores at the end, whatever the outcome.
    long VerifyServerCertificate(X509_STORE_CTX* storeCtx, eCertContextID context,
                                 const std::string& serverName, std::string& thumbprint,
                                 uint32_t& confirmReasons, eCertVerifyRevocationType revocation, bool askUser,
                                 uint32_t storeMask);
    long VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                 const std::string& serverName, uint32_t& confirmReasons,
                                 eCertVerifyRevocationType revocation, bool askUser, uint32_t storeMask);
    long VerifyServerCertificate(STACK_OF(X509) * chain, eCertContextID context,
                                 const std::string& serverName, uint32_t& confirmReasons,
                                 eCertVerifyRevocationType revocation, bool askUser, uint32_t storeMask);
    long VerifyServerCertificate(const std::list<X509*>& chain, eCertContextID context,
                                 const std::string& serverName, uint32_t& confirmReasons,
                                 eCertVerifyRevocationType revocation, bool askUser, uint32_t storeMask);
    long AddVerificationCerts(X509_STORE_CTX* storeCtx);
    long AddVerificationCert(unsigned int derLength, const unsigned char* der);

    // A new[] array the caller frees.
    static long X509ToDER(X509* cert, unsigned int& length, unsigned char*& der);
    static long initStoreCtx(const std::list<X509*>& certs, X509_STORE_CTX* storeCtx);
    static void clearStoreCtx(X509_STORE_CTX* storeCtx);

    // The pins the next verification checks.
    long SetCertificatePinList(const std::list<std::string>& pins) const;

    // Thumbprints are upper-case hex text, compared case-sensitively.
    long GetServerCertThumbprint(X509_STORE_CTX* storeCtx, eHashAlg algorithm, std::string& thumbprint);
    long CheckServerCertThumbprint(X509_STORE_CTX* storeCtx, const std::string& expected, eHashAlg algorithm);
    long GetCertThumbprint(const std::vector<unsigned char>& der, std::string& thumbprint,
                           eHashAlg algorithm);
    long GetCertThumbprintPKCS7(const std::vector<unsigned char>& pkcs7, std::string& thumbprint,
                                eHashAlg algorithm);

    // PKCS#7 chains, leaf first.
    static long GetCertificateChain(const std::vector<unsigned char>& pkcs7,
                                    std::list<std::vector<unsigned char>>& chain);
    static long GetServerCertificate(const std::vector<unsigned char>& pkcs7,
                                     std::vector<unsigned char>& der);
    static long GetCertPKCS7(X509_STORE_CTX* storeCtx, std::vector<unsigned char>& pkcs7);

    // CRL distribution points of a chain, one locator per distinct URL;
    // nothing is resolved.
    long GetCertCDPsFromChain(X509_STORE_CTX* storeCtx, std::list<CHostLocator>& locators);
    long GetCertCDPsFromChain(const std::list<X509*>& chain, std::list<CHostLocator>& locators);
    long stackOfX509ToCertList(STACK_OF(X509) * stack, std::list<CCertificate*>& certs);

    // Client certificates. Lists handed out belong to the caller, who
    // releases them with FreeCertificates.
    long Enumerate(eCertType type, std::list<CCertificate*>& certs, uint32_t storeMask);
    long GetClientCertificates(const CERT_ENTRY* filter, const CCertNameList* issuers,
                               std::list<CCertificate*>& certs, uint32_t storeMask);
    // Best first: EC before RSA before keys of any other type; then the
    // larger key, then the later expiry.
    static void SortCertList(std::list<CCertificate*>& certs);
    void FreeCertificates(std::list<CCertificate*>& certs);
    long OpenClientCertificate(const std::string& thumbprint, CCertificate*& cert, uint32_t storeMask);
    long OpenCertificate(unsigned int derLength, const unsigned char* der, CCertificate*& cert);
    // The new list is the caller's to delete.
    long GetAcceptableIssuerList(SSL* ssl, CCertNameList*& issuers);

    // Exposes the certificate to TLS: a new X509 and a public-only EVP_PKEY
    // whose private-key operations call the given RSA method or the method
    // of the EC key template (with the template's ex data at exDataIndex,
    // unless it is -1). Both outputs are the caller's, also after a failure.
    static long MapCertToOpenSSL(CCertificate* cert, const RSA_METHOD* rsaMethod, EC_KEY* ecKeyTemplate,
                                 int exDataIndex, X509** x509, EVP_PKEY** pkey);

    long GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain);
    long GetCertPKCS7(CCertificate* cert, CCertPKCS7& pkcs7);
    long GetCertPKCS7(CCertificate* cert, std::vector<unsigned char>& pkcs7);
    long GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7);
    long GetCertDERChain(const std::string& thumbprint, std::list<std::vector<unsigned char>>& chain,
                         uint32_t storeMask);

    // Store maintenance.
    long ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                      const std::string& name, CCertificate*& cert, uint32_t storeMask);
    long ImportCertificate(const std::vector<unsigned char>& der, const std::string& name, eCertType type,
                           uint32_t storeMask, CCertificate** cert);
    bool FindCertInStore(const std::vector<unsigned char>& der, uint32_t storeMask, eCertType type);
    long DeleteCertificate(const std::string& thumbprint, uint32_t storeMask, const std::string& unused);
    bool ExternalVerificationNeeded();

private:
    // True when a must come before b; a total order, so unreadable
    // certificates (and keys of unknown type) go last.
    static bool certPred(CCertificate* a, CCertificate* b);

    CInstanceSmartPtr<CCollectiveCertStore> m_store;
};

// The certificate's DER in an array the caller owns, as TakeCertDER hands out
// a CCertificate's; a failure is logged here and its code returned.
long TakeCertDER(X509* cert, unsigned int& length, std::unique_ptr<unsigned char[]>& der);
