// Agent messages end to end (build, serialise, parse, read every field)
// against a floor that copies the same frame and walks its attributes by
// hand: what any reader of these bytes has to do at least.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/ExtensibleStats.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/SessionInfoTlv.h"
#include "Common/TLV/StateTlv.h"
#include "Common/TLV/StatisticsTlv.h"
#include "support/BenchPair.h"

namespace {

// Reads the high byte first: the bytes 12 34 (hex) give 0x1234, whatever the host's byte order.
uint16_t ReadBE16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Calls visit(type, basic, value, length) for every attribute of a frame's
// payload; false when the payload is damaged.
template <typename Visit>
bool WalkFrame(const unsigned char* frame, size_t frameLength, Visit visit)
{
    // The subtraction-free bounds below rely on the header being present. A frame of exactly the
    // header length has no attributes and returns true without a visit.
    if (frameLength < CIpcMessage::HEADER_LENGTH) {
        return false;
    }
    const unsigned char* p = frame + CIpcMessage::HEADER_LENGTH;
    const unsigned char* end = frame + frameLength;
    while (p < end) {
        // Every attribute starts with two big-endian 16-bit words, so fewer than 4 remaining bytes
        // cannot hold one.
        if (end - p < 4) {
            return false;
        }
        uint16_t typeWord = ReadBE16(p);
        uint16_t second = ReadBE16(p + 2);
        p += 4;
        // A set top bit marks a basic attribute, whose value is the second word itself. For the
        // bytes 80 05 00 03 the type is 5, and p - 2 points back at 00 03 because p has already
        // moved past both words.
        if ((typeWord & 0x8000) != 0) {
            visit(static_cast<uint16_t>(typeWord & 0x7FFF), true, p - 2, 2);
            continue;
        }
        // Otherwise the second word is the length of the value that follows. The bytes 00 05 00 04
        // announce type 5 with 4 value bytes, 8 bytes in all. The check keeps the visitor from
        // reading past the frame.
        if (end - p < second) {
            return false;
        }
        visit(typeWord, false, p, second);
        p += second;
    }
    return true;
}

// The frame a message builds, as bytes.
std::vector<unsigned char> FrameOf(const CIPCTLV& message)
{
    // The result is an owned copy of the whole frame including its header, which WalkFrame expects
    // and skips. It is empty when the message cannot be built.
    CIpcMessage* frame = nullptr;
    if (message.getIpcMessage(frame) != 0) {
        return {};
    }
    std::vector<unsigned char> bytes(frame->getBytes(), frame->getBytes() + frame->getFrameLength());
    frame->destroyIpcMessage();
    return bytes;
}

// Serialises a built message and parses it back as the receiver does.
template <typename Message, typename Read>
bool RoundTrip(const Message& built, Read read)
{
    // The read callback gets the parsed message only if parsing succeeded, and its own false makes
    // the whole trip fail. The frame is destroyed here on both outcomes.
    CIpcMessage* frame = nullptr;
    if (built.getIpcMessage(frame) != 0) {
        return false;
    }
    long rc = 0;
    bool ok = false;
    {
        // The inner block ends the parsed message's life before the frame it was constructed from
        // is destroyed.
        Message parsed(rc, *frame);
        ok = rc == 0 && read(parsed);
    }
    frame->destroyIpcMessage();
    return ok;
}

// --- statistics: 20 counters ---

const unsigned int kCounters = 20;

// These three functions define counter i for both writing and reading. Counter 5, for example, has
// type 105, subcategory 1 and value 6000018.
StatType CounterType(unsigned int i) { return static_cast<StatType>(100 + i); }
StatSubCategory CounterSub(unsigned int i) { return static_cast<StatSubCategory>(i % 4); }
// Values start at 1000003 rather than 0 and differ for each counter, so a lost or swapped counter
// is not hidden by equal values.
unsigned long long CounterValue(unsigned int i) { return 1000003ULL * (i + 1); }

void FillCounters(CExtensibleStats& stats)
{
    for (unsigned int i = 0; i < kCounters; ++i) {
        stats.SetUserVisibleStat(CounterSub(i), CounterType(i), CounterValue(i));
    }
}

// Order-free, so both sides may meet the counters in any order.
uint64_t CounterSum(uint32_t key, uint64_t value) { return key * 0x9E3779B97F4A7C15ULL + value; }

// The key is rebuilt with MakeKey instead of being read from the map. The floor takes its keys
// from the record bytes, so the two sums agree only if key and value both survived the trip.
uint64_t ReadCounters(const CExtensibleStats& stats)
{
    uint64_t sum = 0;
    for (unsigned int i = 0; i < kCounters; ++i) {
        sum +=
            CounterSum(CExtensibleStats::MakeKey(STAT_CATEGORY_USER_VISIBLE, CounterSub(i), CounterType(i)),
                       stats.getStat(STAT_CATEGORY_USER_VISIBLE, CounterSub(i), CounterType(i)));
    }
    return sum;
}

// Runs the whole path: sent goes into a message, the message through a frame, and the parsed copy
// into received, from which the sum is taken. A failure at any stage returns 0.
uint64_t StatisticsProject(CExtensibleStats& sent, CExtensibleStats& received)
{
    long rc = 0;
    CStatisticsTlv message(rc);
    if (rc != 0 || message.SetStatisticsInfo(sent) != 0) {
        return 0;
    }
    uint64_t sum = 0;
    bool ok = RoundTrip(message, [&](const CStatisticsTlv& parsed) {
        if (parsed.GetStatisticsInfo(received) != 0) {
            return false;
        }
        sum = ReadCounters(received);
        return true;
    });
    return ok ? sum : 0;
}

// The copy buffer is not resized here: the caller must supply one at least as long as the frame.
// Copying stands for the least any receiver does before parsing.
uint64_t StatisticsFloor(const std::vector<unsigned char>& frame, std::vector<unsigned char>& copy)
{
    memcpy(copy.data(), frame.data(), frame.size());
    uint64_t sum = 0;
    bool ok = WalkFrame(copy.data(), copy.size(),
                        [&](uint16_t type, bool basic, const unsigned char* value, uint16_t length) {
                            if (type != CStatisticsTlv::ATTR_STATISTICS || basic) {
                                return;
                            }
                            // Each record has its key in the first 4 bytes and its counter in the
                            // 8 bytes at offset 8, both in host byte order. The bound admits whole
                            // records only, so a shorter tail is left unread.
                            for (uint16_t offset = 0; offset + CExtensibleStats::RECORD_SIZE <= length;
                                 offset += CExtensibleStats::RECORD_SIZE) {
                                uint32_t key = 0;
                                uint64_t counter = 0;
                                // memcpy is used because a value inside the frame need not be
                                // aligned for a direct 32-bit or 64-bit load.
                                memcpy(&key, value + offset, 4);
                                memcpy(&counter, value + offset + 8, 8);
                                sum += CounterSum(key, counter);
                            }
                        });
    return ok ? sum : 0;
}

// The two variants differ only on the project side; the floor is the same for both, so the
// difference between the rows is the cost of building and filling the maps.
void RegisterStatistics(bool freshMaps)
{
    long rc = 0;
    // Shared pointers, because the registered callbacks outlive this function and capture by
    // value: each copy of a lambda then refers to the same objects instead of duplicating them.
    auto sent = std::make_shared<CExtensibleStats>(rc);
    auto received = std::make_shared<CExtensibleStats>(rc);
    FillCounters(*sent);
    CStatisticsTlv message(rc);
    message.SetStatisticsInfo(*sent);
    auto frame = std::make_shared<std::vector<unsigned char>>(FrameOf(message));
    // Sized once here so that the floor copies without allocating.
    auto copy = std::make_shared<std::vector<unsigned char>>(frame->size());

    std::string row = freshMaps ? "statistics, 20 counters, fresh maps" : "statistics, 20 counters";
    benchpair::Register(row, [=](benchmark::State& state) {
        benchpair::RunPair(
            state, row, benchpair::kNoGoal,
            [=] {
                // The plain variant reuses the same two objects in every call. The fresh one
                // constructs both and fills the sending one again each time, inside the measured
                // call.
                if (!freshMaps) {
                    return StatisticsProject(*sent, *received);
                }
                long result = 0;
                CExtensibleStats ownSent(result);
                CExtensibleStats ownReceived(result);
                FillCounters(ownSent);
                return StatisticsProject(ownSent, ownReceived);
            },
            [=] { return StatisticsFloor(*frame, *copy); });
    });
}

// --- state: every field, two tunnels ---

const unsigned int kTunnels = 2;

// Both sides fill this structure, one through the getters and one from raw bytes. Slots that
// belong to no 32-bit attribute, such as 0 and 13, stay zero on both sides and do not disturb the
// comparison.
struct StateFields {
    // Attributes 1-3, 8-12 and 14-16 at their attribute number; 4-7 per tunnel.
    uint32_t fixed[17] = {};
    uint32_t perTunnel[4][kTunnels] = {};
    std::string kwnHost;
    std::string mgmtHost;
    bool userTunnelOnly = false;
    bool qzBrowser = false;

