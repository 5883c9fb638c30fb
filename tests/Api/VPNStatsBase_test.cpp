// The statistics object: its store (lookup rules, deep copies), its filling
// from state, statistics and session-info messages built with the message
// classes and delivered as frames (and once from the stand-in agent over the
// real IPC link), the clearing of a finished session, and copies taken on
// another thread while the IPC thread clears.

#include "Api/VPNStatsBase.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Api/GermanCatalogFixture.h"
#include "Api/VPNStats.h"
#include "Common/ExtensibleStats.h"
#include "Common/IPC/IpcTransport.h"
#include "Common/TLV/SessionInfoTlv.h"
#include "Common/TLV/StateTlv.h"
#include "Common/TLV/StatisticsTlv.h"
#include "include/ResultCodes.h"
#include "peers/StandInAgent.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"
#include "support/Namespace.h"
#include "support/ScopedExecutionContext.h"

namespace {

// The maps go only to a holder of the statistics lock.
void SetSessionValue(VPNStatsBase& stats, const std::string& label, std::string value)
{
    // The guard spans the whole statement below, because the map is handed out by reference and
    // written while it is held.
    CManualLockGuard hold(VPNStatsBase::sm_statsLock);
    // This overload names the map to write. The form without a map writes the statistics map,
    // which lookup consults first, so tests of session values have to come through here.
    stats.setStatValue(stats.getSessionStatsMap(), label, std::move(value));
}

size_t StatsMapSize(VPNStatsBase& stats)
{
    // The size is computed before the guard is destroyed, so the caller gets a plain number and no
    // reference into the map.
    CManualLockGuard hold(VPNStatsBase::sm_statsLock);
    return stats.getStatsMap().size();
}

bool SessionMapEmpty(VPNStatsBase& stats)
{
    CManualLockGuard hold(VPNStatsBase::sm_statsLock);
    return stats.getSessionStatsMap().empty();
}

// The message as the agent link receives it: serialised and parsed back.
template <typename Message>
std::unique_ptr<Message> Delivered(const CIPCTLV& sent)
{
    // The frame comes back through the reference parameter and has to be released by the receiver,
    // which is why it is put into an owning pointer before anything else is done with it. It is
    // gone when this function returns, while the parsed message lives on with the caller.
    CIpcMessage* frame = nullptr;
    EXPECT_EQ(0, sent.getIpcMessage(frame));
    framebytes::FramePtr owned(frame);
    // Starts as a failure value, so a parsing constructor that never reports its result fails the
    // check below instead of passing by accident.
    long rc = -1;
    std::unique_ptr<Message> received(new Message(rc, *frame));
    EXPECT_EQ(0, rc);
    return received;
}

// Receives the output parameters of setStateInfo. Apart from the two sub-states, the starting
// values differ from what an empty message produces (connecting against disconnected, restricted
// against available), so an output that was not written shows up in the comparison.
struct StateOutputs {
    STATE session = STATE_CONNECTING;
    VPNCON_SUBSTATE subState = VPNCON_SUBSTATE_NONE;
    STATE mgmt = STATE_CONNECTING;
    VPNCON_SUBSTATE mgmtSubState = VPNCON_SUBSTATE_NONE;
    NETENV_STATE netEnv = NETENV_NO_CONNECTIVITY;
    NETCTRL_STATE netCtrl = NETCTRL_RESTRICTED;
    NETWORK_TYPE netType = NETWORK_TYPE_TRUSTED;
    bool result = false;
};

StateOutputs ApplyState(VPNStatsBase& stats, const CStateTlv& sent)
{
    // Held in a local variable because setStateInfo takes a bare pointer and the message has to
    // stay alive during the call.
    auto message = Delivered<CStateTlv>(sent);
    StateOutputs out;
    out.result = stats.setStateInfo(message.get(), out.session, out.subState, out.mgmt, out.mgmtSubState,
                                    out.netEnv, out.netCtrl, out.netType);
    return out;
}

void ApplyStatistics(VPNStatsBase& stats, CExtensibleStats& counters)
{
    long rc = 0;
    CStatisticsTlv sent(rc);
    // A failed ASSERT leaves only this helper, not the test that called it. The statistics would
    // then stay unfilled and the caller's own checks would fail after it.
    ASSERT_EQ(0, sent.SetStatisticsInfo(counters));
    // The temporary owner returned by Delivered lives to the end of the full expression, so the
    // bare pointer stays valid for the whole call.
    stats.setConnectionStatistics(Delivered<CStatisticsTlv>(sent).get());
}

void ApplySessionInfo(VPNStatsBase& stats, const CSessionInfoTlv& sent)
{
    stats.setSessionInfo(Delivered<CSessionInfoTlv>(sent).get());
}

ROUTE Route(const char* address, uint8_t prefix)
{
    // Zeroing the structure first matters for IPv4: inet_pton writes four bytes and leaves the
    // rest of the address field as it was.
    ROUTE route{};
    // A colon in the text marks IPv6, and the same flag then picks the address family. inet_pton
    // returns 1 only for a well-formed address, and it stores the bytes in network order.
    route.isIPv6 = strchr(address, ':') != nullptr ? 1 : 0;
    EXPECT_EQ(1, inet_pton(route.isIPv6 ? AF_INET6 : AF_INET, address, route.address)) << address;
    route.prefixLength = prefix;
    return route;
}

DYN_ROUTE DynRoute(const char* address, uint8_t prefix, const char* hostNames)
{
    DYN_ROUTE route{};
    route.route = Route(address, prefix);
    // strncpy fills the rest of the field with zeros, but writes no terminating NUL when the text
    // is as long as the field or longer. Readers of such a field must therefore stop at its size.
    strncpy(route.hostNames, hostNames, sizeof(route.hostNames));
    return route;
}

FW_RULE StatsFwRule(uint16_t srcLow, uint16_t srcHigh, const char* address, uint32_t prefix)
{
    FW_RULE rule{};
    rule.interfaceType = 1;
    rule.permission = 2;
    rule.protocol = 1;
    rule.srcPortLow = srcLow;
    rule.srcPortHigh = srcHigh;
    rule.dstPortLow = 443;
    rule.dstPortHigh = 443;
    strncpy(rule.dstAddress, address, sizeof(rule.dstAddress));
    rule.dstPrefixLength = prefix;
    return rule;
}

std::vector<std::string> Routes(const VPNStatsBase::RouteList& routes)
{
    std::vector<std::string> texts;
    for (const RouteInfo* route : routes) {
        texts.push_back(route->getNetwork() + "/" + route->getSubnet() +
                        (route->getHostNames().empty() ? "" : " " + route->getHostNames()));
    }
    return texts;
}

// The counters of the statistics message: totals by type, as the agent
// aggregates them.
void SetTotal(CExtensibleStats& counters, StatType type, unsigned long long value)
{
    // The value is entered under one subcategory and becomes a total only through Aggregate.
    // Repeating that step for every counter does not add earlier values twice: in the counters
    // test the first one, 1234, is still 1234 after three more rounds.
    counters.AddUserVisibleStat(1, type, value);
    counters.Aggregate();
}

// --- The store ---

TEST(VPNStatsStoreTest, LookupPrefersTheStatisticsMapAndFallsBackToNotAvailable)
{
    VPNStats stats;
    EXPECT_EQ("Not Available", VPNStatsBase::NotAvailable);
    EXPECT_EQ("Not Available", stats.getStatValue(VPNStats::BytesSent));
    EXPECT_EQ("Not Available", stats.getStatValue("no such label"));
    // The failed lookups above must not have created entries. A lookup that inserted a default
    // would make this size 2.
    EXPECT_EQ(0u, StatsMapSize(stats));
    EXPECT_TRUE(SessionMapEmpty(stats));
    EXPECT_FALSE(stats.hasSessionInfo());

    // An empty text means different things in the two maps. In the session map it counts as
    // missing and gives the not-available text, while in the statistics map it is a value like any
    // other and is returned as it is.
    SetSessionValue(stats, VPNStats::ProfileName, "");
    EXPECT_EQ("Not Available", stats.getStatValue(VPNStats::ProfileName));
    stats.setStatValue(VPNStats::ProfileName, "");
    EXPECT_EQ("", stats.getStatValue(VPNStats::ProfileName));
    SetSessionValue(stats, VPNStats::ServerAddress, "session");
    stats.setStatValue(VPNStats::ServerAddress, "stats");
    EXPECT_EQ("stats", stats.getStatValue(VPNStats::ServerAddress));
    stats.setStatValue(VPNStats::ServerAddress, "newer");
    EXPECT_EQ("newer", stats.getStatValue(VPNStats::ServerAddress));
    // Profile name and server address, one entry apiece. Overwriting "stats" with "newer" added
    // nothing, and the values in the session map are not counted here.
    EXPECT_EQ(2u, StatsMapSize(stats));
}

// The not-available text follows the translation current when the latest
// statistics object was built, for every object, not the first one's.
class VPNStatsTranslationTest : public GermanCatalogFixture {};

TEST_F(VPNStatsTranslationTest, NotAvailableFollowsTheCurrentTranslation)
{
    VPNStats before;
    EXPECT_EQ("Not Available", before.getStatValue(VPNStats::BytesSent));
    // Kept as a reference, not a copy, across the change of translation. Renewing the shared text
    // must therefore leave the old string in place, or this reference would show the new text or
    // dangle.
    const std::string& handedOut = before.getStatValue(VPNStats::BytesSent);

    WriteGerman({{"Not Available", "Nicht verf\u00fcgbar", "", {}}});
    Rebind();
    // Building an object is what renews the shared text. The object built earlier then answers in
    // German too, although nothing was called on it in between.
    VPNStats after;
    EXPECT_EQ("Nicht verf\u00fcgbar", after.getStatValue(VPNStats::BytesSent));
    EXPECT_EQ("Nicht verf\u00fcgbar", before.getStatValue(VPNStats::ProfileName));
    EXPECT_EQ("Nicht verf\u00fcgbar", VPNStatsBase::NotAvailable);
    // A text handed out earlier stays as it was.
    EXPECT_EQ("Not Available", handedOut);
}

TEST(VPNStatsStoreTest, CopiesAreDeepAndKeepListOrder)
{
    VPNStats source;
    source.setStatValue(VPNStats::BytesSent, "7");
    // Held to the end of the test, so the copy, the assignments and the lookups below run on a
    // thread that already owns the lock. Whatever they lock themselves has to be re-entrant.
    CManualLockGuard statsHold(VPNStatsBase::sm_statsLock);  // for the lists
    // The lists hold bare pointers to heap objects and the statistics object owns them, so callers
    // allocate entries with new and do not delete them.
    source.getSecureRoutes().push_back(new RouteInfo("10.0.0.0", "8"));
    // A null entry in the middle of the list. Copying has to skip it without losing the order of
    // its neighbours, which is why the copy is expected to hold two routes and not three.
    source.getSecureRoutes().push_back(nullptr);
    source.getSecureRoutes().push_back(new RouteInfo("10.2.0.0", "16", "h"));
    source.getNonsecureRoutes().push_back(new RouteInfo("192.168.0.0", "24"));
    source.getProtocolInfo().push_back(new ProtocolInfo(STATE_CONNECTED, PROTOCOL_VERSION_TLS_1_3,
                                                        static_cast<ProtocolCipher>(1), COMPR_LZS, true));
    source.getFirewallInfo().push_back(new FirewallInfo(FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW,
                                                        FW_PROTOCOL_TCP, 1, 2, 3, 4, "10.0.0.0", 8));

    VPNStats copy(source);
    source.setStatValue(VPNStats::BytesSent, "8");
    EXPECT_EQ("7", copy.getStatValue(VPNStats::BytesSent));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.0/8", "10.2.0.0/16 h"}), Routes(copy.getSecureRoutes()));
    EXPECT_EQ((std::vector<std::string>{"192.168.0.0/24"}), Routes(copy.getNonsecureRoutes()));
    ASSERT_EQ(1u, copy.getProtocolInfo().size());
    // Different addresses show that the entry was cloned. A shared pointer here would be deleted
    // by both owners.
    EXPECT_NE(source.getProtocolInfo().front(), copy.getProtocolInfo().front());
    EXPECT_TRUE(copy.getProtocolInfo().front()->isActive());
    ASSERT_EQ(1u, copy.getFirewallInfo().size());
    EXPECT_NE(source.getFirewallInfo().front(), copy.getFirewallInfo().front());
    EXPECT_TRUE(copy.IsFirewallInfoEqual(source));

    // Assignment replaces what the target held; self-assignment keeps it.
    VPNStats other;
    other.getSecureRoutes().push_back(new RouteInfo("1.0.0.0", "8"));
    other = copy;
    // The target's old lists are discarded on assignment, so without a check for self-assignment
    // the source would be emptied before it was copied. Going through *& keeps compilers from
    // warning about the statement.
    other = *&other;
    EXPECT_EQ(Routes(copy.getSecureRoutes()), Routes(other.getSecureRoutes()));
    EXPECT_EQ("7", other.getStatValue(VPNStats::BytesSent));

    // Takes the null entry out again. On a list of pointers, remove drops the matching node and
    // deletes no object, so the real routes stay with the source.
    source.getSecureRoutes().remove(nullptr);
}

TEST(VPNStatsStoreTest, KeyTableHolds47TextsThenNull)
{
    const char* const* table = VPNStatsBase::getVpnStatsStringTable();
    int count = 0;
    // The table carries no length, so a reader walks it until the null pointer. Without that last
    // entry this loop would run past the end of the array.
    while (table[count] != nullptr) {
        ++count;
    }
    EXPECT_EQ(47, count);
    // The labels are compared by content at chosen positions, so a text inserted, dropped or moved
    // in the table shifts the later ones and fails here even if the count still matches.
    EXPECT_EQ(VPNStats::State, table[0]);
    EXPECT_EQ(VPNStats::TimeConnected, table[1]);
    EXPECT_EQ(VPNStats::OutboundBypassed, table[21]);
    EXPECT_EQ(VPNStats::DynamicTunnelInclusion, table[32]);
    EXPECT_EQ(VPNStats::Unconfirmed, table[35]);
    EXPECT_EQ(VPNStats::SessionDisconnect, table[45]);
    EXPECT_EQ(VPNStats::MgmtTunState, table[46]);
}

// --- Statistics message ---

TEST(VPNStatsFromAgentTest, ConnectedTimeAsClockText)
{
    // Days get a field of their own only once a full day has passed: 86399 is "23:59:59" and 86400
    // is "01:00:00:00". 90061 is 86400 + 3600 + 60 + 1, one in each field. Two digits are a
    // minimum and not a limit, as 100 days print as "100".
    struct Case {
        unsigned long long seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},
        {59, "00:00:59"},
        {3599, "00:59:59"},
        {86399, "23:59:59"},
        {86400, "01:00:00:00"},
        {90061, "01:01:01:01"},
        {100 * 86400ull + 5, "100:00:00:05"},
    };
    for (const Case& c : cases) {
        VPNStats stats;
        long rc = 0;
        CExtensibleStats counters(rc);
        // Writes the total directly, so no Aggregate call is needed. Type 21 carries the connected
        // time in seconds.
        counters.SetUserVisibleStat(STAT_SUBCATEGORY_TOTAL, 21, c.seconds);
        ApplyStatistics(stats, counters);
        EXPECT_EQ(c.text, stats.getStatValue(VPNStats::TimeConnected)) << c.seconds;
    }
}

