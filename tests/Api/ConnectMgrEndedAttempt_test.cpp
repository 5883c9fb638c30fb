// The attempt of an ended request, with the event model, against the
// stand-in agent and gateway: the connect thread takes it (the tunnel wait
// the attempt is in, or event 2) in the one hold that reads and clears it,
// so a completion that lands meanwhile keeps its own attempt for its own
// event 2.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "EitherModeClient.h"
#include "TakingContender.h"
#include "TrustedGatewayFixture.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/HangGuard.h"
#include "support/Namespace.h"
#include "support/WaitFor.h"

namespace {

const char kAttemptLoginForm[] =
    "<auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
    "<input type=\"password\" name=\"password\"/></form></auth>";
const char kAttemptLoginComplete[] =
    "<auth id=\"success\"/><session-token>TOKEN-1</session-token>"
    "<config client=\"vpn\" type=\"private\"><vpn-base-config>"
    "<server-cert-hash>00</server-cert-hash></vpn-base-config></config>";

class EndedAttemptTest : public GatewayProfileFixture {};

// What becomes of the agent once the client is gone: it ran its script to
// its end, or it still waits for its go and is killed.
enum class AgentAtTheEnd
{
    Finished,
    Killed,
};

// In a network namespace of its own, the stand-in agent that ends a session
// of its own once told to go (ScriptAgentEndsASession), handed to the body
// with an event-model client's run (WithAttachedClient).
template <typename Body>
void AgainstAnAgentEndingASession(AgentAtTheEnd end, Body body)
{
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        ScriptAgentEndsASession(agent);
        WithAttachedClient(agent, nullptr, true,
                           [&](EitherModeClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                               body(agent, client, mgr, log);
                           });
        if (end == AgentAtTheEnd::Killed) {
            agent.Kill();
        }
        agent.Finish();
    });
}

// The agent takes the attempt's start parameters, says Connecting, then
// ends the session; the gateway asks for a login and lets it in.
void ScriptAnAttemptEndedAtItsTunnel(peers::StandInAgent& agent, peers::StandInGateway& gateway)
{
    ScriptAgentAllowsTheHost(agent)
        .Expect(MESSAGE_ID_START_PARAMETERS, peers::StandInAgent::StartParametersWithToken("TOKEN-1"))
        .Send(*StateMessage(STATE_CONNECTING))
        .Send(*StateMessage(STATE_DISCONNECTED));
    gateway.On("POST", "/",
               peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kAttemptLoginForm)));
    gateway.On("POST", "/",
               peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", kAttemptLoginComplete)));
}

}  // namespace

