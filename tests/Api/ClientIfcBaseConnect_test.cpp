// The core's requests: connect with its refusals (each with its notice and
// the state reported again, or silently), disconnect from each state, and
// statistics that come back through StatsCB. Against the stand-in agent in
// a private network namespace, with profiles in a temporary install root.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Api/ClientIfcBaseTestAccess.h"
#include "Api/ConnectMgr.h"
#include "Api/EitherModeClient.h"
#include "Api/EventMgr.h"
#include "Api/EventMgrTestAccess.h"
#include "Api/FrontClient.h"
#include "Api/GermanCatalogFixture.h"
#include "Api/PreferenceMgr.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Utility/StoragePath.h"
#include "peers/StandInAgent.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/WaitFor.h"

namespace {

class ConnectRequestTest : public GermanCatalogFixture {
protected:
    // One profile listing vpn.example.com in the install root.
    void WriteProfile()
    {
        std::string directory = CStoragePath::GetInstallRoot() + "/profile";
        ASSERT_EQ(0, std::system(("mkdir -p '" + directory + "'").c_str()));
        ASSERT_TRUE(WriteFileBytes(directory + "/corp.xml",
                                   "<?xml version=\"1.0\"?>\n<Profile><ServerList><HostEntry>"
                                   "<HostName>Corp</HostName><HostAddress>vpn.example.com</HostAddress>"
                                   "</HostEntry></ServerList></Profile>\n"));
    }
};

void ScriptAttachOnly(peers::StandInAgent& agent, STATE state)
{
    agent.ExpectClient(0x111D).ExchangeKey().AnswerState(state);
}

// Every refusal of connect: the notice it sends (or none), whether it
// reports Disconnected again, and what reaches the connection manager.
TEST_F(ConnectRequestTest, RefusalsSayWhyAndReportDisconnectedAgain)
{
    WriteProfile();
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptAttachOnly(agent, STATE_DISCONNECTED);
        // The two requests the core lets through each reach the agent's
        // connect-host notice; a refusal ends each attempt at once.
        peers::StandInAgentSession::ConnectHostAnswer refusal;
        refusal.connectContinue = false;
        for (int i = 0; i < 2; ++i) {
            agent.AnswerConnectHost(refusal).Expect(MESSAGE_ID_PRETUNNEL_CONNECT_FAILED);
        }
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        FrontClient client;
        // Before attach: only logged, and Disconnected reported again.
        EXPECT_FALSE(client.connect("vpn.example.com"));
        EXPECT_TRUE(log.logger().Contains("Called when API service not ready."));
        client.getStats();
        EXPECT_TRUE(client.Stats().empty());
        ASSERT_TRUE(client.AttachAndSettle());

        struct Case {
            const char* what;
            std::string host;
            uint32_t mode;
            const char* notice;  // null: none
            const char* logged;
        } cases[] = {
            {"empty host", "", 0, "notice 0: Please enter a secure gateway to connect to.",
             "Attempt to connect to empty host."},
            {"always-on, gateway not in the profile", "other.example.com", OperatingMode_ALWAYS_ON,
             "notice 3: Connections to this secure gateway are not permitted.",
             "Always-On enabled: SG(other.example.com) not found in the profile, connection not allowed."},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            client.setOperatingMode(c.mode);
            size_t before = client.Lines().size();
            EXPECT_FALSE(client.connect(c.host));
            ASSERT_TRUE(client.PumpUntil([&] { return client.Lines().size() >= before + 2; }));
            std::vector<std::string> lines = client.Lines();
            // A queued state reaches the client before a queued notice.
            EXPECT_EQ("state 4: Disconnected", lines[before]);
            EXPECT_EQ(c.notice, lines[before + 1]);
            EXPECT_TRUE(log.logger().Contains(c.logged));
            client.unsetOperatingMode(c.mode);
        }

        // Requests the core lets through reach the connection manager with the trimmed host and the reason's text; a
        // gateway written with a path passes always-on by its host.
        struct Passing {
            std::string host;
            uint32_t mode;
            const char* managerHost;
            const char* logged;
        } passing[] = {
            {"  vpn.example.com \t", 0, "vpn.example.com",
             "An SSL VPN connection to vpn.example.com has been requested by the user."},
            {"vpn.example.com/group", OperatingMode_ALWAYS_ON, "vpn.example.com/group",
             "An SSL VPN connection to vpn.example.com/group has been requested by the user."},
        };
        for (const Passing& p : passing) {
            SCOPED_TRACE(p.host);
            client.setOperatingMode(p.mode);
            EXPECT_TRUE(client.connect(p.host));
            EXPECT_EQ(p.managerHost, client.getConnectMgr()->getConnectHost());
            EXPECT_TRUE(log.logger().Contains(p.logged));
            // The gateway is unreachable here: wait until the attempt is over
            // so the next request is not refused as one already in progress.
            ASSERT_TRUE(client.PumpUntil([&] { return !client.getConnectMgr()->isConnectRequestActive(); }));
            client.unsetOperatingMode(p.mode);
        }
        client.detach();
        agent.Finish();
    });
}

