// Keys, subject names, PKCS#10 requests, certificates and the authorisation
// blob of the SCEP library; the openssl command judges what it produces.

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <string>

#include "CommonCrypt/SCEP/libscep/ScepTestSupport.h"
#include "support/CapturingLogger.h"
#include "support/ScopedTempDir.h"

namespace {

// Takes subject texts, extension settings and an authorisation blob through the library and checks
// what comes out: names, PKCS#10 requests, certificates and extension configurations. Most tests
// build an X509_NAME, pass it to a request or certificate builder together with the shared RSA
// key, then read the result back as PEM through the openssl command or straight through OpenSSL
// calls. Refusals are recognised by a null result and, in many cases, by a message in a
// ScopedLogCapture. The suite initialises the library once, and each test frees what it made
// except the shared key, which later tests still use.
class ScepRequests : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_init()); }
};

// Returns the raw content of the extension's OCTET STRING, without decoding what is inside. A
// missing extension gives an empty text and leaves critical untouched, so a caller that reads
// critical must set it first.
std::string ExtensionValue(X509_REQ* request, int nid, int* critical)
{
    STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request);
    // The -1 makes the search start before the first extension; a negative result means there is
    // none.
    int index = X509v3_get_ext_by_NID(extensions, nid, -1);
    std::string value;
    if (index >= 0) {
        X509_EXTENSION* ext = X509v3_get_ext(extensions, index);
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
        // The data still belongs to the extension, so it is copied before the stack is freed. The
        // length is passed explicitly because the content is binary and may hold zero bytes.
        value.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                     static_cast<size_t>(ASN1_STRING_length(data)));
        *critical = X509_EXTENSION_get_critical(ext);
    }
    // X509_REQ_get_extensions decodes a fresh stack for its caller, so both the stack and its
    // elements are released here.
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    return value;
}

}  // namespace

// Covers which flaws refuse a whole subject and which only drop one attribute. An unknown type, or
// an empty value with more text after it, is skipped with a message; a text that ends inside an
// element is refused. The element numbers in the messages count from 0, so "/CN=a/O" fails at #1.
// A lone "/" is accepted as an empty name.
TEST_F(ScepRequests, SubjectTextsParseIntoRelativeNames)
{
    struct Case {
        const char* text;
        const char* expected;  // RFC 2253 form, most specific first; null for a refusal
        // Null means that the row makes no demand on the log.
        const char* logged;
    } cases[] = {
        {"/CN=a\\/b+OU=x/O=y", "O=y,OU=x+CN=a/b", nullptr},
        {"/XX=1/CN=a", "CN=a", "Subject Attribute XX has no known NID, skipped"},
        {"/CN=a/O=/OU=b", "OU=b,CN=a", "No value provided for Subject Attribute O, skipped"},
        {"/", "", nullptr},
        {"/2.5.4.3=dotted", "CN=dotted", nullptr},
        {"CN=a", nullptr, "Subject does not start with '/'."},
        {"/CN=", nullptr, "end of string encountered while processing type of subject name element #0"},
        {"/CN=a/O", nullptr, "end of string encountered while processing type of subject name element #1"},
        {"/CN=a\\", nullptr, "escape character at end of string"},
    };
    // In the first row the C++ literal holds one backslash, so the slash after it stays in the
    // value a/b, and the plus puts OU into the same relative name as CN. RFC 2253 printing runs
    // backwards through the entries, which gives O=y, then OU=x+CN=a/b.
    for (const Case& c : cases) {
        ScopedLogCapture capture;
        X509_NAME* name = scep_x509_name_create(c.text);
        if (c.expected == nullptr) {
            EXPECT_EQ(nullptr, name) << c.text;
        } else {
            ASSERT_NE(nullptr, name) << c.text;
            EXPECT_EQ(c.expected, sceptest::NameText(name)) << c.text;
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(capture.logger().Contains(c.logged)) << c.text;
        }
        // Freeing a null name does nothing, so the refused rows pass through here too.
        X509_NAME_free(name);
    }
    // openssl builds the same multi-valued name from the same text.
    X509_NAME* name = scep_x509_name_create("/CN=a\\/b+OU=x/O=y");
    ASSERT_NE(nullptr, name);
    X509_REQ* request = p10_enrollment_request_new(sceptest::SharedKey(), SCEP_HASH_SHA256, name, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr);
    ASSERT_NE(nullptr, request);
    std::string ours =
        sceptest::Openssl({"req", "-noout", "-subject", "-nameopt", "RFC2253"}, sceptest::ToPem(request));
    // The order inside the multi-valued part differs from the table above because this name has
    // been through DER, which sorts a SET by encoded bytes. The OU entry (30 08 ...) is shorter
    // than the CN entry (30 0A ...) and sorts first, so backward printing shows CN before OU.
    EXPECT_EQ("subject=O=y,CN=a/b+OU=x\n", ours);
    X509_REQ_free(request);
    X509_NAME_free(name);
}

