// The connect command as a user runs it, exec to exit, against a floor of
// the same work done directly:
// - project: `vpncli connect 127.0.0.1 alice pw Staff` logs in to the
//   stand-in gateway (HTTPS on 127.0.0.1:443: the login form, then the
//   complete document) and hands the tunnel to the stand-in agent, which
//   answers the connect-host notice, takes the start parameters and reports
//   Connected;
// - floor: one minimal client in this process sends the program's own agent
//   frames (captured once from a run of the program; only the session key is
//   sealed afresh, as the agent refuses a key twice) over a raw socket to the
//   same agent, posts the program's own two request bodies with libcurl
//   (verifying the gateway against the same CA), and waits the fixed waits
//   of the program's path (listed above ConnectFloor::Run).
// Next to it, the program's peak memory against a gateway that answers its
// first post with a gzip bomb, as a ratio to a normal connect's.
// The gateway's and agent's ports are fixed and the program reads its install
// root and home, so this program first moves itself into private network and
// mount namespaces with scratch file systems over /opt and the home directory
// (it needs root). The gateway and the agent are the tests' stand-ins,
// started afresh for each row; both are killed and reaped before the program
// ends, and every run of vpncli is reaped before its result is used.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/TLV/KeyExchangeTlv.h"
#include "Common/TLV/MessageTypeBitmapTlv.h"
#include "Common/TLV/StateTlv.h"
#include "CommonCrypt/SingletonObfuscationMgr.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/BenchPair.h"
#include "support/Isolation.h"
#include "support/ProgramRun.h"
#include "support/RawAgentLink.h"
#include "support/HexText.h"