// disconnect asks the agent only when there is a tunnel to end, and always
// reports a forced state at once: Disconnecting, or Disconnected again.
TEST_F(ConnectRequestTest, DisconnectFromEachState)
{
    struct Case {
        STATE agentState;
        bool agentAsked;
        const char* reported;
    } cases[] = {
        {STATE_CONNECTED, true, "state 3: Disconnecting"},
        {STATE_DISCONNECTED, false, "state 4: Disconnected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            ScriptAttachOnly(agent, c.agentState);
            if (c.agentAsked) {
                agent.Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT).Checkpoint("asked");
            }
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            FrontClient client;
            ASSERT_TRUE(client.AttachAndSettle());
            ASSERT_TRUE(client.PumpUntil([&] { return !client.Lines().empty(); }));
            size_t before = client.Lines().size();
            client.disconnect();
            ASSERT_TRUE(client.PumpUntil([&] { return client.Lines().size() > before; }));
            EXPECT_EQ(c.reported, client.Lines()[before]);
            if (c.agentAsked) {
                EXPECT_TRUE(client.PumpUntil([&] { return agent.Reached("asked"); }));
            }
            client.detach();
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// The agent's state message, with a sub-state and a network environment.
std::unique_ptr<CStateTlv> AgentState(STATE state, VPNCON_SUBSTATE subState = VPNCON_SUBSTATE_NONE,
                                      NETENV_STATE environment = NETENV_ACCESSIBLE)
{
    long rc = 0;
    auto message = std::make_unique<CStateTlv>(rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, message->setSessionState(state));
    EXPECT_EQ(0, message->setSessionSubState(subState));
    EXPECT_EQ(0, message->setNetEnvState(environment));
    return message;
}

// The states the client heard, in order, from its lines.
std::vector<int> StatesHeard(const std::vector<std::string>& lines)
{
    std::vector<int> states;
    for (const std::string& line : lines) {
        if (line.rfind("state ", 0) == 0) {
            states.push_back(std::stoi(line.substr(6)));
        }
    }
    return states;
}

// A disconnect asked while the agent's tunnel is up: until the agent acts,
// that tunnel reported up again (a new sub-state; a new network environment,
// which refreshes the state as the connect thread does once a tunnel came
// up) is not told to the client after its Disconnecting. What the agent
// moves to is told, and so is its tunnel still up once the agent-end bound
// has passed. The agent sends its reports only once the client has heard
// its own Disconnecting, then its Disconnecting and Disconnected.
TEST_F(ConnectRequestTest, DisconnectHoldsBackTheAgentsTunnelStillUp)
{
    struct Case {
        const char* what;
        std::function<void(peers::StandInAgent&)> reports;
        uint32_t boundMs;  // the client's agent-end limit; 0: the library's own
        std::vector<int> heard;  // the states after the client's Disconnecting
    } cases[] = {
        {"a new sub-state",
         [](peers::StandInAgent& agent) {
             agent.Send(*AgentState(STATE_CONNECTED, VPNCON_SUBSTATE_SESSION_EXPIRING));
         },
         0,
         {VPNSTATE_DISCONNECTING, VPNSTATE_DISCONNECTED}},
        {"a new network environment",
         [](peers::StandInAgent& agent) {
             agent.Send(*AgentState(STATE_CONNECTED, VPNCON_SUBSTATE_NONE, NETENV_ACCESSIBLE_2));
         },
         0,
         {VPNSTATE_DISCONNECTING, VPNSTATE_DISCONNECTED}},
        // Its own Disconnecting, then its tunnel up again: news, and so is
        // what it reports of that tunnel next.
        {"the tunnel up again after the agent's Disconnecting, then a new sub-state",
         [](peers::StandInAgent& agent) {
             agent.Send(*AgentState(STATE_DISCONNECTING))
                 .Send(*AgentState(STATE_CONNECTED))
                 .Send(*AgentState(STATE_CONNECTED, VPNCON_SUBSTATE_SESSION_EXPIRING));
         },
         0,
         {VPNSTATE_DISCONNECTING, VPNSTATE_CONNECTED, VPNSTATE_CONNECTED, VPNSTATE_DISCONNECTING,
          VPNSTATE_DISCONNECTED}},
        {"a new sub-state after the agent-end bound",
         [](peers::StandInAgent& agent) {
             agent.Send(*AgentState(STATE_CONNECTED, VPNCON_SUBSTATE_SESSION_EXPIRING));
         },
         300,
         // The tunnel the client was told up, told again at the bound while
         // the agent has not acted; then the agent's news.
         {VPNSTATE_CONNECTED, VPNSTATE_CONNECTED, VPNSTATE_DISCONNECTING, VPNSTATE_DISCONNECTED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            ScriptAttachOnly(agent, STATE_CONNECTED);
            agent.Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT).WaitForGo();
            c.reports(agent);
            agent.Send(*AgentState(STATE_DISCONNECTING)).Send(*AgentState(STATE_DISCONNECTED));
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            FrontClient client;
            if (c.boundMs != 0) {
                client.setAgentEndTimeLimit(c.boundMs);
            }
            ASSERT_TRUE(client.AttachAndSettle());
            const std::vector<int> attached = StatesHeard(client.Lines());
            ASSERT_FALSE(attached.empty());
            ASSERT_EQ(VPNSTATE_CONNECTED, attached.back());
            client.disconnect();
            ASSERT_TRUE(
                client.PumpUntil([&] { return StatesHeard(client.Lines()).size() > attached.size(); }));
            ASSERT_EQ(VPNSTATE_DISCONNECTING, StatesHeard(client.Lines())[attached.size()]);
            if (c.boundMs != 0) {
                // The bound's end is what this row waits for: the agent has
                // not acted, so its word, the tunnel up, is told again.
                ASSERT_TRUE(client.PumpUntil([&] {
                    return StatesHeard(client.Lines()).back() == VPNSTATE_CONNECTED;
                })) << ::testing::PrintToString(client.Lines());
            }
            agent.Go();
            ASSERT_TRUE(client.PumpUntil([&] {
                return StatesHeard(client.Lines()).back() == VPNSTATE_DISCONNECTED;
            })) << ::testing::PrintToString(client.Lines());
            std::vector<int> heard = StatesHeard(client.Lines());
            heard.erase(heard.begin(), heard.begin() + static_cast<long>(attached.size()) + 1);
            EXPECT_EQ(c.heard, heard) << ::testing::PrintToString(client.Lines());
            client.detach();
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// The same client without the event model: each callback runs on the
// thread that produced it (the IPC thread's, or the client's own while it
// asks), as a client that takes callbacks on its own thread has them.
class CallbackClient : public FrontClient {
public:
    void EventAvailable() override { ClientIfcBase::EventAvailable(); }
};

std::unique_ptr<FrontClient> ClientOfModel(bool eventModel)
{
    return eventModel ? std::make_unique<FrontClient>() : std::make_unique<CallbackClient>();
}

const char* ModelName(bool eventModel) { return eventModel ? "event model" : "callbacks on their threads"; }

// Once the agent is quiet, the client was last told what getCurrentState
// says.
::testing::AssertionResult LastToldIsCurrent(FrontClient& client)
{
    const std::vector<int> heard = StatesHeard(client.Lines());
    if (!heard.empty() && heard.back() == static_cast<int>(client.getCurrentState())) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "current " << client.getCurrentState() << ", heard "
                                         << ::testing::PrintToString(client.Lines());
}

// The agent takes the disconnect, says once that its tunnel is still up
// (a new sub-state) and then nothing: that report, held while the
// disconnect is under way, is told once the client's agent-end limit has
// passed, since the agent still says so, and the client is last told what
// getCurrentState says. Nothing but the limit ends the span here: the row
// waits for the report, never for a time.
// An agent that takes the disconnect and says nothing at all is heard the
// same way: its word is still the tunnel the client was told up, or the
// tunnel it was told on its way up (Connecting, Reconnecting).
TEST_F(ConnectRequestTest, TunnelStillUpHeldDuringADisconnectIsToldOnceItsBoundPasses)
{
    struct Case {
        const char* what;
        STATE from;  // the agent's state at attach, which the client is told
        bool reportsStillUp;
    } cases[] = {
        {"the agent reports its tunnel still up", STATE_CONNECTED, true},
        {"the agent says nothing", STATE_CONNECTED, false},
        {"from Connecting, the agent says nothing", STATE_CONNECTING, false},
        {"from Reconnecting, the agent says nothing", STATE_RECONNECTING, false},
    };
    for (const bool eventModel : {true, false})
        for (const Case& c : cases) {
            const bool reportsStillUp = c.reportsStillUp;
            const int from = static_cast<int>(c.from);
            SCOPED_TRACE(ModelName(eventModel));
            SCOPED_TRACE(c.what);
            IN_NAMESPACE([&] {
                peers::StandInAgent agent;
                ScriptAttachOnly(agent, c.from);
                auto& taken = agent.Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT);
                if (reportsStillUp) {
                    taken.Send(*AgentState(STATE_CONNECTED, VPNCON_SUBSTATE_SESSION_EXPIRING));
                }
                taken.WaitForGo().Send(*AgentState(STATE_DISCONNECTED));
                ASSERT_TRUE(agent.Start()) << agent.Finish();
                std::unique_ptr<FrontClient> client = ClientOfModel(eventModel);
                client->setAgentEndTimeLimit(200);
                ASSERT_TRUE(client->AttachAndSettle());
                const size_t attached = StatesHeard(client->Lines()).size();
                ASSERT_EQ(from, StatesHeard(client->Lines()).back());
                client->disconnect();
                ASSERT_TRUE(client->PumpUntil([&] {
                    const std::vector<int> heard = StatesHeard(client->Lines());
                    return heard.size() > attached + 1 && heard.back() == from;
                })) << ::testing::PrintToString(client->Lines());
                std::vector<int> heard = StatesHeard(client->Lines());
                heard.erase(heard.begin(), heard.begin() + static_cast<long>(attached));
                EXPECT_EQ((std::vector<int>{VPNSTATE_DISCONNECTING, from}), heard);
                EXPECT_TRUE(LastToldIsCurrent(*client));
                agent.Go();
                ASSERT_TRUE(client->PumpUntil([&] {
                    return StatesHeard(client->Lines()).back() == VPNSTATE_DISCONNECTED;
                })) << ::testing::PrintToString(client->Lines());
                client->detach();
                EXPECT_EQ("", agent.Finish());
            });
        }
}

// The client's own Disconnecting and its notice are one step: with callbacks
// on their threads, the client's StateCB of its Disconnecting runs on the
// disconnecting thread, and there it waits until the agent's Disconnected
// and a notice after it are queued behind this delivery. The notice of the
// client's Disconnecting was queued with its state, so it is told before the
// agent's; queued apart, it would come after the agent's whole report.
TEST_F(ConnectRequestTest, OwnDisconnectingAndItsNoticeAreOneStep)
{
    class WaitingClient : public CallbackClient {
    public:
        void StateCB(VPNState state, VPNSubState subState, std::string text) override
        {
            FrontClient::StateCB(state, subState, text);
            if (state == VPNSTATE_DISCONNECTING && std::this_thread::get_id() == disconnecting) {
                agent->Go();
                EventMgr& events = ClientIfcBaseTestAccess::Events(*this);
                // Queued behind this delivery, or told on the IPC thread
                // when nothing was queued.
                waited = testwait::WaitUntil([&] {
                    if (getCurrentState() != VPNSTATE_DISCONNECTED) {
                        return false;
                    }
                    if (events.isStateAvailable() && events.isMessageAvailable()) {
                        return true;
                    }
                    bool disconnected = false;
                    for (const std::string& line : Lines()) {
                        disconnected = disconnected || line.rfind("state 4", 0) == 0;
                        if (disconnected && line.rfind("notice ", 0) == 0) {
                            return true;
                        }
                    }
                    return false;
                });
            }
        }
        std::thread::id disconnecting;
        peers::StandInAgent* agent = nullptr;
        std::atomic<bool> waited{false};
    };
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        ScriptAttachOnly(agent, STATE_CONNECTED);
        agent.Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT).WaitForGo().Send(*AgentState(STATE_DISCONNECTED));
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        WaitingClient client;
        client.agent = &agent;
        ASSERT_TRUE(client.AttachAndSettle());
        const size_t settled = client.Lines().size();
        client.disconnecting = std::this_thread::get_id();
        client.disconnect();
        EXPECT_TRUE(client.waited.load()) << ::testing::PrintToString(client.Lines());
        std::vector<std::string> notices;
        std::vector<int> states;
        const std::vector<std::string> lines = client.Lines();
        for (size_t at = settled; at < lines.size(); ++at) {
            if (lines[at].rfind("notice ", 0) == 0) {
                notices.push_back(lines[at]);
            } else if (lines[at].rfind("state ", 0) == 0) {
                states.push_back(std::stoi(lines[at].substr(6)));
            }
        }
        EXPECT_EQ((std::vector<int>{VPNSTATE_DISCONNECTING, VPNSTATE_DISCONNECTED}), states);
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ("notice 3: Disconnect in progress, please wait...", notices.front())
            << ::testing::PrintToString(lines);
        EXPECT_TRUE(LastToldIsCurrent(client));
        client.detach();
        EXPECT_EQ("", agent.Finish());
    });
}

// The agent's report of the disconnect (its Disconnected, "VPN session
// ended." and a notice of its own sent after them) arrives on the IPC
// thread while the client's own Disconnecting, or the notice queued with
// it, is taken off for telling and not yet told: both are told before that
// report, in either model. Without the event model a hold with nothing
// left queued (at the notice, or at a Disconnecting that has none, as
// with error popups suppressed) would let the IPC thread tell the report
// there and then, first. The hold waits for the agent's later notice to
// reach the client's log, which comes only once the report before it was
// handled.
TEST_F(ConnectRequestTest, TheAgentsReportWhileTheOwnDisconnectingIsToldComesAfterIt)
{
    static const char kAfterTheReport[] = "after the report";
    struct Case {
        const char* what;
        EventMgr::TestPoint hold;
        bool popupsSuppressed;
    } cases[] = {
        {"held as its Disconnecting is told", EventMgr::TestPoint::OwnDisconnectingTaken, false},
        {"held as its notice is told", EventMgr::TestPoint::OwnNoticeTaken, false},
        {"held as its Disconnecting is told, with no notice", EventMgr::TestPoint::OwnDisconnectingTaken,
         true},
    };
    for (const bool eventModel : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(ModelName(eventModel));
            SCOPED_TRACE(c.what);
            IN_NAMESPACE([&] {
                peers::StandInAgent agent;
                ScriptAttachOnly(agent, STATE_CONNECTED);
                agent.Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT)
                    .WaitForGo()
                    .Send(*AgentState(STATE_DISCONNECTED))
                    .Send(*NoticeMessage(kAfterTheReport));
                ASSERT_TRUE(agent.Start()) << agent.Finish();
                ScopedLogCapture log;
                std::unique_ptr<FrontClient> client = ClientOfModel(eventModel);
                ASSERT_TRUE(client->AttachAndSettle());
                if (c.popupsSuppressed) {
                    client->setOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
                }
                EventMgr& events = ClientIfcBaseTestAccess::Events(*client);
                std::atomic<int> held{0};
                std::atomic<bool> arrived{false};
                EventMgrTestAccess::SetTestHook(events, [&](EventMgr::TestPoint at) {
                    if (at != c.hold || held++ > 0) {
                        return;
                    }
                    // The event model runs the hook under the main lock,
                    // which the IPC thread's adds need.
                    EventMgr::MainRelease release(events);
                    agent.Go();
                    arrived = testwait::WaitUntil([&] { return log.logger().Contains(kAfterTheReport); });
                });
                client->disconnect();
                // With popups suppressed the agent's later notice is not
                // told: the row ends on its Disconnected.
                ASSERT_TRUE(client->PumpUntil([&] {
                    return c.popupsSuppressed ? StatesHeard(client->Since()).size() >= 2
                                              : client->HasLine(std::string("notice 3: ") + kAfterTheReport);
                })) << ::testing::PrintToString(client->Lines());
                EXPECT_EQ(1, held.load());
                EXPECT_TRUE(arrived.load());
                std::vector<std::string> notices;
                for (const std::string& line : client->Since()) {
                    if (line.rfind("notice ", 0) == 0) {
                        notices.push_back(line);
                    }
                }
                const char kOwnNotice[] = "notice 3: Disconnect in progress, please wait...";
                if (c.popupsSuppressed) {
                    EXPECT_FALSE(client->HasLine(kOwnNotice));
                } else {
                    EXPECT_EQ((std::vector<std::string>{kOwnNotice, "notice 3: VPN session ended.",
                                                        std::string("notice 3: ") + kAfterTheReport}),
                              notices)
                        << ::testing::PrintToString(client->Lines());
                }
                std::vector<int> heard = StatesHeard(client->Since());
                EXPECT_EQ((std::vector<int>{VPNSTATE_DISCONNECTING, VPNSTATE_DISCONNECTED}), heard)
                    << ::testing::PrintToString(client->Lines());
                EXPECT_TRUE(LastToldIsCurrent(*client));
                EventMgrTestAccess::SetTestHook(events, nullptr);
                client->detach();
                EXPECT_EQ("", agent.Finish());
            });
        }
}

