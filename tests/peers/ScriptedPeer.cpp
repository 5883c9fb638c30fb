/*
 * Plays the server side of a TCP conversation in a forked child, so that a test can hold its
 * client to exact bytes. The builder calls append steps to m_steps; Start forks with the steps
 * added so far and returns once the child has sent its port over the status pipe. The child runs
 * the steps in order on one current connection, and the first step that fails writes its reason to
 * the report pipe and ends the child. Finish reads that pipe to its end and reaps the child; an
 * empty result means the whole script ran. The functions at the end build the hex text that the
 * steps take.
 */
#include "peers/ScriptedPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/ChildProcess.h"
#include "support/HexText.h"
#include "support/LeakCheck.h"

namespace peers {

namespace {

// Magic 4, header length 2, payload length 2, token 8, request id 4, tracker id 4, type 1 and id 1
// make 26 bytes, in the order RawHeader writes them.
const size_t kHeaderLength = 26;

std::vector<int> parsePattern(const std::string& text)
{
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\t') {
            compact += c;
        }
    }
    if (compact.size() % 2 != 0) {
        throw std::invalid_argument("odd hex text: " + text);
    }
    std::vector<int> bytes;
    for (size_t i = 0; i < compact.size(); i += 2) {
        std::string pair = compact.substr(i, 2);
        if (pair == "??") {
            bytes.push_back(-1);
            continue;
        }
        char* end = nullptr;
        long value = strtol(pair.c_str(), &end, 16);
        // strtol stops at the first character it cannot use: for "4G" end points at the G, not at
        // the terminator.
        if (end == nullptr || *end != '\0') {
            throw std::invalid_argument("not hex: " + pair);
        }
        bytes.push_back(static_cast<int>(value));
    }
    return bytes;
}

// The reverse of parsePattern, wildcards included; used in failure messages and by Frame.
std::string patternText(const std::vector<int>& pattern)
{
    std::string text;
    // Room for the eight hex digits of a full int and the terminator, since %02X sets only the
    // least width.
    char pair[9];
    for (int b : pattern) {
        if (b < 0) {
            text += "??";
        } else {
            snprintf(pair, sizeof(pair), "%02X", b);
            text += pair;
        }
    }
    return text;
}

// Waits for the descriptor; false after the limit or on a poll failure.
bool waitFor(int fd, short events, long long deadline)
{
    for (;;) {
        // Worked out anew each round, so a poll cut short by a signal does not lengthen the wait.
        long long left = deadline - testproc::NowMs();
        if (left <= 0) {
            return false;
        }
        pollfd p;
        p.fd = fd;
        p.events = events;
        p.revents = 0;
        int rc = poll(&p, 1, static_cast<int>(left));
        if (rc > 0) {
            // A hang-up or socket error also counts as ready; the caller's next read, send or
            // accept then tells what happened.
            return true;
        }
        if (rc < 0 && errno != EINTR) {
            return false;
        }
    }
}

// The script's process: everything it says goes to the report pipe.
class Child {
public:
    Child(int reportFd, int limitMs) : m_report(reportFd), m_limitMs(limitMs) {}

    // Steps are counted from 1 in the report, so index 0 reads "step 1". _exit leaves out the exit
    // handlers and stream buffers that the child inherited from the test process.
    [[noreturn]] void fail(size_t step, const std::string& what)
    {
        std::string text = "step " + std::to_string(step + 1) + ": " + what;
        ssize_t ignored = write(m_report, text.data(), text.size());
        (void)ignored;
        _exit(1);
    }

    // Counts from the moment of the call. Callers take it once and keep it for their whole loop,
    // so a client that trickles bytes cannot stretch the limit.
    long long deadline() const { return testproc::NowMs() + m_limitMs; }