namespace {

const char kInstall[] = "/opt/velmora/keystrand";
const uint16_t kAgentPort = 29754;
// What the command-line program asks for when it attaches.
const uint32_t kFullBitmap = 0x111D;
// More sessions than one repetition of the pair brings; each is one connect.
const int kSessions = 400;
// A generous limit, only so that a hanging run fails instead of blocking.
const int kRunLimitMs = 30000;
// The program's fixed waits that the floor mirrors.
const long kEventLoopPassMs = 20;
const long kIpcMainLoopWaitMs = 300;

using Clock = std::chrono::steady_clock;

bool Fail(const std::string& what)
{
    std::fprintf(stderr, "%s: %s (the connect pair needs root)\n", what.c_str(), strerror(errno));
    return false;
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::trunc);
    file << text;
    return file.good() || Fail("write " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// --- The gateway's documents ----------------------------------------------

std::string Document(const std::string& type, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"" + type +
           "\" aggregate-auth-version=\"2\">" + body + "</config-auth>";
}

const std::string kLogin =
    Document("auth-request",
             "<auth id=\"main\"><message>Please enter your username and password.</message>"
             "<form method=\"post\" action=\"/\">"
             "<input type=\"text\" name=\"username\" label=\"Username:\"/>"
             "<input type=\"password\" name=\"password\" label=\"Password:\"/>"
             "<select name=\"group_list\" label=\"GROUP:\"><option>Staff</option>"
             "<option>Contractors</option></select></form></auth>");

const std::string kComplete = Document("complete",
                                       "<auth id=\"success\"><message>Welcome.</message></auth>"
                                       "<session-token>TOKEN-1</session-token>"
                                       "<config client=\"vpn\" type=\"private\"><vpn-base-config>"
                                       "<server-cert-hash>00</server-cert-hash></vpn-base-config>"
                                       "</config>");

peers::GatewayReply Answer(const std::string& document)
{
    peers::GatewayReply reply(200);
    for (const auto& header : peers::GatewayReply::Identity()) {
        reply.Header(header.first, header.second);
    }
    return reply.Header("X-Aggregate-Auth", "1").Xml(document);
}

// --- The peers, started afresh for each row -----------------------------------

// Runs in the agent's process, after a client has gone. The program also
// sends notices that the script does not take (the session information, the
// accepted server certificate): they are reported like the frames Expect
// takes, so the floor sends them too, and dropped, so that the next client's
// script never takes them.
std::string TakeNotices(peers::StandInAgentSession& session)
{
    for (int id = 0; id <= static_cast<int>(MESSAGE_ID_MAX); ++id) {
        while (peers::StandInFrame frame = session.Take(static_cast<IPC_MESSAGE_ID>(id))) {
            session.Report("frame", hextext::ToHex(frame->getBytes(), frame->getFrameLength()));
        }
    }
    return std::string();
}

// What one run of the program meets: the whole login and a tunnel, or a
// gateway whose first answer is a gzip bomb.
enum class Session
{
    Normal,
    Bomb
};

// What the bomb inflates to: the measured case (about 254 KiB on
// the wire, 786 MiB of peak memory before answers had a limit). A smoke run
// only checks that the answer is refused, so a smaller one spares it the
// compression time.
size_t BombBytes() { return benchpair::Smoke() ? (16u << 20) : (256u << 20); }

// Built once: compressing the bomb takes a second or two.
const peers::GatewayReply& BombAnswer()
{
    static const peers::GatewayReply bomb = [] {
        peers::GatewayReply reply = Answer(std::string());
        reply.body.clear();
        return reply.GzipBomb(BombBytes());
    }();
    return bomb;
}

struct Peers {
    peers::GatewayPki pki;
    std::unique_ptr<peers::StandInGateway> gateway;
    std::unique_ptr<peers::StandInAgent> agent;

    bool MakePki(const std::string& home)
    {
        std::string failure = peers::MakeGatewayPki(home, "127.0.0.1", pki);
        if (!failure.empty()) {
            std::fprintf(stderr, "gateway PKI: %s\n", failure.c_str());
        }
        return failure.empty();
    }

    // Replaces the running peers with a gateway and an agent that play the
    // program's side of these sessions, in this order. A normal session is
    // the two posts and the tunnel; in a bomb session the agent hands over
    // the gateway and waits for the client to leave. Project and floor runs
    // of a pair alternate and each is one whole normal session, so both meet
    // the same script.
    bool Start(const std::vector<Session>& sessions)
    {
        Stop();
        peers::StandInGateway::Options on443;
        on443.port = 443;
        gateway.reset(new peers::StandInGateway(pki, on443));
        peers::StandInAgent::Options options;
        options.limitMs = kRunLimitMs;
        agent.reset(new peers::StandInAgent(options));
        long rc = 0;
        CStateTlv connected(rc);
        if (rc != 0 || connected.setSessionState(STATE_CONNECTED) != 0) {
            std::fprintf(stderr, "cannot build the Connected state\n");
            return false;
        }
        for (Session session : sessions) {
            agent->ExpectClient(kFullBitmap).ExchangeKey().AnswerState(STATE_DISCONNECTED);
            agent->AnswerConnectHost(true, "127.0.0.1");
            if (session == Session::Bomb) {
                gateway->On("POST", "/", BombAnswer());
            } else {
                gateway->On("POST", "/", Answer(kLogin)).On("POST", "/", Answer(kComplete));
                agent->Expect(MESSAGE_ID_START_PARAMETERS).Send(connected);
            }
            agent->ExpectClientGone().Do("take the notices", TakeNotices);
        }
        if (!gateway->Start()) {
            std::fprintf(stderr, "the stand-in gateway did not start: %s\n", gateway->Finish().c_str());
            return false;
        }
        if (!agent->Start()) {
            std::fprintf(stderr, "the stand-in agent did not start: %s\n", agent->Finish().c_str());
            return false;
        }
        return true;
    }

    // Kills and reaps the gateway and the agent.
    void Stop()
    {
        gateway.reset();
        agent.reset();
    }

    // Takes the peers' reports, so that their report channels never fill.
    // Both sides of the pair call it once per run.
    void Drain()
    {
        gateway->Requests();
        agent->Received();
    }
};
Peers g_peers;

// The program's install root and home: the gateway's CA trusted in the
// user's certificate folder, a profile naming the gateway, the downloader
// bypassed by local policy.
bool WriteFixture(const std::string& home)
{
    const std::string caDir = home + "/.velmora/certificates/ca";
    const std::string command = "mkdir -p " + std::string(kInstall) + "/profile " + caDir;
    if (system(command.c_str()) != 0) {
        return Fail(command);
    }
    return WriteFile(caDir + "/ca.pem", ReadFile(g_peers.pki.caCert)) &&
           WriteFile(std::string(kInstall) + "/KeystrandLocalPolicy.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandLocalPolicy qzversion=\"5.0\">\n"
                     "<BypassDownloader>true</BypassDownloader>\n</KeystrandLocalPolicy>\n") &&
           WriteFile(std::string(kInstall) + "/profile/corp.xml",
                     "<?xml version=\"1.0\"?>\n<Profile><ServerList><HostEntry><HostName>Corp</HostName>"
                     "<HostAddress>127.0.0.1</HostAddress></HostEntry></ServerList></Profile>\n");
}

// --- Project: the program, exec to exit ------------------------------------

const char kReached[] = "connected";

const std::vector<std::string> kConnect = {VPN_CLI_PATH, "connect", "127.0.0.1", "alice", "pw", "Staff"};

// kReached when the program printed the Connected state and exited with 0;
// else its status and output, so that a mismatch shows them.
std::string Reached(const benchpair::ProgramRun& run)
{
    if (run.status == 0 && run.out.find("Current State (1): Connected\n") != std::string::npos) {
        return kReached;
    }
    return "(status " + std::to_string(run.status) + ") " + run.out;
}

benchpair::ProgramOptions ConnectOptions()
{
    benchpair::ProgramOptions options;
    options.limitMs = kRunLimitMs;
    // Standard error is not part of what is compared.
    options.quietStderr = true;
    return options;
}

std::string ProjectConnect()
{
    benchpair::ProgramRun run = benchpair::RunProgram(kConnect, ConnectOptions());
    g_peers.Drain();
    return Reached(run);
}

// The program under the peak-memory launcher, so that its peak is its own.
benchpair::ProgramRun MeasuredConnect()
{
    benchpair::ProgramOptions options = ConnectOptions();
    options.peakFd = true;
    std::vector<std::string> words = kConnect;
    words.insert(words.begin(), VPN_PEAK_RSS_PATH);
    benchpair::ProgramRun run = benchpair::RunProgram(words, options);
    g_peers.Drain();
    return run;
}

// --- Floor: the same exchanges, done directly --------------------------------

using Frame = std::vector<uint8_t>;

IPC_MESSAGE_ID IdOf(const Frame& frame) { return static_cast<IPC_MESSAGE_ID>(frame[25]); }

// The next frame the agent sends with this id; the frames before it (the
// negotiation's answer, for one) are read and dropped. Empty on failure.
Frame ReadUntil(int fd, IPC_MESSAGE_ID id)
{
    for (;;) {
        Frame frame(CIpcMessage::HEADER_LENGTH);
        if (!benchpair::ReadFully(fd, frame.data(), frame.size())) {
            return Frame();
        }
        size_t payload = frame[6] | (static_cast<size_t>(frame[7]) << 8);
        frame.resize(CIpcMessage::HEADER_LENGTH + payload);
        if (!benchpair::ReadFully(fd, frame.data() + CIpcMessage::HEADER_LENGTH, payload)) {
            return Frame();
        }
        if (IdOf(frame) == id) {
            return frame;
        }
    }
}

// A frame the agent sent, as the message classes read it; null when it has
// no payload or does not hold together.
benchpair::Message ToMessage(const Frame& bytes)
{
    CIpcMessage* raw = nullptr;
    if (bytes.size() <= CIpcMessage::HEADER_LENGTH ||
        CIpcMessage::buildIpcMessage(raw, bytes.data(), CIpcMessage::HEADER_LENGTH,
                                     static_cast<uint32_t>(bytes.size())) != 0) {
        return nullptr;
    }
    std::copy(bytes.begin() + CIpcMessage::HEADER_LENGTH, bytes.end(), raw->getPayload());
    return benchpair::Message(raw);
}

bool SaysConnected(const Frame& bytes)
{
    benchpair::Message frame = ToMessage(bytes);
    if (frame == nullptr) {
        return false;
    }
    long rc = 0;
    STATE state = STATE_DISCONNECTED;
    CStateTlv message(rc, *frame);
    return rc == 0 && message.getSessionState(state) == 0 && state == STATE_CONNECTED;
}

size_t CollectBody(char* data, size_t size, size_t count, void* sink)
{
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

class ConnectFloor {
public:
    ~ConnectFloor()
    {
        if (m_headers != nullptr) {
            curl_slist_free_all(m_headers);
        }
    }

    // Takes the program's two posts and its agent frames from one run of
    // it: the sealed session key (only to check the order: the floor seals
    // a fresh one), the state request, the connect-host notice and the start
    // parameters, in the order the agent took them, then its other notices.
    std::string Prepare(const std::vector<peers::GatewayRequest>& posts, const std::vector<Frame>& frames)
    {
        const IPC_MESSAGE_ID expected[] = {MESSAGE_ID_KEY_EXCHANGE, MESSAGE_ID_STATE,
                                           MESSAGE_ID_PRETUNNEL_CONNECT_HOST, MESSAGE_ID_START_PARAMETERS};
        if (frames.size() < 4 || posts.size() != 2) {
            return "the program's run did not show two posts and four agent frames";
        }
        for (const Frame& frame : frames) {
            if (frame.size() < CIpcMessage::HEADER_LENGTH) {
                return "a short agent frame";
            }
        }
        for (size_t i = 0; i < 4; ++i) {
            if (IdOf(frames[i]) != expected[i]) {
                return "the program's agent frames came in another order";
            }
        }
        m_frames = frames;
        for (const peers::GatewayRequest& post : posts) {
            m_bodies.push_back(post.body);
        }
        m_url = "https://127.0.0.1" + posts[0].target;
        // The program's own header fields; curl writes the framing ones.
        for (const auto& header : posts[0].headers) {
            std::string name = header.first;
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            if (name != "host" && name != "content-length" && name != "connection") {
                m_headers = curl_slist_append(m_headers, (header.first + ": " + header.second).c_str());
            }
        }
        m_headers = curl_slist_append(m_headers, "Expect:");
        long rc = 0;
        unsigned int bitmap = kFullBitmap;
        CMessageTypeBitmapTlv negotiation(rc, bitmap);
        CIpcMessage* raw = nullptr;
        if (rc != 0 || negotiation.SetApplicationName("vpncli") != 0 || negotiation.SetPID(getpid()) != 0 ||
            negotiation.SetAppOperatingMode(0) != 0 || negotiation.getIpcMessage(raw) != 0) {
            return "cannot build the negotiation";
        }
        benchpair::Message frame(raw);
        m_negotiation.assign(frame->getBytes(), frame->getBytes() + frame->getFrameLength());
        return std::string();
    }

    // The program's fixed waits on this path, mirrored here:
    // - the command-line event loop sleeps 20 ms per pass, and the login
    //   form's prompt is answered from that loop: the second post leaves at
    //   the loop's next pass after the first answer, counted from when the
    //   loop starts (after the attach);
    // - detach only marks the IPC thread as ending, and the thread sees it
    //   when its main-loop wait (300 ms) ends; that wait starts at the last
    //   message the thread handled, the agent's Connected, and the process
    //   joins the thread before it exits. The event loop's pass that sees
    //   Connected falls inside it.
    // The other waits of the path end at their event (the attach's, the
    // connect thread's for the agent's answers and the tunnel) and are the
    // round trips themselves.
    std::string Run()
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return "socket";
        }
        std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* d) { close(*d); });
        // Only so that a peer that never answers fails the run instead of blocking it.
        timeval limit = {kRunLimitMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        sockaddr_in agent = {};
        agent.sin_family = AF_INET;
        agent.sin_port = htons(kAgentPort);
        agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Like the program's link: small frames leave at once.
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        if (connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof(agent)) != 0 ||
            !benchpair::WriteFully(fd, m_negotiation.data(), m_negotiation.size()) ||
            !AnswerKeyExchange(fd) || !Send(fd, 1) || ReadUntil(fd, MESSAGE_ID_STATE).empty()) {
            return "the attach failed";
        }
        const Clock::time_point loopStart = Clock::now();
        if (!Send(fd, 2) || ReadUntil(fd, MESSAGE_ID_PRETUNNEL_CONNECT_HOST).empty()) {
            return "the connect-host notice was not answered";
        }
        CURL* curl = curl_easy_init();
        std::unique_ptr<CURL, void (*)(CURL*)> held(curl, curl_easy_cleanup);
        std::string first;
        std::string second;
        if (curl == nullptr || !Post(curl, m_bodies[0], first)) {
            return "the first post failed";
        }
        long passes = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - loopStart).count() /
            kEventLoopPassMs);
        std::this_thread::sleep_until(loopStart + std::chrono::milliseconds((passes + 1) * kEventLoopPassMs));
        if (!Post(curl, m_bodies[1], second) || second.find("type=\"complete\"") == std::string::npos) {
            return "the second post did not complete: " + second;
        }
        if (!Send(fd, 3)) {
            return "the start parameters were not sent";
        }
        Frame state = ReadUntil(fd, MESSAGE_ID_STATE);
        if (state.empty() || !SaysConnected(state)) {
            return "the agent did not report Connected";
        }
        for (size_t notice = 4; notice < m_frames.size(); ++notice) {
            if (!Send(fd, notice)) {
                return "a notice was not sent";
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kIpcMainLoopWaitMs));
        closer.reset();
        g_peers.Drain();
        return kReached;
    }

    // The answer to the agent's key exchange (the agent refuses a key it
    // has seen before, so a fresh one is sealed each time).
    bool AnswerKeyExchange(int fd)
    {
        benchpair::Message frame = ToMessage(ReadUntil(fd, MESSAGE_ID_KEY_EXCHANGE));
        return frame != nullptr && benchpair::AnswerKeyExchange(fd, *frame);
    }

    bool Send(int fd, size_t index)
    {
        return benchpair::WriteFully(fd, m_frames[index].data(), m_frames[index].size());
    }

    bool Post(CURL* curl, const std::string& body, std::string& reply)
    {
        curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, g_peers.pki.caCert.c_str());
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        long status = 0;
        return curl_easy_perform(curl) == CURLE_OK &&
               curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    }

    std::vector<Frame> m_frames;
    std::vector<std::string> m_bodies;
    std::string m_url;
    curl_slist* m_headers = nullptr;
    Frame m_negotiation;
};

