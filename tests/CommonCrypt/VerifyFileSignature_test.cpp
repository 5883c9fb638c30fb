// The file-signature verifiers judged on files signed in the test run: shell
// scripts and XML files with their signature block (written by
// SignedFileWriter from the format's layout, signed by "openssl dgst"), and
// programs with a detached signature made by "openssl cms -sign". The signers
// come from make_codesign_pki.sh; the root is made a system anchor of a
// private stand-in keychain and the code-signature stand-in's platform
// anchor, so each case is judged against real chains.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <list>
#include <string>
#include <tuple>
#include <vector>

#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/Certificates/CollectiveCertStore.h"
#include "CommonCrypt/VerifyFileSignatureCollective.h"
#include "CommonCrypt/VerifyFileSignatureMac.h"
#include "CommonCrypt/VerifyFileSignatureOpenSSL.h"
#include "Platform/CodeSignature.h"
#include "Platform/Keychain.h"
#include "include/ResultCodes.h"
#include "support/ScopedTempDir.h"
#include "support/SignedFileWriter.h"

namespace sf = signedfile;

namespace {

// Taken once when the test program starts, so a file signed later carries a time at or after it.
// An epoch of kNow - 2 * kHour therefore lets fresh signatures pass, while kNow + kHour refuses
// them as long as signing happens within an hour of the start.
const uint64_t kNow = static_cast<uint64_t>(time(nullptr));
const uint64_t kHour = 3600;

// Loads a test signer's certificate by its Pki name. The length is passed along because DER is
// binary and may hold zero bytes.
Platform::CertificateRef Certificate(const std::string& name)
{
    const std::string der = sf::Pki::Der(name);
    return Platform::CKeychainCertificate::CreateWithData(reinterpret_cast<const unsigned char*>(der.data()),
                                                          der.size());
}

// The fields and block of a signed script or XML file, for cases that damage
// the parts SignText would get right.
struct Signing {
    bool xml = false;
    std::string body;  // extra text in the signed part
    // Names both the certificate put in the block and the ".key" file that signs, so changing it
    // keeps the signature mathematically right and leaves the refusal to the checks on the
    // certificate.
    std::string signer = "signer";
    std::vector<std::string> intermediates = {"inter"};
    uint64_t timestamp = 0;  // 0: the time of signing
    std::string objname = "tool.sh";
    // Sign lengthens the text when needed, so that the size has a letter whose case can change.
    bool upperCaseSize = false;
    bool dropTimestampField = false;
    bool dropObjnameField = false;
    // A copy of the marker, so that a case can alter one byte of it without touching the constant.
    std::string marker = sf::kMarker;
    bool withCert = true;
    // kNoSignature leaves attribute 6 out of the block, while kEmptySignature writes it with no
    // bytes. The verifier answers the two differently: TLV_ERROR_NO_ATTRIBUTE for the first and
    // CERTIFICATE_ERROR_UNKNOWN for the second.
    enum
    {
        kSigned,
        kNoSignature,
        kEmptySignature,
    } signature = kSigned;
};

// Builds the bytes of a signed file in a fixed order: the text, then its fields, then the
// deliberate damage to field names, and last the block with a signature over the text alone. The
// fields must be final before SignBytes runs, or the signature would cover something other than
// what is written.
std::string Sign(const Signing& s)
{
    // The signers exist before the time of signing is taken: it must lie
    // within their validity.
    sf::Pki::Dir();
    const uint64_t timestamp = s.timestamp != 0 ? s.timestamp : static_cast<uint64_t>(time(nullptr));
    std::string text = s.xml ? sf::UnsignedXml(s.body) : sf::UnsignedScript(s.body);
    // The size is taken before the fields are filled in, which relies on SetField overwriting a
    // fixed width and leaving the length of the text alone.
    std::string size = sf::SizeText(static_cast<uint32_t>(text.size()));
    if (s.upperCaseSize) {
        // A size that has hex letters, written by a signer in upper case.
        while (size.find_first_of("abcdef", 2) == std::string::npos) {
            // Adds one filler character at a time and measures again until the size has a letter
            // from a to f. A text of 0x120 bytes, for example, grows by ten to 0x12a. Without a
            // letter, upper-casing would change nothing and the case would test an ordinary file.
            text += s.xml ? " " : "#";
            size = sf::SizeText(static_cast<uint32_t>(text.size()));
        }
        // Starts at index 2, as the search above does, so the first two characters of the size
        // text stay as they were written.
        for (size_t i = 2; i < size.size(); ++i) {
            size[i] = static_cast<char>(toupper(size[i]));
        }
    }
    EXPECT_TRUE(sf::SetField(text, s.xml ? sf::kXmlSize : sf::kBashSize, size, sf::kSizeWidth));
    EXPECT_TRUE(sf::SetField(text, sf::kTimestamp, sf::TimestampText(timestamp), sf::kTimestampWidth));
    EXPECT_TRUE(sf::SetField(text, sf::kObjname, s.objname, sf::kObjnameWidth));
    // Overwrites the first letter of a field name so that a search for the name fails, while the
    // length of the text and thus its size field stay right. A failed ASSERT_NE records the
    // failure and leaves just this lambda, so Sign still returns a text.
    auto rename = [&text](const std::string& field) {
        size_t at = text.find(field);
        ASSERT_NE(std::string::npos, at);
        text[at] = 'X';
    };
    // The renaming comes after SetField, which finds a field by its name, and before signing, so
    // the signature still holds and the missing field is what the verifier reports.
    if (s.dropTimestampField) {
        rename(sf::kTimestamp);
    }
    if (s.dropObjnameField) {
        rename(sf::kObjname);
    }

    // Attribute 1 carries the marker, 2 the signer's certificate, 3 an intermediate, repeated for
    // as many as are listed, and 6 the signature.
    std::string block = sf::Attribute(1, s.marker);
    if (s.withCert) {
        block += sf::Attribute(2, sf::Pki::Der(s.signer));
    }
    for (const std::string& name : s.intermediates) {
        block += sf::Attribute(3, sf::Pki::Der(name));
    }
    if (s.signature == Signing::kSigned) {
        // Signs the text without the block, since the block has to hold the result.
        block += sf::Attribute(6, sf::SignBytes(sf::Pki::File(s.signer + ".key"), text));
    } else if (s.signature == Signing::kEmptySignature) {
        block += sf::Attribute(6, "");
    }
    // A script gets the block's bytes appended as they are; an XML file gets them in the wrapping
    // that WrapXmlBlock makes.
    return text + (s.xml ? sf::WrapXmlBlock(block) : block);
}

// A private stand-in keychain whose system keychain trusts the test root.
class VerifyFileSignatureTest : public ::testing::Test {
protected:
    // The root prefix is set first so that the keychain and anchor calls after it work below the
    // temporary directory. The root is then installed twice: as a keychain anchor, which the
    // embedded-signature check uses, and as the platform anchor, which the program check uses. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        CStoragePath::SetRootPrefix(m_root.path());
        Platform::ResetKeychainSearchListsForTesting();
        ASSERT_EQ(Platform::errSecSuccess,
                  Platform::CertificateAddTrustedAnchor(Certificate("root"), System()));
        ASSERT_TRUE(sf::InstallPlatformAnchor("root"));
    }
    // Undoes the process-wide state while m_root still exists: gtest calls TearDown before the
    // fixture and its temporary directories are destroyed.
    void TearDown() override
    {
        Platform::ResetKeychainSearchListsForTesting();
        CStoragePath::SetRootPrefix("");
    }

