// The listening depot against real client ends on 127.0.0.1:29754, each
// test in its own network namespace (so the port is ours): the order in
// which roles are granted, what a second full client and the management
// clients get, the incapable answer byte for byte, routing of replies and
// fan-out by application filter, the clean-up of connections that fail, and
// listening again after an aborted accept. Depot and clients share one
// execution context whose reactor the test's thread runs.

#include "Common/IPC/IpcDepot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Common/IPC/AcceptedSocketInfo.h"
#include "Common/IPC/IIpcDepotMessageCB.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/IPC/IpcTransport.h"
#include "Common/IPC/IpcTransportTracker.h"
#include "Common/TLV/MessageTypeBitmapTlv.h"
#include "include/ResultCodes.h"
#include "peers/ScriptedPeer.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"
#include "support/HexText.h"
#include "support/Namespace.h"
#include "support/ScopedExecutionContext.h"
#include "support/WaitFor.h"

namespace {

// Marks a message as a request that wants an answer. The tests below send with this token when
// they expect a reply or an acknowledge, and with TOKEN_NONE or a zero token for notices.
const uint64_t kMainToken = CIpcResponseInfo::TOKEN_MAIN_CALLBACK;
// What a raw peer reads when the depot closes its connection: type 5, id 0x0D, empty body. Note
// the argument order: peers::Frame takes the type first and then the id, while
// framebytes::MakeFrame takes the id first and then the type.
const std::string kClosing = peers::Frame(0x05, 0x0D, "");

// The depot with its owner's loop: every reactor step is followed by the
// clean-up the owner runs.
struct Bench {
    // Keeps the result codes instead of asserting, because fatal gtest assertions cannot be used
    // in a constructor. Each test therefore checks bench.listening itself before it goes on; the
    // value stays -1 if no depot was created.
    Bench()
    {
        created = CIpcDepot::CreateSingletonInstance(depot);
        if (depot != nullptr) {
            listening = depot->initiateIpcListening(context.id(), IPCDEPOT_ID_AGENT);
        }
    }
    // Runs before the members are destroyed, so the depot stops and is released while its
    // execution context still exists. A test that has already stopped the depot gets here too; the
    // result of the second stop is not looked at.
    ~Bench()
    {
        if (depot != nullptr) {
            depot->terminateIpcListening();
            depot->releaseInstance();
        }
    }
    // The clean-up comes before the condition, so a condition sees the connection list after
    // marked connections have been removed. A tracker pointer taken before this call may be stale
    // after it; look the connection up again by id.
    bool pumpUntil(const std::function<bool()>& condition)
    {
        return context.PumpUntil([&] {
            CIpcDepot::cleanupDepot();
            return condition();
        });
    }
    // Steps without the owner's clean-up, to look at marked connections.
    bool pumpWithoutCleanupUntil(const std::function<bool()>& condition)
    {
        return context.PumpUntil(condition);
    }
    // Finds a connection by the number the depot gave it, counted from 1 in the order of
    // connecting. Returns null when no connection has that id, which the clean-up tests use as
    // proof of removal.
    const CIpcDepot::CIpcTransportTracker* tracker(uint32_t id) const
    {
        for (const CIpcDepot::CIpcTransportTracker* t : depot->getTrackers()) {
            if (t->getTrackerId() == id) {
                return t;
            }
        }
        return nullptr;
    }

    ScopedExecutionContext context;
    CIpcDepot* depot = nullptr;
    long created = -1;
    long listening = -1;
};

// A real client end and everything its owner hears.
class Client : public IIpcTransportCB {
public:
    // Member order matters here: constructed is declared before m_transport and so has its -1
    // before the transport's constructor is handed it. Declared after it, the initializer would
    // run later and overwrite any result stored there.
    explicit Client(Bench& bench) : m_bench(bench), m_transport(new CIpcTransport(constructed, this, this)) {}

    // A null message means the connection failed, and only the code is kept. Otherwise the frame
    // is kept twice: as hex for comparison, and as an own copy, so that a test can still read the
    // routing fields for a reply after this callback has returned.
    void OnIpcMessageReceived(long result, CIpcMessage* message, void*) override
    {
        if (message == nullptr) {
            failures.push_back(result);
            return;
        }
        messages.push_back(framebytes::FrameHex(*message));
        CIpcMessage* copy = nullptr;
        ASSERT_EQ(0, message->copyIpcMessage(copy));
        lastMessage.reset(copy);
    }
    // Turns an answer into one line of text, so a test compares all fields at once. Example:
    // bitmap 0x119, master 'vpnui', policy 7 and count 1 become "119 'vpnui' 7 1". A refusal is
    // appended to the same list as "fail" and its code.
    void OnNegotiateMessageTypesComplete(long result, uint32_t bitmap, const std::string& name,
                                         uint32_t policy, uint32_t count, void*) override
    {
        if (result != 0) {
            grants.push_back("fail " + hextext::CodeHex(result));
            return;
        }
        grants.push_back(hextext::NumberHex(bitmap) + " '" + name + "' " + std::to_string(policy) + " " +
                         std::to_string(count));
    }
    void OnOtherApplicationNegotiation(uint32_t bitmap, const std::string& name, void*) override
    {
        notices.push_back(hextext::NumberHex(bitmap) + " " + name);
    }

    CIpcTransport& link() { return *m_transport; }
    long attach() { return m_transport->connectIpc(m_bench.context.id(), IPCDEPOT_ID_AGENT, 0); }
    // Attaches, negotiates and waits for the answer.
    bool join(uint32_t bitmap, const std::string& name)
    {
        size_t before = grants.size();
        return attach() == 0 && m_transport->negotiateMessageTypes(bitmap, name, 0) == 0 &&
               m_bench.pumpUntil([&] { return grants.size() > before; });
    }
    // Goes away without the closing message.
    void vanish() { m_transport.reset(); }