// Passes null for every optional text, so the usages found in the output are the builder's own
// defaults, both marked critical.
TEST_F(ScepRequests, DefaultRequestVerifiesWithDefaultUsagesAndNoPassword)
{
    ScopedLogCapture capture;
    EVP_PKEY* shortKey = rsa_keypair_new(512);
    ASSERT_NE(nullptr, shortKey);
    // The 512 bits asked for are raised to 2048 without an error; the "Public-Key" check below
    // confirms the size in the finished request.
    EXPECT_EQ(2048, EVP_PKEY_get_bits(shortKey));
    X509_NAME* name = scep_x509_cn_name_create("device-1");
    X509_REQ* request = p10_enrollment_request_new(shortKey, SCEP_HASH_SHA256, name, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, 0, 0, nullptr);
    ASSERT_NE(nullptr, request);
    std::string text = sceptest::Openssl({"req", "-verify", "-noout", "-text"}, sceptest::ToPem(request));
    const char* expected[] = {
        "X509v3 Key Usage: critical\n",
        "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment\n",
        "X509v3 Extended Key Usage: critical\n",
        "TLS Web Server Authentication, TLS Web Client Authentication\n",
    };
    for (const char* line : expected) {
        EXPECT_NE(std::string::npos, text.find(line)) << line << text;
    }
    EXPECT_EQ(std::string::npos, text.find("challengePassword")) << text;
    EXPECT_NE(std::string::npos, text.find("Public-Key: (2048 bit)")) << text;
    X509_REQ_free(request);
    X509_NAME_free(name);
    keypair_destroy(shortKey);
}

// Fills in every optional argument, so each one has to show up in the finished request, either in
// openssl's text or in the raw extension bytes.
TEST_F(ScepRequests, GivenPasswordValidityAltNameAndAuthzReachTheRequest)
{
    X509_NAME* name = scep_x509_cn_name_create("device-2");
    unsigned char blob[] = {1, 2, 3, 4};
    scep_authz* authz = scep_authz_create(blob, sizeof(blob), 1);
    X509_REQ* request = p10_enrollment_request_new(sceptest::SharedKey(), SCEP_HASH_SHA1, name, "s3cret",
                                                   authz, "digitalSignature", "clientAuth", "CA:FALSE", 300,
                                                   1, "DNS:device-2.example");
    ASSERT_NE(nullptr, request);
    std::string text = sceptest::Openssl({"req", "-verify", "-noout", "-text"}, sceptest::ToPem(request));
    EXPECT_NE(std::string::npos, text.find("challengePassword        :s3cret")) << text;
    EXPECT_NE(std::string::npos, text.find("DNS:device-2.example")) << text;
    EXPECT_NE(std::string::npos, text.find("X509v3 Subject Key Identifier")) << text;
    EXPECT_NE(std::string::npos, text.find("X509v3 Basic Constraints")) << text;

    // Starts at -1 so that the 0 expected below can only come from an extension that was really
    // found.
    int critical = -1;
    // The validity of 300 is 0x012C and is stored as the two bare bytes 01 2C, high byte first,
    // with no ASN.1 INTEGER header around them. The length 2 is given explicitly to build the
    // expected binary text.
    EXPECT_EQ(std::string("\x01\x2C", 2),
              ExtensionValue(request, scep_oid_nid(SCEP_OID_VALIDITY), &critical));
    EXPECT_EQ(0, critical);

    // Reads the blob back out of the request. The record returned is released separately from the
    // one passed in, so there is one destroy call for each.
    scep_authz* back = scep_X509_REQ_get_authz(request);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(blob), sizeof(blob)),
              std::string(reinterpret_cast<const char*>(scep_authz_data_get(back)),
                          static_cast<size_t>(scep_authz_length_get(back))));
    // This is the 1 given as the last argument of scep_authz_create; the flag travels with the
    // blob.
    EXPECT_EQ(1u, back->critical);
    scep_authz_destroy(back);
    scep_authz_destroy(authz);
    X509_REQ_free(request);

    // No validity, no extension.
    request = p10_enrollment_request_new(sceptest::SharedKey(), SCEP_HASH_SHA1, name, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, 0, 0, nullptr);
    ASSERT_NE(nullptr, request);
    EXPECT_EQ("", ExtensionValue(request, scep_oid_nid(SCEP_OID_VALIDITY), &critical));
    X509_REQ_free(request);
    X509_NAME_free(name);
}

