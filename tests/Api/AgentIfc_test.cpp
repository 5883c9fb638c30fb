// The agent link's facade: which requests reach the agent in which mirrored
// state, judged by the stand-in agent on the wire, and the state mirror's
// conversions. Each test with an agent runs in its own network namespace.

#include "Api/AgentIfc.h"

#include <gtest/gtest.h>

#include <string>

#include "Common/TLV/StateTlv.h"
#include "RecordingAgentOwner.h"
#include "peers/StandInAgent.h"
#include "support/Namespace.h"
#include "support/ScopedExecutionContext.h"
#include "support/WaitFor.h"

namespace {

TEST(AgentIfcConversions, StatesAndSubStates)
{
    struct Case {
        uint32_t in;
        uint32_t state;
    } states[] = {
        {0, 0}, {1, 1}, {6, 6}, {7, VPNSTATE_DISCONNECTED}, {8, VPNSTATE_UNKNOWN}, {9, VPNSTATE_UNKNOWN}};
    for (const Case& c : states) {
        EXPECT_EQ(c.state, static_cast<uint32_t>(AgentIfc::convertState(static_cast<STATE>(c.in)))) << c.in;
    }
    EXPECT_EQ(0u, static_cast<uint32_t>(AgentIfc::convertSubState(static_cast<VPNCON_SUBSTATE>(3))));
    EXPECT_EQ(512u, static_cast<uint32_t>(AgentIfc::convertSubState(VPNCON_SUBSTATE_OPTIMIZING_CONNECTION)));
}

// Disconnect and reset go to the agent only while there is a session to act
// on: before any state (mirror 9) and while disconnected nothing is sent;
// in a session the commands 11 and 10 go out, in that order. A state of 7
// is mirrored but never reported to the client.
TEST(AgentIfcRequests, CommandsGoOutOnlyInASession)
{
    IN_NAMESPACE([] {
        long rc = 0;
        CStateTlv authenticating(rc);
        ASSERT_EQ(0, authenticating.setSessionState(STATE_AUTHENTICATING));
        CStateTlv connected(rc);
        ASSERT_EQ(0, connected.setSessionState(STATE_CONNECTED));
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .WaitForGo()
            .Send(authenticating)
            .Send(connected)
            .Checkpoint("connected")
            .Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT)
            .Expect(MESSAGE_ID_SESSION_CMD_RESET_STATS)
            .Checkpoint("commands");
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedExecutionContext context;
        RecordingAgentOwner owner;
        AgentIfc link(&owner);
        // Before the attach nothing is mirrored and nothing can be sent.
        EXPECT_TRUE(link.disconnect());
        ASSERT_TRUE(link.AgentAttach(true, false));
        EXPECT_TRUE(link.disconnect());
        link.resetStats();
        agent.Go();
        ASSERT_TRUE(testwait::WaitUntil([&] { return link.getCurrentState() == STATE_CONNECTED; }));
        EXPECT_EQ((std::vector<VPNState>{VPNSTATE_DISCONNECTED, VPNSTATE_CONNECTED}), owner.States());
        EXPECT_TRUE(link.disconnect());
        link.resetStats();
        EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("commands"); })) << agent.Finish();
        link.AgentDetach();
        // Only the two commands sent in the session came, after the state request.
        std::vector<std::vector<uint8_t>> taken = agent.Received();
        ASSERT_EQ(4u, taken.size());
        EXPECT_EQ(MESSAGE_ID_SESSION_CMD_DISCONNECT, taken[2][25]);
        EXPECT_EQ(MESSAGE_ID_SESSION_CMD_RESET_STATS, taken[3][25]);
    });
}

}  // namespace