    long constructed = -1;
    std::vector<std::string> grants;  // "bitmap 'master' policy count" or "fail code"
    std::vector<std::string> notices;  // "bitmap name"
    std::vector<std::string> messages;
    std::vector<long> failures;
    framebytes::FramePtr lastMessage;

private:
    Bench& m_bench;
    // Declared last and so destroyed first: the lists that the callbacks write to still exist
    // while the transport is taken down.
    std::unique_ptr<CIpcTransport> m_transport;
};

// The owner's handler of one set of types; the one for type 5 also hears of
// roles and tells the active client policy.
class Handler : public IIpcDepotMessageCB {
public:
    // Records the frame with the sender's roles as letters, M for master, U for user interface
    // only and G for management, for example "<hex> M". The copy is made before onMessage runs,
    // and onMessage runs while the depot is still inside its callback, which the re-entrant
    // clean-up test relies on.
    void OnDepotMessageReceived(CIpcMessage& message, bool master, bool uiOnly, bool mgmt,
                                bool& incapable) override
    {
        std::string senderRoles = std::string(master ? "M" : "") + (uiOnly ? "U" : "") + (mgmt ? "G" : "");
        messages.push_back(framebytes::FrameHex(message) + " " + senderRoles);
        CIpcMessage* copy = nullptr;
        ASSERT_EQ(0, message.copyIpcMessage(copy));
        lastMessage.reset(copy);
        incapable = incapableIds.count(message.getMessageId()) != 0;
        if (onMessage) {
            onMessage(message);
        }
    }
    void OnMasterAppRegistered(CMessageTypeBitmapTlv& negotiation) override
    {
        std::string name;
        negotiation.GetApplicationName(name);
        roles.push_back("master " + name);
    }
    void OnMasterAppDeregistered() override { roles.push_back("master left"); }
    void OnMgmtAppRegistered(CMessageTypeBitmapTlv& negotiation) override
    {
        std::string name;
        negotiation.GetApplicationName(name);
        roles.push_back("mgmt " + name);
    }
    void OnMgmtAppDeregistered() override { roles.push_back("mgmt left"); }
    void QueryActiveClientPolicy(uint32_t& value) override { value = policy; }

    // The value appears as the third field of a client's grant line. It stays 0 unless a test sets
    // it, hence the "0 0" endings in most of the expected grants.
    uint32_t policy = 0;
    // Message ids for which the handler reports that it cannot serve them, which makes the depot
    // send the incapable acknowledge.
    std::set<unsigned int> incapableIds;
    std::function<void(CIpcMessage&)> onMessage;
    std::vector<std::string> messages;  // frame hex and the sender's roles
    std::vector<std::string> roles;
    framebytes::FramePtr lastMessage;
};

// A plain TCP connection to the depot, for what a client end never sends.
class RawClient {
public:
    // On loopback the kernel completes the connect from the listen queue, before the depot has
    // accepted anything. A true connected therefore does not mean that the depot knows the
    // connection; tests pump until its tracker shows up.
    RawClient()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = htons(29754);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { closeNow(); }
    bool send(const std::string& hex)
    {
        std::vector<uint8_t> bytes = peers::Bytes(hex);
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process. A short write counts as a failure too.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything the depot sends until it closes (or nothing comes for a
    // long while).
    std::string readToEnd()
    {
        std::vector<uint8_t> got;
        for (;;) {
            pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, testwait::kGenerousMs) <= 0) {
                return peers::Hex(got) + " (no end)";
            }
            uint8_t buffer[512];
            ssize_t n = read(m_fd, buffer, sizeof(buffer));
            // An end of stream and a read error both count as the end.
            if (n <= 0) {
                return peers::Hex(got);
            }
            got.insert(got.end(), buffer, buffer + n);
        }
    }
    // Closes with a reset instead of an orderly end.
    void reset()
    {
        // Linger switched on with a time of zero makes close() drop unsent data and send a reset,
        // so a later write by the depot fails.
        linger abort = {1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        closeNow();
    }
    // Forgetting the descriptor makes a second call harmless. Without that, the destructor could
    // close an unrelated descriptor that had been given the same number.
    void closeNow()
    {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    bool connected = false;

private:
    int m_fd = -1;
};

// ---------------------------------------------------------------------------
// Singleton, port and registry

TEST(IpcDepot, SingletonIsCountedAndHasNoTokenOfItsOwn)
{
    CIpcDepot* depot = nullptr;
    ASSERT_EQ(0, CIpcDepot::CreateSingletonInstance(depot));
    ASSERT_NE(nullptr, depot);
    // Starts as a non-null junk pointer that is never dereferenced, so the null afterwards proves
    // that a refused creation clears the output.
    CIpcDepot* second = reinterpret_cast<CIpcDepot*>(0x1);
    EXPECT_EQ(IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS, CIpcDepot::CreateSingletonInstance(second));
    EXPECT_EQ(nullptr, second);

    EXPECT_EQ(depot, CIpcDepot::acquireInstance());
    // The creation counts as one and acquireInstance as the second; the refused creation in
    // between added nothing.
    EXPECT_EQ(2u, CIpcDepot::GetAcquisitionCount());
    std::string token = "stale";
    EXPECT_EQ(0, CIpcDepot::GetDepotToken(token));
    EXPECT_EQ("", token);
    // Asking for the token must not leave a reference behind, or the two releases below would not
    // bring the count to 0.
    EXPECT_EQ(2u, CIpcDepot::GetAcquisitionCount());

    // A value other than 0 shows that the failing call resets the port. GetDepotPort in the next
    // test behaves differently and leaves its output alone on failure.
    uint16_t port = 7;
    EXPECT_EQ(IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT, depot->GetBoundDepotPort(port));
    EXPECT_EQ(0u, port);
    auto frame = framebytes::MakeFrame(15, 4, "", CIpcResponseInfo::TOKEN_NONE);
    // Starts as true so that the refused write has to clear it.
    bool sent = true;
    EXPECT_EQ(IPCDEPOT_ERROR_NOT_INITIALIZED, depot->writeIpc(*frame, APP_FILTER_ALL, nullptr, &sent));
    EXPECT_FALSE(sent);
    EXPECT_EQ(IPCDEPOT_ERROR_UNKNOWN_TRANSPORT, depot->markTransportForDeletion(nullptr));

    // One release for each counted reference. After the second one the pointer is dead, and the
    // static calls below must report that there is no instance.
    depot->releaseInstance();
    depot->releaseInstance();
    EXPECT_EQ(0u, CIpcDepot::GetAcquisitionCount());
    EXPECT_EQ(nullptr, CIpcDepot::acquireInstance());
    EXPECT_EQ(IPCDEPOT_ERROR_NO_INSTANCE, CIpcDepot::GetDepotToken(token));
    // A new depot can be created once the old one is gone, which every later test depends on, as
    // they all run one after the other with the same singleton.
    EXPECT_EQ(0, CIpcDepot::CreateSingletonInstance(depot));
    depot->releaseInstance();
}

TEST(IpcDepot, DepotPortIsKnownForTheAgentOnly)
{
    uint16_t port = 1;
    // Static, so no depot has to exist. The same number is written into RawClient and has to
    // change together with this one.
    EXPECT_EQ(0, CIpcDepot::GetDepotPort(IPCDEPOT_ID_AGENT, port));
    EXPECT_EQ(29754, port);
    port = 1;
    EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER, CIpcDepot::GetDepotPort(static_cast<IPCDEPOT_ID>(2), port));
    EXPECT_EQ(1, port);
}

TEST(IpcDepot, HandlerRegistrationIsAllOrNothing)
{
    CIpcDepot* depot = nullptr;
    ASSERT_EQ(0, CIpcDepot::CreateSingletonInstance(depot));
    Handler a, b;
    // Each set bit stands for one message type: 0x30 is types 4 and 5, 0x20 is type 5, 0x60 is
    // types 5 and 6.
    EXPECT_EQ(0, depot->registerMessageCBInterface(0x30, &a));
    EXPECT_EQ(IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE,
              depot->registerMessageCBInterface(0x20, &b));
    // Refused as a whole: type 6 did not go to b either.
    EXPECT_EQ(IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE,
              depot->registerMessageCBInterface(0x60, &b));
    // Overlapping with its own type 5 is no conflict for a. The call also claims type 6, which
    // would fail had the refused call above given that type to b.
    EXPECT_EQ(0, depot->registerMessageCBInterface(0x60, &a));
    EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER, depot->registerMessageCBInterface(0, &a));
    EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER, depot->registerMessageCBInterface(0x1, nullptr));

