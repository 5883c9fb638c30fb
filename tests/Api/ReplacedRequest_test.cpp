// A request replaced before the user submits its screen never receives that
// screen's answer: on each road a secret leaves by, the user fills the first
// screen, a newer request of the same kind replaces its request (its own
// screen waits in the event queue), and the user then submits the first
// screen. That answer is wiped and goes nowhere, with no word to the user;
// the newer request gets only what was typed into its own screen, or the
// stored credentials that answered it. Two roads drive themselves whole,
// their answers leaving through the gateway connection or the agent's
// decoding: the single-sign-on token the agent decodes (a decode that ran
// out of time is replaced by the next one, and the agent's late answer to
// the first must not become the second's token) and the gateway
// connection's proxy screen after a 407 (the attempt's proxy replaced by
// another one while the screen is open must not get the credentials typed
// for the first; its user is asked again). Real peers on loopback: the
// stand-in agent, and NTLM proxies.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "AgentAsksForProxy.h"
#include "Api/AgentIfcTestAccess.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Api/SCEPIfc.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "Common/TLV/ProxyAuthentication.h"
#include "Common/TLV/SCEPTlv.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Utility/StoragePath.h"
#include "PumpedClient.h"
#include "SilentClient.h"
#include "TokenScreen.h"
#include "TrustedGatewayFixture.h"
#include "include/ResultCodes.h"
#include "peers/NtlmProxyPeer.h"
#include "peers/StandInAgent.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/ScopedTempDir.h"
#include "support/WaitFor.h"

namespace {

const IPC_MESSAGE_ID kEnrollmentMessage = static_cast<IPC_MESSAGE_ID>(27);
const char kOldSecret[] = "typed-for-the-replaced-request";
const char kNewSecret[] = "typed-for-the-newer-request";

// A client with an event loop: the first screen of the road is filled with
// the old secret and kept; the next is filled with the new one and
// submitted inside its callback. The start of a selection run with proxy
// credentials is recorded instead of run (no headend is reachable here).
class ReplacingUser : public PumpedClient {
public:
    void UserPromptCB(ConnectPromptInfo& screen) override
    {
        PromptEntry* secret = screen.getPromptEntry(m_secretField);
        if (secret == nullptr) {
            return;
        }
        PromptEntry* user = screen.getPromptEntry(m_userField);
        if (++m_screens == 1) {
            secret->setValue(kOldSecret);
            if (user != nullptr) {
                user->setValue("old-user");
            }
            return;
        }
        secret->setValue(kNewSecret);
        if (user != nullptr) {
            user->setValue("new-user");
        }
        UserSubmit();
    }
    void startAHS(unsigned int reason, const ProxyIfc& proxy) override
    {
        if (reason != 3) {
            return;  // runs of attach and of the states, with no credentials
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        m_runs.push_back(std::to_string(reason) + " " + proxy.getProxyUser().c_str() + " " +
                         proxy.getProxyPswd().c_str());
    }
    std::vector<std::string> Runs()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_runs;
    }

    std::string m_userField;
    std::string m_secretField;
    std::atomic<int> m_screens{0};

private:
    std::mutex m_mutex;
    std::vector<std::string> m_runs;
};

// What the request that replaced the first one received, and whether it
// was served from its own screen (its own answer, or its user asked again).
struct Outcome {
    std::vector<std::string> received;
    bool servedItsOwn = false;
    std::vector<std::string> notices;  // those the client shows; none where it records none
};

struct Road;

std::string WriteDecoded(peers::StandInAgentSession& session, const CIpcResponseInfo& routing,
                         const char* decoded)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv reply(rc, MESSAGE_ID_PRETUNNEL_SSO_TOKEN, routing);
    if (rc == 0) {
        rc = reply.SetDecodedSSOToken(decoded);
    }
    return rc == 0 ? session.WriteReply(reply) : std::string("cannot build the answer");
}

