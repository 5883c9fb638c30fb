#pragma once
// A distinguished name held as the DER bytes of an X.509 Name. Owned by
// whoever created it, or by the CCertNameList it was added to.

#include <openssl/x509.h>

#include <vector>

class CCertDistName {
public:
    // Empty bytes or a null pointer leave the name empty and give
    // CERTSTORE_ERROR_BAD_PARAMETER.
    CCertDistName(long& result, const unsigned char* der, unsigned int length);
    CCertDistName(long& result, const std::vector<unsigned char>& der);
    CCertDistName(long& result, const X509_NAME* name);
    virtual ~CCertDistName();

    long setName(const unsigned char* der, unsigned int length);
    long GetDER(std::vector<unsigned char>& der) const;
    // A new OpenSSL name the caller frees.
    long GetName(X509_NAME*& name) const;
    // False whenever this name is empty.
    bool operator==(const CCertDistName& other) const;

private:
    std::vector<unsigned char> m_der;
};
