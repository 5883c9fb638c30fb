/*
 * Exercises the collective certificate store against real certificate files laid out under a
 * temporary root, with openssl runs supplying pins, fingerprints and second opinions on chains. A
 * test writes PEM files into the user's or the machine's tree, acquires the shared instance
 * through a holder, and then verifies, enumerates, imports or borrows a store. Holders share one
 * counted instance, so masks, pins, enabled stores and offered intermediates set through one
 * holder affect the others. Pins and the intermediate have to be in place before a verification,
 * and the last holder has to be gone before the fixture tears down.
 */
#include "CommonCrypt/Certificates/CollectiveCertStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "CertFixture.h"
#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/FipsVerifier.h"
#include "support/CapturingLogger.h"
#include "include/ResultCodes.h"

namespace {

const uint32_t kUserStore = CERT_STORE_PEM_FILE_USER;
const uint32_t kMachineStore = CERT_STORE_PEM_FILE_MACHINE;
const uint32_t kBothStores = kUserStore | kMachineStore;

// Upper-case hex SHA-512 of the certificate's public-key info, as openssl makes it.
std::string PinOf(const std::string& name)
{
    // The -noout flag suppresses the certificate itself, so the next command receives nothing but
    // the PEM public key.
    std::string pub =
        certtest::Openssl({"x509", "-noout", "-pubkey", "-in", certtest::Pki::File(name + ".pem")});
    // The digest has to cover the DER bytes, not the PEM text, hence this conversion. Because it
    // covers the key and not the certificate, two certificates with the same key would share a
    // pin.
    std::string spki = certtest::Openssl({"pkey", "-pubin", "-outform", "DER"}, pub);
    return certtest::HexUpper(certtest::Openssl({"dgst", "-sha512", "-binary"}, spki));
}

// Whether openssl accepts the chain with the CA files and the intermediate.
bool OpensslTrusts(const std::vector<std::string>& caNames, const std::string& leaf)
{
    // The CA files are joined into one bundle of trust anchors, while the intermediate goes in as
    // -untrusted: openssl may build the chain through it but does not accept it as an anchor. Exit
    // status 0 means the chain verified.
    ScopedTempDir dir;
    std::string bundle;
    for (const std::string& name : caNames) {
        bundle += certtest::Pki::Pem(name);
    }
    WriteFileBytes(dir.file("ca.pem"), bundle);
    return judge::Run({"openssl", "verify", "-CAfile", dir.file("ca.pem"), "-untrusted",
                       certtest::Pki::File("inter.pem"), certtest::Pki::File(leaf + ".pem")},
                      "")
               .exitStatus == 0;
}

// The user's and the machine's certificate trees lie under a temporary root;
// no instance outlives a test.
class CollectiveCertStoreTest : public ::testing::Test {
protected:
    // Has to run before a test acquires a store, since PutCa and Put write below this same root.
    void SetUp() override { CStoragePath::SetRootPrefix(m_root.path()); }
    void TearDown() override
    {
        // Holders are locals of the test body and are destroyed before this runs, so a count above
        // 0 means an acquisition was not given back. The surviving instance would carry its stores
        // and settings into the next test.
        EXPECT_EQ(0u, CCollectiveCertStore::GetAcquisitionCount());
        // The prefix is reset while m_root still exists; the directory goes later, when the
        // fixture is destroyed.
        CStoragePath::SetRootPrefix("");
    }

    void Put(const std::string& relative, const std::string& text)
    {
        std::string path = m_root.path() + relative;
        // Everything before the last slash is the directory, so a path ending in
        // client/private/rsa.key creates client/private. With -p, a directory that already exists
        // is no error.
        judge::Run({"mkdir", "-p", path.substr(0, path.rfind('/'))}, "");
        // A fatal assertion in a helper returns from the helper alone: the test is marked failed
        // but its body carries on.
        ASSERT_TRUE(WriteFileBytes(path, text)) << path;
    }
    // A PKI certificate into the CA directory of the user's or the machine's tree.
    void PutCa(uint32_t store, const std::string& name)
    {
        // The choice is an exact comparison, so pass a single store. kBothStores is not equal to
        // kUserStore and would write the machine's copy alone.
        Put(std::string(store == kUserStore ? "/root" : "/opt") + "/.velmora/certificates/ca/" + name +
                ".pem",
            certtest::Pki::Pem(name));
    }