// A request ends (the agent's own session, or this client's attempt ended
// by the agent during its tunnel wait); as the connect thread takes that
// end's attempt (event 2's take, or the tunnel wait's), a new request is
// taken and the agent ends it too. The new request's attempt is left for
// the event 2 its end posted: exactly one later event 2 takes it (an event 2
// of the first request that finds it pending leaves it to its own).
// With the attempt read in one hold and cleared in a second, the new
// request's end landed between them and its attempt was cleared unread, so
// its clean-up never cancelled it toward the agent and the gateway.
TEST_F(EndedAttemptTest, ACompletionWhileTheEndedAttemptIsTakenKeepsItsOwnAttempt)
{
    using Point = ConnectMgr::TestPoint;
    struct Case {
        const char* name;
        Point takenBy;  // the take the new request's end lands in
    };
    const peers::GatewayPki pki = m_pki;
    for (const Case& c :
         {Case{"the agent's session ends, event 2 takes it", Point::EndedAttemptTakingAtEventTwo},
          Case{"this client's attempt ends in its tunnel wait", Point::EndedAttemptTakingAtTunnelWait}}) {
        SCOPED_TRACE(c.name);
        const bool inTunnelWait = c.takenBy == Point::EndedAttemptTakingAtTunnelWait;
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            peers::StandInGateway gateway(pki, GatewayOptionsOn443());
            if (inTunnelWait) {
                ScriptAnAttemptEndedAtItsTunnel(agent, gateway);
            } else {
                ScriptAgentEndsASession(agent);
            }
            // The logouts.
            gateway.On("POST", "/", peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")));
            gateway.On("POST", "/", peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")));
            WithAttachedClient(
                agent, &gateway, true, [&](EitherModeClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                    std::atomic<bool> contended{false};
                    // Each event 2's take, from its point on: whether the
                    // new request's attempt was pending there, and how
                    // often one pending at a take was gone by the next
                    // look (taken). Read by the connect thread's hook, and
                    // once it is idle by the test's thread.
                    std::atomic<bool> pendingAtLastTake{false};
                    std::atomic<int> attemptsTaken{0};
                    TakingContender next;
                    CertSsoTestAccess::SetTestHook(mgr, [&](Point point) {
                        if (!contended.load() && point == c.takenBy) {
                            next.RunUntilStopped(
                                [&] {
                                    // The new request's take and end in the
                                    // one hold the lock hands over.
                                    CManualLockGuard hold(CertSsoTestAccess::MgrLockToHold(mgr));
                                    CertSsoTestAccess::setConnectRequestActive(mgr, true);
                                    mgr.setConnectRequestComplete(true);
                                },
                                CertSsoTestAccess::MgrLock(mgr));
                            // Set once the thread is there for the test to join.
                            contended = true;
                        } else if (contended.load() && point == Point::EndedAttemptTakingAtEventTwo) {
                            const bool pending = CertSsoTestAccess::EndedAttemptPending(mgr);
                            if (pendingAtLastTake.exchange(pending) && !pending) {
                                ++attemptsTaken;
                            }
                        }
                    });
                    if (inTunnelWait) {
                        testwait::ReturnsOrEndsTheChild(
                            "connect", [&] { EXPECT_TRUE(client.connect("Gateway")); },
                            [&] {
                                agent.Kill();
                                gateway.Finish();
                            });
                    } else {
                        agent.Go();
                    }
                    ASSERT_TRUE(client.Pump([&] { return contended.load(); })) << agent.Finish();
                    next.Join();
                    WaitForTheConnectThread(client, mgr, log);
                    CertSsoTestAccess::SetTestHook(mgr, nullptr);
                    {
                        CManualLockGuard hold(CertSsoTestAccess::MgrLockToHold(mgr));
                        if (pendingAtLastTake.load() && !CertSsoTestAccess::EndedAttemptPending(mgr)) {
                            ++attemptsTaken;
                        }
                        EXPECT_FALSE(CertSsoTestAccess::EndedAttemptPending(mgr));
                    }
                    EXPECT_EQ(1, attemptsTaken.load());
                    EXPECT_FALSE(mgr.isConnectRequestActive());
                });
            agent.Finish();
            gateway.Finish();
        });
    }
}

