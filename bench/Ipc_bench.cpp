// One request and its reply through the real client end and the depot, both
// in this process on one reactor, against a raw TCP ping-pong of the same
// frame sizes on loopback. The depot's port is fixed, so the program moves
// itself into a private network namespace first (it needs root).

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/IPC/IIpcDepotMessageCB.h"
#include "Common/IPC/IpcDepot.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/IPC/IpcTransport.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Utility/ExecutionContext.h"
#include "support/BenchPair.h"
#include "support/Isolation.h"
#include "support/RawAgentLink.h"

namespace {

using FramePtr = benchpair::Message;

// The reply: a full state message, as the agent sends it.
std::vector<unsigned char> ReplyPayload()
{
    // One tunnel is declared and one tunnel state is added, so the count and the list agree.
    long rc = 0;
    CStateTlv state(rc);
    state.setSessionState(STATE_CONNECTED);
    state.setTunnelCount(1);
    state.addTunnelState(STATE_CONNECTED);
    state.setNetEnvState(NETENV_ACCESSIBLE);
    state.SetKWNHostAddr("10.1.2.3");
    state.setMgmtTunSGHostName("gw.example.net");
    CIpcMessage* frame = nullptr;
    if (state.getIpcMessage(frame) != 0) {
        return {};
    }
    // Only the payload is kept, without the frame header: the responder builds a new header for
    // each reply from the routing of the request it answers. The bytes must be copied before the
    // frame is destroyed.
    std::vector<unsigned char> payload(frame->getPayload(), frame->getPayload() + frame->getPayloadLength());
    frame->destroyIpcMessage();
    return payload;
}

// The agent's side: answers every state request with the reply.
class Responder : public IIpcDepotMessageCB {
public:
    // Both arguments are held by reference and must outlive the responder. In Link the payload is
    // declared first and so destroyed last.
    Responder(CIpcDepot& depot, const std::vector<unsigned char>& payload)
        : m_depot(depot), m_payload(payload)
    {}
    // The reply is written from inside the callback. Errors are only counted here, and
    // Link::RoundTrip watches the counter so that it stops waiting for a reply that was not sent.
    void OnDepotMessageReceived(CIpcMessage& request, bool, bool, bool, bool&) override
    {
        // The request's routing goes into the reply, so the reply is addressed to whoever asked.
        CIpcResponseInfo routing;
        request.getResponseInfo(routing);
        CIpcMessage* reply = nullptr;
        if (CIpcMessage::buildIpcMessage(reply, static_cast<uint32_t>(m_payload.size()), MESSAGE_ID_STATE,
                                         MESSAGE_TYPE_STATE, routing, true) != 0) {
            ++failures;
            return;
        }
        // From here on the frame is released on every way out of the method.
        FramePtr owned(reply);
        memcpy(reply->getPayload(), m_payload.data(), m_payload.size());
        bool sent = false;
        // A zero return alone is not enough: if the flag is still false, the reply counts as
        // failed.
        if (m_depot.writeIpc(*reply, APP_FILTER_ALL, nullptr, &sent) != 0 || !sent) {
            ++failures;
        }
    }
    int failures = 0;

private:
    CIpcDepot& m_depot;
    const std::vector<unsigned char>& m_payload;
};

// The API's side: keeps the payload of the last message.
class Requester : public IIpcTransportCB {
public:
    // A null message reports an error. A zero result is then turned into -1, so that failure is
    // nonzero whenever this path was taken. It is not cleared again, so later round trips give up
    // too.
    void OnIpcMessageReceived(long result, CIpcMessage* message, void*) override
    {
        if (message == nullptr) {
            failure = result != 0 ? result : -1;
            return;
        }
        last.assign(reinterpret_cast<const char*>(message->getPayload()), message->getPayloadLength());
        ++received;
    }
    void OnNegotiateMessageTypesComplete(long result, uint32_t, const std::string&, uint32_t, uint32_t,
                                         void*) override
    {
        // Three states: 0 while pending, 1 on success, -1 on failure. Open steps the reactor as
        // long as it reads 0.
        negotiated = result == 0 ? 1 : -1;
    }
    void OnOtherApplicationNegotiation(uint32_t, const std::string&, void*) override {}

