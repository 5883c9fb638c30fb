/*
 * Plays a scripted agent in a forked child process and judges how it went from the parent. The
 * builder methods append named steps to m_steps, and Start() forks, so the child works on its own
 * copy and steps added later never reach it. The child runs the steps against one
 * StandInAgentSession and reports text lines through a pipe; the parent sends single-byte commands
 * back through a second pipe. In the parent, drain() turns those lines into the flags,
 * checkpoints, frames and failures that the waiting and querying methods consult. A failure while
 * a step is built is kept in m_buildFailure and makes Start() refuse to fork. Finish() asks the
 * child to quit, reaps it and joins the failures into one text.
 */
#include "peers/StandInAgent.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "Common/IPC/IpcTransportTracker.h"
#include "Common/TLV/IPCTLV.h"
#include "Common/TLV/ProxyAuthentication.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/startparameters/StartParameters.h"
#include "support/ChildProcess.h"
#include "support/HexText.h"
#include "support/LeakCheck.h"

namespace peers {

namespace {

// Cuts the text into pairs by position, so "0A1f" gives 0x0A, 0x1F. The digits must be contiguous,
// because a blank would shift the pairs after it; a single character left over at the end is
// dropped.
std::vector<uint8_t> fromHex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

// The bytes of a message's frame; empty with the reason on failure.
std::vector<uint8_t> serialise(const CIPCTLV& message, std::string& failure)
{
    CIpcMessage* frame = nullptr;
    long rc = message.getIpcMessage(frame);
    if (rc != 0 || frame == nullptr) {
        failure = "message id " + std::to_string(static_cast<unsigned int>(message.getMessageId())) +
                  " cannot be serialised (" + hextext::CodeHex(rc) + ")";
        return std::vector<uint8_t>();
    }
    // The bytes are copied out before the frame is destroyed, so a step can keep them long after
    // the message and its frame are gone.
    std::vector<uint8_t> bytes(frame->getBytes(), frame->getBytes() + frame->getFrameLength());
    frame->destroyIpcMessage();
    return bytes;
}

// The agent's process keeps only its own descriptors: a copy of a test's
// socket held open here would hide that the test closed it.
void closeInheritedDescriptors(int keepA, int keepB)
{
    // The numbers are collected first and closed after the walk, because closing descriptors
    // during readdir() would change the very directory being listed.
    std::vector<int> open;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    int dirFd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long fd = strtol(entry->d_name, &end, 10);
        // Only names that are numbers to their last character count, which passes over "." and
        // "..".
        if (end != entry->d_name && *end == '\0') {
            open.push_back(static_cast<int>(fd));
        }
    }
    closedir(dir);
    for (int fd : open) {
        // Standard input, output and error stay open. dirFd appeared in its own listing but
        // closedir() has already closed it.
        if (fd > 2 && fd != keepA && fd != keepB && fd != dirFd) {
            close(fd);
        }
    }
}

}  // namespace

StandInAgent::StandInAgent() : StandInAgent(Options()) {}

// An m_child of -1 stands for an agent that was never started; Kill() and Finish() both test for
// it.
StandInAgent::StandInAgent(const Options& options)
    : m_options(options),
      m_child(-1),
      m_reportFd(-1),
      m_controlFd(-1),
      m_bReady(false),
      m_bForked(false),
      m_bScriptDone(false),
      m_bEnded(false),
      m_bFinished(false)
{}

// Kill() does nothing when Finish() has already reaped the child, so destroying a finished agent
// only closes the parent's two pipe ends.
StandInAgent::~StandInAgent()
{
    Kill();
    if (m_reportFd >= 0) {
        close(m_reportFd);
    }
    if (m_controlFd >= 0) {
        close(m_controlFd);
    }
}

// ---------------------------------------------------------------------------
// The script

StandInAgent& StandInAgent::add(const std::string& what, Step step)
{
    // The name is used in the failure text, where the child puts it in brackets after the step's
    // number, counted from 1.
    m_steps.push_back(ScriptStep{what, std::move(step)});
    return *this;
}

