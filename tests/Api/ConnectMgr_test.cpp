// The connection manager's connect thread and its agent-message intake,
// driven through a real API core attached to the stand-in agent: the
// thread-start handshake, the event ids the loop accepts or refuses, and
// agent messages handled on the connect thread in arrival order (also one
// whose wake-up was lost because the loop did not exist yet), and the
// clean-up of a finished request when there is no attempt to cancel.

#include "Api/ConnectMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/FrontClient.h"
#include "SilentClient.h"
#include "Api/GermanCatalogFixture.h"
#include "Api/UserPreferences.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/RedirectTlv.h"
#include "Common/TLV/StateTlv.h"
#include "include/ResultCodes.h"
#include "peers/StandInAgent.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/ThreadProbe.h"
#include "support/WaitFor.h"

namespace {

// An event-mode client whose test thread plays the client's event loop.
class LoopClient : public clientstub::UnlockedClient {
public:
    // eventMode false keeps the base EventAvailable: callbacks then run on
    // the thread that produced them.
    explicit LoopClient(bool eventMode = true) : m_eventMode(eventMode) {}
    void StateCB(VPNState state, VPNSubState, std::string) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_states.push_back(state);
    }
    void BannerCB(const std::string& text) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_banner = text;
    }
    std::string Banner()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_banner;
    }
    void NoticeCB(const std::string& text, MessageType type, bool) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_notices.push_back(std::to_string(type) + ":" + text);
    }
    void ServiceReadyCB() override { m_ready = true; }
    void EventAvailable() override
    {
        if (m_eventMode) {
            m_pending = true;
        } else {
            ClientIfcBase::EventAvailable();
        }
    }
    std::vector<std::string> TakeNotices()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<std::string> notices;
        notices.swap(m_notices);
        return notices;
    }

    bool PumpUntil(const std::function<bool()>& condition)
    {
        return testwait::WaitUntil([&] {
            if (m_pending.exchange(false)) {
                ProcessEvents();
            }
            return condition();
        });
    }

    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_ready{false};

private:
    const bool m_eventMode;
    std::mutex m_mutex;
    std::vector<VPNState> m_states;
    std::vector<std::string> m_notices;
    std::string m_banner;
};

class ConnectMgrTest : public GermanCatalogFixture {
protected:
    void SetUp() override
    {
        GermanCatalogFixture::SetUp();
        std::string home = UserPreferences::getPreferenceDir(PreferenceScope_User, "");
        ASSERT_EQ(0, std::system(("mkdir -p '" + home + "'").c_str()));
    }
};

void ScriptIdleAgent(peers::StandInAgent& agent)
{
    agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).WaitForGo();
}

// A frame of the given id with no payload, as the agent's requests arrive.
CIpcMessage* AgentFrame(unsigned int id)
{
    CIpcMessage* frame = nullptr;
    CIpcResponseInfo info{};
    EXPECT_EQ(0, CIpcMessage::buildIpcMessage(frame, 0, static_cast<IPC_MESSAGE_ID>(id),
                                              MESSAGE_TYPE_AGENT_REQUEST, info, false));
    return frame;
}

std::string UnknownIdLine(unsigned int id)
{
    char text[96];
    snprintf(text, sizeof(text), "asked to handle it does not know about 0x%08x", id);
    return text;
}

// Positions of the log records that contain each fragment, -1 when absent.
std::vector<int> Positions(const CapturingLogger& logger, const std::vector<std::string>& fragments)
{
    std::vector<LogRecord> records = logger.Records();
    std::vector<int> positions;
    for (const std::string& fragment : fragments) {
        int found = -1;
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].text.find(fragment) != std::string::npos) {
                found = static_cast<int>(i);
                break;
            }
        }
        positions.push_back(found);
    }
    return positions;
}

