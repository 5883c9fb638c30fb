// Hash and cipher codes, fingerprints, Base64 and small copies.

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>

#include "CommonCrypt/SCEP/libscep/scep.h"

const EVP_MD* scep_hashalg(uint32_t code)
{
    switch (code) {
        case SCEP_HASH_MD5:
            return EVP_md5();
        case SCEP_HASH_SHA1:
            return EVP_sha1();
        case SCEP_HASH_SHA256:
            return EVP_sha256();
        case SCEP_HASH_SHA224:
            return EVP_sha224();
        case SCEP_HASH_SHA512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

const EVP_CIPHER* scep_encalg(uint32_t code)
{
    switch (code) {
        case SCEP_CIPHER_DES:
            return EVP_des_cbc();
        case SCEP_CIPHER_DES3:
            return EVP_des_ede3_cbc();
        default:
            return nullptr;
    }
}

const char* scep_hashalg_str(uint32_t) { return nullptr; }

char* scep_fingerprint(const unsigned char* bytes, size_t length, uint32_t hashCode)
{
    const EVP_MD* md = scep_hashalg(hashCode);
    if (md == nullptr || (bytes == nullptr && length != 0)) {
        return nullptr;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(bytes, length, digest, &digestLength, md, nullptr) != 1) {
        scep_log(SCEP_LOG_ERROR, "digest failed.");
        scep_log_openssl_err();
        return nullptr;
    }
    scep_nonce asNonce = {digestLength, digest};
    return nonce_to_str(&asNonce, nullptr, 0);
}

char* key_fingerprint(EVP_PKEY* key, uint32_t hashCode)
{
    if (key == nullptr) {
        return nullptr;
    }
    unsigned char* der = nullptr;
    int length = i2d_PUBKEY(key, &der);
    if (length <= 0) {
        return nullptr;
    }
    char* text = scep_fingerprint(der, static_cast<size_t>(length), hashCode);
    OPENSSL_free(der);
    return text;
}

char* p10_fingerprint(X509_REQ* request, uint32_t hashCode)
{
    if (request == nullptr) {
        return nullptr;
    }
    unsigned char* der = nullptr;
    int length = i2d_X509_REQ(request, &der);
    if (length <= 0) {
        return nullptr;
    }
    char* text = scep_fingerprint(der, static_cast<size_t>(length), hashCode);
    OPENSSL_free(der);
    return text;
}

int base64_encode(const unsigned char* bytes, int length, char** out, int* outLength)
{
    if (bytes == nullptr || length < 0 || out == nullptr || outLength == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    scep_log(SCEP_LOG_INFO, "applying base64 encoding");
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new(BIO_s_mem());
    if (b64 == nullptr || mem == nullptr) {
        BIO_free(b64);
        BIO_free(mem);
        return SCEP_STATUS_ERROR;
    }
    BIO* chain = BIO_push(b64, mem);
    if ((length > 0 && BIO_write(chain, bytes, length) != length) || BIO_flush(chain) != 1) {
        scep_log(SCEP_LOG_ERROR, "failed to flush.");
        BIO_free_all(chain);
        return SCEP_STATUS_ERROR;
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(mem, &data);
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (copy == nullptr) {
        scep_log(SCEP_LOG_ERROR, "could not malloc");
        BIO_free_all(chain);
        return SCEP_STATUS_ERROR;
    }
    if (size > 0) {
        memcpy(copy, data, static_cast<size_t>(size));
    }
    copy[size] = '\0';
    BIO_free_all(chain);
    *out = copy;
    *outLength = static_cast<int>(size);
    scep_log(SCEP_LOG_INFO, "base64 encoded size: %d bytes", *outLength);
    return SCEP_STATUS_SUCCESS;
}

int base64_decode(const char* text, int length, unsigned char** out)
{
    if (text == nullptr || length <= 0 || out == nullptr) {
        return 0;
    }
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* src = BIO_new_mem_buf(text, length);
    BIO* dst = BIO_new(BIO_s_mem());
    if (b64 == nullptr || src == nullptr || dst == nullptr) {
        BIO_free(b64);
        BIO_free(src);
        BIO_free(dst);
        return 0;
    }
    BIO* chain = BIO_push(b64, src);
    unsigned char piece[1024];
    int total = 0;
    for (;;) {
        int got = BIO_read(chain, piece, sizeof(piece));
        if (got <= 0) {
            break;
        }
        if (BIO_write(dst, piece, got) != got) {
            total = -1;
            break;
        }
        total += got;
    }
    int result = 0;
    if (total > 0) {
        char* data = nullptr;
        long size = BIO_get_mem_data(dst, &data);
        *out = static_cast<unsigned char*>(memdup(data, static_cast<int>(size)));
        result = *out != nullptr ? static_cast<int>(size) : 0;
    }
    BIO_free_all(chain);
    BIO_free(dst);
    return result;
}

void* memdup(const void* bytes, int length)
{
    if (bytes == nullptr || length <= 0) {
        return nullptr;
    }
    void* copy = malloc(static_cast<size_t>(length));
    if (copy != nullptr) {
        memcpy(copy, bytes, static_cast<size_t>(length));
    }
    return copy;
}
