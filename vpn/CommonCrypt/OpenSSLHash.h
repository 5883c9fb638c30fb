#pragma once
// The OpenSSL implementation of CHash. Used by one thread at a time.

#include <openssl/evp.h>

#include <memory>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/Hash.h"

class COpenSSLHash : public CHash {
public:
    // digestName: an OpenSSL digest name ("md5", "sha1", "sha256", "sha384",
    // "sha512"). result is 0 when the object is ready for Update.
    COpenSSLHash(long& result, const char* digestName);
    ~COpenSSLHash() override;

    COpenSSLHash(const COpenSSLHash&) = delete;
    COpenSSLHash& operator=(const COpenSSLHash&) = delete;

    using CHash::GetHash;
    long Update(const unsigned char* bytes, const uint32_t& length) override;
    long GetHash(unsigned char* buffer, uint32_t& length) override;

private:
    EvpMdCtxPtr m_pContext;
};
