// The connect road from the request to the first gateway exchange, with the
// real API core, the stand-in agent and the stand-in gateway: the agent is
// told the host and answers with the device identity, the gateway receives
// the exact "init" document, and a refusal by the agent reaches no gateway.
// Every ending attempt is reported to the agent (pre-tunnel notice) and to
// the client (state Disconnected).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "PumpedClient.h"
#include "TrustedGatewayFixture.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrConnectRoad.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/ProfileMgr.h"
#include "Api/ProxyIfc.h"
#include "include/ResultCodes.h"
#include "Api/UserPreferences.h"
#include "Api/xml/AggAuth.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "Common/Utility/ProtocolTranslator.h"
#include "Common/i18n/CatalogFixture.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/WaitFor.h"
#include "support/XmlLint.h"

namespace {

peers::GatewayReply AuthRequest()
{
    return peers::GatewayReply::ConfigAuth(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<config-auth client=\"vpn\" type=\"auth-request\"><auth id=\"main\"></auth></config-auth>\n");
}

// A gateway answer the client cannot read: the identity and aggregate-auth
// headers of a real answer around a "config-auth" document cut short.
peers::GatewayReply UnreadableReply()
{
    return peers::GatewayReply::ConfigAuth(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<config-auth client=\"vpn\" type=\"auth-request\"><auth id=\"main\">\n");
}

// Checks a pre-tunnel notice of the given id for the gateway's address.
peers::StandInAgent::Check NoticeFor(IPC_MESSAGE_ID id, const std::string& address)
{
    return [id, address](const CIpcMessage& frame) -> std::string {
        long rc = 0;
        CNotifyAgentPreTunnelTlv notice(rc, frame, id);
        std::string host;
        if (rc == 0) {
            rc = notice.GetHostAddress(host);
        }
        if (rc != 0) {
            return "unreadable notice";
        }
        return host == address ? std::string() : "notice for " + host;
    };
}

// The user's certificate tree trusts the gateway's CA, and the profile names
// the gateway "Gateway" at 127.0.0.1 (port 443 in the test's namespace).
class ConnectRoadTest : public TrustedGatewayFixture {
protected:
    void SetUp() override
    {
        TrustedGatewayFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(
            WriteProfile("road.xml",
                         "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization></ClientInitialization>"
                         "<ServerList><HostEntry><HostName>Gateway</HostName>"
                         "<HostAddress>127.0.0.1</HostAddress></HostEntry></ServerList></Profile>\n"));
    }

    // The record set to reach the gateway directly at its address with an
    // aggregate-auth init document of the given version; false when the
    // address is refused.
    static bool PointRecordAtGateway(ConnectIfcData& record, const peers::StandInGateway& gateway,
                                     AGGAUTH_VERSION version)
    {
        AggAuth documents;
        record.setURL(gateway.Url() + "/");
        if (record.updateHostAddresses("127.0.0.1", "") != 0) {
            return false;
        }
        record.m_usePrimaryAddress = true;
        record.m_protocolType = PROTOCOL_TYPE_SSL;
        record.m_aggAuthFlag = "1";
        record.m_aggAuthRequest = documents.CreateInitXML(version);
        record.setProxy(new ProxyIfc(Proxy_None, false));
        return true;
    }
};

}  // namespace

