// The IPC thread against the stand-in agent over loopback: the first attach
// with negotiation, session key and initial state, a silent agent at each
// point the attach waits on, the re-attach to a restarted agent with a new
// key pair, and the send queue's ownership of a message. Each test runs in
// its own network namespace, where the agent's port is free.

#include "Api/ApiIpc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Api/AgentIfc.h"
#include "Api/Scripting/ScriptingMgr.h"
#include "Common/IPC/CEvent.h"
#include "Common/IPC/EventList.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/TLV/KeyExchangeTlv.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "Common/TLV/StateTlv.h"
#include "ClientIfcBaseClients.h"
#include "RecordingAgentOwner.h"
#include "peers/ScriptedPeer.h"
#include "peers/StandInAgent.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/ScopedExecutionContext.h"
#include "support/WaitFor.h"

namespace {

const uint32_t kModeCommandLine = 0x8000;
const uint32_t kModeManagementClient = 0x10000;

// Attaches on another thread, so that a test fails instead of hanging when
// the attach never ends.
bool AttachWithin(AgentIfc& link, bool full, bool management, int limitMs)
{
    std::future<bool> attached =
        std::async(std::launch::async, [&] { return link.AgentAttach(full, management); });
    if (attached.wait_for(std::chrono::milliseconds(limitMs)) != std::future_status::ready) {
        ADD_FAILURE() << "the attach did not end";
        link.AgentDetach();
    }
    return attached.get();
}

uint8_t IdOf(const std::vector<uint8_t>& frame) { return frame.size() > 25 ? frame[25] : 0; }

struct ClientKind {
    const char* name;
    bool full;
    bool management;
    uint32_t mode;
    uint32_t bitmap;
    bool keyed;
    VPN_TUNNEL_SCOPE scope;
};

class ApiIpcAttach : public ::testing::TestWithParam<ClientKind> {};

// Each kind of client asks for its bitmap; the two keyed kinds answer the
// key exchange with the scope of their connection, sealed so that the
// agent's own private key opens it; every kind asks for the state and
// mirrors the answer.
TEST_P(ApiIpcAttach, NegotiatesExchangesTheKeyAndMirrorsTheInitialState)
{
    const ClientKind kind = GetParam();
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(kind.bitmap);
        if (kind.keyed) {
            agent.ExchangeKey(kind.scope);
        }
        agent.AnswerState(STATE_CONNECTED).Checkpoint("answered").ExpectClientGone();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedExecutionContext context;
        RecordingAgentOwner owner(kind.mode);
        {
            AgentIfc link(&owner);
            ASSERT_TRUE(AttachWithin(link, kind.full, kind.management, testwait::kGenerousMs));
            EXPECT_EQ(kind.full, link.isFullAgentConnection());
            EXPECT_EQ(kind.management, link.isMgmtAgentConnection());
            EXPECT_EQ(STATE_CONNECTED, link.getCurrentState());
            EXPECT_EQ(std::vector<VPNState>{VPNSTATE_CONNECTED}, owner.States());
            link.AgentDetach();
        }
        EXPECT_EQ("", agent.Finish());

        std::vector<std::vector<uint8_t>> taken = agent.Received();
        ASSERT_EQ(kind.keyed ? 2u : 1u, taken.size());
        if (kind.keyed) {
            long rc = 0;
            std::vector<uint8_t>& bytes = taken[0];
            CIpcMessage* frame = nullptr;
            ASSERT_EQ(0, CIpcMessage::buildIpcMessage(frame, bytes.data(), CIpcMessage::HEADER_LENGTH,
                                                      static_cast<uint32_t>(bytes.size())));
            std::copy(bytes.begin(), bytes.end(), frame->getBytes());
            CKeyExchangeTLV reply(rc, *frame);
            frame->destroyIpcMessage();
            ASSERT_EQ(0, rc);
            VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_UNSET;
            EXPECT_EQ(0, reply.GetVpnTunnelScope(scope));
            EXPECT_EQ(kind.scope, scope);
        }
        EXPECT_EQ(MESSAGE_ID_STATE, IdOf(taken.back()));
    });
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ApiIpcAttach,
    ::testing::Values(ClientKind{"full", true, false, kModeCommandLine, 0x111D, true, VPN_TUNNEL_SCOPE_USER},
                      ClientKind{"management", false, true, kModeManagementClient, 0x1919, true,
                                 VPN_TUNNEL_SCOPE_MANAGEMENT},
                      ClientKind{"uionly", false, false, kModeCommandLine, 0x119, false,
                                 VPN_TUNNEL_SCOPE_USER}),
    [](const ::testing::TestParamInfo<ClientKind>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A silent agent

// After the negotiation the agent never starts the key exchange: each
// attempt ends at the negotiation-and-key limit with its error, and after
// the tenth failed re-attach the client is told and the attach gives up.
TEST(ApiIpcSilentAgent, AfterNegotiationEveryAttemptEndsAtTheKeyLimit)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D);
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedLogCapture capture;
        ScopedExecutionContext context;
        RecordingAgentOwner owner;
        ApiIpc::Timing timing;
        timing.negotiationLimitMs = 300;
        timing.reattachDelayMs = 50;
        {
            AgentIfc link(&owner, timing);
            EXPECT_FALSE(AttachWithin(link, true, false, testwait::kGenerousMs));
        }
        EXPECT_TRUE(capture.logger().Contains("Failed to exchange keys for obfuscating IPC"));
        EXPECT_TRUE(owner.HasNotice("Unable to contact the VPN service. Please restart the application."));
        EXPECT_TRUE(capture.logger().Contains("Max number of attempts reached."));
        EXPECT_EQ("", agent.Finish());
    });
}

