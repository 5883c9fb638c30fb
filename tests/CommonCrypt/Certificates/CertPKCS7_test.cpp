/*
 * Tests CCertPKCS7 as a writer and a reader of certificate chains, with openssl making or printing
 * the other side. A holder is built from a list of certificates, from DER bytes or empty, and its
 * contents come back as an encoded chain, a list of DER certificates or an X509 stack. Order must
 * survive in both directions. Constructors report through a long passed by reference, which
 * several tests reuse from one holder to the next, so it has to be checked right after each
 * construction. Ownership differs by call: the stack of GetX509Stack stays with the holder, while
 * that of GetX509StackAlloc is the caller's to free.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "CertFixture.h"
#include "CommonCrypt/Certificates/CertPKCS7.h"
#include "CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "include/ResultCodes.h"

namespace {

std::vector<unsigned char> Pkcs7Bytes(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// The subjects openssl prints for the certificates of a DER PKCS#7, in order.
std::vector<std::string> PrintedSubjects(const std::vector<unsigned char>& der)
{
    // The DER goes in on standard input, and -noout drops the PEM blocks, leaving the subject and
    // issuer lines to search.
    std::string out = certtest::Openssl({"pkcs7", "-inform", "DER", "-print_certs", "-noout"},
                                        std::string(der.begin(), der.end()));
    std::vector<std::string> subjects;
    size_t at = 0;
    while ((at = out.find("subject=", at)) != std::string::npos) {
        size_t end = out.find('\n', at);
        // Skips the 8 characters of "subject=" and stops before the newline.
        subjects.push_back(out.substr(at + 8, end - at - 8));
        at = end;
    }
    return subjects;
}

// Printed by openssl as well, so the text has the same form as in PrintedSubjects and can be
// compared as a string.
std::string Subject(const std::string& name)
{
    std::string out =
        certtest::Openssl({"x509", "-noout", "-subject", "-in", certtest::Pki::File(name + ".pem")});
    return out.substr(8, out.find('\n') - 8);
}

TEST(CertPKCS7, ChainFromCertificatesReadsBackInOrderSkippingNulls)
{
    std::list<CCertificate*> certs;
    // The empty name stands for a null entry. Four entries go in and three certificates must come
    // out, with the null between leaf and inter leaving no trace.
    for (const char* name : {"leaf", "", "inter", "root"}) {
        if (*name == '\0') {
            certs.push_back(nullptr);
            continue;
        }
        // x509 goes out of scope at the end of each pass, while the object made from it is used
        // after the loop.
        X509Ptr x509 = certtest::Pki::Load(name);
        long result = -1;
        certs.push_back(new COpenSSLCertificate(x509.get(), result));
        ASSERT_EQ(0, result);
    }
    long result = -1;
    CCertPKCS7 holder(result, certs);
    ASSERT_EQ(0, result);
    std::vector<unsigned char> der;
    ASSERT_EQ(0, holder.GetPKCS7(der));
    EXPECT_EQ((std::vector<std::string>{Subject("leaf"), Subject("inter"), Subject("root")}),
              PrintedSubjects(der));

    std::list<std::vector<unsigned char>> list;
    ASSERT_EQ(0, holder.GetDERCertList(list));
    // Subjects alone could match for a certificate that was re-encoded differently, so the bytes
    // are compared too.
    EXPECT_EQ((std::list<std::vector<unsigned char>>{Pkcs7Bytes(certtest::Pki::Der("leaf")),
                                                     Pkcs7Bytes(certtest::Pki::Der("inter")),
                                                     Pkcs7Bytes(certtest::Pki::Der("root"))}),
              list);
    // The list and its objects stay the test's own, and the holder is destroyed only after them.
    // Deleting the null entry does nothing, so it needs no check.
    for (CCertificate* cert : certs) {
        delete cert;
    }
    // A list with no entries is refused, unlike one in which a null stands beside real
    // certificates.
    std::list<CCertificate*> none;
    CCertPKCS7 empty(result, none);
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, result);
}

TEST(CertPKCS7, ReadsOpensslMadeChainsAndHandsOutStacks)
{
    ScopedTempDir dir;
    // The intermediate comes first, so a reader that sorted the chain leaf first would fail the
    // comparison below.
    WriteFileBytes(dir.file("chain.pem"), certtest::Pki::Pem("inter") + certtest::Pki::Pem("leaf"));
    std::string p7 =
        certtest::Openssl({"crl2pkcs7", "-nocrl", "-certfile", dir.file("chain.pem"), "-outform", "DER"});
    // Declared outside the block so that it can be used once the holder is gone.
    STACK_OF(X509)* copies = nullptr;
    {
        long result = -1;
        CCertPKCS7 holder(result, Pkcs7Bytes(p7));
        ASSERT_EQ(0, result);
        std::list<std::vector<unsigned char>> list;
        ASSERT_EQ(0, holder.GetDERCertList(list));
        EXPECT_EQ((std::list<std::vector<unsigned char>>{Pkcs7Bytes(certtest::Pki::Der("inter")),
                                                         Pkcs7Bytes(certtest::Pki::Der("leaf"))}),
                  list);

        // The pointer has to be null on entry. A second call with a pointer already set is refused
        // and leaves it alone. This stack is not freed here, because it belongs to the holder.
        STACK_OF(X509)* own = nullptr;
        ASSERT_EQ(0, holder.GetX509Stack(own));
        EXPECT_EQ(2, sk_X509_num(own));
        STACK_OF(X509)* notNull = own;
        EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, holder.GetX509Stack(notNull));
        EXPECT_EQ(own, notNull);
        ASSERT_EQ(0, holder.GetX509StackAlloc(copies));
    }
    // The copies outlive the holder.
    ASSERT_EQ(2, sk_X509_num(copies));
    // With a null pointer i2d_X509 allocates the buffer itself, which is why OPENSSL_free releases
    // it. Index 1 is the leaf, as the intermediate went in first.
    unsigned char* der = nullptr;
    int size = i2d_X509(sk_X509_value(copies, 1), &der);
    EXPECT_EQ(certtest::Pki::Der("leaf"),
              std::string(reinterpret_cast<char*>(der), static_cast<size_t>(size)));
    OPENSSL_free(der);
    // Frees the certificates along with the stack; sk_X509_free would release the stack alone.
    sk_X509_pop_free(copies, X509_free);
}

// An empty chain is valid when a new holder encodes it or when its DER is read back, although
// building a holder from an empty list is an error.
TEST(CertPKCS7, FreshHolderEncodesAnEmptyChain)
{
    long result = -1;
    CCertPKCS7 holder(result);
    ASSERT_EQ(0, result);
    std::vector<unsigned char> der;
    ASSERT_EQ(0, holder.GetPKCS7(der));
    judge::Result printed = judge::Run({"openssl", "pkcs7", "-inform", "DER", "-print_certs"},
                                       std::string(der.begin(), der.end()));
    EXPECT_EQ(0, printed.exitStatus);
    EXPECT_EQ(std::string::npos, printed.out.find("subject="));

    CCertPKCS7 reread(result, der);
    ASSERT_EQ(0, result);
    // Holds one entry beforehand, so the check below shows that GetDERCertList empties the list
    // even when it has nothing to add.
    std::list<std::vector<unsigned char>> list = {{1}};
    EXPECT_EQ(0, reread.GetDERCertList(list));
    EXPECT_TRUE(list.empty());

    std::string leaf = certtest::Pki::Der("leaf");
    EXPECT_EQ(0, holder.AddCertToPKCS7(static_cast<uint32_t>(leaf.size()),
                                       reinterpret_cast<const unsigned char*>(leaf.data())));
    // Drops the leaf just added and leaves the holder usable, since reading it afterwards gives 0
    // and an empty list.
    EXPECT_EQ(0, holder.Reset());
    ASSERT_EQ(0, holder.GetDERCertList(list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, holder.AddCertToPKCS7(0, nullptr));
    // The length is given as 3 because the bytes contain a zero. They form a SEQUENCE with one
    // content byte, which is no certificate, and the error is of the CERTIFICATE family and not of
    // the PKCS7 one.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              holder.AddCertToPKCS7(3, reinterpret_cast<const unsigned char*>("\x30\x01\x00")));
}

TEST(CertPKCS7, RefusesOtherContentAndBadBytes)
{
    long result = -1;
    CCertPKCS7 empty(result, std::vector<unsigned char>());
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, result);
    CCertPKCS7 garbage(result, Pkcs7Bytes("garbage"));
    EXPECT_EQ(CERTPKCS7_ERROR_OPENSSL_LIB, result);

    // Encrypted content is proper PKCS#7 but of the enveloped type, not the signed type that
    // carries chains. The constructor therefore accepts it, and the three readers refuse it by
    // type.
    std::string enveloped = certtest::Openssl(
        {"smime", "-encrypt", "-binary", "-outform", "DER", "-aes256", certtest::Pki::File("rsaleaf.pem")},
        "secret");
    CCertPKCS7 holder(result, Pkcs7Bytes(enveloped));
    ASSERT_EQ(0, result);
    std::list<std::vector<unsigned char>> list;
    EXPECT_EQ(CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE, holder.GetDERCertList(list));
    // Null on entry, so the refusals cannot come from the rule against a pointer already set.
    STACK_OF(X509)* stack = nullptr;
    EXPECT_EQ(CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE, holder.GetX509Stack(stack));
    EXPECT_EQ(CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE, holder.GetX509StackAlloc(stack));
    EXPECT_EQ(nullptr, stack);
}

}  // namespace
