// The API core's life: construction, attach in event and non-event mode
// against the stand-in agent, the agent's state reports reaching StateCB
// with their (translated) texts, detach and destruction with every thread
// the API started joined. Tests with an agent run in their own network
// namespace.

#include "Api/ClientIfcBase.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Api/AgentIfc.h"
#include "Api/AgentIfcTestAccess.h"
#include "Api/ApiIpc.h"
#include "Api/ClientIfcBaseClients.h"
#include "Api/ConnectMgr.h"
#include "Api/GermanCatalogFixture.h"
#include "Api/UserPreferences.h"
#include "Api/VPNStats.h"
#include "Common/TLV/StateTlv.h"
#include "peers/StandInAgent.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/ScopedTempDir.h"
#include "support/WaitFor.h"


namespace {

class ClientCoreTest : public GermanCatalogFixture {
protected:
    void SetUp() override
    {
        GermanCatalogFixture::SetUp();
        m_home = UserPreferences::getPreferenceDir(PreferenceScope_User, "");
        ASSERT_EQ(0, std::system(("mkdir -p '" + m_home + "'").c_str()));
    }

    std::string m_home;  // "/"-terminated
};

// ---------------------------------------------------------------------------
// Refusals that come before the agent is asked.

TEST_F(ClientCoreTest, AttachRefusals)
{
    struct Case {
        const char* what;
        bool unlockAttach;
        bool detachFirst;
        unsigned int clientType;
        bool full;
        const char* logged;
        uint32_t modeSet;
    } cases[] = {
        {"bare core", false, false, ClientType_CLI, true,
         "Improper use of API. ClientIfc is the intended interface to the API.", OperatingMode_CLI},
        {"unknown client type", true, false, 4, true, "Unsupported client type - 4", 0},
        {"management client asking for full capabilities", true, false, ClientType_MGMT, true,
         "Full capabilities not allowed for mananagement tunnel client", 0},
        {"detach before any attach", true, true, ClientType_GUI, true,
         "Improper use of API. Attach may not be called after detach.", OperatingMode_GUI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedLogCapture log;
        coretest::RecordingClient client(c.unlockAttach);
        if (c.detachFirst) {
            client.detach();
        }
        EXPECT_FALSE(client.attach(static_cast<ClientType>(c.clientType), c.full, true));
        EXPECT_TRUE(log.logger().Contains(c.logged));
        EXPECT_FALSE(client.m_serviceReady);
        // The client type's bits stay even when attach refuses later.
        if (c.modeSet != 0) {
            EXPECT_TRUE(client.isOperatingMode(c.modeSet));
        }
        EXPECT_FALSE(client.isOperatingMode(OperatingMode_MGMT_TUNNEL));
        EXPECT_EQ(VPN_TUNNEL_SCOPE_USER, client.getVpnTunnelScope());
    }
}

// An exit notice leaves its text in the entry marker, and from then on
// attach refuses before it asks the agent: after a notice on the client's
// own thread, and after one reported from another thread before the core's
// first look. That thread raises a relaxed flag when done, which orders
// nothing for ThreadSanitizer: only the marker's own lock may order the
// notice's write before the first look's read.
TEST_F(ClientCoreTest, AttachRefusesAfterAnExitNotice)
{
    IN_NAMESPACE([] {
        for (const bool fromAnotherThread : {false, true}) {
            SCOPED_TRACE(fromAnotherThread ? "notice from another thread" : "notice on the client thread");
            ScopedLogCapture log;
            coretest::RecordingClient client(!fromAnotherThread);
            if (fromAnotherThread) {
                client.setStandaloneConnection(true);
                std::atomic<bool> noticed{false};
                std::thread reporter([&] {
                    client.ExitNotice("Exiting.  Service was stopped.", 0);
                    noticed.store(true, std::memory_order_relaxed);
                });
                const bool waited =
                    testwait::WaitUntil([&] { return noticed.load(std::memory_order_relaxed); });
                // Before the join, which would order the two for the tool.
                const bool unlocked = waited && client.hasFullCapabilities();
                reporter.join();
                ASSERT_TRUE(waited);
                // The notice came first: the first look no longer unlocks.
                EXPECT_FALSE(unlocked);
                client.setStandaloneConnection(false);
            } else {
                client.ExitNotice("Exiting.  Service was stopped.", 0);
            }
            EXPECT_FALSE(client.attach(ClientType_CLI, true, true));
            EXPECT_TRUE(log.logger().Contains(
                "Improper use of API. ClientIfc is the intended interface to the API."));
            EXPECT_FALSE(log.logger().Contains("failed to attach"));
        }
    });
}

// After detach the agent link's statistics are not taken any more: they
// could never be delivered, so they are refused where they come in.
TEST_F(ClientCoreTest, StatisticsAfterDetachAreRefused)
{
    ScopedLogCapture log;
    coretest::RecordingClient client;
    client.detach();
    VPNStats stats;
    client.setStats(stats);
    bool refused = false;
    for (const LogRecord& record : log.logger().Records()) {
        refused = refused || (record.importance == 'W' && record.text.find("setStats") != std::string::npos &&
                              record.text.find("Called when API service not ready.") != std::string::npos);
    }
    EXPECT_TRUE(refused);
}

// A leftover "AllowUntrustedServers" marker moves into the user's preference
// file once, and goes only after the preference was really saved.
TEST_F(ClientCoreTest, UntrustedServerMarker)
{
    struct Case {
        const char* what;
        std::string userFile;  // empty: none
        bool userFileUnwritable;
        bool markerKept;
        const char* expectedValue;  // in the user file afterwards; null: not checked
    } cases[] = {
        {"no stored preference", "", false, false, "false"},
        {"already stored", "<BlockUntrustedServers>true</BlockUntrustedServers>", false, false, "true"},
        // The user file's path is a directory: the save fails and the marker
        // stays for the next start.
        {"save fails", "", true, true, nullptr},
    };
    const std::string marker = m_home + "AllowUntrustedServers";
    const std::string userPath = m_home + ".keystrand";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, std::system(("rm -rf '" + userPath + "'").c_str()));
        if (c.userFileUnwritable) {
            ASSERT_EQ(0, mkdir(userPath.c_str(), 0700));
        } else if (!c.userFile.empty()) {
            ASSERT_TRUE(WriteFileBytes(userPath,
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandPreferences>\n"
                                       "<ControllablePreferences>" +
                                           c.userFile +
                                           "</ControllablePreferences>\n</KeystrandPreferences>\n"));
        }
        ASSERT_TRUE(WriteFileBytes(marker, ""));
        {
            coretest::RecordingClient client;
        }
        EXPECT_EQ(c.markerKept, access(marker.c_str(), F_OK) == 0);
        if (c.expectedValue != nullptr) {
            std::string saved = ReadFileBytes(userPath);
            EXPECT_NE(std::string::npos, saved.find(std::string("<BlockUntrustedServers>") + c.expectedValue +
                                                    "</BlockUntrustedServers>"))
                << saved;
        }
    }
}