// A refresh of the state (a network report, as the connect thread makes
// once a tunnel came up) reads the agent's state as Connected; before it
// queues it, the agent's Disconnected ends the disconnect under way and is
// told. The refresh's Connected is stale then and never told after it.
// The seam is the refresh's own log line of the state it read.
TEST_F(ConnectRequestTest, ARefreshReadBeforeTheAgentsDisconnectedIsNotToldAfterIt)
{
    for (const bool eventModel : {true, false}) {
        SCOPED_TRACE(ModelName(eventModel));
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            ScriptAttachOnly(agent, STATE_CONNECTED);
            agent.Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT).WaitForGo().Send(*AgentState(STATE_DISCONNECTED));
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ScopedLogCapture log;
            std::unique_ptr<FrontClient> client = ClientOfModel(eventModel);
            ASSERT_TRUE(client->AttachAndSettle());
            const size_t attached = StatesHeard(client->Lines()).size();
            client->disconnect();
            ASSERT_TRUE(client->PumpUntil([&] { return StatesHeard(client->Lines()).size() > attached; }));
            // The seam runs under the log's lock: it reads only flags, which
            // this thread sets from what the client heard.
            std::atomic<bool> heardDisconnected{false};
            std::atomic<bool> told{false};
            log.logger().OnFirst("VPN state: Connected\n", [&] {
                agent.Go();
                told = testwait::WaitUntil([&] { return heardDisconnected.load(); });
            });
            std::atomic<bool> refreshed{false};
            std::thread refresh([&] {
                client->setNetworkStates(client->getCurrentNetEnvState(), client->getCurrentNetCtrlState(),
                                         client->getCurrentNetType(), false, true);
                refreshed = true;
            });
            EXPECT_TRUE(client->PumpUntil([&] {
                if (StatesHeard(client->Lines()).back() == VPNSTATE_DISCONNECTED) {
                    heardDisconnected = true;
                }
                return refreshed.load();
            }));
            refresh.join();
            EXPECT_TRUE(told.load()) << ::testing::PrintToString(client->Lines());
            client->ProcessEvents();
            std::vector<int> heard = StatesHeard(client->Lines());
            heard.erase(heard.begin(), heard.begin() + static_cast<long>(attached));
            EXPECT_EQ((std::vector<int>{VPNSTATE_DISCONNECTING, VPNSTATE_DISCONNECTED}), heard)
                << ::testing::PrintToString(client->Lines());
            EXPECT_TRUE(LastToldIsCurrent(*client));
            client->detach();
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// Statistics come back through StatsCB on the client's thread, a copy of
// the agent link's mirror.
TEST_F(ConnectRequestTest, GetStatsDeliversThroughStatsCB)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptAttachOnly(agent, STATE_CONNECTED);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        FrontClient client;
        ASSERT_TRUE(client.AttachAndSettle());
        EXPECT_TRUE(client.isConnected());
        const size_t before = client.Stats().size();
        client.getStats();
        ASSERT_TRUE(client.PumpUntil([&] { return client.Stats().size() == before + 1; }));
        client.detach();
        agent.Finish();
    });
}