    // Comparing the arrays bytewise is valid because uint32_t elements have no padding and every
    // slot starts at zero.
    bool operator==(const StateFields& other) const
    {
        return memcmp(fixed, other.fixed, sizeof(fixed)) == 0 &&
               memcmp(perTunnel, other.perTunnel, sizeof(perTunnel)) == 0 && kwnHost == other.kwnHost &&
               mgmtHost == other.mgmtHost && userTunnelOnly == other.userTunnelOnly &&
               qzBrowser == other.qzBrowser;
    }
};

// Results are combined with a bitwise or, so every setter runs even after one has failed, and rc
// is zero only if all returned zero.
bool BuildState(CStateTlv& m)
{
    long rc = m.setSessionState(STATE_CONNECTED) | m.setTunnelCount(kTunnels) | m.setActiveTunnelIndex(1);
    // The order of calls inside one such expression is not fixed by the language, but each tunnel
    // has its own statement, so all of tunnel 0 is added before tunnel 1. Version, cipher and
    // compression differ by tunnel (3 and 4, 17 and 18, 0 and 1), which exposes a swapped order.
    for (unsigned int t = 0; t < kTunnels; ++t) {
        rc |= m.addTunnelState(STATE_CONNECTED) |
              m.addTunnelProtocolVersion(static_cast<ProtocolVersion>(3 + t)) |
              m.addTunnelProtocolCipher(static_cast<ProtocolCipher>(17 + t)) |
              m.addTunnelComprAlgorithm(static_cast<COMPR_ALGORITHM>(t));
    }
    rc |= m.setAggregateTunnelState(STATE_CONNECTED) | m.setNetEnvState(NETENV_ACCESSIBLE) |
          m.setNetCtrlState(NETCTRL_AVAILABLE) | m.setNetType(NETWORK_TYPE_UNTRUSTED) |
          m.SetKWNStatus(KWN_STATUS_ENABLED) | m.SetKWNHostAddr("10.1.2.3") |
          m.setSessionSubState(VPNCON_SUBSTATE_SESSION_EXPIRING) |
          m.setMgmtTunSessionState(STATE_DISCONNECTED) |
          m.setMgmtTunSessionSubState(VPNCON_SUBSTATE_TRUSTED_NETWORK) | m.setUserTunnelStateOnly(true) |
          m.setMgmtTunSGHostName("gw.example.net") | m.setQZBrowserForCPRemediation(true);
    return rc == 0;
}

// T is deduced from the getter passed in, so enums and integers go through the same code and end
// up as uint32_t. The value starts at zero, which keeps the slot defined even if the getter leaves
// it alone.
template <typename T>
long ReadInto(long (CStateTlv::*getter)(T&) const, const CStateTlv& m, uint32_t& slot)
{
    T value{};
    long rc = (m.*getter)(value);
    slot = static_cast<uint32_t>(value);
    return rc;
}

// The same for getters that take a tunnel index; slots must have room for kTunnels entries.
template <typename T>
long ReadTunnel(long (CStateTlv::*getter)(unsigned int, T&) const, const CStateTlv& m, uint32_t* slots)
{
    long rc = 0;
    for (unsigned int t = 0; t < kTunnels; ++t) {
        T value{};
        rc |= (m.*getter)(t, value);
        slots[t] = static_cast<uint32_t>(value);
    }
    return rc;
}

// The index into fixed is the attribute number, and the rows of perTunnel follow the order state,
// version, cipher, compression. StateFloor stores by the same scheme, so a change here needs one
// there.
bool ReadState(const CStateTlv& m, StateFields& f)
{
    long rc = ReadInto(&CStateTlv::getSessionState, m, f.fixed[1]) |
              ReadInto(&CStateTlv::getTunnelCount, m, f.fixed[2]) |
              ReadInto(&CStateTlv::getActiveTunnelIndex, m, f.fixed[3]) |
              ReadTunnel(&CStateTlv::getTunnelState, m, f.perTunnel[0]) |
              ReadTunnel(&CStateTlv::getTunnelProtocolVersion, m, f.perTunnel[1]) |
              ReadTunnel(&CStateTlv::getTunnelProtocolCipher, m, f.perTunnel[2]) |
              ReadTunnel(&CStateTlv::getTunnelComprAlgorithm, m, f.perTunnel[3]) |
              ReadInto(&CStateTlv::getAggregateTunnelState, m, f.fixed[8]) |
              ReadInto(&CStateTlv::getNetEnvState, m, f.fixed[9]) |
              ReadInto(&CStateTlv::getNetCtrlState, m, f.fixed[10]) |
              ReadInto(&CStateTlv::getNetType, m, f.fixed[11]) |
              ReadInto(&CStateTlv::GetKWNStatus, m, f.fixed[12]) | m.GetKWNHostAddr(f.kwnHost) |
              ReadInto(&CStateTlv::getSessionSubState, m, f.fixed[14]) |
              ReadInto(&CStateTlv::getMgmtTunSessionState, m, f.fixed[15]) |
              ReadInto(&CStateTlv::getMgmtTunSessionSubState, m, f.fixed[16]) |
              m.getUserTunnelStateOnly(f.userTunnelOnly) | m.getMgmtTunSGHostName(f.mgmtHost) |
              m.getQZBrowserForCPRemediation(f.qzBrowser);
    return rc == 0;
}

StateFields StateProject()
{
    StateFields fields;
    long rc = 0;
    CStateTlv message(rc);
    if (rc != 0 || !BuildState(message)) {
        return fields;
    }
    // A failed read may have filled some of the fields, so a new default object is returned
    // instead of a half-filled one.
    if (!RoundTrip(message, [&](const CStateTlv& parsed) { return ReadState(parsed, fields); })) {
        return StateFields();
    }
    return fields;
}

StateFields StateFloor(const std::vector<unsigned char>& frame, std::vector<unsigned char>& copy)
{
    memcpy(copy.data(), frame.data(), frame.size());
    StateFields f;
    // The per-tunnel attributes carry no tunnel index; the nth occurrence of a type belongs to
    // tunnel n. This array counts the occurrences for each of the four types.
    unsigned int seen[4] = {};
    bool ok = WalkFrame(
        copy.data(), copy.size(), [&](uint16_t type, bool, const unsigned char* value, uint16_t length) {
            switch (type) {
                case CStateTlv::ATTR_TUNNEL_STATE:
                case CStateTlv::ATTR_TUNNEL_PROTOCOL_VERSION:
                case CStateTlv::ATTR_TUNNEL_PROTOCOL_CIPHER:
                case CStateTlv::ATTR_TUNNEL_COMPR_ALGORITHM: {
                    // Relies on the four attribute numbers being consecutive and in the row order
                    // of perTunnel. The second protocol version gives column 1 with seen[1] at 1,
                    // so its value 4 lands in perTunnel[1][1].
                    unsigned int column = type - CStateTlv::ATTR_TUNNEL_STATE;
                    // Occurrences beyond kTunnels are counted but not stored, which keeps the
                    // write inside the array.
                    if (seen[column] < kTunnels && length == 4) {
                        memcpy(&f.perTunnel[column][seen[column]], value, 4);
                    }
                    ++seen[column];
                    break;
                }
                case CStateTlv::ATTR_KWN_HOST_ADDR:
                    f.kwnHost.assign(reinterpret_cast<const char*>(value), length != 0 ? length - 1u : 0u);
                    break;
                case CStateTlv::ATTR_MGMT_TUN_SG_HOST_NAME:
                    f.mgmtHost.assign(reinterpret_cast<const char*>(value), length != 0 ? length - 1u : 0u);
                    break;
                case CStateTlv::ATTR_USER_TUNNEL_STATE_ONLY:
                    // A flag is a single byte; a value of another length reads as false.
                    f.userTunnelOnly = length == 1 && value[0] != 0;
                    break;
                case CStateTlv::ATTR_QZ_BROWSER_FOR_CP_REMEDIATION:
                    f.qzBrowser = length == 1 && value[0] != 0;
                    break;
                default:
                    // The limit matches the 17 slots of fixed. Attributes with a higher number or
                    // another length are ignored.
                    if (type < 17 && length == 4) {
                        memcpy(&f.fixed[type], value, 4);
                    }
            }
        });
    return ok ? f : StateFields();
}

// The frame for the floor comes from the same BuildState that the project side calls, so both read
// identical field values.
void RegisterState()
{
    long rc = 0;
    CStateTlv message(rc);
    BuildState(message);
    auto frame = std::make_shared<std::vector<unsigned char>>(FrameOf(message));
    auto copy = std::make_shared<std::vector<unsigned char>>(frame->size());
    std::string row = "state, all fields";
    benchpair::Register(row, [=](benchmark::State& state) {
        benchpair::RunPair(state, row, benchpair::kNoGoal, StateProject,
                           [=] { return StateFloor(*frame, *copy); });
    });
}

// --- session info: n routes ---

struct SessionFields {
    std::string clientAddress;
    std::string gatewayAddress;
    std::string gatewayName;
    uint32_t tunnelingMode = 0;
    uint32_t appliedCount = 0;
    // The routes themselves stay in the caller's buffers; only the outcome of comparing them with
    // the expected table is kept.
    bool routesMatch = false;