TEST(VPNStatsFromAgentTest, SessionDisconnectInWords)
{
    // At most two units are named, and minutes are dropped once there is a full day: 86460 is a
    // day and a minute but reads "1 Day Remaining". Seconds count only below a minute, so 7230 is
    // "2 Hours Remaining". A unit that comes to zero is left out and the plural follows the
    // number.
    struct Case {
        unsigned long long seconds;
        const char* text;
    } cases[] = {
        {0, "Session Expiring"},
        {59, "Less Than 1 Minute Remaining"},
        {60, "1 Minute Remaining"},
        {120, "2 Minutes Remaining"},
        {3600, "1 Hour Remaining"},
        {3660, "1 Hour 1 Minute Remaining"},
        {7230, "2 Hours Remaining"},
        {86400, "1 Day Remaining"},
        {86460, "1 Day Remaining"},
        {90000, "1 Day 1 Hour Remaining"},
        {2 * 86400 + 2 * 3600 + 59, "2 Days 2 Hours Remaining"},
        {172800, "2 Days Remaining"},
    };
    for (const Case& c : cases) {
        VPNStats stats;
        long rc = 0;
        CExtensibleStats counters(rc);
        // Type 22 carries the seconds left. Setting it to 0 gives "Session Expiring", whereas a
        // message without it gives "None", so an absent counter and a zero one must stay
        // distinguishable.
        counters.SetUserVisibleStat(STAT_SUBCATEGORY_TOTAL, 22, c.seconds);
        ApplyStatistics(stats, counters);
        EXPECT_EQ(c.text, stats.getStatValue(VPNStats::SessionDisconnect)) << c.seconds;
    }
}