size_t Count(const CapturingLogger& logger, const std::string& fragment)
{
    size_t count = 0;
    for (const LogRecord& record : logger.Records()) {
        count += record.text.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

}  // namespace

// The loop after attach: the start handshake is spent, unknown timer ids and
// event ids are refused with their log lines, the unused ids pass silently,
// a connect event without an active request and a backup event without
// backup servers do nothing but log.
TEST_F(ConnectMgrTest, LoopEventsAndRefusals)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptIdleAgent(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        {
            LoopClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_NE(nullptr, mgr);
            // attach waited once; the started event is gone.
            EXPECT_EQ(CONNECTMGR_ERROR_BAD_HANDLE, mgr->WaitForConnectThreadToStart());

            mgr->OnTimerExpired(nullptr, 7);
            EXPECT_TRUE(log.logger().Contains("Unknown timer user context (7)"));

            struct Case {
                ConnectMgr::ConnectEventId id;
                const char* logged;  // null: nothing of its own
            } cases[] = {
                {ConnectMgr::CONNECT_EVENT_UNUSED_5, nullptr},
                {ConnectMgr::CONNECT_EVENT_UNUSED_8, nullptr},
                {ConnectMgr::CONNECT_EVENT_UNUSED_10, nullptr},
                {static_cast<ConnectMgr::ConnectEventId>(13), "Unknown event id."},
                {ConnectMgr::CONNECT_EVENT_CONNECT,
                 "\"Connect request active\" flag is no longer set, skip processing of pending connect request."},
                {ConnectMgr::CONNECT_EVENT_BACKUP_SERVER, "Backup server event set with no backup servers"},
                // Marks the end: every id before it has been taken.
                {static_cast<ConnectMgr::ConnectEventId>(14), "Unknown event id."},
            };
            for (const Case& c : cases) {
                mgr->activateConnectEvent(c.id);
            }
            ASSERT_TRUE(testwait::WaitUntil([&] { return Count(log.logger(), "Unknown event id.") == 2; }));
            for (const Case& c : cases) {
                if (c.logged != nullptr) {
                    EXPECT_TRUE(log.logger().Contains(c.logged)) << c.logged;
                }
            }
            EXPECT_FALSE(mgr->hasConnectEvent());
            EXPECT_FALSE(mgr->isConnectRequestActive());
            client.detach();
        }
        agent.Finish();
    });
}

// Agent messages meant for the connect thread are all handled there, oldest
// first: one queued before the loop existed (its wake-up was dropped) and a
// burst posted while the loop was busy. Downloader-argument requests are
// answered before the intake returns, never queued.
TEST_F(ConnectMgrTest, AgentMessagesHandledInArrivalOrder)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptIdleAgent(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        {
            LoopClient client;
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_NE(nullptr, mgr);

            CIpcMessage* early = AgentFrame(0x40);
            EXPECT_EQ(0, mgr->SetInboundIpcMessage(early, true));
            early->destroyIpcMessage();
            EXPECT_TRUE(log.logger().Contains("NULL object. Cannot establish a connection at this time."));
            EXPECT_FALSE(log.logger().Contains(UnknownIdLine(0x40)));

            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            // Found by the starting loop itself, with no later message to wake it.
            EXPECT_TRUE(testwait::WaitUntil([&] { return log.logger().Contains(UnknownIdLine(0x40)); }));
            std::vector<std::string> expected = {UnknownIdLine(0x40)};
            for (unsigned int id = 0x41; id <= 0x46; ++id) {
                CIpcMessage* frame = AgentFrame(id);
                EXPECT_EQ(0, mgr->SetInboundIpcMessage(frame, true));
                frame->destroyIpcMessage();
                expected.push_back(UnknownIdLine(id));
            }
            ASSERT_TRUE(testwait::WaitUntil([&] { return log.logger().Contains(UnknownIdLine(0x46)); }));
            std::vector<int> positions = Positions(log.logger(), expected);
            for (size_t i = 0; i < positions.size(); ++i) {
                ASSERT_GE(positions[i], 0) << expected[i];
                if (i > 0) {
                    EXPECT_LT(positions[i - 1], positions[i]) << expected[i];
                }
                EXPECT_EQ(1u, Count(log.logger(), expected[i])) << expected[i];
            }

            // Handled at once: the handler's own answer comes back (a refusal:
            // no downloader of ours runs).
            for (unsigned int id : {25u, 38u}) {
                CIpcMessage* frame = AgentFrame(id);
                EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, mgr->SetInboundIpcMessage(frame, true)) << id;
                frame->destroyIpcMessage();
            }
            // Without event mode everything is handled on the caller's thread.
            CIpcMessage* direct = AgentFrame(0x47);
            EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, mgr->SetInboundIpcMessage(direct, false));
            direct->destroyIpcMessage();
            EXPECT_EQ(GLOBAL_ERROR_NULL_POINTER, mgr->SetInboundIpcMessage(nullptr, true));
            client.detach();
        }
        agent.Finish();
    });
}