    bool operator==(const SessionFields& other) const
    {
        return clientAddress == other.clientAddress && gatewayAddress == other.gatewayAddress &&
               gatewayName == other.gatewayName && tunnelingMode == other.tunnelingMode &&
               appliedCount == other.appliedCount && routesMatch == other.routesMatch;
    }
};

// The routes as the getter lays them out: a count, then the records.
std::vector<unsigned char> RouteTable(unsigned int count)
{
    // The total size must equal what GetSecureRoutes asks for, because SessionProject compares the
    // two sizes. Bytes that are not set below stay zero.
    std::vector<unsigned char> table(8 + sizeof(ROUTE) * count, 0);
    uint16_t n = static_cast<uint16_t>(count);
    memcpy(table.data(), &n, 2);
    for (unsigned int i = 0; i < count; ++i) {
        ROUTE route = {};
        route.address[0] = 10;
        route.address[1] = static_cast<uint8_t>(i >> 8);
        route.address[2] = static_cast<uint8_t>(i);
        route.prefixLength = 24;
        memcpy(table.data() + offsetof(ROUTES_STATUS, routes) + sizeof(ROUTE) * i, &route, sizeof(ROUTE));
    }
    return table;
}

// Takes its routes from the table that later serves as the expected result, so input and check
// cannot drift apart. The records are copied out with memcpy because the table is a plain byte
// buffer.
bool BuildSession(CSessionInfoTlv& m, const std::vector<unsigned char>& table, unsigned int count)
{
    long rc = m.setClientIPv4Addr("192.168.10.20") | m.setSGAddr("203.0.113.5") |
              m.setSGHostName("vpn.example.com") | m.SetTunnelingMode(ADDR_FAMILY_IPV4, TUNNELING_MODE(1));
    for (unsigned int i = 0; i < count; ++i) {
        ROUTE route;
        memcpy(&route, table.data() + offsetof(ROUTES_STATUS, routes) + sizeof(ROUTE) * i, sizeof(ROUTE));
        rc |= m.AddSecureRoute(ADDR_FAMILY_IPV4, route, true);
    }
    rc |= m.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, static_cast<unsigned short>(count));
    return rc == 0;
}

