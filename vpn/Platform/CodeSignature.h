#pragma once
// Stands in for the Security framework's static code-signature calls:
// SecStaticCodeCreateWithPath (CStaticCode::CreateWithPath),
// SecRequirementCreateWithString (CCodeRequirement::CreateWithString),
// SecStaticCodeCheckValidity (CStaticCode::CheckValidity) and the secure
// timestamp of SecCodeCopySigningInformation (CStaticCode::CopySigningTime).
//
// A Linux program file has no embedded code signature, so the signature lies
// beside the program, in "<program>.codesign": a DER CMS SignedData with
// exactly one signer whose encapsulated content is the manifest
//
//     identifier=<code-signing identifier>\n
//     sha256=<SHA-256 of the program file, 64 lower-case hex digits>\n
//
// (made e.g. by "openssl cms -sign -binary -nodetach -outform DER"). The
// signer's CMS signing-time attribute stands for the secure timestamp.
//
// Provides: a check that the signature verifies, that the program file is
// the one signed, that the signer certificate chains to the platform anchor
// and carries the code-signing extended key usage, and that it meets a
// requirement made of these clauses joined by "and":
//     anchor apple generic                  the signer chains to the platform anchor
//     certificate leaf[subject.OU] = VALUE  the signer's first subject OU
//     identifier VALUE                      the manifest's identifier
// where VALUE is a word of letters, digits, ".", "_" and "-", or a
// double-quoted text (\" and \\ escaped). Comparisons are exact.
// The same judgement of the signer (chain and usage) is offered for a
// signer given by its certificates (CheckPlatformCodeSigner), so that a
// script that is run answers to the same one root as a program.
//
// The platform anchor: the platform's requirement names its maker's one
// root, not whatever the keychains trust, so the stand-in trusts exactly one
// self-signed root, the only certificate of the PEM file
// PLATFORM_ANCHOR_FILE ("/System/Library/Security/CodeSigningAnchor.pem",
// at most 64 KiB). The path goes through CStoragePath::Rooted, so a test
// that sets the root prefix puts its own CA there (PlatformAnchorPath()).
// The file is read afresh for every check; a missing, unreadable or
// ambiguous file (no certificate, or more than one) trusts nothing. A
// certificate under any other root, however trusted elsewhere and however
// named, fails the anchor clause.
//
// A program checked through a descriptor (a sealed copy, judged and then
// run or loaded through its "/proc/self/fd/N" path, so that the file judged
// is the file used) has no file beside it: its signature, copied into a
// descriptor of its own, is bound to the program's descriptor until unbound.
//
// Leaves out: every other requirement clause (refused, as is a requirement
// without the anchor clause: every check judges the chain), nested
// code, architectures, resources and entitlements, revocation, and a
// trusted timestamp: the signing time is the signer's own claim, and the
// chain is judged at the current time. Fails closed: anything it cannot
// read or does not understand is a failure.
//
// The only shared state is the table of descriptor bindings, under its own
// lock; any thread may call it. Results are the CodeSignStatus
// values below; like the platform calls it logs nothing: a failure's
// detail goes to the optional reason text for the caller to log.

#include <cstdint>
#include <string>

enum CodeSignStatus : int
{
    CODESIGN_OK = 0,
    CODESIGN_ERR_PARAM = 1,  // a missing argument, or a requirement not compiled
    CODESIGN_ERR_NO_PROGRAM = 2,  // the path is not a readable regular file
    CODESIGN_ERR_UNSIGNED = 3,  // no signature file beside the program
    CODESIGN_ERR_SIGNATURE_INVALID = 4,  // not a one-signer CMS over a manifest, or it does not verify
    CODESIGN_ERR_MODIFIED = 5,  // the program differs from the one signed
    CODESIGN_ERR_UNTRUSTED = 6,  // the signer does not chain to a given anchor
    CODESIGN_ERR_NOT_CODE_SIGNING = 7,  // the signer lacks the code-signing extended key usage
    CODESIGN_ERR_REQUIREMENT_SYNTAX = 8,  // a requirement outside the clauses above
    CODESIGN_ERR_REQUIREMENT_FAILED = 9,  // the signature does not meet the requirement
    CODESIGN_ERR_NO_TIMESTAMP = 10  // no signing time, or one before 1970
};

// A signer that signed something other than a program (a script's own
// signature block): CODESIGN_OK when its certificate (DER), with the
// intermediate offered beside it (DER, may be empty), chains to the platform
// anchor and carries the code-signing extended key usage, as a program's
// signer must. An expired member of the chain is not held against it: the
// caller judges the file's own signing time against the signer's validity.
int CheckPlatformCodeSigner(const std::string& signerDer, const std::string& intermediateDer,
                            std::string* reason = nullptr);

// A compiled requirement.
class CCodeRequirement {
public:
    CCodeRequirement();

    // Compiles text; CODESIGN_ERR_REQUIREMENT_SYNTAX (and no requirement)
    // for anything outside the grammar in this header's comment, a clause
    // given twice or a missing anchor clause.
    int CreateWithString(const std::string& text, std::string* reason = nullptr);

    bool IsCompiled() const { return m_compiled; }
    // Empty when the requirement names none.
    const std::string& LeafOU() const { return m_leafOU; }
    const std::string& Identifier() const { return m_identifier; }

private:
    bool m_compiled;
    std::string m_leafOU;
    std::string m_identifier;
};

// The manifest a signature covers.
struct CodeSignatureManifest {
    std::string identifier;
    std::string sha256;  // lower-case hex
};

// Parses manifest text of exactly the form in this header's comment (an
// identifier of 1 to 255 printable ASCII characters, no blank). CODESIGN_OK or
// CODESIGN_ERR_SIGNATURE_INVALID.
int ParseCodeSignatureManifest(const std::string& text, CodeSignatureManifest& manifest);

// A program on disk and its signature file. Each call reads both files
// afresh; nothing is cached.
class CStaticCode {
public:
    // Signature files above this size are refused unread.
    static constexpr uint32_t MAX_SIGNATURE_SIZE = 1048576;

    CStaticCode() = default;

    // Records the program; CODESIGN_ERR_NO_PROGRAM when the path does not
    // name a regular file.
    int CreateWithPath(const std::string& path);

    // The platform anchor file, as documented above; rooted.
    static constexpr const char* PLATFORM_ANCHOR_FILE = "/System/Library/Security/CodeSigningAnchor.pem";
    static constexpr uint32_t MAX_ANCHOR_FILE_SIZE = 65536;
    static std::string PlatformAnchorPath();

    // CODESIGN_OK when the signature verifies, the program file is the one
    // signed, the signer chains to the platform anchor, carries the
    // code-signing usage and meets the requirement.
    int CheckValidity(const CCodeRequirement& requirement, std::string* reason = nullptr) const;

    // The signing time, in seconds since 1970, of a signature that verifies
    // (its signer is not judged here, as the platform call reports signing
    // information without judging it).
    int CopySigningTime(uint64_t& seconds, std::string* reason = nullptr) const;

    const std::string& Path() const { return m_path; }
    // "<program>.codesign", or for "/proc/self/fd/N" with a bound signature,
    // that signature's "/proc/self/fd/M".
    static std::string SignatureFilePath(const std::string& programPath);

    // The binder keeps both descriptors open until it unbinds, and unbinds
    // before closing them (a closed number may be reused). Binding again
    // replaces the old binding.
    static void BindDescriptorSignature(int programFd, int signatureFd);
    static void UnbindDescriptorSignature(int programFd);

private:
    std::string m_path;
};
