#pragma once
// The one place that starts the OpenSSL libraries, plus the texts of OpenSSL
// errors and random keys written as hex text. Statics only.

#include <cstdint>
#include <string>

#include "Common/Utility/ManualLock.h"

class COpensslUtility {
public:
    // Initialises libcrypto (cryptoOnly) or libcrypto and libssl, and loads
    // the "default" provider. Any thread may call it, any number of times.
    static void InitOpenSSL(bool cryptoOnly);

    // Loads the "legacy" provider (after "default") so that older PKCS#12
    // bundles and keys (RC2, single DES ...) open. Called by the code that
    // opens such data, just before; most runs never need it, and loading it
    // maps and relocates a module and widens every algorithm fetch. Any
    // thread may call it, any number of times; the first call loads it.
    static void LoadLegacyProvider();

    // Drains the calling thread's OpenSSL error queue; code and text describe
    // the last error taken ("unknown" and 0 when the queue was empty).
    static long GetLastOpenSSLError(unsigned long& code, char* text, uint32_t size);
    // The text of the error at the front of the calling thread's queue
    // (taken off the queue).
    static std::string GetLastOpenSSLError();

    // Writes byteCount random bytes as upper-case hex text with a closing NUL;
    // output needs 2 * byteCount + 1 characters.
    static long GenerateKey(char* output, uint32_t outputSize, uint32_t byteCount);

private:
    // Serialises library initialisation and the provider loads.
    static CManualLock sm_OpenSSLLock;
};
