#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CertFixture.h"
#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/Certificates/CertHelper.h"
#include "CommonCrypt/Certificates/FileCertStore.h"
#include "CommonCrypt/Certificates/FileCertificate.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "include/ResultCodes.h"
#include "support/ChildProcess.h"
#include "support/Namespace.h"
#include "support/WaitFor.h"

namespace {

// Certificates only these tests need, made once for the test program: a
// P-384 key that expires soon, an Ed25519 key (a type no store can sign
// with) and the TLS server's own certificate.
std::string Extra(const std::string& name)
{
    static ScopedTempDir dir;
    static const bool made = [] {
        certtest::Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384", "-nodes",
                           "-keyout", dir.file("ec384short.key"), "-out", dir.file("ec384short.pem"), "-subj",
                           "/CN=short P-384", "-days", "10"});
        certtest::Openssl({"req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout", dir.file("ed25519.key"),
                           "-out", dir.file("ed25519.pem"), "-subj", "/CN=ed25519", "-days", "30"});
        certtest::MakeSelfSigned(dir, "gateway", "/CN=gateway.test", {});
        return true;
    }();
    (void)made;
    return dir.file(name);
}

// A file certificate from a PEM file, with its key file when given.
std::unique_ptr<CCertificate> FileCert(const std::string& pemPath, const std::string& keyPath = "")
{
    X509Ptr x509 = certtest::LoadPem(ReadFileBytes(pemPath));
    EXPECT_NE(nullptr, x509) << pemPath;
    long result = -1;
    std::unique_ptr<CCertificate> cert(
        new CFileCertificate(result, CERT_STORE_PEM_FILE_USER, x509.get(), pemPath, keyPath));
    EXPECT_EQ(0, result);
    return cert;
}

// A certificate never opened: every read of it fails.
std::unique_ptr<CCertificate> EmptyCert()
{
    long result = -1;
    std::unique_ptr<CCertificate> cert(new CFileCertificate(result, CERT_STORE_PEM_FILE_USER));
    EXPECT_EQ(0, result);
    return cert;
}

// --- Ordering -------------------------------------------------------------

// Nine certificates and the place each must take: EC before RSA before the
// unreadable ones, the larger key first, then the later expiry.
class SortCertListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const struct {
            const char* name;
            std::string pem;
            int rank;
        } table[] = {
            {"inter", certtest::Pki::File("inter.pem"), 0},  // EC 384, 1000 days
            {"ec384short", Extra("ec384short.pem"), 1},  // EC 384, 10 days
            {"leaf", certtest::Pki::File("leaf.pem"), 2},  // EC 256, 400 days
            {"odd", certtest::Pki::File("odd.pem"), 3},  // EC 256, 30 days
            {"root", certtest::Pki::File("root.pem"), 4},  // RSA 2048, 3650 days
            {"rsaleaf", certtest::Pki::File("rsaleaf.pem"), 5},  // RSA 2048, 30 days
            {"rsa1024", certtest::Pki::File("rsa1024.pem"), 6},  // RSA 1024, 30 days
            {"ed25519", Extra("ed25519.pem"), 7},  // properties cannot be read
            {"empty", "", 7},
        };
        for (const auto& row : table) {
            m_certs[row.name] = row.pem.empty() ? EmptyCert() : FileCert(row.pem);
            m_rank[m_certs[row.name].get()] = row.rank;
            m_name[m_certs[row.name].get()] = row.name;
        }
    }

    std::list<CCertificate*> List(const std::vector<std::string>& names)
    {
        std::list<CCertificate*> list;
        for (const std::string& name : names) {
            list.push_back(m_certs.at(name).get());
        }
        return list;
    }

    std::vector<int> Ranks(const std::list<CCertificate*>& list)
    {
        std::vector<int> ranks;
        for (CCertificate* cert : list) {
            ranks.push_back(m_rank.at(cert));
        }
        return ranks;
    }

    std::string Names(const std::list<CCertificate*>& list)
    {
        std::string text;
        for (CCertificate* cert : list) {
            text += m_name.at(cert) + " ";
        }
        return text;
    }

    std::map<std::string, std::unique_ptr<CCertificate>> m_certs;
    std::map<CCertificate*, int> m_rank;
    std::map<CCertificate*, std::string> m_name;
};