    // Gives the first keychain of the system domain. With an empty list, at(0) throws and the test
    // fails, where operator[] would read past the end.
    static Platform::KeychainRef System()
    {
        std::vector<Platform::KeychainRef> system;
        EXPECT_EQ(Platform::errSecSuccess,
                  Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainSystem, system));
        return system.at(0);
    }

    // The embedded-signature verifier judges the chain through the collective
    // store's system-keychain store; without one it can accept nothing.
    static bool SystemKeychainStoreOpens()
    {
        CInstanceSmartPtr<CCollectiveCertStore> store;
        // Counts nothing but CERTSTORE_ERROR_NO_STORE as a reason to skip. Another error lets the
        // tests run, so it shows up as a failure and is not hidden by a skip.
        return CCollectiveCertStore::AcquireStore(store, CERT_STORE_KEYCHAIN_SYSTEM, "",
                                                  CERT_CONTEXT_CODE_SIGNING) != CERTSTORE_ERROR_NO_STORE;
    }

    // Puts a file in m_files and returns its path; a repeated name gives the same path, so a loop
    // over cases reuses one file. The path is returned by value, so a caller that needs its
    // c_str() beyond one expression has to keep the string.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_files.file(name);
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    // A program file, signed with the identifier unless it is empty.
    std::string Program(const std::string& identifier, const std::string& signer = "signer",
                        const std::vector<std::string>& extraArgs = {})
    {
        // The literal is in two pieces because a hex escape takes in every hex digit that follows:
        // written as one, the E of ELF would become part of the escape.
        const std::string path = Write("pkgfetcher",
                                       "\x7f"
                                       "ELF program bytes\n");
        // No signature of an earlier case stays beside it.
        std::remove((path + ".codesign").c_str());
        // An empty identifier leaves the program with no signature beside it. The intermediate
        // handed over is "inter" whoever signs, and extraArgs go on to the signing step.
        if (!identifier.empty()) {
            EXPECT_TRUE(sf::SignProgram(path, identifier, signer, {"inter"}, extraArgs));
        }
        return path;
    }

    // Holds the private storage root with the keychain and anchor; the files under test go to
    // m_files, apart from it.
    ScopedTempDir m_root;
    ScopedTempDir m_files;
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave just the helper, and the test would go on.
#define REQUIRE_SYSTEM_KEYCHAIN_STORE()                                                      \
    if (!SystemKeychainStoreOpens()) {                                                       \
        GTEST_SKIP() << "the collective store opens no system-keychain store in this build"; \
    }