    // Deregistering b takes nothing from a; deregistering a frees its types.
    EXPECT_EQ(0, depot->deregisterMessageCBInterface(&b, 0x70));
    EXPECT_EQ(IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE,
              depot->registerMessageCBInterface(0x10, &b));
    // Frees types 4 and 5 only. Type 6, bit 0x40, stays with a, so b can take 0x30 below but is
    // still refused 0x40.
    EXPECT_EQ(0, depot->deregisterMessageCBInterface(&a, 0x30));
    EXPECT_EQ(0, depot->registerMessageCBInterface(0x30, &b));
    EXPECT_EQ(IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE,
              depot->registerMessageCBInterface(0x40, &b));
    EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER, depot->deregisterMessageCBInterface(nullptr, 0x1));
    EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER, depot->deregisterMessageCBInterface(&a, 0));
    depot->releaseInstance();
}

TEST(IpcDepot, ListensOnceOnTheAgentPort)
{
    IN_NAMESPACE([] {
        Bench bench;
        ASSERT_EQ(0, bench.listening);
        uint16_t port = 0;
        EXPECT_EQ(0, bench.depot->GetBoundDepotPort(port));
        EXPECT_EQ(29754, port);
        // A second start is refused while the first is active.
        EXPECT_EQ(IPCDEPOT_ERROR_TRANSPORT_ALREADY_IN_USE,
                  bench.depot->initiateIpcListening(bench.context.id(), IPCDEPOT_ID_AGENT));

        // Stopping closes the connections with the closing message.
        RawClient raw;
        ASSERT_TRUE(raw.connected);
        // Wait until the depot has accepted the connection: one still in the listen queue has no
        // tracker and would not be sent the closing message.
        ASSERT_TRUE(bench.pumpUntil([&] { return bench.depot->getTrackers().size() == 1; }));
        EXPECT_EQ(0, bench.depot->terminateIpcListening());
        EXPECT_TRUE(bench.depot->getTrackers().empty());
        EXPECT_EQ(kClosing, raw.readToEnd());
        EXPECT_EQ(IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT, bench.depot->GetBoundDepotPort(port));
        EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER,
                  bench.depot->initiateIpcListening(bench.context.id(), static_cast<IPCDEPOT_ID>(2)));
        // A start refused for its depot id leaves nothing listening.
        EXPECT_EQ(IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT, bench.depot->GetBoundDepotPort(port));
    });
}

// ---------------------------------------------------------------------------
// Arbitration

