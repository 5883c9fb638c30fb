// IKEv2 authentication relayed by the agent, with the real API core and
// connection manager against the stand-in agent: each of the seven request
// kinds gets exactly one answer of its kind (a request that cannot be
// served gets a failure status, never silence), and an IKEv2 start goes out
// only for a host whose profile names IPsec.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Api/AgentEndWatch.h"
#include "Api/AgentGatewayFixture.h"
#include "Api/CertObj.h"
#include "Api/AgentIfc.h"
#include "Api/ClientIfcBaseClients.h"
#include "Api/ClientIfcBase.h"
#include "Api/GatewayExchangeFixture.h"
#include "Api/TrustedGatewayFixture.h"
#include "SilentClient.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "EitherModeClient.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/ProfileMgr.h"
#include "Api/PromptEntry.h"
#include "Api/UserPreferences.h"
#include "Common/IP/TlsPki.h"
#include "CommonCrypt/Certificates/CertFixture.h"
#include "Common/TLV/RedirectTlv.h"
#include "Common/TLV/StateTlv.h"
#include "Common/i18n/CatalogFixture.h"
#include "include/ResultCodes.h"
#include "include/startparameters/StartParameters.h"
#include "peers/StandInAgent.h"
#include "peers/StandInAgentIkev2.h"
#include "support/CapturingLogger.h"
#include "support/ThreadProbe.h"
#include "support/ExternalTool.h"
#include "support/HangGuard.h"
#include "support/Namespace.h"
#include "support/ScopedTempDir.h"
#include "support/WaitFor.h"

namespace {

// A client without an event loop: agent messages reach the connection
// manager on the IPC thread, and the test answers the prompts it is given.
class PromptClient : public clientstub::QuietClient {
public:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_prompts.push_back(prompt);
    }

    size_t PromptCount()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_prompts.size();
    }
    ConnectPromptInfo LastPrompt()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_prompts.back();
    }

private:
    std::mutex m_mutex;
    std::vector<ConnectPromptInfo> m_prompts;
};

// The agent's script up to a running IKEv2 session: the client attaches,
// the agent takes the connect to ipsec-gw and its start parameters and
// reports that it authenticates.
peers::StandInAgent& StartIkev2Session(peers::StandInAgent& agent)
{
    return agent.ExpectClient(0x111D)
        .ExchangeKey()
        .AnswerState(STATE_DISCONNECTED)
        .AnswerConnectHost(true, "192.0.2.6")
        .Expect(MESSAGE_ID_START_PARAMETERS)
        .Send(*StateMessage(STATE_AUTHENTICATING));
}

class Ikev2Test : public CatalogFixture {
protected:
    void SetUp() override
    {
        CatalogFixture::SetUp();
        const std::string home = UserPreferences::getPreferenceDir(PreferenceScope_User, "");
        m_profileDir = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER);
        ASSERT_EQ(0, std::system(("mkdir -p '" + home + "' '" + m_profileDir + "'").c_str()));
    }

    // A profile whose one host, ipsec-gw, is reached over IPsec at address.
    void WriteIpsecHostProfile(const std::string& address = "ipsec.example")
    {
        ASSERT_TRUE(WriteFileBytes(m_profileDir + "corp.xml",
                                   "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization/><ServerList>"
                                   "<HostEntry><HostName>ipsec-gw</HostName><HostAddress>" +
                                       address +
                                       "</HostAddress><PrimaryProtocol>IPsec</PrimaryProtocol></HostEntry>"
                                       "</ServerList></Profile>\n"));
    }

    // Fills the agent's request with the gateway's login screen.
    static peers::ikev2::Fill LoginScreen()
    {
        const std::string login =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"auth-request\" "
            "aggregate-auth-version=\"2\"><auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
            "<input type=\"password\" name=\"password\"/></form></auth></config-auth>";
        return [login](UserAuthenticationTlv& request) { return request.SetAggAuthRequest(login); };
    }

    // A running session shows the gateway's login screen; the agent then
    // waits for the client's disconnect and reaches "told to disconnect".
    static peers::StandInAgent& ShowLoginUntilTheDisconnect(peers::StandInAgent& agent)
    {
        return StartIkev2Session(agent)
            .Do("the login screen", peers::ikev2::Request(USERAUTHTYPE_AGG_AUTH, LoginScreen()))
            .Do("the client's end",
                [](peers::StandInAgentSession& session) -> std::string {
                    return session.RunUntil([&] { return session.Holds(MESSAGE_ID_SESSION_CMD_DISCONNECT); })
                               ? std::string()
                               : "no disconnect came";
                })
            .Checkpoint("told to disconnect");
    }

    std::string m_profileDir;
};

peers::ikev2::AnswerCheck NonZeroStatus()
{
    return [](const UserAuthenticationTlv& answer) -> std::string {
        long status = 0;
        if (answer.GetServerCertResponse(status) != 0) {
            return "the answer carries no status";
        }
        return status != 0 ? std::string() : "an unverifiable chain was accepted";
    };
}

}  // namespace

TEST_F(Ikev2Test, EveryRequestKindGetsExactlyOneAnswerOfItsKind)
{
    using namespace peers::ikev2;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
        // Each request is the IKEv2 attempt's, which the test starts first.
        agent.WaitForGo();
        // No client certificate is available: failure statuses, not silence.
        agent.Do("certificate thumbprint",
                 Relay(USERAUTHTYPE_CERT_THUMBPRINT, nullptr, Status(CONNECTMGR_ERROR_UNKNOWN)));
        agent.Do("aggregate-auth certificate thumbprint",
                 Relay(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT, nullptr, Status(CONNECTMGR_ERROR_UNKNOWN)));
        agent.Do("signing with a certificate that is not ours",
                 Relay(
                     USERAUTHTYPE_CERT_SIGNING,
                     [](UserAuthenticationTlv& request) {
                         return request.SetCertSigningRequest("0123456789ABCDEF0123456789ABCDEF01234567", 4,
                                                              {1, 2, 3, 4}, 6);
                     },
                     Status(CONNECTMGR_ERROR_INVALID_CERT)));
        agent.Do("server certificate that cannot be verified",
                 Relay(
                     USERAUTHTYPE_SERVER_CERT,
                     [](UserAuthenticationTlv& request) {
                         return request.SetServerCertRequest("192.0.2.1", {0x30, 0x03, 0x02, 0x01, 0x00});
                     },
                     NonZeroStatus()));
        agent.Do("gateway document that cannot be read",
                 Relay(
                     USERAUTHTYPE_AGG_AUTH,
                     [](UserAuthenticationTlv& request) { return request.SetAggAuthRequest("<config-auth"); },
                     Status(CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH)));
        agent.Checkpoint("eap");
        agent.WaitForGo();
        agent.Do("EAP credentials, answered by the user", Relay(
                                                              USERAUTHTYPE_EAP_CREDENTIALS,
                                                              [](UserAuthenticationTlv& request) {
                                                                  return request.SetEapCredentialsRequest(
                                                                      "Enter your credentials", "username",
                                                                      "Passcode:", "");
                                                              },
                                                              EapCredentials("alice", "s3cret")));
        agent.Do("authentication complete, with a profile name that leads outside",
                 Relay(
                     USERAUTHTYPE_AUTH_COMPLETE,
                     [](UserAuthenticationTlv& request) {
                         return request.SetAuthCompleteRequest("token", "id", {}, "../../../etc/passwd", "",
                                                               "192.0.2.1", "", "");
                     },
                     Status(0)));
        agent.Do("no second answer to any of them", NoFurtherAnswer(300));
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedLogCapture log;
        {
            PromptClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ConnectMgr& mgr = *client.getConnectMgr();
            mgr.SetConnectHost("corp");
            CertSsoTestAccess::StartRelayedAttempt(mgr);
            agent.Go();
            ASSERT_TRUE(testwait::WaitUntil([&] { return agent.Reached("eap"); })) << agent.Finish();
            agent.Go();
            // The EAP screen: user name and password, no confirmation field.
            ASSERT_TRUE(testwait::WaitUntil([&] { return client.PromptCount() == 1; }));
            ConnectPromptInfo screen = client.LastPrompt();
            ASSERT_NE(screen.getPromptEntry("username"), nullptr);
            ASSERT_NE(screen.getPromptEntry("password"), nullptr);
            EXPECT_EQ(screen.getPromptEntry("verify_password"), nullptr);
            EXPECT_EQ(screen.getPromptEntry("username")->getPromptLabel(), "Username:");
            EXPECT_EQ(screen.getPromptEntry("password")->getPromptLabel(), "Passcode:");
            screen.getPromptEntry("username")->setValue("alice");
            screen.getPromptEntry("password")->setValue("s3cret");
            mgr.sendResponseIkev2(screen);
            // A second answer to the same request has nothing to answer.
            EXPECT_EQ(mgr.sendEapCredentialsResponseToAgent("alice", "s3cret"),
                      CONNECTMGR_ERROR_NOT_INITIALIZED);

            EXPECT_EQ("", agent.Finish());
            client.detach();
        }
        // The agent's profile name never reached the file system whole.
        EXPECT_TRUE(log.logger().Contains("Profile name (../../../etc/passwd) does not name a profile file"));
    });
}