    int negotiated = 0;
    long failure = 0;
    uint64_t received = 0;
    std::string last;
};

// Depot, handler and one negotiated client end on one execution context,
// whose reactor the calling thread runs.
class Link {
public:
    bool Open()
    {
        // The order matters: the depot listens on the context created just before it. If a step
        // fails the later ones are skipped, and the destructor releases whichever pointers were
        // set.
        if (CExecutionContext::CreateMultitonInstance(m_context, CExecutionContext::INSTANCE_ID_API_IPC) !=
                0 ||
            CIpcDepot::CreateSingletonInstance(m_depot) != 0 ||
            m_depot->initiateIpcListening(CExecutionContext::INSTANCE_ID_API_IPC, IPCDEPOT_ID_AGENT) != 0) {
            return false;
        }
        m_responder.reset(new Responder(*m_depot, m_payload));
        // The first argument is a bit mask of message types, here with the state type's bit alone.
        if (m_depot->registerMessageCBInterface(1u << MESSAGE_TYPE_STATE, m_responder.get()) != 0) {
            return false;
        }
        // Depot and client share this process, so the user id to expect at the other end is our
        // own.
        CIpcTransport::SetExpectedAgentUid(geteuid());
        long rc = 0;
        m_client.reset(new CIpcTransport(rc, &m_requester, nullptr));
        if (rc != 0 ||
            m_client->connectIpc(CExecutionContext::INSTANCE_ID_API_IPC, IPCDEPOT_ID_AGENT, 0) != 0 ||
            m_client->negotiateMessageTypes(0x111D, "bench", 0) != 0) {
            return false;
        }
        // Negotiation finishes in a callback that runs inside Step. The limit of 200 steps makes
        // Open fail instead of waiting forever when no answer comes.
        for (int step = 0; step < 200 && m_requester.negotiated == 0; ++step) {
            Step();
        }
        // The request is built once and sent again in each round trip, which keeps its
        // construction out of the measured work.
        m_request.reset(BuildRequest());
        return m_requester.negotiated == 1 && m_request != nullptr;
    }

    // Teardown runs against the order of Open: client, depot, context. The responder is a member
    // and is destroyed after this body, so it still exists while the depot shuts down.
    ~Link()
    {
        m_client.reset();
        if (m_depot != nullptr) {
            m_depot->terminateIpcListening();
            m_depot->releaseInstance();
        }
        if (m_context != nullptr) {
            m_context->releaseInstance();
        }
    }

    // One request written by the client end; the reply's payload.
    std::string RoundTrip()
    {
        // The reply is recognised by the counter moving: with 7 messages before the write, the
        // loop ends when it reads 8. An empty string means failure.
        uint64_t before = m_requester.received;
        uint32_t requestId = 0;
        if (m_client->writeIpc(*m_request, &requestId) != 0) {
            return std::string();
        }
        while (m_requester.received == before && m_requester.failure == 0 && m_responder->failures == 0) {
            if (!Step()) {
                return std::string();
            }
        }
        return m_requester.received == before ? std::string() : m_requester.last;
    }

    size_t ReplySize() const { return CIpcMessage::HEADER_LENGTH + m_payload.size(); }
    const std::vector<unsigned char>& Payload() const { return m_payload; }

private:
    // A timed-out wait counts as success, since the callers simply step again; other errors return
    // false.
    bool Step()
    {
        long rc = m_context->GetEventList().WaitOnEvents(50, true);
        CIpcDepot::cleanupDepot();
        return rc == 0 || rc == EVENT_ERROR_WAIT_TIMEOUT;
    }

    // A request has no payload, so its frame is just the header. The last argument is false here
    // and true for the reply.
    static CIpcMessage* BuildRequest()
    {
        CIpcMessage* frame = nullptr;
        CIpcResponseInfo routing(CIpcResponseInfo::TOKEN_MAIN_CALLBACK, 0, 0);
        if (CIpcMessage::buildIpcMessage(frame, 0, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, routing, false) !=
            0) {
            return nullptr;
        }
        return frame;
    }