StandInAgent& StandInAgent::Do(const std::string& what, Step step) { return add(what, std::move(step)); }

namespace {

// Waits for the next negotiated client and reports it; with an expected
// grant, a different one fails the step.
std::string claimClient(StandInAgentSession& session, bool checkGrant, uint32_t expected)
{
    const CIpcDepot::CIpcTransportTracker* client = nullptr;
    // The condition stores what it claims, so the pointer that ends the wait is the one used
    // below; claiming again after the wait could yield another client.
    if (!session.RunUntil([&] { return (client = session.ClaimNegotiatedClient()) != nullptr; })) {
        return "no client negotiated";
    }
    session.Report("client", std::to_string(client->getTrackerId()) + " " +
                                 hextext::NumberHex(client->getGrantedBitmap()) + " " +
                                 client->getApplicationName());
    // The comparison is exact: a grant with additional bits fails as well as one with bits
    // lacking.
    if (checkGrant && client->getGrantedBitmap() != expected) {
        return "'" + client->getApplicationName() + "' was granted " +
               hextext::NumberHex(client->getGrantedBitmap());
    }
    return std::string();
}

}  // namespace

StandInAgent& StandInAgent::ExpectClient()
{
    return add("ExpectClient", [](StandInAgentSession& session) { return claimClient(session, false, 0); });
}

StandInAgent& StandInAgent::ExpectClient(uint32_t grantedBitmap)
{
    return add(
        "ExpectClient " + hextext::NumberHex(grantedBitmap),
        [grantedBitmap](StandInAgentSession& session) { return claimClient(session, true, grantedBitmap); });
}

StandInAgent& StandInAgent::ExpectClientGone()
{
    return add("ExpectClientGone", [](StandInAgentSession& session) -> std::string {
        // Zero means that nobody has left yet, so the wait goes on until a nonzero tracker id is
        // returned.
        uint32_t gone = 0;
        if (!session.RunUntil([&] { return (gone = session.TakeDepartedClient()) != 0; })) {
            return "no client went away";
        }
        session.Report("gone", std::to_string(gone));
        return std::string();
    });
}

// The message is serialised here, while the script is built, so the caller may change or destroy
// it afterwards. On failure an empty frame is still queued, but it is never sent because Start()
// refuses to run the script.
StandInAgent& StandInAgent::Send(const CIPCTLV& message, APP_FILTER filter)
{
    std::string failure;
    std::vector<uint8_t> frame = serialise(message, failure);
    if (!failure.empty() && m_buildFailure.empty()) {
        m_buildFailure = "Send: " + failure;
    }
    return SendFrame(frame, filter);
}

StandInAgent& StandInAgent::SendFrame(const std::vector<uint8_t>& frame, APP_FILTER filter)
{
    // Offset 25 is the id byte, the last of the 26-byte header. A shorter frame is labelled id 0,
    // which affects only the step's name.
    std::string what = "Send id " + std::to_string(frame.size() > 25 ? frame[25] : 0);
    return add(what, [frame, filter](StandInAgentSession& session) -> std::string {
        bool sent = false;
        // Two outcomes are told apart: a write that failed, and a write that succeeded without any
        // client being picked by the filter.
        long rc = session.WriteFrame(frame, filter, sent);
        if (rc != 0) {
            return "the depot's write failed (" + hextext::CodeHex(rc) + ")";
        }
        if (!sent) {
            return "no client takes the message";
        }
        return std::string();
    });
}

// Waits until the session can hand over a message with this id, then lets the optional check judge
// it. A Reply() later in the script answers the message through the routing the session remembers.
StandInAgent& StandInAgent::Expect(IPC_MESSAGE_ID id, Check check)
{
    return add("Expect id " + std::to_string(static_cast<unsigned int>(id)),
               [id, check](StandInAgentSession& session) -> std::string {
                   StandInFrame frame;
                   if (!session.RunUntil([&] { return (frame = session.Take(id)) != nullptr; })) {
                       return "no message with this id came";
                   }
                   // The frame is reported before it is checked, so Received() also shows a frame
                   // that the check turns down.
                   session.Report("frame", hextext::ToHex(frame->getBytes(), frame->getFrameLength()));
                   // Without a check, the id alone is enough to pass.
                   return check ? check(*frame) : std::string();
               });
}

// Builds a check that runs later in the child, hence the token captured by value. A mismatch
// returns the token that was found, so the failure text shows what the client really sent.
StandInAgent::Check StandInAgent::StartParametersWithToken(const std::string& token)
{
    return [token](const CIpcMessage& frame) {
        long rc = 0;
        CStartParameters params(rc, frame);
        std::string cookie;
        if (rc != 0 || params.GetSGCookie(cookie) != 0) {
            return std::string("unreadable start parameters");
        }
        return cookie == token ? std::string() : "session token " + cookie;
    };
}

StandInAgent::Check StandInAgent::ProxyAnswerWithUser(const std::string& user)
{
    return [user](const CIpcMessage& frame) {
        long rc = 0;
        CProxyAuthentication answer(rc, frame);
        unsigned char sealed[1024];
        // The length goes in as the buffer's capacity and is then passed on as the size of the
        // sealed data.
        unsigned int length = sizeof(sealed);
        if (rc != 0 || answer.GetEnPrincipal(sealed, length) != 0) {
            return std::string("no proxy user in the answer");
        }
        std::string plain;
        std::string failure = OpenSealed(sealed, length, plain);
        if (!failure.empty()) {
            return "the proxy user: " + failure;
        }
        return plain == user ? std::string() : "proxy user '" + plain + "'";
    };
}

// Returns an empty text on success and otherwise the reason, phrased so that a caller can put a
// subject before it. The output is set only on success.
std::string StandInAgent::OpenSealed(const unsigned char* sealed, unsigned int length, std::string& plain)
{
    IDataCrypt* crypt = nullptr;
    if (CDataCrypt::CreateDataCrypt(crypt) != 0) {
        return "the agent has no session key";
    }
    unsigned char opened[1024] = {};
    // One byte less than the buffer is offered, 1023 of 1024, and the buffer starts zeroed. The
    // result is read as a C string, so even a text without its own NUL ends inside the buffer.
    uint32_t openedLength = sizeof(opened) - 1;
    long rc = crypt->DecryptData(sealed, length, opened, openedLength);
    // Released before the result is looked at, so the failing path gives it back too.
    crypt->DestroyDataCrypt();
    if (rc != 0) {
        return "does not open with the session key";
    }
    // The client seals the terminating NUL too.
    plain = reinterpret_cast<const char*>(opened);
    return std::string();
}

// Serialises the answer now but addresses it when the step runs, because the requester's token and
// ids are known only after an Expect() has taken its request.
StandInAgent& StandInAgent::Reply(const CIPCTLV& message)
{
    std::string failure;
    std::vector<uint8_t> frame = serialise(message, failure);
    if (!failure.empty() && m_buildFailure.empty()) {
        m_buildFailure = "Reply: " + failure;
    }
    return add("Reply id " + std::to_string(static_cast<unsigned int>(message.getMessageId())),
               [frame](StandInAgentSession& session) -> std::string {
                   if (!session.HasLastRouting()) {
                       return "nothing to answer (no Expect before)";
                   }
                   // The captured frame is constant inside the step, so the routing is written
                   // into a copy. Its fixed offsets rely on a whole header, which holds because a
                   // message that could not be serialised keeps Start() from forking.
                   std::vector<uint8_t> reply = frame;
                   const CIpcResponseInfo& routing = session.LastRouting();
                   uint64_t token = routing.GetRequesterToken();
                   // The token fills bytes 8 to 15, lowest byte first: 0x0102 puts 0x02 at offset
                   // 8 and 0x01 at offset 9. The request id follows at 16 and the tracker id at 20
                   // in the same order.
                   for (int i = 0; i < 8; ++i) {
                       reply[8 + i] = static_cast<uint8_t>(token >> (8 * i));
                   }
                   for (int i = 0; i < 4; ++i) {
                       reply[16 + i] = static_cast<uint8_t>(routing.GetRequestId() >> (8 * i));
                       reply[20 + i] = static_cast<uint8_t>(routing.GetTrackerId() >> (8 * i));
                   }
                   // The flag is added to the type rather than replacing it; with bit 7 as the
                   // flag, type 0x05 becomes 0x85.
                   reply[24] = static_cast<uint8_t>(reply[24] | CIpcMessage::RESPONSE_FLAG);
                   bool sent = false;
                   long rc = session.WriteFrame(reply, APP_FILTER_ALL, sent);
                   if (rc != 0) {
                       return "the depot's write failed (" + hextext::CodeHex(rc) + ")";
                   }
                   return sent ? std::string() : "the requester is gone";
               });
}

StandInAgent& StandInAgent::ExchangeKey(VPN_TUNNEL_SCOPE scope)
{
    return add("ExchangeKey", [scope](StandInAgentSession& session) { return session.ExchangeKey(scope); });
}

// Adds two steps, an Expect() and a Reply(), so the step numbers in later failure texts move on by
// two.
StandInAgent& StandInAgent::AnswerState(STATE state)
{
    long rc = 0;
    CStateTlv answer(rc);
    if (rc == 0) {
        rc = answer.setSessionState(state);
    }
    if (rc != 0 && m_buildFailure.empty()) {
        m_buildFailure = "AnswerState: " + hextext::CodeHex(rc);
    }
    return Expect(MESSAGE_ID_STATE).Reply(answer);
}

// Takes the request itself, then sends only the first bytes of the answer, so the client is left
// with an incomplete frame.
StandInAgent& StandInAgent::ReplyPartially(IPC_MESSAGE_ID id, const CIPCTLV& message, size_t bytes)
{
    std::string failure;
    std::vector<uint8_t> frame = serialise(message, failure);
    if (!failure.empty() && m_buildFailure.empty()) {
        m_buildFailure = "ReplyPartially: " + failure;
    }
    // A part as long as the frame would be a complete answer, and a longer one would read past the
    // frame's end when the step copies it.
    if (bytes >= frame.size() && m_buildFailure.empty()) {
        m_buildFailure = "ReplyPartially: the part is the whole frame";
    }
    Expect(id);
    return add("ReplyPartially", [frame, bytes](StandInAgentSession& session) -> std::string {
        std::vector<uint8_t> part(frame.begin(), frame.begin() + static_cast<long>(bytes));
        const CIpcResponseInfo& routing = session.LastRouting();
        // The routing is filled in only when the part holds the whole 26-byte header. Of a 40-byte
        // frame, a part of 30 gets its routing and 4 payload bytes, while a part of 10 goes out as
        // serialised, since writing at offset 16 would overrun it.
        for (int i = 0; i < 8 && part.size() >= 26; ++i) {
            part[8 + i] = static_cast<uint8_t>(routing.GetRequesterToken() >> (8 * i));
        }
        for (int i = 0; i < 4 && part.size() >= 26; ++i) {
            part[16 + i] = static_cast<uint8_t>(routing.GetRequestId() >> (8 * i));
            part[20 + i] = static_cast<uint8_t>(routing.GetTrackerId() >> (8 * i));
        }
        if (part.size() >= 26) {
            part[24] = static_cast<uint8_t>(part[24] | CIpcMessage::RESPONSE_FLAG);
        }
        return session.WriteRawToClient(part);
    });
}

StandInAgent& StandInAgent::AnswerConnectData(const std::string& responseString,
                                              const std::string& configCookie)
{
    // The arguments are captured by value because the step runs in the child, long after this call
    // has returned.
    return add("AnswerConnectData", [responseString, configCookie](StandInAgentSession& session) {
        return session.AnswerConnectData(responseString, configCookie);
    });
}

StandInAgent& StandInAgent::AnswerConnectHost(bool connectContinue, const std::string& primaryAddress)
{
    return add("AnswerConnectHost", [connectContinue, primaryAddress](StandInAgentSession& session) {
        return session.AnswerConnectHost(connectContinue, primaryAddress);
    });
}

