/*
 * Runs the agent's end of the IPC link inside its own process: it opens the listening depot,
 * collects what clients send and writes requests and answers. Control passes through RunStep,
 * which waits briefly for depot events, cleans up the depot and reads the test's signals; RunUntil
 * repeats it until a condition holds or the time limit is reached. Received messages are copied
 * into an inbox, from which Take removes them by id and remembers their routing for the answer.
 * Open must succeed before the other operations use the depot, and ExchangeKey before encrypted
 * messages can be handled. Results go back to the test as text lines on the report descriptor.
 */
#include "peers/StandInAgentSession.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Common/IPC/IpcTransportTracker.h"
#include "Common/TLV/ConnectIfcDataTLV.h"
#include "Common/TLV/KeyExchangeTlv.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "CommonCrypt/DataCrypt.h"
#include "CommonCrypt/SingletonObfuscationMgr.h"
#include "include/ResultCodes.h"
#include "support/HexText.h"

namespace peers {

namespace {

// Short, so that the test's signals are seen soon.
const uint32_t kStepMs = 20;

// Any context id will do in the agent's own process; this one spares the
// IPC context that a test usually creates for its client before or after
// starting the agent.
const CExecutionContext::INSTANCE_ID kAgentContext = CExecutionContext::INSTANCE_ID_CONNECT_MGR;

// Reads a little-endian number by starting at its last byte: 78 56 34 12 with size 4 gives
// 0x12345678. The caller must make sure that offset + size lies within bytes, and size may be at
// most 8.
uint64_t readLe(const std::vector<uint8_t>& bytes, size_t offset, int size)
{
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[offset + static_cast<size_t>(i)];
    }
    return value;
}

}  // namespace

// Only stores its arguments; Open does the work that can fail, so that it can return a text. The
// null pointers let Close run even when Open was not called or stopped halfway.
StandInAgentSession::StandInAgentSession(const Options& options, int reportFd, int controlFd)
    : m_options(options),
      m_reportFd(reportFd),
      m_controlFd(controlFd),
      m_pContext(nullptr),
      m_pDepot(nullptr),
      m_bHasLastRouting(false),
      m_goCount(0),
      m_bQuit(false),
      m_bHasSessionKey(false)
{}

StandInAgentSession::~StandInAgentSession() { Close(); }

std::string StandInAgentSession::Open()
{
    // The context comes first because the depot is told below to listen on it by its id.
    long rc = CExecutionContext::CreateMultitonInstance(m_pContext, kAgentContext);
    if (rc != 0) {
        return "cannot create the agent's execution context (start the agent before the test "
               "makes a connect-manager context)";
    }
    rc = CIpcDepot::CreateSingletonInstance(m_pDepot);
    if (rc != 0) {
        return "cannot create the depot (" + hextext::CodeHex(rc) + ")";
    }
    // Link-control messages are added whatever the options say. The callback is registered before
    // listening starts, so the first client finds a receiver in place.
    uint32_t types = m_options.handledTypes | (1u << MESSAGE_TYPE_LINK_CONTROL);
    rc = m_pDepot->registerMessageCBInterface(types, this);
    if (rc == 0) {
        rc = m_pDepot->initiateIpcListening(kAgentContext, IPCDEPOT_ID_AGENT);
    }
    if (rc != 0) {
        return "the depot does not listen (" + hextext::CodeHex(rc) + ")";
    }
    return std::string();
}

// Undoes Open in reverse: the depot stops and is released before the context it listens on.
// Clearing the pointers makes a second call harmless, which matters because the destructor calls
// this again after an explicit Close.
void StandInAgentSession::Close()
{
    if (m_pDepot != nullptr) {
        m_pDepot->terminateIpcListening();
        m_pDepot->deregisterMessageCBInterface(this, 0xFFFFFFFF);
        m_pDepot->releaseInstance();
        m_pDepot = nullptr;
    }
    m_inbox.clear();
    if (m_pContext != nullptr) {
        m_pContext->releaseInstance();
        m_pContext = nullptr;
    }
}

// One turn of the agent's loop. Waits elsewhere must go through here, since messages arrive,
// departed clients are cleaned up and the test's signals are read only while it runs. Without a
// context it returns at once.
void StandInAgentSession::RunStep()
{
    if (m_pContext == nullptr) {
        return;
    }
    m_pContext->GetEventList().WaitOnEvents(kStepMs, true);
    CIpcDepot::cleanupDepot();
    readControl();
}