// The IKEv2 relay's screens belong to the request whose road started the
// attempt the agent relays: the gateway's login screen the agent relays
// carries that request's number, in both modes, so that its answer goes
// nowhere once that request has ended, and a screen relayed after that end
// is not shown, though the next request's road has started its attempt (an
// SSL one, or one not yet an IKEv2 one). Shown as no road's screen it would
// carry no request's number, and its answer would outlive the request;
// stamped with the latest attempt's request it was shown as the next
// request's, and the password typed into it went to that request's gateway.
TEST_F(Ikev2Test, ARelayedScreenCarriesTheRequestOfItsAttempt)
{
    using namespace peers::ikev2;
    // Notes the number each screen carries, then answers it as the
    // command-line program does.
    class NumberingClient : public EitherModeClient {
    public:
        using EitherModeClient::EitherModeClient;
        void UserPromptCB(ConnectPromptInfo& prompt) override
        {
            {
                std::lock_guard<std::mutex> hold(m_numbersMutex);
                m_numbers.push_back(prompt.getConnectRequestNumber());
            }
            EitherModeClient::UserPromptCB(prompt);
        }
        std::vector<uint64_t> Numbers()
        {
            std::lock_guard<std::mutex> hold(m_numbersMutex);
            return m_numbers;
        }

    private:
        std::mutex m_numbersMutex;
        std::vector<uint64_t> m_numbers;
    };
    struct Case {
        const char* name;
        bool eventMode;
        // How the next request's attempt reaches its gateway when the late
        // screen comes.
        ConnectMgr::ConnectionType next;
    };
    for (const Case& c :
         {Case{"event model, the next request SSL", true, ConnectMgr::CONNECTION_TYPE_SSL},
          Case{"event model, the next request IKEv2", true, ConnectMgr::CONNECTION_TYPE_RESET},
          Case{"no event model, the next request SSL", false, ConnectMgr::CONNECTION_TYPE_SSL},
          Case{"no event model, the next request IKEv2", false, ConnectMgr::CONNECTION_TYPE_RESET}}) {
        SCOPED_TRACE(c.name);
        const bool eventMode = c.eventMode;
        WriteIpsecHostProfile();
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            StartIkev2Session(agent)
                .Do("the login screen, answered",
                    Relay(USERAUTHTYPE_AGG_AUTH, LoginScreen(), AggAuthDocumentContains("alice")))
                .Send(*StateMessage(STATE_DISCONNECTED))
                .Send(*NoticeMessage("after the agent's Disconnected"))
                .WaitForGo()
                .Do("a late screen of the ended request", Request(USERAUTHTYPE_AGG_AUTH, LoginScreen()));
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ScopedLogCapture log;
            {
                NumberingClient client(eventMode);
                ASSERT_TRUE(client.AttachAndSettle());
                ConnectMgr* mgr = client.getConnectMgr();
                ASSERT_NE(nullptr, mgr);
                testwait::ReturnsOrEndsTheChild(
                    "connect", [&] { EXPECT_TRUE(client.connect("ipsec-gw")); }, [&] { agent.Kill(); });
                const uint64_t request = CertSsoTestAccess::LatestRequestNumber(*mgr);
                ASSERT_TRUE(client.Pump([&] { return client.SawNotice("after the agent's Disconnected"); }))
                    << agent.Finish();
                WaitForTheConnectThread(client, *mgr, log);
                // The next request taken, its road's attempt started (an
                // IKEv2 one has not sent its start parameters yet).
                CertSsoTestAccess::setConnectRequestActive(*mgr, true);
                CertSsoTestAccess::StartAttempt(*mgr, CertSsoTestAccess::LatestRequest(*mgr));
                CertSsoTestAccess::ConnectionType(*mgr) = c.next;
                agent.Go();
                // Its request ended and cleaned up, a late relayed screen
                // is not shown: whatever was typed into it would go nowhere.
                EXPECT_TRUE(
                    client.Pump([&] { return log.logger().Contains("Relayed auth request refused"); }));
                EXPECT_NE(0u, request);
                EXPECT_EQ(std::vector<uint64_t>{request}, client.Numbers());
                CertSsoTestAccess::setConnectRequestActive(*mgr, false);
                client.detach();
            }
            EXPECT_EQ("", agent.Finish());
        });
    }
}

TEST_F(Ikev2Test, MismatchedEapPasswordsAskAgain)
{
    ScopedLogCapture log;
    PromptClient client;
    ConnectMgr& mgr = *client.getConnectMgr();
    ConnectPromptInfo screen("Connect");
    ASSERT_EQ(mgr.setPromptAttributeEap("", "username", "password", "verify_password", screen), 0);
    struct Case {
        const char* password;
        const char* verify;
        bool valid;
    };
    const Case cases[] = {{"a", "b", false}, {"", "", true}, {"same", "same", true}};
    for (const Case& c : cases) {
        screen.getPromptEntry("password")->setValue(c.password);
        screen.getPromptEntry("verify_password")->setValue(c.verify);
        EXPECT_EQ(mgr.userInputValidEap(screen), c.valid) << c.password << "/" << c.verify;
        if (!c.valid) {
            EXPECT_EQ(screen.getPromptEntry("password")->getValue(), "");
            EXPECT_EQ(screen.getPromptEntry("verify_password")->getValue(), "");
        }
    }
    EXPECT_TRUE(log.logger().Contains("Passwords do not match."));
}

TEST_F(Ikev2Test, OnlyIpsecHostsStartAnIkev2Connection)
{
    const std::string hosts =
        "<HostEntry><HostName>ssl-gw</HostName><HostAddress>ssl.example</HostAddress></HostEntry>"
        "<HostEntry><HostName>ipsec-gw</HostName><HostAddress>ipsec.example</HostAddress>"
        "<PrimaryProtocol>IPsec</PrimaryProtocol>"
        "<AuthMethodDuringIKENegotiation>EAP-MD5</AuthMethodDuringIKENegotiation>"
        "<IKEIdentity>corp-identity</IKEIdentity></HostEntry>";
    ASSERT_TRUE(WriteFileBytes(m_profileDir + "corp.xml",
                               "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization/><ServerList>" +
                                   hosts + "</ServerList></Profile>\n"));
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
        // Each start first tells the agent which host it contacts. Only the
        // IPsec host's start parameters come: the SSL host's would be taken
        // here first and fail the check.
        agent.AnswerConnectHost(true, "192.0.2.5").AnswerConnectHost(true, "192.0.2.6");
        agent.Expect(MESSAGE_ID_START_PARAMETERS, [](const CIpcMessage& frame) -> std::string {
            long rc = 0;
            CStartParameters params(rc, frame);
            ConnectProtocolType type = static_cast<ConnectProtocolType>(0);
            USER_AUTH_METHOD method = static_cast<USER_AUTH_METHOD>(0);
            std::string identity, url, friendly;
            if (rc != 0 || params.GetVpnType(type) != 0 || params.GetAuthMethod(method) != 0 ||
                params.GetIkeIdentity(identity) != 0 || params.GetSGURL(url) != 0 ||
                params.GetSGFriendlyHostName(friendly) != 0) {
                return "unreadable start parameters";
            }
            std::string got = std::to_string(type) + "|" + std::to_string(method) + "|" + identity + "|" +
                              url + "|" + friendly;
            std::string want = "2|5|corp-identity|ipsec.example|ipsec-gw";
            return got == want ? std::string() : "sent " + got + ", expected " + want;
        });
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        {
            PromptClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ConnectMgr& mgr = *client.getConnectMgr();
            mgr.SetConnectHost("ssl-gw");
            EXPECT_EQ(mgr.connectIkev2("ssl-gw", false, true, RoadRequest()), GLOBAL_ERROR_UNKNOWN);
            EXPECT_TRUE(log.logger().Contains("Protocol not IPsec in connectIkev2"));
            mgr.SetConnectHost("ipsec-gw");
            EXPECT_EQ(mgr.connectIkev2("ipsec-gw", false, true, RoadRequest()), 0);
            EXPECT_EQ("", agent.Finish());
            client.detach();
        }
    });
}

// The agent allows the IKEv2 connect but names a gateway address that is no
// address. The bad answer is logged where it is read and at each step that
// names its own line; the connect goes on without a further record of it.
TEST_F(Ikev2Test, AnUnusableAgentAnswerIsLoggedOnlyWhereAStepNamesIt)
{
    WriteIpsecHostProfile();
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
        agent.AnswerConnectHost(true, "not-an-address");
        agent.Expect(MESSAGE_ID_START_PARAMETERS, [](const CIpcMessage&) { return std::string(); });
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        {
            PromptClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ConnectMgr& mgr = *client.getConnectMgr();
            mgr.SetConnectHost("ipsec-gw");
            EXPECT_EQ(0, mgr.connectIkev2("ipsec-gw", false, true, RoadRequest()));
            EXPECT_EQ("", agent.Finish());
            client.detach();
        }
        const std::vector<std::string> expected = {
            "Invalid primary address not-an-address",
            "Invoked Function: ConnectIfcData::updateHostAddresses",
            "Invoked Function: ConnectIfc::processNotifyAgentConnectResponse",
            "Invoked Function: ConnectMgr::processNotifyAgentConnectResponse",
        };
        std::vector<std::string> failures;
        std::string all;
        for (const LogRecord& r : log.logger().Records()) {
            const bool ours = r.text.find("vpn/Api/ConnectIfc") != std::string::npos ||
                              r.text.find("vpn/Api/ConnectMgr") != std::string::npos;
            if (ours && (r.importance == 'E' || r.importance == 'W')) {
                failures.push_back(r.text);
                all += r.text + "\n---\n";
            }
        }
        ASSERT_EQ(expected.size(), failures.size()) << all;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NE(std::string::npos, failures[i].find(expected[i])) << i << ": " << failures[i];
        }
    });
}

namespace {

class Ikev2DownloaderTest : public AgentGatewayFixture {
protected:
    peers::StandInAgent* m_agent = nullptr;  // the running test's, while its client lives
};

}  // namespace

// Aggregate authentication relayed by the agent ends with "auth complete":
// the gateway transport counts as authenticated, so the downloader is
// fetched from the gateway's package area and run, and the agent hears
// success (it used to hear that authentication failed).
TEST_F(Ikev2DownloaderTest, AggregateAuthCompleteFetchesAndRunsTheDownloader)
{
    using namespace peers::ikev2;
    const std::string ran = m_root.file("downloader-ran");
    const std::string script = m_root.file("pkgfetcher.sh");
    ASSERT_TRUE(WriteFileBytes(
        script, SideProgramFixture::SignedScript("printf '%s' \"$1\" > '" + ran + "'\nexit 0\n")));
    WithClient(
        [&](certsso::AnsweringClient&, ConnectMgr& mgr) {
            peers::StandInGateway gateway(m_pki);
            gateway.On("GET", "/CACHE/stc/1/index.html", gwtest::Answer().Times(0))
                .On("GET", "/CACHE/stc/1/Darwin_i386", gwtest::Answer().Times(0))
                .On("GET", "/CACHE/stc/1/binaries/update.txt", gwtest::Answer(404))
                .Serve("/CACHE/stc/1/binaries/pkgfetcher.sh", script);
            ASSERT_TRUE(gateway.Start()) << gateway.Finish();
            AimRecord(mgr, gateway);
            CertSsoTestAccess::Agg(mgr).m_aggAuthFlag = "1";
            ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
            record.m_aggAuthFlag = "1";
            record.m_basePackageUri = "/CACHE/stc/1/";
            record.setAuthCookie("S3SS10N");
            CertSsoTestAccess::SetConnectHost(mgr, "corp");
            // The end the agent relays is the IKEv2 attempt's.
            CertSsoTestAccess::StartRelayedAttempt(mgr);

            // Only now does the agent relay the end of the authentication.
            m_agent->Go();
            EXPECT_TRUE(testwait::WaitUntil([&] { return m_agent->Reached("answered"); }));
            EXPECT_EQ(0u, ReadFileBytes(ran).find("\"-ipc\t"));
            size_t fetches = 0;
            for (const peers::GatewayRequest& request : gateway.Requests()) {
                fetches += request.target == "/CACHE/stc/1/binaries/pkgfetcher.sh" ? 1 : 0;
            }
            EXPECT_EQ(1u, fetches);
            gateway.Finish();
        },
        [&](peers::StandInAgent& agent) {
            m_agent = &agent;
            agent.WaitForGo()
                .Do("auth complete", Relay(
                                         USERAUTHTYPE_AUTH_COMPLETE,
                                         [](UserAuthenticationTlv& request) {
                                             return request.SetAuthCompleteRequest("token", "id", {}, "", "",
                                                                                   "127.0.0.1", "", "");
                                         },
                                         Status(0)))
                .Checkpoint("answered");
        });
}

// A connect to an IPsec host, and the agent relays a gateway answer that
// ends the attempt while it authenticates: an error 9 or 112, or a single
// sign-on this command-line client cannot run and no group to choose
// instead. The client runs without an event loop, so there is no connect
// thread to hand the cancel to: it is done at once, on the IPC thread, and
// the agent hears its disconnect. The cancel used to be posted to the
// connect thread all the same, and the agent never heard of it.
TEST_F(Ikev2Test, ARefusalRelayedInNonEventModeDisconnectsTheAgent)
{
    using namespace peers::ikev2;
    WriteIpsecHostProfile();
    struct Case {
        const char* what;
        const char* form;
        const char* logged;  // null, or what shows the answer took its own road
    } cases[] = {
        {"error 9",
         "<form><error id=\"9\">Refused</error><input type=\"password\" name=\"password\"/></form>", nullptr},
        {"error 112",
         "<form><error id=\"112\">Refused</error><input type=\"password\" name=\"password\"/></form>",
         nullptr},
        {"single sign-on refused",
         "<form><sso-v2-login>https://idp.example/login</sso-v2-login><sso-v2-browser-mode>external"
         "</sso-v2-browser-mode><input type=\"sso\" name=\"sso-token\"/></form>",
         "The requested authentication type is not supported in Keystrand CLI."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string document =
            std::string(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" "
                "type=\"auth-request\" aggregate-auth-version=\"2\"><auth id=\"main\">") +
            c.form + "</auth></config-auth>";
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            StartIkev2Session(agent)
                .Do("the gateway's refusal", Request(USERAUTHTYPE_AGG_AUTH,
                                                     [document](UserAuthenticationTlv& request) {
                                                         return request.SetAggAuthRequest(document);
                                                     }))
                .Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT)
                .Checkpoint("disconnected");
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ScopedLogCapture log;
            {
                PromptClient client;
                ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
                ASSERT_FALSE(client.isUsingEventModel());
                ASSERT_TRUE(client.connect("ipsec-gw"));
                EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("disconnected"); }))
                    << agent.Finish();
                EXPECT_TRUE(
                    testwait::WaitUntil([&] { return !client.getConnectMgr()->isConnectRequestActive(); }));
                client.detach();
            }
            EXPECT_EQ("", agent.Finish());
            if (c.logged != nullptr) {
                EXPECT_TRUE(log.logger().Contains(c.logged));
            }
        });
    }
}

// The agent ends this client's IKEv2 attempt (reports Disconnected): right
// after the start parameters, after a relayed login screen the client
// answered (without the event model inside its prompt callback, on the
// thread that relays the agent's messages), or after the user cancelled
// that screen, or after the answer to that screen failed the check of the
// posture token the host's address carried. In both modes connect returns,
// the agent hears the connect cancelled once (and a disconnect only where
// the client ended the attempt, while the agent's session still runs), and
// the client hears Disconnected once. The user's cancel and the failed
// token check used to report Disconnected themselves, and the agent, told
// to end its session, reported it again: the client heard it twice, in
// both modes.
TEST_F(Ikev2Test, AnAttemptTheAgentEndsIsCancelledOnceAndTheClientIsNotToldTwice)
{
    using namespace peers::ikev2;
    enum Situation
    {
        AfterStartParameters,
        AfterAnsweredScreen,
        CancelledAtScreen,
        PostureTokenRefused
    };
    struct Case {
        const char* name;
        Situation situation;
        const char* address;
        int disconnects;
    };
    const Case cases[] = {
        {"ended right after the start parameters", AfterStartParameters, "ipsec.example", 0},
        {"ended after a login screen the client answered", AfterAnsweredScreen, "ipsec.example", 0},
        {"cancelled by the user at a login screen", CancelledAtScreen, "ipsec.example", 1},
        {"the answered screen's posture token failed its check", PostureTokenRefused,
         "ipsec.example#rvdtoken=TOK", 1},
    };
    const Fill loginScreen = LoginScreen();
    for (const Case& c : cases) {
        for (bool eventMode : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (eventMode ? ", event model" : ", no event model"));
            WriteIpsecHostProfile(c.address);
            IN_NAMESPACE([&] {
                peers::StandInAgent agent;
                StartIkev2Session(agent);
                switch (c.situation) {
                    case AfterStartParameters:
                        break;
                    case AfterAnsweredScreen:
                        agent.Do("the login screen, answered",
                                 Relay(USERAUTHTYPE_AGG_AUTH, loginScreen, AggAuthDocumentContains("alice")));
                        break;
                    case CancelledAtScreen:
                    case PostureTokenRefused:
                        agent.Do("the login screen", Request(USERAUTHTYPE_AGG_AUTH, loginScreen))
                            .Do("the client's end", [](peers::StandInAgentSession& session) -> std::string {
                                return session.RunUntil(
                                           [&] { return session.Holds(MESSAGE_ID_SESSION_CMD_DISCONNECT); })
                                           ? std::string()
                                           : "no disconnect came";
                            });
                        break;
                }
                agent.Send(*StateMessage(STATE_DISCONNECTED))
                    .Send(*NoticeMessage("after the agent's Disconnected"))
                    .Expect(MESSAGE_ID_PREFERENCE_UPDATE)
                    .Do("connect-cancelled notices", TookMessages(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED, 1))
                    .Do("disconnects", TookMessages(MESSAGE_ID_SESSION_CMD_DISCONNECT, c.disconnects))
                    .Checkpoint("checked");
                ASSERT_TRUE(agent.Start()) << agent.Finish();
                ScopedLogCapture log;
                {
                    EitherModeClient client(eventMode);
                    client.m_cancelPrompts = c.situation == CancelledAtScreen;
                    ASSERT_TRUE(client.AttachAndSettle());
                    ConnectMgr* mgr = client.getConnectMgr();
                    ASSERT_NE(nullptr, mgr);
                    testwait::ReturnsOrEndsTheChild(
                        "connect", [&] { EXPECT_TRUE(client.connect("ipsec-gw")); }, [&] { agent.Kill(); });
                    ASSERT_TRUE(client.Pump([&] {
                        return client.SawNotice("after the agent's Disconnected");
                    })) << agent.Finish();
                    WaitForTheConnectThread(client, *mgr, log);
                    EXPECT_FALSE(mgr->isConnectRequestActive());
                    ASSERT_TRUE(client.getAgentIfc()->saveGlobalPreferences());
                    EXPECT_TRUE(client.Pump([&] { return agent.Reached("checked"); }));
                    client.Pump([] { return true; });
                    EXPECT_EQ(1, client.DisconnectedSinceMark());
                    if (c.situation == PostureTokenRefused) {
                        EXPECT_TRUE(client.SawNotice(
                            "An error has occurred while running Scoutlet. Please attempt to connect again."));
                    }
                    client.detach();
                }
                EXPECT_EQ("", agent.Finish());
            });
        }
    }
}