// The agent allows the connect and names the device: the gateway's first
// request is the version-2 "init" document carrying that identity, exactly.
// The gateway answers with a document the client cannot read, so the attempt
// ends there: the user is warned, the agent gets the ended-attempt notice
// (no gateway or network failure was recorded) and the client Disconnected.
TEST_F(ConnectRoadTest, FirstRequestIsTheInitDocument)
{
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([pki] {
        peers::StandInAgentSession::ConnectHostAnswer answer;
        answer.primaryAddress = "127.0.0.1";
        answer.platformVersion = "13.4 & <more>";
        answer.deviceType = "MacBookPro18,1";
        answer.deviceUniqueId = "UID-1";
        answer.deviceGlobalUniqueId = "GUID-\"2\"";
        answer.deviceName = "desk";
        answer.macAddresses = {{"bb-bb-bb-bb-bb-bb", true}, {"aa-aa-aa-aa-aa-aa", false}};

        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .AnswerConnectHost(answer)
            .Expect(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED,
                    NoticeFor(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED, "127.0.0.1"))
            .WaitForGo()
            .Checkpoint("released");
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        gateway.On("POST", "/", UnreadableReply());
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(gateway.Start()) << gateway.Finish();
        {
            PumpedClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_TRUE(mgr->connectRequest("Gateway", true, true));
            EXPECT_FALSE(mgr->connectRequest("Gateway", true, true));  // one at a time

            ASSERT_TRUE(testwait::WaitUntil([&] { return !gateway.Requests().empty(); }));
            ASSERT_TRUE(client.PumpUntil([&] { return client.StatesSeen(VPNSTATE_DISCONNECTED) >= 2; }));
            EXPECT_FALSE(mgr->isConnectRequestActive());
            EXPECT_EQ("Gateway", mgr->getConnectHost());
            std::vector<std::string> notices = client.Notices();
            EXPECT_NE(notices.end(), std::find(notices.begin(), notices.end(), "3:Contacting Gateway."));
            EXPECT_NE(notices.end(),
                      std::find(notices.begin(), notices.end(), "2:Connection attempt has failed."));

            std::vector<peers::GatewayRequest> seen = gateway.Requests();
            ASSERT_EQ(1u, seen.size());
            const std::string& body = seen[0].body;
            ASSERT_TRUE(judge::XmlWellFormed(body)) << body;
            std::vector<std::string> values = judge::XmlXPathStrings(
                body,
                {"/config-auth/@client", "/config-auth/@type", "/config-auth/@aggregate-auth-version",
                 "/config-auth/version/@who", "/config-auth/device-id",
                 "/config-auth/device-id/@computer-name", "/config-auth/device-id/@device-type",
                 "/config-auth/device-id/@platform-version", "/config-auth/device-id/@unique-id",
                 "/config-auth/device-id/@unique-id-global", "/config-auth/mac-address-list/mac-address[1]",
                 "/config-auth/mac-address-list/mac-address[2]/@public-interface",
                 "count(/config-auth/group-select)", "/config-auth/group-access",
                 "/config-auth/capabilities/auth-method[1]", "/config-auth/version"});
            const std::vector<std::string> expected = {"vpn",
                                                       "init",
                                                       "2",
                                                       "vpn",
                                                       "mac-intel",
                                                       "desk",
                                                       "MacBookPro18,1",
                                                       "13.4 & <more>",
                                                       "UID-1",
                                                       "GUID-\"2\"",
                                                       "aa-aa-aa-aa-aa-aa",
                                                       "true",
                                                       "0",
                                                       "https://127.0.0.1",
                                                       "multiple-cert",
                                                       values.back()};
            EXPECT_EQ(expected, values);
            // The whole document, byte for byte.
            const std::string version = values.back();
            const std::string exact =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<config-auth client=\"vpn\" type=\"init\" aggregate-auth-version=\"2\">\n"
                "<version who=\"vpn\">" +
                version +
                "</version>\n"
                "<device-id computer-name=\"desk\" device-type=\"MacBookPro18,1\" "
                "platform-version=\"13.4 &amp; &lt;more&gt;\" unique-id=\"UID-1\" "
                "unique-id-global=\"GUID-&quot;2&quot;\">mac-intel</device-id>\n"
                "<mac-address-list>\n"
                "<mac-address>aa-aa-aa-aa-aa-aa</mac-address>\n"
                "<mac-address public-interface=\"true\">bb-bb-bb-bb-bb-bb</mac-address></mac-address-list>\n"
                "<group-access>https://127.0.0.1</group-access>\n"
                "<capabilities>\n"
                "<auth-method>multiple-cert</auth-method>\n"
                "<auth-method>single-sign-on</auth-method>\n"
                "<auth-method>single-sign-on-v2</auth-method>\n"
                "<auth-method>single-sign-on-external-browser</auth-method></capabilities>\n"
                "</config-auth>\n";
            EXPECT_EQ(exact, body);

            // The agent may still be taking the notice: the detach and the
            // end of the script come only after it has seen go, never both
            // at once.
            agent.Go();
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("released"); })) << agent.Finish();
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
        EXPECT_EQ("", gateway.Finish());
    });
}

