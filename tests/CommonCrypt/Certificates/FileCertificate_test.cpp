/*
 * Checks certificate objects built from PEM files: chain verification with its reason bits, pin
 * matching, type detection and signing with a key file. Much of the expected behaviour is
 * confirmed by running the openssl command on the same files. Certificates come from a shared set
 * and from an extra set made once per process, and one name lookup serves both. Before each
 * verification the certificate is given its trusted set, its offered intermediates and its pins,
 * and the verification uses up the trusted set. Signing follows a fixed order: ask for the size,
 * allocate, then sign.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CertFixture.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "CommonCrypt/Certificates/FileCertificate.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "include/ResultCodes.h"

namespace {

// Certificates made here besides the shared ones: a self-signed server, a
// certificate issued by an end entity, a copy with a broken signature, and
// an encrypted copy of a key.
class ExtraFiles {
public:
    // The set is made on the first call and kept until the process ends. Initialisation of a local
    // static runs once even when several threads arrive together, so the openssl runs are not
    // repeated.
    static const ScopedTempDir& Dir()
    {
        // Has to come before the next static, whose initialiser writes into this directory.
        static ScopedTempDir dir;
        static const bool made = [] {
            certtest::MakeSelfSigned(dir, "self", "/CN=self.example.com",
                                     {"subjectAltName=DNS:self.example.com"});
            // Issued by notca, whose basic constraints say it is no CA.
            WriteFileBytes(dir.file("notca.ext"), "basicConstraints=CA:FALSE\n");
            // Keys and requests for both names come first, because sub can be signed only after
            // notca.pem exists.
            for (const char* name : {"notca", "sub"}) {
                certtest::Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                   "-nodes", "-keyout", dir.file(std::string(name) + ".key"), "-out",
                                   dir.file(std::string(name) + ".csr"), "-subj",
                                   std::string("/CN=") + name});
            }
            // The root signs notca together with the extension that denies it CA rights, and notca
            // then signs sub all the same. The chain sub, notca, root therefore has good
            // signatures and fails on the CA check alone. Explicit serial numbers avoid the need
            // for a serial file beside the issuer.
            certtest::Openssl({"x509", "-req", "-in", dir.file("notca.csr"), "-CA",
                               certtest::Pki::File("root.pem"), "-CAkey", certtest::Pki::File("root.key"),
                               "-set_serial", "9", "-days", "30", "-extfile", dir.file("notca.ext"), "-out",
                               dir.file("notca.pem")});
            certtest::Openssl({"x509", "-req", "-in", dir.file("sub.csr"), "-CA", dir.file("notca.pem"),
                               "-CAkey", dir.file("notca.key"), "-set_serial", "10", "-days", "30", "-out",
                               dir.file("sub.pem")});
            // The last DER byte lies in the signature value.
            std::string der = certtest::Pki::Der("rsaleaf");
            // Flipping one bit keeps the length and the DER structure, so the copy still parses
            // and just its signature check fails.
            der.back() = static_cast<char>(der.back() ^ 0x01);
            std::string pem = certtest::Openssl({"x509", "-inform", "DER"}, der);
            WriteFileBytes(dir.file("tampered.pem"), pem);
            // This is the same key as rsaleaf.key, so it matches the rsaleaf certificate and the
            // password alone decides whether signing works.
            certtest::Openssl({"pkey", "-in", certtest::Pki::File("rsaleaf.key"), "-aes256", "-passout",
                               "pass:s3cret", "-out", dir.file("rsaleaf-enc.key")});
            // The value carries no information; it exists so that the work above can hang on a
            // static initialiser.
            return true;
        }();
        (void)made;
        return dir;
    }
    // Joins a name to the directory without checking that the file exists; the key-failure test
    // relies on this for none.key.
    static std::string File(const std::string& name) { return Dir().file(name); }
};

// Where a name is found: the shared PKI or the extra set.
std::string PemPath(const std::string& name)
{
    // A certificate added to the extra set must be named here as well, or it is looked for in the
    // shared set. Keys are not resolved through this list.
    static const std::vector<std::string> extra = {"self", "notca", "sub", "tampered"};
    for (const std::string& e : extra) {
        if (e == name) {
            return ExtraFiles::File(name + ".pem");
        }
    }
    return certtest::Pki::File(name + ".pem");
}

// Builds a certificate in the user file store. Without a key path it stands for a peer's
// certificate, which can be verified but has no private key to sign with.
std::unique_ptr<CFileCertificate> Make(const std::string& name, const std::string& keyPath = "")
{
    X509Ptr x509 = certtest::LoadPem(ReadFileBytes(PemPath(name)));
    EXPECT_NE(nullptr, x509);
    long result = -1;
    // The X509 is merely lent to the constructor and is released when this function returns, so
    // the certificate must keep its own hold on it.
    std::unique_ptr<CFileCertificate> cert(
        new CFileCertificate(result, CERT_STORE_PEM_FILE_USER, x509.get(), PemPath(name), keyPath));
    EXPECT_EQ(0, result);
    return cert;
}

// An empty list of names gives an empty stack, not a null one; the concurrency test builds one for
// its job without trust.
X509StackPtr Stack(const std::vector<std::string>& names)
{
    X509StackPtr stack(sk_X509_new_null());
    for (const std::string& name : names) {
        // sk_X509_push stores the pointer without adding a reference, so release() passes
        // ownership to the stack. Using get() here would leave the stack with a freed certificate.
        sk_X509_push(stack.get(), certtest::LoadPem(ReadFileBytes(PemPath(name))).release());
    }
    return stack;
}

// Resolves the name through PemPath, so it serves the extra certificates too; notca is offered as
// an intermediate this way.
std::string FileDerOf(const std::string& name)
{
    return certtest::Openssl({"x509", "-outform", "DER", "-in", PemPath(name)});
}

// One row drives two checks: result and reasons are for Verify, opensslError is for the openssl
// command. They may disagree on purpose: expired_code_signing and leaf_trusted_without_issuer pass
// in Verify while openssl rejects them.
struct VerifyCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* label;
    const char* leaf;
    std::vector<std::string> trusted;
    // Offered certificates help to build the chain but lend it no trust.
    std::vector<std::string> untrusted;
    eCertContextID context;
    // Rows whose context is not TLS server leave this empty, since no host name is compared for
    // them.
    const char* serverName;
    long result;
    uint32_t reasons;
    // openssl verify on the same files, same purpose and security level:
    // empty when it accepts, else words from its error text.
    const char* opensslError;
};

class FileCertificateVerify : public ::testing::TestWithParam<VerifyCase> {};

// Runs Verify in the process first, then gives the same certificates to openssl verify with
// options derived from the row's context. A wrong expectation in the table thus has to get past
// two independent verifiers.
TEST_P(FileCertificateVerify, ReasonBitsAgreeWithOpensslVerify)
{
    const VerifyCase& c = GetParam();
    std::unique_ptr<CFileCertificate> cert = Make(c.leaf);
    // With no trusted names SetTrusted is not called at all, so those rows cover a certificate
    // that was never given a trusted set.
    if (!c.trusted.empty()) {
        X509StackPtr trusted = Stack(c.trusted);
        ASSERT_EQ(0, cert->SetTrusted(trusted.get()));
    }
    for (const std::string& name : c.untrusted) {
        std::string der = FileDerOf(name);
        ASSERT_EQ(0, cert->AddVerificationCert(certtest::L(der), certtest::U(der)));
    }
    uint32_t reasons = 0;
    EXPECT_EQ(c.result, cert->Verify(c.context, false, c.serverName, reasons));
    EXPECT_EQ(c.reasons, reasons);

    ScopedTempDir dir;
    // Through a shell so that openssl's error lines, written to stderr, are read too.
    std::vector<std::string> argv = {"sh",         "-c",         "exec \"$@\" 2>&1", "sh",
                                     "openssl",    "verify",     "-auth_level",      "2",
                                     "-no-CApath", "-no-CAstore"};
    // Level 2 in the arguments above asks for 112 bits of security. A 1024-bit RSA key offers
    // about 80, which is why openssl calls the key of weak_key_trusted too weak even though that
    // certificate is itself trusted.
    std::string caFile;
    // openssl reads several certificates from one file, so the PEM texts are simply joined.
    for (const std::string& name : c.trusted) {
        caFile += ReadFileBytes(PemPath(name));
    }
    // The default directory and store are already switched off; here the default file is replaced
    // or switched off too. Otherwise a CA installed on the machine could change the outcome, above
    // all in the rows that expect no trusted root.
    if (!caFile.empty()) {
        WriteFileBytes(dir.file("ca.pem"), caFile);
        argv.insert(argv.end(), {"-CAfile", dir.file("ca.pem")});
    } else {
        argv.push_back("-no-CAfile");
    }
    std::string chain;
    for (const std::string& name : c.untrusted) {
        chain += ReadFileBytes(PemPath(name));
    }
    if (!chain.empty()) {
        WriteFileBytes(dir.file("chain.pem"), chain);
        argv.insert(argv.end(), {"-untrusted", dir.file("chain.pem")});
    }
    // CERT_CONTEXT_ANY is judged as a server certificate too. For IPsec and code signing no
    // purpose is passed, so openssl raises no objection on that ground.
    if (c.context == CERT_CONTEXT_ANY || c.context == CERT_CONTEXT_TLS_SERVER) {
        argv.insert(argv.end(), {"-purpose", "sslserver"});
    }
    // Limited to this context because the other rows have an empty server name.
    if (c.context == CERT_CONTEXT_TLS_SERVER) {
        argv.insert(argv.end(), {"-verify_hostname", c.serverName});
    }
    argv.push_back(PemPath(c.leaf));
    judge::Result r = judge::Run(argv, "");
    // A row gives a few words of the message, not the whole line, so the text around them is free
    // to differ.
    if (std::string(c.opensslError).empty()) {
        EXPECT_EQ(0, r.exitStatus) << r.out;
    } else {
        EXPECT_NE(0, r.exitStatus);
        EXPECT_NE(std::string::npos, r.out.find(c.opensslError)) << r.out;
    }
}

const uint32_t kUntrusted = CONFIRM_REASON_UNTRUSTED_SOURCE;

// The rows show how findings map to results. One that the user may accept gives the ask-user code
// and its bit, as an expired certificate does. A broken signature or a weak key gives the plain
// failure code and no bit, so reasons of 0 does not mean success. A wrong name alone has its own
// code. For code signing an expired certificate passes, though openssl objects to its dates.
INSTANTIATE_TEST_SUITE_P(
    Chains, FileCertificateVerify,
    ::testing::Values(
        VerifyCase{
            "trusted", "leaf", {"root"}, {"inter"}, CERT_CONTEXT_TLS_SERVER, "vpn.example.com", 0, 0, ""},
        VerifyCase{"wrong_name",
                   "leaf",
                   {"root"},
                   {"inter"},
                   CERT_CONTEXT_TLS_SERVER,
                   "other.example.com",
                   CERTIFICATE_ERROR_VERIFY_NAME_FAILED,
                   CONFIRM_REASON_NAME_MISMATCH,
                   "hostname mismatch"},
        VerifyCase{"no_root",
                   "leaf",
                   {},
                   {"inter"},
                   CERT_CONTEXT_TLS_SERVER,
                   "vpn.example.com",
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
                   kUntrusted,
                   "local issuer"},
        VerifyCase{"no_intermediate",
                   "leaf",
                   {"root"},
                   {},
                   CERT_CONTEXT_TLS_SERVER,
                   "vpn.example.com",
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
                   kUntrusted,
                   "unable to"},
        VerifyCase{"expired",
                   "expired",
                   {"root"},
                   {},
                   CERT_CONTEXT_ANY,
                   "",
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
                   CONFIRM_REASON_EXPIRED,
                   "expired"},
        VerifyCase{
            "expired_code_signing", "expired", {"root"}, {}, CERT_CONTEXT_CODE_SIGNING, "", 0, 0, "expired"},
        VerifyCase{"not_yet_valid",
                   "future",
                   {"root"},
                   {},
                   CERT_CONTEXT_ANY,
                   "",
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
                   CONFIRM_REASON_NOT_YET_VALID,
                   "not yet valid"},
        VerifyCase{"tampered",
                   "tampered",
                   {"root"},
                   {},
                   CERT_CONTEXT_ANY,
                   "",
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED,
                   0,
                   "signature failure"},
        VerifyCase{"issuer_not_ca",
                   "sub",
                   {"root"},
                   {"notca"},
                   CERT_CONTEXT_IPSEC,
                   "",
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
                   kUntrusted,
                   "invalid CA"},
        VerifyCase{"weak_key_trusted",
                   "rsa1024",
                   {"rsa1024"},
                   {},
                   CERT_CONTEXT_IPSEC,
                   "",
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED,
                   0,
                   "too weak"},
        // A certificate placed among the trusted ones needs no issuer.
        VerifyCase{"leaf_trusted_without_issuer",
                   "leaf",
                   {"leaf"},
                   {},
                   CERT_CONTEXT_TLS_SERVER,
                   "vpn.example.com",
                   0,
                   0,
                   "local issuer"},
        VerifyCase{"self_signed_trusted",
                   "self",
                   {"self"},
                   {},
                   CERT_CONTEXT_TLS_SERVER,
                   "self.example.com",
                   0,
                   0,
                   ""},
        VerifyCase{"self_signed_untrusted",
                   "self",
                   {},
                   {},
                   CERT_CONTEXT_TLS_SERVER,
                   "self.example.com",
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
                   kUntrusted,
                   "self"}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.label); });

// Upper-case hex SHA-512 of a certificate's DER SubjectPublicKeyInfo, by openssl.
std::string FilePinOf(const std::string& name)
{
    // The pin covers the public key alone, so a certificate renewed with the same key keeps its
    // pin. openssl prints the key as PEM, which is turned into DER because the hash is taken over
    // those bytes.
    std::string pub = certtest::Openssl({"x509", "-noout", "-pubkey", "-in", PemPath(name)});
    std::string der = certtest::Openssl({"pkey", "-pubin", "-outform", "DER"}, pub);
    std::string line = certtest::Openssl({"dgst", "-sha512", "-r"}, der);
    // With -r the line starts with the hash, followed by a space and the input's name. The text
    // before the first space is thus the hash, 128 digits for SHA-512.
    std::string hex = line.substr(0, line.find(' '));
    for (char& ch : hex) {
        // The inner cast keeps the argument of toupper in its valid range where char is signed.
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    }
    return hex;
}

// The chain is leaf, inter, root. Pinning inter or root is enough although the leaf's own key is
// not pinned; the pin of rsaleaf, which is outside the chain, gives a mismatch even though the
// chain is trusted and the name fits.
TEST(FileCertificatePins, AnyChainPinMatchesElseMismatchBit)
{
    // The first row has the same chain and name as wrong_name in the table above. With a matching
    // pin it ends in the ask-user code instead of the name-failure code, with the same reason bit.
    struct {
        std::list<std::string> pins;
        const char* serverName;
        long result;
        uint32_t reasons;
    } cases[] = {
        // An intermediate's pin counts; the name finding stays for the user.
        {{FilePinOf("inter")},
         "other.example.com",
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
         CONFIRM_REASON_NAME_MISMATCH},
        {{FilePinOf("root")}, "vpn.example.com", 0, 0},
        {{FilePinOf("rsaleaf")},
         "vpn.example.com",
         CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
         CONFIRM_REASON_PIN_MISMATCH},
    };
    std::string interDer = FileDerOf("inter");
    for (const auto& c : cases) {
        std::unique_ptr<CFileCertificate> cert = Make("leaf");
        // Verify takes no chain material itself, so the pins, the trusted set and the intermediate
        // must all be in place before it is called.
        cert->SetCertificatePinList(c.pins);
        X509StackPtr trusted = Stack({"root"});
        ASSERT_EQ(0, cert->SetTrusted(trusted.get()));
        ASSERT_EQ(0, cert->AddVerificationCert(certtest::L(interDer), certtest::U(interDer)));
        uint32_t reasons = 0;
        EXPECT_EQ(c.result, cert->Verify(CERT_CONTEXT_TLS_SERVER, false, c.serverName, reasons))
            << c.serverName;
        EXPECT_EQ(c.reasons, reasons);
    }
}

// The two verifications below pass the same arguments. The first uses up the trusted set, so the
// second finds no trusted root and reports an untrusted source. A caller has to call SetTrusted
// again before each verification.
TEST(FileCertificate, TrustedSetServesOneVerificationOnly)
{
    std::unique_ptr<CFileCertificate> cert = Make("leaf");
    X509StackPtr trusted = Stack({"root"});
    ASSERT_EQ(0, cert->SetTrusted(trusted.get()));
    std::string interDer = FileDerOf("inter");
    ASSERT_EQ(0, cert->AddVerificationCert(certtest::L(interDer), certtest::U(interDer)));
    // Garbage offered as an intermediate is ignored.
    ASSERT_EQ(0, cert->AddVerificationCert(3, certtest::U(std::string("abc"))));
    // A null pointer is a caller's error and is refused, unlike bytes that merely fail to parse.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert->AddVerificationCert(3, nullptr));

    uint32_t reasons = 0;
    EXPECT_EQ(0, cert->Verify(CERT_CONTEXT_TLS_SERVER, false, "vpn.example.com", reasons));
    EXPECT_EQ(0u, reasons);
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
              cert->Verify(CERT_CONTEXT_TLS_SERVER, false, "vpn.example.com", reasons));
    EXPECT_EQ(kUntrusted, reasons);
    // Null is refused, not taken as an empty trusted set.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert->SetTrusted(nullptr));

    // This constructor is given no certificate, so until Open succeeds there is nothing to verify.
    // That has its own code, distinct from a failed chain.
    long result = -1;
    CFileCertificate empty(result, CERT_STORE_PEM_FILE_USER);
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED, empty.Verify(CERT_CONTEXT_ANY, false, "", reasons));
}

// Verifications on several threads keep their findings apart: each
// thread's certificate has its own reason, and no other one's leaks in.
TEST(FileCertificate, ConcurrentVerificationsKeepTheirOwnBits)
{
    struct Job {
        const char* leaf;
        std::vector<std::string> trusted;
        uint32_t reasons;
    };
    // The last two jobs share a leaf and differ only in trust, and the last one expects no bit at
    // all, so a bit leaking in from another thread would show there.
    const Job jobs[] = {{"expired", {"root"}, CONFIRM_REASON_EXPIRED},
                        {"future", {"root"}, CONFIRM_REASON_NOT_YET_VALID},
                        {"rsaleaf", {}, kUntrusted},
                        {"rsaleaf", {"root"}, 0}};
    // Certificates and stacks are made up front: the fixture helpers are
    // not meant for threads.
    std::vector<std::vector<std::unique_ptr<CFileCertificate>>> certs(4);
    std::vector<X509StackPtr> trusted;
    for (size_t j = 0; j < 4; ++j) {
        trusted.push_back(Stack(jobs[j].trusted));
        // 25 certificates for each of 4 jobs make 100 verifications, which gives the threads time
        // to overlap.
        for (int i = 0; i < 25; ++i) {
            certs[j].push_back(Make(jobs[j].leaf));
        }
    }
    // Each thread writes to its own element, so no lock is needed. The counts are compared on the
    // main thread after the joins.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (size_t j = 0; j < 4; ++j) {
        // The index is captured by value because the loop changes it while the threads run.
        // Everything else is captured by reference and must outlive the joins below.
        threads.emplace_back([&, j] {
            for (std::unique_ptr<CFileCertificate>& cert : certs[j]) {
                if (!jobs[j].trusted.empty()) {
                    // One stack serves the 25 certificates of this job in turn, so SetTrusted must
                    // not take ownership of it.
                    cert->SetTrusted(trusted[j].get());
                }
                uint32_t reasons = 0;
                cert->Verify(CERT_CONTEXT_ANY, false, "", reasons);
                // Counts certificates whose bits differ from the job's in any way, whether a bit
                // is missing or added.
                mismatches[j] += reasons != jobs[j].reasons ? 1 : 0;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), mismatches);
}

// The key path is what separates a peer's certificate from one's own: root is typed as a root with
// a key path and as a server without one. Given a key path, the certificate's own content decides
// between root, CA and end entity.
TEST(FileCertificate, TypeStoreAndOpenFromDer)
{
    // Without a key file a certificate can only be a peer's.
    struct {
        const char* name;
        bool withKey;
        eCertType type;
    } cases[] = {
        {"root", true, CERT_TYPE_ROOT},
        {"root", false, CERT_TYPE_SERVER},
        {"inter", true, CERT_TYPE_CA},
        {"rsaleaf", true, CERT_TYPE_END_ENTITY},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CFileCertificate> cert =
            Make(c.name, c.withKey ? certtest::Pki::File(std::string(c.name) + ".key") : "");
        eCertType type = CERT_TYPE_NOT_DETERMINED;
        ASSERT_EQ(0, cert->GetCertType(type)) << c.name;
        EXPECT_EQ(c.type, type) << c.name << " " << c.withKey;
        // The certificate allocates the properties and takes them back through FreeProperties,
        // whereas the entry further down is released with a plain delete.
        CERT_PROPERTIES* properties = nullptr;
        ASSERT_EQ(0, cert->GetProperties(properties));
        EXPECT_EQ(static_cast<uint32_t>(c.type), properties->CertType);
        cert->FreeProperties(properties);
    }

    // An object made without content is valid and waits for Open. The refused call with no bytes
    // does not spoil it for the second attempt.
    long result = -1;
    CFileCertificate cert(result, CERT_STORE_PEM_FILE_MACHINE);
    ASSERT_EQ(0, result);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert.Open(0, nullptr));
    std::string der = FileDerOf("inter");
    ASSERT_EQ(0, cert.Open(certtest::L(der), certtest::U(der)));
    eCertType type = CERT_TYPE_NOT_DETERMINED;
    ASSERT_EQ(0, cert.GetCertType(type));
    // inter is a CA certificate, but opened from bytes it has no key path, so it counts as a
    // server's.
    EXPECT_EQ(CERT_TYPE_SERVER, type);
    EXPECT_EQ(CERT_STORE_PEM_FILE_MACHINE, cert.GetStoreType());
    CERT_ENTRY* entry = nullptr;
    ASSERT_EQ(0, cert.GetEntry(entry));
    EXPECT_EQ(static_cast<uint32_t>(CERT_STORE_PEM_FILE_MACHINE), entry->StoreType);
    delete entry;
    unsigned int length = 0;
    // With length 0 and no buffer the call is a size query: it stores the needed size in length
    // and still returns the insufficient-buffer code, so that code is the expected answer here.
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, cert.GetCertDER(length, nullptr));
    EXPECT_EQ(der.size(), length);
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_IMPLEMENTED, cert.DeleteFromStore());
}

// The size is passed explicitly, so zero bytes in the data are hashed too. The result is 32 raw
// bytes, not hex text.
std::string Sha256(const std::string& data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(certtest::U(data), data.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

// The key is taken from the certificate and not from the key file, so a signature made with a key
// that does not belong to the certificate would fail the check.
std::string PublicKeyFile(const ScopedTempDir& dir, const std::string& name)
{
    std::string path = dir.file(name + ".pub");
    WriteFileBytes(path, certtest::Openssl({"x509", "-noout", "-pubkey", "-in", PemPath(name)}));
    return path;
}

// openssl's DER form of a raw r || s signature.
std::string DerFromRaw(const std::string& raw)
{
    // openssl expects an ECDSA signature as a DER sequence of two integers, while the raw form is
    // r and s at fixed width, end to end. A raw signature of 64 bytes splits into 32 for each.
    std::vector<unsigned char> der;
    EXPECT_EQ(
        0, COpenSSLCertUtils::GetECDSASigFromRawSig(std::vector<unsigned char>(raw.begin(), raw.end()), der));
    return std::string(der.begin(), der.end());
}

// Each key signs twice, once over a digest made here and once over the data with the certificate
// doing the hashing. openssl then checks both signatures with the certificate's public key.
TEST(FileCertificateSign, SignaturesVerifyWithOpenssl)
{
    struct {
        const char* name;
        bool ec;
        unsigned int size;  // the size query's answer
    } cases[] = {{"rsaleaf", false, 256}, {"leaf", true, 0}};
    const std::string data = "client hello transcript";
    const std::string digest = Sha256(data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        std::string pub = PublicKeyFile(dir, c.name);
        std::unique_ptr<CFileCertificate> cert =
            Make(c.name, certtest::Pki::File(std::string(c.name) + ".key"));

        // Length 0 with a null buffer asks for the size; the answer then sizes the buffer for the
        // real call.
        unsigned int length = 0;
        ASSERT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
                  cert->SignHash(certtest::U(digest), certtest::L(digest), nullptr, length, HASH_ALG_SHA256));
        // A zero in the table leaves the query's answer unchecked. For RSA it is the size of a
        // 2048-bit modulus, 2048 / 8 = 256 bytes; for EC just the final length is compared.
        if (c.size != 0) {
            EXPECT_EQ(c.size, length);
        }
        std::vector<unsigned char> signature(length);
        ASSERT_EQ(0, cert->SignHash(certtest::U(digest), certtest::L(digest), signature.data(), length,
                                    HASH_ALG_SHA256));
        // The signing call updates length, so only that many bytes of the buffer belong to the
        // signature.
        std::string sig(signature.begin(), signature.begin() + length);
        WriteFileBytes(dir.file("digest"), digest);
        if (c.ec) {
            EXPECT_EQ(64u, length);
            WriteFileBytes(dir.file("sig"), DerFromRaw(sig));
            // pkeyutl is given the digest and does not hash its input again, so it checks exactly
            // the bytes that SignHash received.
            judge::Result r = judge::Run({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub, "-in",
                                          dir.file("digest"), "-sigfile", dir.file("sig")},
                                         "");
            EXPECT_EQ(0, r.exitStatus) << r.out;
        } else {
            // The digest bytes are signed bare: recovering gives them back.
            WriteFileBytes(dir.file("sig"), sig);
            EXPECT_EQ(digest, certtest::Openssl({"pkeyutl", "-verifyrecover", "-pubin", "-inkey", pub, "-in",
                                                 dir.file("sig")}));
        }

        // Has to go back to 0, since a null buffer with any other length would not be a size
        // query. For RSA this signature differs in form from the one above: openssl dgst expects
        // the hash algorithm to be named inside the padding and would reject a bare digest.
        length = 0;
        ASSERT_EQ(
            CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
            cert->HashAndSignData(certtest::U(data), certtest::L(data), nullptr, length, HASH_ALG_SHA256));
        // Resizes and clears the buffer, so no byte of the first signature can be mistaken for
        // part of the second.
        signature.assign(length, 0);
        ASSERT_EQ(0, cert->HashAndSignData(certtest::U(data), certtest::L(data), signature.data(), length,
                                           HASH_ALG_SHA256));
        sig.assign(signature.begin(), signature.begin() + length);
        WriteFileBytes(dir.file("sig"), c.ec ? DerFromRaw(sig) : sig);
        WriteFileBytes(dir.file("data"), data);
        // Unlike pkeyutl, dgst hashes the data file itself, so this also confirms that the
        // certificate hashed with SHA-256.
        judge::Result r = judge::Run(
            {"openssl", "dgst", "-sha256", "-verify", pub, "-signature", dir.file("sig"), dir.file("data")},
            "");
        EXPECT_EQ(0, r.exitStatus) << r.out;
    }
}

// The key file comes into play at signing, not at construction: Make succeeds in every row, even
// for a missing file, and the failure shows in the result of SignHash. A bad password, a foreign
// key and a missing file have distinct codes.
TEST(FileCertificateSign, KeyFileFailures)
{
    const std::string digest = Sha256("x");
    struct {
        const char* keyPath;
        const char* password;  // null: none set
        long result;
    } cases[] = {
        {"rsaleaf-enc.key", nullptr, CERTIFICATE_ERROR_BAD_PASSWORD},
        {"rsaleaf-enc.key", "wrong", CERTIFICATE_ERROR_BAD_PASSWORD},
        {"rsaleaf-enc.key", "s3cret", 0},
        // An unencrypted key never asks, so a stray password does no harm.
        {"plain", "unused", 0},
        {"other", nullptr, CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED},
        {"missing", nullptr, CERTIFICATE_ERROR_PROVIDER_ERROR},
    };
    for (const auto& c : cases) {
        // Three of the names are short labels resolved here; the rest are files of the extra set.
        // "other" is a readable key that belongs to another certificate, so it fails the
        // comparison with rsaleaf, and "missing" points at a file that is not created.
        std::string key = std::string(c.keyPath) == "plain"     ? certtest::Pki::File("rsaleaf.key")
                          : std::string(c.keyPath) == "other"   ? certtest::Pki::File("codesign.key")
                          : std::string(c.keyPath) == "missing" ? ExtraFiles::File("none.key")
                                                                : ExtraFiles::File(c.keyPath);
        std::unique_ptr<CFileCertificate> cert = Make("rsaleaf", key);
        // Leaving the call out for null tests a certificate that was never given a password, which
        // ends in the same code as a wrong one.
        if (c.password != nullptr) {
            cert->SetPassword(c.password);
        }
        // 256 bytes is exactly the signature size of this RSA key, so the successful rows fill the
        // whole buffer.
        std::vector<unsigned char> signature(256);
        unsigned int length = 256;
        EXPECT_EQ(c.result, cert->SignHash(certtest::U(digest), certtest::L(digest), signature.data(), length,
                                           HASH_ALG_SHA256))
            << c.keyPath << " " << (c.password ? c.password : "(none)");
    }
    // A wrong password first, then the right one for the next attempt.
    std::unique_ptr<CFileCertificate> cert = Make("rsaleaf", ExtraFiles::File("rsaleaf-enc.key"));
    std::vector<unsigned char> signature(256);
    unsigned int length = 256;
    cert->SetPassword("wrong");
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PASSWORD, cert->SignHash(certtest::U(digest), certtest::L(digest),
                                                             signature.data(), length, HASH_ALG_SHA256));
    // The failure is not remembered: the same object tries the key file again with the new
    // password, so a user can be asked once more without reopening the certificate.
    cert->SetPassword("s3cret");
    EXPECT_EQ(0, cert->SignHash(certtest::U(digest), certtest::L(digest), signature.data(), length,
                                HASH_ALG_SHA256));
    // A missing digest is refused although the key and its password are now good.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              cert->SignHash(nullptr, 0, signature.data(), length, HASH_ALG_SHA256));
    // With a non-zero length a null buffer is no longer a size query but an error of its own.
    length = 5;
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER,
              cert->SignHash(certtest::U(digest), certtest::L(digest), nullptr, length, HASH_ALG_SHA256));
}

}  // namespace