// ---------------------------------------------------------------------------
// Against the stand-in agent

// The agent's script for one full client: attach, state Disconnected, then
// after Go the given states.
void ScriptStates(peers::StandInAgent& agent, const std::vector<STATE>& states)
{
    agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).WaitForGo();
    for (STATE state : states) {
        long rc = 0;
        CStateTlv message(rc);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(0, message.setSessionState(state));
        agent.Send(message);
    }
}

// Event mode: the connect thread runs while attached, callbacks come only
// from the client's own event loop, states arrive with their translated
// texts (a repeat again), and detach plus destruction join every thread.
TEST_F(ClientCoreTest, EventModeAttachReportsStatesAndDetaches)
{
    WriteGerman({{"Connected", "Verbunden", "", {}}, {"Disconnected", "Getrennt", "", {}}});
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptStates(agent, {STATE_CONNECTED, STATE_DISCONNECTED});
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        const size_t threadsBefore = coretest::ThreadCount();
        ScopedLogCapture log;
        {
            coretest::EventClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            // The IPC thread and the connect thread.
            if (coretest::kCountThreads) {
                EXPECT_GE(coretest::ThreadCount(), threadsBefore + 2);
            }
            EXPECT_FALSE(client.m_serviceReady);  // nothing is delivered outside the event loop
            ASSERT_TRUE(client.PumpUntil([&] { return client.m_serviceReady.load(); }));
            EXPECT_TRUE(client.isVPNServiceReady());

            agent.Go();
            ASSERT_TRUE(client.PumpUntil([&] { return client.States().size() >= 3; }));
            // A repeat of the last state is reported again; Disconnecting
            // after Disconnected is dropped.
            client.setState(VPNSTATE_DISCONNECTED, VPNSTATE_DISCONNECTED, VPNSUBSTATE_NONE, true, false);
            client.setState(VPNSTATE_DISCONNECTING, VPNSTATE_DISCONNECTED, VPNSUBSTATE_NONE, true, false);
            ASSERT_TRUE(client.PumpUntil([&] { return client.States().size() >= 4; }));
            client.ProcessEvents();
            std::vector<coretest::RecordingClient::State> states = client.States();
            const std::vector<std::pair<VPNState, std::string>> expected = {
                {VPNSTATE_DISCONNECTED, "Getrennt"},
                {VPNSTATE_CONNECTED, "Verbunden"},
                {VPNSTATE_DISCONNECTED, "Getrennt"},
                {VPNSTATE_DISCONNECTED, "Getrennt"}};
            ASSERT_EQ(expected.size(), states.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(expected[i].first, states[i].state) << i;
                EXPECT_EQ(expected[i].second, states[i].text) << i;
                EXPECT_TRUE(pthread_equal(pthread_self(), states[i].thread)) << i;
            }

            client.detach();
            // detach joined the IPC thread and the connect thread: nothing
            // runs that could still call the client while it is destroyed.
            if (coretest::kCountThreads) {
                EXPECT_EQ(threadsBefore, coretest::ThreadCountSettledAt(threadsBefore));
            }
            client.detach();
            EXPECT_TRUE(client.isEventShutdown());
            EXPECT_FALSE(client.attach(ClientType_CLI, true, true));
        }
        if (coretest::kCountThreads) {
            EXPECT_EQ(threadsBefore, coretest::ThreadCountSettledAt(threadsBefore));
        }
        EXPECT_TRUE(log.logger().Contains("Shutting down vpnapi"));
        size_t shutdowns = 0;
        for (const LogRecord& record : log.logger().Records()) {
            shutdowns += record.text.find("Shutting down") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(1u, shutdowns);
        agent.Finish();
    });
}