// The agent ends a session (its own, or with this client's request under
// way), and as its completion posts event 2 a new request is taken, which
// posts its own event. Event 2 runs first, and leaves the new request's
// cancel mark alone: the user's cancel of the new request still ends it,
// and this client's ended attempt is cancelled all the same. With event 2
// posted in a second hold, the new request's event ran before
// it. With the mark taken by event 2's clean-up of the ended request, the
// new request's cancel was swallowed and the request stayed under way.
TEST_F(EndedAttemptTest, ARequestTakenAsEventTwoIsPostedRunsAfterItAndKeepsItsCancel)
{
    struct Case {
        const char* name;
        bool requestUnderWay;  // this client's request ended with the session
    };
    for (const Case& c : {Case{"the agent's own session", false}, Case{"this client's request under way", true}}) {
        SCOPED_TRACE(c.name);
        AgainstAnAgentEndingASession(
            AgentAtTheEnd::Finished, [&](peers::StandInAgent& agent, EitherModeClient& client,
                                         ConnectMgr& mgr, ScopedLogCapture& log) {
                if (c.requestUnderWay) {
                    CertSsoTestAccess::setConnectRequestActive(mgr, true);
                }
                std::atomic<bool> contended{false};
                std::atomic<bool> taken{false};
                std::atomic<bool> tookTheNewRequest{false};
                std::atomic<int> eventTwoAfterTheNewEvent{-1};
                TakingContender next;
                CertSsoTestAccess::SetTestHook(mgr, [&](ConnectMgr::TestPoint point) {
                    switch (point) {
                        case ConnectMgr::TestPoint::EventTwoPosting:
                            if (contended.load()) {
                                return;
                            }
                            next.RunUntilStopped(
                                [&] {
                                    // The take and its event in the one hold
                                    // the lock hands over.
                                    CManualLockGuard hold(CertSsoTestAccess::MgrLockToHold(mgr));
                                    TakenConnectRequest request = mgr.takeConnectRequest("Gateway", false);
                                    taken = static_cast<bool>(request);
                                    tookTheNewRequest = true;
                                    // The new request's event, standing for
                                    // its connect event: the connect thread
                                    // logs an unknown id.
                                    mgr.activateConnectEvent(static_cast<ConnectMgr::ConnectEventId>(14));
                                },
                                CertSsoTestAccess::MgrLock(mgr));
                            contended = true;
                            return;
                        case ConnectMgr::TestPoint::EventTaking:
                            // Event 2 is taken once the new request is: a
                            // take after event 2's clean-up would clear a
                            // mark that clean-up took.
                            if (contended.load()) {
                                EXPECT_TRUE(testwait::WaitUntil([&] { return tookTheNewRequest.load(); }));
                            }
                            return;
                        case ConnectMgr::TestPoint::EndedAttemptTakingAtEventTwo:
                            if (contended.load() && eventTwoAfterTheNewEvent.load() < 0) {
                                eventTwoAfterTheNewEvent = log.logger().Contains("Unknown event id.") ? 1 : 0;
                            }
                            return;
                        default:
                            return;
                    }
                });
                agent.Go();
                ASSERT_TRUE(client.Pump([&] { return contended.load(); })) << agent.Finish();
                next.Join();
                ASSERT_TRUE(client.Pump([&] { return eventTwoAfterTheNewEvent.load() >= 0; }));
                ASSERT_TRUE(testwait::WaitUntil([&] { return log.logger().Contains("Unknown event id."); }));
                CertSsoTestAccess::SetTestHook(mgr, nullptr);
                ASSERT_TRUE(taken.load());
                EXPECT_EQ(0, eventTwoAfterTheNewEvent.load());
                EXPECT_TRUE(mgr.isConnectRequestActive());
                EXPECT_FALSE(mgr.isAuthCancelled());
                // This client's ended attempt is still cancelled, its mark
                // left to the new request: read as taken before, the mark
                // left the ended attempt running.
                EXPECT_EQ(c.requestUnderWay, log.logger().Contains("Authentication cancelled"));
                mgr.cancelUserAuth(true);
                EXPECT_TRUE(client.Pump([&] { return !mgr.isConnectRequestActive(); }));
            });
    }
}

// The agent's link is lost as this client's request is ended by the agent
// (its end posts event 2 while the connect loop runs): the loop ends with
// event 2 pending, and its end runs the ended request's clean-up on the
// connect thread: the agent's connect session is released and the request's
// cancel mark is taken for it. The clean-up the loop's end handed back was
// once dropped: the session stayed open.
TEST_F(EndedAttemptTest, TheConnectLoopEndingWithEventTwoPendingRunsItsCleanUp)
{
    AgainstAnAgentEndingASession(AgentAtTheEnd::Killed, [&](peers::StandInAgent& /*agent*/,
                                                            EitherModeClient& client, ConnectMgr& mgr,
                                                            ScopedLogCapture& log) {
        WaitForTheConnectThread(client, mgr, log);
        CertSsoTestAccess::setConnectRequestActive(mgr, true);
        CertSsoTestAccess::OpenAgentConnectSession(mgr);
        {
            // The connect thread, whenever it wakes, finds the link lost
            // and waits here to end its loop: the end posts event 2
            // before the loop can end. The link's loss is the step the
            // agent link takes when it gives the agent up.
            CManualLockGuard hold(CertSsoTestAccess::MgrLockToHold(mgr));
            client.getAgentIfc()->setConnectedToAgent(false);
            EXPECT_EQ(0, mgr.setConnectRequestComplete(true));
        }
        EXPECT_TRUE(testwait::WaitUntil([&] { return !CertSsoTestAccess::AgentConnectSessionOpen(mgr); }));
        // A connect thread awake just then, past its check of the link and
        // before its take of the events, takes event 2 itself: either road
        // runs the clean-up once. The loop's end is the road this test is
        // for, and the one a sleeping thread takes; without its clean-up
        // the session above stays open.
        EXPECT_NE(log.logger().Contains("clean-up left by the loop"),
                  log.logger().Contains("clean-up begun by event 2"));
        EXPECT_TRUE(mgr.isAuthCancelled());
        EXPECT_FALSE(mgr.isConnectRequestActive());
    });
}

