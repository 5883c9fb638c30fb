// The server-certificate question: an untrusted gateway certificate met by
// the real transport goes through the policy to the client's warning and,
// accepted with import, is trusted from then on; the policy's refusals
// come before any question.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Api/ApiCert.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgrCertFixture.h"
#include "Api/CertObj.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Common/IP/TlsPki.h"
#include "Common/IP/TransportCurlStatic.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "include/ResultCodes.h"
#include "peers/StandInGateway.h"
#include "support/ExternalTool.h"

namespace {

std::vector<uint8_t> DerOf(const std::string& pemPath)
{
    std::string der = judge::Run({"openssl", "x509", "-outform", "DER", "-in", pemPath}, "").out;
    return std::vector<uint8_t>(der.begin(), der.end());
}

class ConnectMgrServerCertTest : public certsso::ConnectMgrCertTest {
protected:
    void SetUp() override
    {
        ConnectMgrCertTest::SetUp();
        ASSERT_EQ("", peers::MakeGatewayPki(m_pki.path(), "127.0.0.1", m_gatewayPki));
        // Untrusted servers are blocked unless the user said otherwise.
        WriteUserFile("<BlockUntrustedServers>false</BlockUntrustedServers>");
    }

    // A request to the gateway on a fresh transport that asks mgr about
    // certificates it cannot vouch for.
    static long Request(ConnectMgr& mgr, const peers::StandInGateway& gateway)
    {
        long rc = -1;
        CTransportCurlStatic transport(rc);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(0, transport.SetNoProxy());
        EXPECT_EQ(0, transport.SetPeerURL(gateway.Url() + "/", true));
        transport.SetCallback(&mgr);
        return transport.SendRequest();
    }

    ScopedTempDir m_pki;
    peers::GatewayPki m_gatewayPki;
};

TEST_F(ConnectMgrServerCertTest, UntrustedGatewayIsAskedAboutThenImported)
{
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        peers::StandInGateway gateway(m_gatewayPki);
        gateway.On("GET", "/", peers::GatewayReply(200, "hello").Times(0));
        ASSERT_TRUE(gateway.Start()) << gateway.Finish();

        // Declined: the TLS connection fails, nothing is kept.
        EXPECT_NE(0, Request(mgr, gateway));
        ASSERT_EQ(1u, client.Warnings().size());
        const certsso::AnsweringClient::Warning warning = client.Warnings()[0];
        EXPECT_EQ("127.0.0.1", warning.host);
        EXPECT_EQ(CCertStore::GetConfirmReasonStrings(CONFIRM_REASON_UNTRUSTED_SOURCE, true),
                  warning.reasons);
        EXPECT_TRUE(warning.importAllowed);
        EXPECT_EQ("", CertSsoTestAccess::Record(mgr).getServerCertThumbprint());

        // Accepted with import: the connection goes on and the certificate
        // is in the user's store.
        client.m_accept = true;
        client.m_import = true;
        EXPECT_EQ(0, Request(mgr, gateway));
        EXPECT_EQ(2u, client.Warnings().size());
        ApiCert stores;
        EXPECT_TRUE(stores.FindServerCert(DerOf(m_gatewayPki.serverCert)));
        EXPECT_FALSE(CertSsoTestAccess::Record(mgr).getServerCertThumbprint().empty());

        // From then on nobody is asked.
        CertSsoTestAccess::Record(mgr).clearServerCertHash();
        client.m_accept = false;
        EXPECT_EQ(0, Request(mgr, gateway));
        EXPECT_EQ(2u, client.Warnings().size());
        EXPECT_EQ("", gateway.Finish());
    });
}