// Certificates of unknown or unreadable type used to compare equal to every
// certificate of another type, so the result depended on the starting
// order: [rsa, unreadable, ec] stayed as it was. Every starting order must
// now give the same result.
TEST_F(SortCertListTest, EveryStartingOrderSortsAlike)
{
    std::vector<std::string> names = {"ec384short", "leaf", "root", "rsa1024", "ed25519", "empty"};
    const std::vector<int> expected = {1, 2, 4, 6, 7, 7};
    std::sort(names.begin(), names.end());
    int orders = 0;
    do {
        std::list<CCertificate*> list = List(names);
        CCertHelper::SortCertList(list);
        ASSERT_EQ(expected, Ranks(list)) << Names(List(names)) << "-> " << Names(list);
        ++orders;
    } while (std::next_permutation(names.begin(), names.end()));
    EXPECT_EQ(720, orders);
}

// Lists longer than sixteen take std::sort's partitioning path, which may
// read past the range when the order is inconsistent.
TEST_F(SortCertListTest, LongListsComeOutInOrderWithNothingLostOrAdded)
{
    std::vector<CCertificate*> input;
    for (int copy = 0; copy < 4; ++copy) {
        for (const auto& entry : m_certs) {
            input.push_back(entry.second.get());
        }
    }
    for (unsigned int seed = 1; seed <= 10; ++seed) {
        std::shuffle(input.begin(), input.end(), std::mt19937(seed));
        std::list<CCertificate*> list(input.begin(), input.end());
        CCertHelper::SortCertList(list);
        std::vector<int> ranks = Ranks(list);
        EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end())) << "seed " << seed << ": " << Names(list);
        std::vector<CCertificate*> sortedInput = input;
        std::vector<CCertificate*> output(list.begin(), list.end());
        std::sort(sortedInput.begin(), sortedInput.end());
        std::sort(output.begin(), output.end());
        EXPECT_EQ(sortedInput, output) << "seed " << seed;
    }

    // Short lists are left alone.
    std::list<CCertificate*> one = List({"empty"});
    CCertHelper::SortCertList(one);
    EXPECT_EQ(List({"empty"}), one);
}

// --- Signing hooks -------------------------------------------------------

// The private-key hooks a TLS client hands to MapCertToOpenSSL, in the
// test's own form of the gateway transport's: an RSA method whose
// private-encrypt and an EC key method whose signing sign through the
// certificate, and count the calls. With refuse set they sign nothing.
class SigningHooks {
public:
    explicit SigningHooks(CCertificate* cert) : m_cert(cert)
    {
        m_rsaMethod = RSA_meth_new("test RSA method", RSA_METHOD_FLAG_NO_CHECK);
        RSA_meth_set_priv_enc(m_rsaMethod, RsaPrivateEncrypt);
        RSA_meth_set0_app_data(m_rsaMethod, this);

        m_ecMethod = EC_KEY_METHOD_new(EC_KEY_get_default_method());
        int (*signSetup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
        EC_KEY_METHOD_get_sign(EC_KEY_get_default_method(), nullptr, &signSetup, nullptr);
        EC_KEY_METHOD_set_sign(m_ecMethod, EcdsaSign, signSetup, EcdsaSignSig);
        m_ecTemplate = EC_KEY_new();
        EC_KEY_set_method(m_ecTemplate, m_ecMethod);
        EC_KEY_set_ex_data(m_ecTemplate, ExIndex(), this);
    }
    ~SigningHooks()
    {
        EC_KEY_free(m_ecTemplate);
        EC_KEY_METHOD_free(m_ecMethod);
        RSA_meth_free(m_rsaMethod);
    }
    SigningHooks(const SigningHooks&) = delete;
    SigningHooks& operator=(const SigningHooks&) = delete;

    static int ExIndex()
    {
        static const int index = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }

    long Map(X509** x509, EVP_PKEY** pkey, int exIndex = ExIndex())
    {
        return CCertHelper::MapCertToOpenSSL(m_cert, m_rsaMethod, m_ecTemplate, exIndex, x509, pkey);
    }

    CCertificate* m_cert;
    RSA_METHOD* m_rsaMethod = nullptr;
    EC_KEY_METHOD* m_ecMethod = nullptr;
    EC_KEY* m_ecTemplate = nullptr;
    int m_rsaSigns = 0;
    int m_ecSigns = 0;
    bool m_refuse = false;

private:
    static int RsaPrivateEncrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa,
                                 int padding)
    {
        SigningHooks* self = static_cast<SigningHooks*>(RSA_meth_get0_app_data(RSA_get_method(rsa)));
        if (self == nullptr || padding != RSA_PKCS1_PADDING || length < 1 || from == nullptr ||
            to == nullptr) {
            return -1;
        }
        ++self->m_rsaSigns;
        if (self->m_refuse) {
            return -1;
        }
        unsigned int signatureLength = static_cast<unsigned int>(RSA_size(rsa));
        long result = self->m_cert->SignHash(from, static_cast<unsigned int>(length), to, signatureLength,
                                             HASH_ALG_MD5_SHA1);
        return result == 0 ? static_cast<int>(signatureLength) : -1;
    }