// The agent exchanges the key, then leaves the state request unanswered
// (or answers half a frame and stops): the attach still completes once the
// initial-state wait (its real 10000 ms) has passed, and says so in the log.
TEST(ApiIpcSilentAgent, BeforeOrInsideTheStateAnswerTheAttachGoesOnAfterTheStateWait)
{
    for (bool halfFrame : {false, true}) {
        SCOPED_TRACE(halfFrame ? "half a frame" : "no answer");
        IN_NAMESPACE([&] {
            long rc = 0;
            CStateTlv state(rc);
            ASSERT_EQ(0, state.setSessionState(STATE_CONNECTED));
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D).ExchangeKey();
            if (halfFrame) {
                agent.ReplyPartially(MESSAGE_ID_STATE, state, CIpcMessage::HEADER_LENGTH + 3);
            } else {
                agent.Expect(MESSAGE_ID_STATE);
            }
            ASSERT_TRUE(agent.Start()) << agent.Finish();

            ScopedLogCapture capture;
            ScopedExecutionContext context;
            RecordingAgentOwner owner;
            {
                AgentIfc link(&owner);
                auto begin = std::chrono::steady_clock::now();
                EXPECT_TRUE(AttachWithin(link, true, false, testwait::kGenerousMs + 10000));
                auto waited = std::chrono::steady_clock::now() - begin;
                EXPECT_GE(waited, std::chrono::milliseconds(10000)) << "the state wait ended early";
                EXPECT_TRUE(capture.logger().Contains("Initial state not received as expected."));
                EXPECT_EQ(static_cast<uint32_t>(AgentIfc::STATE_UNKNOWN),
                          static_cast<uint32_t>(link.getCurrentState()));
                EXPECT_TRUE(owner.States().empty());
            }
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// A client with a deadline of its own: at each point an agent may stall
// (accepting and never speaking, negotiating and never starting the key
// exchange, exchanging the key and never answering the state), the attach
// ends at the client's limit, far inside the link's own waits, and the IPC
// thread is gone with it. The link's waits for the negotiation and key and
// for the state (120000 and 10000 ms in the product) are 300000 ms here,
// far beyond the test's wait for the attach, which lies as far beyond the
// client's limit: an attach that sat out one of them fails however fast
// the machine.
TEST(ApiIpcAttachLimit, AStalledAgentEndsTheAttachAtTheClientsLimit)
{
    struct Case {
        const char* what;
        bool standIn;  // else a listener that accepts and never speaks
        bool exchangeKey;
    } cases[] = {
        {"silent listener", false, false},
        {"no key exchange", true, false},
        {"no state after the key exchange", true, true},
    };
    const uint32_t kLimitMs = 1000;
    ApiIpc::Timing timing;
    timing.negotiationLimitMs = 300000;
    timing.initialStateLimitMs = 300000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IN_NAMESPACE([&] {
            peers::ScriptedPeer listener;
            peers::StandInAgent agent;
            if (c.standIn) {
                agent.ExpectClient(0x111D);
                if (c.exchangeKey) {
                    agent.ExchangeKey().Expect(MESSAGE_ID_STATE);
                }
                ASSERT_TRUE(agent.Start()) << agent.Finish();
            } else {
                listener.Accept().WaitForGo();
                ASSERT_TRUE(listener.Start()) << listener.Finish();
            }

            ScopedLogCapture capture;
            ScopedExecutionContext context;
            RecordingAgentOwner owner;
            {
                AgentIfc link(&owner, timing);
                std::future<bool> attached =
                    std::async(std::launch::async, [&] { return link.AgentAttach(true, false, kLimitMs); });
                ASSERT_EQ(std::future_status::ready,
                          attached.wait_for(std::chrono::milliseconds(testwait::kGenerousMs)))
                    << "the attach did not end at the client's limit";
                EXPECT_FALSE(attached.get());
                EXPECT_FALSE(link.isConnectedToAgent());
                EXPECT_TRUE(capture.logger().Contains("The agent link did not attach within 1000 ms."));
            }
            if (c.standIn) {
                agent.Finish();
            } else {
                listener.Go();
                listener.Finish();
            }
        });
    }
}

// ---------------------------------------------------------------------------
// Re-attach

// Two agents for the one port: the first answers the attach and is killed
// by the test, the second has a key pair of its own and listens only after
// Swap(); its script ends at the checkpoint "second". Both are forked when
// started, before the link's thread runs.
struct AgentSwap {
    peers::StandInAgent first;
    peers::StandInAgent second{Later()};

    AgentSwap()
    {
        first.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).Checkpoint("up");
        second.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_CONNECTED).Checkpoint("second");
    }
    static peers::StandInAgent::Options Later()
    {
        peers::StandInAgent::Options later;
        later.listenAfterGo = true;
        return later;
    }
    bool Start() { return first.Start() && second.Start(); }
    bool Swap()
    {
        first.Kill();
        second.Go();
        return second.WaitReady();
    }
};