TEST(IpcDepot, RolesGoToTheFirstCompleteRequests)
{
    IN_NAMESPACE([] {
        ScopedLogCapture log;
        Bench bench;
        ASSERT_EQ(0, bench.listening);
        Handler roles;
        // Not 0, so that the 7 in the grants below shows that the value came from this handler.
        roles.policy = 7;
        ASSERT_EQ(0, bench.depot->registerMessageCBInterface(1u << 5, &roles));

        Client first(bench), second(bench), mgmt(bench), secondMgmt(bench);
        // 0x111D is types 0, 2, 3, 4, 8 and 12. Type 2 asks for the master role and type 11 for
        // the management role.
        ASSERT_TRUE(first.join(0x111D, "vpnui"));
        EXPECT_EQ((std::vector<std::string>{"111D '' 7 0"}), first.grants);

        // The second full client of the same application is diminished.
        ASSERT_TRUE(second.join(0x111D, "vpnui"));
        // 0x111D less types 2 and 12 (0x0004 + 0x1000) is 0x119. The name is the present master's,
        // and the count is 1 because a connection of the same application is already there; the
        // first client got 0.
        EXPECT_EQ((std::vector<std::string>{"119 'vpnui' 7 1"}), second.grants);
        ASSERT_TRUE(bench.pumpUntil([&] { return first.notices.size() == 1; }));
        EXPECT_EQ("119 vpnui", first.notices[0]);
        EXPECT_TRUE(log.logger().Contains("Negotiation by 'vpnui' diminished due to 'vpnui'"));

        ASSERT_TRUE(mgmt.join(0x1919, "vpnmgmt"));
        EXPECT_EQ((std::vector<std::string>{"1919 'vpnui' 7 0"}), mgmt.grants);
        // Clients that negotiated earlier hear of the newcomer, but a newcomer does not hear of
        // itself: second has one notice here, not two.
        ASSERT_TRUE(bench.pumpUntil([&] { return first.notices.size() == 2 && second.notices.size() == 1; }));
        EXPECT_EQ("1919 vpnmgmt", first.notices[1]);
        EXPECT_EQ("1919 vpnmgmt", second.notices[0]);

        // A second management client gets no answer and is closed.
        ASSERT_TRUE(secondMgmt.join(0x1919, "vpnmgmt"));
        EXPECT_EQ(
            (std::vector<std::string>{"fail " + hextext::CodeHex(IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN)}),
            secondMgmt.grants);
        EXPECT_TRUE(log.logger().Contains(
            "A management app is already registered. Message type negotiation request discarded"));
        // That something did not happen can only be checked after giving it time. These extra
        // steps would bring in a notice sent by mistake about the refused client.
        bench.context.PumpSteps(3, 10);
        EXPECT_EQ(2u, first.notices.size());
        // The fourth connection has already been removed by the clean-up inside join().
        EXPECT_EQ(3u, bench.depot->getTrackers().size());

        // Only granted roles are reported: neither the diminished second client nor the refused
        // management client appears.
        EXPECT_EQ((std::vector<std::string>{"master vpnui", "mgmt vpnmgmt"}), roles.roles);
        EXPECT_TRUE(bench.depot->IsMasterAppRegistered());
        EXPECT_TRUE(bench.depot->IsMgmtAppRegistered());
        std::vector<std::string> kept;
        for (const CIpcDepot::CIpcTransportTracker* t : bench.depot->getTrackers()) {
            kept.push_back(std::to_string(t->getTrackerId()) + " " +
                           hextext::NumberHex(t->getGrantedBitmap()) + " " + t->getApplicationName());
        }
        EXPECT_EQ((std::vector<std::string>{"1 111D vpnui", "2 119 vpnui", "3 1919 vpnmgmt"}), kept);
    });
}

// One negotiation and its expected result. The label becomes part of the test's name, so it must
// be unique and made of letters, digits or underscores.
struct GrantCase {
    const char* label;
    bool masterPresent;
    uint32_t requested;
    uint32_t granted;
};

class Grants : public ::testing::TestWithParam<GrantCase> {};

TEST_P(Grants, FollowTheRolesAndTheirRequiredTypes)
{
    GrantCase c = GetParam();
    IN_NAMESPACE([c] {
        Bench bench;
        ASSERT_EQ(0, bench.listening);
        // Both client ends exist in every case, but the master connects only where the case asks
        // for it, and then before the client, since the roles go by order of arrival.
        Client master(bench), client(bench);
        if (c.masterPresent) {
            ASSERT_TRUE(master.join(0x111D, "vpnui"));
            ASSERT_EQ("111D '' 0 0", master.grants[0]);
        }
        ASSERT_TRUE(client.join(c.requested, "client"));
        // Policy is 0 because no handler is registered, and the count is 0 because the client's
        // name differs from the master's.
        EXPECT_EQ(hextext::NumberHex(c.granted) + (c.masterPresent ? " 'vpnui' 0 0" : " '' 0 0"),
                  client.grants[0]);
        // The client's end must have stored the same bitmap that its callback was told.
        EXPECT_EQ(c.granted, client.link().getGrantedBitmap());
    });
}

