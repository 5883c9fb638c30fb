#pragma once
// The acceptable issuer names a TLS server sends when it asks for a client
// certificate. Owns its names; destroying the list destroys them.

#include <openssl/x509.h>

#include <list>
#include <memory>

#include "CommonCrypt/Certificates/CertDistName.h"

class CCertNameList {
public:
    explicit CCertNameList(long& result);
    virtual ~CCertNameList();
    CCertNameList(const CCertNameList&) = delete;
    CCertNameList& operator=(const CCertNameList&) = delete;

    // Takes ownership.
    long AddName(CCertDistName* name);
    // Adds every non-null entry in stack order; the first that cannot be
    // converted stops the walk, the names added before it stay.
    long AddStack(const STACK_OF(X509_NAME) * names);
    // 0 when an equal name is in the list, CERTSTORE_ERROR_CERT_NOT_FOUND
    // when none is.
    long FindName(const CCertDistName* name) const;

    size_t size() const { return m_names.size(); }

private:
    std::list<std::unique_ptr<CCertDistName>> m_names;
};
