// Bundles and keys in older forms (RC2-40 certificate bags, single-DES keys
// and envelopes) need OpenSSL's legacy provider, which the library loads only
// when it first opens such data. Each case runs in a fresh process (the test
// program run again for that case alone), where nothing has loaded the
// provider yet, and opens its input through one public path.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/Certificates/CertPKCS12OpenSSL.h"
#include "CommonCrypt/Certificates/FileCertificate.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/OpensslUtility.h"
#include "CommonCrypt/SCEP/libscep/scep.h"
#include "Platform/Keychain.h"
#include "include/ResultCodes.h"
#include "support/ScopedSessionKey.h"
#include "support/ScopedTempDir.h"

#include "CertFixture.h"

namespace {

// Where the parent leaves the inputs for the re-run children.
const char kFixtureVariable[] = "VPN_LEGACY_PROVIDER_FIXTURE";

std::vector<unsigned char> FileBytes(const std::string& dir, const std::string& name)
{
    std::string bytes = ReadFileBytes(dir + "/" + name);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// A leaf and its key, bundles of both in the legacy and the current form,
// and the key under MD5 and single DES (PKCS#8 v1) and under AES; all under the password "pw".
void MakeInputs(const std::string& dir)
{
    certtest::Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=legacy-test", "-days",
                       "1", "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"});
    for (const char* form : {"legacy", "current"}) {
        std::vector<std::string> args = {
            "pkcs12",   "-export", "-in",  dir + "/cert.pem",        "-inkey", dir + "/key.pem",
            "-passout", "pass:pw", "-out", dir + "/" + form + ".p12"};
        if (std::string(form) == "legacy") {
            args.push_back("-legacy");
        }
        certtest::Openssl(args);
    }
    certtest::Openssl({"pkcs8", "-topk8", "-v1", "PBE-MD5-DES", "-provider", "legacy", "-provider", "default",
                       "-in", dir + "/key.pem", "-passout", "pass:pw", "-out", dir + "/legacy-key.pem"});
    certtest::Openssl(
        {"rsa", "-in", dir + "/key.pem", "-aes256", "-passout", "pass:pw", "-out", dir + "/current-key.pem"});
}

bool OpenedByHolder(const std::string& dir, const std::string& form)
{
    ScopedSessionKey sessionKey;
    long result = -1;
    CCertPKCS12OpenSSL holder(result, FileBytes(dir, form + ".p12"), CCertPKCS12Base::Password("pw"));
    std::vector<unsigned char> certDer;
    std::vector<unsigned char> keyDer;
    std::list<std::vector<unsigned char>> cas;
    std::list<std::vector<unsigned char>> roots;
    return sessionKey.result() == 0 && result == 0 &&
           holder.GetPKCS12Cracked(certDer, keyDer, cas, roots) == 0 && !keyDer.empty();
}

bool ImportedByKeychain(const std::string& dir, const std::string& form)
{
    ScopedTempDir root;
    CStoragePath::SetRootPrefix(root.path());
    Platform::KeychainRef login;
    std::vector<Platform::ImportedItem> items;
    bool imported = Platform::KeychainCopyDefault(login) == Platform::errSecSuccess &&
                    Platform::KeychainItemImport(FileBytes(dir, form + ".p12"), Platform::kImportFormatPKCS12,
                                                 "pw", login, items) == Platform::errSecSuccess &&
                    !items.empty() && items[0].identity != nullptr;
    CStoragePath::SetRootPrefix("");
    return imported;
}

bool ReissuedWithCspName(const std::string& dir, const std::string& form)
{
    std::vector<unsigned char> bundle = FileBytes(dir, form + ".p12");
    std::vector<unsigned char> out;
    return COpenSSLCertUtils::ChangeCSPName(static_cast<unsigned int>(bundle.size()), bundle.data(), "pw",
                                            "Test Provider", out) == 0 &&
           !out.empty();
}

bool SignedWithKeyFile(const std::string& dir, const std::string& form)
{
    X509Ptr x509 = certtest::LoadPem(ReadFileBytes(dir + "/cert.pem"));
    long result = -1;
    CFileCertificate cert(result, CERT_STORE_PEM_FILE_USER, x509.get(), dir + "/cert.pem",
                          dir + "/" + form + "-key.pem");
    cert.SetPassword("pw");
    std::vector<unsigned char> digest(32, 0x5A);
    std::vector<unsigned char> signature(256);
    unsigned int length = static_cast<unsigned int>(signature.size());
    return result == 0 && cert.SignHash(digest.data(), static_cast<unsigned int>(digest.size()),
                                        signature.data(), length, HASH_ALG_SHA256) == 0;
}

bool EnvelopedForScep(const std::string& dir, const std::string& form)
{
    X509Ptr recipient = certtest::LoadPem(ReadFileBytes(dir + "/cert.pem"));
    const unsigned char payload[] = "a certificate request";
    unsigned char* out = nullptr;
    int length = inner_pkcs7_encrypt(payload, sizeof(payload), recipient.get(),
                                     form == "legacy" ? SCEP_CIPHER_DES : SCEP_CIPHER_DES3, &out);
    free(out);
    return length > 0;
}

// Without the library's paths: what the bare calls make of a legacy bundle
// in a fresh process. Shows that the legacy input needs the provider.
bool ParsedWithoutAsking(const std::string& dir, const std::string& form)
{
    std::vector<unsigned char> bytes = FileBytes(dir, form + ".p12");
    const unsigned char* cursor = bytes.data();
    PKCS12* bundle = d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size()));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    bool parsed = bundle != nullptr && PKCS12_parse(bundle, "pw", &key, &cert, nullptr) == 1;
    EVP_PKEY_free(key);
    X509_free(cert);
    PKCS12_free(bundle);
    ERR_clear_error();
    return parsed;
}

TEST(LegacyProvider, EachPathLoadsItBeforeOpeningOlderForms)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<ScopedTempDir> made;
    const char* fixture = getenv(kFixtureVariable);
    if (fixture == nullptr) {
        made.reset(new ScopedTempDir);
        MakeInputs(made->path());
        setenv(kFixtureVariable, made->path().c_str(), 1);
        fixture = getenv(kFixtureVariable);
    }
    const std::string dir = fixture;

    const struct {
        const char* path;
        std::function<bool(const std::string&, const std::string&)> open;
        bool legacyOpensWithoutProvider;
    } cases[] = {
        {"PKCS#12 holder", OpenedByHolder, true},       {"keychain import", ImportedByKeychain, true},
        {"CSP name change", ReissuedWithCspName, true}, {"file certificate key", SignedWithKeyFile, true},
        {"SCEP envelope", EnvelopedForScep, true},      {"bare OpenSSL calls", ParsedWithoutAsking, false},
    };
    for (const auto& c : cases) {
        for (const std::string form : {"legacy", "current"}) {
            SCOPED_TRACE(std::string(c.path) + ", " + form + " form");
            const bool expected = form == "current" || c.legacyOpensWithoutProvider;
            // Exit 2: something loaded the provider before the case began,
            // so the case would prove nothing.
            EXPECT_EXIT(
                {
                    COpensslUtility::InitOpenSSL(true);
                    if (OSSL_PROVIDER_available(nullptr, "legacy") != 0) {
                        std::exit(2);
                    }
                    std::exit(c.open(dir, form) == expected ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
        }
    }
    if (made != nullptr) {
        unsetenv(kFixtureVariable);
    }
}

}  // namespace