// A role that is not granted costs its own bit, and type 12 goes when no role is left. 0x001C
// without type 12 loses type 2 and leaves 0x0018. Beside a master, 0x181C loses types 2, 11 and 12
// and also leaves 0x0018: the management role is not granted separately to a client that asked for
// both. 0x1919 asks for management alone and is kept whole.
INSTANTIATE_TEST_SUITE_P(IpcDepot, Grants,
                         ::testing::Values(GrantCase{"Full", false, 0x111D, 0x111D},
                                           GrantCase{"UserInterfaceOnly", false, 0x119, 0x119},
                                           GrantCase{"Management", false, 0x1919, 0x1919},
                                           GrantCase{"MasterBitAlone", false, 0x0004, 0},
                                           GrantCase{"ManagementBitAlone", false, 0x0800, 0},
                                           GrantCase{"MasterWithoutType12", false, 0x001C, 0x0018},
                                           GrantCase{"BothRoles", false, 0x181C, 0x181C},
                                           GrantCase{"SecondFull", true, 0x111D, 0x119},
                                           GrantCase{"SecondIncomplete", true, 0x001C, 0x0018},
                                           GrantCase{"ManagementBesideMaster", true, 0x1919, 0x1919},
                                           GrantCase{"BothRolesBesideMaster", true, 0x181C, 0x0018},
                                           GrantCase{"UserInterfaceBesideMaster", true, 0x119, 0x119}),
                         [](const ::testing::TestParamInfo<GrantCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(IpcDepot, RolesAreHandedOnWhenTheirHoldersLeave)
{
    IN_NAMESPACE([] {
        Bench bench;
        ASSERT_EQ(0, bench.listening);
        Handler roles;
        ASSERT_EQ(0, bench.depot->registerMessageCBInterface(1u << 5, &roles));
        Client first(bench), ui(bench), mgmt(bench), next(bench);
        ASSERT_TRUE(first.join(0x111D, "vpnui"));
        ASSERT_TRUE(ui.join(0x119, "vpntray"));
        ASSERT_TRUE(mgmt.join(0x1919, "vpnmgmt"));
        // The notice about the management client. It must be in before the master leaves, so that
        // the indexes below refer to the right events.
        ASSERT_TRUE(bench.pumpUntil([&] { return ui.notices.size() == 1; }));

        // The master says goodbye: the others hear the all-ones bitmap.
        EXPECT_EQ(0, first.link().terminateIpcConnection());
        ASSERT_TRUE(bench.pumpUntil([&] { return ui.notices.size() == 2 && mgmt.notices.size() == 1; }));
        EXPECT_EQ("FFFFFFFF vpnui", ui.notices[1]);
        EXPECT_EQ("FFFFFFFF vpnui", mgmt.notices[0]);
        EXPECT_FALSE(bench.depot->IsMasterAppRegistered());

        // The management client vanishes without a word: the others hear 0.
        mgmt.vanish();
        ASSERT_TRUE(bench.pumpUntil([&] { return ui.notices.size() == 3; }));
        EXPECT_EQ("0 vpnmgmt", ui.notices[2]);
        EXPECT_FALSE(bench.depot->IsMgmtAppRegistered());

        // The next full client becomes master.
        ASSERT_TRUE(next.join(0x111D, "vpnui"));
        // With the old master gone there is no master name to report, and its connection no longer
        // counts as one of the same application.
        EXPECT_EQ("111D '' 0 0", next.grants[0]);
        EXPECT_EQ((std::vector<std::string>{"master vpnui", "mgmt vpnmgmt", "master left", "mgmt left",
                                            "master vpnui"}),
                  roles.roles);
        // The tray client and the new master; the connections of the two that left are gone.
        EXPECT_EQ(2u, bench.depot->getTrackers().size());
    });
}

// ---------------------------------------------------------------------------
// Messages

TEST(IpcDepot, UnhandledTypesGetTheIncapableAcknowledge)
{
    IN_NAMESPACE([] {
        ScopedLogCapture log;
        Bench bench;
        ASSERT_EQ(0, bench.listening);
        Handler state;
        // Id 16 belongs to type 4, which has a handler, so this takes the other way to the
        // incapable answer: the handler is called and declines.
        state.incapableIds.insert(16);
        ASSERT_EQ(0, bench.depot->registerMessageCBInterface(1u << 4, &state));
        Client other(bench), client(bench);
        // The order of joining fixes the tracker ids: other is 1 and client is 2, the number
        // expected in the frames below.
        ASSERT_TRUE(other.join(0x119, "vpntray"));
        ASSERT_TRUE(client.join(0x111D, "vpnui"));

        // No handler for type 9: acknowledge id 12, ack value = the id asked.
        auto request = framebytes::MakeFrame(25, 9, "0102", kMainToken);
        uint32_t requestId = 0;
        ASSERT_EQ(0, client.link().writeIpc(*request, &requestId));
        ASSERT_TRUE(bench.pumpUntil([&] { return client.messages.size() == 1; }));
        // Byte 0x80 is the response flag with type 0. The acknowledge has id 12 and carries the
        // refused id, 25, in its TLV 1. Token and request id are those of the request, which lets
        // the client's end match the two.
        EXPECT_EQ(peers::Frame(0x80, 12, peers::TlvU32(1, 25), kMainToken, requestId, 2), client.messages[0]);
        EXPECT_TRUE(log.logger().Contains(
            "No handler registered for message type 9, ID 25, responding with incapable message."));

        // A handler that cannot serve the message asks for the same answer;
        // it saw the request with the connection's tracker id filled in.
        request = framebytes::MakeFrame(16, 4, "AB", kMainToken);
        ASSERT_EQ(0, client.link().writeIpc(*request, &requestId));
        ASSERT_TRUE(bench.pumpUntil([&] { return client.messages.size() == 2; }));
        EXPECT_EQ(peers::Frame(0x80, 12, peers::TlvU32(1, 16), kMainToken, requestId, 2), client.messages[1]);
        // Exactly one: the type 9 request did not reach the handler of type 4.
        ASSERT_EQ(1u, state.messages.size());
        EXPECT_EQ(peers::Frame(0x04, 16, "AB", kMainToken, requestId, 2) + " M", state.messages[0]);

        // A notice the handler takes gets no answer and keeps its fields.
        auto notice = framebytes::MakeFrame(15, 4, "CD", CIpcResponseInfo(0, 0, 9));
        ASSERT_EQ(0, other.link().writeIpc(*notice, nullptr));
        ASSERT_TRUE(bench.pumpUntil([&] { return state.messages.size() == 2; }));
        EXPECT_EQ(peers::Frame(0x04, 15, "CD", 0, 0, 9) + " U", state.messages[1]);
        bench.context.PumpSteps(3, 10);
        EXPECT_TRUE(other.messages.empty());
        EXPECT_EQ(2u, client.messages.size());
    });
}

TEST(IpcDepot, RepliesFindTheirConnection)
{
    IN_NAMESPACE([] {
        Bench bench;
        ASSERT_EQ(0, bench.listening);
        Handler state, agentRequests;
        ASSERT_EQ(0, bench.depot->registerMessageCBInterface(1u << 4, &state));
        ASSERT_EQ(0, bench.depot->registerMessageCBInterface(1u << 12, &agentRequests));
        // The first client becomes tracker 1 and master, the second tracker 2 without type 12.
        // This decides below who can receive the agent's requests.
        Client first(bench), second(bench);
        ASSERT_TRUE(first.join(0x111D, "vpnui"));
        ASSERT_TRUE(second.join(0x119, "vpntray"));

        // A client's request, answered by the owner through the depot.
        auto request = framebytes::MakeFrame(15, 4, "01", kMainToken);
        uint32_t requestId = 0;
        ASSERT_EQ(0, second.link().writeIpc(*request, &requestId));
        ASSERT_TRUE(bench.pumpUntil([&] { return state.lastMessage != nullptr; }));
        CIpcResponseInfo routing;
        // The reply is routed by the token, request id and tracker id copied from the request. An
        // owner that answers later has to keep these three.
        state.lastMessage->getResponseInfo(routing);
        EXPECT_EQ(2u, routing.GetTrackerId());
        auto reply = framebytes::MakeFrame(15, 4, "02", routing, true);
        bool sent = false;
        EXPECT_EQ(0, bench.depot->writeIpc(*reply, APP_FILTER_ALL, nullptr, &sent));
        EXPECT_TRUE(sent);
        ASSERT_TRUE(bench.pumpUntil([&] { return second.messages.size() == 1; }));
        // 0x84 is type 4 with the response flag 0x80. The client gets its own request id back.
        EXPECT_EQ(peers::Frame(0x84, 15, "02", kMainToken, requestId, 2), second.messages[0]);
        EXPECT_TRUE(first.messages.empty());

        // A reply for a connection that is gone.
        reply = framebytes::MakeFrame(15, 4, "03", CIpcResponseInfo(kMainToken, 1, 99), true);
        EXPECT_EQ(IPCDEPOT_ERROR_UNKNOWN_TRANSPORT,
                  bench.depot->writeIpc(*reply, APP_FILTER_ALL, nullptr, &sent));
        EXPECT_FALSE(sent);

        // The agent's own request goes to the master, whose reply comes back
        // to the handler of its type.
        auto agentRequest = framebytes::MakeFrame(34, 12, "05", kMainToken);
        // Both clients hold type 4, so a request of that type has no single addressee and is
        // refused. As a notice the same type may be sent.
        EXPECT_EQ(IPCDEPOT_ERROR_REQUEST_FOR_NON_EXCL_MSG_TYPE,
                  bench.depot->writeIpc(*framebytes::MakeFrame(15, 4, "", kMainToken), APP_FILTER_ALL,
                                        nullptr, &sent));
        EXPECT_FALSE(sent);
        uint32_t agentRequestId = 0;
        // The filter lets everyone through, but only the master negotiated type 12, so the request
        // has one receiver.
        ASSERT_EQ(0, bench.depot->writeIpc(*agentRequest, APP_FILTER_ALL, &agentRequestId, &sent));
        EXPECT_TRUE(sent);
        ASSERT_TRUE(bench.pumpUntil([&] { return first.messages.size() == 1; }));
        // The tracker id is 0 because the request began at the depot and not at a connection. The
        // answer below carries the same 0 and is matched by the request id.
        EXPECT_EQ(peers::Frame(0x0C, 34, "05", kMainToken, agentRequestId, 0), first.messages[0]);
        first.lastMessage->getResponseInfo(routing);
        auto answer = framebytes::MakeFrame(34, 12, "06", routing, true);
        ASSERT_EQ(0, first.link().writeIpc(*answer, nullptr));
        ASSERT_TRUE(bench.pumpUntil([&] { return agentRequests.messages.size() == 1; }));
        EXPECT_EQ(peers::Frame(0x8C, 34, "06", kMainToken, agentRequestId, 0) + " M",
                  agentRequests.messages[0]);
        bench.context.PumpSteps(3, 10);
        EXPECT_EQ(1u, second.messages.size());

        // A request the owner gave up on: its late answer is dropped.
        agentRequest = framebytes::MakeFrame(34, 12, "07", kMainToken);
        ASSERT_EQ(0, bench.depot->writeIpc(*agentRequest, APP_FILTER_MASTER, &agentRequestId, &sent));
        ASSERT_TRUE(bench.pumpUntil([&] { return first.messages.size() == 2; }));
        // Called after the request has reached the client and before the answer is sent, so the
        // answer finds no pending request.
        bench.depot->deregisterResponseInfo(agentRequestId);
        first.lastMessage->getResponseInfo(routing);
        answer = framebytes::MakeFrame(34, 12, "08", routing, true);
        ASSERT_EQ(0, first.link().writeIpc(*answer, nullptr));
        bench.context.PumpSteps(5, 10);
        EXPECT_EQ(1u, agentRequests.messages.size());
        // Dropping the late answer must not cost the client its connection.
        EXPECT_TRUE(first.failures.empty());
    });
}

// One filter and the clients expected to get the notice, written as letters in the order M, U, G.
struct FilterCase {
    APP_FILTER filter;
    const char* receivers;  // of a type-3 notice: M master, U user interface, G management
};

TEST(IpcDepot, FanOutFollowsTheApplicationFilter)
{
    IN_NAMESPACE([] {
        Bench bench;
        ASSERT_EQ(0, bench.listening);
        Client master(bench), ui(bench), mgmt(bench);
        ASSERT_TRUE(master.join(0x111D, "vpnui"));
        ASSERT_TRUE(ui.join(0x119, "vpntray"));
        ASSERT_TRUE(mgmt.join(0x1919, "vpnmgmt"));
        ASSERT_TRUE(bench.pumpUntil([&] { return master.notices.size() == 2 && ui.notices.size() == 1; }));

        const FilterCase cases[] = {
            {APP_FILTER_ALL, "MUG"},
            {APP_FILTER_NOT_MASTER, "UG"},
            {APP_FILTER_NOT_MASTER_NOR_UI, "G"},
            {APP_FILTER_NOT_MGMT, "MU"},
            {APP_FILTER_MASTER, "M"},
            {APP_FILTER_MASTER_OR_UI, "MU"},
            {APP_FILTER_MGMT, "G"},
            {static_cast<APP_FILTER>(7), ""},
        };
        // In the same order as the letters below, since both are indexed by the same i.
        Client* clients[] = {&master, &ui, &mgmt};
        const char letters[] = "MUG";
        uint8_t id = 100;
        for (const FilterCase& c : cases) {
            SCOPED_TRACE(c.filter);
            size_t before[3] = {master.messages.size(), ui.messages.size(), mgmt.messages.size()};
            // Each case has its own id, from 101 to 108, so a notice arriving late from an earlier
            // case cannot pass for the current one.
            auto notice = framebytes::MakeFrame(++id, 3, "", CIpcResponseInfo::TOKEN_NONE);
            bool sent = false;
            EXPECT_EQ(0, bench.depot->writeIpc(*notice, c.filter, nullptr, &sent));
            // A filter that nobody matches is no error: the write returns 0 and sent alone tells
            // that there was no receiver. The undefined value 7 is such a case.
            EXPECT_EQ(std::string(c.receivers) != "", sent);
            // The count must follow the same filter rules as the write, so a caller can ask
            // beforehand whether anyone would listen.
            EXPECT_EQ(strlen(c.receivers), bench.depot->getRegisteredAppsCount(1u << 3, c.filter));
            std::string expected = c.receivers;
            ASSERT_TRUE(bench.pumpUntil([&] {
                for (int i = 0; i < 3; ++i) {
                    bool wanted = expected.find(letters[i]) != std::string::npos;
                    if (wanted && clients[i]->messages.size() == before[i]) {
                        return false;
                    }
                }
                return true;
            }));
            // The wait above ends when the expected clients have their notice. These steps give a
            // notice to the wrong client time to show up in got.
            bench.context.PumpSteps(2, 10);
            std::string got;
            for (int i = 0; i < 3; ++i) {
                if (clients[i]->messages.size() > before[i]) {
                    got += letters[i];
                    EXPECT_EQ(peers::Frame(0x03, id, ""), clients[i]->messages.back());
                }
            }
            EXPECT_EQ(expected, got);
        }

        // Only the connections that negotiated the type get it.
        auto notice = framebytes::MakeFrame(7, 12, "", CIpcResponseInfo::TOKEN_NONE);
        bool sent = false;
        EXPECT_EQ(0, bench.depot->writeIpc(*notice, APP_FILTER_ALL, nullptr, &sent));
        // Every client got four notices from the table; for the master they were ALL, NOT_MGMT,
        // MASTER and MASTER_OR_UI. The type 12 notice is the fifth for the master and the
        // management client, and the user interface client stays at four.
        ASSERT_TRUE(
            bench.pumpUntil([&] { return master.messages.size() == 5 && mgmt.messages.size() == 5; }));
        bench.context.PumpSteps(2, 10);
        EXPECT_EQ(4u, ui.messages.size());
        EXPECT_EQ(2u, bench.depot->getRegisteredAppsCount(1u << 12, APP_FILTER_ALL));
    });
}

// ---------------------------------------------------------------------------
// Clean-up

struct BrokenCase {
    const char* label;
    std::string bytes;  // none: the peer closes instead
};

class BrokenConnection : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenConnection, IsMarkedThenClosedByTheNextCleanup)
{
    BrokenCase c = GetParam();
    IN_NAMESPACE([c] {
        Bench bench;
        ASSERT_EQ(0, bench.listening);
        Client ui(bench);
        // Takes tracker id 1 and becomes the bystander; the raw connection is then number 2.
        ASSERT_TRUE(ui.join(0x119, "vpntray"));
        RawClient raw;
        ASSERT_TRUE(raw.connected);
        ASSERT_TRUE(bench.pumpUntil([&] { return bench.tracker(2) != nullptr; }));
        if (c.bytes.empty()) {
            raw.closeNow();
        } else {
            ASSERT_TRUE(raw.send(c.bytes));
        }

        // Marked, but closed only by the owner's clean-up.
        ASSERT_TRUE(bench.pumpWithoutCleanupUntil([&] { return bench.tracker(2)->isMarkedForDeletion(); }));
        EXPECT_TRUE(CIpcDepot::sm_bTransportsToDelete);
        CIpcDepot::cleanupDepot();
        EXPECT_EQ(nullptr, bench.tracker(2));
        // The flag is static and shared by the whole depot. The clean-up takes it back once
        // nothing marked is left.
        EXPECT_FALSE(CIpcDepot::sm_bTransportsToDelete);
        // Where the peer closed first, its descriptor is gone and there is nothing to read.
        if (!c.bytes.empty()) {
            EXPECT_EQ(kClosing, raw.readToEnd());
        }

        // The others go on, unbothered by a connection that never negotiated.
        bench.context.PumpSteps(3, 10);
        EXPECT_TRUE(ui.notices.empty());
        EXPECT_TRUE(ui.failures.empty());
        Client next(bench);
        ASSERT_TRUE(next.join(0x111D, "vpnui"));
        // The full grant shows that the broken connection left no role taken.
        EXPECT_EQ("111D '' 0 0", next.grants[0]);
    });
}

// The second case is a negotiation with the name in TLV 2 but no bitmap in TLV 1;
// FailedWriteMarksTheConnection sends the complete form. The empty string selects the case in
// which the peer just closes.
INSTANTIATE_TEST_SUITE_P(
    IpcDepot, BrokenConnection,
    ::testing::Values(BrokenCase{"BadMagic", peers::RawHeader("524D4C57", 26, 0, 0, 0, 0, 0x04, 15)},
                      BrokenCase{"NegotiationWithoutBitmap",
                                 peers::Frame(0x05, 0x00, peers::TlvString(2, "nobitmap"))},
                      BrokenCase{"ClosedWithoutAWord", ""}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.label); });