    static ECDSA_SIG* EcdsaSignSig(const unsigned char* digest, int length, const BIGNUM*, const BIGNUM*,
                                   EC_KEY* key)
    {
        SigningHooks* self = static_cast<SigningHooks*>(EC_KEY_get_ex_data(key, ExIndex()));
        const std::map<int, eHashAlg> hashByLength = {
            {32, HASH_ALG_SHA256}, {48, HASH_ALG_SHA384}, {64, HASH_ALG_SHA512}};
        if (self == nullptr || digest == nullptr || hashByLength.count(length) == 0) {
            return nullptr;
        }
        ++self->m_ecSigns;
        if (self->m_refuse) {
            return nullptr;
        }
        std::vector<unsigned char> raw(static_cast<size_t>(ECDSA_size(key)));
        unsigned int rawLength = static_cast<unsigned int>(raw.size());
        if (self->m_cert->SignHash(digest, static_cast<unsigned int>(length), raw.data(), rawLength,
                                   hashByLength.at(length)) != 0) {
            return nullptr;
        }
        raw.resize(rawLength);
        std::vector<unsigned char> der;
        if (COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der) != 0) {
            return nullptr;
        }
        const unsigned char* cursor = der.data();
        return d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    }

    static int EcdsaSign(int, const unsigned char* digest, int length, unsigned char* signature,
                         unsigned int* signatureLength, const BIGNUM* kinv, const BIGNUM* r, EC_KEY* key)
    {
        ECDSA_SIG* sig = EcdsaSignSig(digest, length, kinv, r, key);
        if (sig == nullptr) {
            *signatureLength = 0;
            return 0;
        }
        *signatureLength = static_cast<unsigned int>(i2d_ECDSA_SIG(sig, &signature));
        ECDSA_SIG_free(sig);
        return 1;
    }
};

// The two outputs of MapCertToOpenSSL, freed at the end.
struct Mapped {
    X509* x509 = nullptr;
    EVP_PKEY* pkey = nullptr;
    ~Mapped()
    {
        X509_free(x509);
        EVP_PKEY_free(pkey);
    }
};

std::string DerOf(X509* x509)
{
    unsigned char* der = nullptr;
    int length = i2d_X509(x509, &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(std::max(length, 0)));
    OPENSSL_free(der);
    return bytes;
}

// --- Mapping --------------------------------------------------------------

TEST(MapCertToOpenSSL, RefusesMissingArguments)
{
    std::unique_ptr<CCertificate> cert =
        FileCert(certtest::Pki::File("leaf.pem"), certtest::Pki::File("leaf.key"));
    SigningHooks hooks(cert.get());
    for (int missing = 0; missing < 5; ++missing) {
        X509* x509 = nullptr;
        EVP_PKEY* pkey = nullptr;
        long result = CCertHelper::MapCertToOpenSSL(
            missing == 0 ? nullptr : cert.get(), missing == 1 ? nullptr : hooks.m_rsaMethod,
            missing == 2 ? nullptr : hooks.m_ecTemplate, SigningHooks::ExIndex(),
            missing == 3 ? nullptr : &x509, missing == 4 ? nullptr : &pkey);
        EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, result) << "argument " << missing;
        EXPECT_EQ(nullptr, x509);
        EXPECT_EQ(nullptr, pkey);
    }
}

