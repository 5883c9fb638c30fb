// A request replaced before the user submits its screen never receives that
// screen's answer: on each road a secret leaves by, the user fills the first
// screen, a newer request of the same kind replaces its request (its own
// screen waits in the event queue), and the user then submits the first
// screen. That answer is wiped and goes nowhere; the newer request gets
// only what was typed into its own screen.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Api/SCEPIfc.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/ProxyAuthentication.h"
#include "Common/TLV/SCEPTlv.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Utility/StoragePath.h"
#include "PumpedClient.h"
#include "TrustedGatewayFixture.h"
#include "include/ResultCodes.h"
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

struct Road {
    const char* name;
    const char* userField;
    const char* secretField;
    const char* profile;  // in corp.xml; none when empty
    // Keeps the selection from running at start and on Disconnected; the
    // road's answer starts a selection run.
    bool selection;
    // The agent's script, which ends at the checkpoint "answered" once the
    // newer request has its answer.
    void (*script)(peers::StandInAgent& agent);
    // Shows the first screen; then replaces its request and returns once the
    // newer request has replaced it.
    void (*show)(ReplacingUser& client, peers::StandInAgent& agent);
    void (*replace)(ReplacingUser& client, peers::StandInAgent& agent, CapturingLogger& log);
    // Whether the newer request has had its answer (the new secret alone).
    bool (*answered)(ReplacingUser& client, peers::StandInAgent& agent);
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

std::unique_ptr<CProxyAuthentication> FallbackProxyRequest(const std::string& server)
{
    long rc = 0;
    std::unique_ptr<CProxyAuthentication> request(
        new CProxyAuthentication(rc, CIpcResponseInfo::MainCallbackToken()));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, request->SetServerName(server));
    EXPECT_EQ(0, request->SetScheme("Basic"));
    EXPECT_EQ(0, request->SetErrorMessage("Credentials for " + server));
    return request;
}

std::unique_ptr<SCEPTlv> EnrollmentRequest()
{
    long rc = 0;
    std::unique_ptr<SCEPTlv> request(new SCEPTlv(rc, kEnrollmentMessage, CIpcResponseInfo::MainCallbackToken()));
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

const Road kRoads[] = {
    {"AgentProxy", "proxyuser", "proxypswd", "", false,
     [](peers::StandInAgent& agent) {
         AgentStartsDisconnected(agent);
         agent.Send(*FallbackProxyRequest("proxy-x.example.com:3128"))
             .WaitForGo()
             .Send(*FallbackProxyRequest("proxy-z.example.com:8080"))
             .Expect(MESSAGE_ID_PROXY_AUTHENTICATION, peers::StandInAgent::ProxyAnswerWithUser("new-user"))
             .Checkpoint("answered");
     },
     [](ReplacingUser&, peers::StandInAgent& agent) { agent.Go(); },
     [](ReplacingUser&, peers::StandInAgent& agent, CapturingLogger& log) {
         agent.Go();
         ASSERT_TRUE(testwait::WaitUntil([&] { return log.Contains("Credentials for proxy-z"); }))
             << agent.Finish();
     },
     [](ReplacingUser&, peers::StandInAgent& agent) { return agent.Reached("answered"); }},

    // The selection's probes met an authenticating proxy twice: the second
    // screen replaces the first.
    {"SelectionProxy", "proxyuser", "proxypswd",
     "<ClientInitialization><EnableAutomaticServerSelection UserControllable=\"false\">true"
     "</EnableAutomaticServerSelection></ClientInitialization>",
     true,
     [](peers::StandInAgent& agent) {
         AgentStartsDisconnected(agent);
         agent.Checkpoint("answered");
     },
     [](ReplacingUser& client, peers::StandInAgent& agent) {
         agent.Go();
         ASSERT_TRUE(client.isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION));
         client.setAHSState(1);
         client.AHSSelectedHost(0, {}, HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED, "first-realm");
     },
     [](ReplacingUser& client, peers::StandInAgent&, CapturingLogger&) {
         client.setAHSState(1);
         client.AHSSelectedHost(0, {}, HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED, "second-realm");
     },
     [](ReplacingUser& client, peers::StandInAgent&) { return !client.Runs().empty(); }},

    // The agent asks for enrollment data (the user name and the CA's
    // challenge password), then asks again; the first request is refused.
    {"EnrollmentChallenge", "username", "challengepw",
     "<ClientInitialization><CertificateEnrollment>"
     "<CAURL PromptForChallengePW=\"true\">http://ca.example.test/</CAURL>"
     "<CertificateSCEP><Name_CN>%USER%</Name_CN></CertificateSCEP></CertificateEnrollment>"
     "</ClientInitialization>",
     false,
     [](peers::StandInAgent& agent) {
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
                         return reply == std::string("status 0 ") + kNewSecret ? ""
                                                                               : "newer request answered with " + reply;
                     })
             .Checkpoint("answered");
     },
     [](ReplacingUser&, peers::StandInAgent& agent) { agent.Go(); },
     [](ReplacingUser&, peers::StandInAgent& agent, CapturingLogger&) {
         agent.Go();
         ASSERT_TRUE(testwait::WaitUntil([&] { return agent.Reached("replaced"); })) << agent.Finish();
     },
     [](ReplacingUser&, peers::StandInAgent& agent) { return agent.Reached("answered"); }},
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
    if (road.selection) {
        ASSERT_TRUE(WriteFileBytes(CStoragePath::GetInstallRoot() + "/KeystrandLocalPolicy.xml",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandLocalPolicy "
                                   "qzversion=\"5.0\">\n<BypassDownloader>true</BypassDownloader>\n"
                                   "<RestrictPreferenceCaching>AutomaticServerSelection"
                                   "</RestrictPreferenceCaching>\n</KeystrandLocalPolicy>\n"));
    }
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        road.script(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            ScopedLogCapture log;
            ReplacingUser client;
            client.m_userField = road.userField;
            client.m_secretField = road.secretField;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            road.show(client, agent);
            ASSERT_TRUE(client.PumpUntil([&] { return client.m_screens.load() == 1; })) << agent.Finish();
            road.replace(client, agent, log.logger());
            ASSERT_FALSE(HasFatalFailure());

            // The first screen, submitted now: its secret is wiped at once.
            client.UserSubmit();
            const ConnectPromptInfo submitted = client.getConnectPromptInfo();
            const PromptEntry* secret = submitted.getPromptEntry(road.secretField);
            ASSERT_NE(nullptr, secret);
            EXPECT_EQ("", secret->getTrueValue());

            EXPECT_TRUE(client.PumpUntil([&] { return road.answered(client, agent); })) << agent.Finish();
            EXPECT_EQ(2, client.m_screens.load());
            // A run with proxy credentials started once, with the newer
            // screen's, and only by the selection's own screens.
            const std::vector<std::string> runs = client.Runs();
            EXPECT_EQ(road.selection ? std::vector<std::string>{std::string("3 new-user ") + kNewSecret}
                                     : std::vector<std::string>{},
                      runs);
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
    });
}

INSTANTIATE_TEST_SUITE_P(Roads, ReplacedRequestTest, testing::ValuesIn(kRoads),
                         [](const testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });
