/*
 * Compares what COpenSSLCertificate reports about fixture certificates with what the openssl
 * command prints for the same files. The helpers at the top run openssl and cut single values out
 * of its text, and CheckProperties holds a whole property set against them for each row of
 * kCertificates. The remaining tests cover buffer sizing, error codes, ownership, and the effect
 * of the FIPS and strict switches. Those switches are set through static calls and outlast a test,
 * so the test that changes them also sets them back.
 */
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CertFixture.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "CommonCrypt/FipsVerifier.h"
#include "include/ResultCodes.h"

namespace {

// Cuts after the first '=', so serial=0A1B and its newline give 0A1B. With no '=' in the output,
// npos + 1 wraps to 0 and the whole text comes back, to show up in the failed comparison.
std::string OpensslField(const std::string& name, const char* option)
{
    std::string out =
        certtest::Openssl({"x509", "-noout", option, "-in", certtest::Pki::File(name + ".pem")});
    std::string value = out.substr(out.find('=') + 1);
    while (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

std::string Plain(std::string fingerprint)
{
    std::string plain;
    for (char c : fingerprint) {
        if (c != ':') {
            plain.push_back(c);
        }
    }
    return plain;
}

// Lets the date command turn openssl's date text into seconds since 1970, independently of the
// class. The expectation does not stop the helper: if date prints nothing, std::stoll throws.
int64_t TextEpochOf(const std::string& text)
{
    judge::Result r = judge::Run({"date", "-u", "-d", text, "+%s"}, "");
    EXPECT_EQ(0, r.exitStatus) << text;
    return std::stoll(r.out);
}

// The first value of each short attribute name of the subject, as openssl
// prints them one per line (several in one RDN joined by " + ").
std::map<std::string, std::string> SubjectAttributes(const std::string& name)
{
    std::string out =
        certtest::Openssl({"x509", "-noout", "-subject", "-nameopt", "sep_multiline,utf8,sname,dump_unknown",
                           "-in", certtest::Pki::File(name + ".pem")});
    std::map<std::string, std::string> first;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);  // "subject="
    while (std::getline(lines, line)) {
        line = line.substr(line.find_first_not_of(' '));
        size_t start = 0;
        for (;;) {
            // An RDN such as O=Acme + OU=Dev is cut at each three-character separator: plus is 6,
            // start moves from 0 to 9, and the last item runs to the end of the line.
            size_t plus = line.find(" + ", start);
            std::string item =
                line.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
            size_t eq = item.find('=');
            // emplace leaves an existing key alone, so the first value wins when an attribute is
            // repeated.
            first.emplace(item.substr(0, eq), item.substr(eq + 1));
            if (plus == std::string::npos) {
                break;
            }
            start = plus + 3;
        }
    }
    return first;
}

std::string Text(const std::string& name)
{
    return certtest::Openssl({"x509", "-noout", "-text", "-in", certtest::Pki::File(name + ".pem")});
}

// The marker is 13 characters long, so reading starts at the first digit, and stoul stops at the
// blank: Public-Key: (2048 bit) gives 2048. Text without the marker gives 0.
unsigned int KeyBitsFromText(const std::string& text)
{
    size_t at = text.find("Public-Key: (");
    return at == std::string::npos ? 0 : static_cast<unsigned int>(std::stoul(text.substr(at + 13)));
}

// The signature value's hex block at the end of the text printout.
std::string SignatureFromText(const std::string& text)
{
    // The marker is 16 characters long. Everything after it is scanned, so this relies on the
    // signature being printed last; colons, blanks and line ends drop out, and upper case matches
    // HexUpper.
    size_t at = text.find("Signature Value:");
    std::string hex;
    for (char c : text.substr(at + 16)) {
        if (isxdigit(static_cast<unsigned char>(c))) {
            hex.push_back(static_cast<char>(toupper(static_cast<unsigned char>(c))));
        }
    }
    return hex;
}

std::vector<std::string> UrisFromPrintout(const std::string& printout)
{
    std::vector<std::string> uris;
    std::istringstream lines(printout);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find("URI:");
        if (at != std::string::npos) {
            uris.push_back(line.substr(at + 4));
        }
    }
    return uris;
}

// The raw pointer passes to the unique_ptr, so the caller owns the certificate. The expectation
// does not stop the helper, so a failed parse can return null; CheckProperties asserts on that
// before using it.
std::unique_ptr<COpenSSLCertificate> OpenNamedCertificate(const std::string& name)
{
    std::string der = certtest::Pki::Der(name);
    COpenSSLCertificate* cert = nullptr;
    long result = COpenSSLCertUtils::GetOpenSSLCertFromDER(
        static_cast<unsigned int>(der.size()), reinterpret_cast<const unsigned char*>(der.data()), cert);
    EXPECT_EQ(0, result) << name;
    return std::unique_ptr<COpenSSLCertificate>(cert);
}

struct PropertyCase {
    const char* name;
    uint32_t keyType;
    uint32_t certType;
};

// Each name is also the stem of the .pem file given to openssl and the argument to Pki::Der, so a
// new row needs a fixture certificate of that name. Renaming rsaleaf also means changing the
// IPAddr check in CheckProperties, which picks it out by name.
const PropertyCase kCertificates[] = {
    {"root", CERT_KEY_RSA, CERT_TYPE_ROOT},           {"inter", CERT_KEY_EC, CERT_TYPE_CA},
    {"leaf", CERT_KEY_EC, CERT_TYPE_END_ENTITY},      {"rsaleaf", CERT_KEY_RSA, CERT_TYPE_END_ENTITY},
    {"codesign", CERT_KEY_RSA, CERT_TYPE_END_ENTITY}, {"expired", CERT_KEY_EC, CERT_TYPE_END_ENTITY},
    {"future", CERT_KEY_EC, CERT_TYPE_END_ENTITY},    {"odd", CERT_KEY_EC, CERT_TYPE_ROOT},
    {"rsa1024", CERT_KEY_RSA, CERT_TYPE_ROOT},        {"md5", CERT_KEY_RSA, CERT_TYPE_ROOT},
};

// A failed ASSERT leaves only this function, so the loop in the calling test still goes on to the
// next certificate.
void CheckProperties(const PropertyCase& c)
{
    const std::string name = c.name;
    std::unique_ptr<COpenSSLCertificate> cert = OpenNamedCertificate(name);
    ASSERT_TRUE(cert);
    // GetProperties refuses a pointer that is not null, so p has to start as null.
    CERT_PROPERTIES* p = nullptr;
    ASSERT_EQ(0, cert->GetProperties(p));
    ASSERT_NE(nullptr, p);

    EXPECT_EQ(certtest::OpensslName(name, "-subject"), p->SubjectDN);
    EXPECT_EQ(certtest::OpensslName(name, "-issuer"), p->IssuerDN);
    EXPECT_EQ(OpensslField(name, "-serial"), p->Serial);
    EXPECT_EQ(OpensslField(name, "-startdate"), p->ValidFromText);
    EXPECT_EQ(OpensslField(name, "-enddate"), p->ValidToText);
    EXPECT_EQ(TextEpochOf(p->ValidFromText), static_cast<int64_t>(p->ValidFrom));
    EXPECT_EQ(TextEpochOf(p->ValidToText), static_cast<int64_t>(p->ValidTo));
    EXPECT_EQ(Plain(OpensslField(name, "-fingerprint")), p->SHA1Fingerprint);
    std::string md5 = certtest::Openssl(
        {"x509", "-noout", "-fingerprint", "-md5", "-in", certtest::Pki::File(name + ".pem")});
    // 47 characters are 16 two-digit bytes plus 15 colons, which leaves out the newline that
    // follows.
    EXPECT_EQ(Plain(md5.substr(md5.find('=') + 1, 47)), p->MD5Fingerprint);

    const std::string text = Text(name);
    EXPECT_EQ(KeyBitsFromText(text), p->KeySize);
    EXPECT_EQ(c.keyType, p->KeyType);
    EXPECT_EQ(c.certType, p->CertType);
    EXPECT_EQ(SignatureFromText(text),
              certtest::HexUpper(std::string(p->Signature.begin(), p->Signature.end())));
    EXPECT_EQ(certtest::UsageBitsFromPrintout(name), p->KeyUsage);

    std::map<std::string, std::string> attrs = SubjectAttributes(name);
    // Indexing the map with a missing name yields an empty string, so an attribute that the
    // subject lacks is expected as an empty field.
    EXPECT_EQ(attrs["CN"], p->CommonName);
    EXPECT_EQ(attrs["emailAddress"], p->Email);
    EXPECT_EQ(attrs["DC"], p->Domain);
    EXPECT_EQ(attrs["OU"], p->Department);
    EXPECT_EQ(attrs["O"], p->Company);
    EXPECT_EQ(attrs["ST"], p->StateProvince);
    EXPECT_EQ(attrs["C"], p->Country);
    EXPECT_EQ(name == "rsaleaf" ? "10.1.2.3" : "", p->IPAddr);

    std::vector<std::string> dns, email, ip;
    std::string san = certtest::PrintExtension(certtest::Pki::Pem(name), "subjectAltName");
    if (!san.empty()) {
        certtest::SplitPrintout(san, dns, email, ip);
    }
    // Only the expected side is rewritten, so the property list must already hold the spelling
    // that Canonical gives.
    for (std::string& address : ip) {
        address = certtest::Canonical(address);
    }
    EXPECT_EQ(dns, certtest::ToVector(p->DNSNames));
    EXPECT_EQ(email, certtest::ToVector(p->EmailNames));
    EXPECT_EQ(ip, certtest::ToVector(p->IPAddresses));
    EXPECT_EQ(UrisFromPrintout(certtest::PrintExtension(certtest::Pki::Pem(name), "crlDistributionPoints")),
              certtest::ToVector(p->CRLDistPoints));

    EXPECT_EQ(0, cert->FreeProperties(p));
    EXPECT_EQ(nullptr, p);
}

TEST(OpenSSLCertificateProperties, EqualOpensslPrintoutForEveryCertificate)
{
    for (const PropertyCase& c : kCertificates) {
        SCOPED_TRACE(c.name);
        CheckProperties(c);
    }
}

// The DER getters use length both ways: the room in the buffer going in, the size needed coming
// out. A first call with length 0 and no buffer returns the insufficient-buffer code and the size;
// a second call with a buffer of that size fills it.
TEST(OpenSSLCertificate, DerGettersAnswerSizeQueries)
{
    std::unique_ptr<COpenSSLCertificate> cert = OpenNamedCertificate("leaf");
    const std::string der = certtest::Pki::Der("leaf");
    unsigned int length = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, cert->GetCertDER(length, nullptr));
    EXPECT_EQ(der.size(), length);
    std::vector<unsigned char> buffer(length);
    length = static_cast<unsigned int>(buffer.size());
    ASSERT_EQ(0, cert->GetCertDER(length, buffer.data()));
    EXPECT_EQ(der, std::string(buffer.begin(), buffer.end()));