TEST(VPNStatsFromAgentTest, CountersFillTheStatisticsMap)
{
    VPNStats stats;
    long rc = 0;
    CExtensibleStats counters(rc);
    SetTotal(counters, 5, 1234);
    // The largest unsigned 64-bit value. A conversion through a signed type would print -1.
    SetTotal(counters, 6, 18446744073709551615ull);
    SetTotal(counters, 1, 11);
    SetTotal(counters, 20, 3);
    ApplyStatistics(stats, counters);

    EXPECT_EQ("1234", stats.getStatValue(VPNStats::BytesSent));
    EXPECT_EQ("18446744073709551615", stats.getStatValue(VPNStats::BytesReceived));
    EXPECT_EQ("11", stats.getStatValue(VPNStats::EncryptedBytesSent));
    EXPECT_EQ("3", stats.getStatValue(VPNStats::OutboundBypassed));
    // This counter was never set. The message still writes its label, as "0" and not as "Not
    // Available", so a single message fills all 22 labels regardless of how many counters it
    // carries.
    EXPECT_EQ("0", stats.getStatValue(VPNStats::ControlPacketsReceived));
    EXPECT_EQ("00:00:00", stats.getStatValue(VPNStats::TimeConnected));
    EXPECT_EQ("None", stats.getStatValue(VPNStats::SessionDisconnect));
    EXPECT_EQ(22u, StatsMapSize(stats));

    // A message without counters zeroes them all.
    CExtensibleStats none(rc);
    ApplyStatistics(stats, none);
    EXPECT_EQ("0", stats.getStatValue(VPNStats::BytesSent));
    // Still 22: the second message overwrites the labels in place and neither adds nor removes
    // any.
    EXPECT_EQ(22u, StatsMapSize(stats));
}

// --- State message ---

TEST(VPNStatsFromAgentTest, StateMessageSetsStateTextsOutputsAndNetworkStatus)
{
    long rc = 0;
    CStateTlv state(rc);
    state.setSessionState(STATE_CONNECTED);
    state.setSessionSubState(VPNCON_SUBSTATE_SESSION_EXPIRING);
    // The control state is set to available below, so the environment decides the network status
    // and "No DNS" comes through. The session sub-state and the management tunnel's host name are
    // set as well, to show that each ends up in its own state text.
    state.setNetEnvState(NETENV_DNS_FAILURE);
    state.setNetCtrlState(NETCTRL_AVAILABLE);
    state.setNetType(NETWORK_TYPE_UNTRUSTED);
    state.setMgmtTunSessionState(STATE_CONNECTED);
    state.setMgmtTunSGHostName("mgmt.example");
    state.SetKWNStatus(KWN_STATUS_ENABLED);
    state.SetKWNHostAddr("10.9.9.9");

    VPNStats stats;
    StateOutputs out = ApplyState(stats, state);
    EXPECT_TRUE(out.result);
    EXPECT_EQ(STATE_CONNECTED, out.session);
    EXPECT_EQ(VPNCON_SUBSTATE_SESSION_EXPIRING, out.subState);
    EXPECT_EQ(STATE_CONNECTED, out.mgmt);
    EXPECT_EQ(NETENV_DNS_FAILURE, out.netEnv);
    EXPECT_EQ(NETCTRL_AVAILABLE, out.netCtrl);
    EXPECT_EQ(NETWORK_TYPE_UNTRUSTED, out.netType);
    EXPECT_EQ("Connected (session expiring soon)", stats.getStatValue(VPNStats::State));
    // The host name is that of the management tunnel and appears in its text alone. The session's
    // text above carries its sub-state but no name.
    EXPECT_EQ("Connected (mgmt.example)", stats.getStatValue(VPNStats::MgmtTunState));
    EXPECT_EQ("No DNS", stats.getStatValue(VPNStats::NetworkStatus));
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::KWNStatus));
    EXPECT_EQ("10.9.9.9", stats.getStatValue(VPNStats::KWNHost));
    CManualLockGuard statsHold(VPNStatsBase::sm_statsLock);  // for the lists
    // The message describes no tunnels, so there is nothing to make a protocol entry from, even
    // though the session is connected.
    EXPECT_TRUE(stats.getProtocolInfo().empty());

    // An empty message: every output at its default.
    CStateTlv bare(rc);
    VPNStats other;
    out = ApplyState(other, bare);
    EXPECT_TRUE(out.result);
    EXPECT_EQ(STATE_DISCONNECTED, out.session);
    EXPECT_EQ(STATE_DISCONNECTED, out.mgmt);
    EXPECT_EQ(NETENV_ACCESSIBLE, out.netEnv);
    EXPECT_EQ(NETCTRL_AVAILABLE, out.netCtrl);
    EXPECT_EQ(NETWORK_TYPE_UNDEFINED, out.netType);
    EXPECT_EQ("Disconnected", other.getStatValue(VPNStats::State));
    EXPECT_EQ("Available", other.getStatValue(VPNStats::NetworkStatus));
    EXPECT_EQ("Not Available", other.getStatValue(VPNStats::KWNHost));
}

