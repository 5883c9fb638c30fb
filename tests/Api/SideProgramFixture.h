#pragma once
// Side programs signed in the test run (by the signers of
// make_codesign_pki.sh) and judged against a private stand-in keychain whose
// system keychain trusts the test root, which is also the code-signature
// stand-in's platform anchor: scripts carry their signature block, programs
// and libraries a detached signature beside them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Common/Utility/StoragePath.h"
#include "Platform/Keychain.h"
#include "support/ScopedTempDir.h"
#include "support/SignedFileWriter.h"

class SideProgramFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetRootPrefix(m_root.path());
        TrustTestRoot();
    }

public:
    // The stand-in keychain (under the storage root set by the caller)
    // trusts the test root as a system anchor, and the code-signature
    // stand-in takes it as the platform anchor.
    static void TrustTestRoot()
    {
        ASSERT_TRUE(signedfile::InstallPlatformAnchor());
        Platform::ResetKeychainSearchListsForTesting();
        AddSystemAnchor("root");
    }

    // The Pki certificate name becomes an anchor of the stand-in's system
    // keychain.
    static void AddSystemAnchor(const std::string& name)
    {
        const std::string der = signedfile::Pki::Der(name);
        Platform::CertificateRef anchor = Platform::CKeychainCertificate::CreateWithData(
            reinterpret_cast<const unsigned char*>(der.data()), der.size());
        std::vector<Platform::KeychainRef> system;
        ASSERT_EQ(Platform::errSecSuccess,
                  Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainSystem, system));
        ASSERT_EQ(Platform::errSecSuccess, Platform::CertificateAddTrustedAnchor(anchor, system.at(0)));
    }

    // A shell script with the signature block, signed by the Pki name
    // signer; body must end the script (exit) before the block.
    static std::string SignedScript(const std::string& body, const std::string& signer = "signer")
    {
        signedfile::SignOptions options;
        options.signer = signer;
        options.timestamp = static_cast<uint64_t>(time(nullptr));
        return signedfile::SignText(signedfile::UnsignedScript(body), false, options);
    }

    static bool WriteExecutable(const std::string& path, const std::string& bytes)
    {
        return WriteFileBytes(path, bytes) && chmod(path.c_str(), 0755) == 0;
    }

    static bool Exists(const std::string& path)
    {
        struct stat info;
        return lstat(path.c_str(), &info) == 0;
    }

protected:
    ScopedTempDir m_root;
    ScopedTempDir m_files;
};