StandInAgent& StandInAgent::AnswerConnectHost(const StandInAgentSession::ConnectHostAnswer& answer)
{
    return add("AnswerConnectHost",
               [answer](StandInAgentSession& session) { return session.AnswerConnectHost(answer); });
}

// Lets the test follow the script's progress: Reached() turns true for exactly this name once the
// parent has read the report.
StandInAgent& StandInAgent::Checkpoint(const std::string& name)
{
    return add("Checkpoint " + name, [name](StandInAgentSession& session) -> std::string {
        session.Report("checkpoint", name);
        return std::string();
    });
}

namespace {

std::string AwaitGo(StandInAgentSession& session)
{
    // Go and quit can arrive in one read: go counts if it came at all.
    bool go = false;
    // The quit command ends the wait as well, so a test that calls Finish() without Go() gets its
    // failure at once instead of sitting out the limit.
    bool heard = session.RunUntil([&] {
        go = session.GoReceived();
        return go || session.QuitReceived();
    });
    if (!heard) {
        return "the test did not say go";
    }
    return go ? std::string() : "the test finished before it said go";
}

}  // namespace

StandInAgent& StandInAgent::WaitForGo()
{
    return add("WaitForGo", AwaitGo);
}

// The checkpoint is reported only after the message is there. A test can therefore wait for
// Reached(checkpoint), act while the request is unanswered by this step, and then call Go().
StandInAgent& StandInAgent::HoldUntilGo(IPC_MESSAGE_ID id, const std::string& checkpoint)
{
    return add("HoldUntilGo " + checkpoint, [id, checkpoint](StandInAgentSession& session) -> std::string {
        if (!session.RunUntil([&] { return session.Holds(id); })) {
            return "no message " + std::to_string(static_cast<unsigned>(id)) + " came to hold";
        }
        session.Report("checkpoint", checkpoint);
        return AwaitGo(session);
    });
}

// ---------------------------------------------------------------------------
// Running

bool StandInAgent::Start()
{
    // The reason is not lost: with no child started, Finish() returns m_buildFailure.
    if (!m_buildFailure.empty()) {
        return false;
    }
    // The report pipe runs from child to parent, the control pipe from parent to child.
    int report[2];
    int control[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        m_buildFailure = std::string("pipe: ") + strerror(errno);
        return false;
    }
    if (pipe2(control, O_CLOEXEC) != 0) {
        m_buildFailure = std::string("pipe: ") + strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child < 0) {
        m_buildFailure = std::string("fork: ") + strerror(errno);
        close(report[0]);
        close(report[1]);
        close(control[0]);
        close(control[1]);
        return false;
    }
    if (child == 0) {
        close(report[0]);
        close(control[1]);
        // Does not return: the child leaves through _exit(), so it never runs the parent's code
        // below.
        runChild(report[1], control[0]);
    }
    // The parent must give up its copy of the writing end. While any copy is open, read() cannot
    // report the end of the channel, and m_bEnded would never be set.
    close(report[1]);
    close(control[0]);
    m_child = child;
    m_reportFd = report[0];
    m_controlFd = control[1];
    // Non-blocking, so drain() can empty the pipe and come back instead of hanging in read().
    fcntl(m_reportFd, F_SETFL, fcntl(m_reportFd, F_GETFL) | O_NONBLOCK);

    long long deadline = testproc::NowMs() + m_options.limitMs;
    // With listenAfterGo the child opens its session only after Go(), which the test cannot send
    // before this returns; the "forked" report is therefore enough in that case.
    while (!m_bReady && !(m_options.listenAfterGo && m_bForked) && !m_bEnded && m_failures.empty() &&
           testproc::NowMs() < deadline) {
        drain(deadline);
    }
    // On false the child may still be running; Finish() or the destructor then deals with it.
    return m_bReady || (m_options.listenAfterGo && m_bForked);
}

// Needed after Go() when listenAfterGo is set, since Start() then returns before the agent has
// opened. If the agent is ready already, this returns immediately.
bool StandInAgent::WaitReady()
{
    long long deadline = testproc::NowMs() + m_options.limitMs;
    while (!m_bReady && !m_bEnded && m_failures.empty() && testproc::NowMs() < deadline) {
        drain(deadline);
    }
    return m_bReady;
}