// The agent dies mid-session and a new one, with a key pair of its own,
// takes the port: the link notices, tells the client it is reattaching,
// re-attaches on its timer and seals the new session key with the new
// agent's public key (the new agent's key exchange step opens it).
TEST(ApiIpcReattach, ARestartedAgentWithANewKeyIsReattached)
{
    IN_NAMESPACE([] {
        AgentSwap agents;
        ASSERT_TRUE(agents.Start()) << agents.first.Finish() << agents.second.Finish();

        ScopedExecutionContext context;
        RecordingAgentOwner owner;
        AgentIfc link(&owner);
        ASSERT_TRUE(AttachWithin(link, true, false, testwait::kGenerousMs));
        EXPECT_EQ(STATE_DISCONNECTED, link.getCurrentState());

        ASSERT_TRUE(agents.Swap()) << agents.second.Finish();
        EXPECT_TRUE(testwait::WaitUntil([&] { return agents.second.Reached("second"); }))
            << agents.second.Finish();
        EXPECT_TRUE(testwait::WaitUntil([&] { return link.getCurrentState() == STATE_CONNECTED; }));
        EXPECT_TRUE(owner.HasNotice("Lost connection to VPN service. Reattaching..."));
        EXPECT_TRUE(link.isConnectedToAgent());
        link.AgentDetach();
        EXPECT_EQ("", agents.second.Finish());
    });
}

