/*
 * Wraps AES session keys with RSA for exchange with a peer and encrypts byte strings under those
 * keys into self-describing records. The constructors load or make the RSA key first, then the
 * cipher context that both symmetric operations share. Session keys enter the list by local
 * generation or by unwrapping a peer's blob, and each record names its key so that decryption can
 * look it up again. Failures come back as result codes, and size queries answer through the length
 * argument.
 */
#include "CommonCrypt/ObfuscationMgr.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

namespace {

// Takes the error text from OpenSSL and logs it beside our own result code. The text goes through
// a "%s" format, so a percent sign in it is not read as a conversion.
void LogOpenSSLFailure(const char* function, const char* file, unsigned int line, const char* callee,
                       long code)
{
    unsigned long error = 0;
    char text[512];
    COpensslUtility::GetLastOpenSSLError(error, text, sizeof(text));
    CAppLog::LogReturnCode(function, file, line, 'E', callee, static_cast<unsigned int>(code), nullptr, "%s",
                           text);
}

// A macro, so that the function, file and line logged are those of the failing call and not of the
// helper.
#define LOG_OPENSSL_FAILURE(callee, code) \
    LogOpenSSLFailure(__FUNCTION__, __FILE__, __LINE__, (callee), (code))

}  // namespace

// Both constructors call this first: the two plain fields have no initialisers of their own, and
// the key steps that follow already use OpenSSL.
void CObfuscationMgr::InitFields()
{
    m_bHasPrivateKey = false;
    m_activeKeyReference = NewestKeyReference;
    COpensslUtility::InitOpenSSL(true);
}

