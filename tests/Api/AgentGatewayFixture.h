#pragma once
// The connection manager's tests where the agent and the gateway both take
// part: the attached client of ConnectMgrCertTest, a fresh stand-in gateway
// PKI whose CA the user's certificate folder trusts, and the test signer
// trusted for side programs (posture stub, downloader).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgrCertFixture.h"
#include "Api/SideProgramFixture.h"
#include "peers/StandInGateway.h"

class AgentGatewayFixture : public certsso::ConnectMgrCertTest {
protected:
    void SetUp() override
    {
        ConnectMgrCertTest::SetUp();
        SideProgramFixture::TrustTestRoot();
        ASSERT_EQ("", peers::MakeGatewayPki(m_root.path(), "127.0.0.1", m_pki));
        const std::string cas = m_home + ".velmora/certificates/ca/";
        ASSERT_EQ(0, std::system(("mkdir -p '" + cas + "'").c_str()));
        ASSERT_TRUE(WriteFileBytes(cas + "ca.pem", ReadFileBytes(m_pki.caCert)));
    }
    // The record as the dialogue leaves it: the gateway's URL and address,
    // SSL, direct.
    static void AimRecord(ConnectMgr& mgr, const peers::StandInGateway& gateway)
    {
        ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
        record.setURL(gateway.Url() + "/");
        ASSERT_EQ(0, record.updateHostAddresses("127.0.0.1", ""));
        record.m_usePrimaryAddress = true;
        record.m_protocolType = PROTOCOL_TYPE_SSL;
    }

    peers::GatewayPki m_pki;
};
