#pragma once
// A stand-in for the agent service, for tests of the client side: the real
// listening depot (CIpcDepot) on 127.0.0.1:29754 in a process of its own,
// which accepts clients, answers their type negotiation with the agent's
// arbitration, and plays a script the test writes in a few readable lines:
//
//   peers::StandInAgent agent;
//   agent.ExpectClient(0x111D)              // a full client attaches
//        .Send(userMessage)                 // a notice built with the real message classes
//        .Expect(MESSAGE_ID_STATE)          // the client asks ...
//        .Reply(state)                      // ... and gets its answer
//        .ExpectClientGone();
//   ASSERT_TRUE(agent.Start()) << agent.Finish();
//   ... drive the client, pumping its reactor ...
//   EXPECT_EQ("", agent.Finish());
//
// The agent runs in a forked process, so its singletons (depot, execution
// context, later the session-key manager) are its own and it shares nothing
// with the client under test but the loopback network. Call Start() while
// the test runs no other thread, and before it makes a connect-manager
// execution context (the agent's process uses that id). The port is fixed:
// run tests inside testns::RunIsolated (a private network namespace).
//
// Steps run one after the other; each wait lasts at most Options::limitMs,
// so a client that never does what the script expects ends the script with
// a failure instead of a hang. After the last step the agent goes on
// serving its clients until Finish(), which closes every connection (with
// the closing message) and reports.
//
// Growing it: a new kind of exchange is a step builder here that pushes a
// Do() step calling an operation of StandInAgentSession.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Common/IPC/IpcDepot.h"
#include "Common/TLV/IpcMessageId.h"
#include "Common/TLV/SharedEnums.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ThreadAnnotations.h"
#include "peers/StandInAgentSession.h"

class CIPCTLV;
class CIpcMessage;

namespace peers {

class StandInAgent {
public:
    using Options = StandInAgentSession::Options;
    // Runs in the agent's process: empty to go on, else what went wrong.
    using Step = std::function<std::string(StandInAgentSession&)>;
    // Looks at a message the agent took: empty when it is right.
    using Check = std::function<std::string(const CIpcMessage&)>;

    StandInAgent();
    explicit StandInAgent(const Options& options);
    // Kills an agent that is still running.
    ~StandInAgent();
    StandInAgent(const StandInAgent&) = delete;
    StandInAgent& operator=(const StandInAgent&) = delete;

    // --- The script, built before Start() ---
    // One more client has negotiated (any grant, or exactly this one).
    StandInAgent& ExpectClient();
    StandInAgent& ExpectClient(uint32_t grantedBitmap);
    // A client that negotiated has gone and its connection was cleaned up.
    StandInAgent& ExpectClientGone();
    // Writes the message (serialised now) to the clients the filter selects
    // that negotiated its type; at least one must take it. A request's
    // answer comes back as a message that Expect can take.
    StandInAgent& Send(const CIPCTLV& message, APP_FILTER filter = APP_FILTER_ALL);
    StandInAgent& SendFrame(const std::vector<uint8_t>& frame, APP_FILTER filter = APP_FILTER_ALL);
    // The first message with this id that a client sent (others wait in the
    // inbox for their own Expect), optionally checked.
    StandInAgent& Expect(IPC_MESSAGE_ID id, Check check = Check());
    // A check for start parameters: they carry this session token.
    static Check StartParametersWithToken(const std::string& token);
    // A check for the client's answer to a proxy request: its user opens
    // with the session key to this name.
    static Check ProxyAnswerWithUser(const std::string& user);
    // Opens, in the agent's process, a value the client sealed under the
    // session key: empty with the text in plain, else what failed.
    static std::string OpenSealed(const unsigned char* sealed, unsigned int length, std::string& plain);
    // Answers the message the last Expect took: the message's own routing
    // is replaced by the request's and it goes out as a response.
    StandInAgent& Reply(const CIPCTLV& message);
    // The agent starts the session-key exchange with a key pair of its own
    // and unseals the client's key with it; a key that does not open fails.
    StandInAgent& ExchangeKey(VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER);
    // Takes the client's state request and answers it with this state.
    StandInAgent& AnswerState(STATE state);
    // Takes a message with this id and answers it with only the first bytes
    // of the reply's frame, then goes silent: the client is left halfway
    // through a frame.
    StandInAgent& ReplyPartially(IPC_MESSAGE_ID id, const CIPCTLV& message, size_t bytes);
    // Answers the client's connect-data request, encrypted under the
    // session key of the key exchange before; with a configuration cookie
    // when one is given, as a gateway's authenticated answer carries it.
    StandInAgent& AnswerConnectData(const std::string& responseString, const std::string& configCookie = "");
    // Answers the client's connect-host notice (see StandInAgentSession).
    StandInAgent& AnswerConnectHost(bool connectContinue, const std::string& primaryAddress);
    StandInAgent& AnswerConnectHost(const StandInAgentSession::ConnectHostAnswer& answer);
    // Lets the test see (Reached) that the script got this far.
    StandInAgent& Checkpoint(const std::string& name);
    // Waits until the test calls Go().
    StandInAgent& WaitForGo();
    // Waits until a message with this id came, passes the checkpoint, then
    // waits for Go() with the message left for the next step to answer:
    // the answer comes only after what the test did meanwhile (let the
    // client's wait time out, cancel it).
    StandInAgent& HoldUntilGo(IPC_MESSAGE_ID id, const std::string& checkpoint);
    // Any step of the test's own, described for failure reports.
    StandInAgent& Do(const std::string& what, Step step);

