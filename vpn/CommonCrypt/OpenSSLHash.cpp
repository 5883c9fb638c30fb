/*
 * Computes one message digest step by step through OpenSSL's EVP interface. The constructor starts
 * the library, looks the digest up by name and reports through result; Update feeds the shared
 * context, and GetHash closes it. A successful GetHash ends the object's use: after it both
 * methods return HASH_ERROR_NOT_INITIALIZED.
 */
#include "CommonCrypt/OpenSSLHash.h"

#include <cstring>
#include <openssl/crypto.h>

#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

COpenSSLHash::COpenSSLHash(long& result, const char* digestName)
{
    result = HASH_ERROR_UNKNOWN;
    if (digestName == nullptr) {
        result = HASH_ERROR_NULL_POINTER;
        return;
    }

    // Has to come before EVP_DigestInit_ex, which fetches the digest's implementation from a
    // loaded provider.
    COpensslUtility::InitOpenSSL(true);

    m_pContext.reset(EVP_MD_CTX_new());
    if (m_pContext == nullptr) {
        result = HASH_ERROR_MEMALLOC_FAILED;
        return;
    }
    const EVP_MD* digest = EVP_get_digestbyname(digestName);
    if (digest == nullptr) {
        result = HASH_ERROR_GET_DIGEST;
        return;
    }
    // The default library context: in FIPS mode its "fips=yes" property
    // makes this fail for digests the FIPS provider does not offer.
    if (EVP_DigestInit_ex(m_pContext.get(), digest, nullptr) != 1) {
        result = HASH_ERROR_INIT;
        return;
    }
    m_bInitialized = true;
    result = 0;
}

COpenSSLHash::~COpenSSLHash() = default;

long COpenSSLHash::Update(const unsigned char* bytes, const uint32_t& length)
{
    if (!m_bInitialized || m_bFinalized) {
        return HASH_ERROR_NOT_INITIALIZED;
    }
    // A null pointer with length 0 passes as an empty update.
    if (bytes == nullptr && length != 0) {
        return HASH_ERROR_NULL_POINTER;
    }
    if (EVP_DigestUpdate(m_pContext.get(), bytes, length) != 1) {
        return HASH_ERROR_UPDATE;
    }
    return 0;
}

long COpenSSLHash::GetHash(unsigned char* buffer, uint32_t& length)
{
    if (!m_bInitialized || m_bFinalized) {
        return HASH_ERROR_NOT_INITIALIZED;
    }
    // Tested before the null check, so a null buffer with length 0 asks for the size. For sha256 a
    // length of 20 comes back as 32, and the context is untouched, so the caller can try again.
    uint32_t digestSize = static_cast<uint32_t>(EVP_MD_CTX_size(m_pContext.get()));
    if (length < digestSize) {
        length = digestSize;
        return HASH_ERROR_INSUFFICIENT_BUFFER;
    }
    if (buffer == nullptr) {
        return HASH_ERROR_NULL_POINTER;
    }

    unsigned char digest[MaxDigestSize];
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(m_pContext.get(), digest, &written) != 1) {
        return HASH_ERROR_GET_HASH;
    }
    memcpy(buffer, digest, written);
    length = written;
    m_bFinalized = true;
    return 0;
}