    // Without a context argument the mask is recorded under CERT_CONTEXT_ANY, the entry that a
    // context without stores of its own falls back to.
    static long Acquire(certtest::CollectiveHolder& holder, uint32_t mask,
                        eCertContextID context = CERT_CONTEXT_ANY)
    {
        return CCollectiveCertStore::AcquireStore(holder, mask, "root", context);
    }

    // Offers the intermediate, then verifies the PKI certificate.
    static long Verify(CCollectiveCertStore* store, const std::string& name, eCertContextID context,
                       const std::string& server, uint32_t& reasons, bool askUser)
    {
        const std::string inter = certtest::Pki::Der("inter");
        // The leaf is linked to the root through this intermediate, so it has to be offered before
        // the verification or the chain stops short.
        EXPECT_EQ(0, store->AddVerificationCertificate(certtest::L(inter), certtest::U(inter)));
        const std::string der = certtest::Pki::Der(name);
        // Revocation is strict for callers of this helper; tests that need another mode call the
        // store directly.
        long result = store->VerifyServerCertificate(certtest::L(der), certtest::U(der), context, server,
                                                     reasons, CERT_REVOCATION_STRICT, askUser);
        // The offered certificates belong to the shared instance, so leaving them there would let
        // a later check build a chain it should not have.
        EXPECT_EQ(0, store->ClearVerificationCertificates());
        return result;
    }

    ScopedTempDir m_root;
};

TEST_F(CollectiveCertStoreTest, AcquisitionsShareOneInstanceAndMergeStores)
{
    // Capturing has to start before the acquisitions, because the message about the changed stores
    // is written during the second one.
    ScopedLogCapture log;
    certtest::CollectiveHolder first;
    ASSERT_EQ(0, Acquire(first, kUserStore));
    EXPECT_TRUE(first->haveStore(kUserStore));
    EXPECT_FALSE(first->haveStore(kMachineStore));
    {
        certtest::CollectiveHolder second;
        ASSERT_EQ(0, Acquire(second, kBothStores));
        EXPECT_EQ(first.get(), second.get());
        EXPECT_EQ(2u, CCollectiveCertStore::GetAcquisitionCount());
        EXPECT_TRUE(first->haveStore(kMachineStore));
        // The recorded mask is the union of both requests: 0x400 | 0xc00 = 0xc00, which means
        // 0x800 is the bit that was added.
        EXPECT_TRUE(log.logger().Contains("Changing cert stores for context ID 0 from 0x400 to 0xc00"));

        // Acquiring again into a holder that already holds the instance keeps
        // the count and the instance.
        ASSERT_EQ(0, Acquire(second, kUserStore));
        EXPECT_EQ(first.get(), second.get());
        EXPECT_EQ(2u, CCollectiveCertStore::GetAcquisitionCount());
        EXPECT_TRUE(second->haveStore(kMachineStore));
    }
    // The end of the inner scope destroyed the second holder, which gave back its single
    // acquisition although it had acquired twice: 2 becomes 1.
    EXPECT_EQ(1u, CCollectiveCertStore::GetAcquisitionCount());
    // Later masks add stores and never remove any.
    EXPECT_TRUE(first->haveStore(kMachineStore));
    // This gives back the last acquisition and ends the instance, so the machine store opened
    // above must not show up in the next one.
    first.reset(nullptr);
    EXPECT_EQ(0u, CCollectiveCertStore::GetAcquisitionCount());

    // A later acquisition starts from nothing.
    certtest::CollectiveHolder fresh;
    ASSERT_EQ(0, Acquire(fresh, kUserStore));
    EXPECT_FALSE(fresh->haveStore(kMachineStore));
    EXPECT_EQ(1u, CCollectiveCertStore::GetAcquisitionCount());
}

TEST_F(CollectiveCertStoreTest, MasksThatOpenNoStore)
{
    // Only the keychain and certificate-file bits have a store here.
    for (uint32_t mask : {0x0u, 0x8u, 0x8003u}) {
        SCOPED_TRACE(mask);
        certtest::CollectiveHolder holder;
        // A refused acquisition leaves the holder empty and counts nothing, so there is no
        // half-built instance that somebody would have to release.
        EXPECT_EQ(CERTSTORE_ERROR_NO_STORE, Acquire(holder, mask));
        EXPECT_EQ(nullptr, holder.get());
        EXPECT_EQ(0u, CCollectiveCertStore::GetAcquisitionCount());
    }

    // A bit without a store beside a file bit: the file store carries the instance.
    certtest::CollectiveHolder holder;
    ASSERT_EQ(0, Acquire(holder, 0x8 | kMachineStore));
    EXPECT_TRUE(holder->haveStore(kMachineStore));
    EXPECT_FALSE(holder->haveStore(0x8));
    // Asking the live instance for a mask without a store fails too, even though the instance
    // itself has a working store.
    EXPECT_EQ(CERTSTORE_ERROR_NO_STORE, holder->OpenStores(0x8, "root"));
    certtest::CollectiveHolder other;
    // The failed attempt neither counts as an acquisition nor tears down the instance that the
    // first holder keeps, so the count stays at 1.
    EXPECT_EQ(CERTSTORE_ERROR_NO_STORE, Acquire(other, 0x8));
    EXPECT_EQ(1u, CCollectiveCertStore::GetAcquisitionCount());
}

TEST_F(CollectiveCertStoreTest, ContextDecidesTheStoresThatMayVouch)
{
    PutCa(kUserStore, "root");
    uint32_t reasons = 0;
    {
        // Only context 3 recorded: a TLS check has no store to ask.
        certtest::CollectiveHolder holder;
        // With the code-signing entry alone there is no entry for context 0 either, so the TLS
        // check finds nothing to fall back to.
        ASSERT_EQ(0, Acquire(holder, kUserStore, CERT_CONTEXT_CODE_SIGNING));
        EXPECT_EQ(CERTIFICATE_ERROR_UNEXPECTED,
                  Verify(holder.get(), "leaf", CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons, true));
        EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
                  Verify(holder.get(), "leaf", CERT_CONTEXT_ANY, "vpn.example.com", reasons, true));
    }
    // The previous holder went out of scope, so this acquisition builds a new instance without the
    // code-signing entry.
    certtest::CollectiveHolder any;
    ASSERT_EQ(0, Acquire(any, kBothStores));
    // Context 1 falls back to context 0's stores, which include the user's CA.
    EXPECT_EQ(0, Verify(any.get(), "leaf", CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons, true));
    EXPECT_EQ(0u, reasons);