// The agent refuses the connect: no request reaches the gateway, the
// dispatch takes the refusal as an unreachable host, so the agent gets the
// failed-attempt notice and the client Disconnected; a second
// request within three seconds of the failure waits before it goes out.
TEST_F(ConnectRoadTest, AgentRefusalReachesNoGateway)
{
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([pki] {
        peers::StandInAgentSession::ConnectHostAnswer refusal;
        refusal.connectContinue = false;
        refusal.stopReason = 1;

        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .AnswerConnectHost(refusal)
            .Expect(MESSAGE_ID_PRETUNNEL_CONNECT_FAILED,
                    NoticeFor(MESSAGE_ID_PRETUNNEL_CONNECT_FAILED, "127.0.0.1"))
            .WaitForGo()
            .Checkpoint("released");
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(gateway.Start()) << gateway.Finish();
        {
            PumpedClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_TRUE(mgr->connectRequest("Gateway", true, true));
            ASSERT_TRUE(client.PumpUntil([&] { return client.StatesSeen(VPNSTATE_DISCONNECTED) >= 2; }));
            EXPECT_FALSE(mgr->isConnectRequestActive());
            EXPECT_TRUE(gateway.Requests().empty());
            // The same host failed just now.
            EXPECT_TRUE(mgr->connectNeedsDelay("Gateway"));
            EXPECT_FALSE(mgr->connectNeedsDelay("Other"));
            // The agent may still be taking the notice: the detach and the
            // end of the script come only after it has seen go, never both
            // at once.
            agent.Go();
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("released"); })) << agent.Finish();
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
        EXPECT_EQ("", gateway.Finish());
    });
}

// Nobody listens on the gateway's port. libcurl's refusal is logged where the
// transport sees it, and each level above logs only what its own step names:
// the transport's two lines, the request and the direct route of the
// dialogue, the user text, the manager's exchange, the dispatch's two lines,
// the failed pass, the failed attempt and the failed connect event. Nothing
// else along the chain writes a failure record of its own.
TEST_F(ConnectRoadTest, ARefusedGatewayLeavesOneRecordPerNamedStep)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptAgentAllowsTheHost(agent)
            .Expect(MESSAGE_ID_PRETUNNEL_CONNECT_FAILED,
                    NoticeFor(MESSAGE_ID_PRETUNNEL_CONNECT_FAILED, "127.0.0.1"))
            .WaitForGo()
            .Checkpoint("released");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture capture;
        {
            PumpedClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_TRUE(mgr->connectRequest("Gateway", true, true));
            ASSERT_TRUE(client.PumpUntil([&] { return client.StatesSeen(VPNSTATE_DISCONNECTED) >= 2; }));
            EXPECT_FALSE(mgr->isConnectRequestActive());
            agent.Go();
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("released"); })) << agent.Finish();
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());

        // Failure records of the gateway transport, the dialogue and the
        // connection manager, in order; each stands for one named step.
        const std::vector<std::pair<char, std::string>> expected = {
            {'E', "CURL error: 7 = "},
            {'E', "Invoked Function: curl_easy_perform\nReturn Code: -29949931 (0xFE370015)"},
            {'E', "Invoked Function: CTransport::SendRequest\nReturn Code: -29949931 (0xFE370015)"},
            {'E', "Invoked Function: ConnectIfc::sendRequest\nReturn Code: -29949931 (0xFE370015)"},
            {'E', "Invoked Function: TranslateStatusCode\nReturn Code: -29949931 (0xFE370015)"},
            {'E', "Invoked Function: ConnectIfc::connect\nReturn Code: -29949931 (0xFE370015)"},
            {'E', "Content type (unknown) received.\nResponse type (host unreachable) from 127.0.0.1:"},
            {'W', "Unable to contact 127.0.0.1"},
            {'E', "ConnectMgr::processIfcData failed"},
            {'E', "Connection failed."},
            {'E', "Invoked Function: ConnectMgr::initiateConnect\nReturn Code: -29556727 (0xFE3D0009)"},
        };
        std::vector<std::pair<char, std::string>> failures;
        for (const LogRecord& r : capture.logger().Records()) {
            const bool ours = r.text.find("vpn/Common/IP/") != std::string::npos ||
                              r.text.find("vpn/Api/ConnectIfc") != std::string::npos ||
                              r.text.find("vpn/Api/ConnectMgr") != std::string::npos;
            if (ours && (r.importance == 'E' || r.importance == 'W')) {
                failures.emplace_back(r.importance, r.text);
            }
        }
        ASSERT_EQ(expected.size(), failures.size()) << [&] {
            std::string all;
            for (const auto& f : failures) {
                all += std::string(1, f.first) + " " + f.second + "\n---\n";
            }
            return all;
        }();
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i].first, failures[i].first) << i;
            EXPECT_NE(std::string::npos, failures[i].second.find(expected[i].second))
                << i << ": " << failures[i].second;
        }
    });
}