long CObfuscationMgr::MakeCipherContext()
{
    m_pCipherCtx.reset(EVP_CIPHER_CTX_new());
    if (m_pCipherCtx == nullptr) {
        LOG_OPENSSL_FAILURE("EVP_CIPHER_CTX_new", OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED);
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

// A constructor cannot return a code, so the caller must check result. When the key step fails the
// cipher context stays null, and SymmetricEncrypt and SymmetricDecrypt then answer
// NOT_INITIALIZED.
CObfuscationMgr::CObfuscationMgr(long& result, bool /*flag*/)
{
    InitFields();
    result = GenerateNewKeyPair();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CObfuscationMgr::GenerateNewKeyPair", result);
        return;
    }
    result = MakeCipherContext();
}

CObfuscationMgr::CObfuscationMgr(long& result, const unsigned char* publicKey, uint32_t length, bool /*flag*/)
{
    InitFields();
    result = SetPublicKey(publicKey, length);
    if (result != 0) {
        return;
    }
    result = MakeCipherContext();
}

// The members free the RSA key and the cipher context and wipe the keys.
CObfuscationMgr::~CObfuscationMgr() = default;

// The old RSA key is dropped before anything can fail, so a failed call leaves no RSA key at all.
// The session keys in the list are not touched.
long CObfuscationMgr::GenerateNewKeyPair()
{
    m_pRSA.reset();
    m_bHasPrivateKey = false;

    RsaPtr rsa(RSA_new());
    if (rsa == nullptr) {
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    BignumPtr exponent(BN_new());
    if (exponent == nullptr) {
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    if (BN_set_word(exponent.get(), RSA_F4) != 1) {
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    if (RSA_generate_key_ex(rsa.get(), RsaModulusBits, exponent.get(), nullptr) != 1) {
        LOG_OPENSSL_FAILURE("RSA_generate_key_ex", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    // The member is set only after generation succeeded; on the earlier returns the local owner
    // frees the half-made key.
    m_pRSA = std::move(rsa);
    m_bHasPrivateKey = true;
    return 0;
}

// Unlike GenerateNewKeyPair, this keeps the RSA key already held when the new bytes do not parse,
// because the member is replaced only after decoding.
long CObfuscationMgr::SetPublicKey(const unsigned char* publicKey, uint32_t length)
{
    if (publicKey == nullptr || length == 0) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // d2i_RSAPublicKey advances the pointer it is given, so it works on a copy.
    const unsigned char* cursor = publicKey;
    RSA* rsa = d2i_RSAPublicKey(nullptr, &cursor, static_cast<long>(length));
    if (rsa == nullptr) {
        LOG_OPENSSL_FAILURE("d2i_RSAPublicKey", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    m_pRSA.reset(rsa);
    // The new key has only its public half, so PrivateDecrypt and AddEncrSymmetricKey must refuse
    // from here on, even if a full pair was held before.
    m_bHasPrivateKey = false;
    return 0;
}

long CObfuscationMgr::GetPublicKey(unsigned char* buffer, uint32_t& length)
{
    if (m_pRSA == nullptr) {
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }
    // With a null output, i2d_RSAPublicKey writes nothing and returns the encoded size.
    int needed = i2d_RSAPublicKey(m_pRSA.get(), nullptr);
    if (needed <= 0) {
        LOG_OPENSSL_FAILURE("i2d_RSAPublicKey", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    if (buffer == nullptr || length < static_cast<uint32_t>(needed)) {
        length = static_cast<uint32_t>(needed);
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    // The encoder moves this pointer past the bytes it wrote; buffer itself stays at the start.
    unsigned char* cursor = buffer;
    int written = i2d_RSAPublicKey(m_pRSA.get(), &cursor);
    if (written <= 0) {
        LOG_OPENSSL_FAILURE("i2d_RSAPublicKey", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    length = static_cast<uint32_t>(written);
    return 0;
}

// PKCS#1 v1.5 padding takes at least 11 bytes, so a 2048-bit key (256 bytes) accepts up to 245
// bytes of data; more makes the RSA call fail. The output is a full RSA block whatever the input
// length.
long CObfuscationMgr::PublicEncrypt(const unsigned char* data, uint32_t dataLength, unsigned char* buffer,
                                    uint32_t& length)
{
    if (m_pRSA == nullptr) {
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }
    const uint32_t rsaSize = static_cast<uint32_t>(RSA_size(m_pRSA.get()));
    // Tested before the data, so a caller can ask for the size with no data at hand. A larger
    // buffer is refused too: length must match exactly.
    if (buffer == nullptr || length != rsaSize) {
        length = rsaSize;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    if (data == nullptr || dataLength == 0) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    int written =
        RSA_public_encrypt(static_cast<int>(dataLength), data, buffer, m_pRSA.get(), RSA_PKCS1_PADDING);
    if (written < 0 || static_cast<uint32_t>(written) != rsaSize) {
        LOG_OPENSSL_FAILURE("RSA_public_encrypt", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    return 0;
}

namespace {

// RSA_private_decrypt may write up to the RSA size whatever the input length,
// so it always decrypts into a scratch buffer of that size; the plaintext is
// copied out only when it fits. Returns the plaintext length, or -1 (logged).
int PrivateDecryptInto(RSA* rsa, const unsigned char* data, uint32_t dataLength, unsigned char* buffer,
                       uint32_t room)
{
    std::vector<unsigned char> scratch(static_cast<size_t>(RSA_size(rsa)));
    int plain =
        RSA_private_decrypt(static_cast<int>(dataLength), data, scratch.data(), rsa, RSA_PKCS1_PADDING);
    int result = -1;
    // An empty plaintext counts as a failure here, as does the -1 of a failed decryption.
    if (plain < 1) {
        LOG_OPENSSL_FAILURE("RSA_private_decrypt", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    } else if (static_cast<uint32_t>(plain) > room) {
        APPLOG_RETURN_CODE_MSG('E', "RSA_private_decrypt", OBFUSCATIONMGR_ERROR_OPENSSL_LIB,
                               "plaintext of %d bytes exceeds the %u bytes of room", plain, room);
    } else {
        memcpy(buffer, scratch.data(), static_cast<size_t>(plain));
        result = plain;
    }
    // Runs on success and failure alike, since the scratch buffer may hold a session key.
    SecureWipe(scratch.data(), scratch.size());
    return result;
}

}  // namespace

long CObfuscationMgr::PrivateDecrypt(const unsigned char* data, uint32_t dataLength, unsigned char* buffer,
                                     uint32_t& length)
{
    if (m_pRSA == nullptr) {
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }
    if (!m_bHasPrivateKey) {
        return OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY;
    }
    // This refusal leaves length as it was: the size wanted is dataLength, which the caller
    // already knows.
    if (buffer == nullptr || length != dataLength) {
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    if (data == nullptr || dataLength == 0) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    int plain = PrivateDecryptInto(m_pRSA.get(), data, dataLength, buffer, length);
    if (plain < 0) {
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    length = static_cast<uint32_t>(plain);
    return 0;
}

// Searches from the oldest key. The list keeps ownership, so the pointer is good only until that
// key is removed.
KeyData* CObfuscationMgr::FindKey(uint32_t keyReference) const
{
    // Needed before back(), which is undefined on an empty list.
    if (m_keyList.empty()) {
        return nullptr;
    }
    if (keyReference == NewestKeyReference) {
        return m_keyList.back().get();
    }
    for (const auto& key : m_keyList) {
        if (key->keyReference == keyReference) {
            return key.get();
        }
    }
    return nullptr;
}

// The deleter of OwnedKey, so it runs however a key goes: removed, cleared, dropped on a failed
// add, or destroyed with the manager. The wipe has to come before the delete, while the memory is
// still ours.
void CObfuscationMgr::FreeKey(KeyData* key)
{
    if (key != nullptr) {
        SecureWipe(key, sizeof(KeyData));
        delete key;
    }
}

// Draws a random reference, then a random key, and appends the pair. keyReference may already hold
// a drawn value when a later step fails, so only the result tells whether a key exists.
long CObfuscationMgr::GenerateSymmetricKey(uint32_t& keyReference)
{
    // RAND_bytes succeeds only with 1: 0 means the generator could not
    // produce good bytes, which must not become a key reference or a key.
    do {
        // Redrawn while the value is the newest-key marker or already names a held key; either
        // would make later lookups find the wrong key.
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&keyReference), sizeof(keyReference)) != 1) {
            LOG_OPENSSL_FAILURE("RAND_bytes", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
            return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        }
    } while (keyReference == NewestKeyReference || FindKey(keyReference) != nullptr);

    OwnedKey key(new (std::nothrow) KeyData());
    if (key == nullptr) {
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    key->keyReference = keyReference;
    // If this fails, the owner wipes and frees the entry on return, and the list is unchanged.
    if (RAND_bytes(key->key, sizeof(key->key)) != 1) {
        LOG_OPENSSL_FAILURE("RAND_bytes", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    // The back of the list is the newest key, so encryption moves to this key at once unless
    // SetActiveSymmetricKey has chosen a particular one.
    m_keyList.push_back(std::move(key));
    return 0;
}

long CObfuscationMgr::GetEncrKeyData(unsigned char* buffer, uint32_t& length, uint32_t keyReference)
{
    KeyData* key = FindKey(keyReference);
    if (key == nullptr) {
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    }
    if (m_pRSA == nullptr) {
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }
    const uint32_t rsaSize = static_cast<uint32_t>(RSA_size(m_pRSA.get()));
    if (buffer == nullptr || length != rsaSize) {
        length = rsaSize;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    // The struct is sent as it lies in memory, reference first and then the key. Its 36 bytes are
    // well within the 245 that a 256-byte RSA block can carry.
    int written = RSA_public_encrypt(sizeof(KeyData), reinterpret_cast<unsigned char*>(key), buffer,
                                     m_pRSA.get(), RSA_PKCS1_PADDING);
    if (written < 0 || static_cast<uint32_t>(written) != rsaSize) {
        LOG_OPENSSL_FAILURE("RSA_public_encrypt", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    return 0;
}

// Decrypts into a temporary buffer and leaves the checks and the list change to AddUnwrappedKey.
// keyReference holds the newest-key marker unless a key was added.
long CObfuscationMgr::AddEncrSymmetricKey(const unsigned char* blob, uint32_t length, uint32_t& keyReference)
{
    keyReference = NewestKeyReference;
    if (blob == nullptr || length == 0) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    if (!m_bHasPrivateKey) {
        return OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY;
    }
    if (m_pRSA == nullptr) {
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }

    // Room for a whole RSA block, so a plaintext longer than 36 bytes is not refused for lack of
    // space.
    std::vector<unsigned char> plain(static_cast<size_t>(RSA_size(m_pRSA.get())));
    int plainLength =
        PrivateDecryptInto(m_pRSA.get(), blob, length, plain.data(), static_cast<uint32_t>(plain.size()));
    // A failed unwrap is passed on as a negative length instead of returning here, so the wipe
    // below covers each outcome.
    long result = AddUnwrappedKey(plain.data(), plainLength, keyReference);
    SecureWipe(plain.data(), plain.size());
    return result;
}

long CObfuscationMgr::AddUnwrappedKey(const unsigned char* plain, int plainLength, uint32_t& keyReference)
{
    // Must come before the size test: -1 cast to unsigned is 4294967295 and would pass as long
    // enough.
    if (plainLength < 0) {
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    if (static_cast<uint32_t>(plainLength) < sizeof(KeyData)) {
        // Too short to hold a reference and a key: nothing to add.
        APPLOG_RETURN_CODE_MSG(
            'E', "CObfuscationMgr::AddEncrSymmetricKey", OBFUSCATIONMGR_ERROR_BAD_PARAMETER,
            "unwrapped key blob is %d bytes, fewer than %zu", plainLength, sizeof(KeyData));
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // Only the first 36 bytes of the blob are the key; the rest is not kept.
    uint32_t reference;
    // Copied out bytewise because plain carries no alignment promise for a 32-bit read.
    memcpy(&reference, plain, sizeof(reference));
    // A held key is not replaced: two entries with one reference would leave the later one out of
    // reach, as FindKey stops at the first match.
    if (FindKey(reference) != nullptr) {
        return OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY;
    }
    OwnedKey key(new (std::nothrow) KeyData());
    if (key == nullptr) {
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    memcpy(key.get(), plain, sizeof(KeyData));
    m_keyList.push_back(std::move(key));
    keyReference = reference;
    return 0;
}

// The newest-key marker is accepted too and removes the last key in the list.
long CObfuscationMgr::RemoveSymmetricKey(uint32_t keyReference)
{
    KeyData* key = FindKey(keyReference);
    if (key == nullptr) {
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    }
    // Compares addresses, not references, because keyReference may be the marker, which no entry
    // needs to carry. Erasing the entry wipes and frees the key, so the pointer is dead
    // afterwards.
    m_keyList.remove_if([key](const OwnedKey& held) { return held.get() == key; });
    // Without this fallback, encryption would go on looking for the removed key and fail, even
    // with other keys in the list.
    if (m_activeKeyReference == keyReference) {
        m_activeKeyReference = NewestKeyReference;
    }
    return 0;
}

// The RSA key and the cipher context stay, so new keys can be added straight away; until then
// encryption answers SYMMETRIC_KEY_NOT_FOUND.
long CObfuscationMgr::DeleteSymmetricKeys()
{
    m_keyList.clear();
    m_activeKeyReference = NewestKeyReference;
    return 0;
}

// Passing the newest-key marker goes back to following the newest key, provided the list is not
// empty.
long CObfuscationMgr::SetActiveSymmetricKey(uint32_t keyReference)
{
    if (FindKey(keyReference) == nullptr) {
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    }
    m_activeKeyReference = keyReference;
    return 0;
}

// Each cipher step runs only while result is 0, so control reaches the context reset at the end
// whichever step failed. Failures before the record is made leave record null.
long CObfuscationMgr::SymmetricEncrypt(const unsigned char* data, uint32_t length, ObfuscatedData*& record)
{
    record = nullptr;
    // The cipher calls count in int.
    if (data == nullptr || length == 0 || length > MaxPlaintextLength) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    if (m_pCipherCtx == nullptr) {
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }
    KeyData* key = FindKey(m_activeKeyReference);
    if (key == nullptr) {
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    }

    uint32_t total = length;
    ObfuscatedData* made = createObfuscatedData(total);
    if (made == nullptr) {
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    record = made;

    const EVP_CIPHER* cipher = EVP_aes_256_ecb();
    long result = 0;
    const int ivLength = EVP_CIPHER_iv_length(cipher);
    if (ivLength > 0 && RAND_bytes(made->iv, ivLength) != 1) {
        result = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        LOG_OPENSSL_FAILURE("RAND_bytes", result);
    }

    int written = 0;
    int finalWritten = 0;
    if (result == 0 && EVP_EncryptInit_ex(m_pCipherCtx.get(), cipher, nullptr, key->key, made->iv) != 1) {
        result = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        LOG_OPENSSL_FAILURE("EVP_EncryptInit_ex", result);
    }
    if (result == 0 &&
        EVP_EncryptUpdate(m_pCipherCtx.get(), made->Data(), &written, data, static_cast<int>(length)) != 1) {
        result = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        LOG_OPENSSL_FAILURE("EVP_EncryptUpdate", result);
    }
    // Padding always adds 1 to 16 bytes. For 20 bytes of plaintext the update writes one block of
    // 16, the final call writes another 16, and cipherLength ends at 32 within a capacity of 36.
    if (result == 0) {
        made->cipherLength = static_cast<uint32_t>(written);
        if (EVP_EncryptFinal_ex(m_pCipherCtx.get(), made->Data() + written, &finalWritten) != 1) {
            result = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
            LOG_OPENSSL_FAILURE("EVP_EncryptFinal_ex", result);
        } else {
            made->cipherLength += static_cast<uint32_t>(finalWritten);
            // Stores the key's real reference, never the active setting, which may be the
            // newest-key marker: the record must still find its key after newer ones are added.
            made->keyReference = key->keyReference;
        }
    }

    // The context holds the expanded key until it is reset.
    if (EVP_CIPHER_CTX_reset(m_pCipherCtx.get()) != 1) {
        // Only logged: the outcome of the encryption is already settled in result.
        LOG_OPENSSL_FAILURE("EVP_CIPHER_CTX_reset", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    }
    return result;
}

// The record is checked first, then the buffer, then the key, so a size query works even when the
// key is not held. The context is shared with SymmetricEncrypt and is reset here in the same way.
long CObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* record, unsigned char* buffer, uint32_t& length)
{
    if (record == nullptr) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    if (m_pCipherCtx == nullptr) {
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }
    // Records come from the agent: never read cipher text beyond the data
    // area, and only whole blocks are cipher text.
    if (record->cipherLength > record->capacity || record->cipherLength % CipherBlockSize != 0 ||
        record->cipherLength > MaxPlaintextLength) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // EVP_DecryptUpdate may need a block more than its input. A cipher length of 32 asks for 48
    // bytes, though the plaintext is shorter; the limit checked above keeps this sum from
    // wrapping.
    const uint32_t room = record->cipherLength + CipherBlockSize;
    if (buffer == nullptr || length < room) {
        length = room;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    KeyData* key = FindKey(record->keyReference);
    if (key == nullptr) {
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    }

    long result = 0;
    int written = 0;
    int finalWritten = 0;
    if (EVP_DecryptInit_ex(m_pCipherCtx.get(), EVP_aes_256_ecb(), nullptr, key->key, record->iv) != 1) {
        result = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        LOG_OPENSSL_FAILURE("EVP_DecryptInit_ex", result);
    }
    // With padding on, the last block is held back for the final call, which checks and strips it.
    // For 32 cipher bytes from a 20-byte plaintext, this writes 16 and the final call 4.
    if (result == 0 && EVP_DecryptUpdate(m_pCipherCtx.get(), buffer, &written, record->Data(),
                                         static_cast<int>(record->cipherLength)) != 1) {
        result = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        LOG_OPENSSL_FAILURE("EVP_DecryptUpdate", result);
    }
    if (result == 0 && EVP_DecryptFinal_ex(m_pCipherCtx.get(), buffer + written, &finalWritten) != 1) {
        // A wrong key normally shows here, as bad padding.
        result = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        LOG_OPENSSL_FAILURE("EVP_DecryptFinal_ex", result);
    }
    if (result == 0) {
        length = static_cast<uint32_t>(written + finalWritten);
    } else {
        // Whatever was decrypted before the failure is not handed out.
        SecureWipe(buffer, room);
    }

    if (EVP_CIPHER_CTX_reset(m_pCipherCtx.get()) != 1) {
        LOG_OPENSSL_FAILURE("EVP_CIPHER_CTX_reset", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    }
    return result;
}

long CObfuscationMgr::SerializeObfuscatedData(const ObfuscatedData* record, uint32_t& length,
                                              unsigned char* buffer)
{
    if (record == nullptr) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // The whole data area is copied, not just the cipher bytes. A record for 20 bytes of plaintext
    // has a capacity of 36 and takes 64 bytes. length is rewritten only when the buffer is missing
    // or short.
    const uint32_t size = ObfuscatedData::HeaderSize + record->capacity;
    if (buffer == nullptr || length < size) {
        length = size;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    memcpy(buffer, record, size);
    return 0;
}

long CObfuscationMgr::DeserializeToObfuscatedData(const unsigned char* bytes, uint32_t length,
                                                  ObfuscatedData*& record)
{
    record = nullptr;
    if (bytes == nullptr) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // Outside input: the header must fit, the declared capacity must lie
    // within the bytes given, and the cipher text within the capacity in
    // whole blocks; checked before anything is copied or decrypted.
    if (length < ObfuscatedData::HeaderSize) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // The header is read through an aligned local copy, as bytes may start at any address.
    ObfuscatedData header;
    memcpy(&header, bytes, ObfuscatedData::HeaderSize);
    // The subtraction cannot wrap, since length was just found to be at least 28. With 64 bytes
    // given, a capacity of up to 36 passes.
    if (header.capacity > length - ObfuscatedData::HeaderSize || header.cipherLength > header.capacity ||
        header.cipherLength % CipherBlockSize != 0) {
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }

    // Sized by the declared capacity, so bytes after the record's end are ignored and not copied.
    const size_t size = ObfuscatedData::HeaderSize + static_cast<size_t>(header.capacity);
    ObfuscatedData* made = static_cast<ObfuscatedData*>(malloc(size));
    if (made == nullptr) {
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    memcpy(made, bytes, size);
    record = made;
    return 0;
}

// Records are single malloc blocks, so they go back through free and not delete; null is accepted.
void CObfuscationMgr::FreeObfuscatedData(ObfuscatedData* record) { free(record); }

// The 16 extra bytes are the most that padding can add. A plaintext of 20 bytes gives a capacity
// of 36 and a total of 64; length changes only on success.
ObfuscatedData* CObfuscationMgr::createObfuscatedData(uint32_t& length)
{
    // Summed in 64 bits, so a length near the 32-bit limit is caught by the test below instead of
    // wrapping to a small allocation.
    const uint64_t capacity = static_cast<uint64_t>(length) + CipherBlockSize;
    const uint64_t total = ObfuscatedData::HeaderSize + capacity;
    if (total > UINT32_MAX) {
        return nullptr;
    }
    // Header and data must share one block, because Data() finds the data area by adding 28 to the
    // record's own address.
    ObfuscatedData* record = static_cast<ObfuscatedData*>(malloc(static_cast<size_t>(total)));
    if (record == nullptr) {
        return nullptr;
    }
    // The whole record, not only the header: the tail of the data area
    // travels to the agent with the record and must not carry heap leftovers.
    memset(record, 0, static_cast<size_t>(total));
    record->capacity = static_cast<uint32_t>(capacity);
    length = static_cast<uint32_t>(total);
    return record;
}
