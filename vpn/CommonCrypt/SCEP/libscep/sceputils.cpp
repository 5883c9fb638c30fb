// Hash and cipher codes, fingerprints, Base64 and small copies.

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/SCEP/libscep/scep.h"

// Maps the library's numeric codes to OpenSSL algorithms, prints fingerprints and converts to and
// from Base64. The key and request fingerprints first encode their object as DER and then share
// scep_fingerprint, which looks up the hash here. An unknown code gives null, which a caller must
// test before use. Texts and buffers handed out are heap copies that the caller frees.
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

// Both ciphers run in CBC mode, so whoever uses them must supply an IV.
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
    // Null bytes are accepted with length 0, which gives the hash of empty input.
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
    // Borrows the nonce printer for the digest: SHA-256, for example, makes a nonce of 32 bytes.
    // It points at the local array, so it must not outlive this call.
    scep_nonce asNonce = {digestLength, digest};
    return nonce_to_str(&asNonce, nullptr, 0);
}

// Hashes only the public half, so a private key and its public key give the same fingerprint.
char* key_fingerprint(EVP_PKEY* key, uint32_t hashCode)
{
    if (key == nullptr) {
        return nullptr;
    }
    unsigned char* encoded = nullptr;
    int length = i2d_PUBKEY(key, &encoded);
    // Takes ownership before the length is tested, so the buffer is freed on each way out.
    OpensslBytesPtr der(encoded);
    if (length <= 0) {
        return nullptr;
    }
    return scep_fingerprint(der.get(), static_cast<size_t>(length), hashCode);
}

// Hashes the whole request with its signature, so two requests for one key can differ here.
char* p10_fingerprint(X509_REQ* request, uint32_t hashCode)
{
    if (request == nullptr) {
        return nullptr;
    }
    unsigned char* encoded = nullptr;
    int length = i2d_X509_REQ(request, &encoded);
    OpensslBytesPtr der(encoded);
    if (length <= 0) {
        return nullptr;
    }
    return scep_fingerprint(der.get(), static_cast<size_t>(length), hashCode);
}

// The output is broken into lines of 64 characters, each ending in a newline: 3 bytes become 5
// characters, 48 become 65 and 49 become 70. outLength leaves out the terminator, and the outputs
// are written only on success.
int base64_encode(const unsigned char* bytes, int length, char** out, int* outLength)
{
    if (bytes == nullptr || length < 0 || out == nullptr || outLength == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    scep_log(SCEP_LOG_INFO, "applying base64 encoding");
    BioChainPtr chain(BIO_new(BIO_f_base64()));
    BioPtr memory(BIO_new(BIO_s_mem()));
    if (chain == nullptr || memory == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    BIO* mem = memory.get();
    BIO_push(chain.get(), memory.release());  // freed with the chain from here on
    // The flush writes the last, partly filled group with its padding; without it the end of the
    // text would be missing.
    if ((length > 0 && BIO_write(chain.get(), bytes, length) != length) || BIO_flush(chain.get()) != 1) {
        scep_log(SCEP_LOG_ERROR, "failed to flush.");
        return SCEP_STATUS_ERROR;
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(mem, &data);
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (copy == nullptr) {
        scep_log(SCEP_LOG_ERROR, "could not malloc");
        return SCEP_STATUS_ERROR;
    }
    if (size > 0) {
        memcpy(copy, data, static_cast<size_t>(size));
    }
    copy[size] = '\0';
    *out = copy;
    *outLength = static_cast<int>(size);
    scep_log(SCEP_LOG_INFO, "base64 encoded size: %d bytes", *outLength);
    return SCEP_STATUS_SUCCESS;
}

// Expects text in lines, as base64_encode writes it. Returns the number of bytes, with 0 for both
// a failure and an empty result, so out may be used only when the result is positive.
int base64_decode(const char* text, int length, unsigned char** out)
{
    if (text == nullptr || length <= 0 || out == nullptr) {
        return 0;
    }
    BioChainPtr chain(BIO_new(BIO_f_base64()));
    BioPtr src(BIO_new_mem_buf(text, length));
    BioPtr dst(BIO_new(BIO_s_mem()));
    if (chain == nullptr || src == nullptr || dst == nullptr) {
        return 0;
    }
    BIO_push(chain.get(), src.release());  // freed with the chain from here on
    unsigned char piece[1024];
    int total = 0;
    for (;;) {
        int got = BIO_read(chain.get(), piece, sizeof(piece));
        // End of input and undecodable text both stop the loop here, and what was decoded before
        // is kept.
        if (got <= 0) {
            break;
        }
        if (BIO_write(dst.get(), piece, got) != got) {
            // A negative total makes the test below drop the partial output.
            total = -1;
            break;
        }
        total += got;
    }
    int result = 0;
    if (total > 0) {
        char* data = nullptr;
        long size = BIO_get_mem_data(dst.get(), &data);
        *out = static_cast<unsigned char*>(memdup(data, static_cast<int>(size)));
        result = *out != nullptr ? static_cast<int>(size) : 0;
    }
    return result;
}

// Null can mean empty input as well as no memory, so a caller that allows length 0 must check for
// it first.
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