// The first token screen is submitted and its decode runs out of time; the
// second is submitted, and while its decode waits the agent's late answer
// to the first comes in. Only once that answer has been dropped, or the
// submit has returned with it, does the agent answer the second request.
Outcome ReplacedTokenDecode(const Road&, std::string& failure)
{
    Outcome outcome;
    auto second = std::make_shared<CIpcResponseInfo>();
    peers::StandInAgent agent;
    agent.ExpectClient(0x111D)
        .ExchangeKey()
        .AnswerState(STATE_DISCONNECTED)
        .Do("AnswerTheFirstLate",
            [second](peers::StandInAgentSession& session) -> std::string {
                std::vector<CIpcResponseInfo> routings;
                for (int request = 0; request < 2; ++request) {
                    if (!session.RunUntil(
                            [&] { return session.Take(MESSAGE_ID_PRETUNNEL_SSO_TOKEN) != nullptr; })) {
                        return "decode request " + std::to_string(request + 1) + " never came";
                    }
                    routings.push_back(session.LastRouting());
                }
                *second = routings[1];
                return WriteDecoded(session, routings[0], "decoded-old");
            })
        .WaitForGo()
        .Do("AnswerTheSecond",
            [second](peers::StandInAgentSession& session) {
                return WriteDecoded(session, *second, "decoded-new");
            })
        .Checkpoint("answered");
    if (!agent.Start()) {
        failure = agent.Finish();
        return outcome;
    }
    {
        ScopedLogCapture log;
        HookedClient<PumpedClient> client;
        std::atomic<int> shown{0};
        client.m_onPrompt = [&](ConnectPromptInfo&) { ++shown; };
        EXPECT_TRUE(client.attach(ClientType_CLI, true, true));
        AgentIfcTestAccess::Waits(*client.getAgentIfc()).ssoDecodeLimitMs = 100;
        for (const char* encoded : {"encoded-old", "encoded-new"}) {
            ConnectPromptInfo screen = ExternalBrowserTokenScreen(encoded);
            const int before = shown.load();
            client.setUserPrompt(screen);
            EXPECT_TRUE(client.PumpUntil([&] { return shown.load() > before; }));
            if (encoded == std::string("encoded-old")) {
                client.UserSubmit();
                continue;
            }
            std::atomic<bool> returned{false};
            std::thread submit([&] {
                client.UserSubmit();
                returned = true;
            });
            EXPECT_TRUE(testwait::WaitUntil(
                [&] { return returned.load() || log.logger().Contains("no decode waits"); }));
            agent.Go();
            submit.join();
        }
        EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("answered"); }));
        ConnectPromptInfo submitted = client.getConnectPromptInfo();
        if (PromptEntry* token = submitted.getFirstPromptEntryOfType(Prompt_SsoToken)) {
            outcome.received.push_back(token->getValue());
            outcome.servedItsOwn = token->getValue() == "decoded-new";
        }
        outcome.notices = client.Notices();
        client.detach();
    }
    failure = agent.Finish();
    return outcome;
}

bool ShownFor(const ConnectPromptInfo& screen, const std::string& port)
{
    const std::string& key = screen.getProxyShownFor();
    return key.size() > port.size() && key.compare(key.size() - port.size(), port.size(), port) == 0 &&
           key[key.size() - port.size() - 1] == '\n';
}

// The gateway connection goes through proxy A, which asks for NTLM
// credentials; the user fills A's screen. Before it is submitted the
// attempt's proxy becomes B (another proxy of the list asking in turn). The
// screen typed for A is submitted; B never sees A's user, and B's own screen
// comes up. Both screens are the connect road's: each carries the number of
// the request it was shown for.
Outcome ReplacedGatewayProxy(const Road&, std::string& failure)
{
    Outcome outcome;
    peers::StandInAgentSession::ConnectHostAnswer viaProxy;
    viaProxy.primaryAddress = "127.0.0.1";
    viaProxy.proxyString = "127.0.0.1:8888";
    peers::StandInAgent agent;
    agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).AnswerConnectHost(viaProxy);
    peers::NtlmProxyPeer proxyA;
    peers::NtlmProxyPeer proxyB;
    if (!agent.Start() || !proxyA.Start(8888, "a-user", "CORP", "a-secret") ||
        !proxyB.Start(8889, "b-user", "CORP", "b-secret")) {
        failure = agent.Finish() + proxyA.Err() + proxyB.Err();
        return outcome;
    }
    {
        HookedClient<clientstub::QuietClient> client;
        int screensForA = 0;
        int screensForB = 0;
        std::vector<uint64_t> shownFor;
        client.m_onPrompt = [&](ConnectPromptInfo& screen) {
            if (screen.getConnectPromptType() != ConnectPrompt_Proxy) {
                return;
            }
            shownFor.push_back(screen.getConnectRequestNumber());
            if (ShownFor(screen, "8888")) {
                ++screensForA;
                for (const auto& field :
                     {std::make_pair("proxyuser", "a-user"), std::make_pair("proxypswd", "a-secret"),
                      std::make_pair("proxyauthority", "CORP")}) {
                    if (PromptEntry* entry = screen.getPromptEntry(field.first)) {
                        entry->setValue(field.second);
                    }
                }
            } else if (ShownFor(screen, "8889")) {
                ++screensForB;
            }
        };
        EXPECT_TRUE(client.attach(ClientType_CLI, true, true));
        EXPECT_TRUE(client.connect("Gateway"));
        EXPECT_EQ(1, screensForA);
        CertSsoTestAccess::Record(*client.getConnectMgr()).updateProxy([](ProxyIfc& proxy) {
            proxy.setProxyPort("8889");
        });
        client.UserSubmit();
        for (const peers::ProxyRequest& seen : proxyB.Requests()) {
            if (!seen.user.empty()) {
                outcome.received.push_back(seen.user);
            }
        }
        outcome.servedItsOwn = screensForB == 1;
        const uint64_t request = CertSsoTestAccess::LatestRequestNumber(*client.getConnectMgr());
        EXPECT_NE(0u, request);
        EXPECT_EQ(std::vector<uint64_t>(2, request), shownFor);
        client.detach();
    }
    failure = agent.Finish();
    proxyA.Stop();
    proxyB.Stop();
    return outcome;
}

// One road of the table. Each row names its parts (Road{}.Named(...)...),
// and every row runs the same body: the profile it asks for is written, the
// row's drive runs in a network namespace of its own, and its outcome is
// judged alike.
using Drive = Outcome (*)(const Road& road, std::string& failure);

struct Road {
    const char* name = "";
    const char* userField = "";
    const char* secretField = "";
    const char* profile = "";  // inside the profile's root, before its server list
    const char* policy = "";  // the local policy's settings; no policy when empty
    // The agent's script, which ends at the checkpoint "answered" once the
    // newer request has its answer.
    void (*script)(peers::StandInAgent& agent) = nullptr;
    // Shows the first screen; then replaces its request and returns once the
    // newer request has replaced it.
    void (*show)(ReplacingUser& client, peers::StandInAgent& agent) = nullptr;
    void (*replace)(ReplacingUser& client, peers::StandInAgent& agent, CapturingLogger& log) = nullptr;
    // Whether the newer request has had its answer.
    bool (*answered)(ReplacingUser& client, peers::StandInAgent& agent) = nullptr;
    // The screens the user sees: the first one, and the newer request's
    // unless stored credentials answer it.
    int screens = 2;
    // The selection runs with proxy credentials that the road starts.
    std::vector<std::string> runs;
    Drive drive = nullptr;
    // What the newer request must never receive.
    const char* oldAnswer = kOldSecret;

    Road& Named(const char* n)
    {
        name = n;
        return *this;
    }
    Road& Fields(const char* user, const char* secret)
    {
        userField = user;
        secretField = secret;
        return *this;
    }
    Road& Profile(const char* xml)
    {
        profile = xml;
        return *this;
    }
    Road& Policy(const char* xml)
    {
        policy = xml;
        return *this;
    }
    Road& Script(void (*s)(peers::StandInAgent&))
    {
        script = s;
        return *this;
    }
    Road& Show(void (*s)(ReplacingUser&, peers::StandInAgent&))
    {
        show = s;
        return *this;
    }
    Road& Replace(void (*r)(ReplacingUser&, peers::StandInAgent&, CapturingLogger&))
    {
        return replace = r, *this;
    }
    Road& Answered(bool (*a)(ReplacingUser&, peers::StandInAgent&))
    {
        answered = a;
        return *this;
    }
    Road& Screens(int n)
    {
        screens = n;
        return *this;
    }
    Road& Runs(std::vector<std::string> r)
    {
        runs = std::move(r);
        return *this;
    }
    Road& Drives(Drive d)
    {
        drive = d;
        return *this;
    }
    Road& OldAnswer(const char* a)
    {
        oldAnswer = a;
        return *this;
    }
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

// The drive of the roads the user walks screen by screen: the first screen
// filled, its request replaced, that screen submitted (its secret wiped at
// once), the newer request answered with its own screen's secret alone.
Outcome DriveScreens(const Road& road, std::string& failure)
{
    Outcome outcome;
    peers::StandInAgent agent;
    road.script(agent);
    if (!agent.Start()) {
        failure = agent.Finish();
        return outcome;
    }
    {
        ScopedLogCapture log;
        ReplacingUser client;
        client.m_userField = road.userField;
        client.m_secretField = road.secretField;
        EXPECT_TRUE(client.attach(ClientType_CLI, true, true));
        road.show(client, agent);
        EXPECT_TRUE(client.PumpUntil([&] { return client.m_screens.load() == 1; })) << agent.Finish();
        road.replace(client, agent, log.logger());
        if (testing::Test::HasFatalFailure()) {
            client.detach();
            failure = agent.Finish();
            return outcome;
        }

        // The first screen, submitted now: its secret is wiped at once.
        client.UserSubmit();
        const ConnectPromptInfo submitted = client.getConnectPromptInfo();
        const PromptEntry* secret = submitted.getPromptEntry(road.secretField);
        EXPECT_NE(nullptr, secret);
        if (secret != nullptr) {
            EXPECT_EQ("", secret->getTrueValue());
        }
        const bool answered = client.PumpUntil([&] { return road.answered(client, agent); });
        EXPECT_TRUE(answered) << agent.Finish();
        outcome.servedItsOwn = answered && client.m_screens.load() == road.screens;
        EXPECT_EQ(road.screens, client.m_screens.load());
        // A run with proxy credentials started as often as the road starts
        // one, with the newer screen's, and only by the selection's screens.
        outcome.received = client.Runs();
        EXPECT_EQ(road.runs, outcome.received);
        outcome.notices = client.Notices();
        client.detach();
    }
    failure = agent.Finish();
    return outcome;
}

std::unique_ptr<SCEPTlv> EnrollmentRequest()
{
    long rc = 0;
    std::unique_ptr<SCEPTlv> request(
        new SCEPTlv(rc, kEnrollmentMessage, CIpcResponseInfo::MainCallbackToken()));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, request->SetMessageType(SCEP_TLV_TYPE_INFO_REQUEST));
    EXPECT_EQ(0, request->SetInfoRequestType(SCEP_INFO_REQUEST_ENROLLMENT_DATA));
    EXPECT_EQ(0, request->SetSGHost("127.0.0.1"));
    EXPECT_EQ(0, request->SetProfileName("corp.xml"));
    return request;
}

// What an enrollment reply carries: "status <n> <CA password>".
std::string EnrollmentReply(const CIpcMessage& frame)
{
    long rc = 0;
    SCEPTlv reply(rc, frame, kEnrollmentMessage);
    long status = -1;
    std::string password;
    if (rc != 0 || reply.GetMessageStatus(status) != 0) {
        return "unreadable enrollment reply";
    }
    reply.GetCAPass(password);
    return "status " + std::to_string(status) + " " + password;
}

void AgentStartsDisconnected(peers::StandInAgent& agent)
{
    agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).WaitForGo();
}