TEST(VPNStatsFromAgentTest, AggregateTunnelStateAndApplianceStatus)
{
    // Only some aggregate states override the session state. Reconnecting (2) and pausing (5)
    // replace the reported "connected", while 1 and 4 leave it alone.
    struct Case {
        uint32_t aggregate;
        STATE session;
    } aggregates[] = {
        {2, STATE_RECONNECTING}, {5, STATE_PAUSING}, {1, STATE_CONNECTED}, {4, STATE_CONNECTED}};
    for (const auto& c : aggregates) {
        long rc = 0;
        CStateTlv state(rc);
        state.setSessionState(STATE_CONNECTED);
        state.setSessionSubState(VPNCON_SUBSTATE_SESSION_EXPIRING);
        state.setAggregateTunnelState(static_cast<STATE>(c.aggregate));
        VPNStats stats;
        StateOutputs out = ApplyState(stats, state);
        EXPECT_EQ(c.session, out.session) << c.aggregate;
        // The sub-state belongs to the session state it was sent with. Once the aggregate state
        // replaces that, "session expiring" no longer applies and the output falls back to none.
        EXPECT_EQ(c.session == STATE_CONNECTED ? VPNCON_SUBSTATE_SESSION_EXPIRING : VPNCON_SUBSTATE_NONE,
                  out.subState)
            << c.aggregate;
    }

    // Status values 1 and 2 have words of their own, and both 0 and 7 become "Unconfirmed". No
    // address was sent, so the host label has to stay unavailable whatever the status is.
    struct Appliance {
        uint32_t status;
        const char* text;
    } appliances[] = {{1, "Enabled"}, {2, "Disabled"}, {7, "Unconfirmed"}, {0, "Unconfirmed"}};
    for (const auto& c : appliances) {
        long rc = 0;
        CStateTlv state(rc);
        state.SetKWNStatus(static_cast<KWN_STATUS>(c.status));
        VPNStats stats;
        ApplyState(stats, state);
        EXPECT_EQ(c.text, stats.getStatValue(VPNStats::KWNStatus)) << c.status;
        EXPECT_EQ("Not Available", stats.getStatValue(VPNStats::KWNHost));
    }
}

TEST(VPNStatsFromAgentTest, ConnectingEmptiesTheSessionLabels)
{
    VPNStats stats;
    // These two go into the session map and the byte counter below into the statistics map. A
    // connecting state empties the first kind and leaves the second, so the old counter stays
    // visible until the next statistics message.
    SetSessionValue(stats, VPNStats::ClientAddress, "10.0.0.5");
    SetSessionValue(stats, VPNStats::ProfileName, "work");
    stats.setStatValue(VPNStats::BytesSent, "9");
    long rc = 0;
    CStateTlv state(rc);
    state.setSessionState(STATE_CONNECTING);
    ApplyState(stats, state);
    EXPECT_EQ("Not Available", stats.getStatValue(VPNStats::ClientAddress));
    EXPECT_EQ("Not Available", stats.getStatValue(VPNStats::ProfileName));
    EXPECT_EQ("Connecting", stats.getStatValue(VPNStats::State));
    EXPECT_EQ("9", stats.getStatValue(VPNStats::BytesSent));
}

TEST(VPNStatsFromAgentTest, OneProtocolEntryPerReadableTunnel)
{
    long rc = 0;
    CStateTlv state(rc);
    state.setSessionState(STATE_CONNECTED);
    state.setTunnelCount(2);
    state.setActiveTunnelIndex(1);
    // The tunnel's properties travel as parallel lists: the first value added to each list
    // describes tunnel 0 and the second describes tunnel 1. With active index 1, the second entry
    // is the one marked active.
    for (int tunnel = 0; tunnel < 2; ++tunnel) {
        state.addTunnelState(STATE_CONNECTED);
        state.addTunnelProtocolVersion(tunnel == 0 ? PROTOCOL_VERSION_TLS_1_2 : PROTOCOL_VERSION_DTLS_1_2);
        state.addTunnelProtocolCipher(static_cast<ProtocolCipher>(1));
        state.addTunnelComprAlgorithm(static_cast<COMPR_ALGORITHM>(0));
    }
    VPNStats stats;
    StateOutputs out = ApplyState(stats, state);
    EXPECT_TRUE(out.result);
    // Stays locked to the end of the test while further state messages are applied, so
    // setStateInfo has to work on a thread that already holds this lock.
    CManualLockGuard statsHold(VPNStatsBase::sm_statsLock);  // for the lists
    ASSERT_EQ(2u, stats.getProtocolInfo().size());
    EXPECT_FALSE(stats.getProtocolInfo().front()->isActive());
    EXPECT_TRUE(stats.getProtocolInfo().back()->isActive());
    EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(PROTOCOL_VERSION_DTLS_1_2),
              stats.getProtocolInfo().back()->getProtocolValue(ProtocolInfo::Protocol));

    // The second tunnel's cipher is missing: no entry for it, and false.
    CStateTlv partial(rc);
    // States, versions and compression are given for two tunnels but the cipher for one, so tunnel
    // 1 cannot be read completely. No active index is set this time, and the first tunnel counts
    // as active.
    partial.setSessionState(STATE_CONNECTED);
    partial.setTunnelCount(2);
    partial.addTunnelState(STATE_CONNECTED);
    partial.addTunnelState(STATE_CONNECTED);
    partial.addTunnelProtocolVersion(PROTOCOL_VERSION_TLS_1_2);
    partial.addTunnelProtocolVersion(PROTOCOL_VERSION_TLS_1_2);
    partial.addTunnelProtocolCipher(static_cast<ProtocolCipher>(1));
    partial.addTunnelComprAlgorithm(COMPR_DEFLATE);
    partial.addTunnelComprAlgorithm(COMPR_DEFLATE);
    out = ApplyState(stats, partial);
    EXPECT_FALSE(out.result);
    // One entry and not three: the new message replaces the protocol list and does not append to
    // it. The false result reports the unreadable tunnel, but the readable one is kept.
    ASSERT_EQ(1u, stats.getProtocolInfo().size());
    EXPECT_TRUE(stats.getProtocolInfo().front()->isActive());

    // A count far beyond the tunnels described: the described one is read,
    // the walk ends at the first tunnel the message lacks.
    CStateTlv huge(rc);
    huge.setSessionState(STATE_CONNECTED);
    // The loop over tunnels must not depend on this number alone. At 0xFFFFFFFF, going on after
    // the first missing tunnel would mean more than four billion failed reads.
    huge.setTunnelCount(0xFFFFFFFF);
    huge.addTunnelState(STATE_CONNECTED);
    huge.addTunnelProtocolVersion(PROTOCOL_VERSION_TLS_1_2);
    huge.addTunnelProtocolCipher(static_cast<ProtocolCipher>(1));
    huge.addTunnelComprAlgorithm(COMPR_DEFLATE);
    out = ApplyState(stats, huge);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(1u, stats.getProtocolInfo().size());
}