// A first attach that failed is retried once the agent listens: the ended
// thread is collected and the new one serves the link, whether the first
// one ended at once (a management client does not retry) or after its ten
// re-attaches (which mark the link terminating). The agent's state change
// after the retry reaches the mirror only while a thread still serves it.
TEST(ApiIpcReattach, AFailedFirstAttachCanBeRetried)
{
    struct Case {
        const char* name;
        bool management;
        uint32_t mode;
        uint32_t bitmap;
        VPN_TUNNEL_SCOPE scope;
    } cases[] = {{"management", true, kModeManagementClient, 0x1919, VPN_TUNNEL_SCOPE_MANAGEMENT},
                 {"full, after ten re-attaches", false, kModeCommandLine, 0x111D, VPN_TUNNEL_SCOPE_USER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IN_NAMESPACE([&] {
            long rc = 0;
            CStateTlv connected(rc);
            ASSERT_EQ(0, connected.setSessionState(STATE_CONNECTED));
            peers::StandInAgent::Options later;
            later.listenAfterGo = true;
            peers::StandInAgent agent(later);
            agent.ExpectClient(c.bitmap)
                .ExchangeKey(c.scope)
                .AnswerState(STATE_DISCONNECTED)
                .Send(connected)
                .Checkpoint("sent");
            ASSERT_TRUE(agent.Start()) << agent.Finish();

            ScopedExecutionContext context;
            RecordingAgentOwner owner(c.mode);
            ApiIpc::Timing timing;
            timing.reattachDelayMs = 20;
            AgentIfc link(&owner, timing);
            EXPECT_FALSE(AttachWithin(link, !c.management, c.management, testwait::kGenerousMs));

            agent.Go();
            ASSERT_TRUE(agent.WaitReady()) << agent.Finish();
            ASSERT_TRUE(AttachWithin(link, !c.management, c.management, testwait::kGenerousMs));
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("sent"); })) << agent.Finish();
            EXPECT_TRUE(testwait::WaitUntil([&] { return link.getCurrentState() == STATE_CONNECTED; }));
            EXPECT_TRUE(link.isConnectedToAgent());
            link.AgentDetach();
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// The agent dies and the link's thread waits to re-attach when the client
// attaches again: the waiting thread is stopped before the new one starts,
// so one thread serves the new agent and none is left running beside it.
TEST(ApiIpcReattach, AnAttachWhileTheThreadStillRunsReplacesIt)
{
    IN_NAMESPACE([] {
        AgentSwap agents;
        ASSERT_TRUE(agents.Start()) << agents.first.Finish() << agents.second.Finish();

        ScopedExecutionContext context;
        RecordingAgentOwner owner;
        ApiIpc::Timing timing;
        // The old thread would not re-attach by itself within the test.
        timing.reattachDelayMs = 600000;
        AgentIfc link(&owner, timing);
        const size_t before = coretest::ThreadCount();
        ASSERT_TRUE(link.AgentAttach(true, false));
        ASSERT_TRUE(agents.Swap()) << agents.second.Finish();

        ASSERT_TRUE(link.AgentAttach(true, false));
        EXPECT_TRUE(testwait::WaitUntil([&] { return agents.second.Reached("second"); }))
            << agents.second.Finish();
        EXPECT_EQ(STATE_CONNECTED, link.getCurrentState());
        if (coretest::kCountThreads) {
            EXPECT_EQ(before + 1, coretest::ThreadCountSettledAt(before + 1));
        }
        link.AgentDetach();
        EXPECT_EQ("", agents.second.Finish());
    });
}

// ---------------------------------------------------------------------------
// Failures in the log

// The failure records (importance 'E' or 'W') logged from the agent link's
// own files, each as the name of the call it reports, in order.
std::vector<std::string> AgentLinkFailures(const CapturingLogger& logger)
{
    std::vector<std::string> callees;
    for (const LogRecord& record : logger.Records()) {
        if (record.importance != 'E' && record.importance != 'W') {
            continue;
        }
        if (record.text.find("Api/ApiIpc") == std::string::npos &&
            record.text.find("Api/AgentIfc") == std::string::npos &&
            record.text.find("Common/IPC/") == std::string::npos) {
            continue;
        }
        const std::string key = "Invoked Function: ";
        size_t at = record.text.find(key);
        callees.push_back(
            at == std::string::npos
                ? record.text
                : record.text.substr(at + key.size(), record.text.find('\n', at) - at - key.size()));
    }
    return callees;
}

// A management client (never retried) finds nothing listening: the refused
// connect is logged once, where the socket transport sees it, and each step
// of the attach that names its failure in the log adds exactly one record.
// Once the agent listens, the same road logs no failure at all.
TEST(ApiIpcRefused, EachStepOfTheFailedAttachLogsOnceAndTheSuccessfulOneNone)
{
    IN_NAMESPACE([] {
        peers::StandInAgent::Options later;
        later.listenAfterGo = true;
        peers::StandInAgent agent(later);
        agent.ExpectClient(0x1919).ExchangeKey(VPN_TUNNEL_SCOPE_MANAGEMENT).AnswerState(STATE_DISCONNECTED);
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedExecutionContext context;
        // The agent link reports the negotiated connection to the scripts.
        CScriptingMgr* scripting = nullptr;
        ASSERT_EQ(0, CScriptingMgr::createSingletonInstance(scripting, false));
        RecordingAgentOwner owner(kModeManagementClient);
        AgentIfc link(&owner);
        {
            ScopedLogCapture capture;
            EXPECT_FALSE(AttachWithin(link, false, true, testwait::kGenerousMs));
            // The thread logs its last step after it has released the attach.
            link.AgentDetach();
            EXPECT_EQ((std::vector<std::string>{"::connect", "CIpcTransport::connectIpc", "ApiIpc::initIpc",
                                                "ApiIpc::initiateAgentConnection"}),
                      AgentLinkFailures(capture.logger()));
        }

        agent.Go();
        ASSERT_TRUE(agent.WaitReady()) << agent.Finish();
        ScopedLogCapture capture;
        ASSERT_TRUE(AttachWithin(link, false, true, testwait::kGenerousMs));
        link.AgentDetach();
        EXPECT_EQ("", agent.Finish());
        EXPECT_EQ(std::vector<std::string>{}, AgentLinkFailures(capture.logger()));
        CScriptingMgr::releaseInstance(scripting);
    });
}

// ---------------------------------------------------------------------------
// The send queue

// When the IPC thread cannot be woken (its wake-up pipe has lost its
// reader), the queue refuses the message and hands it back: the caller
// frees it, and the queue must neither write nor free it again.
TEST(ApiIpcSendQueue, AMessageTheThreadCannotBeWokenForStaysTheCallers)
{
    ScopedExecutionContext context;
    ASSERT_EQ(0, context.result());
    ScopedLogCapture capture;
    ApiIpc ipc(nullptr, false);
    ASSERT_EQ(1u, context.events().GetEventCount());
    // The send event's reader goes (its descriptor now names /dev/null, which
    // the event closes in the end): every wake-up now fails.
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    ASSERT_GE(dup2(devNull, context.events().GetEventAt(0)->GetReadPipe()), 0);
    close(devNull);

    long rc = 0;
    CStateTlv request(rc, CIpcResponseInfo::MainCallbackToken());
    ASSERT_EQ(0, rc);
    CIpcMessage* frame = nullptr;
    ASSERT_EQ(0, request.getIpcMessage(frame));
    EXPECT_FALSE(ipc.sendIpcMessage(frame));
    EXPECT_TRUE(capture.logger().Contains("SendIpc"));
    // Still the caller's and intact; the queue kept nothing.
    EXPECT_EQ(CIpcMessage::MAGIC, frame->getMagic());
    frame->destroyIpcMessage();
    // The destructor frees what the queue holds: a frame handed back and
    // freed above would be freed twice there (the sanitizer build sees it).
}

// A message queued for the agent just before the client detaches (the
// notice a cancelled attempt's clean-up sends as the client goes) reaches
// the agent: the IPC thread writes what is queued before it closes the link.
// The detach lands on the IPC thread itself, between the queueing and the
// thread's next look at its send event, where a detach on another thread
// lands when the IPC thread is busy.
TEST(ApiIpcSendQueue, AMessageQueuedBeforeTheDetachIsWritten)
{
    IN_NAMESPACE([] {
        long rc = 0;
        CStateTlv connecting(rc);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, connecting.setSessionState(STATE_CONNECTING));
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .WaitForGo()
            .Send(connecting)
            .Expect(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED);
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        // On the IPC thread: the agent's Connecting queues the notice and
        // detaches at once.
        class DetachingOwner : public RecordingAgentOwner {
        public:
            void setState(VPNState state, VPNState previous, VPNSubState subState, bool notify,
                          bool refresh) override
            {
                RecordingAgentOwner::setState(state, previous, subState, notify, refresh);
                AgentIfc* own = link.load();
                if (state != VPNSTATE_CONNECTING || own == nullptr) {
                    return;
                }
                long made = 0;
                CNotifyAgentPreTunnelTlv notice(made, MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED);
                queued = made == 0 && own->sendPreTunnelNotification(notice) == 0;
                own->AgentDetach();
                detached = true;
            }
            // Set by the test's thread once attached, read on the IPC thread.
            std::atomic<AgentIfc*> link{nullptr};
            std::atomic<bool> queued{false};
            std::atomic<bool> detached{false};
        };

        ScopedExecutionContext context;
        DetachingOwner owner;
        AgentIfc link(&owner);
        ASSERT_TRUE(AttachWithin(link, true, false, testwait::kGenerousMs));
        owner.link = &link;
        agent.Go();
        EXPECT_TRUE(testwait::WaitUntil([&] { return owner.detached.load(); }));
        EXPECT_TRUE(owner.queued.load());
        // Joins the IPC thread the detach above ended.
        link.AgentDetach();
        EXPECT_EQ("", agent.Finish());
    });
}

}  // namespace