// The agent's own session ends (no request of this client's under way):
// event 2's clean-up leaves the cancel mark alone, so the user's cancel
// that follows still runs. With the mark taken by that clean-up, the
// cancel was swallowed.
TEST_F(EndedAttemptTest, EventTwoOfASessionNotThisClientsLeavesTheCancelMarkAlone)
{
    AgainstAnAgentEndingASession(AgentAtTheEnd::Finished, [&](peers::StandInAgent& agent,
                                                              EitherModeClient& client, ConnectMgr& mgr,
                                                              ScopedLogCapture& log) {
        agent.Go();
        ASSERT_TRUE(client.Pump([&] { return client.SawNotice(kAfterTheCleanUp); })) << agent.Finish();
        ASSERT_TRUE(testwait::WaitUntil([&] { return log.logger().Contains("clean-up begun by event 2"); }));
        EXPECT_FALSE(mgr.isAuthCancelled());
        EXPECT_EQ(0, mgr.cancelUserAuth(true));
        EXPECT_TRUE(client.Pump([&] { return log.logger().Contains("Authentication cancelled"); }));
    });
}

// The user cancels request 1; before the connect thread comes to that
// cancel, request 1 ends and request 2 is taken, its connect event queued
// behind the cancel. The cancel is request 1's: request 2 runs on, its
// cancel mark its own, and the user's cancel of it still ends it. A cancel
// event that carried no request ended whichever request was live: request
// 2, whose connect had returned true.
TEST_F(EndedAttemptTest, AUsersCancelOfOneRequestLeavesTheNextRunning)
{
    AgainstAnAgentEndingASession(AgentAtTheEnd::Finished, [&](peers::StandInAgent& /*agent*/,
                                                              EitherModeClient& client, ConnectMgr& mgr,
                                                              ScopedLogCapture& log) {
        WaitForTheConnectThread(client, mgr, log);
        CertSsoTestAccess::setConnectRequestActive(mgr, true);
        const uint64_t first = CertSsoTestAccess::LatestRequestNumber(mgr);
        std::atomic<bool> nextTaken{false};
        // The connect thread, about to take the cancel: request 1 ends and
        // request 2 is taken, with its event (standing for its connect
        // event, an unknown id) behind the cancel.
        CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::EventTaking, [&] {
            if (nextTaken.exchange(true)) {
                return;
            }
            CertSsoTestAccess::setConnectRequestActive(mgr, false);
            CertSsoTestAccess::setConnectRequestActive(mgr, true);
            mgr.activateConnectEvent(static_cast<ConnectMgr::ConnectEventId>(15));
        });
        // The connect thread's unknown ids so far: WaitForTheConnectThread's.
        const auto unknownIds = [&] {
            size_t count = 0;
            for (const LogRecord& record : log.logger().Records()) {
                count += record.text.find("Unknown event id.") != std::string::npos ? 1 : 0;
            }
            return count;
        };
        const size_t before = unknownIds();
        EXPECT_EQ(0, mgr.cancelUserAuth(true));
        ASSERT_TRUE(client.Pump([&] { return unknownIds() > before; }));
        CertSsoTestAccess::SetTestHook(mgr, nullptr);
        EXPECT_NE(first, CertSsoTestAccess::LatestRequestNumber(mgr));
        EXPECT_TRUE(log.logger().Contains("was taken since"));
        EXPECT_TRUE(mgr.isConnectRequestActive());
        EXPECT_FALSE(mgr.isAuthCancelled());
        EXPECT_FALSE(log.logger().Contains("Authentication cancelled"));
        EXPECT_EQ(0, mgr.cancelUserAuth(true));
        EXPECT_TRUE(client.Pump([&] { return !mgr.isConnectRequestActive(); }));
    });
}