// The routes buffer belongs to the caller and is reused between calls, so allocating it is not
// part of the measured work.
SessionFields SessionProject(const std::vector<unsigned char>& table, unsigned int count,
                             std::vector<unsigned char>& routes)
{
    SessionFields fields;
    long rc = 0;
    CSessionInfoTlv message(rc);
    if (rc != 0 || !BuildSession(message, table, count)) {
        return fields;
    }
    bool ok = RoundTrip(message, [&](const CSessionInfoTlv& parsed) {
        // The getters need variables of their exact types; the values are widened into the 32-bit
        // fields afterwards.
        TUNNELING_MODE mode{};
        unsigned short applied = 0;
        long result = parsed.getClientIPv4Addr(fields.clientAddress) |
                      parsed.getSGAddr(fields.gatewayAddress) | parsed.getSGHostName(fields.gatewayName) |
                      parsed.GetTunnelingMode(ADDR_FAMILY_IPV4, mode) |
                      parsed.GetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, applied);
        fields.tunnelingMode = mode;
        fields.appliedCount = applied;
        unsigned int size = 0;
        // The first call passes no buffer and is expected to fail with exactly this error while
        // reporting the size needed. The second part of the test keeps the real call from writing
        // past the buffer.
        if (parsed.GetSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size) != TLV_ERROR_INSUFFICIENT_BUFFER ||
            size > routes.size()) {
            return false;
        }
        result |=
            parsed.GetSecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(routes.data()), size);
        // With equal sizes, the first 2 + sizeof(ROUTE) * count bytes are compared. The table is 6
        // bytes longer than that, and this tail is left out.
        fields.routesMatch =
            size == table.size() && memcmp(routes.data(), table.data(), 2 + sizeof(ROUTE) * count) == 0;
        return result == 0;
    });
    return ok ? fields : SessionFields();
}

