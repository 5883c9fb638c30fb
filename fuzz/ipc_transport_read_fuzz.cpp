// The read steps of the IPC link over a real loopback connection: a depot
// end reads a byte stream that arrives in writes of sizes the input
// chooses. It hands over exactly the frames a plain walk over the stream
// finds, in order and byte for byte, and then reports once: the fault of
// the first faulty header, or the end of the connection. A frame that is
// not all in is never handed over.
//
// Input: one byte of write-size seed, then the stream. Ids 0 and 13 and the
// response bit of each frame are changed so that every frame reaches the
// owner as a notice (the negotiation, closing and reply paths have their
// own tests).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/IPC/AcceptedSocketInfo.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcTransport.h"
#include "Common/Utility/ExecutionContext.h"
#include "include/ResultCodes.h"
#include "support/FuzzSupport.h"

namespace {

const size_t kHeader = CIpcMessage::HEADER_LENGTH;

class Owner : public IIpcTransportDepotCB {
public:
    void OnIpcMessageReceived(long result, CIpcMessage* message, void*) override
    {
        if (message == nullptr) {
            failures.push_back(result);
            return;
        }
        frames.emplace_back(reinterpret_cast<const char*>(message->getBytes()), message->getFrameLength());
    }
    void OnNegotiateMessageTypesRequest(CIpcMessage&, void*) override { abort(); }

    std::vector<std::string> frames;
    std::vector<long> failures;
};

// A failure of this program's own plumbing, not of the code under test:
// which call failed and why, so that a run that skips inputs says so.
void LogHostFailure(const char* call, int error)
{
    fprintf(stderr, "ipc_transport_read set-up: %s failed: %s (errno %d)\n", call, strerror(error), error);
}

// The reactor of this process's one execution context, and a listener on
// loopback whose connections carry the inputs. The listener does not block:
// a connection is accepted only once it is there.
struct Setup {
    Setup()
    {
        fuzzsupport::QuietLog();
        if (CExecutionContext::CreateMultitonInstance(context, CExecutionContext::INSTANCE_ID_API_IPC) != 0) {
            abort();
        }
        listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // Without a listener no input can run: nothing to skip to.
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            LogHostFailure("the listener's socket, bind, listen or getsockname", errno);
            abort();
        }
    }
    void Step(uint32_t ms) { context->GetEventList().WaitOnEvents(ms, true); }

    CExecutionContext* context = nullptr;
    int listener = -1;
    sockaddr_in address = {};
    // Connections made so far, which pick each one's source address.
    uint32_t connections = 0;
};

Setup& TheSetup()
{
    static Setup* setup = new Setup;  // kept for the process's life
    return *setup;
}