    unsigned int nameLength = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, cert->GetSubjDistNameDER(nameLength, nullptr));
    std::vector<unsigned char> name(nameLength);
    ASSERT_EQ(0, cert->GetSubjDistNameDER(nameLength, name.data()));
    std::string text;
    EXPECT_EQ(0, COpenSSLCertUtils::GetX509NameString(nameLength, name.data(), text));
    EXPECT_EQ(certtest::OpensslName("leaf", "-subject"), text);
    CCertDistName* issuer = nullptr;
    ASSERT_EQ(0, cert->GetIssuerDistName(issuer));
    std::vector<unsigned char> issuerDer;
    issuer->GetDER(issuerDer);
    EXPECT_EQ(0, COpenSSLCertUtils::GetX509NameString(static_cast<unsigned int>(issuerDer.size()),
                                                      issuerDer.data(), text));
    EXPECT_EQ(certtest::OpensslName("leaf", "-issuer"), text);
    delete issuer;
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              cert->callDERFunction(static_cast<COpenSSLCertificate::eOSSLDERAllocFN>(3), length, nullptr));

    long result = -1;
    // The constructor reports through result, which starts at -1 so that a 0 proves it was
    // written. It succeeds without a certificate, and GetCertDER then answers with the
    // null-pointer code.
    COpenSSLCertificate empty(result);
    ASSERT_EQ(0, result);
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, empty.GetCertDER(length, nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, empty.Open(0, reinterpret_cast<const unsigned char*>("")));
    // These three bytes are a SEQUENCE with one byte of content, too short for a certificate. The
    // failed Open also drops the certificate that cert held before, so steps that need the leaf
    // have to come earlier.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              cert->Open(3, reinterpret_cast<const unsigned char*>("\x30\x01\x00")));
    EXPECT_EQ(nullptr, cert->GetX509Cert());
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, empty.Open(nullptr));
}

