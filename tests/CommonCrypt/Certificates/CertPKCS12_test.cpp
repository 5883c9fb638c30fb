/*
 * Checks CCertPKCS12OpenSSL against bundles made by the openssl command line, so that a second
 * implementation judges both what the class reads and what it writes. Certificates and keys come
 * from the test PKI, openssl wraps them into a bundle, and a holder is built from its bytes and a
 * password. What the holder rebuilds goes back through openssl and is compared by subjects,
 * encryption algorithm and key. The tests also pin where an error surfaces: construction reports 0
 * even for a wrong password, and the later calls that need the contents fail. A holder needs a
 * live session key to keep its password, so a ScopedSessionKey must come first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "CertFixture.h"
#include "CommonCrypt/Certificates/CertPKCS12OpenSSL.h"
#include "include/ResultCodes.h"
#include "support/ScopedSessionKey.h"

namespace {

using Password = CCertPKCS12Base::Password;

// Goes by the string's length, not by a terminator, so the zero bytes that DER contains survive.
std::vector<unsigned char> Pkcs12Bytes(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// A bundle of the leaf, its key and the given CA files, made by openssl.
std::string MakeBundle(const ScopedTempDir& dir, const std::vector<std::string>& cas, bool legacy)
{
    // PEM blocks can simply be joined, so a single -certfile argument carries however many CAs the
    // caller names.
    std::string chain;
    for (const std::string& ca : cas) {
        chain += certtest::Pki::Pem(ca);
    }
    WriteFileBytes(dir.file("chain.pem"), chain);
    // The "pass:" prefix tells openssl that the rest is the password itself, here s3cret, "odd"
    // with its comma, space and quotes. The same text is in the fixture's m_password, and the two
    // must change together.
    std::vector<std::string> args = {"pkcs12",   "-export",
                                     "-inkey",   certtest::Pki::File("leaf.key"),
                                     "-in",      certtest::Pki::File("leaf.pem"),
                                     "-passout", "pass:s3cret, \"odd\""};
    // With no CA the option is left out and the empty chain.pem goes unused.
    if (!cas.empty()) {
        args.push_back("-certfile");
        args.push_back(dir.file("chain.pem"));
    }
    // In OpenSSL 3 this option selects the older encryption algorithms in place of the current
    // defaults.
    if (legacy) {
        args.push_back("-legacy");
    }
    return certtest::Openssl(args);
}

// openssl's -info printout of a bundle; the algorithm lines go to stderr.
std::string Info(const ScopedTempDir& dir, const std::string& bundle, const std::string& password)
{
    // The password goes through a file because the command below is a shell string, where its
    // spaces and quotes would need escaping.
    WriteFileBytes(dir.file("pass"), password);
    judge::Result r = judge::Run(
        {"bash", "-c", "openssl pkcs12 -info -nokeys -passin file:" + dir.file("pass") + " 2>&1"}, bundle);
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_EQ(0, r.exitStatus) << r.out;
    return r.out;
}

// The subjects of the certificates in a printout, in order.

std::vector<std::string> Pkcs12Subjects(const std::string& info)
{
    std::vector<std::string> subjects;
    size_t at = 0;
    // The 8 is the length of "subject=". For "subject=CN = a" and a newline, at is 0 and end is
    // 14, so substr(8, 6) yields "CN = a". If the last line has no newline, end is npos, the rest
    // of the text is taken and the next search ends the loop.
    while ((at = info.find("subject=", at)) != std::string::npos) {
        size_t end = info.find('\n', at);
        subjects.push_back(info.substr(at + 8, end - at - 8));
        at = end;
    }
    return subjects;
}

// Has openssl print the subject from the PEM file of each name, so both sides of the comparison
// use the same formatting and no subject text is written into the tests.
std::vector<std::string> ExpectedSubjects(const std::vector<std::string>& names)
{
    std::vector<std::string> subjects;
    for (const std::string& name : names) {
        std::string out =
            certtest::Openssl({"x509", "-noout", "-subject", "-in", certtest::Pki::File(name + ".pem")});
        subjects.push_back(out.substr(8, out.find('\n') - 8));
    }
    return subjects;
}

// The session key is a member, so it exists before the test body builds a holder and outlives the
// holders local to that body.
class CertPKCS12 : public ::testing::Test {
protected:
    ScopedSessionKey m_key;
    ScopedTempDir m_dir;
    const std::string m_password = "s3cret, \"odd\"";
};

// Six runs: three sets of CAs, each bundled with the default and with the legacy algorithms. The
// root must go while the leaf, its key and the intermediate stay, and the result must use triple
// DES whichever algorithms the source used.
TEST_F(CertPKCS12, StripRootKeepsLeafKeyAndIntermediatesWithAndWithoutLegacy)
{
    ASSERT_EQ(0, m_key.result());
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy);
        // cas is what goes into the bundle beside the leaf, kept is what must be left. The last
        // row has no root at all, and StripRoot must still return 0 for it.
        const struct {
            std::vector<std::string> cas;
            std::vector<std::string> kept;
        } cases[] = {
            {{"inter", "root"}, {"leaf", "inter"}},
            {{"root"}, {"leaf"}},
            {{}, {"leaf"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.cas.size());
            std::string bundle = MakeBundle(m_dir, c.cas, legacy);
            // Starts at a value that is not success, so the check below passes only if the
            // constructor writes its result.
            long result = -1;
            CCertPKCS12OpenSSL holder(result, Pkcs12Bytes(bundle), Password(m_password.c_str()));
            ASSERT_EQ(0, result);
            // StripRoot changes what the holder has, so it must run before GetPKCS12Der, which
            // then encodes the bundle without the root.
            ASSERT_EQ(0, holder.StripRoot());
            std::vector<unsigned char> der;
            ASSERT_EQ(0, holder.GetPKCS12Der(der));
            const std::string rebuilt(der.begin(), der.end());

            std::string info = Info(m_dir, rebuilt, m_password);
            std::vector<std::string> subjects = Pkcs12Subjects(info);
            std::vector<std::string> expected = ExpectedSubjects(c.kept);
            // Sorted because the order inside the bundle is not under test. A missing, extra or
            // doubled certificate still shows, since the lists keep duplicates.
            std::sort(subjects.begin(), subjects.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(expected, subjects);
            EXPECT_NE(std::string::npos, info.find("pbeWithSHA1And3-KeyTripleDES-CBC")) << info;

            // Reading needs no -legacy here, even where the source bundle was made with it. Both
            // keys are then turned into DER, so that bag attributes and PEM wrapping play no part
            // in the comparison.
            std::string key =
                certtest::Openssl({"pkcs12", "-nocerts", "-nodes", "-passin", "pass:" + m_password}, rebuilt);
            EXPECT_EQ(certtest::Openssl({"pkey", "-outform", "DER", "-in", certtest::Pki::File("leaf.key")}),
                      certtest::Openssl({"pkey", "-outform", "DER"}, key));

            // Filled beforehand, so a GetPassword that returned 0 without writing would be
            // noticed.
            Password password("stale");
            EXPECT_EQ(0, holder.GetPassword(password));
            EXPECT_STREQ(m_password.c_str(), password.c_str());
        }
    }
}

// Follows one holder through a series of failures. Construction with a wrong password gives 0 and
// the error appears only in StripRoot, so callers must not take a zero result as proof of the
// password.
TEST(CertPKCS12Holder, WrongPasswordOpensButCannotBeCracked)
{
    ScopedSessionKey key;
    ASSERT_EQ(0, key.result());
    ScopedTempDir dir;
    std::string bundle = MakeBundle(dir, {"inter", "root"}, false);
    long result = -1;
    CCertPKCS12OpenSSL holder(result, Pkcs12Bytes(bundle), Password("wrong"));
    EXPECT_EQ(0, result);
    EXPECT_EQ(CERTPKCS12_ERROR_OPENSSL_LIB, holder.StripRoot());

    std::list<std::vector<unsigned char>> none;
    // The certificate is good and the key is empty: a missing part is a bad parameter, whereas
    // bytes that are there but cannot be used give other errors.
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER,
              holder.OpenPKCS12(Password("x"), Pkcs12Bytes(certtest::Pki::Der("leaf")), {}, none, none));
    // Starts with one byte to show that a failing GetPKCS12Der also clears its output. At this
    // point the holder has no bundle to give.
    std::vector<unsigned char> der = {1};
    EXPECT_EQ(CERTPKCS12_ERROR_NOT_INITIALIZED, holder.GetPKCS12Der(der));
    EXPECT_TRUE(der.empty());
    // Empty input is refused as a parameter, while bytes that are not a bundle get as far as the
    // OpenSSL error.
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER, holder.OpenPKCS12(Password("x"), std::vector<unsigned char>()));
    EXPECT_EQ(CERTPKCS12_ERROR_OPENSSL_LIB, holder.OpenPKCS12(Password("x"), Pkcs12Bytes("not a bundle")));

    // IsRootCert judges the certificate passed in, so it works although the holder has no bundle.
    // The flag goes from true to false between the calls, which shows that the second one writes
    // it.
    bool isRoot = false;
    EXPECT_EQ(0, holder.IsRootCert(Pkcs12Bytes(certtest::Pki::Der("root")), isRoot));
    EXPECT_TRUE(isRoot);
    EXPECT_EQ(0, holder.IsRootCert(Pkcs12Bytes(certtest::Pki::Der("inter")), isRoot));
    EXPECT_FALSE(isRoot);
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER, holder.IsRootCert({}, isRoot));
}

// The password check tells a wrong password from a right one without
// cracking the bundle; a bundle made with no password or no MAC at all
// (openssl's -passout pass: and -nomac) is not refused.
TEST(CertPKCS12Holder, PasswordCheckAgainstTheBundleMac)
{
    ScopedSessionKey key;
    ASSERT_EQ(0, key.result());
    const std::vector<std::string> make = {"pkcs12", "-export",
                                           "-inkey", certtest::Pki::File("leaf.key"),
                                           "-in",    certtest::Pki::File("leaf.pem")};
    // Takes a copy of the common arguments for each bundle, so the options of one do not leak into
    // the next.
    auto made = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = make;
        args.insert(args.end(), extra.begin(), extra.end());
        return certtest::Openssl(args);
    };
    const std::string withPassword = made({"-passout", "pass:s3cret, \"odd\""});
    const std::string withoutPassword = made({"-passout", "pass:"});
    const std::string withoutMac = made({"-passout", "pass:s3cret", "-nomac"});
    // The empty password matches only the bundle made with an empty one. Without a MAC there is
    // nothing to check against, so even "wrong" counts as a match.
    const struct {
        const char* what;
        const std::string& bundle;
        const char* password;
        bool matches;
    } cases[] = {
        {"right", withPassword, "s3cret, \"odd\"", true},    {"wrong", withPassword, "s3cret", false},
        {"empty for a password", withPassword, "", false},   {"empty for none", withoutPassword, "", true},
        {"some for none", withoutPassword, "s3cret", false}, {"no MAC", withoutMac, "wrong", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        long result = -1;
        CCertPKCS12OpenSSL holder(result, Pkcs12Bytes(c.bundle), Password(c.password));
        ASSERT_EQ(0, result);
        // Starts as the opposite of the expected answer, so a call that returned 0 without setting
        // it would fail. A mismatch is an answer and not an error: VerifyPassword returns 0 in all
        // six rows.
        bool matches = !c.matches;
        EXPECT_EQ(0, holder.VerifyPassword(matches));
        EXPECT_EQ(c.matches, matches);
    }
}

// No ScopedSessionKey here, while the bundle and its password are good. Create must then fail and
// leave the pointer null, so the caller has nothing to delete.
TEST(CertPKCS12Holder, NeedsTheSessionKeyToHoldThePassword)
{
    ScopedTempDir dir;
    std::string bundle = MakeBundle(dir, {}, false);
    CCertPKCS12OpenSSL* holder = nullptr;
    EXPECT_NE(0, CCertPKCS12OpenSSL::Create(holder, Pkcs12Bytes(bundle), Password("s3cret, \"odd\"")));
    EXPECT_EQ(nullptr, holder);
}

// A bundle built from parts refuses a damaged key or certificate, and one
// made elsewhere without its key or its certificate cracks into nothing.
// Each refusal comes after something was already read (the sanitizer
// build's leak check walks every row).
TEST(CertPKCS12Holder, DamagedPartsAndBundlesLackingAPartAreRefused)
{
    ScopedSessionKey sessionKey;
    ASSERT_EQ(0, sessionKey.result());
    const std::vector<unsigned char> cert = Pkcs12Bytes(certtest::Pki::Der("leaf"));
    const std::vector<unsigned char> key =
        Pkcs12Bytes(certtest::Openssl({"pkey", "-outform", "DER", "-in", certtest::Pki::File("leaf.key")}));
    const std::vector<unsigned char> otherKey =
        Pkcs12Bytes(certtest::Openssl({"pkey", "-outform", "DER", "-in", certtest::Pki::File("odd.key")}));
    // Begins like real DER: 30 opens a SEQUENCE and 82 01 10 announces 0x0110, or 272, content
    // bytes, but only 8 follow. The space after \x10 also ends the hex escape.
    const std::vector<unsigned char> damaged = Pkcs12Bytes("\x30\x82\x01\x10 not DER");
    // One good and one damaged CA go into all four rows. The last row succeeds, so the damaged one
    // cannot be what makes the others fail.
    const std::list<std::vector<unsigned char>> cas = {Pkcs12Bytes(certtest::Pki::Der("inter")), damaged};
    const std::list<std::vector<unsigned char>> none;
    ScopedTempDir dir;
    // Each holder starts with this good bundle, so the rows below also show that a failed
    // OpenPKCS12 does not leave the earlier contents in place.
    const std::vector<unsigned char> first = Pkcs12Bytes(MakeBundle(dir, {}, false));
    const struct {
        const char* what;
        const std::vector<unsigned char>& cert;
        const std::vector<unsigned char>& key;
        long expected;
    } parts[] = {
        {"a damaged key", cert, damaged, CERTPKCS12_ERROR_NULL_POINTER},
        {"a good key and a damaged certificate", damaged, key, CERTPKCS12_ERROR_NULL_POINTER},
        {"a key of another certificate", cert, otherKey, CERTPKCS12_ERROR_OPENSSL_LIB},
        {"a matching pair: the damaged CA is skipped", cert, key, 0},
    };
    for (const auto& p : parts) {
        SCOPED_TRACE(p.what);
        long result = -1;
        CCertPKCS12OpenSSL holder(result, first, Password("s3cret, \"odd\""));
        ASSERT_EQ(0, result);
        EXPECT_EQ(p.expected, holder.OpenPKCS12(Password("pw"), p.cert, p.key, cas, none));
        std::vector<unsigned char> certOut, keyOut;
        std::list<std::vector<unsigned char>> caOut, rootOut;
        // After a failed open there is nothing to crack, so the error is "not initialized" and not
        // the one that OpenPKCS12 gave.
        EXPECT_EQ(p.expected == 0 ? 0 : CERTPKCS12_ERROR_NOT_INITIALIZED,
                  holder.GetPKCS12Cracked(certOut, keyOut, caOut, rootOut));
        if (p.expected == 0) {
            EXPECT_EQ(cert, certOut);
            EXPECT_EQ(std::list<std::vector<unsigned char>>{Pkcs12Bytes(certtest::Pki::Der("inter"))}, caOut);
            EXPECT_TRUE(rootOut.empty());
        }
    }

    // The trailing underscore is needed because export is a C++ keyword.
    const std::vector<std::string> export_ = {"pkcs12", "-export", "-passout", "pass:pw"};
    auto made = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = export_;
        args.insert(args.end(), extra.begin(), extra.end());
        return certtest::Openssl(args);
    };
    // Both bundles are well formed and open with result 0. What they lack is found only when they
    // are cracked, and the outputs must then stay empty.
    const struct {
        const char* what;
        std::string bundle;
    } lacking[] = {
        {"no key", made({"-nokeys", "-in", certtest::Pki::File("leaf.pem")})},
        {"no certificate", made({"-nocerts", "-inkey", certtest::Pki::File("leaf.key")})},
    };
    for (const auto& l : lacking) {
        SCOPED_TRACE(l.what);
        long result = -1;
        CCertPKCS12OpenSSL holder(result, Pkcs12Bytes(l.bundle), Password("pw"));
        ASSERT_EQ(0, result);
        std::vector<unsigned char> certOut, keyOut;
        std::list<std::vector<unsigned char>> caOut, rootOut;
        EXPECT_EQ(CERTPKCS12_ERROR_OPENSSL_LIB, holder.GetPKCS12Cracked(certOut, keyOut, caOut, rootOut));
        EXPECT_TRUE(certOut.empty());
        EXPECT_TRUE(keyOut.empty());
    }
}

}  // namespace
