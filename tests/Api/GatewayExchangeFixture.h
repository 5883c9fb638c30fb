#pragma once
// A ConnectIfc aimed at the stand-in gateway on loopback, with the
// connection manager's side played by a recorder, for the tests of the
// gateway dialogue and of the fetches.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/IConnectIfcCB.h"
#include "Api/ProxyIfc.h"
#include "peers/StandInGateway.h"
#include "support/PreferenceFixture.h"

namespace gwtest {

// Accepts the test gateway's certificate and records the agent notices.
class RecordingConnectCB : public IConnectIfcCB {
public:
    long OnPeerCertVerificationError(const std::string&, uint32_t, const std::vector<uint8_t>&) override
    {
        return 0;
    }
    long NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy) override
    {
        hosts.push_back(host);
        proxyAsked = determineProxy;
        return hostAnswer;
    }
    long NotifyAgentOfAcceptableServerCert(const CIPAddr&) override
    {
        ++acceptedCerts;
        return 0;
    }
    std::string GetCaptivePortalDetectedMsg() override { return "portal"; }

    std::vector<std::string> hosts;
    bool proxyAsked = false;
    long hostAnswer = 0;
    int acceptedCerts = 0;
};

// An answer carrying the gateway's identity headers.
inline peers::GatewayReply Answer(int status = 200)
{
    peers::GatewayReply reply(status);
    for (const auto& header : peers::GatewayReply::Identity()) {
        reply.Header(header.first, header.second);
    }
    return reply;
}

inline peers::GatewayReply Redirect(const std::string& location)
{
    return Answer(302).Header("Location", location);
}

class GatewayExchangeFixture : public testprefs::PreferenceFixture {
protected:
    void SetUp() override
    {
        PreferenceFixture::SetUp();
        Create();
        ASSERT_EQ("", peers::MakeGatewayPki(m_root.path(), "127.0.0.1", m_pki));
        m_gateway.reset(new peers::StandInGateway(m_pki));
    }

    // Starts the gateway and builds a ConnectIfc aimed at it, direct, with
    // the record (m_record unless given) aimed there too.
    void Start() { Start(m_record); }
    void Start(ConnectIfcData& record)
    {
        ASSERT_TRUE(m_gateway->Start()) << m_gateway->Finish();
        NewIfc();
        record.setURL(m_gateway->Url() + "/");
        ASSERT_EQ(0, record.updateHostAddresses("127.0.0.1", ""));
        record.m_usePrimaryAddress = true;
        record.m_protocolType = PROTOCOL_TYPE_SSL;
        record.setProxy(new ProxyIfc(Proxy_None, false));
    }

    // The old object goes before the new one is built.
    void NewIfc()
    {
        m_ifc.reset();
        long rc = -1;
        m_ifc.reset(new ConnectIfc(rc, PROTOCOL_TYPE_SSL, &m_cb));
        ASSERT_EQ(0, rc);
    }

    std::vector<peers::GatewayRequest> Requests() { return m_gateway->Requests(); }

    peers::GatewayPki m_pki;
    std::unique_ptr<peers::StandInGateway> m_gateway;
    RecordingConnectCB m_cb;
    std::unique_ptr<ConnectIfc> m_ifc;
    ConnectIfcData m_record;
};

}  // namespace gwtest