// The agent asks for proxy-x's credentials, then for proxy-z's under
// newerScheme, whose answer must carry answeredUser.
void TwoProxyRequests(peers::StandInAgent& agent, const char* newerScheme, const char* answeredUser)
{
    AgentStartsDisconnected(agent);
    agent.Send(*AgentAsksForProxy("proxy-x.example.com:3128"))
        .WaitForGo()
        .Send(*AgentAsksForProxy("proxy-z.example.com:8080", newerScheme))
        .Expect(MESSAGE_ID_PROXY_AUTHENTICATION, peers::StandInAgent::ProxyAnswerWithUser(answeredUser))
        .Checkpoint("answered");
}

const char kSelectionPolicy[] =
    "<BypassDownloader>true</BypassDownloader>\n"
    "<RestrictPreferenceCaching>AutomaticServerSelection</RestrictPreferenceCaching>";
const char kWithoutDownloader[] = "<BypassDownloader>true</BypassDownloader>";

const Road kRoads[] = {
    Road{}
        .Named("AgentProxy")
        .Fields("proxyuser", "proxypswd")
        .Script([](peers::StandInAgent& agent) { TwoProxyRequests(agent, "Basic", "new-user"); })
        .Show([](ReplacingUser&, peers::StandInAgent& agent) { agent.Go(); })
        .Replace([](ReplacingUser&, peers::StandInAgent& agent, CapturingLogger& log) {
            agent.Go();
            ASSERT_TRUE(testwait::WaitUntil([&] { return log.Contains("Credentials for proxy-z"); }))
                << agent.Finish();
        })
        .Answered([](ReplacingUser&, peers::StandInAgent& agent) { return agent.Reached("answered"); })
        .Drives(DriveScreens),

    // The newer request names the gateway connection's proxy, whose
    // credentials the user has given meanwhile: they answer it, with no
    // screen. The first screen's answer still finds its request replaced.
    Road{}
        .Named("AgentProxyAnsweredFromStoredCredentials")
        .Fields("proxyuser", "proxypswd")
        .Script([](peers::StandInAgent& agent) { TwoProxyRequests(agent, "NTLM", "stored-user"); })
        .Show([](ReplacingUser&, peers::StandInAgent& agent) { agent.Go(); })
        .Replace([](ReplacingUser& client, peers::StandInAgent& agent, CapturingLogger&) {
            ASSERT_NO_FATAL_FAILURE(StoreProxyCredentials(
                *client.getAgentIfc(), Proxy_NTLM, "proxy-z.example.com", "8080", "stored-user", kNewSecret));
            agent.Go();
            ASSERT_TRUE(testwait::WaitUntil([&] { return agent.Reached("answered"); })) << agent.Finish();
        })
        .Answered([](ReplacingUser&, peers::StandInAgent& agent) { return agent.Reached("answered"); })
        .Screens(1)
        .Drives(DriveScreens),

    // The selection's probes met an authenticating proxy twice: the second
    // screen replaces the first. The policy keeps the selection from
    // running at start and on Disconnected; the road's answer starts a run.
    Road{}
        .Named("SelectionProxy")
        .Fields("proxyuser", "proxypswd")
        .Profile("<ClientInitialization><EnableAutomaticServerSelection UserControllable=\"false\">true"
                 "</EnableAutomaticServerSelection></ClientInitialization>")
        .Policy(kSelectionPolicy)
        .Script([](peers::StandInAgent& agent) {
            AgentStartsDisconnected(agent);
            agent.Checkpoint("answered");
        })
        .Show([](ReplacingUser& client, peers::StandInAgent& agent) {
            agent.Go();
            ASSERT_TRUE(client.isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION));
            client.setAHSState(1);
            client.AHSSelectedHost(0, {}, HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED, "first-realm", "");
        })
        .Replace([](ReplacingUser& client, peers::StandInAgent&, CapturingLogger&) {
            client.setAHSState(1);
            client.AHSSelectedHost(0, {}, HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED, "second-realm", "");
        })
        .Answered([](ReplacingUser& client, peers::StandInAgent&) { return !client.Runs().empty(); })
        .Runs({std::string("3 new-user ") + kNewSecret})
        .Drives(DriveScreens),

    // The agent asks for enrollment data (the user name and the CA's
    // challenge password), then asks again; the first request is refused.
    Road{}
        .Named("EnrollmentChallenge")
        .Fields("username", "challengepw")
        .Profile("<ClientInitialization><CertificateEnrollment>"
                 "<CAURL PromptForChallengePW=\"true\">http://ca.example.test/</CAURL>"
                 "<CertificateSCEP><Name_CN>%USER%</Name_CN></CertificateSCEP></CertificateEnrollment>"
                 "</ClientInitialization>")
        .Script([](peers::StandInAgent& agent) {
            AgentStartsDisconnected(agent);
            const std::string refused = "status " + std::to_string(SCEPIFC_ERROR_USER_PROMPT_FAILED) + " ";
            agent.Send(*EnrollmentRequest())
                .WaitForGo()
                .Send(*EnrollmentRequest())
                .Expect(kEnrollmentMessage,
                        [refused](const CIpcMessage& frame) -> std::string {
                            const std::string reply = EnrollmentReply(frame);
                            return reply == refused ? "" : "first request answered with " + reply;
                        })
                .Checkpoint("replaced")
                .Expect(kEnrollmentMessage,
                        [](const CIpcMessage& frame) -> std::string {
                            const std::string reply = EnrollmentReply(frame);
                            return reply == std::string("status 0 ") + kNewSecret
                                       ? ""
                                       : "newer request answered with " + reply;
                        })
                .Checkpoint("answered");
        })
        .Show([](ReplacingUser&, peers::StandInAgent& agent) { agent.Go(); })
        .Replace([](ReplacingUser&, peers::StandInAgent& agent, CapturingLogger&) {
            agent.Go();
            ASSERT_TRUE(testwait::WaitUntil([&] { return agent.Reached("replaced"); })) << agent.Finish();
        })
        .Answered([](ReplacingUser&, peers::StandInAgent& agent) { return agent.Reached("answered"); })
        .Drives(DriveScreens),

    Road{}
        .Named("SingleSignOnTokenDecode")
        .Policy(kWithoutDownloader)
        .Drives(ReplacedTokenDecode)
        .OldAnswer("decoded-old"),
    Road{}
        .Named("GatewayProxyAfterA407")
        .Policy(kWithoutDownloader)
        .Drives(ReplacedGatewayProxy)
        .OldAnswer("a-user"),
};