    // --- Running ---
    // Forks the agent and returns once it listens; false when it could not
    // (Finish() then says why).
    bool Start();
    void Go();
    // With Options::listenAfterGo: after Go(), waits until the depot listens.
    bool WaitReady();
    // Kills the agent at once (no closing message), as a crash would, and
    // reaps it: its port and connections are gone on return. The one call
    // that may come from another thread than the owner's (a hang guard's,
    // while the owner drains or finishes): it touches nothing of the
    // owner's but the reap, which the two share under a lock.
    void Kill();
    // Whether the script passed the checkpoint; never waits, so a test can
    // poll it while pumping its own reactor.
    bool Reached(const std::string& name);
    // The frames that Expect steps took so far, in order.
    std::vector<std::vector<uint8_t>> Received();
    // Waits for the script's end, stops the agent and returns what went
    // wrong, or an empty text.
    std::string Finish();

private:
    struct ScriptStep {
        std::string what;
        Step run;
    };

    StandInAgent& add(const std::string& what, Step step);
    [[noreturn]] void runChild(int reportFd, int controlFd);
    // Reads the report lines that are there; with a wait, until the agent's
    // end or the deadline (milliseconds since the epoch of steady_clock).
    void drain(long long deadlineMs);
    void handleLine(const std::string& line);
    // The owner's reap of the agent, which has ended or been killed: false
    // when a Kill() had reaped it (status is then not the agent's).
    bool reap(int& status) EXCLUDES(m_reapLock);

    Options m_options;
    std::vector<ScriptStep> m_steps;
    std::string m_buildFailure;
    // Set by Start(), before any other thread may call Kill().
    pid_t m_child;
    int m_reportFd;
    int m_controlFd;
    // The owner's alone, but for the reap below.
    std::string m_partialLine;
    bool m_bReady;
    bool m_bForked;  // the agent's process reported in
    bool m_bScriptDone;
    bool m_bEnded;  // the report channel closed
    // Kill() on another thread against the owner's reap: the agent is
    // reaped once, and no signal goes to a reaped agent, whose number the
    // system may have given to another process.
    CManualLock m_reapLock;
    bool m_bFinished GUARDED_BY(m_reapLock);  // the agent was waited for
    std::vector<std::string> m_failures;
    std::set<std::string> m_checkpoints;
    std::vector<std::vector<uint8_t>> m_received;
};

}  // namespace peers