// The question itself, reason by reason and policy by policy.
TEST_F(ConnectMgrServerCertTest, PolicyDecidesBeforeTheUser)
{
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        const std::vector<uint8_t> der = DerOf(m_gatewayPki.serverCert);
        const struct {
            const char* label;
            uint32_t reasons;
            uint32_t mode;
            bool accept;
            long expected;
            int warnings;  // questions asked
            bool importAllowed;
        } cases[] = {
            {"revoked", 0x40, 0, true, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, 0, false},
            {"start before logon", 0x10, OperatingMode_SECOND_GUI, true,
             CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, 0, false},
            {"always on", 0x10, OperatingMode_ALWAYS_ON, true, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, 0,
             false},
            {"name and issuer, declined", 0x12, 0, false,
             CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, 1, false},
            {"name and issuer, accepted", 0x12, 0, true, 0, 1, false},
            // Accepted once in this connection: not asked again.
            {"same certificate again", 0x12, 0, false, 0, 0, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            client.setOperatingMode(c.mode);
            client.m_accept = c.accept;
            const size_t before = client.Warnings().size();
            EXPECT_EQ(c.expected, mgr.OnPeerCertVerificationError("gw.example.com", c.reasons, der));
            ASSERT_EQ(before + c.warnings, client.Warnings().size());
            if (c.warnings != 0) {
                EXPECT_EQ(c.importAllowed, client.Warnings().back().importAllowed);
            }
            if (c.mode != 0) {
                client.unsetOperatingMode(c.mode);
            }
        }
    });
}

// Blocking untrusted servers refuses the connection even when the user
// agrees to change the setting; the setting is then saved as "false".
TEST_F(ConnectMgrServerCertTest, BlockedServersAreRefusedAndTheSettingChanges)
{
    WriteUserFile("<BlockUntrustedServers>true</BlockUntrustedServers>");
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        client.m_accept = true;
        client.m_changeBlockSetting = true;
        EXPECT_EQ(CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE,
                  mgr.OnPeerCertVerificationError("gw.example.com", 0x10, DerOf(m_gatewayPki.serverCert)));
        EXPECT_EQ(std::vector<std::string>{"gw.example.com"}, client.Blocked());
        EXPECT_TRUE(client.Warnings().empty());
        const std::string saved = ReadFileBytes(m_home + ".keystrand");
        EXPECT_NE(std::string::npos, saved.find("<BlockUntrustedServers>false</BlockUntrustedServers>"))
            << saved;
    });
}

// Over IKEv2 the manager checks the chain itself; once the user accepted a
// server only the user trusts, no machine certificate may answer for it.
TEST_F(ConnectMgrServerCertTest, AcceptedOverIkev2LeavesOnlyUserCertificates)
{
    PutClientCert(true, "machine", iptest::Pki("ecclient.pem"), iptest::Pki("ecclient.key"));
    PutClientCert(false, "user", iptest::Pki("rsaclient.pem"), iptest::Pki("rsaclient.key"));
    const std::string chain =
        judge::Run(
            {"openssl", "crl2pkcs7", "-nocrl", "-certfile", m_gatewayPki.serverCert, "-outform", "DER"}, "")
            .out;
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        ApiCert stores;
        std::list<CertObj*>& candidates = CertSsoTestAccess::Candidates(mgr);
        candidates = stores.getCertList("All");
        ASSERT_EQ(2u, candidates.size());
        EXPECT_NE(0u, candidates.front()->GetStoreType() & ApiCert::MachineStores);

        client.m_accept = true;
        unsigned int reasons = 0;
        EXPECT_EQ(0, CertSsoTestAccess::verifyServerCert(
                         mgr, "127.0.0.1", std::vector<unsigned char>(chain.begin(), chain.end()),
                         CERT_CONTEXT_IPSEC, reasons));
        EXPECT_NE(0u, reasons & CONFIRM_REASON_UNTRUSTED_SOURCE);
        EXPECT_EQ(1u, client.Warnings().size());
        ASSERT_EQ(1u, candidates.size());
        EXPECT_EQ(0u, candidates.front()->GetStoreType() & ApiCert::MachineStores);
        candidates.clear();  // the objects go with the test's listing
    });
}

}  // namespace