TEST(IpcDepot, FailedWriteMarksTheConnection)
{
    IN_NAMESPACE([] {
        Bench bench;
        ASSERT_EQ(0, bench.listening);
        Client ui(bench);
        ASSERT_TRUE(ui.join(0x119, "vpntray"));
        RawClient raw;
        ASSERT_TRUE(raw.connected);
        // A negotiation made by hand for types 3 and 4 (0x18). With neither the master nor the
        // user interface role, this connection is the only one that APP_FILTER_NOT_MASTER_NOR_UI
        // reaches here.
        ASSERT_TRUE(raw.send(peers::Frame(0x05, 0x00, peers::TlvU32(1, 0x18) + peers::TlvString(2, "raw"))));
        ASSERT_TRUE(bench.pumpUntil(
            [&] { return bench.tracker(2) != nullptr && bench.tracker(2)->getGrantedBitmap() == 0x18; }));
        ASSERT_TRUE(bench.pumpUntil([&] { return ui.notices.size() == 1; }));

        // The peer resets; the depot finds out when it writes, once the reset
        // has reached its end.
        raw.reset();
        long rc = 0;
        bool sent = false;
        // This wait is not given the execution context, so the depot is meant to learn of the
        // reset from its write and not from a read. The write is repeated because the first ones
        // may still succeed.
        EXPECT_TRUE(testwait::WaitUntil([&] {
            auto notice = framebytes::MakeFrame(15, 4, "01", CIpcResponseInfo::TOKEN_NONE);
            rc = bench.depot->writeIpc(*notice, APP_FILTER_NOT_MASTER_NOR_UI, nullptr, &sent);
            return rc != 0;
        }));
        EXPECT_NE(0, rc);
        // True in spite of the error: sent tells that a receiver was found and tried, and rc tells
        // how it went.
        EXPECT_TRUE(sent);
        // The failed write only marks the connection; removing it is left to the clean-up.
        ASSERT_NE(nullptr, bench.tracker(2));
        EXPECT_TRUE(bench.tracker(2)->isMarkedForDeletion());
        // Marked connections are written to no more.
        auto notice = framebytes::MakeFrame(15, 4, "02", CIpcResponseInfo::TOKEN_NONE);
        // The only matching receiver is marked, so this is a write without receivers: result 0 and
        // sent false.
        EXPECT_EQ(0, bench.depot->writeIpc(*notice, APP_FILTER_NOT_MASTER_NOR_UI, nullptr, &sent));
        EXPECT_FALSE(sent);

        ASSERT_TRUE(bench.pumpUntil([&] { return bench.tracker(2) == nullptr; }));
        ASSERT_TRUE(bench.pumpUntil([&] { return ui.notices.size() == 2; }));
        // The others are told this time, with bitmap 0, because this connection had negotiated. In
        // the BrokenConnection cases nobody hears anything.
        EXPECT_EQ("0 raw", ui.notices[1]);
    });
}