// The reap is bounded: the agent is killed.
void StandInAgent::Kill()
{
    CManualLockGuard hold(m_reapLock);
    // Without a child the id is -1, and kill() with -1 would signal every process the caller may
    // signal. After a reap the id may belong to another process, so m_bFinished is tested and set
    // under the same lock as in reap().
    if (m_child <= 0 || m_bFinished) {
        return;
    }
    kill(m_child, SIGKILL);
    int status = 0;
    testproc::Reap(m_child, status);
    m_bFinished = true;
}

// Bounded: the agent has ended (its report channel closed) or is killed.
bool StandInAgent::reap(int& status)
{
    // Kill() may have reaped the child first. In that case this returns false with a status of 0,
    // which says nothing about how the agent ended.
    CManualLockGuard hold(m_reapLock);
    status = 0;
    if (m_bFinished) {
        return false;
    }
    testproc::Reap(m_child, status);
    m_bFinished = true;
    return true;
}

void StandInAgent::Go()
{
    // Before Start() there is no control pipe, and the call has no effect.
    if (m_controlFd >= 0) {
        char c = 'g';
        ssize_t ignored = write(m_controlFd, &c, 1);
        (void)ignored;
    }
}

bool StandInAgent::Reached(const std::string& name)
{
    // A deadline of 0 has long passed, so this takes the lines already in the pipe and does not
    // wait. False can thus mean "not yet", and a test may ask again.
    drain(0);
    return m_checkpoints.count(name) != 0;
}

std::vector<std::vector<uint8_t>> StandInAgent::Received()
{
    drain(0);
    return m_received;
}

std::string StandInAgent::Finish()
{
    if (m_child <= 0) {
        return m_buildFailure.empty() ? "the agent was not started" : m_buildFailure;
    }
    bool finished = false;
    {
        // The lock is held only for this look. Holding it during the wait below would keep Kill()
        // from ending an agent that hangs.
        CManualLockGuard hold(m_reapLock);
        finished = m_bFinished;
    }
    if (!finished) {
        // The child serves its clients even after the last step, so it needs this quit command to
        // leave its loop.
        if (m_controlFd >= 0) {
            char c = 'q';
            ssize_t ignored = write(m_controlFd, &c, 1);
            (void)ignored;
        }
        // Every step waits at most the limit; the end follows the last one.
        long long deadline =
            testproc::NowMs() + static_cast<long long>(m_steps.size() + 2) * m_options.limitMs;
        // The deadline allows two limits beyond the steps: 4 steps with a limit of 1000 ms give
        // 6000 ms.
        while (!m_bEnded && testproc::NowMs() < deadline) {
            drain(deadline);
        }
        if (!m_bEnded) {
            // This also reaps the child, so the reap() below returns false; the failure added next
            // keeps that from being taken for a kill from elsewhere.
            Kill();
            m_failures.push_back("the agent did not end");
        }
        int status = 0;
        if (!reap(status)) {
            if (m_failures.empty()) {
                m_failures.push_back("the agent was killed while Finish() waited for its end");
            }
        } else if (m_failures.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            // Reached only when nothing else was reported. A failed step makes the child exit with
            // 1, and naming that status too would only repeat the failure.
            m_failures.push_back("the agent ended abnormally (status " + std::to_string(status) + ")");
        }
        if (m_failures.empty() && !m_bScriptDone) {
            m_failures.push_back("the script did not end");
        }
    }
    // A further call finds m_bFinished set, skips the wait and builds its text from the same list.
    std::string text;
    for (const std::string& failure : m_failures) {
        text += (text.empty() ? "" : "; ") + failure;
    }
    return text;
}