// Three causes of refusal: a key usage text that has the critical marker but names no usage, a
// hash identifier the library does not accept, and a missing subject name.
TEST_F(ScepRequests, RefusedRequestsGiveNone)
{
    X509_NAME* name = scep_x509_cn_name_create("device-3");
    ScopedLogCapture capture;
    EXPECT_EQ(nullptr, p10_enrollment_request_new(sceptest::SharedKey(), SCEP_HASH_SHA1, name, nullptr,
                                                  nullptr, "critical", nullptr, nullptr, 0, 0, nullptr));
    // Checked before the next two calls, which run under the same capture, so the message must
    // come from the key usage refusal.
    EXPECT_TRUE(capture.logger().Contains("failed to generate certificate request"));
    EXPECT_EQ(nullptr, p10_enrollment_request_new(sceptest::SharedKey(), 9, name, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, 0, 0, nullptr));
    EXPECT_EQ(nullptr, p10_enrollment_request_new(sceptest::SharedKey(), SCEP_HASH_SHA1, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr));
    X509_NAME_free(name);
}

// A refusal after some extensions were made lets go of them and of the
// half-built request or certificate (the sanitizer build's leak check walks
// each row).
TEST_F(ScepRequests, DamagedExtensionTextsAreRefusedPartWayThrough)
{
    X509_NAME* name = scep_x509_cn_name_create("device-4");
    const struct {
        const char* what;
        const char* basicConstraints;
        const char* subjectAltName;
    } requests[] = {
        {"an unknown basic constraint after both usages", "CA:MAYBE", nullptr},
        {"an alternative name without a type, after every other extension", "CA:FALSE", "device-4"},
    };
    // The 300 and the password are given in both rows, so the request already has other content
    // when the bad text is reached.
    for (const auto& r : requests) {
        ScopedLogCapture capture;
        EXPECT_EQ(nullptr,
                  p10_enrollment_request_new(sceptest::SharedKey(), SCEP_HASH_SHA256, name, "s3cret", nullptr, nullptr,
                                             nullptr, r.basicConstraints, 300, 1, r.subjectAltName))
            << r.what;
        EXPECT_TRUE(capture.logger().Contains("failed to generate certificate request")) << r.what;
    }

    {
        // A line that opens a section and never closes it.
        ScopedLogCapture capture;
        // The broken text goes in as the alternative name, yet the failure comes from loading the
        // whole configuration, before any extension is built.
        EXPECT_EQ(nullptr, create_ext_nconf("s", nullptr, nullptr, nullptr, nullptr, "DNS:x\n[broken"));
        EXPECT_TRUE(capture.logger().Contains("could not load extension configuration"));
    }

    // The configuration loads; its key usage is no usage at all.
    CONF* conf = create_ext_nconf("s", "critical,bogusUsage", nullptr, nullptr, nullptr, nullptr);
    // A configuration that loads is not yet known to be usable: usage names are judged only when
    // the extensions are built for a certificate. Both certificate builders below must therefore
    // refuse this one.
    ASSERT_NE(nullptr, conf);
    ASN1_INTEGER* serial = scep_x509_int_create(9);
    {
        ScopedLogCapture capture;
        EXPECT_EQ(nullptr, scep_x509_create(serial, name, sceptest::SharedKey(), 0, nullptr, conf, "s"));
        EXPECT_TRUE(capture.logger().Contains("error setting extensions"));
    }
    EXPECT_EQ(nullptr,
              scep_x509_selfsigned_create(serial, name, sceptest::SharedKey(), 0, SCEP_HASH_SHA256, conf, "s"));
    // The refused calls did not take over the serial, the name or the configuration, so they are
    // still freed here.
    ASN1_INTEGER_free(serial);
    NCONF_free(conf);
    X509_NAME_free(name);
}