TEST(OpenSSLCertificate, FingerprintsEntriesAndFipsRules)
{
    std::unique_ptr<COpenSSLCertificate> cert = OpenNamedCertificate("codesign");
    CERT_HASH hash;
    EXPECT_EQ(0, cert->GetFingerprint(hash, HASH_ALG_MD5_SHA1));
    // 36 bytes are the 16 of MD5 plus the 20 of SHA-1.
    EXPECT_EQ(36u, hash.Length);
    std::string sha512;
    EXPECT_EQ(0, cert->GetFingerprint(sha512, HASH_ALG_SHA512));
    std::string printed = certtest::Openssl(
        {"x509", "-noout", "-fingerprint", "-sha512", "-in", certtest::Pki::File("codesign.pem")});
    EXPECT_EQ(Plain(printed.substr(printed.find('=') + 1, 191)), sha512);
    for (int alg : {2, 3, 0, 9}) {
        EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, cert->GetFingerprint(hash, static_cast<eHashAlg>(alg)))
            << alg;
    }
    unsigned int sigLength = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_IMPLEMENTED,
              cert->HashAndSignData(reinterpret_cast<const unsigned char*>("x"), 1, nullptr, sigLength,
                                    HASH_ALG_SHA256));

    // The entry's identity is SHA-1 over the serial number's bytes.
    CERT_ENTRY* entry = nullptr;
    ASSERT_EQ(0, cert->GetEntry(entry));
    std::string serialHex = OpensslField("codesign", "-serial");
    std::string serialBytes;
    // Two hex digits make one byte: 0A1B becomes 0x0A and 0x1B. Hashing the printed text instead
    // would give a different value.
    for (size_t i = 0; i + 1 < serialHex.size(); i += 2) {
        serialBytes.push_back(static_cast<char>(std::stoi(serialHex.substr(i, 2), nullptr, 16)));
    }
    EXPECT_EQ(
        certtest::HexUpper(certtest::Openssl({"dgst", "-sha1", "-binary"}, serialBytes)),
        certtest::HexUpper(std::string(reinterpret_cast<char*>(entry->Hash.Bytes), entry->Hash.Length)));
    EXPECT_EQ(0x10u, entry->StoreType);
    EXPECT_STREQ("Acme Code", entry->CommonName);
    EXPECT_EQ(certtest::OpensslName("codesign", "-subject"), entry->SubjectDN);
    delete entry;
    EXPECT_EQ("OpenSSL", cert->GetStoreTypeText());

    // Forced FIPS mode shows up in two ways: GetProperties still succeeds but leaves the MD5 field
    // empty, while a direct request for an MD5 fingerprint is an error.
    CFipsVerifier::ForceFipsMode(CFipsVerifier::ForcedFipsMode::On);
    CERT_PROPERTIES* p = nullptr;
    EXPECT_EQ(0, cert->GetProperties(p));
    EXPECT_EQ("", p->MD5Fingerprint);
    cert->FreeProperties(p);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert->GetFingerprint(hash, HASH_ALG_MD5));
    EXPECT_TRUE(cert->GetDetailStrings(0x20).empty());
    // With FIPS forced off, the strict switch refuses MD5 by itself; once both are off, the same
    // call gives the 16 bytes.
    CFipsVerifier::ForceFipsMode(CFipsVerifier::ForcedFipsMode::Off);
    CFipsVerifier::SetStrict(true);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert->GetFingerprint(hash, HASH_ALG_MD5));
    CFipsVerifier::SetStrict(false);
    EXPECT_EQ(0, cert->GetFingerprint(hash, HASH_ALG_MD5));
    EXPECT_EQ(16u, hash.Length);
    // The mode goes back to following OpenSSL for tests that run later in this process. An ASSERT
    // added after the first ForceFipsMode call could leave the test early and skip this step.
    CFipsVerifier::ForceFipsMode(CFipsVerifier::ForcedFipsMode::FollowOpenSSL);

    // Any non-null address will do, since GetProperties must reject it without treating it as a
    // property set.
    p = reinterpret_cast<CERT_PROPERTIES*>(&hash);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert->GetProperties(p));
    CERT_PROPERTIES* none = nullptr;
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert->FreeProperties(none));
}