void RegisterTime()
{
    std::string row = "P1 connect: vpncli / curl + agent frames + waits";
    benchpair::Register(row, [row](benchmark::State& state) {
        if (!g_peers.Start(std::vector<Session>(kSessions, Session::Normal))) {
            benchpair::ReportMismatch(state, row + ": the peers did not start");
            return;
        }
        // One run of the program shows what the floor replays.
        std::string reached = ProjectConnect();
        if (reached != kReached) {
            benchpair::ReportMismatch(state, row + ": the program did not connect: " + reached);
            return;
        }
        std::vector<peers::GatewayRequest> requests = g_peers.gateway->Requests();
        std::vector<Frame> frames = g_peers.agent->Received();
        // The agent reports the last session's notices after its client has
        // gone, so some of them may come after the run: its frames start at
        // its session key.
        auto first = std::find_if(frames.begin(), frames.end(), [](const Frame& frame) {
            return frame.size() >= CIpcMessage::HEADER_LENGTH && IdOf(frame) == MESSAGE_ID_KEY_EXCHANGE;
        });
        ConnectFloor floor;
        std::string failure = floor.Prepare(requests, std::vector<Frame>(first, frames.end()));
        if (!failure.empty()) {
            benchpair::ReportMismatch(state, row + ": " + failure);
            return;
        }
        // The floor once on its own, so that a failure says where it stopped.
        reached = floor.Run();
        if (reached != kReached) {
            benchpair::ReportMismatch(state, row + ": the floor did not connect: " + reached);
            return;
        }
        benchpair::RunPair(state, row, 1.2, ProjectConnect, [&floor] { return floor.Run(); });
    });
}