    // Context 1's own entry wins: the machine files hold no CA.
    certtest::CollectiveHolder tls;
    // The second holder shares the instance with the first, so the entry it records changes what a
    // verification through the first one consults.
    ASSERT_EQ(0, Acquire(tls, kMachineStore, CERT_CONTEXT_TLS_SERVER));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
              Verify(any.get(), "leaf", CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons, true));
    EXPECT_EQ(CONFIRM_REASON_UNTRUSTED_SOURCE, reasons);
    // The first holder still keeps the instance, so this lowers the count to 1 and destroys
    // nothing.
    tls.reset(nullptr);

    // The enabled stores narrow the allowed ones.
    any->SetEnabledStores(kMachineStore);
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
              Verify(any.get(), "leaf", CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons, true));
    EXPECT_EQ(CONFIRM_REASON_UNTRUSTED_SOURCE, reasons);
    // When no open store is left to judge the chain, nothing vouched for it.
    any->SetEnabledStores(0x2882 & ~kMachineStore);
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
              Verify(any.get(), "leaf", CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons, true));
    EXPECT_EQ(CONFIRM_REASON_UNTRUSTED_SOURCE, reasons);
}

TEST_F(CollectiveCertStoreTest, OverridableChecksGatheredOnlyWhenTheUserIsAsked)
{
    // The root is trusted, so a store adds only what it finds on its own.
    PutCa(kUserStore, "root");
    certtest::CollectiveHolder holder;
    ASSERT_EQ(0, Acquire(holder, kBothStores));
    // Each certificate has one defect that is found before the stores are asked. The same defect
    // is a specific error when the user is not to be asked, and a reason bit under the general
    // ask-the-user result otherwise.
    struct {
        const char* cert;
        const char* server;
        long refused;  // without asking the user
        uint32_t bit;
    } cases[] = {
        {"expired", "dated.example.com", CERTIFICATE_ERROR_EXPIRED, CONFIRM_REASON_EXPIRED},
        {"future", "dated.example.com", CERTIFICATE_ERROR_NOT_VALID_YET, CONFIRM_REASON_NOT_YET_VALID},
        {"leaf", "other.example.org", CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CONFIRM_REASON_NAME_MISMATCH},
        {"codesign", "Acme Code", CERTIFICATE_ERROR_VERIFY_POLICY_FAILED, CONFIRM_REASON_WRONG_PURPOSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        // Starting from all bits set proves that the call overwrites the reasons and does not
        // merge into what the caller passed.
        uint32_t reasons = 0xFFFF;
        // Without asking, the check ends before any store: exactly its bit.
        EXPECT_EQ(c.refused, Verify(holder.get(), c.cert, CERT_CONTEXT_TLS_SERVER, c.server, reasons, false));
        EXPECT_EQ(c.bit, reasons);
        reasons = 0;
        EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
                  Verify(holder.get(), c.cert, CERT_CONTEXT_TLS_SERVER, c.server, reasons, true));
        // The walk now reaches the stores, which may add findings of their own, so the test looks
        // for the expected bit and does not compare the whole value.
        EXPECT_EQ(c.bit, reasons & c.bit);
        EXPECT_EQ(0u, reasons & (CONFIRM_REASON_INVALID_DATE | CONFIRM_REASON_UNTRUSTED_SOURCE));
    }
    uint32_t reasons = 0;
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER,
              Verify(holder.get(), "leaf", CERT_CONTEXT_TLS_SERVER, "", reasons, true));
    // Bytes that are no certificate.
    EXPECT_NE(0, holder->VerifyServerCertificate(4, certtest::U("junk"), CERT_CONTEXT_TLS_SERVER,
                                                 "vpn.example.com", reasons, CERT_REVOCATION_NONE, true));
    EXPECT_EQ(CONFIRM_REASON_NOT_FIPS_COMPLIANT, reasons);
}

