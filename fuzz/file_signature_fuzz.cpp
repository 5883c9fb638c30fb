// The embedded-signature verifier (CVerifyFileSignatureOpenSSL) on any file:
// with no anchor in the system keychains and no publisher root, no input is
// accepted by either kind of verifier, whatever its block, certificate or
// fields hold; a timestamp that does not read is 0.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/VerifyFileSignatureOpenSSL.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    if (size > 0x20000) {
        return 0;
    }
    // Keychains under the scratch directory: empty, so nothing is trusted.
    static const bool rooted = [] {
        CStoragePath::SetRootPrefix(fuzzsupport::ScratchDir());
        return true;
    }();
    (void)rooted;
    static const std::string path = fuzzsupport::ScratchDir() + "/tool.sh";
    if (!fuzzsupport::WriteFile(path, data, size)) {
        abort();
    }
    CVerifyFileSignatureOpenSSL verifier;
    CVerifyFileSignatureOpenSSL pinned(CVerifyFileSignatureOpenSSL::Anchor::PublisherRoot);
    for (CVerifyFileSignatureOpenSSL* each : {&verifier, &pinned}) {
        if (each->IsValid(path.c_str(), nullptr, 0, nullptr, nullptr) == 0 ||
            each->IsValid(path.c_str(), "TEAM123456", 1, "tool", nullptr) == 0) {
            abort();
        }
    }
    uint64_t timestamp = 1;
    if (verifier.GetTimestamp(path.c_str(), timestamp) != 0 && timestamp != 0) {
        abort();
    }
    return 0;
}
