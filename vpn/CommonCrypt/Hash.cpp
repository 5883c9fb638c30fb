/*
 * Computes digests of files, strings and memory blocks, as raw bytes or hex text. HashFile and
 * HashString feed the current object through Update and finish with the hex form of GetHash, which
 * converts the binary digest. The GetHash overloads that take a provider leave the current
 * object's state alone: StartOneShot makes a fresh COpenSSLHash, feeds it the data, and the
 * overload reads the result.
 */
#include "CommonCrypt/Hash.h"

#include <cstdio>
#include <memory>
#include <openssl/crypto.h>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/BinHex.h"
#include "Common/Utility/FilePtr.h"
#include "CommonCrypt/OpenSSLHash.h"
#include "include/ResultCodes.h"

CHash::CHash() : m_bInitialized(false), m_bFinalized(false) {}

CHash::~CHash() = default;

long CHash::GetHash(std::string& hex)
{
    unsigned char digest[MaxDigestSize];
    uint32_t length = sizeof(digest);
    long result = GetHash(digest, length);
    if (result != 0) {
        return result;
    }

    char text[2 * MaxDigestSize + 1];
    // Two hex digits per byte and a NUL: a 32-byte digest needs 65 characters, of which the 64
    // digits go into hex. The array is sized for the longest digest, so any length up to
    // MaxDigestSize fits.
    unsigned int size = 2 * length + 1;
    result = CBinHex::bin2hex(digest, length, text, size);
    if (result != 0) {
        return result;
    }
    hex.assign(text, 2 * length);
    // Set only once hex holds the text; the failure returns above leave the flag as it was.
    m_bFinalized = true;
    return 0;
}

long CHash::HashFile(const char* path, std::string& hex)
{
    // The "e" asks for close-on-exec, so a program started meanwhile does not inherit the file. A
    // null path never reaches fopen and is reported as an I/O error.
    FilePtr file(path != nullptr ? fopen(path, "rbe") : nullptr);
    if (file == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "fopen", HASH_ERROR_IO, "%s", path != nullptr ? path : "(null)");
        return HASH_ERROR_IO;
    }

    long result = 0;
    unsigned char chunk[1024];
    for (;;) {
        uint32_t count = static_cast<uint32_t>(fread(chunk, 1, sizeof(chunk), file.get()));
        // A short read means either end of file or an error, and only ferror tells them apart.
        // Without this test a failed read could pass for a digest of the whole file.
        if (count < sizeof(chunk) && ferror(file.get())) {
            result = HASH_ERROR_IO;
            APPLOG_RETURN_CODE_MSG('E', "fread", result, "%s", path);
            break;
        }
        result = Update(chunk, count);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CHash::Update", result);
            break;
        }
        // End of file shows only when a read runs past it. A 2048-byte file takes two full reads
        // and a third of 0 bytes, so Update must accept a zero count; an empty file gives it one
        // such call.
        if (feof(file.get())) {
            break;
        }
    }
    // The file is closed before the digest is finished, as nothing more is read from it.
    file.reset();

    if (result == 0) {
        result = GetHash(hex);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CHash::GetHash", result);
        }
    }
    return result;
}

long CHash::HashString(const std::string& text, std::string& hex)
{
    uint32_t length = static_cast<uint32_t>(text.size());
    long result = Update(reinterpret_cast<const unsigned char*>(text.data()), length);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CHash::Update", result);
        return result;
    }
    result = GetHash(hex);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CHash::GetHash", result);
    }
    return result;
}

const char* CHash::CommonHashAlgorithmName(CommonHashAlgorithm algorithm)
{
    switch (algorithm) {
        case HashAlgorithmSHA1:
            return "sha1";
        case HashAlgorithmMD5:
            return "md5";
        case HashAlgorithmSHA256:
            return "sha256";
        case HashAlgorithmSHA384:
            return "sha384";
        case HashAlgorithmSHA512:
            return "sha512";
    }
    // Reached by a value outside the enum; GetHash turns the null into HASH_ERROR_BAD_PARAMETER.
    return nullptr;
}

namespace {

long CheckProvider(CHash::HashProvider provider)
{
    // The native provider is a known value without an implementation here, so it gets a different
    // code from an unknown one.
    if (provider == CHash::HashProviderNative) {
        return HASH_ERROR_NOT_IMPLEMENTED;
    }
    if (provider != CHash::HashProviderOpenSSL) {
        return HASH_ERROR_BAD_PARAMETER;
    }
    return 0;
}

// Makes the digest object and feeds it the data; set only on success.
long StartOneShot(CHash::HashProvider provider, const char* digestName, const unsigned char* data,
                  uint32_t dataLength, std::unique_ptr<COpenSSLHash>& hash)
{
    hash.reset();
    long result = CheckProvider(provider);
    if (result != 0) {
        return result;
    }

    auto made = std::make_unique<COpenSSLHash>(result, digestName);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "COpenSSLHash::COpenSSLHash", result, "provider = %d",
                               static_cast<int>(provider));
        return result;
    }

    result = made->Update(data, dataLength);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CHash::UpdateHash", result);
        return result;
    }
    // Handed over only after Update has succeeded, so on any failure the caller's pointer stays
    // null.
    hash = std::move(made);
    return 0;
}

}  // namespace

long CHash::GetHash(HashProvider provider, const char* digestName, const unsigned char* data,
                    uint32_t dataLength, unsigned char* buffer, uint32_t& length)
{
    std::unique_ptr<COpenSSLHash> hash;
    long result = StartOneShot(provider, digestName, data, dataLength, hash);
    if (result != 0) {
        return result;
    }
    // Each call hashes the data afresh, so a size query followed by the real call does the work
    // twice.
    result = hash->GetHash(buffer, length);
    // A size query is an expected answer, not a failure worth a log entry.
    if (result != 0 && result != HASH_ERROR_INSUFFICIENT_BUFFER) {
        APPLOG_RETURN_CODE('E', "CHash::GetHash", result);
    }
    return result;
}

long CHash::GetHash(HashProvider provider, CommonHashAlgorithm algorithm, const unsigned char* data,
                    uint32_t dataLength, unsigned char* buffer, uint32_t& length)
{
    const char* name = CommonHashAlgorithmName(algorithm);
    if (name == nullptr) {
        return HASH_ERROR_BAD_PARAMETER;
    }
    // Only the name differs from here on: HashAlgorithmSHA256 continues as "sha256" in the
    // overload above.
    return GetHash(provider, name, data, dataLength, buffer, length);
}

long CHash::GetHash(HashProvider provider, const char* digestName, const unsigned char* data,
                    uint32_t dataLength, std::string& hex)
{
    std::unique_ptr<COpenSSLHash> hash;
    long result = StartOneShot(provider, digestName, data, dataLength, hash);
    if (result != 0) {
        return result;
    }
    result = hash->GetHash(hex);
    // The hex form has no caller's buffer to be too small, so every failure is logged here.
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CHash::GetHash", result);
    }
    return result;
}