// A gateway that answers the first post with a gzip bomb must cost the
// program no more memory than twice a normal connect: the answer is refused
// once its decoded bytes pass the answer limit.
void RegisterMemory()
{
    std::string row = "connect: peak RSS, gzip-bomb gateway / normal";
    benchpair::Register(
        row,
        [row](benchmark::State& state) {
            std::vector<Session> sessions;
            for (benchmark::IterationCount i = 0; i < state.max_iterations; ++i) {
                sessions.push_back(Session::Normal);
                sessions.push_back(Session::Bomb);
            }
            if (!g_peers.Start(sessions)) {
                benchpair::ReportMismatch(state, row + ": the peers did not start");
                return;
            }
            double normal = 0;
            double bomb = 0;
            for (auto _ : state) {
                benchpair::ProgramRun run = MeasuredConnect();
                if (Reached(run) != kReached || run.peakKb <= 0) {
                    benchpair::ReportMismatch(state, row + ": the program did not connect: " + Reached(run));
                    return;
                }
                // The refusal of the answer, not some other failure.
                benchpair::ProgramRun refused = MeasuredConnect();
                if (refused.status == 0 || refused.peakKb <= 0 ||
                    refused.out.find("(error in response data)") == std::string::npos) {
                    benchpair::ReportMismatch(state,
                                              row + ": the bomb's connect did not fail: " + refused.out);
                    return;
                }
                normal += static_cast<double>(run.peakKb);
                bomb += static_cast<double>(refused.peakKb);
            }
            // The scripts hold exactly these runs, so the peers end at once.
            std::string seen = g_peers.agent->Finish() + g_peers.gateway->Finish();
            if (!seen.empty()) {
                benchpair::ReportMismatch(state, row + ": the peers saw: " + seen);
                return;
            }
            const double runs = static_cast<double>(state.iterations());
            state.counters["normal_kb"] = normal / runs;
            state.counters["bomb_kb"] = bomb / runs;
            benchpair::RecordRatio(row, bomb / normal, 2.0);
        },
        3);
}

}  // namespace

void benchpair::RegisterPairs()
{
    RegisterTime();
    RegisterMemory();
}

int main(int argc, char** argv)
{
    std::string home;
    if (!benchpair::IsolateProgramRun(home) || !g_peers.MakePki(home) || !WriteFixture(home)) {
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status = benchpair::Main(argc, argv);
    curl_global_cleanup();
    if (status != 0 && g_peers.agent) {
        // What the peers saw says where a run went wrong.
        std::fprintf(stderr, "agent: %s\ngateway: %s\n", g_peers.agent->Finish().c_str(),
                     g_peers.gateway->Finish().c_str());
    }
    g_peers.Stop();
    return status;
}
