#pragma once
// Holder of one PKCS#12 bundle on its way into a store: keeps the bundle's
// password encrypted under the session key when a value-encryption object
// can be made (a plain wiped copy otherwise) and rebuilds the bundle without
// its self-signed CA certificates. Made, used and destroyed by one caller.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Common/Utility/SecureString.h"
#include "CommonCrypt/IDataCrypt.h"

class CCertificate;

class CCertPKCS12Base {
public:
    typedef SecureString<std::string> Password;

    // With a factory the password is kept encrypted; its failure is returned
    // and the password then kept plain.
    CCertPKCS12Base(long& result, DataCryptFactory factory);

    virtual void Release();
    virtual long GetPKCS12Der(std::vector<unsigned char>& der) = 0;
    virtual long GetPKCS12Cracked(std::vector<unsigned char>& certDer, std::vector<unsigned char>& keyDer,
                                  std::list<std::vector<unsigned char>>& caCerts,
                                  std::list<std::vector<unsigned char>>& rootCerts) = 0;
    virtual long OpenPKCS12(const Password& password, const std::vector<unsigned char>& certDer,
                            const std::vector<unsigned char>& keyDer,
                            const std::list<std::vector<unsigned char>>& caCerts,
                            const std::list<std::vector<unsigned char>>& moreCaCerts) = 0;
    virtual long OpenPKCS12(const Password& password, const std::vector<unsigned char>& pkcs12) = 0;
    virtual long CreateCertificate(CCertificate*& cert) = 0;
    virtual long ReleaseCertificate(CCertificate*& cert) = 0;
    virtual ~CCertPKCS12Base();

    CCertPKCS12Base(const CCertPKCS12Base&) = delete;
    CCertPKCS12Base& operator=(const CCertPKCS12Base&) = delete;

    long SetPassword(const Password& password);
    // The clear password, only ever in a wiping string.
    long GetPassword(Password& password);
    void ClearPassword();
    // Rebuilds the bundle without its self-signed CA certificates.
    long StripRoot();
    long IsRootCert(const std::vector<unsigned char>& certDer, bool& isRoot);

private:
    // Declared first: the password is freed through it.
    DataCryptPtr m_pDataCrypt;
    // Made by m_pDataCrypt when there is one, else by new[]; ClearPassword
    // frees it the same way, which one type could not say.
    unsigned char* m_pPassword;
    uint32_t m_passwordLength;
};
