// Client certificates in the dialogue: the candidates from the stand-in
// stores, machine stores first; looking at the next one never takes it; the
// chosen one is offered to a gateway that demands a certificate
// (`openssl s_server -Verify`); the failure path; and the second
// certificate's signature of a multiple-certificate request, checked with
// `openssl dgst -verify`.

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Api/ApiCert.h"
#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgrCertFixture.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Common/IP/PeerProcess.h"
#include "Common/IP/TlsPki.h"
#include "Common/IP/TransportCurlStatic.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "CommonCrypt/Certificates/CertFixture.h"
#include "include/ResultCodes.h"
#include "support/ExternalTool.h"

namespace {

std::string Sha1Of(const std::string& pemPath)
{
    std::string der = judge::Run({"openssl", "x509", "-outform", "DER", "-in", pemPath}, "").out;
    return certtest::HexUpper(judge::Run({"openssl", "dgst", "-sha1", "-binary"}, der).out);
}

std::vector<std::string> Thumbprints(const std::list<CertObj*>& certs)
{
    std::vector<std::string> out;
    for (CertObj* cert : certs) {
        out.push_back(cert->getCertThumbprint());
    }
    return out;
}

// A "config-auth" reply of the gateway with the given body.
std::string Reply(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"auth-request\" "
           "aggregate-auth-version=\"2\">" +
           body + "</config-auth>";
}

// The candidates' order is a strict weak order over the store types, as a
// sort needs: never before itself, never both ways, and both "before" and
// "neither before the other" carry over. Machine files (0x2) come first,
// then the other machine stores, then the user's.
TEST(ConnectMgrCertOrderTest, StoreOrderIsAStrictWeakOrder)
{
    const unsigned int stores[] = {0x2, 0x80, 0x800, 0x2000, 0x1, 0x4, 0x0};
    auto before = machineStoreBefore;
    auto neither = [&](unsigned int a, unsigned int b) { return !before(a, b) && !before(b, a); };
    for (unsigned int a : stores) {
        EXPECT_FALSE(before(a, a)) << std::hex << a;
        for (unsigned int b : stores) {
            EXPECT_FALSE(before(a, b) && before(b, a)) << std::hex << a << " " << b;
            for (unsigned int c : stores) {
                if (before(a, b) && before(b, c)) {
                    EXPECT_TRUE(before(a, c)) << std::hex << a << " " << b << " " << c;
                }
                if (neither(a, b) && neither(b, c)) {
                    EXPECT_TRUE(neither(a, c)) << std::hex << a << " " << b << " " << c;
                }
            }
        }
    }
    EXPECT_TRUE(before(0x2, 0x80));
    EXPECT_TRUE(before(0x80, 0x1));
    EXPECT_TRUE(neither(0x80, 0x800));
    EXPECT_TRUE(neither(0x1, 0x4));
}

// The machine's EC client certificate and the user's RSA one, both issued by
// the CA the test gateway trusts; the user's trust in that CA as well.
class ConnectMgrClientCertTest : public certsso::ConnectMgrCertTest {
protected:
    void SetUp() override
    {
        ConnectMgrCertTest::SetUp();
        PutClientCert(true, "machine", iptest::Pki("ecclient.pem"), iptest::Pki("ecclient.key"));
        PutClientCert(false, "user", iptest::Pki("rsaclient.pem"), iptest::Pki("rsaclient.key"));
        const std::string ca = m_home + ".velmora/certificates/ca/";
        ASSERT_EQ(0, std::system(("mkdir -p '" + ca + "'").c_str()));
        ASSERT_TRUE(WriteFileBytes(ca + "ca.pem", ReadFileBytes(iptest::Pki("ca.pem"))));
    }

    // The gateway's request for a second certificate, which signs it.
    static std::string SecondCertificateRequest()
    {
        return Reply(
            "<multiple-client-cert-request><hash-algorithm>sha512</hash-algorithm></multiple-client-cert-request>");
    }

