#pragma once
// The PKCS#12 holder over OpenSSL's PKCS#12 functions. The password is kept
// encrypted under the IPC session key, so a holder needs that key.

#include <openssl/pkcs12.h>

#include <memory>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/Certificates/CertPKCS12Base.h"

class CCertPKCS12OpenSSL : public CCertPKCS12Base {
public:
    CCertPKCS12OpenSSL(long& result, const std::vector<unsigned char>& pkcs12, const Password& password);
    ~CCertPKCS12OpenSSL() override;

    // Replaces the holder in the pointer by a new one; null on failure.
    static long Create(CCertPKCS12OpenSSL*& holder, const std::vector<unsigned char>& pkcs12,
                       const Password& password);

    long GetPKCS12Der(std::vector<unsigned char>& der) override;
    long GetPKCS12Cracked(std::vector<unsigned char>& certDer, std::vector<unsigned char>& keyDer,
                          std::list<std::vector<unsigned char>>& caCerts,
                          std::list<std::vector<unsigned char>>& rootCerts) override;
    long OpenPKCS12(const Password& password, const std::vector<unsigned char>& certDer,
                    const std::vector<unsigned char>& keyDer,
                    const std::list<std::vector<unsigned char>>& caCerts,
                    const std::list<std::vector<unsigned char>>& moreCaCerts) override;
    long OpenPKCS12(const Password& password, const std::vector<unsigned char>& pkcs12) override;
    long CreateCertificate(CCertificate*& cert) override;
    long ReleaseCertificate(CCertificate*& cert) override;

    // Whether the held password opens the bundle's integrity MAC, so that a
    // wrong password can be told apart from a damaged bundle (both fail the
    // parse alike). A bundle without a MAC has nothing to check.
    long VerifyPassword(bool& matches);

private:
    Pkcs12Ptr m_pPKCS12;
};