// A gateway that asks for a client certificate in its XML on every answer
// but never in the TLS handshake: each answer asks for a fresh start. The
// attempt restarts at most kMaxConnectRestarts times and then fails (the
// reason in the log); a cancel ends it before the next start.
TEST_F(ConnectRoadTest, AGatewayAskingForACertificateOnlyInItsXmlEndsTheAttempt)
{
    const peers::GatewayPki pki = m_pki;
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "restart limit");
        IN_NAMESPACE([pki, cancel] {
            peers::StandInAgent agent;
            ScriptAgentAllowsTheHost(agent);
            peers::StandInGateway gateway(pki, GatewayOptionsOn443());
            gateway.On("POST", "/",
                       peers::GatewayReply::ConfigAuth(
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<config-auth client=\"vpn\" type=\"auth-request\"><client-cert-request/>"
                           "</config-auth>\n")
                           .DelayMs(cancel ? 300 : 0)
                           .Times(0));
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ASSERT_TRUE(gateway.Start()) << gateway.Finish();
            auto posts = [&gateway] {
                std::vector<peers::GatewayRequest> seen = gateway.Requests();
                return static_cast<size_t>(
                    std::count_if(seen.begin(), seen.end(),
                                  [](const peers::GatewayRequest& r) { return r.method == "POST"; }));
            };
            ScopedLogCapture capture;
            {
                PumpedClient client;
                ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
                ConnectMgr* mgr = client.getConnectMgr();
                ASSERT_TRUE(mgr->connectRequest("Gateway", true, true));
                if (cancel) {
                    ASSERT_TRUE(testwait::WaitUntil([&] { return posts() >= 1; }));
                    client.cancel();
                }
                ASSERT_TRUE(testwait::WaitUntil([&] { return !mgr->isConnectRequestActive(); }));
                if (cancel) {
                    EXPECT_LE(posts(), 2u);
                    EXPECT_TRUE(capture.logger().Contains("not restarted: the attempt was cancelled"));
                } else {
                    EXPECT_EQ(ConnectMgrConnectRoad::kMaxConnectRestarts + 1, posts());
                    EXPECT_TRUE(
                        capture.logger().Contains("Client certificate requested by peer (via AggAuth)"));
                    EXPECT_TRUE(
                        capture.logger().Contains("(5 of 5): the gateway's answer asks for a fresh start."));
                    EXPECT_TRUE(capture.logger().Contains("asked for a new connection 6 times"));
                }
                client.detach();
            }
            agent.Finish();
            gateway.Finish();
        });
    }
}

// The hosts of the profile, without the agent: backup servers (the host's
// own list, else the client-initialisation list), the protocol and IKE
// settings, and the host text that keys a host's preferences.
class ConnectHostsTest : public CatalogFixture {
protected:
    void SetUp() override
    {
        CatalogFixture::SetUp();
        m_env.Set("LC_ALL", "C");
        const std::string profiles = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER);
        m_home = UserPreferences::getPreferenceDir(PreferenceScope_User, "");
        ASSERT_EQ(0, std::system(("mkdir -p '" + m_home + "' '" + profiles + "'").c_str()));
        ASSERT_TRUE(WriteFileBytes(
            profiles + "hosts.xml",
            "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization>"
            "<BackupServerList><HostAddress>init-1</HostAddress><HostAddress>init-2</HostAddress></BackupServerList>"
            "</ClientInitialization><ServerList>"
            "<HostEntry><HostName>Own</HostName><HostAddress>own.example</HostAddress>"
            "<BackupServerList><HostAddress>b1</HostAddress><HostAddress>b2</HostAddress>"
            "<HostAddress>b3</HostAddress></BackupServerList></HostEntry>"
            "<HostEntry><HostName>Plain</HostName><HostAddress>plain.example</HostAddress></HostEntry>"
            "<HostEntry><HostName>Eap</HostName><HostAddress>eap.example</HostAddress>"
            "<PrimaryProtocol>IPsec</PrimaryProtocol>"
            "<AuthMethodDuringIKENegotiation>EAP-MD5</AuthMethodDuringIKENegotiation>"
            "<IKEIdentity>me@example</IKEIdentity></HostEntry>"
            "<HostEntry><HostName>EapNoId</HostName><HostAddress>eap2.example</HostAddress>"
            "<PrimaryProtocol>IPsec</PrimaryProtocol>"
            "<AuthMethodDuringIKENegotiation>EAP-GTC</AuthMethodDuringIKENegotiation></HostEntry>"
            "<HostEntry><HostName>Rsa</HostName><HostAddress>rsa.example</HostAddress>"
            "<PrimaryProtocol>IPsec</PrimaryProtocol>"
            "<AuthMethodDuringIKENegotiation>IKE-RSA</AuthMethodDuringIKENegotiation></HostEntry>"
            "<HostEntry><HostName>Ecdsa</HostName><HostAddress>ecdsa.example</HostAddress>"
            "<PrimaryProtocol>IPsec</PrimaryProtocol>"
            "<AuthMethodDuringIKENegotiation>IKE-ECDSA</AuthMethodDuringIKENegotiation></HostEntry>"
            "</ServerList></Profile>\n"));
    }

    std::string m_home;
};