TEST(MapCertToOpenSSL, UnreadableCertificateGivesItsReadError)
{
    const struct {
        const char* what;
        std::unique_ptr<CCertificate> cert;
        long result;
    } cases[] = {
        {"never opened", EmptyCert(), CERTIFICATE_ERROR_NOT_INITIALIZED},
        {"Ed25519 key", FileCert(Extra("ed25519.pem"), Extra("ed25519.key")), CERTIFICATE_ERROR_BAD_KEYTYPE},
    };
    for (const auto& c : cases) {
        SigningHooks hooks(c.cert.get());
        Mapped out;
        EXPECT_EQ(c.result, hooks.Map(&out.x509, &out.pkey)) << c.what;
        EXPECT_EQ(nullptr, out.x509) << c.what;
        EXPECT_EQ(nullptr, out.pkey) << c.what;
    }
}

// The key handed out holds only the public half, and signing with it goes
// through the hooks to the key file. Had the methods been set after the key
// went into the EVP_PKEY, OpenSSL 3 would sign with its provider copy, which
// has no private half, and fail. The signature is checked with the
// certificate's own public key, which must stay clear of the hooks: sharing
// it with the key handed out would send the check to the RSA method's
// public-decrypt.
TEST(MapCertToOpenSSL, KeySignsThroughTheHooks)
{
    for (const char* name : {"rsaleaf", "leaf"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<CCertificate> cert = FileCert(certtest::Pki::File(std::string(name) + ".pem"),
                                                      certtest::Pki::File(std::string(name) + ".key"));
        SigningHooks hooks(cert.get());
        Mapped out;
        ASSERT_EQ(0, hooks.Map(&out.x509, &out.pkey));
        EXPECT_EQ(certtest::Pki::Der(name), DerOf(out.x509));
        EXPECT_EQ(1, EVP_PKEY_eq(out.pkey, X509_get0_pubkey(out.x509)));

        if (EVP_PKEY_get_base_id(out.pkey) == EVP_PKEY_RSA) {
            const RSA* rsa = EVP_PKEY_get0_RSA(out.pkey);
            ASSERT_NE(nullptr, rsa);
            EXPECT_EQ(hooks.m_rsaMethod, RSA_get_method(rsa));
            EXPECT_EQ(RSA_FLAG_EXT_PKEY | RSA_FLAG_NON_FIPS_ALLOW,
                      RSA_test_flags(rsa, RSA_FLAG_EXT_PKEY | RSA_FLAG_NON_FIPS_ALLOW));
            EXPECT_EQ(nullptr, RSA_get0_d(rsa));
        } else {
            const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(out.pkey);
            ASSERT_NE(nullptr, ec);
            EXPECT_EQ(EC_KEY_get_method(hooks.m_ecTemplate), EC_KEY_get_method(ec));
            EXPECT_EQ(nullptr, EC_KEY_get0_private_key(ec));
        }

        const std::string data = "to be signed";
        std::vector<unsigned char> signature(1024);
        size_t length = signature.size();
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        ASSERT_EQ(1, EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, out.pkey));
        EXPECT_EQ(1, EVP_DigestSign(md, signature.data(), &length,
                                    reinterpret_cast<const unsigned char*>(data.data()), data.size()));
        EVP_MD_CTX_free(md);
        EXPECT_EQ(1, hooks.m_rsaSigns + hooks.m_ecSigns);

        md = EVP_MD_CTX_new();
        ASSERT_EQ(1, EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(out.x509)));
        EXPECT_EQ(1, EVP_DigestVerify(md, signature.data(), length,
                                      reinterpret_cast<const unsigned char*>(data.data()), data.size()));
        EVP_MD_CTX_free(md);
    }
}

// The template's ex data is how the EC hooks find their context: copied at
// the index given, and not at all with -1.
TEST(MapCertToOpenSSL, ExDataIndexMinusOneCopiesNothing)
{
    std::unique_ptr<CCertificate> cert =
        FileCert(certtest::Pki::File("leaf.pem"), certtest::Pki::File("leaf.key"));
    SigningHooks hooks(cert.get());
    const struct {
        int index;
        void* expected;
    } cases[] = {{SigningHooks::ExIndex(), &hooks}, {-1, nullptr}};
    for (const auto& c : cases) {
        Mapped out;
        ASSERT_EQ(0, hooks.Map(&out.x509, &out.pkey, c.index));
        const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(out.pkey);
        ASSERT_NE(nullptr, ec);
        EXPECT_EQ(c.expected, EC_KEY_get_ex_data(ec, SigningHooks::ExIndex())) << "index " << c.index;
    }
}