class ReplacedRequestTest : public TrustedGatewayFixture, public testing::WithParamInterface<Road> {};

}  // namespace

TEST_P(ReplacedRequestTest, AReplacedRequestNeverReceivesTheOldScreensAnswer)
{
    const Road& road = GetParam();
    ASSERT_TRUE(WriteProfile("corp.xml", std::string("<?xml version=\"1.0\"?>\n<Profile>") + road.profile +
                                             "<ServerList><HostEntry><HostName>Gateway</HostName>"
                                             "<HostAddress>127.0.0.1</HostAddress></HostEntry></ServerList>"
                                             "</Profile>\n"));
    if (*road.policy != '\0') {
        ASSERT_TRUE(
            WriteFileBytes(CStoragePath::GetInstallRoot() + "/KeystrandLocalPolicy.xml",
                           std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandLocalPolicy "
                                       "qzversion=\"5.0\">\n") +
                               road.policy + "\n</KeystrandLocalPolicy>\n"));
    }
    IN_NAMESPACE([&] {
        std::string failure;
        const Outcome outcome = road.drive(road, failure);
        EXPECT_EQ("", failure);
        for (const std::string& received : outcome.received) {
            EXPECT_EQ(std::string::npos, received.find(road.oldAnswer)) << received;
        }
        EXPECT_TRUE(outcome.servedItsOwn);
        // The old screen's answer goes nowhere, with no word to the user.
        for (const std::string& notice : outcome.notices) {
            EXPECT_EQ(std::string::npos, notice.find("Unable to process remote proxy request")) << notice;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Roads, ReplacedRequestTest, testing::ValuesIn(kRoads),
                         [](const testing::TestParamInfo<Road>& info) {
                             return std::string(info.param.name);
                         });