TEST_F(CollectiveCertStoreTest, CodeSigningSkipsNameAndDateAndDropsPins)
{
    PutCa(kUserStore, "root");
    certtest::CollectiveHolder holder;
    ASSERT_EQ(0, Acquire(holder, kBothStores, CERT_CONTEXT_CODE_SIGNING));
    const std::list<std::string> wrongPin = {PinOf("rsaleaf")};
    for (const char* cert : {"codesign", "oldsign"}) {
        SCOPED_TRACE(cert);
        // Set anew on each pass, so that the second certificate also meets a pin that does not fit
        // it, whatever the first check left behind.
        holder->SetCertificatePinList(wrongPin);
        uint32_t reasons = 0xFFFF;
        EXPECT_EQ(0, Verify(holder.get(), cert, CERT_CONTEXT_CODE_SIGNING, "", reasons, false));
        EXPECT_EQ(0u, reasons);
    }
    // The same pins refuse a TLS server.
    certtest::CollectiveHolder tls;
    // This acquisition is needed for its side effect on the shared instance: with code signing
    // alone recorded, the TLS check below would fail for want of a store and not because of the
    // pin.
    ASSERT_EQ(0, Acquire(tls, kBothStores, CERT_CONTEXT_TLS_SERVER));
    holder->SetCertificatePinList(wrongPin);
    uint32_t reasons = 0;
    // A pin mismatch is refused outright although askUser is true, so the user gets no chance to
    // override it.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
              Verify(holder.get(), "leaf", CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons, true));
    EXPECT_EQ(CONFIRM_REASON_PIN_MISMATCH, reasons);
}