// A handler that runs the clean-up itself while its own connection is
// marked: that connection is inside its read completion and must stay, and
// the next clean-up must still remove it.
TEST(IpcDepot, ConnectionMarkedInsideItsCallbackIsRemovedByTheNextCleanup)
{
    IN_NAMESPACE([] {
        Bench bench;
        ASSERT_EQ(0, bench.listening);
        Handler state;
        bool keptDuringCallback = false;
        // Marks the connection the message came from and then runs the clean-up from within that
        // connection's own callback. Removing it at this point would destroy the object whose read
        // completion is still on the stack.
        state.onMessage = [&](CIpcMessage& message) {
            for (CIpcDepot::CIpcTransportTracker* t : bench.depot->getTrackers()) {
                if (t->getTrackerId() == message.getTrackerId()) {
                    ASSERT_EQ(0, bench.depot->markTransportForDeletion(t));
                }
            }
            CIpcDepot::cleanupDepot();
            keptDuringCallback = bench.tracker(message.getTrackerId()) != nullptr;
        };
        ASSERT_EQ(0, bench.depot->registerMessageCBInterface(1u << 4, &state));
        Client client(bench);
        ASSERT_TRUE(client.join(0x119, "vpntray"));
        // It has to be a request: the depot fills in the tracker id only for those, and the
        // handler uses it to find its connection.
        auto request = framebytes::MakeFrame(15, 4, "", kMainToken);
        ASSERT_EQ(0, client.link().writeIpc(*request, nullptr));
        // Pumped without the owner's clean-up, so that the one inside the handler is the only one
        // so far and the connection's survival can be put down to it.
        ASSERT_TRUE(bench.pumpWithoutCleanupUntil([&] { return !state.messages.empty(); }));
        EXPECT_TRUE(keptDuringCallback);
        ASSERT_NE(nullptr, bench.tracker(1));

        // Now outside the callback. The earlier clean-up skipped the connection but must not have
        // forgotten it, or it would stay marked for good.
        CIpcDepot::cleanupDepot();
        EXPECT_EQ(nullptr, bench.tracker(1));
        ASSERT_TRUE(bench.pumpUntil([&] { return !client.failures.empty(); }));
        EXPECT_EQ(IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN, client.failures[0]);
    });
}

