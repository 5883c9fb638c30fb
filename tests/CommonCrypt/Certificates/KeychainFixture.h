#pragma once
// Private stand-in keychains for the keychain certificate and store tests:
// every keychain path lies under a temporary root, the search lists start
// from their defaults, and PKCS#12 bundles come from the openssl command.
// A scripted trust evaluator replays the outcomes a case table gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CertFixture.h"
#include "Common/Utility/StoragePath.h"
#include "Platform/Keychain.h"
#include "support/ScopedTempDir.h"

namespace keychaintest {

inline Platform::CertificateRef Certificate(const std::string& name)
{
    std::string der = certtest::Pki::Der(name);
    return Platform::CKeychainCertificate::CreateWithData(reinterpret_cast<const unsigned char*>(der.data()),
                                                          der.size());
}

// Replays one outcome for every evaluation and keeps the requests it saw.
class ScriptedEvaluator : public Platform::ITrustEvaluator {
public:
    Platform::OSStatus Evaluate(const Platform::TrustRequest& request,
                                Platform::TrustEvaluation& evaluation) override
    {
        requests.push_back(request);
        evaluation = outcome;
        return status;
    }

    Platform::OSStatus status = Platform::errSecSuccess;
    Platform::TrustEvaluation outcome;
    std::vector<Platform::TrustRequest> requests;
};

class KeychainFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetRootPrefix(m_root.path());
        Platform::ResetKeychainSearchListsForTesting();
    }
    void TearDown() override { CStoragePath::SetRootPrefix(""); }

    // The leaf with its key (and the root) as a PKCS#12 bundle.
    std::vector<unsigned char> Bundle(const std::string& leaf, const std::string& password)
    {
        const std::string out = m_scratch.file(leaf + ".p12");
        certtest::Openssl({"pkcs12", "-export", "-in", certtest::Pki::File(leaf + ".pem"), "-inkey",
                           certtest::Pki::File(leaf + ".key"), "-certfile", certtest::Pki::File("root.pem"),
                           "-passout", "pass:" + password, "-out", out});
        return certtest::ToBytes(ReadFileBytes(out));
    }

    Platform::KeychainRef Login()
    {
        Platform::KeychainRef keychain;
        EXPECT_EQ(Platform::errSecSuccess, Platform::KeychainCopyDefault(keychain));
        return keychain;
    }

    Platform::KeychainRef SystemKeychain()
    {
        std::vector<Platform::KeychainRef> system;
        EXPECT_EQ(Platform::errSecSuccess,
                  Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainSystem, system));
        return system.at(0);
    }

    // The identity of the leaf, imported into the login keychain.
    Platform::IdentityRef ImportIdentity(const std::string& leaf)
    {
        std::vector<Platform::ImportedItem> items;
        EXPECT_EQ(Platform::errSecSuccess,
                  Platform::KeychainItemImport(Bundle(leaf, "pw"), Platform::kImportFormatPKCS12, "pw",
                                               Login(), items));
        return items.empty() ? Platform::IdentityRef() : items[0].identity;
    }

    // openssl's verdict on a signature of the data by the leaf's key.
    bool OpensslVerifies(const std::string& leaf, const std::string& digest, const std::string& data,
                         const std::vector<unsigned char>& signature)
    {
        WriteFileBytes(m_scratch.file("sig"), std::string(signature.begin(), signature.end()));
        WriteFileBytes(m_scratch.file("pub"), certtest::Openssl({"x509", "-noout", "-pubkey", "-in",
                                                                 certtest::Pki::File(leaf + ".pem")}));
        judge::Result r = judge::Run({"openssl", "dgst", "-" + digest, "-verify", m_scratch.file("pub"),
                                      "-signature", m_scratch.file("sig")},
                                     data);
        return r.exitStatus == 0;
    }

    ScopedTempDir m_root;
    ScopedTempDir m_scratch;
};

}  // namespace keychaintest