TEST_F(CollectiveCertStoreTest, StoresJudgeInPriorityOrderAndMerge)
{
    // The user's tree is asked first and also sees the machine's CA files,
    // so the user's files hold stand-ins for the intermediate that bend its
    // chain: one that is not a CA (untrusted, and not meant for the
    // purpose), one that is a root of its own.
    ASSERT_FALSE(OpensslTrusts({"internoca", "root"}, "leaf"));
    ASSERT_TRUE(OpensslTrusts({"interself", "root"}, "leaf"));
    ASSERT_TRUE(OpensslTrusts({"root"}, "leaf"));
    const std::string rootPin = PinOf("root");
    const std::string leafPin = PinOf("leaf");
    const std::string otherPin = PinOf("rsaleaf");
    const long kAsk = CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
    const long kPinFailed = CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
    const uint32_t kUntrusted = CONFIRM_REASON_UNTRUSTED_SOURCE;
    const uint32_t kPurpose = CONFIRM_REASON_WRONG_PURPOSE;
    const uint32_t kPinMismatch = CONFIRM_REASON_PIN_MISMATCH;
    // In the second case, for example, the user's store reports untrusted and wrong purpose, and
    // the machine's store then trusts the chain. That clears the untrusted bit but not the purpose
    // bit, so the result is still a question to the user, with the purpose as its reason.
    struct {
        const char* label;
        std::vector<std::string> userCa, machineCa;
        uint32_t mask;
        std::list<std::string> pins;
        long result;
        uint32_t reasons;
    } cases[] = {
        {"user untrusted alone", {"internoca"}, {"root"}, kUserStore, {}, kAsk, kUntrusted | kPurpose},
        // The user's 0x10 goes; its other finding stays.
        {"machine trusts after the user did not", {"internoca"}, {"root"}, kBothStores, {}, kAsk, kPurpose},
        {"untrusted everywhere", {}, {}, kBothStores, {}, kAsk, kUntrusted},
        {"trusted by the first store", {"root"}, {}, kBothStores, {}, 0, 0},
        {"pin only in the user's chain", {"interself"}, {}, kUserStore, {rootPin}, kPinFailed, kPinMismatch},
        {"pin matched by the machine's chain", {"interself"}, {"root"}, kBothStores, {rootPin}, 0, 0},
        {"pin matched nowhere", {"interself"}, {"root"}, kBothStores, {otherPin}, kPinFailed, kPinMismatch},
        {"pin matched by the first store", {"root"}, {}, kBothStores, {leafPin}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both trees are wiped so that a CA file from an earlier case cannot vouch for this one.
        judge::Run({"rm", "-rf", m_root.path() + "/root", m_root.path() + "/opt"}, "");
        for (const std::string& name : c.userCa) {
            PutCa(kUserStore, name);
        }
        for (const std::string& name : c.machineCa) {
            PutCa(kMachineStore, name);
        }
        // The holder lives for one pass, so each case starts with a new instance and without the
        // pins of the previous one.
        certtest::CollectiveHolder holder;
        ASSERT_EQ(0, Acquire(holder, c.mask));
        holder->SetCertificatePinList(c.pins);
        uint32_t reasons = 0xFFFF;
        EXPECT_EQ(c.result,
                  Verify(holder.get(), "leaf", CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons, true));
        EXPECT_EQ(c.reasons, reasons);
    }
}

TEST_F(CollectiveCertStoreTest, UnrecoverableStoreFindingEndsTheWalk)
{
    PutCa(kUserStore, "root");
    PutCa(kMachineStore, "root");
    certtest::CollectiveHolder holder;
    ASSERT_EQ(0, Acquire(holder, kBothStores));
    // The leaf's signature no longer matches its contents.
    std::string der = certtest::Pki::Der("leaf");
    // The signature is the last field of a certificate's DER, so the third byte from the end lies
    // inside it. XOR with a nonzero value is sure to change the byte, while the lengths and the
    // signed contents stay as they were.
    der[der.size() - 3] ^= 0x5A;
    ScopedTempDir dir;
    WriteFileBytes(dir.file("tampered.der"), der);
    // Both issuers go into the bundle, so openssl's refusal comes from the signature and not from
    // a missing link.
    WriteFileBytes(dir.file("chain.pem"), certtest::Pki::Pem("inter") + certtest::Pki::Pem("root"));
    EXPECT_NE(0, judge::Run({"openssl", "verify", "-CAfile", dir.file("chain.pem"), "-inform", "DER",
                             dir.file("tampered.der")},
                            "")
                     .exitStatus);
    const std::string inter = certtest::Pki::Der("inter");
    // Offered by hand because the Verify helper loads an unaltered certificate by name and could
    // not pass the changed bytes.
    ASSERT_EQ(0, holder->AddVerificationCertificate(certtest::L(inter), certtest::U(inter)));
    uint32_t reasons = 0xFFFF;
    // The root is trusted in both trees and askUser is true, yet the result is a hard error, not a
    // question.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED,
              holder->VerifyServerCertificate(certtest::L(der), certtest::U(der), CERT_CONTEXT_TLS_SERVER,
                                              "vpn.example.com", reasons, CERT_REVOCATION_STRICT, true));
    // There is nothing the user could override, so the preset bits are cleared and no reason is
    // reported.
    EXPECT_EQ(0u, reasons);
    EXPECT_EQ(0, holder->ClearVerificationCertificates());
}