// Tests the condition before the first step and again after the last one, so something that
// arrives in the final step still counts. The wait can overrun limitMs by about one step. A quit
// signal does not end it early; only the condition or the deadline does.
bool StandInAgentSession::RunUntil(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        RunStep();
    }
    return true;
}

// Takes the oldest message with this id and leaves the others in their order. Each successful call
// overwrites m_lastRouting, so an answer has to be built before the next Take; a call that finds
// nothing leaves the routing alone.
StandInFrame StandInAgentSession::Take(IPC_MESSAGE_ID id)
{
    for (auto it = m_inbox.begin(); it != m_inbox.end(); ++it) {
        if ((*it)->getMessageId() != id) {
            continue;
        }
        StandInFrame frame = std::move(*it);
        m_inbox.erase(it);
        frame->getResponseInfo(m_lastRouting);
        m_bHasLastRouting = true;
        return frame;
    }
    return StandInFrame();
}

// Looks without taking: neither the inbox nor m_lastRouting changes, so a later Take still gets
// the message and its routing.
bool StandInAgentSession::Holds(IPC_MESSAGE_ID id) const
{
    for (const StandInFrame& frame : m_inbox) {
        if (frame->getMessageId() == id) {
            return true;
        }
    }
    return false;
}

const CIpcDepot::CIpcTransportTracker* StandInAgentSession::ClaimNegotiatedClient()
{
    for (const CIpcDepot::CIpcTransportTracker* tracker : m_pDepot->getTrackers()) {
        // Either sign is enough: a client that was granted no types but gave its application name
        // also counts as negotiated.
        bool negotiated = tracker->getGrantedBitmap() != 0 || !tracker->getApplicationName().empty();
        if (!negotiated || tracker->isMarkedForDeletion() ||
            std::find(m_claimed.begin(), m_claimed.end(), tracker->getTrackerId()) != m_claimed.end()) {
            continue;
        }
        // Remembering the id keeps the same client from satisfying two expectations, and gives
        // TakeDepartedClient its list to compare with. The returned tracker still belongs to the
        // depot.
        m_claimed.push_back(tracker->getTrackerId());
        return tracker;
    }
    return nullptr;
}

// Finds a claimed client whose tracker is no longer in the depot's list and forgets it. With
// claims 3 and 5 and only 5 still listed, it returns 3 and keeps 5; the next call returns 0,
// meaning that nobody has left. Clients that were never claimed go unnoticed, and two departures
// need two calls.
uint32_t StandInAgentSession::TakeDepartedClient()
{
    for (auto it = m_claimed.begin(); it != m_claimed.end(); ++it) {
        bool listed = false;
        for (const CIpcDepot::CIpcTransportTracker* tracker : m_pDepot->getTrackers()) {
            listed = listed || tracker->getTrackerId() == *it;
        }
        if (!listed) {
            uint32_t id = *it;
            m_claimed.erase(it);
            return id;
        }
    }
    return 0;
}

long StandInAgentSession::WriteFrame(const std::vector<uint8_t>& bytes, APP_FILTER filter, bool& sent)
{
    sent = false;
    // The fixed header offsets below are read without further checks, so a shorter frame is
    // refused here.
    if (bytes.size() < CIpcMessage::HEADER_LENGTH) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // A new frame from the header's fields, so that the depot gets a frame
    // made the way every sender makes one.
    CIpcResponseInfo routing(readLe(bytes, 8, 8), static_cast<uint32_t>(readLe(bytes, 16, 4)),
                             static_cast<uint32_t>(readLe(bytes, 20, 4)));
    // This byte holds both the message type and the response flag, which buildIpcMessage takes as
    // separate arguments.
    uint8_t typeByte = bytes[24];
    CIpcMessage* raw = nullptr;
    // The payload length comes from the vector's size. The first eight header bytes are not read
    // at all, so changing them in a test's frame has no effect on what is sent.
    uint32_t payloadLength = static_cast<uint32_t>(bytes.size() - CIpcMessage::HEADER_LENGTH);
    long rc = CIpcMessage::buildIpcMessage(raw, payloadLength, static_cast<IPC_MESSAGE_ID>(bytes[25]),
                                           static_cast<IPC_MESSAGE_TYPE>(typeByte & CIpcMessage::TYPE_MASK),
                                           routing, (typeByte & CIpcMessage::RESPONSE_FLAG) != 0);
    if (rc != 0) {
        return rc;
    }
    StandInFrame frame(raw);
    if (payloadLength > 0) {
        memcpy(frame->getPayload(), bytes.data() + CIpcMessage::HEADER_LENGTH, payloadLength);
    }
    return m_pDepot->writeIpc(*frame, filter, nullptr, &sent);
}