// ---------------------------------------------------------------------------
// Aborted accept

TEST(IpcDepot, AbortedAcceptListensAgainOnTheAgentPort)
{
    IN_NAMESPACE([] {
        Bench bench;
        ASSERT_EQ(0, bench.listening);
        Handler state;
        ASSERT_EQ(0, bench.depot->registerMessageCBInterface(1u << 4, &state));
        Client before(bench);
        // Joins before the failure, so that there is a master whose connection has to survive it.
        ASSERT_TRUE(before.join(0x111D, "vpnui"));

        // Stands for a connection that the peer gave up before it was accepted: no socket and
        // ECONNABORTED as the system error.
        CAcceptedSocketInfo aborted;
        memset(&aborted, 0, sizeof(aborted));
        aborted.m_instanceId = bench.context.id();
        aborted.m_socket = -1;
        aborted.m_socketType = SOCKTYPE_TCP;
        aborted.m_systemError = ECONNABORTED;
        // The completion is called directly, as an aborted accept is hard to bring about on
        // demand. It still returns the accept error although the depot has started to listen
        // again, so the result does not tell whether that worked; the port check below does.
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_ACCEPT,
                  bench.depot->OnSocketAcceptComplete(SOCKETTRANSPORT_ERROR_ACCEPT, aborted));

        uint16_t port = 0;
        EXPECT_EQ(0, bench.depot->GetBoundDepotPort(port));
        EXPECT_EQ(29754, port);
        // The connection made before is untouched; new clients still find
        // the depot where they look for it.
        Client after(bench);
        ASSERT_TRUE(after.join(0x111D, "vpnui"));
        // Diminished to 0x119 with 'vpnui' as master and a count of 1: the depot still knows the
        // first client and its role.
        EXPECT_EQ("119 'vpnui' 0 1", after.grants[0]);
        auto notice = framebytes::MakeFrame(15, 4, "01", CIpcResponseInfo::TOKEN_NONE);
        ASSERT_EQ(0, before.link().writeIpc(*notice, nullptr));
        ASSERT_TRUE(bench.pumpUntil([&] { return state.messages.size() == 1; }));
        // The old connection still delivers, and its sender still counts as master.
        EXPECT_EQ(peers::Frame(0x04, 15, "01") + " M", state.messages[0]);
    });
}

}  // namespace