TEST_F(CollectiveCertStoreTest, OfferedRootsAreIgnored)
{
    certtest::CollectiveHolder holder;
    ASSERT_EQ(0, Acquire(holder, kBothStores));
    const std::string root = certtest::Pki::Der("root");
    // Offering a root reports success, but it does not become an anchor: neither tree holds a CA
    // file here, so the leaf verified below remains untrusted.
    EXPECT_EQ(0, holder->AddVerificationCertificate(certtest::L(root), certtest::U(root)));
    EXPECT_NE(0, holder->AddVerificationCertificate(4, certtest::U("junk")));
    uint32_t reasons = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
              Verify(holder.get(), "leaf", CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons, true));
    EXPECT_EQ(CONFIRM_REASON_UNTRUSTED_SOURCE, reasons);
}

TEST_F(CollectiveCertStoreTest, EnumerateOpenAndChainAcrossStores)
{
    const std::string userClient = "/root/.velmora/certificates/client/";
    const std::string machineClient = "/opt/.velmora/certificates/client/";
    Put(userClient + "rsa.pem", certtest::Pki::Pem("rsaleaf"));
    Put(userClient + "private/rsa.key", ReadFileBytes(certtest::Pki::File("rsaleaf.key")));
    // A root among the client files is no client certificate.
    Put(userClient + "root.pem", certtest::Pki::Pem("root"));
    // The root gets its private key as well, so a missing key cannot be what keeps it out of the
    // list.
    Put(userClient + "private/root.key", ReadFileBytes(certtest::Pki::File("root.key")));
    Put(machineClient + "ec.pem", certtest::Pki::Pem("leaf"));
    Put(machineClient + "private/ec.key", ReadFileBytes(certtest::Pki::File("leaf.key")));
    PutCa(kUserStore, "root");

    certtest::CollectiveHolder holder;
    ASSERT_EQ(0, Acquire(holder, kBothStores));
    std::list<CCertificate*> certs;
    ASSERT_EQ(0, holder->Enumerate(CERT_TYPE_END_ENTITY, certs));
    // Store type and fingerprint are copied out here, because the certificates are freed before
    // the comparison.
    std::vector<std::pair<uint32_t, std::string>> found;
    for (CCertificate* cert : certs) {
        std::string sha1;
        ASSERT_EQ(0, cert->GetFingerprint(sha1, HASH_ALG_SHA1));
        found.emplace_back(cert->GetStoreType(), sha1);
    }
    holder->FreeCertList(certs);
    auto fingerprint = [](const std::string& name) {
        return certtest::HexUpper(certtest::Openssl({"dgst", "-sha1", "-binary"}, certtest::Pki::Der(name)));
    };
    // Comparing whole vectors also checks the order: the user's store is listed before the
    // machine's.
    EXPECT_EQ((std::vector<std::pair<uint32_t, std::string>>{{kUserStore, fingerprint("rsaleaf")},
                                                             {kMachineStore, fingerprint("leaf")}}),
              found);
    // No server files: every store answered "not found", which is no failure.
    EXPECT_EQ(0, holder->Enumerate(CERT_TYPE_SERVER, certs));
    EXPECT_TRUE(certs.empty());

    // The first store that opens the bytes hands out the certificate.
    const std::string leaf = certtest::Pki::Der("leaf");
    CCertificate* opened = nullptr;
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, holder->OpenCertificate(0, nullptr, opened));
    ASSERT_EQ(0, holder->OpenCertificate(certtest::L(leaf), certtest::U(leaf), opened));
    // The leaf's file lies in the machine's tree, yet the user's store opens it: the certificate
    // is made from the caller's bytes, and the store asked first gets to do it.
    EXPECT_EQ(CERT_STORE_PEM_FILE_USER, opened->GetStoreType());

    // The longest chain of any store: only the user's tree holds the root.
    const std::string inter = certtest::Pki::Der("inter");
    // The intermediate is in neither tree, so without this offer nothing would connect the leaf to
    // the root.
    ASSERT_EQ(0, holder->AddVerificationCertificate(certtest::L(inter), certtest::U(inter)));
    std::list<CCertificate*> chain;
    holder->GetCertChain(opened, chain);
    std::vector<std::string> ders;
    for (CCertificate* link : chain) {
        unsigned int length = 0;
        unsigned char* bytes = nullptr;
        ASSERT_EQ(0, link->GetCertDERAlloc(length, bytes));
        ders.emplace_back(reinterpret_cast<char*>(bytes), length);
        // The caller owns the returned array, which can go as soon as the string has copied it.
        delete[] bytes;
    }
    EXPECT_EQ((std::vector<std::string>{leaf, inter, certtest::Pki::Der("root")}), ders);
    holder->FreeCertList(chain);
    EXPECT_EQ(0, holder->ClearVerificationCertificates());
    // This certificate was handed out on its own and belongs to no list, so FreeCertList does not
    // cover it.
    delete opened;
}