    // The first certificate chosen, then the gateway's request for a second
    // read: the second candidate, or null (with the failure reported).
    static CertObj* SecondCertificateAsked(ConnectMgr& mgr, ConnectIfcData& record)
    {
        CertSsoTestAccess::resetCertRegistration(mgr, "");
        record.setClientAuthCert(CertSsoTestAccess::getNextClientCert(mgr));
        EXPECT_NE(nullptr, record.getClientAuthCert());
        const std::string request = SecondCertificateRequest();
        long rc = -1;
        XmlAggAuthMgr reader(rc, request, false);
        if (record.getClientAuthCert() == nullptr ||
            !CertSsoTestAccess::setMultiClientCertRequestMessageData(mgr, request, reader)) {
            ADD_FAILURE() << "the gateway's request for a second certificate was not read";
            return nullptr;
        }
        return CertSsoTestAccess::getNextAggAuthClientCert(mgr);
    }

    const std::string m_machine = Sha1Of(iptest::Pki("ecclient.pem"));
    const std::string m_user = Sha1Of(iptest::Pki("rsaclient.pem"));
};

// In a child process, like the tests with an agent: the certificate helper
// the candidates are read through is made once per process over the stores
// of this test's temporary root, and later tests have roots of their own.
TEST_F(ConnectMgrClientCertTest, CandidatesPutMachineStoresFirstAndLookingNeverTakes)
{
    IN_NAMESPACE([&] {
        // An expired certificate of the user's, to be skipped.
        PutClientCert(false, "expired", certtest::Pki::File("expired.pem"), certtest::Pki::File("dated.key"));
        certsso::AnsweringClient client;
        ConnectMgr& mgr = *client.getConnectMgr();
        std::list<CertObj*>& candidates = CertSsoTestAccess::Candidates(mgr);

        CertSsoTestAccess::resetCertRegistration(mgr, "");
        ASSERT_EQ((std::vector<std::string>{m_machine, m_user}), Thumbprints(candidates));

        // Whatever order the stores give, machine certificates come first; the
        // user's keep their order.
        ApiCert stores;
        std::list<CertObj*> listed = stores.getCertList("All");
        std::list<CertObj*> reversed(listed.rbegin(), listed.rend());
        CertSsoTestAccess::setClientCertList(mgr, reversed);
        EXPECT_EQ((std::vector<std::string>{m_machine, m_user}), Thumbprints(candidates));

        // The expired certificate in front: looking skips it and leaves the list
        // alone, taking returns the same certificate and drops both.
        CertObj expired(Sha1Of(certtest::Pki::File("expired.pem")), CertType_Client, false);
        ASSERT_EQ(0, expired.m_lastResult);
        ASSERT_FALSE(expired.isCertificateValid());
        CertSsoTestAccess::setClientCertList(mgr, {&expired, listed.back()});
        ASSERT_EQ(2u, candidates.size());
        CertObj* looked = CertSsoTestAccess::peekNextClientCert(mgr);
        ASSERT_NE(nullptr, looked);
        EXPECT_EQ(m_user, looked->getCertThumbprint());
        EXPECT_EQ(2u, candidates.size());
        EXPECT_EQ(looked, CertSsoTestAccess::peekNextClientCert(mgr));
        EXPECT_EQ(looked, CertSsoTestAccess::getNextClientCert(mgr));
        EXPECT_TRUE(candidates.empty());
        EXPECT_EQ(nullptr, CertSsoTestAccess::peekNextClientCert(mgr));
        EXPECT_EQ(nullptr, CertSsoTestAccess::getNextClientCert(mgr));
    });
}

TEST_F(ConnectMgrClientCertTest, ChosenCertificateAuthenticatesToAGatewayThatDemandsOne)
{
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
        CertSsoTestAccess::resetCertRegistration(mgr, "");
        ConnectPromptInfo screen("");
        CertSsoTestAccess::getCertForSslProtocol(mgr, screen);
        CertObj* chosen = record.getClientAuthCert();
        ASSERT_NE(nullptr, chosen);
        EXPECT_EQ(m_machine, chosen->getCertThumbprint());
        EXPECT_TRUE(record.m_newConnectionRequired);

        iptest::PeerProcess server;
        ASSERT_TRUE(server.Start({"openssl", "s_server", "-www", "-accept", "127.0.0.1:4433", "-cert",
                                  iptest::Pki("gw.pem"), "-key", iptest::Pki("gw.key"), "-Verify", "1",
                                  "-verify_return_error", "-CAfile", iptest::Pki("ca.pem")},
                                 "", "ACCEPT"))
            << server.Err();
        long rc = -1;
        CTransportCurlStatic transport(rc);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, transport.SetNoProxy());
        ASSERT_EQ(0, transport.SetPeerURL("https://gw.test:4433/", true));
        CIPAddr loopback(rc, "127.0.0.1");
        transport.SetPeerAddress(loopback);
        ASSERT_TRUE(transport.SetClientCert(chosen->getClientCertificate()));
        ASSERT_EQ(0, transport.SendRequest()) << server.Err();
        const uint8_t* page = nullptr;
        size_t length = 0;
        transport.GetResponseData(page, length);
        const std::string text(reinterpret_cast<const char*>(page), length);
        EXPECT_NE(std::string::npos, text.find("ec client")) << text;