uint16_t U16At(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

// The fault of a whole header, judged without the transport's code.
long HeaderFault(const std::string& s, size_t at)
{
    if (memcmp(s.data() + at, "RMLV", 4) != 0) {
        return IPCTRANSPORT_ERROR_BAD_ID_TAG;
    }
    if (U16At(s, at + 4) != kHeader || kHeader + U16At(s, at + 6) > 0xFFFF) {
        return IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH;
    }
    return 0;
}

// How long the set-up waits for a step of a loopback handshake: far beyond
// what even a loaded machine takes, so that only a stalled host gives up.
const int kHandshakeMs = 1000;

// True once fd reports one of events; a signal does not cut the wait short.
// false with errno set otherwise (ETIMEDOUT when the time passed).
bool WaitFor(int fd, short events)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandshakeMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry = {fd, events, 0};
        int ready = poll(&entry, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// The client end of one connection and the listener's end of it. The
// fuzzer's alarm signal, which watches for slow inputs, may interrupt the
// blocking connect (EINTR); the handshake goes on in the kernel and is
// waited for. Any other failure is the host's (no free port, no descriptor,
// a stalled handshake): logged with errno, both ends closed, false.
bool ConnectPair(Setup& setup, int& client, int& accepted)
{
    client = -1;
    accepted = -1;
    // A connection left over from a failed attempt would be taken for this one.
    for (int stale; (stale = accept(setup.listener, nullptr, nullptr)) >= 0;) {
        close(stale);
    }

    // Each input's connection ends in TIME_WAIT on this side for a minute:
    // from one source address the fuzzer would use up the ephemeral ports
    // within seconds, so the source address moves through 127.1.0.0/16.
    const uint32_t n = setup.connections++;
    sockaddr_in source = {};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7F010000u | (((n / 254) % 256) << 8) | (1 + n % 254));

    const char* failed = nullptr;
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0) {
        failed = "socket";
    } else if (bind(client, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0) {
        failed = "bind";
    } else if (connect(client, reinterpret_cast<const sockaddr*>(&setup.address), sizeof(setup.address)) !=
               0) {
        int error = 0;
        socklen_t length = sizeof(error);
        if (errno != EINTR) {
            failed = "connect";
        } else if (!WaitFor(client, POLLOUT)) {
            failed = "the wait for an interrupted connect";
        } else if (getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            errno = error != 0 ? error : errno;
            failed = "an interrupted connect";
        }
    }
    if (failed == nullptr) {
        if (!WaitFor(setup.listener, POLLIN)) {
            failed = "the wait for the connection to accept";
        } else if ((accepted = accept(setup.listener, nullptr, nullptr)) < 0) {
            failed = "accept";
        }
    }
    if (failed != nullptr) {
        LogHostFailure(failed, errno);
        if (client >= 0) {
            close(client);
        }
        client = -1;
        return false;
    }
    return true;
}

// Attempts at a connection before the input is skipped, each from the next
// source address.
const int kConnectAttempts = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup& setup = TheSetup();
    if (size < 1 || size > 4 * 0x10000) {
        return 0;
    }
    uint32_t seed = data[0];
    std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    // The walk: frames made notices, then the fault or the end that stops it.
    std::vector<std::string> expectedFrames;
    long expectedEnd = SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    for (size_t at = 0; stream.size() - at >= kHeader;) {
        long fault = HeaderFault(stream, at);
        if (fault != 0) {
            expectedEnd = fault;
            break;
        }
        stream[at + 24] = static_cast<char>(stream[at + 24] & 0x7F);
        uint8_t& id = reinterpret_cast<uint8_t&>(stream[at + 25]);
        id = (id == 0 || id == 13) ? static_cast<uint8_t>(id + 1) : id;
        size_t length = kHeader + U16At(stream, at + 6);
        if (stream.size() - at < length) {
            break;
        }
        expectedFrames.push_back(stream.substr(at, length));
        at += length;
    }

    // Without a connection the host, not the transport, failed: the input
    // is skipped, its failure logged.
    int client = -1;
    CAcceptedSocketInfo accepted = {};
    accepted.m_instanceId = CExecutionContext::INSTANCE_ID_API_IPC;
    accepted.m_socketType = SOCKTYPE_TCP;
    bool connected = false;
    for (int attempt = 0; attempt < kConnectAttempts && !connected; ++attempt) {
        connected = ConnectPair(setup, client, accepted.m_socket);
    }
    if (!connected) {
        fprintf(stderr, "ipc_transport_read set-up: input skipped after %d attempts\n", kConnectAttempts);
        return 0;
    }
    Owner owner;
    long rc = -1;
    std::unique_ptr<CIpcTransport> transport(new CIpcTransport(rc, accepted, &owner, nullptr));
    if (rc != 0 || transport->initiateIpcReads() != 0) {
        abort();
    }

    // Writes of 1 to 256 bytes, or of everything left; the reactor runs
    // between them, so reads find anything from a byte to many frames.
    for (size_t sent = 0; sent < stream.size() && owner.failures.empty();) {
        seed = seed * 1103515245u + 12345u;
        size_t want = (seed >> 24) == 0 ? stream.size() - sent : 1 + ((seed >> 16) & 0xFF);
        ssize_t n = send(client, stream.data() + sent, std::min(want, stream.size() - sent), MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            abort();
        }
        setup.Step(0);
    }
    shutdown(client, SHUT_WR);
    for (int step = 0; step < 2000 && owner.failures.empty(); ++step) {
        setup.Step(10);
    }
    setup.Step(0);

    if (owner.frames != expectedFrames || owner.failures != std::vector<long>{expectedEnd}) {
        abort();
    }
    transport.reset();
    close(client);
    return 0;
}