TEST_F(CollectiveCertStoreTest, FipsModeDropsClientCertificatesItRefuses)
{
    const std::string client = "/root/.velmora/certificates/client/";
    Put(client + "rsa.pem", certtest::Pki::Pem("rsaleaf"));
    Put(client + "private/rsa.key", ReadFileBytes(certtest::Pki::File("rsaleaf.key")));
    Put(client + "weak.pem", certtest::Pki::Pem("weakleaf"));
    Put(client + "private/weak.key", ReadFileBytes(certtest::Pki::File("weakleaf.key")));
    // The forced mode would outlive the test, so a destructor puts it back, even when a fatal
    // assertion returns from the body early.
    struct FollowOpenSSLAfterwards {
        ~FollowOpenSSLAfterwards()
        {
            CFipsVerifier::ForceFipsMode(CFipsVerifier::ForcedFipsMode::FollowOpenSSL);
        }
    } restore;
    certtest::CollectiveHolder holder;
    ASSERT_EQ(0, Acquire(holder, kUserStore));
    struct {
        CFipsVerifier::ForcedFipsMode mode;
        size_t count;
    } cases[] = {{CFipsVerifier::ForcedFipsMode::Off, 2}, {CFipsVerifier::ForcedFipsMode::On, 1}};
    for (const auto& c : cases) {
        // The mode changes while the same instance stays open, so the expected drop from 2 to 1
        // shows that Enumerate applies the mode at the time of the call.
        CFipsVerifier::ForceFipsMode(c.mode);
        std::list<CCertificate*> certs;
        EXPECT_EQ(0, holder->Enumerate(CERT_TYPE_END_ENTITY, certs));
        EXPECT_EQ(c.count, certs.size());
        for (CCertificate* cert : certs) {
            CERT_PROPERTIES* properties = nullptr;
            ASSERT_EQ(0, cert->GetProperties(properties));
            // With both certificates listed the condition holds for any key size. With FIPS mode
            // on, the one that remains must have at least 2048 bits.
            EXPECT_TRUE(c.count == 2 || properties->KeySize >= 2048) << properties->KeySize;
            cert->FreeProperties(properties);
        }
        holder->FreeCertList(certs);
    }
}

TEST_F(CollectiveCertStoreTest, FacadesOnSeveralThreadsShareOneInstance)
{
    PutCa(kUserStore, "root");
    const std::string inter = certtest::Pki::Der("inter");
    const std::string leaf = certtest::Pki::Der("leaf");
    // Later masks add the keychain stores, which judge before the files.
    const uint32_t masks[] = {kUserStore, kBothStores,
                              kUserStore | CERT_STORE_KEYCHAIN_USER | CERT_STORE_KEYCHAIN_SYSTEM,
                              kUserStore | CERT_STORE_KEYCHAIN_SMARTCARD};
    std::vector<std::thread> threads;
    std::atomic<int> failures(0);
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the rest is
        // shared by reference and must outlive the threads.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                // The holder lives for one round, so the count can fall to 0 between rounds and
                // the instance may be destroyed and built again while other threads are acquiring.
                certtest::CollectiveHolder holder;
                if (Acquire(holder, masks[t]) != 0) {
                    ++failures;
                    continue;
                }
                uint32_t reasons = 0;
                holder->AddVerificationCertificate(certtest::L(inter), certtest::U(inter));
                // A round fails if verification fails for any reason set other than exactly
                // "untrusted source". That one is tolerated because it is what a chain without its
                // intermediate yields.
                if (holder->VerifyServerCertificate(certtest::L(leaf), certtest::U(leaf),
                                                    CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons,
                                                    CERT_REVOCATION_NONE, true) != 0 &&
                    reasons != CONFIRM_REASON_UNTRUSTED_SOURCE) {
                    // Another thread may clear the intermediate first; nothing else may differ.
                    ++failures;
                }
                holder->ClearVerificationCertificates();
            }
        });
    }
    for (std::thread& thread : threads) {
        // Joining comes before the locals captured by reference go away and before the fixture
        // checks that no acquisition is left.
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
}