    // Reads exactly count bytes; the reason on failure.
    bool readExact(int fd, size_t count, std::vector<uint8_t>& out, std::string& why)
    {
        out.clear();
        long long until = deadline();
        while (out.size() < count) {
            if (!waitFor(fd, POLLIN, until)) {
                why = "timed out after " + std::to_string(out.size()) + " of " + std::to_string(count) +
                      " bytes (got " + Hex(out) + ")";
                return false;
            }
            uint8_t buffer[65536];
            // Asks for no more than is still missing, so bytes that belong to the next step stay
            // in the socket. With 10 wanted and 4 read, the next read asks for 6.
            size_t want = count - out.size();
            if (want > sizeof(buffer)) {
                want = sizeof(buffer);
            }
            ssize_t n = read(fd, buffer, want);
            if (n == 0) {
                why = "the client closed after " + std::to_string(out.size()) + " of " +
                      std::to_string(count) + " bytes (got " + Hex(out) + ")";
                return false;
            }
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                why = std::string("read failed: ") + strerror(errno);
                return false;
            }
            out.insert(out.end(), buffer, buffer + n);
        }
        return true;
    }

    // Sends all the bytes; the reason is in why on failure. send may take only a part, so sent
    // marks where the next call goes on.
    bool sendAll(int fd, const std::vector<uint8_t>& bytes, std::string& why)
    {
        size_t sent = 0;
        long long until = deadline();
        while (sent < bytes.size()) {
            // With MSG_NOSIGNAL a client that has gone gives an error that can be reported, where
            // SIGPIPE would kill the child without a word.
            ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                if (!waitFor(fd, POLLOUT, until)) {
                    why = "timed out sending";
                    return false;
                }
                continue;
            }
            why = std::string("send failed: ") + strerror(errno);
            return false;
        }
        return true;
    }

private:
    // The write end of the report pipe.
    int m_report;
    // Milliseconds allowed for each deadline, not for the whole script.
    int m_limitMs;
};

// The lengths must agree; a negative pattern entry accepts whatever byte stands there.
bool matches(const std::vector<int>& pattern, const std::vector<uint8_t>& bytes)
{
    if (pattern.size() != bytes.size()) {
        return false;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (pattern[i] >= 0 && pattern[i] != bytes[i]) {
            return false;
        }
    }
    return true;
}

// Appends the low size bytes of value, lowest first: 0x1234 with size 2 gives 34 12.
void putLe(std::vector<uint8_t>& out, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

ScriptedPeer::ScriptedPeer() : ScriptedPeer(Options()) {}

ScriptedPeer::ScriptedPeer(const Options& options)
    : m_options(options), m_child(-1), m_reportFd(-1), m_goFd(-1), m_port(0), m_finished(false)
{}

ScriptedPeer::~ScriptedPeer()
{
    // Once Finish has reaped the child its pid may belong to another process, so it is signalled
    // only before that. Reaping after the kill leaves no zombie behind.
    if (m_child > 0 && !m_finished) {
        kill(m_child, SIGKILL);
        int status = 0;
        testproc::Reap(m_child, status);
    }
    if (m_reportFd >= 0) {
        close(m_reportFd);
    }
    if (m_goFd >= 0) {
        close(m_goFd);
    }
}

// The peer itself is returned, so that a script can be written as one chain of calls.
ScriptedPeer& ScriptedPeer::add(Step step)
{
    m_steps.push_back(std::move(step));
    return *this;
}

// May appear more than once: a later Accept replaces the current connection.
ScriptedPeer& ScriptedPeer::Accept()
{
    Step step;
    step.kind = Step::ACCEPT;
    return add(step);
}

ScriptedPeer& ScriptedPeer::Expect(const std::string& hexPattern)
{
    Step step;
    step.kind = Step::EXPECT;
    step.pattern = parsePattern(hexPattern);
    return add(step);
}

// Each byte becomes an entry from 0 to 255, so nothing here acts as a wildcard.
ScriptedPeer& ScriptedPeer::ExpectBytes(const std::vector<uint8_t>& bytes)
{
    Step step;
    step.kind = Step::EXPECT;
    step.pattern.assign(bytes.begin(), bytes.end());
    return add(step);
}

// The pattern covers header and payload together. How much is read depends on the length in the
// received header, not on the pattern, so a frame of the wrong size is still shown whole in the
// failure.
ScriptedPeer& ScriptedPeer::ExpectFrame(const std::string& hexPattern)
{
    Step step;
    step.kind = Step::EXPECT_FRAME;
    step.pattern = parsePattern(hexPattern);
    return add(step);
}

// Passes only if the client ends the connection without sending anything more.
ScriptedPeer& ScriptedPeer::ExpectEnd()
{
    Step step;
    step.kind = Step::EXPECT_END;
    return add(step);
}

// Takes count bytes off the connection without looking at their values.
ScriptedPeer& ScriptedPeer::Read(size_t count)
{
    Step step;
    step.kind = Step::READ;
    step.count = count;
    return add(step);
}

ScriptedPeer& ScriptedPeer::Send(const std::string& hex) { return SendBytes(Bytes(hex)); }

ScriptedPeer& ScriptedPeer::SendBytes(const std::vector<uint8_t>& bytes)
{
    Step step;
    step.kind = Step::SEND;
    step.bytes = bytes;
    return add(step);
}

// Answers the frame that the latest ExpectFrame step read. type is given without the high bit,
// which is added on sending: 0x01 goes out as 0x81.
ScriptedPeer& ScriptedPeer::Reply(uint8_t type, uint8_t id, const std::string& payloadHex)
{
    Step step;
    step.kind = Step::REPLY;
    step.type = type;
    step.id = id;
    step.bytes = Bytes(payloadHex);
    return add(step);
}

// Holds the script until the test calls Go.
ScriptedPeer& ScriptedPeer::WaitForGo()
{
    Step step;
    step.kind = Step::WAIT_GO;
    return add(step);
}

ScriptedPeer& ScriptedPeer::Close()
{
    Step step;
    step.kind = Step::CLOSE;
    return add(step);
}

ScriptedPeer& ScriptedPeer::Abort()
{
    Step step;
    step.kind = Step::ABORT;
    return add(step);
}

bool ScriptedPeer::Start()
{
    int status[2];
    int report[2];
    int go[2];
    if (pipe2(status, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) {
        m_startFailure = std::string("pipe: ") + strerror(errno);
        return false;
    }
    // Output still buffered at the fork would be copied into the child, so it is written out
    // first.
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child < 0) {
        m_startFailure = std::string("fork: ") + strerror(errno);
        return false;
    }
    if (child == 0) {
        // The child drops the test's ends. If it kept go[1] open, a read in WaitForGo could not
        // see the end of the pipe when the test goes away.
        close(status[0]);
        close(report[0]);
        close(go[1]);
        // The status pipe carries "P<port>" once listening; the report pipe
        // the verdict.
        m_reportFd = report[1];
        // Ends in _exit, so the child does not run on into the parent's half below.
        runChild(status[1], go[0]);
    }
    // Finish reads the report pipe until its end, which comes only when no write end is left open,
    // this process's copy included.
    close(status[1]);
    close(report[1]);
    close(go[0]);
    m_child = child;
    m_reportFd = report[0];
    m_goFd = go[1];

    std::string line;
    char c;
    long long until = testproc::NowMs() + m_options.limitMs;
    // Read byte by byte up to the newline. The loop also stops at the time limit or when the child
    // dies and its end of the pipe closes; line then holds whatever came.
    while (waitFor(status[0], POLLIN, until)) {
        ssize_t n = read(status[0], &c, 1);
        if (n <= 0) {
            break;
        }
        if (c == '\n') {
            break;
        }
        line += c;
    }
    close(status[0]);
    // "P40000" gives port 40000. A line that starts with E carries the child's reason and is kept
    // as the failure text.
    if (line.size() > 1 && line[0] == 'P') {
        m_port = static_cast<uint16_t>(atoi(line.c_str() + 1));
        return true;
    }
    m_startFailure = line.empty() ? "the peer did not start" : line;
    return false;
}

// Each call puts one byte in the pipe and each WaitForGo step takes one out, so a Go that comes
// before its step is not lost. Does nothing when there is no pipe.
void ScriptedPeer::Go()
{
    if (m_goFd >= 0) {
        char c = 'g';
        ssize_t ignored = write(m_goFd, &c, 1);
        (void)ignored;
    }
}

std::string ScriptedPeer::Finish()
{
    // No child means that Start was not called, or that it failed at the pipes or the fork.
    if (m_child <= 0) {
        return m_startFailure.empty() ? "the peer was not started" : m_startFailure;
    }
    std::string text;
    char buffer[512];
    // The end of the pipe comes when the child exits, so this blocks until the script is over.
    // Reading before reaping also keeps a long report from stalling the child on a full pipe.
    for (;;) {
        ssize_t n = read(m_reportFd, buffer, sizeof(buffer));
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    int status = 0;
    testproc::Reap(m_child, status);
    // Tells the destructor that the pid is no longer ours to kill.
    m_finished = true;
    if (!m_startFailure.empty()) {
        return m_startFailure + (text.empty() ? "" : " / " + text);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return text;
    }
    // A child killed by a signal, for example, had no chance to write a reason.
    if (text.empty()) {
        text = "the peer ended abnormally (status " + std::to_string(status) + ")";
    }
    return text;
}

void ScriptedPeer::runChild(int statusFd, int goFd)
{
    Child child(m_reportFd, m_options.limitMs);
    // Reports a failure from before the child listens, in the "E" line that Start waits for. It
    // reads errno, so it must be called right after the call that failed.
    auto startFailure = [&](const std::string& what) {
        std::string text = "E" + what + ": " + strerror(errno) + "\n";
        ssize_t ignored = write(statusFd, text.data(), text.size());
        (void)ignored;
        _exit(2);
    };

    // The groups come before the user: once setuid has given up root, the process may no longer
    // change them. setgroups also drops the supplementary groups inherited from the test.
    if (m_options.runAsGid >= 0) {
        gid_t gid = static_cast<gid_t>(m_options.runAsGid);
        if (setgroups(1, &gid) != 0 || setgid(gid) != 0) {
            startFailure("setgid");
        }
    }
    if (m_options.runAsUid >= 0 && setuid(static_cast<uid_t>(m_options.runAsUid)) != 0) {
        startFailure("setuid");
    }

    // A numeric IPv6 address contains a colon and an IPv4 one does not.
    bool ipv6 = m_options.address.find(':') != std::string::npos;
    int listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        startFailure("socket");
    }
    int on = 1;
    // Lets a fixed port be bound again while connections of an earlier peer are still in
    // TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Set on the listener before listen, because accepted sockets inherit the size and the TCP
    // window is settled while the connection is being made.
    if (m_options.receiveBuffer > 0) {
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &m_options.receiveBuffer,
                   sizeof(m_options.receiveBuffer));
    }
    sockaddr_storage address;
    memset(&address, 0, sizeof(address));
    socklen_t length;
    if (ipv6) {
        sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(m_options.port);
        if (inet_pton(AF_INET6, m_options.address.c_str(), &in6.sin6_addr) != 1) {
            startFailure("address " + m_options.address);
        }
        length = sizeof(in6);
    } else {
        sockaddr_in& in4 = reinterpret_cast<sockaddr_in&>(address);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(m_options.port);
        if (inet_pton(AF_INET, m_options.address.c_str(), &in4.sin_addr) != 1) {
            startFailure("address " + m_options.address);
        }
        length = sizeof(in4);
    }
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        startFailure("bind to port " + std::to_string(m_options.port));
    }
    if (listen(listener, 8) != 0) {
        startFailure("listen");
    }
    // With port 0 in the options the kernel picks the port, so the real one is asked for after the
    // bind.
    length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    uint16_t port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                               : reinterpret_cast<sockaddr_in&>(address).sin_port);
    // Sent only after listen, so a client that connects as soon as Start returns is queued even if
    // the script has not reached its Accept.
    std::string ready = "P" + std::to_string(port) + "\n";
    ssize_t ignored = write(statusFd, ready.data(), ready.size());
    (void)ignored;
    close(statusFd);

    // -1 stands for no connection. Close and Abort set it back, but leave lastFrame as it was.
    int connection = -1;
    std::vector<uint8_t> lastFrame;
    std::string why;
    for (size_t i = 0; i < m_steps.size(); ++i) {
        const Step& step = m_steps[i];
        // Accept and WaitForGo are the steps that can run without a client; the others would work
        // on descriptor -1.
        if (step.kind != Step::ACCEPT && step.kind != Step::WAIT_GO && connection < 0) {
            child.fail(i, "no connection (missing Accept?)");
        }
        switch (step.kind) {
            case Step::ACCEPT: {
                if (!waitFor(listener, POLLIN, child.deadline())) {
                    child.fail(i, "no client connected");
                }
                // The earlier connection stays open until the next client is there, and is closed
                // just before that one is accepted.
                if (connection >= 0) {
                    close(connection);
                }
                connection = accept(listener, nullptr, nullptr);
                if (connection < 0) {
                    child.fail(i, std::string("accept failed: ") + strerror(errno));
                }
                break;
            }
            case Step::EXPECT: {
                std::vector<uint8_t> got;
                if (!child.readExact(connection, step.pattern.size(), got, why)) {
                    child.fail(i, "expected " + patternText(step.pattern) + ": " + why);
                }
                if (!matches(step.pattern, got)) {
                    child.fail(i, "expected " + patternText(step.pattern) + ", got " + Hex(got));
                }
                break;
            }
            case Step::EXPECT_FRAME: {
                std::vector<uint8_t> header;
                if (!child.readExact(connection, kHeaderLength, header, why)) {
                    child.fail(i, "expected frame " + patternText(step.pattern) + ": " + why);
                }
                // The payload length is at offsets 6 and 7, low byte first: 2C 01 means 0x012C,
                // 300 bytes.
                size_t payload = header[6] | (static_cast<size_t>(header[7]) << 8);
                std::vector<uint8_t> body;
                // Header and body each get a full time limit, as readExact takes its own deadline.
                // An empty payload needs no read.
                if (payload > 0 && !child.readExact(connection, payload, body, why)) {
                    child.fail(i, "expected frame " + patternText(step.pattern) + ", header " + Hex(header) +
                                      ": " + why);
                }
                lastFrame = header;
                lastFrame.insert(lastFrame.end(), body.begin(), body.end());
                if (!matches(step.pattern, lastFrame)) {
                    child.fail(i, "expected frame " + patternText(step.pattern) + ", got " + Hex(lastFrame));
                }
                break;
            }
            case Step::EXPECT_END: {
                std::vector<uint8_t> extra;
                long long until = child.deadline();
                // Stray bytes are gathered until the connection ends, so that the failure can show
                // all of them and not just the first read.
                for (;;) {
                    if (!waitFor(connection, POLLIN, until)) {
                        child.fail(i, "the client did not close (received " + Hex(extra) + ")");
                    }
                    uint8_t buffer[4096];
                    ssize_t n = read(connection, buffer, sizeof(buffer));
                    if (n > 0) {
                        extra.insert(extra.end(), buffer, buffer + n);
                        continue;
                    }
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    break;  // end of stream or reset
                }
                if (!extra.empty()) {
                    child.fail(i, "expected the end, got " + Hex(extra));
                }
                break;
            }
            case Step::READ: {
                std::vector<uint8_t> got;
                if (!child.readExact(connection, step.count, got, why)) {
                    child.fail(i, "read: " + why);
                }
                break;
            }
            case Step::SEND:
                if (!child.sendAll(connection, step.bytes, why)) {
                    child.fail(i, why);
                }
                break;
            case Step::REPLY: {
                // Only ExpectFrame fills lastFrame; bytes taken by Expect or Read cannot be
                // replied to.
                if (lastFrame.size() < kHeaderLength) {
                    child.fail(i, "nothing to reply to");
                }
                // The three ids are zero at first and then overwritten: 16 bytes from offset 8
                // hold the token (8), request id (4) and tracker id (4).
                std::vector<uint8_t> frame =
                    Bytes(RawHeader("524D4C56", 26, static_cast<uint16_t>(step.bytes.size()), 0, 0, 0,
                                    static_cast<uint8_t>(step.type | 0x80), step.id));
                // Token, request id and tracker id come back as they were sent.
                memcpy(frame.data() + 8, lastFrame.data() + 8, 16);
                frame.insert(frame.end(), step.bytes.begin(), step.bytes.end());
                if (!child.sendAll(connection, frame, why)) {
                    child.fail(i, why);
                }
                break;
            }
            case Step::WAIT_GO: {
                if (!waitFor(goFd, POLLIN, child.deadline())) {
                    child.fail(i, "the test never said go");
                }
                char c;
                // A read of 0 bytes means that the test closed its end without saying go.
                if (read(goFd, &c, 1) != 1) {
                    child.fail(i, "the test went away");
                }
                break;
            }
            case Step::CLOSE:
                close(connection);
                connection = -1;
                break;
            case Step::ABORT: {
                // Lingering switched on with a time of zero makes close send a reset, where Close
                // ends the stream in the ordinary way.
                linger hard;
                hard.l_onoff = 1;
                hard.l_linger = 0;
                setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
                close(connection);
                connection = -1;
                break;
            }
        }
    }
    if (connection >= 0) {
        close(connection);
    }
    close(listener);
    // _exit runs no exit handlers, so this check has to be called by hand first.
    testsupport::CheckLeaksBeforeExit();
    _exit(0);
}