// The client ends its IKEv2 attempt while the agent's session runs (the
// user cancels the relayed login screen, or the answer's posture token
// fails its check) and leaves the Disconnected to the agent, which reports
// it, stays silent (and reports it only after the client was told), or
// dies. In both modes the client hears Disconnected exactly once and the
// failed request goes to its clean-up once: a silent agent's end is
// reported after the manager's bound (shortened here), and its late report
// is not passed on.
// Before, a silent agent left the client without a Disconnected and the
// request without its clean-up.
TEST_F(Ikev2Test, AnEndLeftToTheAgentReachesTheClientOnceWhateverTheAgentDoes)
{
    using namespace peers::ikev2;
    using AgentHand = void (*)(peers::StandInAgent&);
    using Settle = void (*)(EitherModeClient&, ConnectMgr&, peers::StandInAgent&, ScopedLogCapture&);
    // What the agent does once told to disconnect, and what the test does
    // with it.
    struct AgentEnd {
        // The manager's bound: the agent that reports has the whole of it;
        // a silent one a short one, so the test does not sit it out; one
        // that dies a bound it outlives, so the client learns of the lost
        // link first.
        uint32_t boundMs;
        AgentHand script;  // the agent's steps after the client's disconnect
        AgentHand whenToldToDisconnect;
        AgentHand onceTheClientHeard;
        // Until the agent's last notice has come and the connect thread is
        // idle; without the agent's link the connect thread's loop has
        // ended, and nothing is left to wait for.
        Settle settle;
        // What the agent's script left undone ("" when it ran whole).
        std::string (*scriptLeft)(peers::StandInAgent&);
    };
    const AgentHand nothing = [](peers::StandInAgent&) {};
    const auto reportThenNotice = [](peers::StandInAgent& agent) {
        agent.Send(*StateMessage(STATE_DISCONNECTED)).Send(*NoticeMessage("after the agent's report"));
    };
    const Settle waitForTheNoticeAndTheConnectThread = [](EitherModeClient& client, ConnectMgr& mgr,
                                                          peers::StandInAgent& agent, ScopedLogCapture& log) {
        ASSERT_TRUE(client.Pump([&] { return client.SawNotice("after the agent's report"); }))
            << agent.Finish();
        WaitForTheConnectThread(client, mgr, log);
    };
    const auto finish = [](peers::StandInAgent& agent) { return agent.Finish(); };
    const AgentEnd reports{AgentEndWatch::kAgentEndBoundMs,
                           reportThenNotice,
                           nothing,
                           nothing,
                           waitForTheNoticeAndTheConnectThread,
                           finish};
    const AgentEnd silentThenLate{
        100,
        [](peers::StandInAgent& agent) {
            agent.WaitForGo();
            agent.Send(*StateMessage(STATE_DISCONNECTED)).Send(*NoticeMessage("after the agent's report"));
        },
        nothing,
        [](peers::StandInAgent& agent) { agent.Go(); },
        waitForTheNoticeAndTheConnectThread,
        finish};
    const AgentEnd dies{2000,
                        nothing,
                        [](peers::StandInAgent& agent) { agent.Kill(); },
                        nothing,
                        [](EitherModeClient&, ConnectMgr&, peers::StandInAgent&, ScopedLogCapture&) {},
                        [](peers::StandInAgent&) { return std::string(); }};
    struct Case {
        const char* name;
        const AgentEnd& agent;
        bool cancel;  // the user cancels the login screen
        // With a posture token, the answered screen's token fails its check.
        const char* address;
        // A failed end's request goes to its clean-up once; a cancel has
        // already ended the request itself.
        int cleanUps;
    };
    const Case cases[] = {
        {"agent reports, user cancels", reports, true, "ipsec.example", 0},
        {"agent reports, failed end", reports, false, "ipsec.example#rvdtoken=TOK", 1},
        {"agent silent, user cancels", silentThenLate, true, "ipsec.example", 0},
        {"agent silent, failed end", silentThenLate, false, "ipsec.example#rvdtoken=TOK", 1},
        {"agent dies, user cancels", dies, true, "ipsec.example", 0},
        {"agent dies, failed end", dies, false, "ipsec.example#rvdtoken=TOK", 1},
    };
    for (const Case& c : cases) {
        for (bool eventMode : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (eventMode ? ", event model" : ", no event model"));
            WriteIpsecHostProfile(c.address);
            IN_NAMESPACE([&] {
                peers::StandInAgent agent;
                ShowLoginUntilTheDisconnect(agent);
                c.agent.script(agent);
                ASSERT_TRUE(agent.Start()) << agent.Finish();
                ScopedLogCapture log;
                {
                    EitherModeClient client(eventMode);
                    client.m_cancelPrompts = c.cancel;
                    ASSERT_TRUE(client.AttachAndSettle());
                    ConnectMgr* mgr = client.getConnectMgr();
                    ASSERT_NE(nullptr, mgr);
                    mgr->setAgentEndBoundMs(c.agent.boundMs);
                    std::atomic<int> completed{0};
                    CertSsoTestAccess::SetTestHookAt(*mgr, ConnectMgr::TestPoint::RequestCompleted,
                                                     [&] { ++completed; });
                    testwait::ReturnsOrEndsTheChild(
                        "connect", [&] { EXPECT_TRUE(client.connect("ipsec-gw")); }, [&] { agent.Kill(); });
                    ASSERT_TRUE(client.Pump([&] { return agent.Reached("told to disconnect"); }))
                        << agent.Finish();
                    c.agent.whenToldToDisconnect(agent);
                    ASSERT_TRUE(client.Pump([&] { return client.DisconnectedSinceMark() >= 1; }));
                    c.agent.onceTheClientHeard(agent);
                    c.agent.settle(client, *mgr, agent, log);
                    client.Pump([] { return true; });
                    EXPECT_EQ(1, client.DisconnectedSinceMark());
                    EXPECT_EQ(c.cleanUps, completed.load());
                    EXPECT_FALSE(mgr->isConnectRequestActive());
                    client.detach();
                    // A failed request's clean-up ran, also where the
                    // agent's link, and with it the connect thread's loop,
                    // ended before the bound (read once detach has joined
                    // every thread).
                    EXPECT_TRUE(c.cleanUps == 0 || !CertSsoTestAccess::HasAttempt(*mgr));
                }
                EXPECT_EQ("", c.agent.scriptLeft(agent));
            });
        }
    }
}