TEST(VPNStatsFromAgentTest, QuarantineSurvivesStateMessagesWhileConnected)
{
    long rc = 0;
    CSessionInfoTlv info(rc);
    // Quarantine arrives with the session information, not with the state message, so a later
    // state message knows nothing of it.
    info.SetQuarantineState(QUARANTINE_STATE_QUARANTINED);
    VPNStats stats;
    ApplySessionInfo(stats, info);
    EXPECT_EQ("Remediation Required", stats.getStatValue(VPNStats::NetworkStatus));

    // This message carries no network values, and its defaults alone would give "Available". While
    // the session is connected that must not overwrite the quarantine text, or the user would lose
    // it with the next state message.
    CStateTlv connected(rc);
    connected.setSessionState(STATE_CONNECTED);
    ApplyState(stats, connected);
    EXPECT_EQ("Remediation Required", stats.getStatValue(VPNStats::NetworkStatus));

    CStateTlv reconnecting(rc);
    // Once the session is no longer connected, the network status follows the message again and
    // the quarantine text goes.
    reconnecting.setSessionState(STATE_RECONNECTING);
    ApplyState(stats, reconnecting);
    EXPECT_EQ("Available", stats.getStatValue(VPNStats::NetworkStatus));
}

TEST(VPNStatsFromAgentTest, OperatingModeLabels)
{
    VPNStats stats;
    // 0x19 is 0x10 + 0x08 + 0x01, one bit for each of the three labels.
    stats.setClientOperatingMode(0x19);
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::FipsMode));
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::TrustedNetworkDetectionMode));
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::AlwaysOnMode));
    // The 32-bit complement of 0x19: the bits outside the three are set and must not switch any of
    // the labels on.
    stats.setClientOperatingMode(0xFFFFFFE6);
    EXPECT_EQ("Disabled", stats.getStatValue(VPNStats::FipsMode));
    EXPECT_EQ("Disabled", stats.getStatValue(VPNStats::TrustedNetworkDetectionMode));
    EXPECT_EQ("Disabled", stats.getStatValue(VPNStats::AlwaysOnMode));
}

// --- Session information ---

CSessionInfoTlv& FullSessionInfo(CSessionInfoTlv& info)
{
    // Fills the caller's message with a value for most labels and returns the same object, so the
    // call can be nested inside ApplySessionInfo. Several tests rely on these exact values,
    // including the three secure routes and the one rule, so a change here reaches all of them.
    info.setClientIPv4Addr("10.10.0.5");
    info.setClientIPv6Addr("fd00::5");
    info.setSGAddr("198.51.100.7");
    info.setSGHostName("vpn.example");
    info.setProxyIPAddr("192.0.2.1");
    info.setProxyHostName("proxy.example");
    info.setProxyPort(3128);
    // The two address families get different modes, so a mix-up between the IPv4 and IPv6 labels
    // cannot go unnoticed.
    info.SetTunnelingMode(ADDR_FAMILY_IPV4, TUNNELING_MODE_SPLIT_INCLUDE);
    info.SetTunnelingMode(ADDR_FAMILY_IPV6, TUNNELING_MODE_DROP_ALL);
    info.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, "corp.example");
    info.AddSecureRoute(ADDR_FAMILY_IPV4, Route("10.1.0.0", 16), false);
    // A prefix of 0 is a valid length and must print as "/0", not be taken for a missing one.
    info.AddSecureRoute(ADDR_FAMILY_IPV4, Route("10.2.0.0", 0), false);
    info.AddDynamicSecureRoute(ADDR_FAMILY_IPV6, DynRoute("fd00:1::", 128, "app.example"), false);
    // The applied counts are larger than the number of routes listed: 5 + 1 applied against three
    // listed. That difference brings the note into the printout.
    info.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, 5);
    info.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV6, 1);
    info.AddNonsecureRoute(ADDR_FAMILY_IPV4, Route("192.168.1.0", 24), false);
    info.AddFwRule(StatsFwRule(80, 80, "10.0.0.0", 8));
    // This lacks the bit 0x10 from the full mode value 0x19. The always-on label still comes out
    // as enabled, because with session information it follows the separate setting on the next
    // line.
    info.SetClientOperatingMode(0x9);
    info.SetAlwaysOnVPN(ALWAYS_ON_VPN_ENABLED);
    info.SetDAPUserMessage("policy applied");
    info.SetAdministrativeDomain("example.com");
    info.SetProfileName("Work");
    return info;
}

TEST(VPNStatsFromAgentTest, SessionInfoFillsLabelsRoutesAndRules)
{
    long rc = 0;
    CSessionInfoTlv info(rc);
    VPNStats stats;
    ApplySessionInfo(stats, FullSessionInfo(info));

    EXPECT_TRUE(stats.hasSessionInfo());
    EXPECT_EQ("10.10.0.5", stats.getStatValue(VPNStats::ClientAddress));
    EXPECT_EQ("fd00::5", stats.getStatValue(VPNStats::ClientAddressV6));
    EXPECT_EQ("198.51.100.7", stats.getStatValue(VPNStats::ServerAddress));
    EXPECT_EQ("vpn.example", stats.getStatValue(VPNStats::ServerHostName));
    EXPECT_EQ("192.0.2.1", stats.getStatValue(VPNStats::ProxyAddress));
    EXPECT_EQ("proxy.example", stats.getStatValue(VPNStats::ProxyHostName));
    EXPECT_EQ("3128", stats.getStatValue(VPNStats::ProxyPort));
    EXPECT_EQ("Split Include", stats.getStatValue(VPNStats::TunnelingMode));
    EXPECT_EQ("Drop All Traffic", stats.getStatValue(VPNStats::TunnelingModeV6));
    EXPECT_EQ("corp.example", stats.getStatValue(VPNStats::DynamicTunnelInclusion));
    // No exclusion domains were sent. Session information still writes the label, as "None",
    // unlike the proxy labels, which keep their old value when a message lacks them.
    EXPECT_EQ("None", stats.getStatValue(VPNStats::DynamicTunnelExclusion));
    CManualLockGuard statsHold(VPNStatsBase::sm_statsLock);  // for the lists
    // IPv4 routes come before IPv6 ones. An IPv6 network is written from its bytes in upper case
    // without shortening, so fd00:1:: becomes FD00:1:0:0:0:0:0:0, while the client address above
    // was sent as text and stays as sent.
    EXPECT_EQ((std::vector<std::string>{"10.1.0.0/16", "10.2.0.0/0", "FD00:1:0:0:0:0:0:0/128 app.example"}),
              Routes(stats.getSecureRoutes()));
    EXPECT_EQ((std::vector<std::string>{"192.168.1.0/24"}), Routes(stats.getNonsecureRoutes()));
    ASSERT_EQ(1u, stats.getFirewallInfo().size());
    std::ostringstream rule;
    rule << *stats.getFirewallInfo().front();
    // The space at the end is part of the printed form, so code that compares or joins these texts
    // has to expect it.
    EXPECT_EQ("Public Deny TCP 80 10.0.0.0/8 443 ", rule.str());
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::FipsMode));
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::TrustedNetworkDetectionMode));
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::AlwaysOnMode));
    EXPECT_EQ("policy applied", stats.getStatValue(VPNStats::DAPMessage));
    EXPECT_EQ("example.com", stats.getStatValue(VPNStats::AdministrativeDomain));
    EXPECT_EQ("Work", stats.getStatValue(VPNStats::ProfileName));

    // The applied counts show in the printout's note (5 + 1 applied, 3 listed).
    std::ostringstream printout;
    printout << stats;
    EXPECT_NE(std::string::npos, printout.str().find("    Note: 3 of 6 routes shown\n")) << printout.str();
}