// Goes past the depot to the socket itself, so bytes that are not a whole frame can be sent. With
// several clients connected, the one with the lowest descriptor gets them.
std::string StandInAgentSession::WriteRawToClient(const std::vector<uint8_t>& bytes)
{
    // The accepted connection is the one socket here whose local port is the
    // depot's and that has a peer.
    int client = -1;
    // Descriptors 0 to 2 are skipped as the standard streams. The listening socket shares the port
    // but fails getpeername, as it has no peer.
    for (int fd = 3; fd < 1024 && client < 0; ++fd) {
        sockaddr_in local = {};
        sockaddr_in peer = {};
        socklen_t localLength = sizeof(local);
        socklen_t peerLength = sizeof(peer);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == 29754 &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
            client = fd;
        }
    }
    if (client < 0) {
        return "no connected client socket";
    }
    size_t written = 0;
    while (written < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error code instead of a SIGPIPE that
        // would kill the agent. A send may take only part: if 60 of 100 bytes go, the next round
        // starts at byte 60 with 40 left.
        ssize_t n = send(client, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::string("send: ") + strerror(errno);
        }
        written += static_cast<size_t>(n);
    }
    return std::string();
}

// Sends the agent's public key, waits for the client's reply and opens the session key in it with
// the matching private key. On success that key is made the active one.
std::string StandInAgentSession::ExchangeKey(VPN_TUNNEL_SCOPE scope)
{
    // The agent's process has its own key manager: a fresh key pair for
    // every agent started.
    CSingletonObfuscationMgr* manager = CSingletonObfuscationMgr::acquireInstance();
    if (manager == nullptr) {
        long made = CSingletonObfuscationMgr::createSingletonInstance(manager, nullptr, 0, false);
        if (made != 0) {
            if (manager != nullptr) {
                manager->releaseInstance();
            }
            return "cannot make the agent's key pair (" + hextext::CodeHex(made) + ")";
        }
    }
    std::vector<unsigned char> publicKey;
    uint32_t length = 0;
    unsigned char* none = nullptr;
    // Called first without a buffer to learn the length, then again with one of that size.
    manager->GetPublicKey(none, length);
    publicKey.resize(length);
    unsigned char* cursor = publicKey.data();
    long rc = manager->GetPublicKey(cursor, length);
    CKeyExchangeTLV request(rc, CIpcResponseInfo::MainCallbackToken());
    if (rc == 0) {
        rc = request.SetPublicKey(publicKey.data(), length);
    }
    if (rc == 0) {
        rc = request.SetVpnTunnelScope(scope);
    }
    CIpcMessage* raw = nullptr;
    if (rc == 0) {
        rc = request.getIpcMessage(raw);
    }
    if (rc != 0) {
        manager->releaseInstance();
        return "cannot build the key-exchange request (" + hextext::CodeHex(rc) + ")";
    }
    StandInFrame frame(raw);
    bool sent = false;
    rc = m_pDepot->writeIpc(*frame, APP_FILTER_ALL, nullptr, &sent);
    if (rc != 0 || !sent) {
        manager->releaseInstance();
        return "the key-exchange request was not sent (" + hextext::CodeHex(rc) + ")";
    }
    StandInFrame reply;
    if (!RunUntil([&] { return (reply = Take(MESSAGE_ID_KEY_EXCHANGE)) != nullptr; })) {
        manager->releaseInstance();
        return "no key-exchange reply came";
    }
    Report("frame", hextext::ToHex(reply->getBytes(), reply->getFrameLength()));
    CKeyExchangeTLV answer(rc, *reply);
    std::vector<unsigned char> sealed(4096);
    // Goes in as the buffer's capacity, 4096, and is used afterwards as the length of the sealed
    // key.
    unsigned int sealedLength = static_cast<unsigned int>(sealed.size());
    unsigned char* sealedCursor = sealed.data();
    if (rc == 0) {
        rc = answer.GetEncryptedKey(sealedCursor, sealedLength);
    }
    uint32_t reference = 0;
    if (rc == 0) {
        // Adding the key yields a reference, and the key is made active through it, so the two
        // calls must keep this order.
        rc = manager->AddEncrSymmetricKey(sealed.data(), sealedLength, reference);
    }
    if (rc == 0) {
        rc = manager->SetActiveSymmetricKey(reference);
    }
    // The manager stays held for the agent's life: its key serves the
    // encrypted messages that follow.
    if (rc != 0) {
        manager->releaseInstance();
        return "the client's session key does not open with the agent's key (" + hextext::CodeHex(rc) + ")";
    }
    // Set only once the key is active; steps that encrypt ask for it before they build a request.
    m_bHasSessionKey = true;
    return std::string();
}