// The agent stays silent past the bound after the client's disconnect, so
// the client is told Disconnected without it; then a session of the agent's
// comes up and ends. The client hears that end too: the bound's report
// stands only for the session it ended. The dropped report used to stay
// armed until the agent's next Disconnected, whichever session it ended, so
// the client was never told that the new session ended.
TEST_F(Ikev2Test, AnEndTheBoundReportedIsOverOnceTheAgentsNextSessionComesUp)
{
    using namespace peers::ikev2;
    for (bool eventMode : {true, false}) {
        SCOPED_TRACE(eventMode ? "event model" : "no event model");
        WriteIpsecHostProfile();
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            ShowLoginUntilTheDisconnect(agent)
                .WaitForGo()
                .Send(*StateMessage(STATE_CONNECTED))
                .Send(*StateMessage(STATE_DISCONNECTED))
                .Send(*NoticeMessage("after the next session's end"));
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            {
                EitherModeClient client(eventMode);
                client.m_cancelPrompts = true;
                ASSERT_TRUE(client.AttachAndSettle());
                ConnectMgr* mgr = client.getConnectMgr();
                ASSERT_NE(nullptr, mgr);
                mgr->setAgentEndBoundMs(100);
                testwait::ReturnsOrEndsTheChild(
                    "connect", [&] { EXPECT_TRUE(client.connect("ipsec-gw")); }, [&] { agent.Kill(); });
                ASSERT_TRUE(client.Pump([&] { return agent.Reached("told to disconnect"); }))
                    << agent.Finish();
                ASSERT_TRUE(client.Pump([&] { return client.DisconnectedSinceMark() == 1; }));
                agent.Go();
                ASSERT_TRUE(client.Pump([&] { return client.SawNotice("after the next session's end"); }))
                    << agent.Finish();
                client.Pump([] { return true; });
                EXPECT_EQ(2, client.DisconnectedSinceMark());
                client.detach();
            }
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// The user cancels the relayed login screen (with the event model the
// cancel runs on the connect thread) and the agent's own Disconnected lands
// just after the wait for it is armed, before the agent's state is read.
// The client hears Disconnected once, and nothing is left awaited that
// would tell it again. With the arm after the read, that report found
// nothing armed and was passed on, and the arm that followed then awaited
// a second report, which the bound made itself: the client heard
// Disconnected twice.
TEST_F(Ikev2Test, AnAgentReportLandingAsTheEndIsArmedIsHeardOnce)
{
    WriteIpsecHostProfile();
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        StartIkev2Session(agent)
            .Do("the login screen", peers::ikev2::Request(USERAUTHTYPE_AGG_AUTH, LoginScreen()))
            .WaitForGo()
            .Send(*StateMessage(STATE_DISCONNECTED))
            .Send(*NoticeMessage("after the agent's report"))
            .Expect(MESSAGE_ID_PREFERENCE_UPDATE)
            .Checkpoint("checked");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        {
            EitherModeClient client(true);
            client.m_cancelPrompts = true;
            ASSERT_TRUE(client.AttachAndSettle());
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_NE(nullptr, mgr);
            std::atomic<bool> landed{false};
            CertSsoTestAccess::SetTestHookAt(*mgr, ConnectMgr::TestPoint::AgentEndArmed, [&] {
                if (landed.load()) {
                    return;
                }
                agent.Go();
                // The notice follows the report: once the client has it,
                // the report was taken.
                EXPECT_TRUE(
                    testwait::WaitUntil([&] { return client.SawNotice("after the agent's report"); }));
                landed = true;
            });
            testwait::ReturnsOrEndsTheChild(
                "connect", [&] { EXPECT_TRUE(client.connect("ipsec-gw")); }, [&] { agent.Kill(); });
            ASSERT_TRUE(client.Pump([&] { return landed.load(); })) << agent.Finish();
            WaitForTheConnectThread(client, *mgr, log);
            ASSERT_TRUE(client.getAgentIfc()->saveGlobalPreferences());
            EXPECT_TRUE(client.Pump([&] { return agent.Reached("checked"); }));
            client.Pump([] { return true; });
            EXPECT_EQ(1, client.DisconnectedSinceMark());
            EXPECT_FALSE(CertSsoTestAccess::AgentEndAwaited(*mgr));
            CertSsoTestAccess::SetTestHook(*mgr, nullptr);
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
    });
}

// A client without the event model that detaches inside the state callback
// the bound's own report of Disconnected makes: that report runs on the
// manager's waiting thread, which must not wait for itself, and is still
// collected before the client is gone. Before, the stop from the callback
// let go of the thread unjoined.
TEST_F(Ikev2Test, AClientThatDetachesWhenTheBoundReportsItsEndLeavesNoThreadBehind)
{
    using namespace peers::ikev2;
    // Detaches in the first Disconnected it hears once armed (attach
    // reports one of its own): the bound's report, which runs from the arm.
    // The cancelled screen holds the IPC thread, the disconnect queued but
    // not yet written, until that detach waits for the thread, so the
    // queued disconnect must still reach the agent as the link closes.
    class DetachingClient : public EitherModeClient {
    public:
        DetachingClient() : EitherModeClient(false) {}
        void UserPromptCB(ConnectPromptInfo& prompt) override
        {
            EitherModeClient::UserPromptCB(prompt);
            // Bounded: the test's own waits fail first.
            if (m_armed.load() && testwait::WaitUntil([&] { return m_detaching.load(); })) {
                testthreads::WaitUntilAsleep(m_detachingThread.load());
            }
        }
        void StateCB(VPNState state, VPNSubState subState, std::string text) override
        {
            EitherModeClient::StateCB(state, subState, text);
            if (state == VPNSTATE_DISCONNECTED && m_armed.load() && !m_detaching.load()) {
                m_detachingThread = testthreads::CurrentThreadId();
                m_detaching = true;
                detach();
                m_detached = true;
            }
        }
        std::atomic<bool> m_armed{false};
        std::atomic<pid_t> m_detachingThread{0};
        std::atomic<bool> m_detaching{false};
        std::atomic<bool> m_detached{false};
    };
    WriteIpsecHostProfile();
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        ShowLoginUntilTheDisconnect(agent);
        // The agent stays silent after the disconnect.
        agent.WaitForGo();
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        // A first thread settles the runtime's own (a sanitizer starts one
        // with it), so the count below is the test's alone.
        std::thread([] {}).join();
        const size_t threadsBefore = coretest::ThreadCount();
        testwait::ReturnsOrEndsTheChild(
            "a detach inside the bound's report",
            [&] {
                auto client = std::make_unique<DetachingClient>();
                client->m_cancelPrompts = true;
                ASSERT_TRUE(client->AttachAndSettle());
                ConnectMgr* mgr = client->getConnectMgr();
                ASSERT_NE(nullptr, mgr);
                mgr->setAgentEndBoundMs(100);
                client->m_armed = true;
                EXPECT_TRUE(client->connect("ipsec-gw"));
                ASSERT_TRUE(testwait::WaitUntil([&] { return agent.Reached("told to disconnect"); }))
                    << agent.Finish();
                ASSERT_TRUE(testwait::WaitUntil([&] { return client->m_detached.load(); }));
                EXPECT_EQ(1, client->DisconnectedSinceMark());
                // The owner's own detach collects what the first left.
                client->detach();
                client.reset();
            },
            [&] { agent.Kill(); });
        agent.Go();
        EXPECT_EQ(threadsBefore, coretest::ThreadCountSettledAt(threadsBefore));
        EXPECT_EQ("", agent.Finish());
    });
}

namespace {

// The user's RSA client certificate, its key kept under the password
// "s3cret", so signing with it asks for the password first.
class Ikev2SigningTest : public certsso::ConnectMgrCertTest {
protected:
    void SetUp() override
    {
        ConnectMgrCertTest::SetUp();
        const std::string key = m_root.file("rsaclient-enc.key");
        ASSERT_EQ(0, judge::Run({"openssl", "pkey", "-in", iptest::Pki("rsaclient.key"), "-aes256",
                                 "-passout", "pass:s3cret", "-out", key},
                                "")
                         .exitStatus);
        PutClientCert(false, "user", iptest::Pki("rsaclient.pem"), key);
        ASSERT_EQ(0, judge::Run({"openssl", "x509", "-in", iptest::Pki("rsaclient.pem"), "-pubkey", "-noout",
                                 "-out", m_root.file("rsaclient.pub")},
                                "")
                         .exitStatus);
        const std::string der =
            judge::Run({"openssl", "x509", "-outform", "DER", "-in", iptest::Pki("rsaclient.pem")}, "").out;
        m_thumbprint = certtest::HexUpper(judge::Run({"openssl", "dgst", "-sha1", "-binary"}, der).out);
    }

    peers::ikev2::Fill Signing(std::vector<uint8_t> data) const
    {
        const std::string thumbprint = m_thumbprint;
        return [thumbprint, data](UserAuthenticationTlv& request) {
            return request.SetCertSigningRequest(thumbprint, 4, data, HASH_ALG_SHA256);
        };
    }

    // The answer is a signature by the certificate's key over data.
    peers::ikev2::AnswerCheck SignatureOver(const std::string& data, const std::string& name) const
    {
        const std::string dataFile = m_root.file(name + ".data");
        const std::string signatureFile = m_root.file(name + ".sig");
        const std::string publicKey = m_root.file("rsaclient.pub");
        return [=](const UserAuthenticationTlv& answer) -> std::string {
            std::vector<unsigned char> signature;
            CCertificateInfoTlv info;
            if (answer.GetCertSigningResponse(signature, info) != 0 || signature.empty()) {
                return "no signature came";
            }
            WriteFileBytes(dataFile, data);
            WriteFileBytes(signatureFile, std::string(signature.begin(), signature.end()));
            judge::Result r = judge::Run(
                {"openssl", "dgst", "-sha256", "-verify", publicKey, "-signature", signatureFile, dataFile},
                "");
            return r.exitStatus == 0 ? std::string() : "the signature is not over " + name + ": " + r.out;
        };
    }

    // A client that answers no prompt itself, in an IKEv2 attempt with
    // aggregate authentication.
    static void AsIkev2Attempt(certsso::AnsweringClient& client, ConnectMgr& mgr)
    {
        client.m_answerPrompts = false;
        CertSsoTestAccess::resetCertRegistration(mgr, "");
        CertSsoTestAccess::Agg(mgr).m_aggAuthFlag = "1";
        CertSsoTestAccess::StartRelayedAttempt(mgr);
    }

    // Answers the password prompt, once the client has been given prompts
    // in all, with the key's password.
    void AnswerPassword(certsso::AnsweringClient& client, ConnectMgr& mgr, size_t prompts)
    {
        ASSERT_TRUE(testwait::WaitUntil([&] { return client.Prompts().size() == prompts; }))
            << m_agent->Finish();
        ConnectPromptInfo screen = client.Prompts().back();
        PromptEntry* password = screen.getPromptEntry(ConnectMgr::CertStorePswdTag);
        ASSERT_NE(nullptr, password);
        password->setValue("s3cret");
        mgr.sendResponse(screen, false);
    }

    // The agent's script, once the test lets it go, up to its first signing
    // request, answered after the password.
    peers::StandInAgent& UpToTheFirstSigning(peers::StandInAgent& agent)
    {
        using namespace peers::ikev2;
        m_agent = &agent;
        return agent.WaitForGo()
            .Do("certificate thumbprint", Relay(USERAUTHTYPE_CERT_THUMBPRINT, nullptr))
            .Do("signing, answered after the password",
                Relay(USERAUTHTYPE_CERT_SIGNING, Signing({'f', 'i', 'r', 's', 't'}),
                      SignatureOver("first", "first")));
    }

    std::string m_thumbprint;
    peers::StandInAgent* m_agent = nullptr;  // the running test's, while its client lives
};

}  // namespace

// A client without the event loop answers the certificate password on its
// own thread, and that answer signs the request the prompt was for; the
// agent, once it has that signature, asks for the next one, which the
// thread relaying the agent's messages signs while the answering thread is
// still finishing its own. Each signature is over its own request's data.
TEST_F(Ikev2SigningTest, ThePasswordAnswerSignsItsRequestAndTheNextIsSignedAlongside)
{
    using namespace peers::ikev2;
    WithClient(
        [&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
            AsIkev2Attempt(client, mgr);
            m_agent->Go();
            AnswerPassword(client, mgr, 1);
            EXPECT_TRUE(testwait::WaitUntil([&] { return m_agent->Reached("signed"); })) << m_agent->Finish();
        },
        [&](peers::StandInAgent& agent) {
            UpToTheFirstSigning(agent)
                .Do("the next signing",
                    Relay(USERAUTHTYPE_CERT_SIGNING, Signing({'s', 'e', 'c', 'o', 'n', 'd'}),
                          SignatureOver("second", "second")))
                .Checkpoint("signed");
        });
}