// A new connection reads the current profile again before it judges
// "MinimizeOnConnect" (a profile the gateway replaced counts at once), and
// forgets the error of an earlier attempt.
TEST_F(ConnectRequestTest, NewConnectionReadsTheProfileAgainAndClearsTheLastError)
{
    const std::string directory = CStoragePath::GetInstallRoot() + "/profile";
    ASSERT_EQ(0, std::system(("mkdir -p '" + directory + "'").c_str()));
    const std::string path = directory + "/corp.xml";
    auto writeMinimize = [&](const char* value) {
        ASSERT_TRUE(
            WriteFileBytes(path, std::string("<?xml version=\"1.0\"?>\n<Profile><ClientInitialization>"
                                             "<MinimizeOnConnect>") +
                                     value + "</MinimizeOnConnect></ClientInitialization></Profile>\n"));
    };
    writeMinimize("false");
    // Seconds are what the profile manager compares: make the rewrite new.
    ASSERT_EQ(0, std::system(("touch -d 2020-01-01 '" + path + "'").c_str()));
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).WaitForGo();
        long rc = 0;
        CStateTlv connected(rc);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(0, connected.setSessionState(STATE_CONNECTED));
        agent.Send(connected);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        FrontClient client;
        ASSERT_TRUE(client.AttachAndSettle());
        PreferenceMgr* preferences = PreferenceMgr::acquireInstance();
        ASSERT_NE(nullptr, preferences);
        EXPECT_EQ(0, preferences->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER));
        preferences->releaseInstance();
        writeMinimize("true");
        client.setLastVpnError(VPNERROR_AUTHENTICATION);

        agent.Go();
        ASSERT_TRUE(client.PumpUntilLine("state 1: Connected"));
        // Hint 0 is "minimize", reason 5 the state change.
        EXPECT_TRUE(client.PumpUntilLine("hint 0 5"));
        // The IPC thread clears the error after it has posted the hint.
        EXPECT_TRUE(client.PumpUntil([&] { return client.getLastVpnError() == VPNERROR_NONE; }))
            << client.getLastVpnError();
        client.detach();
        agent.Finish();
    });
}

}  // namespace

namespace {

// Whether the posture token is verified is the connection manager's record's
// word, and a new attempt (the record reset) starts unverified.
TEST_F(ConnectRequestTest, RvdTokenVerifiedFollowsTheConnectionRecord)
{
    FrontClient client;
    EXPECT_FALSE(client.IsRvdTokenVerified());
    ConnectIfcData& record = client.getConnectMgr()->getConnectIfcData();
    record.setRVDTokenVerified();
    EXPECT_TRUE(client.IsRvdTokenVerified());
    record.reset();
    EXPECT_FALSE(client.IsRvdTokenVerified());
}

// The connect thread marks the token verified while the client's thread
// asks: the client sees the mark, and no thread reads a half-written flag.
TEST_F(ConnectRequestTest, RvdTokenVerifiedIsReadWhileTheConnectThreadMarksIt)
{
    FrontClient client;
    ConnectIfcData& record = client.getConnectMgr()->getConnectIfcData();
    std::thread connectThread([&record] { record.setRVDTokenVerified(); });
    EXPECT_TRUE(testwait::WaitUntil([&] { return client.IsRvdTokenVerified(); }));
    connectThread.join();
}

}  // namespace
