// The connection manager's reading of the gateway's replies: the legacy
// forms and each "config-auth" document type, what they leave in the record
// and the document that goes back; and the tunnel-group operations.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Api/UnattachedMgrFixture.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

namespace {

std::string Document(const std::string& type, const std::string& body, const std::string& version = "2")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"" + type +
           "\" aggregate-auth-version=\"" + version + "\">" + body + "</config-auth>";
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class ConnectMgrRepliesTest : public connmgrtest::UnattachedMgrFixture {
protected:
    bool Process(const std::string& response)
    {
        m_screen.reset();
        return m_mgr->processResponseStringFromSG(response, m_screen, m_reply, m_clearCert,
                                                  m_clearAggAuthCert, RoadRequest{});
    }

    ConnectPromptInfo m_screen{"unused"};
    std::string m_reply = "left over";
    bool m_clearCert = true;
    bool m_clearAggAuthCert = true;
};

// Each document type, on an SSL connection: what the call gives, the
// document posted back, the response type, and whether the gateway
// transport may fetch packages afterwards (only a "complete" that carries no
// root error authenticates it).
TEST_F(ConnectMgrRepliesTest, ConfigAuthDocuments)
{
    CertSsoTestAccess::Agg(*m_mgr).m_aggAuthFlag = "1";
    CertSsoTestAccess::ConnectionType(*m_mgr) = ConnectMgr::CONNECTION_TYPE_SSL;
    ConnectIfcData& record = m_mgr->getConnectIfcData();
    const std::string config =
        "<config client=\"vpn\" type=\"private\"><base-package-uri>/CACHE/stc/pkg"
        "</base-package-uri></config>";
    const struct Case {
        const char* name;
        std::string response;
        bool understood;
        const char* replyType;  // the type of the document posted back; null: none
        unsigned int responseType;
        bool authenticated;
    } cases[] = {
        {"hello", Document("hello", ""), true, "type=\"init\"", 0, false},
        {"auth-pending", Document("auth-pending", ""), true, nullptr, 27, false},
        {"complete",
         Document("complete", "<session-token>T0KEN</session-token><auth id=\"success\"/>" + config), true,
         "type=\"ack\"", 0, true},
        {"complete without config", Document("complete", "<session-token>T</session-token><auth id=\"s\"/>"),
         false, nullptr, 0, false},
        {"complete without auth", Document("complete", "<session-token>T</session-token>" + config), false,
         nullptr, 0, false},
        {"complete with a root error",
         Document("complete", "<session-token>T2</session-token><error>gone</error>"), true, "type=\"ack\"",
         0, false},
        {"unknown type", Document("surprise", ""), false, nullptr, 0, false},
        {"not XML", "<config-auth", false, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long rc = 0;
        std::unique_ptr<ConnectIfc>& transport = CertSsoTestAccess::Transport(*m_mgr);
        transport.reset(new ConnectIfc(rc, PROTOCOL_TYPE_SSL, nullptr));
        ASSERT_EQ(0, rc);
        record.setResponseType(ResponseType_Failed);
        EXPECT_EQ(c.understood, Process(c.response));
        // A fetch on an authenticated transport gets past the state check
        // and stops at the probe's missing host.
        ConnectIfcData probe;
        transport->getPackageURL(probe);
        EXPECT_EQ(
            c.authenticated ? CONNECTIFC_ERROR_HOST_NOT_SPECIFIED : CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED,
            probe.getLastErrorCode());
        EXPECT_FALSE(m_clearCert);
        EXPECT_FALSE(m_clearAggAuthCert);
        if (c.replyType == nullptr) {
            EXPECT_EQ("", m_reply);
        } else {
            EXPECT_TRUE(Contains(m_reply, c.replyType)) << m_reply;
        }
        EXPECT_EQ(c.responseType, static_cast<unsigned int>(record.getResponseType()));
    }
    // From the "complete" cases.
    EXPECT_EQ("T2", record.getAuthCookie());
    EXPECT_EQ("/CACHE/stc/pkg", record.m_basePackageUri);
}

// The form of an "auth-request" becomes the screen; a certificate request on
// SSL asks for a fresh transport or for the certificate.
TEST_F(ConnectMgrRepliesTest, AuthRequests)
{
    CertSsoTestAccess::Agg(*m_mgr).m_aggAuthFlag = "1";
    ConnectIfcData& record = m_mgr->getConnectIfcData();
    record.m_protocolType = PROTOCOL_TYPE_SSL;

    ASSERT_TRUE(Process(Document("auth-request",
                                 "<opaque is-for=\"sg\">o</opaque><auth id=\"main\">"
                                 "<message>Please log in</message><form>"
                                 "<input type=\"text\" name=\"username\" label=\"x\"/>"
                                 "<input type=\"password\" name=\"password\"/></form></auth>")));
    EXPECT_EQ("", m_reply);
    EXPECT_EQ("Please log in", m_screen.getMessage());
    EXPECT_NE(nullptr, m_screen.getPromptEntry("username"));
    EXPECT_NE(nullptr, m_screen.getPromptEntry("password"));
    EXPECT_FALSE(record.m_multiCertAuthRequired);

    const std::string certRequest = Document("auth-request", "<client-cert-request/>");
    record.m_clientAuthCertNeeded = false;
    ASSERT_TRUE(Process(certRequest));
    EXPECT_TRUE(record.m_newConnectionRequired);
    EXPECT_TRUE(Contains(record.m_aggAuthRequest, "type=\"init\""));
    record.m_newConnectionRequired = false;
    record.m_clientAuthCertNeeded = true;
    ASSERT_TRUE(Process(certRequest));
    EXPECT_FALSE(record.m_newConnectionRequired);
    EXPECT_EQ(ResponseType_RequestClientCert, record.getResponseType());

    // Over IPsec without a candidate certificate the gateway is told so.
    record.m_protocolType = PROTOCOL_TYPE_IPSEC;
    ASSERT_TRUE(Process(certRequest));
    EXPECT_TRUE(Contains(m_reply, "type=\"init\"")) << m_reply;
    EXPECT_TRUE(record.m_clientAuthCertFailed);

    // An "auth-request" with neither a form nor a certificate request.
    EXPECT_FALSE(Process(Document("auth-request", "<opaque is-for=\"sg\">o</opaque>")));
}

TEST_F(ConnectMgrRepliesTest, LegacyForms)
{
    EXPECT_FALSE(Process(""));
    ScopedLogCapture log;
    EXPECT_FALSE(Process("<form><input"));
    EXPECT_TRUE(log.logger().Contains("Unable to process response from Gateway."));
    EXPECT_TRUE(
        Process("<form method=\"post\" action=\"/auth\"><input type=\"password\" name=\"password\"/>"
                "</form>"));
    EXPECT_EQ(Operation_Post, m_mgr->getConnectIfcData().getOpcode());
    EXPECT_FALSE(Process("<form method=\"put\"/>"));
    EXPECT_TRUE(log.logger().Contains("ConnectMgr::setPromptAttributes failed"));
}

TEST_F(ConnectMgrRepliesTest, TunnelGroupsAndProxy)
{
    EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, m_mgr->setNewTunnelGroup("Sales"));
    CertSsoTestAccess::setConnectGroup(*m_mgr, "Eng");
    EXPECT_EQ("Eng", CertSsoTestAccess::getConnectGroup(*m_mgr));
    CertSsoTestAccess::setAggAuthCachedConnectGroup(*m_mgr, "Ops");
    EXPECT_EQ("Ops", CertSsoTestAccess::getAggAuthCachedConnectGroup(*m_mgr));

    // A requested group goes into the request alone and becomes the cached one.
    std::string group;
    std::string groupUrl;
    CertSsoTestAccess::getGroupInfo(*m_mgr, group, groupUrl, false);
    EXPECT_EQ("Eng", group);
    EXPECT_EQ("", groupUrl);
    EXPECT_EQ("Eng", CertSsoTestAccess::getAggAuthCachedConnectGroup(*m_mgr));
    // Without one, an SSL request names the group by the whole URL.
    CertSsoTestAccess::setConnectGroup(*m_mgr, "");
    ConnectIfcData& record = m_mgr->getConnectIfcData();
    record.m_protocolType = PROTOCOL_TYPE_SSL;
    record.setURL("https://gw.example/sales");
    CertSsoTestAccess::getGroupInfo(*m_mgr, group, groupUrl, false);
    EXPECT_EQ("https://gw.example/sales", groupUrl);
    record.m_protocolType = PROTOCOL_TYPE_IPSEC;
    CertSsoTestAccess::getGroupInfo(*m_mgr, group, groupUrl, true);
    EXPECT_EQ("sales", groupUrl);

    ProxyIfc proxy(Proxy_Basic, false);
    proxy.setProxyHost("proxy.example");
    m_mgr->setProxyCredentials(proxy);
    ASSERT_TRUE(m_mgr->getConnectIfcData().hasProxy());
    EXPECT_EQ("proxy.example", m_mgr->getConnectIfcData().getProxy()->getProxyHost());
}

}  // namespace