// A second attach while attached is a programming error that is survived:
// it succeeds on the one agent link and its threads, which go on delivering
// and are all joined by detach.
TEST_F(ClientCoreTest, SecondAttachKeepsTheOneAgentLink)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptStates(agent, {STATE_CONNECTED});
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        const size_t threadsBefore = coretest::ThreadCount();
        ScopedLogCapture log;
        {
            coretest::EventClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ASSERT_TRUE(client.PumpUntil([&] { return client.m_serviceReady.load(); }));
            const size_t threadsAttached = coretest::ThreadCount();

            // On a thread of its own, so that an attach that waits for a
            // second link ends this (forked) child instead of hanging it.
            std::atomic<bool> returned{false};
            bool attachedAgain = false;
            std::thread again([&] {
                attachedAgain = client.attach(ClientType_CLI, true, true);
                returned = true;
            });
            if (!testwait::WaitUntil([&] { return returned.load(); })) {
                ADD_FAILURE() << "the second attach did not return";
                fflush(stdout);
                _exit(1);
            }
            again.join();
            EXPECT_TRUE(attachedAgain);
            EXPECT_TRUE(log.logger().Contains("Programming error: Attach already called."));
            if (coretest::kCountThreads) {
                EXPECT_EQ(threadsAttached, coretest::ThreadCountSettledAt(threadsAttached));
            }
            agent.Go();
            ASSERT_TRUE(client.PumpUntil([&] {
                std::vector<coretest::RecordingClient::State> states = client.States();
                return !states.empty() && states.back().state == VPNSTATE_CONNECTED;
            }));
            client.detach();
            if (coretest::kCountThreads) {
                EXPECT_EQ(threadsBefore, coretest::ThreadCountSettledAt(threadsBefore));
            }
        }
        EXPECT_EQ("", agent.Finish());
    });
}

// Two client objects alive at once: the detach of one does not keep the
// other's detach from stopping its own agent link. The agent sees the
// attached client gone while that object still exists. (Both are built
// before either attaches: they share the process's execution contexts,
// whose lists belong to the running IPC thread.)
TEST_F(ClientCoreTest, EachObjectsDetachStopsItsOwnAgentLink)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .ExpectClientGone()
            .Checkpoint("gone");
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        const size_t threadsBefore = coretest::ThreadCount();
        {
            coretest::EventClient attached;
            coretest::EventClient other;  // never attached
            ASSERT_TRUE(attached.attach(ClientType_CLI, true, true));
            other.detach();
            attached.detach();
            if (coretest::kCountThreads) {
                EXPECT_EQ(threadsBefore, coretest::ThreadCountSettledAt(threadsBefore));
            }
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("gone"); }))
                << "the second detach left its IPC thread on the link";
        }
        EXPECT_EQ("", agent.Finish());
    });
}

// A detach while the connect thread waits for the agent's answer to its
// connect-host notice wakes that wait: the detach ends well within it. The
// wait (60 s in the product) is lengthened here to 300 s, far beyond the
// bound on the detach, which lies as far beyond the detach's own time.
TEST_F(ClientCoreTest, DetachWakesTheConnectThreadsWaitForTheAgent)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
        agent.Expect(MESSAGE_ID_PRETUNNEL_CONNECT_HOST).Checkpoint("unanswered").WaitForGo();
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            coretest::EventClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            AgentIfcTestAccess::Waits(*client.getAgentIfc()).agentAnswerLimitMs = 300000;
            ASSERT_TRUE(client.getConnectMgr()->connectRequest("127.0.0.1", true, true));
            ASSERT_TRUE(client.PumpUntil([&] { return agent.Reached("unanswered"); }));
            const auto start = std::chrono::steady_clock::now();
            client.detach();
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(testwait::kGenerousMs))
                << "the detach sat out the wait for the agent";
            agent.Go();
        }
        EXPECT_EQ("", agent.Finish());
    });
}