// --- A real TLS 1.2 handshake ---------------------------------------------

// Client certificates in the user's certificate-file store under a
// temporary root, opened through the store as the gateway transport will.
class ClientCertTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetRootPrefix(m_root.path());
        const std::string client = m_root.path() + "/root/.velmora/certificates/client/";
        ASSERT_EQ(0, judge::Run({"mkdir", "-p", client + "private"}, "").exitStatus);
        for (const char* name : {"rsaleaf", "leaf"}) {
            ASSERT_TRUE(WriteFileBytes(client + name + ".pem", certtest::Pki::Pem(name)));
            ASSERT_TRUE(WriteFileBytes(client + "private/" + name + ".key",
                                       ReadFileBytes(certtest::Pki::File(std::string(name) + ".key"))));
        }
        ASSERT_TRUE(
            WriteFileBytes(m_root.file("ca.pem"), certtest::Pki::Pem("root") + certtest::Pki::Pem("inter")));
        // Made here, before the isolated child forks, so the parent removes it.
        Extra("gateway.pem");

        long result = -1;
        m_store.reset(new CFileCertStore(result, "root", CERT_STORE_PEM_FILE_USER));
        ASSERT_EQ(0, result);
        ASSERT_EQ(0, m_store->Enumerate(CERT_TYPE_END_ENTITY, m_certs));
    }
    void TearDown() override
    {
        if (m_store != nullptr) {
            m_store->FreeCertList(m_certs);
        }
        CStoragePath::SetRootPrefix("");
    }

    CCertificate* Listed(const std::string& fileName)
    {
        for (CCertificate* cert : m_certs) {
            const std::string& path = static_cast<CFileCertificate*>(cert)->GetCertPath();
            if (path.size() >= fileName.size() && path.substr(path.size() - fileName.size()) == fileName) {
                return cert;
            }
        }
        ADD_FAILURE() << fileName << " not listed";
        return nullptr;
    }

    ScopedTempDir m_root;
    std::unique_ptr<CFileCertStore> m_store;
    std::list<CCertificate*> m_certs;
};

// What one handshake left behind.
struct Handshake {
    bool connected = false;
    std::string serverOut;
    std::string serverErr;
};

const unsigned short kPort = 4433;

// OpenSSL's client-certificate callback, as the gateway transport has it:
// the certificate and key come from MapCertToOpenSSL; libssl takes both.
int ClientCertCB(SSL* ssl, X509** x509, EVP_PKEY** pkey)
{
    SigningHooks* hooks = static_cast<SigningHooks*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (hooks->Map(x509, pkey) != 0) {
        X509_free(*x509);
        EVP_PKEY_free(*pkey);
        *x509 = nullptr;
        *pkey = nullptr;
        return -1;
    }
    return 1;
}

// Starts openssl s_server on the loopback of the calling namespace, asking
// for a client certificate and checking it against the CA file; its output
// goes to files in dir.
// Its standard input is a pipe left open (end of input would stop it).
pid_t StartServer(const ScopedTempDir& dir, const std::string& caFile, int& stdinWriter)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const std::string outPath = dir.file("server.out");
    const std::string errPath = dir.file("server.err");
    const std::vector<std::string> args = {"openssl",  "s_server",
                                           "-tls1_2",  "-Verify",
                                           "1",        "-verify_return_error",
                                           "-CAfile",  caFile,
                                           "-cert",    Extra("gateway.pem"),
                                           "-key",     Extra("gateway.key"),
                                           "-accept",  "127.0.0.1:" + std::to_string(kPort),
                                           "-naccept", "1"};
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        close(fds[0]);
        close(fds[1]);
        close(out);
        close(err);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[0]);
    stdinWriter = fds[1];
    // It says ACCEPT once it listens.
    testwait::WaitUntil(
        [&] { return ReadFileBytes(dir.file("server.out")).find("ACCEPT") != std::string::npos; });
    return pid;
}