// This client's attempt is ended by the agent during its tunnel wait, and
// as the wait takes the ended attempt a user's connect is taken. The road
// comes back from its wait and clears its own request only: the user's
// request stays taken, for its own connect event to run. The clear at the
// tunnel's start once cleared whichever request was live: the user's
// connect had returned true and published its host, and its attempt never
// reached the gateway.
TEST_F(EndedAttemptTest, AConnectTakenAsAnEndedRoadLeavesItsTunnelWaitStaysTaken)
{
    using Point = ConnectMgr::TestPoint;
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        ScriptAnAttemptEndedAtItsTunnel(agent, gateway);
        // The logouts.
        gateway.On("POST", "/", peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")));
        gateway.On("POST", "/", peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")));
        WithAttachedClient(
            agent, &gateway, true, [&](EitherModeClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                std::atomic<bool> contended{false};
                std::atomic<uint64_t> usersRequest{0};
                TakingContender next;
                CertSsoTestAccess::SetTestHook(mgr, [&](Point point) {
                    if (contended.load() || point != Point::EndedAttemptTakingAtTunnelWait) {
                        return;
                    }
                    next.RunUntilStopped(
                        [&] {
                            // The user's take, in the hold the lock hands over.
                            CManualLockGuard hold(CertSsoTestAccess::MgrLockToHold(mgr));
                            CertSsoTestAccess::setConnectRequestActive(mgr, true);
                            usersRequest = CertSsoTestAccess::LatestRequestNumber(mgr);
                        },
                        CertSsoTestAccess::MgrLock(mgr));
                    contended = true;
                });
                testwait::ReturnsOrEndsTheChild(
                    "connect", [&] { EXPECT_TRUE(client.connect("Gateway")); },
                    [&] {
                        agent.Kill();
                        gateway.Finish();
                    });
                ASSERT_TRUE(client.Pump([&] { return contended.load(); })) << agent.Finish();
                next.Join();
                WaitForTheConnectThread(client, mgr, log);
                CertSsoTestAccess::SetTestHook(mgr, nullptr);
                EXPECT_NE(0u, usersRequest.load());
                EXPECT_EQ(usersRequest.load(), CertSsoTestAccess::LatestRequestNumber(mgr));
                EXPECT_TRUE(mgr.isConnectRequestActive());
                CertSsoTestAccess::setConnectRequestActive(mgr, false);
            });
        agent.Finish();
        gateway.Finish();
    });
}

// This client's attempt is ended by the agent during its tunnel wait, and a
// user's connect is taken as that end posts event 2, before the wait wakes.
// The wait takes its own request's ended attempt all the same and cancels
// it while its road still holds the gateway's transport: the gateway
// session is logged out once, and the user's request stays taken with its
// cancel mark. A wait that asked for the live request's end found none of
// its own and left the cancel to event 2, which ran only after the road
// had dropped the transport: the gateway session was never logged out.
TEST_F(EndedAttemptTest, ATunnelWaitTakesItsOwnEndedAttemptWithAnotherRequestTaken)
{
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        ScriptAnAttemptEndedAtItsTunnel(agent, gateway);
        AnswerTheRestOf(gateway);
        WithAttachedClient(
            agent, &gateway, true, [&](EitherModeClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                std::atomic<uint64_t> usersRequest{0};
                // On the agent's thread, in the hold that posts event 2: the
                // tunnel wait is woken only after it.
                CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::EventTwoPosting, [&] {
                    if (usersRequest.load() == 0) {
                        CertSsoTestAccess::setConnectRequestActive(mgr, true);
                        usersRequest = CertSsoTestAccess::LatestRequestNumber(mgr);
                    }
                });
                ASSERT_TRUE(client.connect("Gateway"));
                const uint64_t first = CertSsoTestAccess::LatestRequestNumber(mgr);
                ASSERT_TRUE(client.Pump([&] { return usersRequest.load() != 0; })) << agent.Finish();
                WaitForTheConnectThread(client, mgr, log);
                CertSsoTestAccess::SetTestHook(mgr, nullptr);
                client.Pump([] { return true; });
                EXPECT_NE(first, usersRequest.load());
                EXPECT_EQ(usersRequest.load(), CertSsoTestAccess::LatestRequestNumber(mgr));
                EXPECT_TRUE(mgr.isConnectRequestActive());
                EXPECT_FALSE(mgr.isAuthCancelled());
                CertSsoTestAccess::setConnectRequestActive(mgr, false);
            });
        agent.Finish();
        const std::vector<peers::GatewayRequest> requests = gateway.Requests();
        EXPECT_EQ(1, std::count_if(requests.begin(), requests.end(), [](const peers::GatewayRequest& r) {
                      return r.body.find("type=\"logout\"") != std::string::npos;
                  }));
        gateway.Finish();
    });
}