// The agent's next signing request comes before the thread that answered
// the first one has returned, and it waits for the password (the key's
// password was dropped meanwhile, as when the user's setting clears it).
// The answering thread leaves that request be, so the next password answer
// signs it. A thread that read the request, instead of taking it, and
// cleared it after its answer dropped the newer one: its password answer
// found nothing to sign and the agent was never answered.
TEST_F(Ikev2SigningTest, ARequestThatComesBeforeTheLastAnswerEndsIsSignedOnItsOwnPassword)
{
    using namespace peers::ikev2;
    WithClient(
        [&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
            AsIkev2Attempt(client, mgr);
            bool secondKept = false;
            int answers = 0;
            CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::SigningAnswered, [&] {
                if (answers++ != 0) {
                    return;
                }
                CertObj* certificate = CertSsoTestAccess::Record(mgr).getClientAuthCert();
                ASSERT_NE(nullptr, certificate);
                certificate->setCertPin("");
                m_agent->Go();
                secondKept = testwait::WaitUntil([&] { return client.Prompts().size() == 2; });
            });
            m_agent->Go();
            AnswerPassword(client, mgr, 1);
            ASSERT_TRUE(secondKept) << m_agent->Finish();
            AnswerPassword(client, mgr, 2);
            EXPECT_TRUE(testwait::WaitUntil([&] { return m_agent->Reached("signed"); })) << m_agent->Finish();
            CertSsoTestAccess::SetTestHook(mgr, nullptr);
        },
        [&](peers::StandInAgent& agent) {
            UpToTheFirstSigning(agent)
                .WaitForGo()
                .Do("the next signing, answered after the password",
                    Relay(USERAUTHTYPE_CERT_SIGNING, Signing({'s', 'e', 'c', 'o', 'n', 'd'}),
                          SignatureOver("second", "second")))
                .Checkpoint("signed");
        });
}

namespace {

// What the first gateway's session, relayed by the agent, would leave.
const char kFirstToken[] = "FIRST-GW-TOKEN";
const char kFirstId[] = "FIRST-GW-ID";
const char kFirstOpaque[] = "FIRST-GW-OPAQUE";
const char kFirstAddress[] = "192.0.2.77";
constexpr uint16_t kSslGatewayPort = 8443;

// The SSL gateway's login screen, and its refusal of the answer.
const char kSslLogin[] =
    "<auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
    "<input type=\"password\" name=\"password\"/></form></auth>";
const char kSslRefusal[] =
    "<auth id=\"main\"><form><error id=\"51\" param1=\"alice\">Login failed for %s</error>"
    "<input type=\"text\" name=\"username\"/><input type=\"password\" name=\"password\"/></form></auth>";

// The first gateway's login screen, with the opaque block it wants echoed.
peers::ikev2::Fill FirstGatewayLogin()
{
    const std::string document = peers::ConfigAuthDocument(
        "auth-request", std::string("<opaque is-for=\"sg\"><tunnel-group>") + kFirstOpaque +
                            "</tunnel-group></opaque><auth id=\"main\"><form><input type=\"password\" "
                            "name=\"password\"/></form></auth>");
    return [document](UserAuthenticationTlv& request) { return request.SetAggAuthRequest(document); };
}

// The first gateway's word that its session is in.
peers::ikev2::Fill FirstGatewayComplete()
{
    const std::string document = peers::ConfigAuthDocument(
        "complete",
        std::string("<session-id>") + kFirstId + "</session-id><session-token>" + kFirstToken +
            "</session-token><auth id=\"success\"><message>in</message></auth>"
            "<config client=\"vpn\" type=\"private\"><vpn-base-config></vpn-base-config></config>");
    return [document](UserAuthenticationTlv& request) { return request.SetAggAuthRequest(document); };
}

// The agent's own end of the first gateway's authentication.
peers::ikev2::Fill FirstAuthComplete()
{
    return [](UserAuthenticationTlv& request) {
        return request.SetAuthCompleteRequest(kFirstToken, kFirstId, {}, "", "", kFirstAddress, "", "");
    };
}

// Keeps every screen (answering none itself) and counts Connecting.
class LateRelayUser : public EitherModeClient {
public:
    using EitherModeClient::EitherModeClient;
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        std::lock_guard<std::mutex> hold(m_screensMutex);
        m_screens.push_back(prompt);
    }
    void StateCB(VPNState state, VPNSubState subState, std::string text) override
    {
        if (state == VPNSTATE_CONNECTING) {
            ++m_connecting;
        }
        EitherModeClient::StateCB(state, subState, text);
    }
    std::vector<ConnectPromptInfo> Screens()
    {
        std::lock_guard<std::mutex> hold(m_screensMutex);
        return m_screens;
    }
    std::atomic<int> m_connecting{0};

private:
    std::mutex m_screensMutex;
    std::vector<ConnectPromptInfo> m_screens;
};

// An IPsec host the agent relays for and an SSL host on the stand-in
// gateway, reached without the downloader.
class LateRelayTest : public TrustedGatewayFixture {
protected:
    void SetUp() override
    {
        TrustedGatewayFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(WriteTwoGatewayProfileWithoutDownloader("corp.xml", "Second", kSslGatewayPort));
        ASSERT_TRUE(WriteProfile(
            "ipsec.xml",
            "<?xml version=\"1.0\"?>\n<Profile><ServerList><HostEntry><HostName>ipsec-gw</HostName>"
            "<HostAddress>ipsec.example</HostAddress><PrimaryProtocol>IPsec</PrimaryProtocol>"
            "</HostEntry></ServerList></Profile>\n"));
    }

    // The agent's script up to the end of the IKEv2 attempt to ipsec-gw,
    // then the SSL connect's host let through.
    static peers::StandInAgent& EndTheIkev2AttemptThenAllowTheSslHost(peers::StandInAgent& agent)
    {
        return StartIkev2Session(agent)
            .Send(*StateMessage(STATE_DISCONNECTED))
            .Send(*NoticeMessage("after the agent's Disconnected"))
            .AnswerConnectHost(true, "127.0.0.1");
    }
};

}  // namespace

// The agent ends the IKEv2 attempt to the first gateway; the user connects
// to a second gateway over SSL, and while that request is in its exchange
// the agent relays, late, the first gateway's login screen (with its opaque
// block), its "complete" (its session token and id) and its own auth
// complete (an address of the first gateway). The second gateway then
// refuses the user's login. In both client modes the late messages are
// refused whole: nothing of the first gateway reaches the second gateway,
// the record, the session or a log line, the refusal is shown as one (the
// screen again, with its error), and the user is never told Connecting nor
// "Establishing VPN session...". The relay used to read them into the
// manager's one session and record: the second gateway got the first one's
// token, id and opaque block, and its refusal passed for success, its
// tunnel started with the first gateway's token.
TEST_F(LateRelayTest, ALateRelayedSessionNeverReachesTheNextRequest)
{
    using namespace peers::ikev2;
    const peers::GatewayPki pki = m_pki;
    for (bool eventMode : {true, false}) {
        SCOPED_TRACE(eventMode ? "event model" : "no event model");
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            EndTheIkev2AttemptThenAllowTheSslHost(agent)
                .WaitForGo()
                .Do("a late login screen", Request(USERAUTHTYPE_AGG_AUTH, FirstGatewayLogin()))
                .Do("a late complete", Request(USERAUTHTYPE_AGG_AUTH, FirstGatewayComplete()))
                .Do("a late auth complete", Request(USERAUTHTYPE_AUTH_COMPLETE, FirstAuthComplete()));
            peers::StandInGateway::Options options;
            options.port = kSslGatewayPort;
            peers::StandInGateway second(pki, options);
            second.On("POST", "/",
                      peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kSslLogin))
                          .HoldUntilGo());
            second.On(
                "POST", "/",
                peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kSslRefusal)));
            AnswerTheRestOf(second);
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ASSERT_TRUE(second.Start()) << second.Finish();
            const auto stopPeers = [&] {
                agent.Kill();
                second.Go();
                second.Finish();
            };
            ScopedLogCapture log;
            {
                LateRelayUser client(eventMode);
                ASSERT_TRUE(client.AttachAndSettle());
                ConnectMgr* mgr = client.getConnectMgr();
                ASSERT_NE(nullptr, mgr);
                testwait::ReturnsOrEndsTheChild(
                    "connect", [&] { EXPECT_TRUE(client.connect("ipsec-gw")); }, stopPeers);
                ASSERT_TRUE(client.Pump([&] { return client.SawNotice("after the agent's Disconnected"); }))
                    << agent.Finish();
                WaitForTheConnectThread(client, *mgr, log);

                // The SSL request's road, in its exchange with the second
                // gateway, which holds its login screen.
                std::thread road([&] { EXPECT_TRUE(client.connect("Second")); });
                const bool posted = testwait::WaitUntil([&] { return !second.Requests().empty(); });
                const auto relaysHandled = [&] {
                    return log.logger().Contains("Relayed auth complete") ||
                           client.SawNotice("Establishing VPN session...");
                };
                agent.Go();
                if (!eventMode) {
                    // Without the event model they come in on the agent's
                    // thread while the road waits for the gateway.
                    EXPECT_TRUE(testwait::WaitUntil(relaysHandled));
                }
                second.Go();
                testwait::ReturnsOrEndsTheChild(
                    "the SSL connect", [&] { road.join(); }, stopPeers);
                ASSERT_TRUE(posted) << second.Finish();
                EXPECT_TRUE(client.Pump([&] { return relaysHandled() && client.Screens().size() == 1; }));

                // The user answers the second gateway, which refuses.
                ASSERT_EQ(1u, client.Screens().size());
                ConnectPromptInfo login = client.Screens().front();
                ASSERT_NE(nullptr, login.getPromptEntry("username"));
                login.getPromptEntry("username")->setValue("alice");
                login.getPromptEntry("password")->setValue("s3cret");
                mgr->userResponse(eventMode, login);
                EXPECT_TRUE(client.Pump([&] { return client.Screens().size() == 2; }));
                const std::vector<ConnectPromptInfo> screens = client.Screens();
                ASSERT_EQ(2u, screens.size());
                EXPECT_TRUE(screens.back().hasAuthenticationError());
                EXPECT_EQ(0, client.m_connecting.load());
                EXPECT_FALSE(client.SawNotice("Establishing VPN session..."));
                client.detach();

                const ConnectIfcData& record = CertSsoTestAccess::Record(*mgr);
                EXPECT_EQ(std::string::npos, record.getAuthCookie().find(kFirstToken));
                EXPECT_STRNE(kFirstAddress, const_cast<CIPAddr&>(record.getPrimaryAddress()).getIPAddrStr());
                EXPECT_EQ(std::string::npos,
                          CertSsoTestAccess::Agg(*mgr).getSessionToken().find(kFirstToken));
                EXPECT_EQ(std::string::npos, CertSsoTestAccess::Agg(*mgr).getSessionId().find(kFirstId));
            }
            agent.Finish();
            for (const peers::GatewayRequest& request : second.Requests()) {
                for (const char* first : {kFirstToken, kFirstId, kFirstOpaque}) {
                    EXPECT_EQ(std::string::npos, request.body.find(first)) << first << ": " << request.body;
                }
            }
            second.Finish();
            for (const LogRecord& record : log.logger().Records()) {
                for (const char* first : {kFirstToken, kFirstId, kFirstOpaque, kFirstAddress}) {
                    EXPECT_EQ(std::string::npos, record.text.find(first)) << first << ": " << record.text;
                }
            }
        });
    }
}

