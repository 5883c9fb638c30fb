#pragma once
// A client that runs with or without the event model, for tests that end a
// connect request against the stand-in agent, and the agent's side of such
// tests: its state messages and a count of what the client sent it.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Api/ConnectMgr.h"
#include "Common/TLV/StateTlv.h"
#include "Common/TLV/UserMessageTlv.h"
#include "SilentClient.h"
#include "TrustedGatewayFixture.h"
#include "support/CapturingLogger.h"
#include "peers/StandInAgent.h"
#include "support/WaitFor.h"

// With the event model the test's thread runs its loop (Pump), without it
// every callback runs inside the call that made it. It answers every
// screen inside its prompt callback, as the command-line program does:
// with the user's credentials, or cancelled.
class EitherModeClient : public clientstub::QuietClient {
public:
    explicit EitherModeClient(bool eventMode) : m_eventMode(eventMode) {}

    void EventAvailable() override
    {
        if (m_eventMode) {
            m_pending = true;
        } else {
            ClientIfcBase::EventAvailable();
        }
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        if (m_beforeAnswer) {
            m_beforeAnswer();
        }
        if (m_cancelPrompts) {
            prompt.setCanceled(true);
        }
        for (const char* name : {"username", "password"}) {
            PromptEntry* entry = prompt.getPromptEntry(name);
            if (entry != nullptr) {
                entry->setValue("alice");
            }
        }
        UserSubmit();
    }
    void ServiceReadyCB() override { m_ready = true; }
    void NoticeCB(const std::string& text, MessageType, bool) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_notices.push_back(text);
    }
    bool SawNotice(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return std::find(m_notices.begin(), m_notices.end(), text) != m_notices.end();
    }
    void StateCB(VPNState state, VPNSubState, std::string) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_states.push_back(state);
    }

    // Delivers what waits (event model) until condition() holds.
    bool Pump(const std::function<bool()>& condition)
    {
        return testwait::WaitUntil([&] {
            if (m_pending.exchange(false)) {
                ProcessEvents();
            }
            return condition();
        });
    }
    // Disconnected states heard since the last Mark.
    int DisconnectedSinceMark()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return static_cast<int>(
            std::count(m_states.begin() + static_cast<long>(m_mark), m_states.end(), VPNSTATE_DISCONNECTED));
    }
    void Mark()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_mark = m_states.size();
    }
    // Attaches and delivers what attach queued; Mark follows.
    bool AttachAndSettle()
    {
        bool settled = attach(ClientType_CLI, true, true) && Pump([&] { return m_ready.load(); });
        Mark();
        return settled;
    }

    const bool m_eventMode;
    bool m_cancelPrompts = false;
    // Runs inside the prompt callback before the screen is answered: with
    // the event model on the test's thread, without it inside connect.
    std::function<void()> m_beforeAnswer;

private:
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_ready{false};
    std::mutex m_mutex;
    std::vector<VPNState> m_states;
    std::vector<std::string> m_notices;
    size_t m_mark = 0;
};

// The agent's state message; the stand-in agent takes its bytes at once.
inline std::unique_ptr<CStateTlv> StateMessage(STATE state)
{
    long rc = 0;
    std::unique_ptr<CStateTlv> message(new CStateTlv(rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, message->setSessionState(state));
    return message;
}

// An information notice of the agent's; sent after a message, the client
// shows it once that message was handled (the agent's messages are handled
// in order).
inline std::unique_ptr<CUserMessageTlv> NoticeMessage(const std::string& text)
{
    long rc = 0;
    std::unique_ptr<CUserMessageTlv> message(new CUserMessageTlv(rc, USER_MESSAGE_INFO));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, message->AddMessage(text, false));
    EXPECT_EQ(0, message->AddAttribute(CUserMessageTlv::ATTR_MESSAGE_COUNT, 1));
    return message;
}

// The agent, once told to go, ends a session of its own (Connected, then
// Disconnected) and then sends the notice kAfterTheCleanUp, which the client
// shows once that Disconnected (and the clean-up it starts without the
// event model, or the posting of event 2 with it) was handled.
inline const char kAfterTheCleanUp[] = "after the clean-up";
inline void ScriptAgentEndsASession(peers::StandInAgent& agent)
{
    agent.ExpectClient(0x111D)
        .ExchangeKey()
        .AnswerState(STATE_DISCONNECTED)
        .WaitForGo()
        .Send(*StateMessage(STATE_CONNECTED))
        .Send(*StateMessage(STATE_DISCONNECTED))
        .Send(*NoticeMessage(kAfterTheCleanUp));
}

// The agent lets this client's attempt on to the gateway at 127.0.0.1 and,
// once told to go, ends it (Connecting, then Disconnected); the caller
// scripts what follows on the agent it gets back.
inline peers::StandInAgent& ScriptAgentEndsTheAttemptOnGo(peers::StandInAgent& agent)
{
    return ScriptAgentAllowsTheHost(agent)
        .WaitForGo()
        .Send(*StateMessage(STATE_CONNECTING))
        .Send(*StateMessage(STATE_DISCONNECTED));
}

// A case's run: the agent as scripted (and the gateway, when there is one)
// started, a client of the mode attached and settled, and body run with the
// client, its manager and the log captured from before the client started;
// then the client is detached. The caller finishes the peers and checks
// what they saw.
template <class Client = EitherModeClient, class Body>
void WithAttachedClient(peers::StandInAgent& agent, peers::StandInGateway* gateway, bool eventMode,
                        const Body& body)
{
    ASSERT_TRUE(agent.Start()) << agent.Finish();
    if (gateway != nullptr) {
        ASSERT_TRUE(gateway->Start()) << gateway->Finish();
    }
    ScopedLogCapture log;
    Client client(eventMode);
    ASSERT_TRUE(client.AttachAndSettle());
    ConnectMgr* mgr = client.getConnectMgr();
    ASSERT_NE(nullptr, mgr);
    body(client, *mgr, log);
    client.detach();
}

// With the event model, waits until the connect thread has handled every
// id posted so far: an unknown id posted behind them is logged. The log is
// captured from before the client started.
inline void WaitForTheConnectThread(EitherModeClient& client, ConnectMgr& mgr, ScopedLogCapture& log)
{
    if (client.m_eventMode) {
        mgr.activateConnectEvent(static_cast<ConnectMgr::ConnectEventId>(14));
        ASSERT_TRUE(testwait::WaitUntil([&] { return log.logger().Contains("Unknown event id."); }));
    }
}

// The agent's check, made once a later message of the client's has arrived
// (whatever the client sent before it is in the inbox): how many messages
// with this id it took.
inline peers::StandInAgent::Step TookMessages(IPC_MESSAGE_ID id, int expected)
{
    return [id, expected](peers::StandInAgentSession& session) -> std::string {
        int taken = 0;
        while (session.Take(id) != nullptr) {
            ++taken;
        }
        return taken == expected ? std::string()
                                 : "messages " + std::to_string(id) + ": " + std::to_string(taken) +
                                       ", expected " + std::to_string(expected);
    };
}
