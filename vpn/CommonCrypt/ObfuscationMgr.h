#pragma once
// The IPC session-key manager: an RSA key (the peer's public key, or a key
// pair of our own), a list of AES-256 session keys each named by a random
// 32-bit key reference, and the choice of the key that encrypts. It wraps a
// session key for the peer with RSA (PKCS#1 v1.5) and encrypts byte strings
// into ObfuscatedData records (AES-256-ECB, PKCS#7 padding), the format the
// agent speaks.
//
// Not thread-safe on its own: CSingletonObfuscationMgr serialises access.

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <list>
#include <memory>

#include "Common/Utility/FreeWith.h"
#include "Common/Utility/OpenSSLPtr.h"

// One session key. Keys are zeroed before their memory is freed.
struct KeyData {
    uint32_t keyReference;  // host byte order
    unsigned char key[32];  // AES-256 key
};
static_assert(sizeof(KeyData) == 36, "KeyData is 36 bytes on the wire");

// One encrypted value, as carried inside IPC attributes (integers
// little-endian, the host order). The data area follows the 28-byte header
// and is `capacity` bytes long; the whole record is 28 + capacity bytes,
// allocated as one block (createObfuscatedData, DeserializeToObfuscatedData)
// and released with FreeObfuscatedData.
struct ObfuscatedData {
    uint32_t keyReference;  // the session key that encrypted the data
    uint32_t capacity;  // data-area size: plaintext length + 16
    uint32_t cipherLength;  // valid cipher bytes at the start of the data area
    unsigned char iv[16];  // all zero: ECB takes no IV

    unsigned char* Data() { return reinterpret_cast<unsigned char*>(this) + HeaderSize; }
    const unsigned char* Data() const { return reinterpret_cast<const unsigned char*>(this) + HeaderSize; }

    static constexpr uint32_t HeaderSize = 28;
};
static_assert(sizeof(ObfuscatedData) == ObfuscatedData::HeaderSize,
              "the data area starts right after the 28-byte header");

class CObfuscationMgr {
public:
    // Stands for the newest key wherever a key reference is looked up.
    static constexpr uint32_t NewestKeyReference = 0xFFFFFFFF;
    static constexpr uint32_t SymmetricKeyLength = 32;
    static constexpr uint32_t CipherBlockSize = 16;
    static constexpr int RsaModulusBits = 2048;
    // The cipher calls count in int; values are far smaller in practice.
    static constexpr uint32_t MaxPlaintextLength = 0x7FFFFF00;

    // A manager with a fresh key pair of its own. flag has no effect.
    CObfuscationMgr(long& result, bool flag);
    // A manager holding the peer's DER RSAPublicKey (PKCS#1). flag has no effect.
    CObfuscationMgr(long& result, const unsigned char* publicKey, uint32_t length, bool flag);
    virtual ~CObfuscationMgr();

    CObfuscationMgr(const CObfuscationMgr&) = delete;
    CObfuscationMgr& operator=(const CObfuscationMgr&) = delete;

    long GenerateNewKeyPair();
    long SetPublicKey(const unsigned char* publicKey, uint32_t length);
    // DER RSAPublicKey; a null or short buffer answers the size needed.
    long GetPublicKey(unsigned char* buffer, uint32_t& length);
    // length must be exactly the RSA size.
    long PublicEncrypt(const unsigned char* data, uint32_t dataLength, unsigned char* buffer,
                       uint32_t& length);
    // length must equal dataLength; set to the plaintext length on success.
    long PrivateDecrypt(const unsigned char* data, uint32_t dataLength, unsigned char* buffer,
                        uint32_t& length);

    long GenerateSymmetricKey(uint32_t& keyReference);
    // The key's 36 bytes (reference, key) RSA-encrypted for the peer; length
    // must be exactly the RSA size.
    long GetEncrKeyData(unsigned char* buffer, uint32_t& length, uint32_t keyReference);
    // Unwraps a peer's blob with our private key and appends the key.
    long AddEncrSymmetricKey(const unsigned char* blob, uint32_t length, uint32_t& keyReference);
    long RemoveSymmetricKey(uint32_t keyReference);
    long DeleteSymmetricKeys();
    long SetActiveSymmetricKey(uint32_t keyReference);

    // Encrypts under the active key into a new record. Once the record is
    // made it is the caller's, even when the result is a failure.
    long SymmetricEncrypt(const unsigned char* data, uint32_t length, ObfuscatedData*& record);
    // Decrypts with the key the record names. A null or short buffer answers
    // the room needed (cipher length + 16).
    long SymmetricDecrypt(const ObfuscatedData* record, unsigned char* buffer, uint32_t& length);

    // Record copies; they touch no shared state and need no lock.
    static long SerializeObfuscatedData(const ObfuscatedData* record, uint32_t& length,
                                        unsigned char* buffer);
    // Copies a serialised record of `length` bytes into a new record after
    // checking that its header fits those bytes.
    static long DeserializeToObfuscatedData(const unsigned char* bytes, uint32_t length,
                                            ObfuscatedData*& record);
    static void FreeObfuscatedData(ObfuscatedData* record);
    // An empty record for a plaintext of `length` bytes; length becomes the
    // record's total size. Null when the size does not fit in 32 bits or
    // memory runs out.
    static ObfuscatedData* createObfuscatedData(uint32_t& length);

private:
    void InitFields();
    long MakeCipherContext();
    // Null when not found; an empty list finds nothing.
    KeyData* FindKey(uint32_t keyReference) const;
    static void FreeKey(KeyData* key);
    // AddEncrSymmetricKey after the RSA unwrap: plainLength bytes at plain,
    // or a negative length when the unwrap failed.
    long AddUnwrappedKey(const unsigned char* plain, int plainLength, uint32_t& keyReference);

    // FreeKey wipes the key before its memory is released.
    using OwnedKey = std::unique_ptr<KeyData, FreeWith<FreeKey>>;

    // The peer's public key or our own pair; null until set.
    RsaPtr m_pRSA;
    // Made once at construction; reset after every use. Null when
    // construction failed.
    EvpCipherCtxPtr m_pCipherCtx;
    bool m_bHasPrivateKey;
    // Oldest first.
    std::list<OwnedKey> m_keyList;
    uint32_t m_activeKeyReference;
};