SessionFields SessionFloor(const std::vector<unsigned char>& frame, std::vector<unsigned char>& copy,
                           const std::vector<unsigned char>& table, unsigned int count,
                           std::vector<unsigned char>& routes)
{
    memcpy(copy.data(), frame.data(), frame.size());
    SessionFields f;
    // Counts the route attributes met so far and is also the index at which the next route is
    // stored.
    uint16_t n = 0;
    // Drops the terminating byte as the state floor does: "vpn.example.com" takes 16 bytes and
    // yields 15 characters.
    auto text = [](std::string& out, const unsigned char* value, uint16_t length) {
        out.assign(reinterpret_cast<const char*>(value), length != 0 ? length - 1u : 0u);
    };
    bool ok = WalkFrame(
        copy.data(), copy.size(), [&](uint16_t type, bool, const unsigned char* value, uint16_t length) {
            switch (type) {
                case CSessionInfoTlv::ATTR_CLIENT_IPV4_ADDR:
                    text(f.clientAddress, value, length);
                    break;
                case CSessionInfoTlv::ATTR_SG_ADDR:
                    text(f.gatewayAddress, value, length);
                    break;
                case CSessionInfoTlv::ATTR_SG_HOST_NAME:
                    text(f.gatewayName, value, length);
                    break;
                case CSessionInfoTlv::ATTR_TUNNELING_MODE_V4:
                    f.tunnelingMode = ReadBE16(value);
                    break;
                case CSessionInfoTlv::ATTR_APPLIED_SECURE_ROUTE_COUNT_V4:
                    // Unlike the counters and the 32-bit state values, this number is read as
                    // big-endian: 1000 is stored as the bytes 03 E8.
                    f.appliedCount = ReadBE16(value);
                    break;
                case CSessionInfoTlv::ATTR_SECURE_ROUTE_V4:
                    // Checks that the record after the n already stored still fits. With a buffer
                    // for 50 routes, n = 49 passes and n = 50 does not.
                    if (length == sizeof(ROUTE) && 8 + sizeof(ROUTE) * (n + 1u) <= routes.size()) {
                        memcpy(routes.data() + offsetof(ROUTES_STATUS, routes) + sizeof(ROUTE) * n, value,
                               sizeof(ROUTE));
                    }
                    // Counted even when the record was not stored, so that a surplus route makes n
                    // differ from count below.
                    ++n;
                    break;
                default:
                    break;
            }
        });
    // The count goes in front in host byte order, as RouteTable writes it, which makes the buffer
    // comparable with the table.
    memcpy(routes.data(), &n, 2);
    f.routesMatch = n == count && memcmp(routes.data(), table.data(), 2 + sizeof(ROUTE) * count) == 0;
    return ok ? f : SessionFields();
}

