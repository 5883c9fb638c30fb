// The stand-in agent of tests/peers, scripted by a test and met by real
// client ends: it answers the negotiation with the depot's arbitration,
// sends what the script says, takes and answers what the clients send, and
// reports a script that does not go as written. Each test in its own network
// namespace, where 29754 is free.

#include "peers/StandInAgent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/IPC/IpcTransport.h"
#include "Common/TLV/StateTlv.h"
#include "Common/TLV/UserMessageTlv.h"
#include "include/ResultCodes.h"
#include "support/FrameBytes.h"
#include "support/Namespace.h"
#include "support/ScopedExecutionContext.h"

namespace {

// A client end as the agent link holds it, with what it heard.
class AgentLink : public IIpcTransportCB {
public:
    // Members are initialized in declaration order, so constructed already holds -1 when the
    // transport constructor receives it. Declared below m_transport, its initializer would run
    // afterwards and overwrite whatever the constructor stored.
    explicit AgentLink(ScopedExecutionContext& context)
        : m_context(context), m_transport(new CIpcTransport(constructed, this, this))
    {}
    // A null message means the link is reporting a failure, so the result code is kept in
    // failures. Otherwise the frame is copied, because the tests look at it long after the
    // callback has returned, and the FramePtr in messages owns that copy.
    void OnIpcMessageReceived(long result, CIpcMessage* message, void*) override
    {
        if (message == nullptr) {
            failures.push_back(result);
            return;
        }
        CIpcMessage* copy = nullptr;
        ASSERT_EQ(0, message->copyIpcMessage(copy));
        messages.emplace_back(copy);
    }
    // Storing the result here is what ends the wait in join, whose condition reads negotiated on
    // each round of pumping.
    void OnNegotiateMessageTypesComplete(long result, uint32_t bitmap, const std::string&, uint32_t policy,
                                         uint32_t, void*) override
    {
        negotiated = true;
        negotiationResult = result;
        granted = bitmap;
        activePolicy = policy;
    }
    void OnOtherApplicationNegotiation(uint32_t, const std::string&, void*) override {}

    // The steps short-circuit: a failed connect sends no negotiation, and a failed negotiation
    // call does not wait. True means that the negotiation succeeded, not that the whole bitmap was
    // granted, so callers compare granted themselves. negotiated is not reset, so a second call on
    // the same object would not wait for its own answer.
    bool join(uint32_t bitmap, const std::string& name)
    {
        return m_transport->connectIpc(m_context.id(), IPCDEPOT_ID_AGENT, 0) == 0 &&
               m_transport->negotiateMessageTypes(bitmap, name, 0) == 0 &&
               m_context.PumpUntil([&] { return negotiated; }) && negotiationResult == 0;
    }
    // The count is a running total, since nothing is taken out of messages. After one message has
    // arrived, waiting for the next one means passing 2.
    bool waitForMessages(size_t count)
    {
        return m_context.PumpUntil([&] { return messages.size() >= count; });
    }
    CIpcTransport& link() { return *m_transport; }