// One TLS 1.2 handshake with the hooks' certificate against a fresh server.
Handshake RunHandshake(const ScopedTempDir& dir, const std::string& caFile, SigningHooks& hooks)
{
    Handshake outcome;
    int stdinWriter = -1;
    pid_t server = StartServer(dir, caFile, stdinWriter);
    EXPECT_GT(server, 0);
    if (server <= 0) {
        return outcome;
    }

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_app_data(ctx, &hooks);
    SSL_CTX_set_client_cert_cb(ctx, ClientCertCB);
    // The certificate's own signature algorithms, else the transport's
    // default list (PKCS #1 v1.5 only, which is what the RSA hook signs).
    std::vector<int> sigalgs;
    if (hooks.m_cert->GetSigalgList(sigalgs) != 0 || sigalgs.empty()) {
        sigalgs = {NID_sha1,     EVP_PKEY_RSA, NID_sha256,   EVP_PKEY_RSA, NID_sha384,
                   EVP_PKEY_RSA, NID_sha512,   EVP_PKEY_RSA, NID_sha256,   EVP_PKEY_EC,
                   NID_sha384,   EVP_PKEY_EC,  NID_sha512,   EVP_PKEY_EC};
    }
    EXPECT_EQ(1, SSL_CTX_set1_client_sigalgs(ctx, sigalgs.data(), sigalgs.size()));

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    outcome.connected = SSL_connect(ssl) == 1;
    if (outcome.connected) {
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(ctx);

    // The server leaves after its one connection; it is stopped if it hangs.
    close(stdinWriter);
    const long long deadline = testproc::NowMs() + testwait::kGenerousMs;
    int status = 0;
    while (waitpid(server, &status, WNOHANG) == 0) {
        if (testproc::NowMs() > deadline) {
            ADD_FAILURE() << "s_server did not end";
            kill(server, SIGKILL);
            testproc::Reap(server, status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.serverOut = ReadFileBytes(dir.file("server.out"));
    outcome.serverErr = ReadFileBytes(dir.file("server.err"));
    return outcome;
}

// The judge is openssl s_server with -Verify and -verify_return_error: it
// checks the client's chain and its CertificateVerify signature, which only
// the key file's private key can have made, and prints the certificate it
// accepted. When the hooks refuse to sign, no handshake completes.
TEST_F(ClientCertTlsTest, FileStoreCertificateAuthenticatesATls12Handshake)
{
    const struct {
        const char* name;  // of the certificate in the fixture and in the store
        const char* signatureType;  // as s_server prints it
        int rsaSigns;
        int ecSigns;
        bool refuse;
    } cases[] = {
        {"rsaleaf", "RSA", 1, 0, false},
        {"leaf", "ECDSA", 0, 1, false},
        {"rsaleaf", "RSA", 1, 0, true},
        {"leaf", "ECDSA", 0, 1, true},
    };
    CCertificate* certs[4] = {};
    for (int i = 0; i < 4; ++i) {
        certs[i] = Listed(std::string(cases[i].name) + ".pem");
        ASSERT_NE(nullptr, certs[i]);
    }
    const std::string caFile = m_root.file("ca.pem");
    IN_NAMESPACE([&] {
        signal(SIGPIPE, SIG_IGN);
        for (int i = 0; i < 4; ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE(std::string(c.name) + (c.refuse ? " refusing" : ""));
            ScopedTempDir dir;
            SigningHooks hooks(certs[i]);
            hooks.m_refuse = c.refuse;

            Handshake outcome = RunHandshake(dir, caFile, hooks);

            EXPECT_EQ(c.rsaSigns, hooks.m_rsaSigns);
            EXPECT_EQ(c.ecSigns, hooks.m_ecSigns);
            if (c.refuse) {
                EXPECT_FALSE(outcome.connected);
                EXPECT_EQ(std::string::npos, outcome.serverOut.find("Client certificate"));
                continue;
            }
            EXPECT_TRUE(outcome.connected) << outcome.serverOut << outcome.serverErr;
            EXPECT_NE(std::string::npos,
                      outcome.serverOut.find("Client certificate\n" + certtest::Pki::Pem(c.name)))
                << outcome.serverOut;
            EXPECT_NE(std::string::npos,
                      outcome.serverOut.find(std::string("Peer signature type: ") + c.signatureType + "\n"))
                << outcome.serverOut;
            EXPECT_NE(std::string::npos, outcome.serverErr.find("verify return:1")) << outcome.serverErr;
            EXPECT_EQ(std::string::npos, outcome.serverErr.find("verify error")) << outcome.serverErr;
        }
    });
}

}  // namespace
