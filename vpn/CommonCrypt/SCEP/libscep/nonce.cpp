/*
 * Fills, clears, prints and compares the random byte strings that tie a SCEP reply to its request.
 * The struct itself is the caller's and only its bytes are allocated here, so a filled nonce has
 * to be destroyed before it is filled again. Destroying resets pointer and length, which makes a
 * second destroy harmless.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CommonCrypt/SCEP/libscep/scep.h"

scep_nonce* scep_nonce_create(scep_nonce* nonce, uint32_t length, const unsigned char* bytes)
{
    if (nonce == nullptr || length == 0) {
        return nullptr;
    }
    ScepBytesPtr copy(static_cast<unsigned char*>(malloc(length)));
    if (copy == nullptr) {
        scep_log(SCEP_LOG_ERROR, "could not malloc");
        return nullptr;
    }
    if (bytes != nullptr) {
        memcpy(copy.get(), bytes, length);
    } else if (scep_rand_bytes(copy.get(), static_cast<int>(length)) != SCEP_STATUS_SUCCESS) {
        return nullptr;
    }
    // Written only once the bytes are complete, so a failure above leaves the nonce as it was.
    nonce->length = length;
    nonce->bytes = copy.release();  // the nonce's until scep_nonce_destroy
    return nonce;
}

void scep_nonce_destroy(scep_nonce* nonce)
{
    if (nonce == nullptr) {
        return;
    }
    free(nonce->bytes);
    nonce->bytes = nullptr;
    nonce->length = 0;
}

char* nonce_to_str(const scep_nonce* nonce, char* buffer, size_t size)
{
    if (nonce == nullptr || (nonce->bytes == nullptr && nonce->length != 0)) {
        return nullptr;
    }
    // Two hex digits per byte and the NUL: 16 bytes need 33. With a null buffer the result is
    // allocated and the caller frees it.
    size_t needed = static_cast<size_t>(nonce->length) * 2 + 1;
    char* out = buffer;
    if (out == nullptr) {
        out = static_cast<char*>(malloc(needed));
        if (out == nullptr) {
            return nullptr;
        }
    } else if (size < needed) {
        return nullptr;
    }
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < nonce->length; ++i) {
        out[2 * i] = digits[nonce->bytes[i] >> 4];
        out[2 * i + 1] = digits[nonce->bytes[i] & 0xF];
    }
    out[2 * nonce->length] = '\0';
    return out;
}

int compare_nonce(const scep_nonce* a, const scep_nonce* b)
{
    if (a == nullptr || b == nullptr || a->length != b->length) {
        return 1;
    }
    if (a->length == 0) {
        return 0;
    }
    if (a->bytes == nullptr || b->bytes == nullptr) {
        return 1;
    }
    return memcmp(a->bytes, b->bytes, a->length) != 0 ? 1 : 0;
}