TEST(OpenSSLCertificate, CrlDistributionPointsKeepOnlyReachableUrls)
{
    ScopedTempDir dir;
    X509Ptr x509 = certtest::LoadPem(certtest::MakeSelfSigned(
        dir, "cdp", "/CN=cdp",
        {"crlDistributionPoints=URI:HTTP://CRL.Example.com/A.crl,URI:ldap:///cn=x,URI:ldap://dir.example.com/cn=y,"
         "URI:file:///etc/crl"}));
    ASSERT_TRUE(x509);
    long result = -1;
    COpenSSLCertificate cert(x509.get(), result);
    ASSERT_EQ(0, result);
    CERT_PROPERTIES* p = nullptr;
    ASSERT_EQ(0, cert.GetProperties(p));
    EXPECT_EQ((std::list<std::string>{"HTTP://CRL.Example.com/A.crl", "ldap://dir.example.com/cn=y"}),
              p->CRLDistPoints);
    cert.FreeProperties(p);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, COpenSSLCertificate::processCRLDistributionPoint(nullptr, p));
}

}  // namespace

// A certificate whose properties cannot all be read (an Ed25519 key, a type
// the key query refuses) gives the error and leaves the caller's pointer
// null: nothing half made reaches the caller or is left behind (the
// sanitizer build catches a leak).
TEST(OpenSSLCertificate, PropertiesThatFailPartWayAreNotHandedOut)
{
    ScopedTempDir dir;
    certtest::Openssl({"req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout", dir.file("ed.key"), "-out",
                       dir.file("ed.pem"), "-subj", "/CN=ed25519", "-days", "30"});
    X509Ptr x509 = certtest::LoadPem(ReadFileBytes(dir.file("ed.pem")));
    ASSERT_TRUE(x509);
    long result = -1;
    // The constructor accepts this certificate; the unsupported key is first reported by
    // GetProperties.
    COpenSSLCertificate cert(x509.get(), result);
    ASSERT_EQ(0, result);
    CERT_PROPERTIES* properties = nullptr;
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_KEYTYPE, cert.GetProperties(properties));
    EXPECT_EQ(nullptr, properties);
}
