#pragma once
// One certificate chain as a certs-only PKCS#7 (SignedData without signers
// and with empty data content), the form in which chains travel between the
// gateway transport, the certificate facade and the agent. Not copied; one
// user at a time.

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "Common/Utility/OpenSSLPtr.h"

class CCertificate;

class CCertPKCS7 {
public:
    // Empty certs-only content.
    explicit CCertPKCS7(long& result);
    CCertPKCS7(long& result, const std::vector<unsigned char>& der);
    CCertPKCS7(long& result, const std::list<CCertificate*>& certs);
    virtual ~CCertPKCS7();
    CCertPKCS7(const CCertPKCS7&) = delete;
    CCertPKCS7& operator=(const CCertPKCS7&) = delete;

    long Reset();
    long AddCertListToPKCS7(const std::list<CCertificate*>& certs);
    long AddCertToPKCS7(CCertificate* cert);
    long AddCertToPKCS7(uint32_t length, const unsigned char* der);
    // The caller keeps its reference.
    long AddCertToPKCS7(X509* cert);
    long GetPKCS7(std::vector<unsigned char>& der);
    long GetDERCertList(std::list<std::vector<unsigned char>>& certs);
    // The holder's own stack, valid while the holder lives; out must be null.
    long GetX509Stack(STACK_OF(X509) * &stack);
    // A new stack of copies in chain order, owned by the caller.
    long GetX509StackAlloc(STACK_OF(X509) * &stack);

private:
    long initPKCS7();
    // The certificate set of signed content; null with UNSUPPORTED_PKCS7_TYPE
    // in result for other content types.
    STACK_OF(X509) * certificateSet(long& result) const;

    Pkcs7Ptr m_pPKCS7;
};