TEST(VPNStatsFromAgentTest, TunnelingModeTexts)
{
    // The position in the array is the numeric mode, so the order of the texts must follow the
    // enum. Modes 6 and 7 have distinct texts, "N/A" and "Undefined".
    const char* texts[] = {"Tunnel All Traffic", "Split Include",      "Split Exclude", "Application Tunnel",
                           "Drop All Traffic",   "Bypass All Traffic", "N/A",           "Undefined"};
    for (unsigned short mode = 0; mode < 8; ++mode) {
        long rc = 0;
        CSessionInfoTlv info(rc);
        info.SetTunnelingMode(ADDR_FAMILY_IPV4, static_cast<TUNNELING_MODE>(mode));
        VPNStats stats;
        ApplySessionInfo(stats, info);
        EXPECT_EQ(texts[mode], stats.getStatValue(VPNStats::TunnelingMode)) << mode;
    }
}

TEST(VPNStatsFromAgentTest, LaterSessionInfoReplacesListsAndKeepsWhatItLacks)
{
    long rc = 0;
    CSessionInfoTlv first(rc);
    VPNStats stats;
    ApplySessionInfo(stats, FullSessionInfo(first));

    // Without rules, routes, proxy or always-on setting: lists emptied,
    // counts 0, the proxy and mode labels kept.
    CSessionInfoTlv second(rc);
    // The mode value is present but the always-on setting is not. Without that setting the mode
    // labels are left alone, so FIPS stays "Enabled" despite the 0 sent here.
    second.SetClientOperatingMode(0);
    // Created after the first message was applied, so the records examined below come from the
    // second one.
    ScopedLogCapture log;
    ApplySessionInfo(stats, second);
    CManualLockGuard statsHold(VPNStatsBase::sm_statsLock);  // for the lists
    EXPECT_TRUE(stats.getFirewallInfo().empty());
    EXPECT_TRUE(stats.getSecureRoutes().empty());
    EXPECT_TRUE(stats.getNonsecureRoutes().empty());
    EXPECT_EQ("proxy.example", stats.getStatValue(VPNStats::ProxyHostName));
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::FipsMode));
    // Dynamic inclusion is reset to "None" by a message that lacks it, so it does not follow the
    // proxy's rule of keeping the old value.
    EXPECT_EQ("None", stats.getStatValue(VPNStats::DynamicTunnelInclusion));
    std::ostringstream printout;
    printout << stats;
    // The counts went back to 0 together with the lists. If the old counts 5 and 1 had stayed, the
    // printout would still claim routes that are not shown.
    EXPECT_EQ(std::string::npos, printout.str().find("Note:"));
    // A session without rules or routes is not an error (one without the
    // gateway's address is).
    EXPECT_TRUE(log.logger().Contains("CSessionInfoTlv::getSGAddr"));
    for (const LogRecord& record : log.logger().Records()) {
        EXPECT_EQ(std::string::npos, record.text.find("GetFwRules")) << record.text;
        EXPECT_EQ(std::string::npos, record.text.find("Routes")) << record.text;
    }
}

TEST(VPNStatsFromAgentTest, PackedTextFieldsAreCopiedWithinTheirField)
{
    // Fields filled to the last byte, with no NUL of their own, followed by
    // bytes that must not leak into the texts.
    DYN_ROUTE route = DynRoute("10.3.0.0", 16, "");
    memset(route.hostNames, 'h', sizeof(route.hostNames));
    // None of the bytes of this prefix length equals 'a', so if they ran into the address text,
    // the search for other characters below would find them.
    FW_RULE rule = StatsFwRule(1, 1, "", 0x41414141);
    memset(rule.dstAddress, 'a', sizeof(rule.dstAddress));

    long rc = 0;
    CSessionInfoTlv info(rc);
    info.AddDynamicSecureRoute(ADDR_FAMILY_IPV4, route, false);
    // A second route in the message puts other bytes behind the first one's full host-name field.
    // Its own short name also shows that parsing continues at the right place.
    info.AddDynamicSecureRoute(ADDR_FAMILY_IPV4, DynRoute("10.4.0.0", 16, "next"), false);
    info.AddFwRule(rule);
    VPNStats stats;
    ApplySessionInfo(stats, info);

    CManualLockGuard statsHold(VPNStatsBase::sm_statsLock);  // for the lists
    ASSERT_EQ(2u, stats.getSecureRoutes().size());
    const std::string& names = stats.getSecureRoutes().front()->getHostNames();
    // An upper bound and not an exact length, as a reader may give up the last byte of the field
    // for a terminator.
    EXPECT_LE(names.size(), sizeof(route.hostNames));
    EXPECT_EQ(std::string::npos, names.find_first_not_of('h')) << names;
    EXPECT_EQ("next", stats.getSecureRoutes().back()->getHostNames());
    ASSERT_EQ(1u, stats.getFirewallInfo().size());
    std::string address = stats.getFirewallInfo().front()->getDstAddr();
    std::string text = address.substr(0, address.find('/'));
    EXPECT_LE(text.size(), sizeof(rule.dstAddress));
    EXPECT_EQ(std::string::npos, text.find_first_not_of('a')) << address;
}

TEST(VPNStatsFromAgentTest, AlwaysOnMissingLeavesTheModeLabels)
{
    VPNStats stats;
    // Puts the labels at "Disabled" first. Without this a missing update would read "Not
    // Available", and there would be no earlier value to keep.
    stats.setClientOperatingMode(0);
    long rc = 0;
    CSessionInfoTlv info(rc);
    info.SetClientOperatingMode(0x19);
    ApplySessionInfo(stats, info);
    EXPECT_EQ("Disabled", stats.getStatValue(VPNStats::FipsMode));
    EXPECT_EQ("Disabled", stats.getStatValue(VPNStats::AlwaysOnMode));

    // The scope-1 form touches only trusted-network detection and always-on.
    CSessionInfoTlv tnd(rc);
    tnd.SetClientOperatingMode(0x9);
    tnd.SetAlwaysOnVPN(ALWAYS_ON_VPN_ENABLED);
    // The temporary message lives until the call returns, which is enough for the reference passed
    // here. The same mode value 0x9 enables FIPS when it comes through setSessionInfo with
    // always-on present, but this call leaves that label at "Disabled".
    stats.setTNDInfo(*Delivered<CSessionInfoTlv>(tnd));
    EXPECT_EQ("Disabled", stats.getStatValue(VPNStats::FipsMode));
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::TrustedNetworkDetectionMode));
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::AlwaysOnMode));
}