// What a caller asks besides the file.
struct Ask {
    // The default asks for the organizational unit of the "signer" certificate. A null signer asks
    // for no particular one.
    const char* signer = "TEAM123456";
    uint64_t validFrom = kNow - 2 * kHour;
    // Has no dot, so it matches the default object name "tool.sh" of Signing as well as a plain
    // "tool".
    const char* expectedName = "tool";
    const char* version = nullptr;
};

// One row of the table: change receives a default Signing and Ask, which together are accepted,
// and alters what the case is about. An expected value of 0 means the file is accepted.
struct EmbeddedCase {
    const char* name;
    std::function<void(Signing&, Ask&)> change;
    long expected;
};

// The first row proves that the defaults pass, so a refusal further down comes from what its row
// changed. Where a change could trip two checks, the row moves the other one out of the way, as
// the timestamp rows do with validFrom.
const EmbeddedCase kEmbeddedCases[] = {
    {"correct", [](Signing&, Ask&) {}, 0},
    {"signer is the CN", [](Signing&, Ask& a) { a.signer = "Velmora Code"; }, 0},
    {"signer is the CN in another letter case", [](Signing&, Ask& a) { a.signer = "VELMORA CODE"; },
     CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
    {"signer is the OU in another letter case", [](Signing&, Ask& a) { a.signer = "team123456"; },
     CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
    {"no signer, no expected name",
     [](Signing&, Ask& a) {
         // With both null, neither the signer's name nor the object name is compared; the chain
         // and the signature still have to hold.
         a.signer = nullptr;
         a.expectedName = nullptr;
     },
     0},
    {"other team's signer", [](Signing& s, Ask&) { s.signer = "otherteam"; },
     CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
    {"signer named neither CN nor OU", [](Signing&, Ask& a) { a.signer = "TEAM12345"; },
     CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
    {"signer under no anchor",
     [](Signing& s, Ask&) {
         s.signer = "stranger";
         s.intermediates = {};
     },
     CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
    {"intermediate left out", [](Signing& s, Ask&) { s.intermediates = {}; },
     CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
    {"server-authentication signer", [](Signing& s, Ask&) { s.signer = "server"; },
     CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
    {"signer without extended key usage", [](Signing& s, Ask&) { s.signer = "noeku"; },
     CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
    // The file's own timestamp, not the time of the check, must lie within
    // the signer's validity; the caller's epoch is what keeps old files out.
    {"expired signer, timestamp in its validity",
     [](Signing& s, Ask& a) {
         // The certificate is out of date today, yet the file passes: its timestamp of 2020-07-01
         // lies within the signer's validity and after the epoch 1577836800, which is 2020-01-01
         // in UTC.
         s.signer = "expired";
         s.timestamp = 1593561600;  // 2020-07-01
         a.validFrom = 1577836800;
     },
     0},
    {"expired signer, timestamp before the epoch",
     [](Signing& s, Ask&) {
         // The same file as in the row above, but validFrom keeps its default of two hours before
         // the run, years after the timestamp, so the epoch refuses it.
         s.signer = "expired";
         s.timestamp = 1593561600;
     },
     CERTIFICATE_ERROR_INVALID_TIMESTAMP},
    {"wrong object name", [](Signing& s, Ask&) { s.objname = "other.sh"; },
     CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
    {"timestamp before the epoch", [](Signing&, Ask& a) { a.validFrom = kNow + kHour; },
     CERTIFICATE_ERROR_INVALID_TIMESTAMP},
    {"timestamp after the certificate's validity",
     [](Signing& s, Ask&) { s.timestamp = kNow + 60 * 24 * kHour; }, CERTIFICATE_ERROR_INVALID_TIMESTAMP},
    {"timestamp before the certificate's validity",
     [](Signing& s, Ask& a) {
         // Two days back is before the certificate became valid. Lowering validFrom to 1 lets the
         // timestamp pass the epoch check, so the refusal can come from the certificate's validity
         // alone.
         s.timestamp = kNow - 2 * 24 * kHour;
         a.validFrom = 1;
     },
     CERTIFICATE_ERROR_INVALID_TIMESTAMP},
    {"size field in upper-case hex", [](Signing& s, Ask&) { s.upperCaseSize = true; },
     CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
    {"version asked", [](Signing&, Ask& a) { a.version = "5.1.0"; },
     VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED},
    {"no signature attribute", [](Signing& s, Ask&) { s.signature = Signing::kNoSignature; },
     TLV_ERROR_NO_ATTRIBUTE},
    {"empty signature attribute", [](Signing& s, Ask&) { s.signature = Signing::kEmptySignature; },
     CERTIFICATE_ERROR_UNKNOWN},
    {"no certificate attribute", [](Signing& s, Ask&) { s.withCert = false; }, TLV_ERROR_NO_ATTRIBUTE},
    {"foreign block marker", [](Signing& s, Ask&) { s.marker[0] = 'v'; },
     CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV},
    {"no timestamp field", [](Signing& s, Ask&) { s.dropTimestampField = true; }, GLOBAL_ERROR_BAD_HANDLE},
    {"no object-name field", [](Signing& s, Ask&) { s.dropObjnameField = true; }, GLOBAL_ERROR_BAD_HANDLE},
};

// Scripts and XML files, judged against the system keychain's anchors and
// against the publisher's root alone: the test root is both, so every case
// ends alike.
using Anchor = CVerifyFileSignatureOpenSSL::Anchor;
// Runs its tests for the four pairings of file kind and anchor. The bool chooses XML over script,
// and the Anchor goes to the verifier's constructor.
class EmbeddedSignatureTest : public VerifyFileSignatureTest,
                              public ::testing::WithParamInterface<std::tuple<bool, Anchor>> {
protected:
    static bool Xml() { return std::get<0>(GetParam()); }
    static CVerifyFileSignatureOpenSSL Verifier()
    {
        return CVerifyFileSignatureOpenSSL(std::get<1>(GetParam()));
    }
    // Judging against the publisher's root needs no keychain store, so those variants run even
    // where the system-keychain store does not open.
    static bool KeychainNeeded() { return std::get<1>(GetParam()) == Anchor::SystemStore; }
};

TEST_P(EmbeddedSignatureTest, EachDamageFailsWithItsCode)
{
    if (KeychainNeeded()) {
        REQUIRE_SYSTEM_KEYCHAIN_STORE();
    }
    // One verifier serves the whole table, so a result that depended on an earlier file would show
    // up as a wrong code in a later row.
    CVerifyFileSignatureOpenSSL verifier = Verifier();
    for (const EmbeddedCase& c : kEmbeddedCases) {
        Signing s;
        s.xml = Xml();
        Ask a;
        c.change(s, a);
        // The file name on disk plays no part in the name check: policy.xml passes with the
        // expected name "tool" because its object-name field says "tool.sh".
        const std::string path = Write(s.xml ? "policy.xml" : "tool.sh", Sign(s));
        EXPECT_EQ(c.expected,
                  verifier.IsValid(path.c_str(), a.signer, a.validFrom, a.expectedName, a.version))
            << c.name;
    }
}

TEST_P(EmbeddedSignatureTest, OneByteChangedAnywhereFails)
{
    if (KeychainNeeded()) {
        REQUIRE_SYSTEM_KEYCHAIN_STORE();
    }
    CVerifyFileSignatureOpenSSL verifier = Verifier();
    Signing s;
    s.xml = Xml();
    s.body = "payload";
    const std::string good = Sign(s);
    // The untouched file has to pass first; otherwise the refusals below would prove nothing about
    // the changed byte.
    ASSERT_EQ(0,
              verifier.IsValid(Write("good", good).c_str(), "TEAM123456", kNow - 2 * kHour, "tool", nullptr));

    // In the signed part (the body, a field) the signature no longer holds;
    // in the block (the signature, the certificate) the block may not even
    // read any more: either way the file is refused.
    const size_t blockStart = good.find(s.xml ? "<!--VELMORA_QZ_BASE64" : sf::kMarker);
    const struct {
        size_t at;
        long result;  // 0: any refusal
    } changes[] = {{good.find("payload"), CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
                   {good.find(sf::kObjname) + 19, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
                   {good.size() - 20, 0},
                   {blockStart + 120, 0}};
    for (const auto& change : changes) {
        ASSERT_LT(change.at, good.size());
        std::string bad = good;
        // Writes A, or B where an A already stands, so the byte is sure to differ from the
        // original.
        bad[change.at] = static_cast<char>(bad[change.at] == 'A' ? 'B' : 'A');
        const long result =
            verifier.IsValid(Write("bad", bad).c_str(), "TEAM123456", kNow - 2 * kHour, "tool", nullptr);
        if (change.result != 0) {
            EXPECT_EQ(change.result, result) << "offset " << change.at;
        } else {
            EXPECT_NE(0, result) << "offset " << change.at;
        }
    }
}

// An empty list makes no demand on the signer. With "NOBODY" before the right name the file still
// passes, so a refusal for one name must not end the search through the list.
TEST_P(EmbeddedSignatureTest, SignerListAcceptsAnyOfItsNames)
{
    if (KeychainNeeded()) {
        REQUIRE_SYSTEM_KEYCHAIN_STORE();
    }
    CVerifyFileSignatureOpenSSL verifier = Verifier();
    Signing s;
    s.xml = Xml();
    const std::string path = Write("tool.sh", Sign(s));
    const uint64_t from = kNow - 2 * kHour;
    EXPECT_EQ(0, verifier.IsValid(path.c_str(), std::list<std::string>{}, from, "tool", nullptr));
    EXPECT_EQ(0, verifier.IsValid(path.c_str(), std::list<std::string>{"NOBODY", "TEAM123456"}, from, "tool",
                                  nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
              verifier.IsValid(path.c_str(), std::list<std::string>{"NOBODY", "OTHERTEAM1"}, from, "tool",
                               nullptr));
}

INSTANTIATE_TEST_SUITE_P(ScriptAndXml, EmbeddedSignatureTest,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Anchor::SystemStore, Anchor::PublisherRoot)),
                         [](const ::testing::TestParamInfo<EmbeddedSignatureTest::ParamType>& info) {
                             // Gives names such as XmlSystemStore or ScriptPublisherRoot. gtest
                             // needs them unique and free of spaces and punctuation.
                             return std::string(std::get<0>(info.param) ? "Xml" : "Script") +
                                    (std::get<1>(info.param) == Anchor::SystemStore ? "SystemStore"
                                                                                    : "PublisherRoot");
                         });

// An expected name without a dot matches the embedded name itself or that name followed by a dot
// and an extension, so "toolkit" and "other.tool" fail for "tool". An expected name with a dot has
// to match in full, and letter case counts.
TEST_F(VerifyFileSignatureTest, ObjectNameWithoutDotAlsoAcceptsAnExtension)
{
    CVerifyFileSignatureOpenSSL verifier;
    const struct {
        const char* embedded;
        const char* expected;
        long result;
    } cases[] = {
        {"tool", "tool", 0},
        {"tool.sh", "tool", 0},
        {"tool.sh", "tool.sh", 0},
        {"tool.bash", "tool.sh", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"tool", "tool.sh", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"toolkit", "tool", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"Tool.sh", "tool", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"other.tool", "tool", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
    };
    for (const auto& c : cases) {
        Signing s;
        s.objname = c.embedded;
        const std::string path = Write("tool.sh", Sign(s));
        EXPECT_EQ(c.result, verifier.checkObjname(path.c_str(), c.expected))
            << c.embedded << " / " << c.expected;
    }
}

TEST_F(VerifyFileSignatureTest, ProgramsAndPlainFilesHaveNoSignatureBlock)
{
    CVerifyFileSignatureOpenSSL verifier;
    const std::string program = Program("com.velmora.pkgfetcher");
    EXPECT_NE(0, verifier.IsValid(program.c_str(), nullptr, 1, nullptr, nullptr));
    // Starts at 1 so that the 0 checked below can only come from the failing call, which clears
    // the output.
    uint64_t timestamp = 1;
    EXPECT_NE(0, verifier.GetTimestamp(program.c_str(), timestamp));
    EXPECT_EQ(0u, timestamp);

    Signing s;
    // Needs 33 bits, so a timestamp cut to 32 would come back as 0x23456789. It also lies about a
    // century past the signer's validity, which shows that GetTimestamp reads the field without
    // judging the certificate.
    s.timestamp = 0x123456789;
    const std::string script = Write("tool.sh", Sign(s));
    EXPECT_EQ(0, verifier.GetTimestamp(script.c_str(), timestamp));
    EXPECT_EQ(0x123456789u, timestamp);
}

TEST(MakeCatFilePathTest, DropsTheLastDotAndAppendsCtl)
{
    char out[32];
    // Just the dot goes, not the extension: "a/b.c" gives "a/bc.ctl". The last dot is looked for
    // in the whole path, so with none in the file name the one in the directory "a.d" is dropped.
    // An empty path gives ".ctl".
    const struct {
        const char* path;
        const char* made;
    } cases[] = {{"a/b.c", "a/bc.ctl"}, {"a/b", "a/b.ctl"}, {"a.d/b", "ad/b.ctl"}, {"", ".ctl"}};
    for (const auto& c : cases) {
        EXPECT_EQ(0, CVerifyFileSignatureOpenSSL::MakeCatFilePath(c.path, out, sizeof(out))) << c.path;
        EXPECT_STREQ(c.made, out);
    }
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER,
              CVerifyFileSignatureOpenSSL::MakeCatFilePath(nullptr, out, sizeof(out)));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CVerifyFileSignatureOpenSSL::MakeCatFilePath("a/b", nullptr, 8));
    // strlen + 5 is enough, one byte less is not.
    EXPECT_EQ(0, CVerifyFileSignatureOpenSSL::MakeCatFilePath("a/b.c", out, 10));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CVerifyFileSignatureOpenSSL::MakeCatFilePath("a/b.c", out, 9));
}

// One signed program and the question put to the verifier. Keeping the signed identifier apart
// from ask.expectedName lets a row make the two disagree.
struct ProgramCase {
    const char* name;
    const char* identifier;  // signed; null leaves the program unsigned
    const char* signer;  // the Pki signer
    std::vector<std::string> extraArgs;
    Ask ask;
    long expected;
};

// For programs, expectedName carries the code-signing identifier, where the embedded check
// compares it with the object name.
Ask AskFor(const char* signer, uint64_t validFrom, const char* identifier, const char* version = nullptr)
{
    Ask a;
    a.signer = signer;
    a.validFrom = validFrom;
    a.expectedName = identifier;
    a.version = version;
    return a;
}

TEST_F(VerifyFileSignatureTest, ProgramSignatureIsJudgedAgainstTheRequirement)
{
    const uint64_t from = kNow - 2 * kHour;
    const char* id = "com.velmora.pkgfetcher";
    // A wrong signer, chain, usage or identifier and a missing signature share one code here,
    // where the embedded check tells several of them apart. The signer is matched on the OU alone,
    // so the CN "Velmora Code" is refused although the embedded check accepts it. "-noattr" makes
    // openssl leave out the signed attributes, the signing time among them.
    const ProgramCase cases[] = {
        {"correct", id, "signer", {}, AskFor("TEAM123456", from, id), 0},
        {"no signer, no identifier", id, "signer", {}, AskFor(nullptr, from, nullptr), 0},
        {"identifier with a quote",
         "com.velmora.\"q\"",
         "signer",
         {},
         AskFor("TEAM123456", from, "com.velmora.\"q\""),
         0},
        {"other team",
         id,
         "otherteam",
         {},
         AskFor("TEAM123456", from, id),
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"OU is not the CN",
         id,
         "signer",
         {},
         AskFor("Velmora Code", from, id),
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"under no anchor",
         id,
         "stranger",
         {},
         AskFor("TEAM123456", from, id),
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"server-authentication signer",
         id,
         "server",
         {},
         AskFor("TEAM123456", from, id),
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"signer without extended key usage",
         id,
         "noeku",
         {},
         AskFor("TEAM123456", from, id),
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"wrong identifier",
         id,
         "signer",
         {},
         AskFor("TEAM123456", from, "com.velmora.other"),
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"quote cannot end the identifier",
         id,
         "signer",
         {},
         AskFor("TEAM123456", from, "com.velmora.pkgfetcher\" and identifier \"x"),
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"unsigned",
         nullptr,
         "signer",
         {},
         AskFor("TEAM123456", from, id),
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"signing time before the epoch",
         id,
         "signer",
         {},
         AskFor("TEAM123456", kNow + kHour, id),
         CERTIFICATE_ERROR_INVALID_TIMESTAMP},
        {"no signing time",
         id,
         "signer",
         {"-noattr"},
         AskFor("TEAM123456", from, id),
         CERTIFICATE_ERROR_NO_TIMESTAMP},
        {"epoch 0", id, "signer", {}, AskFor("TEAM123456", 0, id), CERTIFICATE_ERROR_BAD_PARAMETER},
        {"version asked",
         id,
         "signer",
         {},
         AskFor("TEAM123456", from, id, "5.1.0"),
         VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED},
    };
    CVerifyFileSignatureMac verifier;
    for (const ProgramCase& c : cases) {
        // A null identifier becomes an empty string, which Program reads as "leave unsigned"; a
        // std::string must not be built from a null pointer.
        const std::string path = Program(c.identifier != nullptr ? c.identifier : "", c.signer, c.extraArgs);
        EXPECT_EQ(c.expected, verifier.IsValid(path.c_str(), c.ask.signer, c.ask.validFrom,
                                               c.ask.expectedName, c.ask.version))
            << c.name;
    }
}

TEST_F(VerifyFileSignatureTest, ProgramChangedOrMissingFails)
{
    CVerifyFileSignatureMac verifier;
    const std::string path = Program("com.velmora.pkgfetcher");
    const uint64_t from = kNow - 2 * kHour;
    ASSERT_EQ(0, verifier.IsValid(path.c_str(), "TEAM123456", from, "com.velmora.pkgfetcher", nullptr));

    std::string bytes = ReadFileBytes(path);
    // Flips the lowest bit of the fourth byte, turning the F of ELF into G. The file is rewritten
    // directly and not through Program, so the signature made for the old bytes stays beside it
    // and has to be found wrong.
    bytes[3] ^= 1;
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
              verifier.IsValid(path.c_str(), "TEAM123456", from, "com.velmora.pkgfetcher", nullptr));

    // An absent file and a null path give different codes: the first is a file that cannot be
    // opened, the second a bad argument.
    const std::string missing = m_files.file("absent");
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_HANDLE,
              verifier.IsValid(missing.c_str(), nullptr, from, nullptr, nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, verifier.IsValid(nullptr, nullptr, from, nullptr, nullptr));
}

// The platform anchor alone vouches for programs: a signer with the expected
// subject under another root that the system keychain trusts is refused,
// and the test root vouches for nothing once it is only a keychain anchor.
TEST_F(VerifyFileSignatureTest, ProgramAnchorIsThePlatformAnchorOnly)
{
    // Makes the other root as trusted in the keychain as the test root, so the imposter's refusal
    // below can only come from the platform anchor.
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::CertificateAddTrustedAnchor(Certificate("otherroot"), System()));
    const uint64_t from = kNow - 2 * kHour;
    const char* id = "com.velmora.pkgfetcher";
    CVerifyFileSignatureMac mac;
    CVerifyFileSignatureCollective collective;
    struct Case {
        const char* name;
        const char* signer;
        bool platformAnchor;
        long expected;
    } cases[] = {
        {"the platform anchor's signer", "signer", true, 0},
        {"the same subject under another trusted root", "imposter", true,
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"the root as a keychain anchor only", "signer", false, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The anchor is set anew for each case. In the last one it is removed, which the ASSERT
        // requires to succeed; SetUp and the cases before have put the file there.
        if (c.platformAnchor) {
            ASSERT_TRUE(sf::InstallPlatformAnchor("root"));
        } else {
            ASSERT_EQ(0, std::remove(CStaticCode::PlatformAnchorPath().c_str()));
        }
        const std::string path = Program(id, c.signer);
        EXPECT_EQ(c.expected, mac.IsValid(path.c_str(), "TEAM123456", from, id, nullptr));
        // Compares just acceptance with acceptance, because on a refusal the collective answers
        // with the code of its last member, not with that of the program check.
        EXPECT_EQ(c.expected == 0, collective.IsValid(path.c_str(), "TEAM123456", from, id, nullptr) == 0);
    }
}

// The program check reads a signer list as the embedded check does: any
// name of the list will do, and a list of strangers gives the last refusal.
TEST_F(VerifyFileSignatureTest, ProgramSignerListAcceptsAnyOfItsNames)
{
    CVerifyFileSignatureMac verifier;
    const char* id = "com.velmora.pkgfetcher";
    const std::string path = Program(id);
    const uint64_t from = kNow - 2 * kHour;
    EXPECT_EQ(0, verifier.IsValid(path.c_str(), std::list<std::string>{}, from, id, nullptr));
    EXPECT_EQ(0, verifier.IsValid(path.c_str(), std::list<std::string>{"NOBODY", "TEAM123456"}, from, id,
                                  nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
              verifier.IsValid(path.c_str(), std::list<std::string>{"NOBODY", "OTHERTEAM1"}, from, id, nullptr));
    // Epoch 0 is refused as a bad parameter even though the list holds the right signer, just as
    // with a single name.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              verifier.IsValid(path.c_str(), std::list<std::string>{"TEAM123456"}, 0, id, nullptr));
}

TEST_F(VerifyFileSignatureTest, ProgramTimestampAndKillDate)
{
    CVerifyFileSignatureMac verifier;
    // Taken before signing, so the signing time has to fall between this and the time after the
    // check. A second of slack on both sides allows for clocks read in whole seconds.
    const uint64_t before = static_cast<uint64_t>(time(nullptr));
    const std::string path = Program("com.velmora.pkgfetcher");
    uint64_t timestamp = 0;
    ASSERT_EQ(0, verifier.GetTimestamp(path.c_str(), timestamp));
    EXPECT_GE(timestamp, before - 1);
    EXPECT_LE(timestamp, static_cast<uint64_t>(time(nullptr)) + 1);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, verifier.GetTimestamp(nullptr, timestamp));

    Signing s;
    const std::string script = Write("tool.sh", Sign(s));
    // A script with an embedded block has no detached signature, and the program verifier does not
    // read the block's timestamp in its place.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_HANDLE, verifier.GetTimestamp(script.c_str(), timestamp));

    // The outcome turns on the two numbers passed in, not on when the file was signed: the second
    // may equal the first but not lie below it, so 100 passes against 100 and 99 does not. A zero
    // first number or a null path is a bad parameter.
    EXPECT_EQ(0, verifier.checkKillDate(path.c_str(), 100, 100));
    EXPECT_EQ(CERTIFICATE_ERROR_INVALID_TIMESTAMP, verifier.checkKillDate(path.c_str(), 100, 99));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, verifier.checkKillDate(path.c_str(), 0, 99));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, verifier.checkKillDate(nullptr, 100, 100));
}

TEST_F(VerifyFileSignatureTest, CollectiveAcceptsProgramsThroughTheirCodeSignature)
{
    CVerifyFileSignatureCollective verifier;
    const std::string program = Program("com.velmora.pkgfetcher");
    const uint64_t from = kNow - 2 * kHour;
    EXPECT_EQ(0, verifier.IsValid(program.c_str(), "TEAM123456", from, "com.velmora.pkgfetcher", nullptr));
    EXPECT_EQ(0, verifier.IsValid(program.c_str(), std::list<std::string>{"OTHERTEAM1", "TEAM123456"}, from,
                                  "com.velmora.pkgfetcher", nullptr));
    // The program check refuses; the embedded check has the last word.
    EXPECT_NE(0, verifier.IsValid(program.c_str(), "OTHERTEAM1", from, "com.velmora.pkgfetcher", nullptr));
    // Still holds the program's signing time when the unsigned file is asked about, so the 0 found
    // afterwards shows that the failing call cleared it.
    uint64_t timestamp = 0;
    EXPECT_EQ(0, verifier.GetTimestamp(program.c_str(), timestamp));
    EXPECT_NE(0u, timestamp);

    const std::string plain = Write("notes.txt", "nothing signed here\n");
    EXPECT_EQ(CERTIFICATE_ERROR_NO_TIMESTAMP, verifier.GetTimestamp(plain.c_str(), timestamp));
    EXPECT_EQ(0u, timestamp);
    EXPECT_NE(0, verifier.IsValid(plain.c_str(), nullptr, from, nullptr, nullptr));
}

TEST_F(VerifyFileSignatureTest, CollectiveAcceptsScriptsThroughTheirBlock)
{
    REQUIRE_SYSTEM_KEYCHAIN_STORE();
    CVerifyFileSignatureCollective verifier;
    Signing s;
    // Five seconds ahead of the clock, so the timestamp read back at the end has to be the field's
    // value and not the time of signing. The offset is small enough to stay within the signer's
    // validity.
    s.timestamp = static_cast<uint64_t>(time(nullptr)) + 5;
    const std::string script = Write("tool.sh", Sign(s));
    // Epoch 0 makes the program check refuse everything; the block decides.
    EXPECT_EQ(0, verifier.IsValid(script.c_str(), "TEAM123456", 0, "tool", nullptr));
    EXPECT_EQ(0,
              verifier.IsValid(script.c_str(), std::list<std::string>{}, kNow - 2 * kHour, "tool", nullptr));
    // A version fails both members; the last member's code is the answer.
    EXPECT_EQ(VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED,
              verifier.IsValid(script.c_str(), "TEAM123456", kNow - 2 * kHour, "tool", "1.0"));
    uint64_t timestamp = 0;
    EXPECT_EQ(0, verifier.GetTimestamp(script.c_str(), timestamp));
    EXPECT_EQ(s.timestamp, timestamp);
}

}  // namespace