// ---------------------------------------------------------------------------

std::vector<uint8_t> Bytes(const std::string& hex)
{
    // Shares the parser with the patterns, but a wildcard has no value to send and throws.
    std::vector<int> pattern = parsePattern(hex);
    std::vector<uint8_t> bytes;
    for (int b : pattern) {
        if (b < 0) {
            throw std::invalid_argument("wildcard in bytes to send: " + hex);
        }
        bytes.push_back(static_cast<uint8_t>(b));
    }
    return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes) { return hextext::ToHex(bytes); }

// Low byte first: 26 gives "1A00".
std::string Le16(uint16_t value)
{
    std::vector<uint8_t> out;
    putLe(out, value, 2);
    return Hex(out);
}

std::string Le32(uint32_t value)
{
    std::vector<uint8_t> out;
    putLe(out, value, 4);
    return Hex(out);
}

std::string Le64(uint64_t value)
{
    std::vector<uint8_t> out;
    putLe(out, value, 8);
    return Hex(out);
}

// High byte first, unlike Le16: 26 gives "001A".
static std::string be16(uint16_t value)
{
    char text[5];
    snprintf(text, sizeof(text), "%04X", value);
    return text;
}

// Type and length are written high byte first, and the length counts the value alone: type 1 with
// "AABB" gives "00010002AABB".
std::string Tlv(uint16_t type, const std::string& valueHex)
{
    std::vector<uint8_t> value = Bytes(valueHex);
    return be16(type) + be16(static_cast<uint16_t>(value.size())) + Hex(value);
}