void RegisterSession(unsigned int count)
{
    auto table = std::make_shared<std::vector<unsigned char>>(RouteTable(count));
    long rc = 0;
    CSessionInfoTlv message(rc);
    BuildSession(message, *table, count);
    auto frame = std::make_shared<std::vector<unsigned char>>(FrameOf(message));
    auto copy = std::make_shared<std::vector<unsigned char>>(frame->size());
    // Each side has its own route buffer, so routes written by one cannot make the other's
    // comparison succeed.
    auto projectRoutes = std::make_shared<std::vector<unsigned char>>(table->size());
    auto floorRoutes = std::make_shared<std::vector<unsigned char>>(table->size());
    std::string row = "session info, " + std::to_string(count) + " routes";
    benchpair::Register(row, [=](benchmark::State& state) {
        benchpair::RunPair(
            state, row, benchpair::kNoGoal, [=] { return SessionProject(*table, count, *projectRoutes); },
            [=] { return SessionFloor(*frame, *copy, *table, count, *floorRoutes); });
    });
}

}  // namespace

void benchpair::RegisterPairs()
{
    // The first row reuses its statistics objects, the second builds them anew in each call.
    RegisterStatistics(false);
    RegisterStatistics(true);
    RegisterState();
    // Two sizes: the ratio staying put shows the cost is linear in the routes.
    RegisterSession(50);
    RegisterSession(1000);
}

// No private network namespace is needed here, since the messages are built and parsed in memory
// without sockets.
int main(int argc, char** argv) { return benchpair::Main(argc, argv); }