TEST_F(ConnectHostsTest, BackupServersInProfileOrder)
{
    PumpedClient client;
    ConnectMgr* mgr = client.getConnectMgr();
    struct Case {
        const char* host;
        std::vector<std::string> backups;
    } cases[] = {
        {"Own", {"b1", "b2", "b3"}},
        {"Plain", {"init-1", "init-2"}},
        {"NotInProfile", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        mgr->setBackupHostList(c.host);
        EXPECT_EQ(!c.backups.empty(), mgr->hasBackupServers());
        std::vector<std::string> taken;
        for (std::string next = mgr->getNextBackupServer(); !next.empty();
             next = mgr->getNextBackupServer()) {
            taken.push_back(next);
        }
        EXPECT_EQ(c.backups, taken);
        EXPECT_FALSE(mgr->hasBackupServers());
        EXPECT_EQ(CONNECTMGR_ERROR_NO_BACKUP_HOSTS, mgr->AttemptBackupServers(true));
    }
}

TEST_F(ConnectHostsTest, ProtocolAndIkeSettingsFromTheHostEntry)
{
    PumpedClient client;
    ConnectMgr* mgr = client.getConnectMgr();
    ConnectIfcData& record = mgr->getConnectIfcData();
    struct Case {
        const char* host;
        ConnectProtocolType protocol;
        USER_AUTH_METHOD method;  // checked for IPsec only
        const char* identity;  // the record's identity afterwards
    } cases[] = {
        {"Plain", PROTOCOL_TYPE_SSL, USER_AUTH_METHOD_DEFAULT, "before"},
        {"Eap", PROTOCOL_TYPE_IPSEC, USER_AUTH_METHOD_DEFAULT, "me@example"},
        // An empty identity leaves the record's as it was.
        {"EapNoId", PROTOCOL_TYPE_IPSEC, USER_AUTH_METHOD_DEFAULT, "before"},
        {"Rsa", PROTOCOL_TYPE_IPSEC, USER_AUTH_METHOD_IKE_RSA, "before"},
        {"Ecdsa", PROTOCOL_TYPE_IPSEC, USER_AUTH_METHOD_IKE_ECDSA, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        record.m_ikeIdentity = "before";
        record.m_ikeAuthMethod = static_cast<USER_AUTH_METHOD>(0);
        mgr->setProtocolSettings(c.host);
        EXPECT_EQ(c.protocol, record.m_protocolType);
        if (c.protocol == PROTOCOL_TYPE_IPSEC) {
            EXPECT_EQ(c.method, record.m_ikeAuthMethod);
        }
        EXPECT_EQ(c.identity, record.m_ikeIdentity);
    }
}

TEST_F(ConnectHostsTest, ConvertedHost)
{
    PumpedClient client;
    ConnectMgr* mgr = client.getConnectMgr();
    ConnectIfcData& record = mgr->getConnectIfcData();
    struct Case {
        const char* url;
        const char* converted;
    } cases[] = {
        {"https://gw.example/", "gw.example"},
        {"https://gw.example:8443/sales", "gw.example:8443/sales"},
        {"https://[2001:db8::1]:8443/", "[2001:db8::1]:8443"},
        {"https://gw.example/sales", "gw.example/sales"},
    };
    for (const Case& c : cases) {
        record.setURL(c.url);
        std::string converted;
        mgr->getConvertedHost(converted);
        EXPECT_EQ(c.converted, converted) << c.url;
    }
}

// The delay rule: a disconnect of the default host less than three seconds
// ago delays the next attempt at that host once; another host, or an older
// disconnect, is not delayed.
TEST_F(ConnectHostsTest, DelayAfterARecentDisconnectOfTheDefaultHost)
{
    ASSERT_TRUE(WriteFileBytes(m_home + ".keystrand",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandPreferences>\n"
                               "<DefaultHostName>Own</DefaultHostName>\n</KeystrandPreferences>\n"));
    PumpedClient client;
    ConnectMgr* mgr = client.getConnectMgr();
    // Setting up an attempt forgets the prompt of the last one, which
    // would otherwise switch the rule off.
    ASSERT_EQ(0, mgr->setConnectionData("Own"));
    struct Case {
        const char* what;
        time_t disconnectedAgo;  // -1: never
        const char* host;
        bool delayed;
    } cases[] = {
        {"no disconnect", -1, "Own", false},
        {"old disconnect", 10, "Own", false},
        {"recent, other host", 1, "Plain", false},
        {"recent, default host", 1, "Own", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.resetLastDisconnectTime(c.disconnectedAgo < 0 ? 0 : time(nullptr) - c.disconnectedAgo);
        EXPECT_EQ(c.delayed, mgr->connectNeedsDelay(c.host));
    }
    // The same disconnect delays only once.
    EXPECT_FALSE(mgr->connectNeedsDelay("Own"));
}

// The version-1 "init" document (the gateway's fallback) on the wire, posted
// through the manager's own record and transport: declaration, root with
// "client" and "type", "version" and a bare "device-id", nothing else.
TEST_F(ConnectRoadTest, VersionOneInitDocumentOnTheWire)
{
    PumpedClient client;
    ConnectMgr* mgr = client.getConnectMgr();
    peers::StandInGateway gateway(m_pki);
    gateway.On("POST", "/", AuthRequest());
    ASSERT_TRUE(gateway.Start()) << gateway.Finish();

    ConnectIfcData& record = mgr->getConnectIfcData();
    ASSERT_TRUE(PointRecordAtGateway(record, gateway, AGGAUTH_VERSION_1));
    ASSERT_EQ(0, mgr->doConnectIfcConnect(false));

    std::vector<peers::GatewayRequest> seen = gateway.Requests();
    ASSERT_EQ(1u, seen.size());
    const std::string& body = seen[0].body;
    ASSERT_TRUE(judge::XmlWellFormed(body)) << body;
    std::vector<std::string> values = judge::XmlXPathStrings(
        body, {"count(/config-auth/@*)", "/config-auth/@client", "/config-auth/@type",
               "count(/config-auth/*)", "count(/config-auth/device-id/@*)", "/config-auth/version"});
    ASSERT_EQ(6u, values.size());
    EXPECT_EQ((std::vector<std::string>{"2", "vpn", "init", "2", "0"}),
              std::vector<std::string>(values.begin(), values.begin() + 5));
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"init\">\n"
        "<version who=\"vpn\">" +
            values[5] + "</version>\n<device-id>mac-intel</device-id>\n</config-auth>\n",
        body);
    EXPECT_EQ("", gateway.Finish());
}

// The user's answer to a proxy prompt that names no proxy reaches the
// manager from the client thread while the connect thread sends through the
// record's settings. Such an answer would hand its credentials to whichever
// proxy the connection meets, so the record keeps its own settings: every
// exchange reaches the gateway directly, and the record ends without the
// answer (with the direct connection's own settings, if any).
TEST_F(ConnectRoadTest, ProxyAnswerFromTheClientWhileTheExchangeRuns)
{
    PumpedClient client;
    ConnectMgr* mgr = client.getConnectMgr();
    peers::StandInGateway gateway(m_pki);
    gateway.On("POST", "/", AuthRequest().Times(0));
    ASSERT_TRUE(gateway.Start()) << gateway.Finish();

    ConnectIfcData& record = mgr->getConnectIfcData();
    ASSERT_TRUE(PointRecordAtGateway(record, gateway, AGGAUTH_VERSION_2));

    // No proxy host: the exchange still goes straight to the gateway.
    ProxyIfc answer(Proxy_Basic, false);
    answer.setProxyRealm("corp proxy");
    constexpr size_t kExchanges = 12;
    std::atomic<bool> exchangesDone{false};
    std::thread clientThread([&] {
        do {
            mgr->setProxyCredentials(answer);
        } while (!exchangesDone);
    });
    for (size_t i = 0; i < kExchanges; ++i) {
        // A fresh transport each time: one connects only once.
        CertSsoTestAccess::Transport(*mgr).reset();
        EXPECT_EQ(0, mgr->doConnectIfcConnect(false));
    }
    exchangesDone = true;
    clientThread.join();

    EXPECT_EQ(kExchanges, gateway.Requests().size());
    if (record.hasProxy()) {
        EXPECT_EQ("", record.getProxy()->getProxyRealm());
    }
    EXPECT_EQ("", gateway.Finish());
}
