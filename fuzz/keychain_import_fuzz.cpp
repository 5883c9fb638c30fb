// Items imported into a stand-in keychain and read back from its files: the
// first byte picks the format (even: PKCS#12 with the password "fuzz", odd:
// one DER certificate), the rest is the item. Every input gets a fresh
// keychain, removed afterwards, so that inputs do not see each other.

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Platform/Keychain.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    fuzzsupport::QuietLog();
    const std::string path = fuzzsupport::ScratchDir() + "/fuzz.keychain";
    Platform::KeychainRef keychain;
    if (Platform::KeychainOpen(path, keychain) != Platform::errSecSuccess) {
        return 0;
    }
    const Platform::ImportFormat format =
        (data[0] & 1) == 0 ? Platform::kImportFormatPKCS12 : Platform::kImportFormatX509Cert;
    std::vector<Platform::ImportedItem> items;
    Platform::KeychainItemImport(std::vector<unsigned char>(data + 1, data + size), format, "fuzz", keychain,
                                 items);

    std::vector<Platform::IdentityRef> identities;
    Platform::ItemCopyIdentities({keychain}, identities);
    std::vector<Platform::CertificateRef> certificates;
    Platform::ItemCopyCertificates(keychain, certificates);
    for (const Platform::CertificateRef& certificate : certificates) {
        std::vector<unsigned char> hash;
        Platform::ItemCopyPublicKeyHash(certificate, hash);
        Platform::KeychainItemDelete(certificate);
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    return 0;
}
