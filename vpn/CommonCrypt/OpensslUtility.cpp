#include "CommonCrypt/OpensslUtility.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <vector>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/BinHex.h"
#include "Common/Utility/safe_string.h"
#include "include/ResultCodes.h"

CManualLock COpensslUtility::sm_OpenSSLLock(500);

namespace {

// Providers are loaded once for the life of the process and never unloaded:
// objects fetched from them may be alive anywhere. A missing provider is not
// tried again on every call. Guarded by sm_OpenSSLLock.
bool g_defaultLoaded = false;
bool g_legacyLoaded = false;
OSSL_PROVIDER* g_defaultProvider = nullptr;
OSSL_PROVIDER* g_legacyProvider = nullptr;

void LoadProvider(OSSL_PROVIDER*& provider, const char* name)
{
    provider = OSSL_PROVIDER_load(nullptr, name);
    if (provider == nullptr) {
        // Not fatal: the other provider still serves what it can. The queue
        // is left clean for the caller's own error reporting.
        std::string error = COpensslUtility::GetLastOpenSSLError();
        ERR_clear_error();
        APPLOG_DEBUG('W', "Cannot load the OpenSSL provider \"%s\": %s", name, error.c_str());
    }
}

// "default" before any other: loading any provider explicitly switches off
// the library's implicit load of the default one. Under sm_OpenSSLLock.
void LoadDefaultProvider()
{
    if (!g_defaultLoaded) {
        LoadProvider(g_defaultProvider, "default");
        g_defaultLoaded = true;
    }
}

}  // namespace

void COpensslUtility::InitOpenSSL(bool cryptoOnly)
{
    CManualLockGuard hold(sm_OpenSSLLock);

    const uint64_t options =
        OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS;
    if (cryptoOnly) {
        OPENSSL_init_crypto(options, nullptr);
    } else {
        OPENSSL_init_ssl(options, nullptr);
    }

    LoadDefaultProvider();
}

void COpensslUtility::LoadLegacyProvider()
{
    CManualLockGuard hold(sm_OpenSSLLock);
    if (g_legacyLoaded) {
        return;
    }
    LoadDefaultProvider();
    LoadProvider(g_legacyProvider, "legacy");
    g_legacyLoaded = true;
}

long COpensslUtility::GetLastOpenSSLError(unsigned long& code, char* text, uint32_t size)
{
    if (text == nullptr || size == 0) {
        return OPENSSLUTILITY_ERROR_BAD_PARAMETER;
    }

    safe_strlcpyA(text, "unknown", size);
    code = 0;

    unsigned long error;
    while ((error = ERR_get_error()) != 0) {
        ERR_error_string_n(error, text, size - 1);
        text[size - 1] = '\0';
        code = error;
    }
    return 0;
}

std::string COpensslUtility::GetLastOpenSSLError()
{
    // ERR_error_string's own buffer is shared by all threads; use ours.
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    return std::string(text);
}

long COpensslUtility::GenerateKey(char* output, uint32_t outputSize, uint32_t byteCount)
{
    if (output == nullptr || static_cast<uint64_t>(outputSize) < 2ULL * byteCount + 1) {
        return OPENSSLUTILITY_ERROR_BAD_PARAMETER;
    }

    output[0] = '\0';
    // Never an empty vector: its null data() would make bin2hex refuse a
    // request for 0 bytes, whose answer is the empty text.
    std::vector<unsigned char> bytes(byteCount != 0 ? byteCount : 1);
    long result;
    // RAND_bytes succeeds only with 1; 0 and -1 are both failures.
    int drawn = RAND_bytes(bytes.data(), static_cast<int>(byteCount));
    if (drawn != 1) {
        unsigned long code = 0;
        char errorText[512];
        GetLastOpenSSLError(code, errorText, sizeof(errorText));
        result = OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY;
        APPLOG_RETURN_CODE_MSG('E', "RAND_bytes", result, "%s", errorText);
    } else {
        unsigned int size = outputSize;
        result = CBinHex::bin2hex(bytes.data(), byteCount, output, size);
    }

    // The bytes are the key itself.
    SecureWipe(bytes.data(), bytes.size());
    return result;
}