// Sends the reply with the routing it already carries, so the caller must have built it from
// m_lastRouting. It counts as sent only if a client took it.
std::string StandInAgentSession::WriteReply(const CIPCTLV& reply)
{
    CIpcMessage* raw = nullptr;
    long rc = reply.getIpcMessage(raw);
    if (rc != 0) {
        return "cannot build the reply (" + hextext::CodeHex(rc) + ")";
    }
    StandInFrame frame(raw);
    bool sent = false;
    rc = m_pDepot->writeIpc(*frame, APP_FILTER_ALL, nullptr, &sent);
    if (rc != 0 || !sent) {
        return "the reply was not sent (" + hextext::CodeHex(rc) + ")";
    }
    return std::string();
}

std::string StandInAgentSession::AnswerConnectData(const std::string& responseString,
                                                   const std::string& configCookie)
{
    StandInFrame request;
    if (!RunUntil([&] { return (request = Take(MESSAGE_ID_CONNECT_DATA)) != nullptr; })) {
        return "no connect-data request came";
    }
    Report("frame", hextext::ToHex(request->getBytes(), request->getFrameLength()));
    long rc = 0;
    CConnectIfcDataTLV parsed(rc, *request, &CDataCrypt::CreateDataCrypt);
    std::string url;
    if (rc == 0) {
        // The URL is required: a request whose URL cannot be read ends the step here, before any
        // answer is built.
        rc = parsed.GetPeerUrl(url);
    }
    if (rc != 0) {
        return "the request does not open with the session key (" + hextext::CodeHex(rc) + ")";
    }
    Report("peerurl", url);
    // The routing is that of the request just taken, which is how the client can match the answer
    // to its question.
    CConnectIfcDataTLV reply(rc, m_lastRouting, &CDataCrypt::CreateDataCrypt);
    if (rc == 0) {
        rc = reply.SetResponseString(responseString);
    }
    if (rc == 0 && !configCookie.empty()) {
        rc = reply.SetConfigCookie(configCookie);
    }
    // The exchange ran against the gateway the client named: the answer
    // carries its URL and addresses back, as the agent's record holds them.
    std::string primary;
    std::string secondary;
    parsed.GetPeerPrimaryIPAddress(primary);  // an absent address stays absent
    parsed.GetPeerSecondaryIPAddress(secondary);
    if (rc == 0) {
        rc = reply.SetPeerUrl(url);
    }
    if (rc == 0 && !primary.empty()) {
        rc = reply.SetPeerPrimaryIPAddress(primary);
    }
    if (rc == 0 && !secondary.empty()) {
        rc = reply.SetPeerSecondaryIPAddress(secondary);
    }
    if (rc != 0) {
        return "cannot build the connect-data answer (" + hextext::CodeHex(rc) + ")";
    }
    return WriteReply(reply);
}

std::string StandInAgentSession::AnswerConnectHost(bool connectContinue, const std::string& primaryAddress)
{
    ConnectHostAnswer answer;
    answer.connectContinue = connectContinue;
    answer.primaryAddress = primaryAddress;
    return AnswerConnectHost(answer);
}