        // The next request takes the user's certificate; after that none is
        // left: the failure is told to the user and, with aggregate
        // authentication over SSL, the gateway gets the failure document.
        CertSsoTestAccess::getCertForSslProtocol(mgr, screen);
        ASSERT_NE(nullptr, record.getClientAuthCert());
        EXPECT_EQ(m_user, record.getClientAuthCert()->getCertThumbprint());
        CertSsoTestAccess::Agg(mgr).m_aggAuthFlag = "1";
        record.m_protocolType = PROTOCOL_TYPE_SSL;
        CertSsoTestAccess::getCertForSslProtocol(mgr, screen);
        EXPECT_EQ(nullptr, record.getClientAuthCert());
        EXPECT_TRUE(record.m_clientAuthCertFailed);
        EXPECT_TRUE(CertSsoTestAccess::CertAuthHasFailed(mgr));
        EXPECT_EQ("2:No valid certificates available for authentication.", client.Notices().back());
        long parsed = -1;
        XmlHierarchicalMgr document(parsed, record.m_aggAuthRequest, false, true);
        ASSERT_EQ(0, parsed) << record.m_aggAuthRequest;
        EXPECT_NE(nullptr, document.getDescendant("client-cert-fail", "", ""));
    });
}

TEST_F(ConnectMgrClientCertTest, StrongestOfferedHashIsChosen)
{
    certsso::AnsweringClient client;
    ConnectMgr& mgr = *client.getConnectMgr();
    ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
    const struct {
        const char* offered;
        bool accepted;
        eHashAlg algorithm;
        const char* name;
    } cases[] = {
        {"<hash-algorithm>sha256</hash-algorithm><hash-algorithm>sha512</hash-algorithm>"
         "<hash-algorithm>sha384</hash-algorithm>",
         true, HASH_ALG_SHA512, "sha512"},
        {"<hash-algorithm>SHA384</hash-algorithm><hash-algorithm>md5</hash-algorithm>", true, HASH_ALG_SHA384,
         "SHA384"},
        {"<hash-algorithm>md5</hash-algorithm>", false, static_cast<eHashAlg>(0), ""},
        {"", false, static_cast<eHashAlg>(0), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        record.clearMultiClientCertRequestInfo();
        record.m_hashAlgorithmName.clear();
        const std::string request = Reply(std::string("<multiple-client-cert-request>") + c.offered +
                                          "</multiple-client-cert-request>");
        long rc = -1;
        XmlAggAuthMgr reader(rc, request, false);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(c.accepted, CertSsoTestAccess::setMultiClientCertRequestMessageData(mgr, request, reader));
        EXPECT_EQ(c.algorithm, record.m_hashAlgorithm);
        EXPECT_EQ(c.name, record.m_hashAlgorithmName);
        EXPECT_EQ(request, record.m_multiCertRequestData);
        std::string name;
        EXPECT_EQ(c.accepted ? 0 : CONNECTMGR_ERROR_UNEXPECTED,
                  CertSsoTestAccess::getHashAlgorithmString(mgr, name));
    }
}

// The first certificate is only named; the second, from the user's store,
// signs the gateway's request, and openssl verifies that signature with the
// certificate's public key. In a child process, as above.
TEST_F(ConnectMgrClientCertTest, SecondCertificateSignsTheGatewaysRequest)
{
    IN_NAMESPACE([&] {
        certsso::AnsweringClient client;
        ConnectMgr& mgr = *client.getConnectMgr();
        ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
        CertSsoTestAccess::Agg(mgr).SetAggAuthVersion(AGGAUTH_VERSION_2);

        std::string reply;
        EXPECT_EQ(CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE,
                  CertSsoTestAccess::createMultiCertAuthReplyXML(mgr, nullptr, reply, RoadRequest{}));

        CertObj* second = SecondCertificateAsked(mgr, record);
        ASSERT_NE(nullptr, second);
        EXPECT_EQ(m_user, second->getCertThumbprint());
        EXPECT_EQ(second, record.getAggAuthClientCert());

        ASSERT_EQ(0, CertSsoTestAccess::createMultiCertAuthReplyXML(mgr, second, reply, RoadRequest{}));
        long parsed = -1;
        XmlHierarchicalMgr document(parsed, reply, false, true);
        ASSERT_EQ(0, parsed) << reply;
        XmlHierarchicalElement* first = document.getDescendant("client-cert-chain", "cert-store", "1M");
        ASSERT_NE(nullptr, first) << reply;
        EXPECT_NE(nullptr, first->findChildElement("client-cert-sent-via-protocol", "", ""));
        XmlHierarchicalElement* chain = document.getDescendant("client-cert-chain", "cert-store", "1U");
        ASSERT_NE(nullptr, chain) << reply;
        XmlHierarchicalElement* signature = chain->findChildElement("client-cert-auth-signature", "", "");
        ASSERT_NE(nullptr, signature);
        EXPECT_EQ("sha512", signature->getAttribute("hash-algorithm-chosen"));

        ScopedTempDir dir;
        std::string raw = judge::Run({"base64", "-d", "-i"}, signature->m_value).out;
        ASSERT_TRUE(WriteFileBytes(dir.file("sig"), raw));
        ASSERT_TRUE(WriteFileBytes(dir.file("data"), SecondCertificateRequest()));
        ASSERT_TRUE(WriteFileBytes(
            dir.file("pub.pem"),
            judge::Run({"openssl", "x509", "-noout", "-pubkey", "-in", iptest::Pki("rsaclient.pem")}, "")
                .out));
        judge::Result verified = judge::Run({"openssl", "dgst", "-sha512", "-verify", dir.file("pub.pem"),
                                             "-signature", dir.file("sig"), dir.file("data")},
                                            "");
        EXPECT_EQ(0, verified.exitStatus) << verified.out;

        // Nothing else of the user's is left for a later second certificate.
        EXPECT_EQ(nullptr, CertSsoTestAccess::getNextAggAuthClientCert(mgr));
    });
}

// The second certificate's key asks for a password nobody gave: the
// password screen goes up for the request whose reply asked for the
// signature, and carries its number. It used to carry the number of the
// latest attempt's request.
TEST_F(ConnectMgrClientCertTest, ASecondCertificatesPasswordScreenIsTheAskingRequests)
{
    const std::string key = m_home + ".velmora/certificates/client/private/user.key";
    ASSERT_EQ(0, judge::Run({"openssl", "pkey", "-in", iptest::Pki("rsaclient.key"), "-aes256", "-passout",
                             "pass:locked", "-out", key},
                            "")
                     .exitStatus);
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        CertSsoTestAccess::setConnectRequestActive(mgr, true);
        const RoadRequest asking = CertSsoTestAccess::LatestRequest(mgr);
        CertSsoTestAccess::setConnectRequestActive(mgr, false);
        CertSsoTestAccess::setConnectRequestActive(mgr, true);
        // A later request's attempt, which the asking road is not.
        CertSsoTestAccess::StartAttempt(mgr, CertSsoTestAccess::LatestRequest(mgr));
        ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
        CertSsoTestAccess::Agg(mgr).SetAggAuthVersion(AGGAUTH_VERSION_2);
        CertObj* second = SecondCertificateAsked(mgr, record);
        ASSERT_NE(nullptr, second);
        std::string reply;
        const size_t before = client.Prompts().size();
        EXPECT_EQ(CERTIFICATE_ERROR_BAD_PASSWORD,
                  CertSsoTestAccess::createMultiCertAuthReplyXML(mgr, second, reply, asking));
        const std::vector<ConnectPromptInfo> prompts = client.Prompts();
        ASSERT_EQ(before + 1, prompts.size());
        EXPECT_EQ(asking.number(), prompts.back().getConnectRequestNumber());
        CertSsoTestAccess::setConnectRequestActive(mgr, false);
    });
}

}  // namespace
