#pragma once
// Helpers shared by the crypto tests: hex, random bytes,
// openssl as the agent's cipher, a test RSA key made with the openssl
// command (held in memory), and a scripted replacement for OpenSSL's random
// source.

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/ExternalTool.h"
#include "support/HexText.h"
#include "support/ScopedTempDir.h"

namespace crypttest {

inline std::string Bytes(const void* data, size_t length)
{
    return std::string(static_cast<const char*>(data), length);
}

inline std::string Upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

inline std::string RandomBytes(size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// openssl enc -aes-256-ecb under the key: the agent's side of a value.
inline std::string OpensslEncryptEcb(const std::string& key, const std::string& plain)
{
    judge::Result r = judge::Run({"openssl", "enc", "-aes-256-ecb", "-K", hextext::ToHex(key)}, plain);
    EXPECT_EQ(0, r.exitStatus) << "openssl enc failed";
    return r.out;
}

// A 2048-bit RSA key made with the openssl command once per test program,
// held in memory: a file behind a static would outlive the program wherever
// it ends without running destructors.
struct RsaKey {
    std::string privatePem;  // PEM text
    std::string publicDer;  // PKCS#1 RSAPublicKey, what the agent sends
};

inline const RsaKey& TestRsaKey()
{
    static const RsaKey key = [] {
        RsaKey made;
        judge::Result pem = judge::Run({"openssl", "genrsa", "2048"}, "");
        EXPECT_EQ(0, pem.exitStatus) << "openssl genrsa failed";
        made.privatePem = pem.out;
        judge::Result der = judge::Run({"openssl", "rsa", "-RSAPublicKey_out", "-outform", "DER"}, pem.out);
        EXPECT_EQ(0, der.exitStatus) << "openssl rsa -RSAPublicKey_out failed";
        made.publicDer = der.out;
        return made;
    }();
    return key;
}

// openssl pkeyutl -decrypt with the test key and the further options: the
// agent's side of what was encrypted to it. The key file lasts for the call.
inline judge::Result DecryptWithTestRsaKey(const std::string& cipher,
                                           const std::vector<std::string>& options = {})
{
    ScopedTempDir dir;
    const std::string keyPath = dir.file("agent-key.pem");
    EXPECT_TRUE(WriteFileBytes(keyPath, TestRsaKey().privatePem));
    std::vector<std::string> argv = {"openssl", "pkeyutl", "-decrypt", "-inkey", keyPath};
    argv.insert(argv.end(), options.begin(), options.end());
    return judge::Run(argv, cipher);
}

// Replaces OpenSSL's random source while it lives. Each RAND_bytes call takes
// the next scripted step: a result code and, for result 1, the bytes to hand
// out (the real generator fills them when the step gives none). With the
// script used up, calls go to the real generator.
class ScriptedRand {
public:
    struct Step {
        int result;
        std::string bytes;
    };

    explicit ScriptedRand(std::vector<Step> steps)
    {
        sm_steps.assign(steps.begin(), steps.end());
        sm_real = RAND_get_rand_method();
        sm_method = *sm_real;
        sm_method.bytes = Bytes;
        sm_method.pseudorand = Bytes;
        RAND_set_rand_method(&sm_method);
    }
    ~ScriptedRand() { RAND_set_rand_method(sm_real); }
    ScriptedRand(const ScriptedRand&) = delete;
    ScriptedRand& operator=(const ScriptedRand&) = delete;

    static size_t Remaining() { return sm_steps.size(); }

private:
    static int Bytes(unsigned char* buffer, int count)
    {
        if (sm_steps.empty()) {
            return sm_real->bytes(buffer, count);
        }
        Step step = sm_steps.front();
        sm_steps.pop_front();
        if (step.result == 1) {
            if (step.bytes.empty()) {
                return sm_real->bytes(buffer, count);
            }
            EXPECT_EQ(static_cast<size_t>(count), step.bytes.size());
            memcpy(buffer, step.bytes.data(), std::min(step.bytes.size(), static_cast<size_t>(count)));
        }
        return step.result;
    }

    static inline std::deque<Step> sm_steps;
    static inline const RAND_METHOD* sm_real = nullptr;
    static inline RAND_METHOD sm_method;
};

}  // namespace crypttest