    // The result fields start at -1 and not 0, so that a callback that did not run cannot pass for
    // success.
    long constructed = -1;
    bool negotiated = false;
    long negotiationResult = -1;
    uint32_t granted = 0;
    uint32_t activePolicy = 0;
    std::vector<framebytes::FramePtr> messages;
    std::vector<long> failures;

private:
    // Held by reference, so the context has to outlive the link. The tests declare it first for
    // that reason, as locals are destroyed in reverse order.
    ScopedExecutionContext& m_context;
    std::unique_ptr<CIpcTransport> m_transport;
};

TEST(StandInAgent, PlaysAScriptWithARealClient)
{
    IN_NAMESPACE([] {
        long rc = 0;
        CUserMessageTlv notice(rc, USER_MESSAGE_INFO);
        ASSERT_EQ(0, notice.AddMessage("Welcome", false));
        CStateTlv state(rc);
        ASSERT_EQ(0, state.setSessionState(STATE_CONNECTED));

        // The policy set here is handed to the client with the negotiation result and turns up
        // below as activePolicy.
        peers::StandInAgent::Options options;
        options.activeClientPolicy = 3;
        peers::StandInAgent agent(options);
        agent.ExpectClient(0x111D)
            .Send(notice)
            .Expect(MESSAGE_ID_STATE,
                    [](const CIpcMessage& message) {
                        // The constructor reports through parsed whether the frame could be read
                        // as a state message. An empty string accepts the message; other text is
                        // the complaint for the script's report.
                        long parsed = 0;
                        CStateTlv request(parsed, message);
                        return parsed == 0 ? std::string() : std::string("not a state message");
                    })
            .Reply(state)
            .Checkpoint("answered")
            .ExpectClientGone();
        // If the start fails, the report from Finish becomes the text of the failed assertion.
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedExecutionContext context;
        AgentLink client(context);
        ASSERT_TRUE(client.join(0x111D, "vpnui"));
        EXPECT_EQ(0x111Du, client.granted);
        EXPECT_EQ(3u, client.activePolicy);

        ASSERT_TRUE(client.waitForMessages(1));
        CUserMessageTlv received(rc, *client.messages[0]);
        ASSERT_EQ(0, rc);
        std::string text;
        bool translate = true;
        EXPECT_EQ(0, received.GetMessage(0, text, translate));
        EXPECT_EQ("Welcome", text);

        // getIpcMessage hands out a frame that the caller must release. The FramePtr does so at
        // the end of the block, which keeps the bytes readable for the comparison further down.
        CStateTlv request(rc, CIpcResponseInfo::MainCallbackToken());
        CIpcMessage* frame = nullptr;
        ASSERT_EQ(0, request.getIpcMessage(frame));
        framebytes::FramePtr owned(frame);
        uint32_t requestId = 0;
        // writeIpc stores the id it gave the request in requestId. The reply has to carry the same
        // id, which is how Reply differs from the unsolicited Send.
        ASSERT_EQ(0, client.link().writeIpc(*frame, &requestId));
        ASSERT_TRUE(client.waitForMessages(2));
        // The checkpoint follows the Reply in the script, so the reply can arrive here before the
        // checkpoint counts as reached. That is why it is awaited and not tested once.
        EXPECT_TRUE(context.PumpUntil([&] { return agent.Reached("answered"); }));
        const CIpcMessage& reply = *client.messages[1];
        EXPECT_TRUE(reply.isResponse());
        EXPECT_EQ(requestId, reply.getRequestId());
        CStateTlv answer(rc, reply);
        ASSERT_EQ(0, rc);
        // Starts with a value other than the expected one, so that STATE_CONNECTED can only have
        // come from the reply.
        STATE session = STATE_DISCONNECTED;
        EXPECT_EQ(0, answer.getSessionState(session));
        EXPECT_EQ(STATE_CONNECTED, session);

        // What the agent took is handed back byte for byte, with the tracker
        // id the depot gave the request.
        std::vector<unsigned char> sent(frame->getBytes(), frame->getBytes() + frame->getFrameLength());
        sent[20] = 1;
        std::vector<std::vector<uint8_t>> taken = agent.Received();
        // One entry, although the client also negotiated: the negotiation is not part of what
        // Received returns.
        ASSERT_EQ(1u, taken.size());
        EXPECT_EQ(hextext::ToHex(sent), hextext::ToHex(taken[0]));

        // The script's last step waits for the client to leave, so the link has to be closed
        // before Finish is asked for the outcome.
        EXPECT_EQ(0, client.link().terminateIpcConnection());
        EXPECT_EQ("", agent.Finish());
    });
}

TEST(StandInAgent, ArbitratesBetweenClientsAndClosesThemAtTheEnd)
{
    IN_NAMESPACE([] {
        long rc = 0;
        CStateTlv state(rc);
        peers::StandInAgent agent;
        // WaitForGo holds the state message back until both clients have joined and the second
        // grant has been checked. The filter then leaves out the first client, which holds the
        // full grant.
        agent.ExpectClient(0x111D).ExpectClient(0x119).WaitForGo().Send(state, APP_FILTER_NOT_MASTER);
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedExecutionContext context;
        // Both links share one context, so pumping for either also delivers what has arrived for
        // the other.
        AgentLink first(context), second(context);
        ASSERT_TRUE(first.join(0x111D, "vpnui"));
        ASSERT_TRUE(second.join(0x111D, "vpnui"));
        // Both asked for 0x111D, but the second gets 0x119, which is the request without the bits
        // 0x1000 and 0x4.
        EXPECT_EQ(0x119u, second.granted);
        agent.Go();
        ASSERT_TRUE(second.waitForMessages(1));
        EXPECT_EQ(MESSAGE_ID_STATE, second.messages[0]->getMessageId());

        EXPECT_EQ("", agent.Finish());
        // Both hear the agent's goodbye.
        ASSERT_TRUE(context.PumpUntil([&] { return !first.failures.empty() && !second.failures.empty(); }));
        EXPECT_EQ(IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN, first.failures[0]);
        EXPECT_EQ(IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN, second.failures[0]);
        // Checked after the goodbye on purpose: a state message sent to the first client would
        // have arrived ahead of it on the same connection.
        EXPECT_TRUE(first.messages.empty());
    });
}

TEST(StandInAgent, ReportsAScriptThatDoesNotGoAsWritten)
{
    IN_NAMESPACE([] {
        peers::StandInAgent::Options options;
        options.limitMs = 2000;
        peers::StandInAgent agent(options);
        agent.ExpectClient(0x111D).Expect(MESSAGE_ID_STATE);
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedExecutionContext context;
        AgentLink client(context);
        // The client asks for 0x119 where the script expects 0x111D. The negotiation itself still
        // succeeds, so join returns true and the mismatch shows up in the agent's report alone.
        ASSERT_TRUE(client.join(0x119, "vpntray"));
        std::string report = agent.Finish();
        // Steps are counted from 1, and the bitmaps appear in hex without a prefix.
        EXPECT_NE(std::string::npos, report.find("step 1 (ExpectClient 111D): 'vpntray' was granted 119"))
            << report;
    });
}

}  // namespace