namespace {

// Holds the connect thread inside the log record of one agent message until
// the test opens the gate, so the messages queued meanwhile wait for one pass.
class BurstGateLogger : public CapturingLogger {
public:
    explicit BurstGateLogger(std::string fragment) : m_fragment(std::move(fragment)) {}
    long Log(Logging::Severity severity, const char* text, const char* name, Logging::MessageID id,
             Logging::DebugImportance importance) override
    {
        if (text != nullptr && std::string(text).find(m_fragment) != std::string::npos) {
            std::unique_lock<std::mutex> hold(m_gateMutex);
            m_held = true;
            m_gateChanged.notify_all();
            m_gateChanged.wait_for(hold, std::chrono::seconds(10), [this] { return m_open; });
        }
        return CapturingLogger::Log(severity, text, name, id, importance);
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> hold(m_gateMutex);
        return m_gateChanged.wait_for(hold, std::chrono::seconds(10), [this] { return m_held; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(m_gateMutex);
        m_open = true;
        m_gateChanged.notify_all();
    }

private:
    const std::string m_fragment;
    std::mutex m_gateMutex;
    std::condition_variable m_gateChanged;
    bool m_held = false;
    bool m_open = false;
};

}  // namespace

// A burst of agent messages queued while the connect thread handles an
// earlier one is drained in that one pass; the events the burst posted then
// find the queue empty, which is expected and no warning. Called on an empty
// queue by anyone else, the handler still warns.
TEST_F(ConnectMgrTest, ABurstDrainedByOneEventLeavesNoWarning)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptIdleAgent(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        BurstGateLogger* gate = new BurstGateLogger(UnknownIdLine(0x51));
        long rc = 0;
        CAppLog appLog(rc, "test", gate);  // owns the sink from here
        {
            LoopClient client;
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_NE(nullptr, mgr);
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));

            std::vector<std::string> expected;
            for (unsigned int id = 0x51; id <= 0x56; ++id) {
                CIpcMessage* frame = AgentFrame(id);
                EXPECT_EQ(0, mgr->SetInboundIpcMessage(frame, true));
                frame->destroyIpcMessage();
                expected.push_back(UnknownIdLine(id));
                if (id == 0x51) {
                    ASSERT_TRUE(gate->WaitHeld());
                }
            }
            gate->Open();
            // The five later events of the burst (one more when the starting
            // loop also saw the first message queued) find the queue empty.
            ASSERT_TRUE(testwait::WaitUntil([&] {
                return Count(*gate, "its message was handled by an earlier event") >= 5 &&
                       !mgr->hasConnectEvent();
            }));
            std::vector<int> positions = Positions(*gate, expected);
            for (size_t i = 0; i < positions.size(); ++i) {
                ASSERT_GE(positions[i], 0) << expected[i];
                if (i > 0) {
                    EXPECT_LT(positions[i - 1], positions[i]) << expected[i];
                }
            }
            EXPECT_EQ(0u, Count(*gate, "no messages to be processed"));

            mgr->processCachedIpcMessages();
            std::vector<LogRecord> records = gate->Records();
            ASSERT_FALSE(records.empty());
            EXPECT_EQ('W', records.back().importance);
            EXPECT_NE(std::string::npos, records.back().text.find("no messages to be processed"));
            client.detach();
        }
        agent.Finish();
    });
}

// The agent's redirect: the record's URL becomes "https://", the address and
// "/", the host addresses are replaced and the server-certificate hash goes.
TEST_F(ConnectMgrTest, RedirectRewritesTheConnectionRecord)
{
    LoopClient client;
    ConnectMgr* mgr = client.getConnectMgr();
    ASSERT_NE(nullptr, mgr);
    mgr->getConnectIfcData().setServerCertThumbprint("AB12");
    // A redirect is the IKEv2 attempt's, which the agent relays for.
    CertSsoTestAccess::StartRelayedAttempt(*mgr);

    long rc = 0;
    CRedirectTlv redirect(rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, redirect.SetRedirectAddress("192.0.2.7"));
    ASSERT_EQ(0, redirect.SetPrimaryIPAddress("192.0.2.7"));
    ASSERT_EQ(0, redirect.SetSecondaryIPAddress("192.0.2.8"));
    CIpcMessage* frame = nullptr;
    ASSERT_EQ(0, redirect.getIpcMessage(frame));
    EXPECT_EQ(0, mgr->processIpcMessage(*frame));
    frame->destroyIpcMessage();

    ConnectIfcData& record = mgr->getConnectIfcData();
    EXPECT_EQ("https://192.0.2.7/", record.getURL());
    EXPECT_STREQ("192.0.2.7", const_cast<CIPAddr&>(record.getPrimaryAddress()).getIPAddrStr());
    EXPECT_FALSE(record.hasServerCertHash());
}