// Reads everything available and handles each complete line. It waits for more only if this call
// has handled no line and the deadline is still ahead, so callers loop on their own condition.
void StandInAgent::drain(long long deadlineMs)
{
    bool gotLines = false;
    while (!m_bEnded) {
        char buffer[4096];
        ssize_t n = read(m_reportFd, buffer, sizeof(buffer));
        if (n > 0) {
            m_partialLine.append(buffer, static_cast<size_t>(n));
            size_t end;
            // A read can end in the middle of a line. If "checkpo" arrives first and "int a\nfra"
            // next, one line "checkpoint a" is handled and "fra" stays for the following read.
            while ((end = m_partialLine.find('\n')) != std::string::npos) {
                std::string line = m_partialLine.substr(0, end);
                m_partialLine.erase(0, end + 1);
                handleLine(line);
                gotLines = true;
            }
            continue;
        }
        if (n == 0) {
            // End of file means that no writing end is left open, which is how the parent learns
            // that the child is over.
            m_bEnded = true;
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        // Nothing more there: wait only when asked to and nothing came yet.
        long long left = deadlineMs - testproc::NowMs();
        if (gotLines || left <= 0) {
            return;
        }
        // One wait lasts at most a second, which also keeps the value within an int; the loop then
        // reads again and works out the time left anew.
        pollfd p = {m_reportFd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    }
}

void StandInAgent::handleLine(const std::string& line)
{
    // Only the first blank separates the kind from its text, so "fail step 2 (Expect id 5): ..."
    // keeps the blanks of its message. A line without a blank is all kind, with an empty text.
    size_t blank = line.find(' ');
    std::string kind = line.substr(0, blank);
    std::string text = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (kind == "ready") {
        m_bReady = true;
    } else if (kind == "forked") {
        m_bForked = true;
    } else if (kind == "done") {
        m_bScriptDone = true;
    } else if (kind == "fail") {
        m_failures.push_back(text);
    } else if (kind == "checkpoint") {
        m_checkpoints.insert(text);
    } else if (kind == "frame") {
        m_received.push_back(fromHex(text));
    }
}

void StandInAgent::runChild(int reportFd, int controlFd)
{
    // Both pipe ends must be spared, as they are the only link to the test.
    closeInheritedDescriptors(reportFd, controlFd);
    // The test must be able to die without the agent living on: a broken
    // report channel ends the agent.
    signal(SIGPIPE, SIG_DFL);
    fcntl(controlFd, F_SETFL, fcntl(controlFd, F_GETFL) | O_NONBLOCK);

    bool failed = false;
    {
        // The inner block destroys the session before the leak check below, so what it owns is not
        // counted as leaked.
        StandInAgentSession session(m_options, reportFd, controlFd);
        session.Report("forked", "");
        if (m_options.listenAfterGo) {
            // Waits for the test's go (or its end) before taking the port.
            while (!session.GoReceived() && !session.QuitReceived()) {
                pollfd p = {controlFd, POLLIN, 0};
                // The wait ends as soon as a command arrives; the timeout merely makes the loop
                // look at both flags again.
                poll(&p, 1, 1000);
            }
        }
        std::string why = session.Open();
        if (!why.empty()) {
            session.Report("fail", "the agent did not start: " + why);
            // The report is written first, so the parent gives this reason rather than the exit
            // status.
            _exit(2);
        }
        // Releases Start() or WaitReady() in the parent; from here on the steps and the test run
        // side by side.
        session.Report("ready", "");
        for (size_t i = 0; i < m_steps.size(); ++i) {
            std::string failure = m_steps[i].run(session);
            if (!failure.empty()) {
                session.Report("fail",
                               "step " + std::to_string(i + 1) + " (" + m_steps[i].what + "): " + failure);
                failed = true;
                // Later steps build on earlier ones, such as a Reply() on its Expect(), so the
                // first failure ends the script.
                break;
            }
        }
        // Sent after a failed step too: it says that the steps are over, not that they passed.
        session.Report("done", "");
        // The clients are served on until the test is done with them.
        while (!session.QuitReceived()) {
            session.RunStep();
        }
        session.Close();
    }
    testsupport::CheckLeaksBeforeExit();
    // Leaves without the exit handlers and static destructors inherited from the test process,
    // which must run only there.
    _exit(failed ? 1 : 0);
}

}  // namespace peers