// Non-event mode: a client that keeps the base EventAvailable gets
// ServiceReadyCB inside attach on its own thread, later states on the IPC
// thread that produced them, and no connect thread is started.
TEST_F(ClientCoreTest, NonEventModeDeliversOnTheProducingThread)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptStates(agent, {STATE_CONNECTED});
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        const size_t threadsBefore = coretest::ThreadCount();
        {
            coretest::RecordingClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            EXPECT_TRUE(client.m_serviceReady);
            EXPECT_TRUE(pthread_equal(pthread_self(), client.m_serviceReadyThread));
            // Only the IPC thread (script runner threads aside, none run here).
            if (coretest::kCountThreads) {
                EXPECT_EQ(threadsBefore + 1, coretest::ThreadCountSettledAt(threadsBefore + 1));
            }

            agent.Go();
            ASSERT_TRUE(testwait::WaitUntil([&] { return client.States().size() >= 2; }));
            std::vector<coretest::RecordingClient::State> states = client.States();
            EXPECT_EQ(VPNSTATE_CONNECTED, states.back().state);
            EXPECT_EQ("Connected", states.back().text);
            EXPECT_FALSE(pthread_equal(pthread_self(), states.back().thread));
            client.detach();
            if (coretest::kCountThreads) {
                EXPECT_EQ(threadsBefore, coretest::ThreadCountSettledAt(threadsBefore));
            }
        }
        if (coretest::kCountThreads) {
            EXPECT_EQ(threadsBefore, coretest::ThreadCountSettledAt(threadsBefore));
        }
        agent.Finish();
    });
}

// Notices while connection-error pop-ups are suppressed: errors and plain
// alerts arrive as warnings, other notices (a sensitive alert too) only when
// forced, warnings, or a state message after a state message. A sensitive notice reaches the client
// whole but the log only as "****"; clearFirst puts an empty information
// notice ahead.
TEST_F(ClientCoreTest, NoticesAndTheirSuppression)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptStates(agent, {});
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        coretest::EventClient client;
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
        ASSERT_TRUE(client.PumpUntil([&] { return client.m_serviceReady.load(); }));
        const size_t before = client.Notices().size();

        struct Case {
            bool suppressed;
            const char* text;
            MessageType type;
            bool clearFirst, alwaysShow, stateMessage, sensitive;
        } cases[] = {
            {false, "plain error", MsgType_Error, true, false, false, false},
            {false, "secret", MsgType_Info, false, false, false, true},
            {true, "error as warning", MsgType_Error, false, false, false, false},
            {true, "alert as warning", MsgType_Alert, false, false, false, false},
            {true, "sensitive alert", MsgType_Alert, false, false, false, true},
            {true, "dropped info", MsgType_Info, false, false, false, false},
            {true, "forced info", MsgType_Info, false, true, false, false},
            {true, "first state message", MsgType_Info, false, true, true, false},
            {true, "second state message", MsgType_Info, false, false, true, false},
        };
        for (const Case& c : cases) {
            if (c.suppressed) {
                client.setOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
            } else {
                client.unsetOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
            }
            client.notice(c.text, c.type, c.clearFirst, c.alwaysShow, c.stateMessage, c.sensitive);
        }
        const std::vector<std::string> expected = {"3:",
                                                   "0:plain error",
                                                   "3!secret",
                                                   "2:error as warning",
                                                   "2:alert as warning",
                                                   "3:forced info",
                                                   "3:first state message",
                                                   "3:second state message"};
        ASSERT_TRUE(client.PumpUntil([&] { return client.Notices().size() >= before + expected.size(); }));
        client.ProcessEvents();
        std::vector<std::string> notices = client.Notices();
        EXPECT_EQ(expected, std::vector<std::string>(notices.begin() + before, notices.end()));
        EXPECT_FALSE(log.logger().Contains("secret"));
        EXPECT_TRUE(log.logger().Contains("****"));
        client.detach();
        agent.Finish();
    });
}

// The agent service is not there: the client's ExitNoticeCB gets the fixed
// text and code at once, and attach fails.
TEST_F(ClientCoreTest, NoAgentEndsWithTheExitNotice)
{
    IN_NAMESPACE([] {
        coretest::RecordingClient client;
        EXPECT_FALSE(client.attach(ClientType_CLI, true, true));
        EXPECT_EQ(std::vector<std::string>{"The VPN Service is not available.  Exiting.|100004"},
                  client.Exits());
        EXPECT_FALSE(client.m_serviceReady);
    });
}

}  // namespace