TEST_F(CollectiveCertStoreTest, MaintenanceTheFileStoresDoNotSupport)
{
    certtest::CollectiveHolder holder;
    ASSERT_EQ(0, Acquire(holder, kBothStores));
    const std::vector<unsigned char> der = [] {
        std::string bytes = certtest::Pki::Der("leaf");
        return std::vector<unsigned char>(bytes.begin(), bytes.end());
    }();
    CCertificate* cert = nullptr;
    // Empty input is rejected as a bad parameter. The next call has real bytes and gets as far as
    // the import, which then fails, and its null output pointer does no harm.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER,
              holder->ImportCertificate({}, "x", kUserStore, CERT_TYPE_SERVER, &cert));
    EXPECT_EQ(CERTSTORE_ERROR_CERT_IMPORT_FAILED,
              holder->ImportCertificate(der, "x", kUserStore, CERT_TYPE_SERVER, nullptr));
    EXPECT_EQ(CERTSTORE_ERROR_NOT_IMPLEMENTED, holder->ImportPKCS12(4, certtest::U("junk"), "", "", cert));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, holder->ImportPKCS12(0, nullptr, "", "", cert, kUserStore));
    EXPECT_FALSE(holder->FindCertInStore(der, kBothStores, CERT_TYPE_SERVER));
    EXPECT_FALSE(holder->FindCertInStore({}, kBothStores, CERT_TYPE_SERVER));
    EXPECT_EQ(CERTSTORE_ERROR_CERT_DELETE_FAILED, holder->DeleteCertificate("00", kBothStores, ""));
    EXPECT_TRUE(holder->ExternalVerificationNeeded());
    // Starts as true so that the false expected below must have been written by the call.
    bool flag = true;
    EXPECT_EQ(0, holder->GetSystemCertRevocationFlag(flag));
    EXPECT_FALSE(flag);
}

// A release the store refuses: the lock's holding does not change, which
// the annotation on the release (a hold given back) cannot say.
long RefusedRelease(CCollectiveCertStore& collective, CCertStore* store) NO_THREAD_SAFETY_ANALYSIS
{
    return collective.ReleaseCollectiveLock(store);
}

TEST_F(CollectiveCertStoreTest, StoreLentWithTheLock)
{
    certtest::CollectiveHolder holder;
    ASSERT_EQ(0, Acquire(holder, kUserStore));
    CCertStore* store = nullptr;
    // The instance was acquired with the user store alone. The failed request takes no lock, as
    // the next one succeeds.
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, holder->GetCertStoreWithCollectiveLock(kMachineStore, store));
    // A branch on the result, so that the analysis sees the hold taken.
    if (holder->GetCertStoreWithCollectiveLock(kUserStore, store) != 0) {
        FAIL() << "the user store was not lent";
    }
    EXPECT_NE(nullptr, store);
    EXPECT_EQ(kUserStore, store != nullptr ? store->GetStoreTypes() : 0u);
    CCertStore* again = nullptr;
    // A second request during the loan returns an error at once, where waiting for the lock on the
    // same thread would hang the test.
    EXPECT_EQ(CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE,
              holder->GetCertStoreWithCollectiveLock(kUserStore, again));
    // The refused null release leaves the loan as it was, which the successful release on the next
    // line confirms.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, RefusedRelease(*holder, nullptr));
    EXPECT_EQ(0, holder->ReleaseCollectiveLock(store));
    // The loan has ended, so giving back the same store a second time is refused.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, RefusedRelease(*holder, store));
}

}  // namespace