// The notice rules: the information text first, warnings instead of errors
// on request, and the connect error replaced by the network-state text while
// the agent sees a network issue. Without event mode a banner wait without an
// answer is a programming error.
TEST_F(ConnectMgrTest, NoticeRules)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptIdleAgent(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            LoopClient client(false);
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ConnectMgr* mgr = client.getConnectMgr();
            client.TakeNotices();

            mgr->errorNotice("Bad thing.", false, "");
            EXPECT_EQ(std::vector<std::string>({"0:Bad thing."}), client.TakeNotices());
            mgr->errorNotice("Bad thing.", true, "First this.");
            EXPECT_EQ(std::vector<std::string>({"3:First this.", "2:Bad thing."}), client.TakeNotices());

            const std::string connectivity =
                "Could not connect to server.  Please verify Internet connectivity and server address.";
            struct Case {
                const char* what;
                bool networkIssue;
                uint32_t environment;
                std::string shown;
            } cases[] = {
                {"no network issue", false, 1, "Host not reached."},
                {"issue, no connectivity", true, 1, connectivity},
                {"issue, no interface", true, 2, connectivity},
                {"issue, captive portal", true, 8, ""},  // the core's captive-portal text
                {"issue, other state", true, 3, "Host not reached."},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                client.setNetworkStates(static_cast<NETENV_STATE>(c.environment),
                                        static_cast<NETCTRL_STATE>(0), static_cast<NETWORK_TYPE>(0), false,
                                        false);
                if (c.networkIssue) {
                    client.setOperatingMode(OperatingMode_NETWORK_RESTRICTED);
                } else {
                    client.unsetOperatingMode(OperatingMode_NETWORK_RESTRICTED);
                }
                client.TakeNotices();
                const std::string shown = c.shown.empty() ? client.getCaptivePortalDetectedMsg() : c.shown;
                mgr->showConnectError("Host not reached.", true, false);
                EXPECT_EQ(std::vector<std::string>({"3:", "0:" + shown}), client.TakeNotices());
            }

            mgr->showBackupServerAttemptMsg("a.example", "b.example");
            EXPECT_EQ(std::vector<std::string>({"2:Failed contacting a.example.  Trying backup b.example"}),
                      client.TakeNotices());

            client.clearUserSetResponseFlag();
            EXPECT_EQ(CONNECTMGR_ERROR_UNEXPECTED, mgr->waitForUserResponse());
            EXPECT_EQ(std::vector<std::string>({"2:Programming error: Banner response has not been set."}),
                      client.TakeNotices());
            client.setBannerResponse(true);
            EXPECT_EQ(0, mgr->waitForUserResponse());
            client.detach();
        }
        agent.Finish();
    });
}

// The user-response wait in event mode: an answer given first ends it at
// once, an answer given during it ends it, a second wait starts fresh, and
// detach ends a wait that no answer will end.
TEST_F(ConnectMgrTest, UserResponseWait)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptIdleAgent(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            LoopClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ConnectMgr* mgr = client.getConnectMgr();

            // Answered before the wait began.
            client.setBannerResponse(true);
            EXPECT_EQ(0, mgr->waitForUserResponse());

            // The banner reaches the client, whose answer ends the wait.
            std::atomic<bool> done{false};
            std::atomic<long> result{-1};
            std::thread waiter([&] {
                result = mgr->bannerRequest("Welcome", false);
                done = true;
            });
            ASSERT_TRUE(client.PumpUntil([&] { return client.Banner() == "Welcome"; }));
            EXPECT_FALSE(done);
            client.setBannerResponse(false);
            ASSERT_TRUE(testwait::WaitUntil([&] { return done.load(); }));
            waiter.join();
            EXPECT_EQ(0, result);
            EXPECT_FALSE(client.getUserResponse());

            // Nothing of the first signal is left over: the second wait
            // goes to sleep on its event. The detach below comes only then:
            // a detach before the wait has made its event refuses the wait
            // instead of ending it.
            client.clearUserSetResponseFlag();
            done = false;
            std::atomic<pid_t> waiterId{0};
            std::thread second([&] {
                waiterId = testthreads::CurrentThreadId();
                result = mgr->waitForUserResponse();
                done = true;
            });
            EXPECT_TRUE(testwait::WaitUntil([&] {
                const int pipe = CertSsoTestAccess::UserResponseWaitPipe(*mgr);
                return done.load() ||
                       (pipe >= 0 && waiterId != 0 && testthreads::InDescriptorWait(waiterId, pipe));
            }));
            EXPECT_FALSE(done);
            EXPECT_EQ(0, mgr->activateTunnelInitiationCompletionEvent());
            client.detach();
            ASSERT_TRUE(testwait::WaitUntil([&] { return done.load(); }));
            second.join();
            EXPECT_EQ(0, result);
        }
        agent.Finish();
    });
}