TEST_F(ScepRequests, CertificatesAreSignedByTheirIssuer)
{
    ScopedLogCapture capture;
    ASN1_INTEGER* serial = scep_x509_int_create(7);
    X509_NAME* caName = scep_x509_cn_name_create("Test CA");
    CONF* conf = create_ext_nconf("ca_ext", nullptr, nullptr, "CA:TRUE", nullptr, nullptr);
    ASSERT_NE(nullptr, conf);
    X509* ca = scep_x509_selfsigned_create(serial, caName, sceptest::SharedKey(), 3600, SCEP_HASH_SHA256,
                                           conf, "ca_ext");
    ASSERT_NE(nullptr, ca);
    ScopedTempDir dir;
    WriteFileBytes(dir.file("ca.pem"), sceptest::ToPem(ca));
    // A self-signed CA certificate is its own trust anchor, so it is verified against itself. The
    // check is the exit status that Openssl expects to be 0; the printed text is not used.
    sceptest::Openssl({"verify", "-CAfile", dir.file("ca.pem"), dir.file("ca.pem")});

    // An issuer without a subject key identifier still signs, without an authority key identifier.
    X509_NAME* leafName = scep_x509_cn_name_create("leaf");
    X509* bare = scep_x509_create(serial, caName, sceptest::SharedKey(), 0, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, bare);
    // X509_delete_ext only detaches the extension and hands it to the caller, who has to free it.
    X509_EXTENSION_free(X509_delete_ext(bare, X509_get_ext_by_NID(bare, NID_subject_key_identifier, -1)));
    X509* leaf = scep_x509_create(serial, leafName, sceptest::SharedKey(), 0, nullptr, nullptr, nullptr);
    // The issuer's name and extensions come from bare while the signature is made with the key
    // passed beside it, so the two must belong together.
    ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_x509_sign_cert(leaf, bare, sceptest::SharedKey(), SCEP_HASH_SHA256));
    EXPECT_TRUE(capture.logger().Contains("issuer cert does not have subject-keyid"));
    // A negative index means the leaf has no authority key identifier.
    EXPECT_LT(X509_get_ext_by_NID(leaf, NID_authority_key_identifier, -1), 0);
    // X509_verify checks only the signature against the key, not dates or a chain, so it suits a
    // leaf whose issuer is not a complete CA.
    EXPECT_EQ(1, X509_verify(leaf, sceptest::SharedKey()));
    // A missing issuer is an error return; the leaf stays with the caller and is freed below.
    EXPECT_EQ(-1, scep_x509_sign_cert(leaf, nullptr, sceptest::SharedKey(), SCEP_HASH_SHA256));

    X509_free(leaf);
    X509_free(bare);
    X509_free(ca);
    NCONF_free(conf);
    X509_NAME_free(leafName);
    X509_NAME_free(caName);
    ASN1_INTEGER_free(serial);
}

// An unmarked key usage gets the critical prefix and a warning; one already marked is kept as it
// is, without a second prefix or a warning.
TEST_F(ScepRequests, ExtensionConfigurationMarksUsagesCritical)
{
    struct Case {
        const char* keyUsage;
        const char* expected;
        bool warns;
    } cases[] = {
        {"digitalSignature", "critical,digitalSignature", true},
        {"critical,digitalSignature", "critical,digitalSignature", false},
    };
    for (const Case& c : cases) {
        // A new capture for each row keeps the first row's warning from being seen in the second,
        // where none may appear.
        ScopedLogCapture capture;
        CONF* conf = create_ext_nconf("s", c.keyUsage, nullptr, nullptr, nullptr, "DNS:x");
        ASSERT_NE(nullptr, conf);
        // NCONF_get_string returns a pointer into the configuration, so conf is freed only after
        // all comparisons.
        const char* value = NCONF_get_string(conf, "s", "keyUsage");
        EXPECT_STREQ(c.expected, value);
        // This entry was not asked for: the builder adds the subject key identifier itself.
        EXPECT_STREQ("hash", NCONF_get_string(conf, "s", "subjectKeyIdentifier"));
        EXPECT_STREQ("DNS:x", NCONF_get_string(conf, "s", "subjectAltName"));
        EXPECT_EQ(c.warns, capture.logger().Contains("key usage requested is not marked critical."));
        NCONF_free(conf);
    }
}

// Follows the reference count: 1 after creation, 2 after scep_authz_ref, 1 after the first
// destroy, and released by the second. Each reference needs exactly one destroy.
TEST_F(ScepRequests, AuthzRecordLivesUntilItsLastReference)
{
    unsigned char blob[] = {9};
    scep_authz* authz = scep_authz_create(blob, 1, 0);
    ASSERT_NE(nullptr, authz);
    scep_authz_ref(authz);  // a request takes it
    scep_authz_destroy(authz);  // the request's clean-up
    // Reading the record is still valid here because the creator's reference keeps it alive.
    EXPECT_EQ(1u, authz->refs);
    EXPECT_EQ(1, scep_authz_length_get(authz));
    scep_authz_destroy(authz);  // the creator's: released (ASan would see a leak otherwise)
    // The getters accept a null record and answer with no data and length 0.
    EXPECT_EQ(nullptr, scep_authz_data_get(nullptr));
    EXPECT_EQ(0, scep_authz_length_get(nullptr));
}
