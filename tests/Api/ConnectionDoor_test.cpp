// The one gateway connection is never freed or reset under a road, against
// the stand-in agent and two stand-in gateways (the first on port 443, the
// second on 8443). Without the event model the first gateway holds its
// answer to the first request's exchange; the user cancels and connects to
// the second gateway; only then does the first gateway answer. The second
// road used to reset the connection (its ConnectIfc and transport freed)
// while the first road was still inside it, blocked in the exchange, and the
// cancel's logout was sent on it from the cancelling thread beside that
// road.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/ConnectionDoor.h"
#include "Api/PromptEntry.h"
#include "Common/Utility/StoragePath.h"
#include "EitherModeClient.h"
#include "TrustedGatewayFixture.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/HangGuard.h"
#include "support/Namespace.h"
#include "support/WaitFor.h"

namespace {

const char kHeldGatewayForm[] =
    "<auth id=\"main\"><form><input type=\"password\" name=\"password\"/></form></auth>";
const char kNextGatewayForm[] =
    "<auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
    "<input type=\"password\" name=\"password\"/></form></auth>";
constexpr uint16_t kNextGatewayPort = 8443;
// The first road's own line once its exchange came back: logged on its
// thread after it left the transport and before it leaves the connection.
const char kFirstRoadOut[] = "The gateway's reply dropped: its request has ended.";

// Counts the screens of each gateway; answers none.
class DoorUser : public EitherModeClient {
public:
    DoorUser() : EitherModeClient(false) {}
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        if (prompt.getPromptEntry("password") == nullptr) {
            return;
        }
        if (prompt.getPromptEntry("username") != nullptr) {
            ++m_nextScreens;
        } else {
            ++m_heldScreens;
        }
    }
    std::atomic<int> m_heldScreens{0};
    std::atomic<int> m_nextScreens{0};
};

class ConnectionDoorTest : public TrustedGatewayFixture {
protected:
    void SetUp() override
    {
        TrustedGatewayFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(WriteTwoGatewayProfileWithoutDownloader("corp.xml", "Next", kNextGatewayPort));
    }
};

}  // namespace

// The cancel abandons the first road, whose exchange ends at once; the
// cancel's logout waits until that road has left the connection, and the
// next connect starts the connection only after it. The first road shows
// and sends nothing more, and the second runs as if alone. Were the second
// road to reset the connection under the first, the first would write into
// a freed transport once its gateway answered (the address sanitizer's
// report, or a crash).
TEST_F(ConnectionDoorTest, ACancelledRoadLeavesTheConnectionBeforeTheNextRequestResetsIt)
{
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        ScriptAgentAllowsTheHost(agent).AnswerConnectHost(true, "127.0.0.1");
        peers::StandInGateway held(pki, GatewayOptionsOn443());
        held.On("POST", "/",
                peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kHeldGatewayForm))
                    .HoldUntilGo());
        AnswerTheRestOf(held);
        peers::StandInGateway::Options nextOptions;
        nextOptions.port = kNextGatewayPort;
        peers::StandInGateway next(pki, nextOptions);
        next.On("POST", "/",
                peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kNextGatewayForm)));
        AnswerTheRestOf(next);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(held.Start()) << held.Finish();
        ASSERT_TRUE(next.Start()) << next.Finish();
        const auto stopPeers = [&] {
            agent.Kill();
            held.Go();
            held.Finish();
            next.Finish();
        };
        ScopedLogCapture log;
        size_t heldRequestsAtCancel = 0;
        {
            DoorUser client;
            ASSERT_TRUE(client.AttachAndSettle());
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_NE(nullptr, mgr);

            // The first road, in its exchange with the first gateway, which
            // holds its answer.
            std::atomic<bool> firstReturned{false};
            std::thread firstRoad([&] {
                client.connect("Gateway");
                firstReturned = true;
            });
            ASSERT_TRUE(testwait::WaitUntil([&] { return !held.Requests().empty(); })) << held.Finish();

            // The user cancels: by the time the cancel returns, the first
            // road has come out of its exchange (its logout went after, not
            // beside it).
            testwait::ReturnsOrEndsTheChild(
                "the cancel", [&] { client.cancel(); }, stopPeers);
            EXPECT_TRUE(log.logger().Contains(kFirstRoadOut));
            heldRequestsAtCancel = held.Requests().size();

            // The user connects elsewhere; only then does the first gateway
            // answer the first road's exchange.
            testwait::ReturnsOrEndsTheChild(
                "the second connect", [&] { EXPECT_TRUE(client.connect("Next")); }, stopPeers);
            held.Go();
            testwait::ReturnsOrEndsTheChild(
                "the first connect", [&] { firstRoad.join(); }, stopPeers);
            EXPECT_TRUE(firstReturned.load());
            client.Pump([] { return true; });
            EXPECT_EQ(0, client.m_heldScreens.load());
            EXPECT_EQ(1, client.m_nextScreens.load());
            client.detach();
        }
        agent.Finish();
        // After the cancel the first gateway saw nothing but logouts: no
        // further exchange of the first road.
        const std::vector<peers::GatewayRequest> seen = held.Requests();
        ASSERT_FALSE(seen.empty());
        for (size_t i = 1; i < seen.size(); ++i) {
            EXPECT_NE(std::string::npos, seen[i].body.find("logout")) << i << ": " << seen[i].body;
        }
        EXPECT_LE(heldRequestsAtCancel, seen.size());
        // The second gateway heard the second request's exchange.
        EXPECT_FALSE(next.Requests().empty());
        held.Finish();
        next.Finish();
    });
}