namespace {

// The agent's redirect to the first gateway's address.
std::unique_ptr<CRedirectTlv> RedirectToTheFirstGateway()
{
    long rc = 0;
    std::unique_ptr<CRedirectTlv> redirect(new CRedirectTlv(rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, redirect->SetRedirectAddress(kFirstAddress));
    EXPECT_EQ(0, redirect->SetPrimaryIPAddress(kFirstAddress));
    EXPECT_EQ(0, redirect->SetSecondaryIPAddress(""));
    return redirect;
}

// The kinds the agent relays, each with the answer a refusal gives it.
void RelayEveryKindRefused(peers::StandInAgent& agent)
{
    using namespace peers::ikev2;
    const AnswerCheck refused = Status(CONNECTMGR_ERROR_UNEXPECTED);
    agent.Do("login screen", Relay(USERAUTHTYPE_AGG_AUTH, FirstGatewayLogin(), refused))
        .Do("complete", Relay(USERAUTHTYPE_AGG_AUTH, FirstGatewayComplete(), refused))
        .Do("certificate thumbprint", Relay(USERAUTHTYPE_CERT_THUMBPRINT, nullptr, refused))
        .Do("aggregate-auth certificate thumbprint",
            Relay(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT, nullptr, refused))
        .Do("signing", Relay(
                           USERAUTHTYPE_CERT_SIGNING,
                           [](UserAuthenticationTlv& request) {
                               return request.SetCertSigningRequest(
                                   "0123456789ABCDEF0123456789ABCDEF01234567", 4, {1, 2, 3, 4}, 6);
                           },
                           refused))
        .Do("server certificate", Relay(
                                      USERAUTHTYPE_SERVER_CERT,
                                      [](UserAuthenticationTlv& request) {
                                          return request.SetServerCertRequest(kFirstAddress, {0x30, 0x00});
                                      },
                                      refused))
        .Do("auth complete", Relay(USERAUTHTYPE_AUTH_COMPLETE, FirstAuthComplete(), refused))
        // EAP credentials have no failure answer: none comes.
        .Do("EAP credentials", Request(USERAUTHTYPE_EAP_CREDENTIALS,
                                       [](UserAuthenticationTlv& request) {
                                           return request.SetEapCredentialsRequest("Enter", "username",
                                                                                   "Password:", "");
                                       }))
        .Do("no answer to it", NoFurtherAnswer(300))
        .Send(*RedirectToTheFirstGateway())
        .Send(*NoticeMessage("after the redirect"));
}

// Nothing of the first gateway's session is left in the record or the
// manager's session.
void ExpectNoSessionOfTheFirstGateway(ConnectMgr& mgr)
{
    EXPECT_EQ(std::string::npos, CertSsoTestAccess::Record(mgr).getAuthCookie().find(kFirstToken));
    AggAuth& session = CertSsoTestAccess::Agg(mgr);
    EXPECT_EQ(std::string::npos, session.getSessionToken().find(kFirstToken));
    EXPECT_EQ(std::string::npos, session.getSessionId().find(kFirstId));
    EXPECT_EQ(std::string::npos, session.CreateInitXML(AGGAUTH_VERSION_2).find(kFirstOpaque));
}

// Nor its addresses.
void ExpectNothingOfTheFirstGateway(ConnectMgr& mgr)
{
    const ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
    EXPECT_EQ(std::string::npos, record.getURL().find(kFirstAddress)) << record.getURL();
    EXPECT_STRNE(kFirstAddress, const_cast<CIPAddr&>(record.getPrimaryAddress()).getIPAddrStr());
    ExpectNoSessionOfTheFirstGateway(mgr);
}

}  // namespace

// The IKEv2 attempt's request has ended and no attempt has started since
// (the connection is still an IKEv2 one): each kind the agent relays, and
// its redirect, is refused whole. Each kind the agent waits on gets the
// failure of its kind, no screen is shown, and the record, the session and
// the client's notices keep nothing of it; also when the request ends
// after the message's first check, while it waits at the connection's
// door. Refused only as a screen was shown, the rest was read in: the
// session's token and opaque block, the addresses, the redirect's URL.
TEST_F(Ikev2Test, EveryMessageOfAnEndedIkev2RequestIsRefusedWhole)
{
    struct Case {
        const char* name;
        // Where the request ends: before the agent relays, or at the door.
        bool atTheDoor;
    };
    for (const Case& c : {Case{"ended before", false}, Case{"ended at the door", true}}) {
        SCOPED_TRACE(c.name);
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).WaitForGo();
            RelayEveryKindRefused(agent);
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ScopedLogCapture log;
            {
                LateRelayUser client(false);
                ASSERT_TRUE(client.AttachAndSettle());
                ConnectMgr& mgr = *client.getConnectMgr();
                CertSsoTestAccess::Agg(mgr).m_aggAuthFlag = "1";
                CertSsoTestAccess::StartRelayedAttempt(mgr);
                const RoadRequest request = CertSsoTestAccess::LatestRequest(mgr);
                if (c.atTheDoor) {
                    CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::RelayedMessageAdmitted, [&] {
                        CertSsoTestAccess::endFailedRequest(mgr, request);
                    });
                } else {
                    CertSsoTestAccess::endFailedRequest(mgr, request);
                }
                agent.Go();
                ASSERT_TRUE(testwait::WaitUntil([&] { return client.SawNotice("after the redirect"); }))
                    << agent.Finish();
                EXPECT_EQ("", agent.Finish());
                EXPECT_TRUE(client.Screens().empty());
                EXPECT_FALSE(client.SawNotice("Establishing VPN session..."));
                CertSsoTestAccess::SetTestHook(mgr, nullptr);
                client.detach();
                ExpectNothingOfTheFirstGateway(mgr);
            }
            EXPECT_TRUE(log.logger().Contains("Relayed redirect refused"));
        });
    }
}

