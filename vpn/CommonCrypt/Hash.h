#pragma once
// Message digests chosen by OpenSSL digest name, as raw bytes or as
// upper-case hex text. A digest object yields one value: after the first
// successful GetHash it refuses further use.

#include <cstdint>
#include <string>

class CHash {
public:
    // A fixed underlying type: callers may pass any int, which is refused.
    enum HashProvider : int
    {
        HashProviderOpenSSL = 0,
        // Named by callers on other platforms; not implemented here.
        HashProviderNative = 1,
    };

    // The OpenSSL digest name of each value is in CommonHashAlgorithmName.
    enum CommonHashAlgorithm
    {
        HashAlgorithmSHA1 = 0,
        HashAlgorithmMD5 = 1,
        HashAlgorithmSHA256 = 2,
        HashAlgorithmSHA384 = 3,
        HashAlgorithmSHA512 = 4,
    };

    // The largest digest handled (SHA-512).
    static constexpr uint32_t MaxDigestSize = 64;

    virtual ~CHash();

    virtual long Update(const unsigned char* bytes, const uint32_t& length) = 0;
    // length: the buffer size on entry, the digest size on return.
    virtual long GetHash(unsigned char* buffer, uint32_t& length) = 0;
    // Upper-case hex, two characters a byte; hex is left alone on failure.
    virtual long GetHash(std::string& hex);

    // Digest the whole file, or the bytes of text (no closing NUL), into hex.
    long HashFile(const char* path, std::string& hex);
    long HashString(const std::string& text, std::string& hex);

    // One-shot digests.
    static long GetHash(HashProvider provider, const char* digestName, const unsigned char* data,
                        uint32_t dataLength, unsigned char* buffer, uint32_t& length);
    static long GetHash(HashProvider provider, CommonHashAlgorithm algorithm, const unsigned char* data,
                        uint32_t dataLength, unsigned char* buffer, uint32_t& length);
    static long GetHash(HashProvider provider, const char* digestName, const unsigned char* data,
                        uint32_t dataLength, std::string& hex);

    // The OpenSSL digest name of an algorithm, or null for an unknown value.
    static const char* CommonHashAlgorithmName(CommonHashAlgorithm algorithm);

protected:
    CHash();

    // Set once the digest context is ready.
    bool m_bInitialized;
    // Set once a digest value has been taken.
    bool m_bFinalized;
};