TEST(VPNStatsFromAgentTest, FirewallRulesCompareByTheirTexts)
{
    // Builds a statistics object whose rules went through a real message, so the comparison works
    // on the texts made during parsing. It is held by pointer so that the object itself need not
    // be copied or moved out of the lambda.
    auto withRules = [](std::initializer_list<FW_RULE> rules) {
        long rc = 0;
        CSessionInfoTlv info(rc);
        for (const FW_RULE& rule : rules) {
            info.AddFwRule(rule);
        }
        std::unique_ptr<VPNStats> stats(new VPNStats);
        ApplySessionInfo(*stats, info);
        return stats;
    };
    auto none = withRules({});
    auto otherNone = withRules({});
    auto one = withRules({StatsFwRule(80, 80, "10.0.0.0", 8)});
    auto sameOne = withRules({StatsFwRule(80, 80, "10.0.0.0", 8)});
    auto otherPorts = withRules({StatsFwRule(80, 81, "10.0.0.0", 8)});
    // The same rule twice. The comparison has to take the number of rules into account, since
    // checking only whether each rule of one list occurs in the other would call this equal to a
    // single one.
    auto two = withRules({StatsFwRule(80, 80, "10.0.0.0", 8), StatsFwRule(80, 80, "10.0.0.0", 8)});
    EXPECT_TRUE(none->IsFirewallInfoEqual(*otherNone));
    EXPECT_TRUE(one->IsFirewallInfoEqual(*sameOne));
    EXPECT_FALSE(one->IsFirewallInfoEqual(*otherPorts));
    EXPECT_FALSE(one->IsFirewallInfoEqual(*two));
    EXPECT_FALSE(none->IsFirewallInfoEqual(*one));

    // Unknown numbers that print alike compare equal.
    FW_RULE odd = StatsFwRule(80, 80, "10.0.0.0", 8);
    // 7 and 9 have no text of their own and share the fallback text. As the comparison works on
    // texts, the two rules count as equal although their numbers differ.
    odd.interfaceType = 7;
    FW_RULE odder = odd;
    odder.interfaceType = 9;
    EXPECT_TRUE(withRules({odd})->IsFirewallInfoEqual(*withRules({odder})));
}

// --- The end of a session ---

TEST(VPNStatsFromAgentTest, ClearingASessionResetsItsValuesAndLists)
{
    long rc = 0;
    CStateTlv state(rc);
    state.setSessionState(STATE_CONNECTED);
    state.setTunnelCount(1);
    state.addTunnelState(STATE_CONNECTED);
    state.addTunnelProtocolVersion(PROTOCOL_VERSION_TLS_1_3);
    state.addTunnelProtocolCipher(static_cast<ProtocolCipher>(1));
    state.addTunnelComprAlgorithm(COMPR_DEFLATE);
    CSessionInfoTlv info(rc);
    CExtensibleStats counters(rc);
    SetTotal(counters, 5, 99);
    // The values are chosen to be visible before the reset: 61 would read "00:01:01" and the 60
    // below "1 Minute Remaining".
    counters.SetUserVisibleStat(STAT_SUBCATEGORY_TOTAL, 21, 61);
    counters.SetUserVisibleStat(STAT_SUBCATEGORY_TOTAL, 22, 60);

    VPNStats stats;
    ApplyState(stats, state);
    ApplySessionInfo(stats, FullSessionInfo(info));
    ApplyStatistics(stats, counters);
    // Ends the session in two steps, in the order the concurrency test uses too: first the session
    // flag is cleared, then the values and lists.
    stats.setDisconnected();
    ASSERT_TRUE(stats.ClearVPNSessionStats());

    EXPECT_EQ("0", stats.getStatValue(VPNStats::BytesSent));
    EXPECT_EQ("00:00:00", stats.getStatValue(VPNStats::TimeConnected));
    EXPECT_EQ("None", stats.getStatValue(VPNStats::SessionDisconnect));
    // Pointers to the labels, so that the list does not copy the strings. Tunnelling modes and
    // dynamic domains become unavailable here, not "None": that word comes from a session message
    // that lacks them, and after a clear there is no session to describe.
    for (const std::string* label :
         {&VPNStats::TunnelingMode, &VPNStats::TunnelingModeV6, &VPNStats::DynamicTunnelExclusion,
          &VPNStats::DynamicTunnelInclusion, &VPNStats::ClientAddress, &VPNStats::ClientAddressV6,
          &VPNStats::ServerAddress, &VPNStats::ProxyAddress, &VPNStats::ProxyHostName, &VPNStats::ProxyPort,
          &VPNStats::AdministrativeDomain, &VPNStats::ProfileName, &VPNStats::KWNStatus,
          &VPNStats::KWNHost}) {
        EXPECT_EQ("Not Available", stats.getStatValue(*label)) << *label;
    }
    // Not cleared: the state texts, the gateway's name, the modes.
    EXPECT_EQ("Connected", stats.getStatValue(VPNStats::State));
    EXPECT_EQ("vpn.example", stats.getStatValue(VPNStats::ServerHostName));
    EXPECT_EQ("Enabled", stats.getStatValue(VPNStats::FipsMode));
    EXPECT_FALSE(stats.hasSessionInfo());

    CManualLockGuard statsHold(VPNStatsBase::sm_statsLock);  // for the lists
    // The protocol entry survives the clear with its active mark and only its state changes. Code
    // that looks for a live tunnel must therefore read the state and not isActive alone.
    ASSERT_EQ(1u, stats.getProtocolInfo().size());
    EXPECT_TRUE(stats.getProtocolInfo().front()->isActive());
    EXPECT_EQ("Disconnected", stats.getProtocolInfo().front()->getProtocolValue(ProtocolInfo::State));
    EXPECT_TRUE(stats.getSecureRoutes().empty());
    EXPECT_TRUE(stats.getNonsecureRoutes().empty());
    EXPECT_TRUE(stats.getFirewallInfo().empty());
}