// Waits for the client's notice and answers it under the same message id, giving back the host it
// named. Empty fields of the answer are left out of the reply, except the proxy string, which is
// set even when empty.
std::string StandInAgentSession::AnswerConnectHost(const ConnectHostAnswer& answer)
{
    StandInFrame request;
    if (!RunUntil([&] { return (request = Take(MESSAGE_ID_PRETUNNEL_CONNECT_HOST)) != nullptr; })) {
        return "no connect-host notice came";
    }
    Report("frame", hextext::ToHex(request->getBytes(), request->getFrameLength()));
    long rc = 0;
    CNotifyAgentPreTunnelTlv notice(rc, *request, MESSAGE_ID_PRETUNNEL_CONNECT_HOST);
    std::string host;
    if (rc == 0) {
        rc = notice.GetHostAddress(host);
    }
    CNotifyAgentPreTunnelTlv reply(rc, MESSAGE_ID_PRETUNNEL_CONNECT_HOST, m_lastRouting);
    if (rc == 0) {
        rc = reply.SetHostAddress(host);
    }
    if (rc == 0) {
        rc = reply.SetProxyString(answer.proxyString);
    }
    if (rc == 0) {
        rc = reply.SetHostRequiresProxyWithAlwaysOn(false);
    }
    if (rc == 0) {
        rc = reply.SetHostMightRequireProxyWithAlwaysOn(false);
    }
    if (rc == 0) {
        rc = reply.SetConnectContinue(answer.connectContinue);
    }
    if (rc == 0 && !answer.primaryAddress.empty()) {
        rc = reply.SetPrimaryHostIPAddress(answer.primaryAddress);
    }
    // A stop reason is written only when the client is told not to go on; otherwise
    // answer.stopReason is ignored.
    if (rc == 0 && !answer.connectContinue) {
        rc = reply.SetConnectStopReason(
            static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(answer.stopReason));
    }
    // Pairs each setter with the field it sends, so that one loop applies the same rule to all
    // five. A new text field of this sort needs only a row here. The pointers refer into answer,
    // which outlives the table.
    const std::pair<long (CNotifyAgentPreTunnelTlv::*)(const std::string&), const std::string*> identity[] = {
        {&CNotifyAgentPreTunnelTlv::SetPlatformVersion, &answer.platformVersion},
        {&CNotifyAgentPreTunnelTlv::SetDeviceType, &answer.deviceType},
        {&CNotifyAgentPreTunnelTlv::SetDeviceUniqueID, &answer.deviceUniqueId},
        {&CNotifyAgentPreTunnelTlv::SetDeviceGlobalUniqueID, &answer.deviceGlobalUniqueId},
        {&CNotifyAgentPreTunnelTlv::SetDeviceName, &answer.deviceName},
    };
    for (const auto& field : identity) {
        // Once a setter fails, rc stays non-zero and the remaining fields are skipped, so the
        // first error is the one reported.
        if (rc == 0 && !field.second->empty()) {
            rc = (reply.*field.first)(*field.second);
        }
    }
    if (rc == 0 && !answer.macAddresses.empty()) {
        rc = reply.SetMacAddresses(answer.macAddresses);
    }
    if (rc != 0) {
        return "cannot build the connect-host answer (" + hextext::CodeHex(rc) + ")";
    }
    return WriteReply(reply);
}

// Reads until nothing is left. Each 'g' is counted, 'q' is remembered and other bytes are ignored:
// "ggq" adds two to m_goCount and sets m_bQuit. The descriptor must be non-blocking, since the
// loop ends on a read that finds no data; a blocking one would stall RunStep.
void StandInAgentSession::readControl()
{
    for (;;) {
        char buffer[16];
        ssize_t n = read(m_controlFd, buffer, sizeof(buffer));
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == 'g') {
                    ++m_goCount;
                } else if (buffer[i] == 'q') {
                    m_bQuit = true;
                }
            }
            continue;
        }
        if (n == 0) {
            // The test is gone: nobody will ask for anything more.
            m_bQuit = true;
        } else if (errno == EINTR) {
            continue;
        }
        return;
    }
}

// Uses up one signal per true result, so two Go calls release two waits, even when both came
// before the first wait began.
bool StandInAgentSession::GoReceived()
{
    readControl();
    if (m_goCount == 0) {
        return false;
    }
    --m_goCount;
    return true;
}

// Unlike a go signal, quit is not used up: once true, it stays true.
bool StandInAgentSession::QuitReceived()
{
    readControl();
    return m_bQuit;
}

void StandInAgentSession::Report(const std::string& kind, const std::string& text)
{
    std::string line = kind + " " + text;
    // The reader splits the reports at line ends, so a newline inside the text becomes a space:
    // kind "fail" with "a", newline, "b" is sent as "fail a b".
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    size_t written = 0;
    while (written < line.size()) {
        ssize_t n = write(m_reportFd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A report that cannot be written is dropped, as this channel is the only way to tell the
        // test anything.
        if (n <= 0) {
            return;
        }
        written += static_cast<size_t>(n);
    }
}

// Only stores the message; steps look at it later through Take or Holds. A failed copy is reported
// as a failure because the step waiting for that message would otherwise just time out.
void StandInAgentSession::OnDepotMessageReceived(CIpcMessage& ipcMessage, bool, bool, bool, bool&)
{
    // The frame goes when this returns: the inbox keeps a copy.
    CIpcMessage* copy = nullptr;
    if (ipcMessage.copyIpcMessage(copy) != 0) {
        Report("fail", "could not keep a received message");
        return;
    }
    m_inbox.emplace_back(copy);
}

// Gives the fixed value from the options, whichever clients are connected.
void StandInAgentSession::QueryActiveClientPolicy(uint32_t& policy) { policy = m_options.activeClientPolicy; }

}  // namespace peers