    std::vector<unsigned char> m_payload = ReplyPayload();
    CExecutionContext* m_context = nullptr;
    CIpcDepot* m_depot = nullptr;
    std::unique_ptr<Responder> m_responder;
    Requester m_requester;
    std::unique_ptr<CIpcTransport> m_client;
    FramePtr m_request;
};

// TCP may hand over a frame in pieces, so reading goes on until length bytes are in: 100 bytes may
// come as 60 and then 40. End of stream and errors both return false.
bool ReadFully(int fd, unsigned char* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, buffer + done, length - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Two connected loopback sockets exchanging frames of the same sizes.
class PingPong {
public:
    // The reply has the depot reply's size and payload behind a zeroed header, so both sides
    // return the same string.
    explicit PingPong(const Link& link) : m_reply(link.ReplySize(), 0)
    {
        memcpy(m_reply.data() + CIpcMessage::HEADER_LENGTH, link.Payload().data(), link.Payload().size());
    }
    bool Open()
    {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back
        // into address for the connect below.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                  listen(listener, 1) == 0 &&
                  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        m_client = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
        // One thread can connect before it accepts, because the kernel completes the handshake and
        // queues the connection in the listen backlog.
        ok = ok && m_client >= 0 && connect(m_client, reinterpret_cast<sockaddr*>(&address), length) == 0;
        m_server = ok ? accept(listener, nullptr, nullptr) : -1;
        if (listener >= 0) {
            close(listener);
        }
        int on = 1;
        // Without this, Nagle's algorithm could hold back small writes and distort the timing.
        // After a failed setup the descriptor is -1, the call just fails, and the return value
        // reports it.
        setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        setsockopt(m_server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        return m_server >= 0;
    }
    ~PingPong()
    {
        if (m_client >= 0) {
            close(m_client);
        }
        if (m_server >= 0) {
            close(m_server);
        }
    }
    std::string RoundTrip()
    {
        unsigned char request[CIpcMessage::HEADER_LENGTH] = {};
        unsigned char received[CIpcMessage::HEADER_LENGTH];
        std::vector<unsigned char>& answer = m_answer;
        answer.resize(m_reply.size());
        // One thread plays both ends, so the four steps must run in this order, and each frame
        // must fit in the socket buffers because nobody reads during a write.
        if (write(m_client, request, sizeof(request)) != static_cast<ssize_t>(sizeof(request)) ||
            !ReadFully(m_server, received, sizeof(received)) ||
            write(m_server, m_reply.data(), m_reply.size()) != static_cast<ssize_t>(m_reply.size()) ||
            !ReadFully(m_client, answer.data(), answer.size())) {
            return std::string();
        }
        return std::string(reinterpret_cast<const char*>(answer.data()) + CIpcMessage::HEADER_LENGTH,
                           answer.size() - CIpcMessage::HEADER_LENGTH);
    }

private:
    std::vector<unsigned char> m_reply;
    std::vector<unsigned char> m_answer;
    int m_client = -1;
    int m_server = -1;
};

}  // namespace

void benchpair::RegisterPairs()
{
    std::string row = "P4 IPC request/reply / raw TCP ping-pong";
    // The row name is captured by value because the callback can run after this function has
    // returned.
    benchpair::Register(row, [row](benchmark::State& state) {
        Link link;
        if (!link.Open()) {
            benchpair::ReportMismatch(state, row + ": the depot link did not come up");
            return;
        }
        PingPong floor(link);
        if (!floor.Open()) {
            benchpair::ReportMismatch(state, row + ": the loopback pair did not come up");
            return;
        }
        benchpair::RunPair(
            state, row, 1.5, [&] { return link.RoundTrip(); }, [&] { return floor.RoundTrip(); });
    });
}

int main(int argc, char** argv)
{
    // This must come before any socket is opened, so that the depot's fixed port is bound inside
    // the private namespace.
    if (!benchpair::IsolateNetwork()) {
        return 1;
    }
    return benchpair::Main(argc, argv);
}