// What the IKEv2 attempt's relayed session wrote (the first gateway's
// token, id and opaque block, the cookie) goes when its request ends: the
// agent ends the attempt, or the tunnel the request was cleared for, or
// the next attempt starts. Nothing of it outlives the request. After the
// tunnel's end it used to stay in the manager's one session and record,
// for the next request's gateway.
TEST_F(Ikev2Test, ARelayedSessionGoesWithItsRequest)
{
    using namespace peers::ikev2;
    enum End
    {
        AgentEndsTheAttempt,
        AgentEndsTheTunnel,
        NextAttemptStarts,
    };
    struct Case {
        const char* name;
        End end;
    };
    for (const Case& c : {Case{"the agent ends the attempt", AgentEndsTheAttempt},
                          Case{"the agent ends the tunnel", AgentEndsTheTunnel},
                          Case{"the next attempt starts", NextAttemptStarts}}) {
        SCOPED_TRACE(c.name);
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D)
                .ExchangeKey()
                .AnswerState(STATE_DISCONNECTED)
                .WaitForGo()
                .Send(*StateMessage(STATE_AUTHENTICATING))
                .Do("login screen", Request(USERAUTHTYPE_AGG_AUTH, FirstGatewayLogin()))
                .Do("complete", Relay(USERAUTHTYPE_AGG_AUTH, FirstGatewayComplete()));
            if (c.end == AgentEndsTheTunnel) {
                agent.Do("auth complete", Relay(USERAUTHTYPE_AUTH_COMPLETE, FirstAuthComplete()))
                    .Send(*StateMessage(STATE_CONNECTED));
            }
            agent.Checkpoint("in").WaitForGo();
            if (c.end != NextAttemptStarts) {
                agent.Send(*StateMessage(STATE_DISCONNECTED));
            }
            agent.Send(*NoticeMessage("after the end"));
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            {
                LateRelayUser client(false);
                ASSERT_TRUE(client.AttachAndSettle());
                ConnectMgr& mgr = *client.getConnectMgr();
                CertSsoTestAccess::Agg(mgr).m_aggAuthFlag = "1";
                CertSsoTestAccess::StartRelayedAttempt(mgr);
                agent.Go();
                ASSERT_TRUE(testwait::WaitUntil([&] { return agent.Reached("in"); })) << agent.Finish();
                agent.Go();
                // The end's clean-up runs on the agent's thread before the
                // notice behind it is told.
                ASSERT_TRUE(testwait::WaitUntil([&] { return client.SawNotice("after the end"); }))
                    << agent.Finish();
                if (c.end == NextAttemptStarts) {
                    CertSsoTestAccess::StartAttempt(mgr, CertSsoTestAccess::LatestRequest(mgr));
                }
                ExpectNoSessionOfTheFirstGateway(mgr);
                client.detach();
            }
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// The IKEv2 request ends while the agent's login screen is being served
// (between the screen's check and its show): the opaque block that screen
// brought goes with the request as the relay leaves, since nothing else of
// that end wipes it.
TEST_F(Ikev2Test, ARequestEndedWhileItsMessageIsServedKeepsNothingOfIt)
{
    using namespace peers::ikev2;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .WaitForGo()
            .Do("login screen", Request(USERAUTHTYPE_AGG_AUTH, FirstGatewayLogin()))
            .Send(*NoticeMessage("after the screen"));
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            LateRelayUser client(false);
            ASSERT_TRUE(client.AttachAndSettle());
            ConnectMgr& mgr = *client.getConnectMgr();
            CertSsoTestAccess::Agg(mgr).m_aggAuthFlag = "1";
            CertSsoTestAccess::StartRelayedAttempt(mgr);
            const RoadRequest request = CertSsoTestAccess::LatestRequest(mgr);
            CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::RoadScreenChecked,
                                             [&] { CertSsoTestAccess::endFailedRequest(mgr, request); });
            agent.Go();
            // Told after the relay's turn, on the same thread.
            ASSERT_TRUE(testwait::WaitUntil([&] { return client.SawNotice("after the screen"); }))
                << agent.Finish();
            CertSsoTestAccess::SetTestHook(mgr, nullptr);
            ExpectNoSessionOfTheFirstGateway(mgr);
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
    });
}

// Without the event model the agent relays the first gateway's "complete"
// while the user's answer to its login screen is still on its road, inside
// the connection's door: the relay waits at the door and writes the
// session only once that road has left. Outside the door it wrote into the
// session under the answering road.
TEST_F(Ikev2Test, ARelayedMessageWaitsForTheRoadInsideTheConnection)
{
    using namespace peers::ikev2;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .WaitForGo()
            .Do("login screen", Request(USERAUTHTYPE_AGG_AUTH, FirstGatewayLogin()))
            .WaitForGo()
            .Do("complete", Relay(USERAUTHTYPE_AGG_AUTH, FirstGatewayComplete()))
            .Checkpoint("in");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            LateRelayUser client(false);
            ASSERT_TRUE(client.AttachAndSettle());
            ConnectMgr& mgr = *client.getConnectMgr();
            CertSsoTestAccess::Agg(mgr).m_aggAuthFlag = "1";
            CertSsoTestAccess::StartRelayedAttempt(mgr);
            agent.Go();
            ASSERT_TRUE(testwait::WaitUntil([&] { return client.Screens().size() == 1; })) << agent.Finish();
            std::atomic<pid_t> relaying{0};
            std::string tokenWhileInside = "not read";
            CertSsoTestAccess::SetTestHook(mgr, [&](ConnectMgr::TestPoint at) {
                if (at == ConnectMgr::TestPoint::RelayedMessageAdmitted) {
                    relaying = testthreads::CurrentThreadId();
                } else if (at == ConnectMgr::TestPoint::AnswerRouting && tokenWhileInside == "not read") {
                    // The answer's road is inside; the agent relays now.
                    agent.Go();
                    if (testwait::WaitUntil([&] { return relaying.load() != 0; }) &&
                        testthreads::WaitUntilAsleep(relaying.load())) {
                        tokenWhileInside = CertSsoTestAccess::Agg(mgr).getSessionToken();
                    }
                }
            });
            ConnectPromptInfo login = client.Screens().front();
            login.getPromptEntry("password")->setValue("s3cret");
            mgr.userResponse(false, login);
            EXPECT_EQ("", tokenWhileInside);
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("in"); })) << agent.Finish();
            CertSsoTestAccess::SetTestHook(mgr, nullptr);
            client.detach();
        }
        agent.Finish();
    });
}

// The relay's auth complete clears, as its tunnel starts, its own request
// only: a request taken meanwhile (the user ended the IKEv2 one and
// connected again while the agent's session was being established) stays
// live. Clearing whichever request was live cleared the new one.
TEST_F(Ikev2Test, TheRelaysClearAtTunnelStartLeavesANewerRequestLive)
{
    using namespace peers::ikev2;
    class TakingClient : public EitherModeClient {
    public:
        TakingClient() : EitherModeClient(false) {}
        void NoticeCB(const std::string& text, MessageType type, bool clear) override
        {
            std::function<void()> onEstablishing;
            {
                std::lock_guard<std::mutex> hold(m_onEstablishingMutex);
                onEstablishing = m_onEstablishing;
            }
            if (text == "Establishing VPN session..." && onEstablishing) {
                onEstablishing();
            }
            EitherModeClient::NoticeCB(text, type, clear);
        }
        void OnEstablishing(std::function<void()> run)
        {
            std::lock_guard<std::mutex> hold(m_onEstablishingMutex);
            m_onEstablishing = std::move(run);
        }

    private:
        // Set by the test's thread, run on the agent's.
        std::mutex m_onEstablishingMutex;
        std::function<void()> m_onEstablishing;
    };
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .WaitForGo()
            .Do("auth complete", Relay(USERAUTHTYPE_AUTH_COMPLETE, FirstAuthComplete()));
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            TakingClient client;
            ASSERT_TRUE(client.AttachAndSettle());
            ConnectMgr& mgr = *client.getConnectMgr();
            CertSsoTestAccess::StartRelayedAttempt(mgr);
            const RoadRequest relayed = CertSsoTestAccess::LatestRequest(mgr);
            std::atomic<uint64_t> newer{0};
            client.OnEstablishing([&] {
                CertSsoTestAccess::endFailedRequest(mgr, relayed);
                CertSsoTestAccess::setConnectRequestActive(mgr, true);
                newer = CertSsoTestAccess::LatestRequestNumber(mgr);
            });
            agent.Go();
            EXPECT_EQ("", agent.Finish());
            ASSERT_NE(relayed.number(), newer.load());
            EXPECT_TRUE(mgr.isConnectRequestActive());
            EXPECT_EQ(newer.load(), CertSsoTestAccess::LatestRequestNumber(mgr));
            CertSsoTestAccess::setConnectRequestActive(mgr, false);
            client.detach();
        }
    });
}

// A cookie another request's session set (a relayed one) never makes a
// road authenticated: the second gateway's refusal of the user's login is
// shown as one, and the user is never told Connecting, in both client
// modes. The road took any cookie in the record for its own success.
TEST_F(LateRelayTest, ACookieAnotherRequestSetNeverAuthenticatesARoad)
{
    const peers::GatewayPki pki = m_pki;
    for (bool eventMode : {true, false}) {
        SCOPED_TRACE(eventMode ? "event model" : "no event model");
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            ScriptAgentAllowsTheHost(agent);
            peers::StandInGateway::Options options;
            options.port = kSslGatewayPort;
            peers::StandInGateway second(pki, options);
            second.On("POST", "/",
                      peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kSslLogin)));
            second.On(
                "POST", "/",
                peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kSslRefusal)));
            AnswerTheRestOf(second);
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ASSERT_TRUE(second.Start()) << second.Finish();
            {
                LateRelayUser client(eventMode);
                ASSERT_TRUE(client.AttachAndSettle());
                ConnectMgr* mgr = client.getConnectMgr();
                ASSERT_NE(nullptr, mgr);
                testwait::ReturnsOrEndsTheChild(
                    "connect", [&] { EXPECT_TRUE(client.connect("Second")); }, [&] { agent.Kill(); });
                ASSERT_TRUE(client.Pump([&] { return client.Screens().size() == 1; })) << second.Finish();
                // As the answer goes, on its road's thread, another
                // request's session leaves its cookie in the record.
                const uint64_t another = CertSsoTestAccess::LatestRequestNumber(*mgr) + 1;
                CertSsoTestAccess::SetTestHookAt(*mgr, ConnectMgr::TestPoint::AnswerRouting, [&] {
                    CertSsoTestAccess::Record(*mgr).setAuthCookie(kFirstToken, another);
                });
                ConnectPromptInfo login = client.Screens().front();
                login.getPromptEntry("username")->setValue("alice");
                login.getPromptEntry("password")->setValue("s3cret");
                mgr->userResponse(eventMode, login);
                EXPECT_TRUE(client.Pump([&] { return client.Screens().size() == 2; }));
                CertSsoTestAccess::SetTestHook(*mgr, nullptr);
                const std::vector<ConnectPromptInfo> screens = client.Screens();
                ASSERT_EQ(2u, screens.size());
                EXPECT_TRUE(screens.back().hasAuthenticationError());
                EXPECT_EQ(0, client.m_connecting.load());
                client.detach();
            }
            agent.Finish();
            second.Finish();
        });
    }
}