namespace {

// A road held inside the door on a thread of its own until the test lets
// it go; it reports whether its exchange was abandoned.
class RoadInside {
public:
    explicit RoadInside(ConnectionDoor& door)
        : m_thread([this, &door] {
              ConnectionDoor::Lease lease = door.enter("Test road");
              m_entered = lease.entered();
              m_inside = true;
              testwait::WaitUntil([this] { return m_release.load(); });
              m_abandonedSeen = door.exchangeAbandoned();
          })
    {
        testwait::WaitUntil([this] { return m_inside.load(); });
    }
    ~RoadInside() { leave(); }
    void leave()
    {
        m_release = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::atomic<bool> m_entered{false};
    std::atomic<bool> m_abandonedSeen{false};

private:
    std::atomic<bool> m_inside{false};
    std::atomic<bool> m_release{false};
    std::thread m_thread;
};

}  // namespace

// The door's steps: a nested entry is the same road; another thread's
// entry waits for the road inside and gives up at its bound; a cancel
// abandons only another thread's road, which alone sees its exchanges end.
TEST(ConnectionDoorSteps, OneRoadInsideAbandonedOnlyByAnotherThreadAndEveryWaitBounded)
{
    ConnectionDoor door;
    EXPECT_EQ(ConnectionDoor::State::Open, door.state());
    {
        ConnectionDoor::Lease outer = door.enter("Outer");
        ASSERT_TRUE(outer.entered());
        ConnectionDoor::Lease nested = door.enter("Nested", 0);
        EXPECT_TRUE(nested.entered());
        // The caller's own road is between two steps, not in an exchange.
        EXPECT_FALSE(door.abandonRoadInside());
        EXPECT_FALSE(door.exchangeAbandoned());
        EXPECT_EQ(ConnectionDoor::State::Inside, door.state());
    }
    EXPECT_EQ(ConnectionDoor::State::Open, door.state());

    RoadInside road(door);
    ASSERT_TRUE(road.m_entered.load());
    ScopedLogCapture log;
    {
        ConnectionDoor::Lease refused = door.enter("Waiting road", 20);
        EXPECT_FALSE(refused.entered());
        EXPECT_TRUE(log.logger().Contains("Waiting road: the gateway connection is still in use"));
    }
    EXPECT_TRUE(door.abandonRoadInside());
    EXPECT_EQ(ConnectionDoor::State::Abandoned, door.state());
    // Not this thread's exchange.
    EXPECT_FALSE(door.exchangeAbandoned());
    road.leave();
    EXPECT_TRUE(road.m_abandonedSeen.load());
    EXPECT_EQ(ConnectionDoor::State::Open, door.state());
    // A new road starts with its exchanges whole.
    ConnectionDoor::Lease next = door.enter("Next road", 0);
    EXPECT_TRUE(next.entered());
    EXPECT_FALSE(door.exchangeAbandoned());
}