// The IPC thread fills the agent link's object and ends its session as a
// Disconnected state does (the session flag cleared, the session emptied)
// while other threads take copies and build objects of their own: a copy
// never walks entries being deleted or reads the flag being cleared, and
// the shared not-available text is never rewritten under a reader. Run
// under ThreadSanitizer too.
TEST(VPNStatsConcurrency, CopyWhileClear)
{
    // Long lists, so that a clear spends its time deleting entries.
    long rc = 0;
    CSessionInfoTlv sent(rc);
    FullSessionInfo(sent);
    for (int i = 0; i < 250; ++i) {
        ROUTE route = Route("10.0.0.0", 24);
        route.address[1] = static_cast<uint8_t>(i);
        sent.AddSecureRoute(ADDR_FAMILY_IPV4, route, false);
        sent.AddFwRule(StatsFwRule(static_cast<uint16_t>(i), 1000, "10.0.0.0", 8));
    }
    // Parsed once, before the thread starts. The IPC thread then only reads it, so building the
    // message adds no data race of its own to the test.
    auto info = Delivered<CSessionInfoTlv>(sent);
    VPNStats shared;
    std::atomic<bool> done(false);

    // Each round refills the lists and ends the session again, so the other thread meets the
    // object full, empty and in between. The last step of the last round is a clear, which the
    // final checks depend on.
    std::thread ipc([&] {
        for (int i = 0; i < 200; ++i) {
            shared.setSessionInfo(info.get());
            shared.setDisconnected();
            shared.ClearVPNSessionStats();
        }
        done = true;
    });
    size_t seen = 0;
    // The body runs before the flag is tested, so at least one copy is taken even when the IPC
    // thread has already finished.
    do {
        // Built first and assigned afterwards on purpose: construction goes through the code that
        // renews the shared not-available text, and the assignment then copies from the object in
        // use.
        VPNStats copy;
        copy = shared;
        {
            // The copy is this thread's, but its lists go only to a holder.
            CManualLockGuard statsHold(VPNStatsBase::sm_statsLock);
            for (const RouteInfo* route : copy.getSecureRoutes()) {
                seen += route->getNetwork().size();
            }
            for (const FirewallInfo* rule : copy.getFirewallInfo()) {
                seen += rule->getDstAddr().size();
            }
        }
        // No lock is needed to use this reference, as the value belongs to the local copy that no
        // other thread writes. The unknown label below returns the shared not-available text
        // instead, which must stay readable while other objects are built.
        seen += copy.getStatValue(VPNStats::ProfileName).size();
        seen += copy.getStatValue("unset label").size();
        {
            // The shared object itself, read while the messages refill it:
            // its lists and a value's text only under the lock.
            CManualLockGuard statsHold(VPNStatsBase::sm_statsLock);
            for (const RouteInfo* route : shared.getSecureRoutes()) {
                seen += route->getNetwork().size();
            }
            // The text is copied before the guard goes. A reference into the shared object could
            // be rewritten or removed by the IPC thread as soon as the lock is free.
            seen += std::string(shared.getStatValue(VPNStats::ProfileName)).size();
        }
    } while (!done);
    // The thread uses local variables of this test, so it has to be joined before they go out of
    // scope, and before the final state is checked.
    ipc.join();
    // The sum also gives the reads above a visible result, so they cannot be dropped as unused.
    EXPECT_GT(seen, 0u);
    CManualLockGuard statsHold(VPNStatsBase::sm_statsLock);
    EXPECT_TRUE(shared.getSecureRoutes().empty());
    EXPECT_FALSE(shared.hasSessionInfo());
}

// The agent's own messages, sent by the stand-in agent over the real link,
// fill the statistics the client prints.
TEST(VPNStatsFromAgentTest, MessagesFromTheStandInAgent)
{
    IN_NAMESPACE([] {
        long rc = 0;
        CStateTlv state(rc);
        state.setSessionState(STATE_CONNECTED);
        state.setTunnelCount(1);
        state.addTunnelState(STATE_CONNECTED);
        state.addTunnelProtocolVersion(PROTOCOL_VERSION_TLS_1_3);
        state.addTunnelProtocolCipher(static_cast<ProtocolCipher>(1));
        state.addTunnelComprAlgorithm(COMPR_DEFLATE);
        CExtensibleStats counters(rc);
        SetTotal(counters, 5, 4096);
        SetTotal(counters, 6, 8192);
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds, which the copy below shows as
        // "01:02:05".
        counters.SetUserVisibleStat(STAT_SUBCATEGORY_TOTAL, 21, 3725);
        CStatisticsTlv statistics(rc);
        ASSERT_EQ(0, statistics.SetStatisticsInfo(counters));
        CSessionInfoTlv info(rc);
        FullSessionInfo(info);

        peers::StandInAgent agent;
        // The script runs in this order: accept a client with this identifier, send the three
        // messages, then wait for the client to leave. The identifier has to match the one given
        // to negotiateMessageTypes below.
        agent.ExpectClient(0x111D).Send(state).Send(statistics).Send(info).ExpectClientGone();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        struct Client : IIpcTransportCB {
            void OnIpcMessageReceived(long, CIpcMessage* message, void*) override
            {
                // The callback can be told of a message without a frame, so null is ignored here.
                // The frames are parsed only after pumping has ended, so a copy is stored and not
                // the pointer passed in.
                if (message != nullptr) {
                    CIpcMessage* copy = nullptr;
                    ASSERT_EQ(0, message->copyIpcMessage(copy));
                    frames.emplace_back(copy);
                }
            }
            void OnNegotiateMessageTypesComplete(long result, uint32_t, const std::string&, uint32_t,
                                                 uint32_t, void*) override
            {
                negotiated = result == 0;
            }
            void OnOtherApplicationNegotiation(uint32_t, const std::string&, void*) override {}
            bool negotiated = false;
            std::vector<framebytes::FramePtr> frames;
        } client;
        // The client and the context are declared before the link and so are destroyed after it,
        // because the link holds a pointer to the client and delivers while this context is
        // pumped.
        ScopedExecutionContext context;
        long built = -1;
        CIpcTransport link(built, &client, nullptr);
        ASSERT_EQ(0, built);
        ASSERT_EQ(0, link.connectIpc(context.id(), IPCDEPOT_ID_AGENT, 0));
        ASSERT_EQ(0, link.negotiateMessageTypes(0x111D, "vpncli", 0x8000));
        // The callbacks run from inside this call, so no lock is needed for the vector. It returns
        // once the three scripted messages are there, or reports failure.
        ASSERT_TRUE(context.PumpUntil([&] { return client.frames.size() >= 3; }));

        // What the agent link does with each.
        VPNStats stats;
        // The message identifier picks the class to parse with, and anything that is neither state
        // nor statistics is taken for session information. The result is asserted before the
        // parsed object is used, as a failed constructor leaves nothing worth applying.
        for (const auto& frame : client.frames) {
            if (frame->getMessageId() == MESSAGE_ID_STATE) {
                CStateTlv message(rc, *frame);
                ASSERT_EQ(0, rc);
                StateOutputs out;
                stats.setStateInfo(&message, out.session, out.subState, out.mgmt, out.mgmtSubState,
                                   out.netEnv, out.netCtrl, out.netType);
            } else if (frame->getMessageId() == MESSAGE_ID_STATISTICS) {
                CStatisticsTlv message(rc, *frame);
                ASSERT_EQ(0, rc);
                stats.setConnectionStatistics(&message);
            } else {
                CSessionInfoTlv message(rc, *frame);
                ASSERT_EQ(0, rc);
                stats.setSessionInfo(&message);
            }
        }
        // The checks read a copy and not the filled object, so they also cover copying values that
        // came over the link.
        VPNStats copy(stats);
        EXPECT_EQ("Connected", copy.getStatValue(VPNStats::State));
        EXPECT_EQ("4096", copy.getStatValue(VPNStats::BytesSent));
        EXPECT_EQ("8192", copy.getStatValue(VPNStats::BytesReceived));
        EXPECT_EQ("01:02:05", copy.getStatValue(VPNStats::TimeConnected));
        EXPECT_EQ("Split Include", copy.getStatValue(VPNStats::TunnelingMode));
        {
            // The guard has its own block so that the lock is free again before the link is shut
            // down below.
            CManualLockGuard statsHold(VPNStatsBase::sm_statsLock);  // for the lists
            ASSERT_EQ(1u, copy.getProtocolInfo().size());
            EXPECT_TRUE(copy.getProtocolInfo().front()->isActive());
            EXPECT_EQ(3u, copy.getSecureRoutes().size());
        }

        // The script ends by waiting for the client to go, so the link has to be closed before
        // Finish is called. The other way round, the agent would still be waiting for a client
        // that is connected.
        EXPECT_EQ(0, link.terminateIpcConnection());
        EXPECT_EQ("", agent.Finish());
    });
}

}  // namespace