// The value is low byte first although type and length are not: type 1, value 5 gives
// "0001000405000000".
std::string TlvU32(uint16_t type, uint32_t value) { return Tlv(type, Le32(value)); }

// The terminating zero is part of the value and of its length: "ab" has length 3 and ends in
// "616200".
std::string TlvString(uint16_t type, const std::string& text)
{
    std::vector<uint8_t> value(text.begin(), text.end());
    value.push_back(0);
    return Tlv(type, Hex(value));
}

// The high bit of the type is set and the value takes the place of the length: type 1, value 2
// gives "80010002".
std::string TlvBasic(uint16_t type, uint16_t value)
{
    return be16(static_cast<uint16_t>(type | 0x8000)) + be16(value);
}

// Writes the fields just as given and checks none against another, so a test can also build a
// header whose lengths do not fit what follows. The numbers are low byte first.
std::string RawHeader(const std::string& magicHex, uint16_t headerLength, uint16_t payloadLength,
                      uint64_t token, uint32_t requestId, uint32_t trackerId, uint8_t typeByte, uint8_t id)
{
    char tail[5];
    snprintf(tail, sizeof(tail), "%02X%02X", typeByte, id);
    return magicHex + Le16(headerLength) + Le16(payloadLength) + Le64(token) + Le32(requestId) +
           Le32(trackerId) + tail;
}

std::string Frame(uint8_t typeByte, uint8_t id, const std::string& payloadHex, uint64_t token,
                  uint32_t requestId, uint32_t trackerId)
{
    std::vector<int> payload = parsePattern(payloadHex);
    return RawHeader("524D4C56", 26, static_cast<uint16_t>(payload.size()), token, requestId, trackerId,
                     typeByte, id) +
           patternText(payload);
}

}  // namespace peers
