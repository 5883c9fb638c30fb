// The code-signature stand-in's readers. The first byte picks one:
//   'M'  the rest is manifest text: a parsed manifest has a 64-digit hash
//   'R'  the rest is requirement text: compiled only with its anchor clause
//   else the whole input is a program's signature file: without a platform
//        anchor it never passes, and reading its signing time stays inside it.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Utility/StoragePath.h"
#include "Platform/CodeSignature.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    if (size == 0 || size > 0x20000) {
        return 0;
    }
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (data[0] == 'M') {
        CodeSignatureManifest manifest;
        if (ParseCodeSignatureManifest(rest, manifest) == CODESIGN_OK &&
            (manifest.sha256.size() != 64 || manifest.identifier.empty() ||
             manifest.identifier.size() > 255)) {
            abort();
        }
        return 0;
    }
    if (data[0] == 'R') {
        CCodeRequirement requirement;
        int status = requirement.CreateWithString(rest);
        if ((status == CODESIGN_OK) != requirement.IsCompiled() ||
            (status != CODESIGN_OK && status != CODESIGN_ERR_REQUIREMENT_SYNTAX)) {
            abort();
        }
        return 0;
    }

    static const std::string program = [] {
        // The platform anchor would lie under the scratch directory: none.
        CStoragePath::SetRootPrefix(fuzzsupport::ScratchDir());
        std::string path = fuzzsupport::ScratchDir() + "/program";
        if (!fuzzsupport::WriteFile(path, std::string("program bytes\n"))) {
            abort();
        }
        return path;
    }();
    static CCodeRequirement requirement;
    if (!requirement.IsCompiled() && requirement.CreateWithString("anchor apple generic") != CODESIGN_OK) {
        abort();
    }
    if (!fuzzsupport::WriteFile(CStaticCode::SignatureFilePath(program), data, size)) {
        abort();
    }
    CStaticCode code;
    if (code.CreateWithPath(program) != CODESIGN_OK) {
        abort();
    }
    std::string reason;
    if (code.CheckValidity(requirement, &reason) == CODESIGN_OK) {
        abort();
    }
    uint64_t seconds = 0;
    code.CopySigningTime(seconds, &reason);
    return 0;
}
