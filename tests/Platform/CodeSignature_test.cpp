/*
 * Signs a small program in a temporary directory and checks which status the verifier gives it,
 * for good signatures and for damaged, misplaced or untrusted ones. The fixture points the storage
 * root at that directory, installs the test root as the platform anchor and writes the program
 * unsigned, so a case has to sign it before a check can succeed. Check() then compiles a
 * requirement, binds a CStaticCode to the program's path and validates one against the other. The
 * cases mostly vary one thing at a time, be it the bytes, the signer, the anchor file or the
 * requirement text, so that a status can be traced to its cause. The manifest parser is also
 * tested alone, without the fixture.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Common/IPC/SealedFileCopy.h"
#include "Common/Utility/StoragePath.h"
#include "Platform/CodeSignature.h"
#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"
#include "support/SignedFileWriter.h"

namespace {

const char kIdentifier[] = "com.velmora.pkgfetcher";
// The requirement the program verifier builds for a signer and an identifier.
const char kRequirement[] =
    "anchor apple generic and certificate leaf[subject.OU] = TEAM123456 and identifier \"com.velmora.pkgfetcher\"";

// The test root is the platform anchor, in the temporary directory that the
// storage root prefix points at.
class CodeSignatureTest : public ::testing::Test {
protected:
    // Leaves the program in place but unsigned. The expectations here are non-fatal, so a failed
    // setup step is reported and the test body still runs.
    CodeSignatureTest() : program(dir.file("pkgfetcher"))
    {
        // The prefix comes first because the anchor path lies under it, as the anchor test
        // asserts; it has to point into dir by the time the anchor is installed.
        CStoragePath::SetRootPrefix(dir.path());
        EXPECT_TRUE(signedfile::InstallPlatformAnchor("root"));
        // The length of 23 is given because the text holds a zero byte at offset 7, where a string
        // built from a plain literal would end. The literal is split after \x7f because the E that
        // follows is a hex digit and would be read as part of the escape.
        EXPECT_TRUE(WriteFileBytes(program, std::string("\x7f"
                                                        "ELF\x02\x01\x01\x00 program bytes\n",
                                                        23)));
    }
    // The prefix is set through a static call and so outlives the fixture. It is reset while dir
    // still exists, since a destructor body runs before the members are destroyed.
    ~CodeSignatureTest() override { CStoragePath::SetRootPrefix(""); }

    // CheckValidity of the program against text.
    int Check(const std::string& text, std::string* reason = nullptr)
    {
        // A text that does not compile is recorded as a failure but does not stop the helper;
        // CheckValidity then gets an uncompiled requirement, which it answers with
        // CODESIGN_ERR_PARAM.
        CCodeRequirement requirement;
        EXPECT_EQ(requirement.CreateWithString(text), CODESIGN_OK) << text;
        CStaticCode code;
        int status = code.CreateWithPath(program);
        // A program that cannot be opened yields the status of CreateWithPath, and reason is left
        // as the caller passed it.
        if (status != CODESIGN_OK) {
            return status;
        }
        return code.CheckValidity(requirement, reason);
    }

    // Has to stay declared before program: members are initialised in declaration order, and the
    // constructor calls dir.file() to fill program.
    ScopedTempDir dir;
    std::string program;
};

TEST_F(CodeSignatureTest, AcceptsAProgramSignedUnderTheAnchor)
{
    // The two clock readings bracket the signing, so the recorded time can be checked without
    // knowing it exactly.
    const time_t before = time(nullptr);
    ASSERT_TRUE(signedfile::SignProgram(program, kIdentifier));
    const time_t after = time(nullptr);

    std::string reason;
    EXPECT_EQ(Check(kRequirement, &reason), CODESIGN_OK) << reason;
    EXPECT_EQ(Check("anchor apple generic"), CODESIGN_OK);

    // The signing time is the one openssl wrote (it counts whole seconds).
    CStaticCode code;
    ASSERT_EQ(code.CreateWithPath(program), CODESIGN_OK);
    uint64_t seconds = 0;
    ASSERT_EQ(code.CopySigningTime(seconds, &reason), CODESIGN_OK) << reason;
    // One second of slack below: with before at 100, a signing time of 99 passes and 98 fails.
    // Adding to seconds rather than subtracting from before keeps the unsigned arithmetic from
    // wrapping at zero.
    EXPECT_GE(seconds + 1, static_cast<uint64_t>(before));
    EXPECT_LE(seconds, static_cast<uint64_t>(after));
}

// Every tampered or mis-signed variant fails, each with its own status.
TEST_F(CodeSignatureTest, RefusesTamperedAndMisSignedPrograms)
{
    const std::string signature = CStaticCode::SignatureFilePath(program);
    // Read before anything is signed or altered, so that each pass of the loop can start again
    // from the same program bytes.
    const std::string original = ReadFileBytes(program);
    // A row first describes how to sign, then optionally how to damage the result. The tamper
    // function runs after signing and gets the paths of the program and of its signature; it is
    // null where the defect lies in the signing itself, such as a wrong certificate or PEM output.
    struct Case {
        const char* name;
        std::string signer;
        std::vector<std::string> intermediates;
        std::vector<std::string> extraArgs;
        int expected;
        void (*tamper)(const std::string& program, const std::string& signature);
    } cases[] = {
        {"correct", "signer", {"inter"}, {}, CODESIGN_OK, nullptr},
        {"program byte changed",
         "signer",
         {"inter"},
         {},
         CODESIGN_ERR_MODIFIED,
         [](const std::string& p, const std::string&) {
             std::string bytes = ReadFileBytes(p);
             // Offset 5 holds 0x01, which becomes 0x00. The length stays at 23, so only the
             // content differs; the next row covers a change of length.
             bytes[5] ^= 0x01;
             WriteFileBytes(p, bytes);
         }},
        {"program grown",
         "signer",
         {"inter"},
         {},
         CODESIGN_ERR_MODIFIED,
         [](const std::string& p, const std::string&) { WriteFileBytes(p, ReadFileBytes(p) + "x"); }},
        {"manifest byte changed",
         "signer",
         {"inter"},
         {},
         CODESIGN_ERR_SIGNATURE_INVALID,
         [](const std::string&, const std::string& s) {
             std::string bytes = ReadFileBytes(s);
             // The manifest is carried inside the signature file as plain bytes, so its text can
             // be found and edited there.
             size_t at = bytes.find("sha256=");
             // The label takes 7 characters, so at + 8 is the second digit of the hash. It is
             // swapped for another lower-case hex digit, which keeps the manifest well formed and
             // leaves the broken signature as the only thing to object to.
             bytes[at + 8] = bytes[at + 8] == 'a' ? 'b' : 'a';
             WriteFileBytes(s, bytes);
         }},
        {"signature byte changed",
         "signer",
         {"inter"},
         {},
         CODESIGN_ERR_SIGNATURE_INVALID,
         [](const std::string&, const std::string& s) {
             std::string bytes = ReadFileBytes(s);
             bytes[bytes.size() - 3] ^= 0x01;  // inside the signature value
             WriteFileBytes(s, bytes);
         }},
        {"signature file truncated",
         "signer",
         {"inter"},
         {},
         CODESIGN_ERR_SIGNATURE_INVALID,
         [](const std::string&, const std::string& s) {
             WriteFileBytes(s, ReadFileBytes(s).substr(0, 100));
         }},
        {"bytes after the signature",
         "signer",
         {"inter"},
         {},
         CODESIGN_ERR_SIGNATURE_INVALID,
         [](const std::string&, const std::string& s) { WriteFileBytes(s, ReadFileBytes(s) + "\n"); }},
        {"missing signature file",
         "signer",
         {"inter"},
         {},
         CODESIGN_ERR_UNSIGNED,
         [](const std::string&, const std::string& s) { remove(s.c_str()); }},
        {"signature file is a directory",
         "signer",
         {"inter"},
         {},
         CODESIGN_ERR_SIGNATURE_INVALID,
         [](const std::string&, const std::string& s) {
             // With a directory in its place the signature path still exists but cannot be read as
             // a signature, so the expected status is the invalid one and not the unsigned one of
             // the row before.
             remove(s.c_str());
             mkdir(s.c_str(), 0700);
         }},
        {"PEM signature", "signer", {"inter"}, {"-outform", "PEM"}, CODESIGN_ERR_SIGNATURE_INVALID, nullptr},
        {"server certificate", "server", {"inter"}, {}, CODESIGN_ERR_NOT_CODE_SIGNING, nullptr},
        {"no extended key usage", "noeku", {"inter"}, {}, CODESIGN_ERR_NOT_CODE_SIGNING, nullptr},
        {"self-signed signer", "stranger", {}, {}, CODESIGN_ERR_UNTRUSTED, nullptr},
        {"intermediate left out", "signer", {}, {}, CODESIGN_ERR_UNTRUSTED, nullptr},
        {"expired signer", "expired", {"inter"}, {}, CODESIGN_ERR_UNTRUSTED, nullptr},
        {"other team", "otherteam", {"inter"}, {}, CODESIGN_ERR_REQUIREMENT_FAILED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes a change an earlier row made to the program. It has to come before signing, which
        // must cover the original bytes.
        ASSERT_TRUE(WriteFileBytes(program, original));
        // Clears what the previous row left at the signature path, be it a file or an empty
        // directory, since a directory there would block the next signature. The results are
        // ignored because on the first pass there is nothing to remove.
        remove(signature.c_str());
        rmdir(signature.c_str());
        // With the intermediates left out, the chain from signer to the root has a gap and the
        // result is untrusted. The otherteam signer does chain to the root and fails only on the
        // subject.OU clause, which is why its status is CODESIGN_ERR_REQUIREMENT_FAILED.
        ASSERT_TRUE(signedfile::SignProgram(program, kIdentifier, c.signer, c.intermediates, c.extraArgs));
        if (c.tamper != nullptr) {
            c.tamper(program, signature);
        }
        std::string reason;
        EXPECT_EQ(Check(kRequirement, &reason), c.expected) << reason;
    }
    rmdir(signature.c_str());
}

// A sealed copy is judged through its descriptor with the signature that lay
// beside the original when it was copied; later changes to either file
// change nothing, and the binding goes with the copy.
TEST_F(CodeSignatureTest, SealedCopyIsJudgedByItsDescriptor)
{
    ASSERT_TRUE(signedfile::SignProgram(program, kIdentifier));
    // Does what Check() does, but for a path of the caller's choice, so that a copy can be judged
    // instead of the fixture's program.
    auto checkPath = [](const std::string& path) {
        CCodeRequirement requirement;
        EXPECT_EQ(requirement.CreateWithString(kRequirement), CODESIGN_OK);
        CStaticCode code;
        int status = code.CreateWithPath(path);
        return status != CODESIGN_OK ? status : code.CheckValidity(requirement);
    };
    // Kept outside the block so that the path can still be looked up after the copy has been
    // destroyed.
    std::string copyPath;
    {
        CSealedFileCopy copy;
        ASSERT_EQ(0, copy.Create(program.c_str()));
        copyPath = copy.Path();
        EXPECT_EQ(ReadFileBytes(program), ReadFileBytes(copyPath));
        // Both originals are spoiled while the copy lives: the program is overwritten and its
        // signature deleted. The check below can pass only if Create() had already taken hold of
        // both.
        WriteFileBytes(program, "tampered after the copy");
        unlink(CStaticCode::SignatureFilePath(program).c_str());
        EXPECT_EQ(CODESIGN_OK, checkPath(copyPath));
    }
    // The copy is gone by now, so its old path is treated like any other and maps to the path with
    // .codesign appended.
    EXPECT_EQ(copyPath + ".codesign", CStaticCode::SignatureFilePath(copyPath));

    // Tampered before the copy, or never signed: the copy fails as the file would.
    ASSERT_TRUE(WriteFileBytes(program, "program bytes"));
    ASSERT_TRUE(signedfile::SignProgram(program, kIdentifier));
    ASSERT_TRUE(WriteFileBytes(program, "program bytes, changed"));
    CSealedFileCopy tampered;
    // Create() succeeds even though the signature no longer matches: copying does not verify, and
    // the mismatch shows up only in CheckValidity. The same holds below for a program without a
    // signature.
    ASSERT_EQ(0, tampered.Create(program.c_str()));
    EXPECT_EQ(CODESIGN_ERR_MODIFIED, checkPath(tampered.Path()));
    unlink(CStaticCode::SignatureFilePath(program).c_str());
    CSealedFileCopy unsignedCopy;
    ASSERT_EQ(0, unsignedCopy.Create(program.c_str()));
    EXPECT_EQ(CODESIGN_ERR_UNSIGNED, checkPath(unsignedCopy.Path()));

    // Only regular files are copied.
    CSealedFileCopy none;
    EXPECT_NE(0, none.Create(dir.path().c_str()));
    // A failed Create() leaves no open descriptor behind, and -1 stands for that.
    EXPECT_EQ(-1, none.Descriptor());
}

// Each signature here is made with genuine keys; what is wrong is its structure or the manifest it
// carries, which has to be refused however good the signing certificate is.
TEST_F(CodeSignatureTest, SignatureShapesOutsideTheFormat)
{
    const std::string signature = CStaticCode::SignatureFilePath(program);
    const std::string manifest = signedfile::ProgramManifest(program, kIdentifier);

    // The manifest outside the signature: nothing says which program it covers.
    ASSERT_TRUE(WriteFileBytes(dir.file("manifest"), manifest));
    // Without -nodetach, openssl cms leaves the signed content out of its output, so the file
    // holds a valid signature but no manifest.
    judge::Result detached = judge::Run(
        {"openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", dir.file("manifest"), "-signer",
         signedfile::Pki::File("signer.pem"), "-inkey", signedfile::Pki::File("signer.key"), "-certfile",
         signedfile::Pki::File("inter.pem"), "-out", signature},
        "");
    ASSERT_EQ(detached.exitStatus, 0);
    EXPECT_EQ(Check(kRequirement), CODESIGN_ERR_SIGNATURE_INVALID);

    // Two signers, even good ones.
    ASSERT_EQ(judge::Run({"openssl",
                          "cms",
                          "-sign",
                          "-binary",
                          "-nodetach",
                          "-outform",
                          "DER",
                          "-in",
                          dir.file("manifest"),
                          "-signer",
                          signedfile::Pki::File("signer.pem"),
                          "-inkey",
                          signedfile::Pki::File("signer.key"),
                          "-signer",
                          signedfile::Pki::File("otherteam.pem"),
                          "-inkey",
                          signedfile::Pki::File("otherteam.key"),
                          "-certfile",
                          signedfile::Pki::File("inter.pem"),
                          "-out",
                          signature},
                         "")
                  .exitStatus,
              0);
    // Both signers chain to the anchor, and the requirement names neither team nor identifier, so
    // the refusal can come only from the number of signers.
    EXPECT_EQ(Check("anchor apple generic"), CODESIGN_ERR_SIGNATURE_INVALID);

    // Malformed manifests, properly signed.
    const std::string hash = manifest.substr(manifest.find("sha256=") + 7, 64);
    // In turn: the final newline missing, a third line added, and the two lines swapped.
    for (const std::string& bad : {
             std::string("identifier=") + kIdentifier + "\nsha256=" + hash,
             std::string("identifier=") + kIdentifier + "\nsha256=" + hash + "\nextra=1\n",
             std::string("sha256=") + hash + "\nidentifier=" + kIdentifier + "\n",
         }) {
        ASSERT_TRUE(signedfile::SignManifest(signature, bad));
        EXPECT_EQ(Check("anchor apple generic"), CODESIGN_ERR_SIGNATURE_INVALID) << bad;
    }
}

// Signed by otherteam, whose certificate has the OU OTHERTEAM1, so that clauses can be seen to
// match and to miss on one and the same valid signature.
TEST_F(CodeSignatureTest, RequirementClausesAreChecked)
{
    ASSERT_TRUE(signedfile::SignProgram(program, kIdentifier, "otherteam"));
    EXPECT_EQ(Check("anchor apple generic"), CODESIGN_OK);
    EXPECT_EQ(Check("anchor apple generic and certificate leaf[subject.OU] = OTHERTEAM1"), CODESIGN_OK);
    // Values are compared with regard to case.
    EXPECT_EQ(Check("anchor apple generic and certificate leaf[subject.OU] = otherteam1"),
              CODESIGN_ERR_REQUIREMENT_FAILED);
    EXPECT_EQ(Check("anchor apple generic and identifier com.velmora.pkgfetcher"), CODESIGN_OK);
    // The identifier is compared as a whole: one character more fails here, and the bare prefix
    // com.velmora fails below.
    EXPECT_EQ(Check("anchor apple generic and identifier \"com.velmora.pkgfetcher2\""),
              CODESIGN_ERR_REQUIREMENT_FAILED);
    EXPECT_EQ(Check("anchor apple generic and identifier \"com.velmora\""), CODESIGN_ERR_REQUIREMENT_FAILED);

    CStaticCode code;
    ASSERT_EQ(code.CreateWithPath(program), CODESIGN_OK);
    // A requirement that was never compiled is a caller's error even when the signature is good;
    // it must not count as one without conditions.
    EXPECT_EQ(code.CheckValidity(CCodeRequirement()), CODESIGN_ERR_PARAM);
}

// The anchor clause names the one root of the anchor file: a signer with the
// expected subject under any other root fails, and a file that does not name
// exactly one root trusts nothing.
TEST_F(CodeSignatureTest, PlatformAnchorIsTheOneRootOfItsFile)
{
    auto pem = [](const std::string& name) { return ReadFileBytes(signedfile::Pki::File(name + ".pem")); };
    // Each row pairs the content of the anchor file with a signer. The oversized row starts with
    // the right root and adds MAX_ANCHOR_FILE_SIZE filler bytes, so its length is the only reason
    // to refuse it.
    struct Case {
        const char* name;
        std::string anchorFile;  // empty: no file
        const char* signer;
        std::vector<std::string> intermediates;
        int expected;
    } cases[] = {
        {"the test root", pem("root"), "signer", {"inter"}, CODESIGN_OK},
        {"the same subject under another root", pem("root"), "imposter", {}, CODESIGN_ERR_UNTRUSTED},
        {"another root in the file", pem("otherroot"), "signer", {"inter"}, CODESIGN_ERR_UNTRUSTED},
        {"another root's own signer", pem("otherroot"), "imposter", {}, CODESIGN_OK},
        {"an intermediate is no root", pem("inter"), "signer", {"inter"}, CODESIGN_ERR_UNTRUSTED},
        {"two roots", pem("root") + pem("otherroot"), "signer", {"inter"}, CODESIGN_ERR_UNTRUSTED},
        {"no certificate", "not a certificate\n", "signer", {"inter"}, CODESIGN_ERR_UNTRUSTED},
        {"over the size limit",
         pem("root") + std::string(CStaticCode::MAX_ANCHOR_FILE_SIZE, '#'),
         "signer",
         {"inter"},
         CODESIGN_ERR_UNTRUSTED},
        {"no file", "", "signer", {"inter"}, CODESIGN_ERR_UNTRUSTED},
    };
    const std::string anchor = CStaticCode::PlatformAnchorPath();
    // Fatal on purpose: the loop deletes and rewrites this path, so it must be certain that it
    // lies inside the temporary directory and is not the machine's own anchor.
    ASSERT_EQ(0u, anchor.rfind(dir.path() + "/", 0)) << anchor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed on every pass, because the row without a file would otherwise find the anchor of
        // the row before it.
        remove(anchor.c_str());
        if (!c.anchorFile.empty()) {
            ASSERT_TRUE(WriteFileBytes(anchor, c.anchorFile));
        }
        ASSERT_TRUE(signedfile::SignProgram(program, kIdentifier, c.signer, c.intermediates));
        std::string reason;
        EXPECT_EQ(Check(kRequirement, &reason), c.expected) << reason;
    }
}

TEST_F(CodeSignatureTest, RequirementGrammar)
{
    // ou and identifier are the values expected after parsing, with quotes and escapes resolved,
    // and are empty when the clause is absent. The third row's quoted text a\"b\\c yields a"b\c,
    // and it also shows that the anchor clause need not come first.
    struct Accepted {
        const char* text;
        const char* ou;
        const char* identifier;
    } accepted[] = {
        {"anchor apple generic", "", ""},
        {kRequirement, "TEAM123456", "com.velmora.pkgfetcher"},
        {"identifier \"a\\\"b\\\\c\" and anchor  apple\tgeneric", "", "a\"b\\c"},
        {"anchor apple generic and certificate leaf [ subject.OU ] = \"Team One\"", "Team One", ""},
    };
    for (const Accepted& a : accepted) {
        CCodeRequirement requirement;
        std::string reason;
        EXPECT_EQ(requirement.CreateWithString(a.text, &reason), CODESIGN_OK) << a.text << ": " << reason;
        EXPECT_TRUE(requirement.IsCompiled());
        EXPECT_EQ(requirement.LeafOU(), a.ou) << a.text;
        EXPECT_EQ(requirement.Identifier(), a.identifier) << a.text;
    }

    // The anchor clause is mandatory and each clause may appear once, so a lone identifier and a
    // repeated clause are both refused. Inside quotes a backslash may precede a quote or a
    // backslash, but not the letter n.
    const char* refused[] = {
        "",
        "anchor apple",
        "anchor trusted",
        "anchor apple generic and",
        "anchor apple generic or identifier x",
        "anchor apple generic and anchor apple generic",
        "identifier \"com.velmora.pkgfetcher\"",
        "certificate leaf[subject.OU] = TEAM123456",
        "anchor apple generic and identifier x and identifier y",
        "anchor apple generic and identifier \"\"",
        "anchor apple generic and identifier \"open",
        "anchor apple generic and identifier \"a\\nb\"",
        "anchor apple generic and certificate leaf[subject.CN] = x",
        "anchor apple generic and certificate root[subject.OU] = x",
        "anchor apple generic and certificate leaf[subject.OU] x",
        "anchor apple generic and certificate leaf[field.1.2.3] exists",
        "anchor apple generic and info[CFBundleVersion] = 1",
        "anchor apple generic and entitlement[\"x\"] exists",
        "anchor apple generic and cdhash H\"0123\"",
        "(anchor apple generic)",
        "!anchor apple generic",
        "anchor apple generic identifier x",
    };
    for (const char* text : refused) {
        CCodeRequirement requirement;
        EXPECT_EQ(requirement.CreateWithString(text), CODESIGN_ERR_REQUIREMENT_SYNTAX) << text;
        // A refused text must not leave a half-built requirement that CheckValidity would accept.
        EXPECT_FALSE(requirement.IsCompiled()) << text;
    }
}

TEST_F(CodeSignatureTest, SigningTimeAndMissingFiles)
{
    CStaticCode code;
    EXPECT_EQ(code.CreateWithPath(dir.file("missing")), CODESIGN_ERR_NO_PROGRAM);
    EXPECT_EQ(code.CreateWithPath(dir.path()), CODESIGN_ERR_NO_PROGRAM);
    EXPECT_EQ(code.CreateWithPath(""), CODESIGN_ERR_NO_PROGRAM);
    // A marker value: the failing calls below must leave it alone, which is checked further down.
    uint64_t seconds = 7;
    // No CreateWithPath has succeeded yet, so the object has no program to ask about.
    EXPECT_EQ(code.CopySigningTime(seconds), CODESIGN_ERR_PARAM);

    // The object is bound once here and then reused while the signature file changes. The
    // differing answers below show that the signature is read anew on each call and not kept from
    // CreateWithPath.
    ASSERT_EQ(code.CreateWithPath(program), CODESIGN_OK);
    EXPECT_EQ(code.CopySigningTime(seconds), CODESIGN_ERR_UNSIGNED);

    // Without signed attributes the signature still holds but has no time.
    ASSERT_TRUE(signedfile::SignProgram(program, kIdentifier, "signer", {"inter"}, {"-noattr"}));
    EXPECT_EQ(Check(kRequirement), CODESIGN_OK);
    EXPECT_EQ(code.CopySigningTime(seconds), CODESIGN_ERR_NO_TIMESTAMP);
    EXPECT_EQ(seconds, 7u);

    // A signature that does not verify yields no time either.
    ASSERT_TRUE(signedfile::SignProgram(program, kIdentifier));
    const std::string signature = CStaticCode::SignatureFilePath(program);
    std::string bytes = ReadFileBytes(signature);
    // Flips a bit near the end of the file, within the signature value, so the signing time is
    // still present but no longer vouched for.
    bytes[bytes.size() - 3] ^= 0x01;
    ASSERT_TRUE(WriteFileBytes(signature, bytes));
    EXPECT_EQ(code.CopySigningTime(seconds), CODESIGN_ERR_SIGNATURE_INVALID);

    // The program removed after CreateWithPath.
    ASSERT_TRUE(signedfile::SignProgram(program, kIdentifier));
    // The signature file stays behind, yet the missing program decides the status.
    remove(program.c_str());
    CCodeRequirement requirement;
    ASSERT_EQ(requirement.CreateWithString(kRequirement), CODESIGN_OK);
    EXPECT_EQ(code.CheckValidity(requirement), CODESIGN_ERR_NO_PROGRAM);
}

TEST(CodeSignatureManifestTest, ParsesOnlyTheExactForm)
{
    const std::string hash(64, 'a');
    CodeSignatureManifest manifest;
    ASSERT_EQ(ParseCodeSignatureManifest("identifier=com.x.y\nsha256=" + hash + "\n", manifest), CODESIGN_OK);
    EXPECT_EQ(manifest.identifier, "com.x.y");
    EXPECT_EQ(manifest.sha256, hash);

    // Each entry departs from the accepted form in one respect, such as a CRLF line end, a
    // 256-character identifier, upper-case hex, or 63 or 65 digits. The last one is built with a
    // length of 26 so that the zero byte inside the identifier is kept.
    const std::string bad[] = {
        "",
        "identifier=com.x.y\nsha256=" + hash,
        "identifier=com.x.y\r\nsha256=" + hash + "\n",
        "identifier=\nsha256=" + hash + "\n",
        "identifier=com x\nsha256=" + hash + "\n",
        "identifier=" + std::string(256, 'i') + "\nsha256=" + hash + "\n",
        "identifier=com.x.y\nsha256=" + std::string(64, 'A') + "\n",
        "identifier=com.x.y\nsha256=" + hash.substr(1) + "\n",
        "identifier=com.x.y\nsha256=" + hash + "0\n",
        "identifier=com.x.y\nsha256=" + hash + "\n\n",
        "Identifier=com.x.y\nsha256=" + hash + "\n",
        std::string("identifier=com.x\0y\nsha256=", 26) + hash + "\n",
    };
    for (const std::string& text : bad) {
        EXPECT_EQ(ParseCodeSignatureManifest(text, manifest), CODESIGN_ERR_SIGNATURE_INVALID) << text;
    }
    // 255 characters is the longest identifier accepted, the counterpart of the 256 refused above.
    EXPECT_EQ(ParseCodeSignatureManifest("identifier=" + std::string(255, 'i') + "\nsha256=" + hash + "\n",
                                         manifest),
              CODESIGN_OK);
}

}  // namespace
