#pragma once
// The certificate store over the keychains of one domain: the user's
// keychains (CERT_STORE_KEYCHAIN_USER), the system keychains
// (CERT_STORE_KEYCHAIN_SYSTEM) or smart cards and other tokens
// (CERT_STORE_KEYCHAIN_SMARTCARD). It lists the domain's identities as
// keychain certificates, opens certificates from DER bytes, builds chains,
// verifies a server certificate with the offered intermediates and the
// certificate pins, imports PKCS#12 bundles and certificates into the
// user's login keychain and looks a certificate up there.
//
// No lock of its own: the collective store serialises every call.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CertStore.h"
#include "Platform/Keychain.h"

class CMacCertificate;

class CMacCertStore : public CCertStore {
public:
    // storeType is one keychain bit; userName names the login keychain that
    // imports go to (empty: the current user's default keychain).
    CMacCertStore(long& result, const std::string& userName, uint32_t storeType);
    ~CMacCertStore() override;
    CMacCertStore(const CMacCertStore&) = delete;
    CMacCertStore& operator=(const CMacCertStore&) = delete;

    using CCertStore::OpenCertificate;

    // The domain's identities, appended; the caller owns them.
    long Enumerate(eCertType type, std::list<CCertificate*>& certs) override;
    long OpenCertificate(unsigned int derLength, const unsigned char* der, CCertificate*& cert) override;
    // Leaf first; the caller owns the list's certificates.
    long GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain) override;
    long AddVerificationCertificate(unsigned int derLength, const unsigned char* der) override;
    // Uses the store's revocation flag; revocation and flag are not read.
    long VerifyServerCertificate(unsigned int derLength, const unsigned char* der, eCertContextID context,
                                 const std::string& serverName, uint32_t& confirmReasons,
                                 eCertVerifyRevocationType revocation, bool flag) override;
    long ClearVerificationCertificates() override;
    long ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                      const std::string& name, CCertificate*& cert) override;
    // 0 when the certificate is in the login keychain afterwards (a
    // duplicate counts). name, type and cert are not used.
    long ImportCertificate(const std::vector<unsigned char>& der, const std::string& name, eCertType type,
                           CCertificate** cert) override;
    // 1 when the login keychain holds a certificate with exactly these bytes.
    long FindCertInStore(const std::vector<unsigned char>& der, eCertType type) override;
    bool ExternalVerificationNeeded() override;

    static Platform::OSStatus KeyChainStatusChangeNoticeCB(uint32_t event, void* info, void* context);

private:
    long enumerateKeychain(const Platform::KeychainRef& keychain, std::list<CCertificate*>& certs);
    long enumerateTokens(std::list<CCertificate*>& certs);
    // The user's login keychain, for imports and look-ups; the caller lets
    // go of it with closeKeychain.
    long openUserKeychain(Platform::KeychainRef& keychain);
    // Lets go of a keychain that openUserKeychain opened. The holder does
    // the same on an early return, so no path keeps it open.
    static void closeKeychain(Platform::KeychainRef& keychain);

    std::string m_userName;
    // Never changed here: no revocation checking is asked of the keychain.
    bool m_revocationFlag;
    // DER copies of the offered intermediates, in the order added, no duplicates.
    std::list<std::vector<unsigned char>> m_verificationCerts;
};