// The end of a session this client did not start (another client's, or the
// agent's own) runs the clean-up of a finished request (event 2) with no
// attempt under way and the agent Disconnected: it cancels nothing. The
// agent hears no connect-cancelled notice, which it would take for the end
// of whatever attempt another client has in its pre-tunnel part, and the
// client is not told Disconnected twice.
TEST_F(ConnectMgrTest, RequestCompleteWithNoAttemptCancelsNothing)
{
    IN_NAMESPACE([] {
        long rc = 0;
        CStateTlv connected(rc);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, connected.setSessionState(STATE_CONNECTED));
        CStateTlv disconnected(rc);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, disconnected.setSessionState(STATE_DISCONNECTED));
        peers::StandInAgent agent;
        ScriptIdleAgent(agent);
        // The preference update comes from the test once event 2 has been
        // handled: whatever the handler sent the agent came before it.
        agent.Send(connected)
            .Send(disconnected)
            .Expect(MESSAGE_ID_PREFERENCE_UPDATE)
            .Do("nothing cancelled",
                [](peers::StandInAgentSession& session) -> std::string {
                    if (session.Take(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED) != nullptr) {
                        return "the agent was told of a cancelled connect";
                    }
                    if (session.Take(MESSAGE_ID_SESSION_CMD_DISCONNECT) != nullptr) {
                        return "the agent was asked to disconnect";
                    }
                    return "";
                })
            .Checkpoint("checked");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        bool checked = false;
        {
            FrontClient client;
            ASSERT_TRUE(client.AttachAndSettle());
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_NE(nullptr, mgr);
            agent.Go();
            // The client hears Disconnected only after the request's
            // completion posted event 2; the unknown id behind it marks its end.
            ASSERT_TRUE(client.PumpUntil([&] {
                const std::vector<std::string> lines = client.Since();
                auto up = std::find(lines.begin(), lines.end(), "state 1: Connected");
                return up != lines.end() && std::find(up, lines.end(), "state 4: Disconnected") != lines.end() &&
                       std::find(up, lines.end(), "notice 3: VPN session ended.") != lines.end();
            }));
            mgr->activateConnectEvent(static_cast<ConnectMgr::ConnectEventId>(14));
            ASSERT_TRUE(testwait::WaitUntil([&] { return log.logger().Contains("Unknown event id."); }));
            EXPECT_FALSE(mgr->isConnectRequestActive());
            ASSERT_TRUE(client.getAgentIfc()->saveGlobalPreferences());
            checked = client.PumpUntil([&] { return agent.Reached("checked"); });
            client.ProcessEvents();
            // States and notices each keep their order; a hint may come
            // between them.
            std::vector<std::string> seen;
            for (const std::string& line : client.Since()) {
                if (line.compare(0, 5, "hint ") != 0) {
                    seen.push_back(line);
                }
            }
            EXPECT_EQ((std::vector<std::string>{"state 1: Connected", "state 4: Disconnected",
                                                "notice 3: VPN session ended."}),
                      seen);
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
        EXPECT_TRUE(checked);
    });
}

namespace {
class ConnectMgrSharedFlags : public ConnectMgrTest {};
}  // namespace

// What the IPC thread's state reports write while the connect thread runs:
// the quarantined session's reconnect request, which the request completion
// a Disconnected report posts takes on the connect thread; and meanwhile the
// client thread's disconnect resets the connection type. No reconnect was
// asked, so none is made, and every completion is taken.
TEST_F(ConnectMgrSharedFlags, StateReportsAndADisconnectWhileTheConnectThreadRuns)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptIdleAgent(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        {
            LoopClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_NE(nullptr, mgr);
            // Each round: refreshed reports of a quarantined session, then
            // its Disconnected report.
            constexpr size_t kRounds = 40;
            constexpr size_t kRefreshes = 200;
            std::atomic<bool> reportsDone{false};
            std::thread ipcThread([&] {
                for (size_t i = 0; i < kRounds; ++i) {
                    for (size_t j = 0; j < kRefreshes; ++j) {
                        mgr->SetQuarantinedReconnect(false);
                    }
                    EXPECT_EQ(0, mgr->setConnectRequestComplete(true));
                }
                reportsDone = true;
            });
            std::thread clientThread([&] {
                do {
                    EXPECT_EQ(0, mgr->Disconnect());
                } while (!reportsDone);
            });
            ipcThread.join();
            clientThread.join();
            EXPECT_TRUE(testwait::WaitUntil([&] { return !mgr->hasConnectEvent(); }));
            EXPECT_FALSE(mgr->isQuarantinedReconnect());
            client.detach();
        }
        agent.Finish();
    });
}
