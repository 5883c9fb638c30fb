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
// A verifier made for what is run (Anchor::PublisherRoot) judges the signing
// certificate against the publisher's one root instead, the platform anchor
// of Platform/CodeSignature.h: a script that is launched answers to the same
// root as a program, not to every root the system keychain trusts.
//
// Holds only its choice of anchor; any thread may call it. Program binaries
// carry no block and always fail here.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CommonCrypt/IVerifyFileSignature.h"

class CCodeSignTlv;

class CVerifyFileSignatureOpenSSL : public IVerifyFileSignature {
public:
    // Who vouches for the signing certificate.
    enum class Anchor
    {
        SystemStore,  // the system keychain's anchors: for signed files that are only read
        PublisherRoot  // the platform anchor alone: for scripts that are run
    };

    explicit CVerifyFileSignatureOpenSSL(Anchor anchor = Anchor::SystemStore) : m_anchor(anchor) {}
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
    // The block's signing certificate, with its first intermediate, judged
    // for code signing by the collective store, or by the platform anchor.
    long VerifyCodeSigningCertificate(const CCodeSignTlv& block);

    static bool IsBASHFile(const char* path);
    static bool IsXmlFile(const char* path);
    // The path with its last "." removed and ".ctl" appended ("a/b.c" gives
    // "a/bc.ctl"). output must hold strlen(path) + 5 bytes; outputSize says
    // how many it holds.
    static long MakeCatFilePath(const char* path, char* output, size_t outputSize);

private:
    long VerifyWithPublisherRoot(const std::vector<unsigned char>& signer,
                                 const std::vector<unsigned char>& intermediate);

    const Anchor m_anchor;
};
