#pragma once
// The signature check of a shell script or XML file that carries its own
// signature block (CSignFile, CCodeSignTlv): the block's signature over the
// file's signed part must verify under the block's signing certificate, whose
// subject CN or OU names an accepted signer exactly (not ignoring case, which
// would let a differently named signer pass), the embedded object name must be
// the expected one, the signing certificate must chain through the
// collective store's system keychain to a trusted anchor as a code-signing
// certificate, and the file's own timestamp must be no earlier than the
// caller's epoch and within the certificate's validity.
//
// No state; any thread may call it. Program binaries carry no block and
// always fail here.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "CommonCrypt/IVerifyFileSignature.h"

class CCodeSignTlv;

class CVerifyFileSignatureOpenSSL : public IVerifyFileSignature {
public:
    CVerifyFileSignatureOpenSSL() = default;
    ~CVerifyFileSignatureOpenSSL() override = default;

    // signer: the signing certificate's subject CN or OU, compared exactly;
    // expectedName: the object name given at signing.
    long IsValid(const char* path, const char* signer, uint64_t validFrom, const char* expectedName,
                 const char* version) override;
    long IsValid(const char* path, const std::list<std::string>& signers, uint64_t validFrom,
                 const char* expectedName, const char* version) override;
    // The file's timestamp field (0 on failure).
    long GetTimestamp(const char* path, uint64_t& timestamp) override;

    // A copy of the signed file's block.
    long ExtractTLV_File(const char* path, CCodeSignTlv& block);
    // An expected name without a "." also accepts the embedded name with an
    // extension ("tool" accepts "tool.sh"); one with a "." only itself.
    long checkObjname(const char* path, const char* expectedName);
    // The block's signing certificate, with its first intermediate, judged by
    // the collective store for code signing.
    long VerifyCodeSigningCertificate(const CCodeSignTlv& block);

    static bool IsBASHFile(const char* path);
    static bool IsXmlFile(const char* path);
    // The path with its last "." removed and ".ctl" appended ("a/b.c" gives
    // "a/bc.ctl"). output must hold strlen(path) + 5 bytes; outputSize says
    // how many it holds.
    static long MakeCatFilePath(const char* path, char* output, size_t outputSize);
};
