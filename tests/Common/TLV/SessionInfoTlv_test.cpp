/*
 * Checks the session report, which mixes single values with repeated records such as routes and
 * firewall rules. Most tests build a report or a raw payload, parse it through a frame, and read
 * the records into a caller's buffer as a count followed by fixed-size slots. Record getters take
 * the buffer size in and give the needed size out, so the usual order is a size query, an
 * allocation and a second call. Further tests cover malformed records, the frame size limit, long
 * attribute lists and records handed out as objects.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/TLV/SessionInfoTlv.h"
#include "include/ResultCodes.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

namespace {

// Builds a route whose bytes are fully known: 10.0.0.x for IPv4, or 2000::x for IPv6, where x is
// lastByte. The memset matters because tests compare whole 18-byte records, so bytes not assigned
// here must be zero.
ROUTE Route(unsigned char lastByte, bool ipv6, unsigned char prefix)
{
    ROUTE route;
    memset(&route, 0, sizeof(route));
    route.address[0] = ipv6 ? 0x20 : 10;
    route.address[ipv6 ? 15 : 3] = lastByte;
    route.isIPv6 = ipv6 ? 1 : 0;
    route.prefixLength = prefix;
    return route;
}

// Parses the message's own frame, as the agent link receives it.
std::unique_ptr<CSessionInfoTlv> ReparseSessionInfo(const CSessionInfoTlv& message)
{
    // The frame object is destroyed on return while the parsed message lives on, so callers depend
    // on the message no longer needing the frame.
    framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::FrameHexOf(message)));
    long rc = -1;
    std::unique_ptr<CSessionInfoTlv> parsed(new CSessionInfoTlv(rc, received.get()));
    // ASSERT_EQ needs a function returning void, so a failed parse is recorded here and the object
    // is returned all the same.
    EXPECT_EQ(rc, 0);
    return parsed;
}

// Wraps a handwritten payload in a valid header for this message, so that a test can present
// records the setters would not produce, such as short or overlong ones. The length in the header
// is computed from the hex text and is thus right even when a record inside is malformed.
std::unique_ptr<CSessionInfoTlv> FromPayload(const std::string& payloadHex)
{
    framebytes::ReceivedFrame received(framebytes::Hex(
        msgbytes::HeaderHex(static_cast<unsigned int>(payloadHex.size() / 2), 0x08, 0x10) + payloadHex));
    long rc = -1;
    std::unique_ptr<CSessionInfoTlv> parsed(new CSessionInfoTlv(rc, received.get()));
    EXPECT_EQ(rc, 0);
    return parsed;
}

// A caller's buffer of exactly size bytes, so any write past it trips the
// sanitizer, pre-filled with a pattern so untouched bytes show.
std::unique_ptr<unsigned char[]> Buffer(unsigned int size)
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    memset(buffer.get(), 0xEE, size);
    return buffer;
}

}  // namespace

TEST(SessionInfoTlv, ThreeIPv6RoutesSizeQueryThenRecordsAtTheirOffsets)
{
    long rc = -1;
    CSessionInfoTlv report(rc);
    ASSERT_EQ(rc, 0);
    // One IPv4 route goes in ahead of the IPv6 ones, so the counts below also show that the getter
    // filters by family.
    ASSERT_EQ(report.AddSecureRoute(ADDR_FAMILY_IPV4, Route(9, false, 8), false), 0);
    for (unsigned char i = 1; i <= 3; ++i) {
        ASSERT_EQ(report.AddSecureRoute(ADDR_FAMILY_IPV6, Route(i, true, 64 + i), true), 0);
    }
    auto parsed = ReparseSessionInfo(report);

    unsigned int size = 0;
    EXPECT_EQ(parsed->GetSecureRoutes(ADDR_FAMILY_IPV6, nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    // The size rule is 8 bytes plus 18 for each record: 8 + 3 * 18 = 62. The records start right
    // after the 2-byte count, however, so only 2 + 54 = 56 bytes are filled.
    EXPECT_EQ(size, 62u);

    auto buffer = Buffer(size);
    ASSERT_EQ(parsed->GetSecureRoutes(ADDR_FAMILY_IPV6, reinterpret_cast<ROUTES_STATUS*>(buffer.get()), size),
              0);
    EXPECT_EQ(size, 62u);
    EXPECT_EQ(hextext::ToHex(buffer.get(), 2), "0300");
    for (unsigned int i = 0; i < 3; ++i) {
        // The loop that added the routes ran from 1 to 3 with prefix 64 + i. This one runs from 0
        // to 2, hence i + 1 and 65 + i.
        ROUTE expected = Route(static_cast<unsigned char>(i + 1), true, static_cast<unsigned char>(65 + i));
        EXPECT_EQ(hextext::ToHex(buffer.get() + 2 + 18 * i, 18),
                  hextext::ToHex(reinterpret_cast<unsigned char*>(&expected), 18))
            << "record " << i;
    }
    // The slack the size rule asks for is not written.
    EXPECT_EQ(hextext::ToHex(buffer.get() + 56, 6), "EEEEEEEEEEEE");

    // Too small a buffer: the size needed, no count.
    unsigned int small = 40;
    auto smallBuffer = Buffer(small);
    EXPECT_EQ(
        parsed->GetSecureRoutes(ADDR_FAMILY_IPV6, reinterpret_cast<ROUTES_STATUS*>(smallBuffer.get()), small),
        TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small, 62u);
    EXPECT_EQ(hextext::ToHex(smallBuffer.get(), 2), "EEEE");

    // The IPv4 family (and any family other than 2) reads attribute 10.
    size = 26;
    auto v4 = Buffer(size);
    ASSERT_EQ(parsed->GetSecureRoutes(ADDR_FAMILY_ANY, reinterpret_cast<ROUTES_STATUS*>(v4.get()), size), 0);
    EXPECT_EQ(hextext::ToHex(v4.get(), 20),
              "0100"
              "0A000009000000000000000000000000"
              "0008");
}

TEST(SessionInfoTlv, NoMatchingRecordsAndNoAttributesAnswerAlike)
{
    // This payload holds one attribute of type 3, which is not a record, so the walk visits
    // something and matches nothing.
    auto withOthers = FromPayload("000300023100");
    long rc = -1;
    CSessionInfoTlv bare(rc);
    ASSERT_EQ(rc, 0);
    // The bare message has no attributes at all: it answers like a message
    // without matching records (size of the header, count 0).
    const CSessionInfoTlv* messages[] = {withOthers.get(), &bare};
    for (const CSessionInfoTlv* message : messages) {
        unsigned int size = 0;
        EXPECT_EQ(message->GetSecureRoutes(ADDR_FAMILY_IPV6, nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(size, 8u);
        auto buffer = Buffer(8);
        size = 8;
        EXPECT_EQ(
            message->GetSecureRoutes(ADDR_FAMILY_IPV6, reinterpret_cast<ROUTES_STATUS*>(buffer.get()), size),
            0);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(hextext::ToHex(buffer.get(), 2), "0000");

        size = 0;
        EXPECT_EQ(message->GetFwRules(nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
        // Firewall rules have a 4-byte header in the size rule, where the route lists have 8.
        EXPECT_EQ(size, 4u);
        size = 0;
        EXPECT_EQ(message->GetDynamicNonsecureRoutes(ADDR_FAMILY_IPV4, nullptr, size),
                  TLV_ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(size, 8u);
        // A null buffer is a size query only when the size is 0. With any other size the two
        // arguments contradict each other, and the call is refused without touching the size.
        size = 3;
        EXPECT_EQ(message->GetNonsecureRoutes(ADDR_FAMILY_IPV4, nullptr, size), TLV_ERROR_BAD_PARAMETER);
        EXPECT_EQ(size, 3u);
    }
}

TEST(SessionInfoTlv, FirewallRuleAndDynamicRouteRecords)
{
    long rc = -1;
    CSessionInfoTlv report(rc);
    ASSERT_EQ(rc, 0);
    FW_RULE rule;
    // Clearing the rule first fixes the bytes behind the short address text, which are part of the
    // record and are compared below.
    memset(&rule, 0, sizeof(rule));
    rule.interfaceType = 1;
    rule.permission = 2;
    rule.protocol = 4;
    rule.srcPortLow = 1;
    rule.srcPortHigh = 0xFFFF;
    rule.dstPortLow = 443;
    rule.dstPortHigh = 443;
    strcpy(rule.dstAddress, "192.0.2.0");
    rule.dstPrefixLength = 24;
    ASSERT_EQ(report.AddFwRule(rule), 0);
    DYN_ROUTE dyn;
    memset(&dyn, 0, sizeof(dyn));
    dyn.route = Route(5, false, 32);
    strcpy(dyn.hostNames, "a.example,b.example");
    ASSERT_EQ(report.AddDynamicNonsecureRoute(ADDR_FAMILY_IPV4, dyn, false), 0);

    // The record is 88 bytes: three 4-byte numbers, four 2-byte ports, a 64-byte address text and
    // a 4-byte prefix. Numbers are little-endian, so port 443 (0x01BB) appears as BB01. The
    // address uses 9 characters, which leaves 55 zero bytes.
    const std::string ruleHex =
        "01000000"
        "02000000"
        "04000000"
        "0100"
        "FFFF"
        "BB01"
        "BB01" +
        hextext::ToHex(reinterpret_cast<const unsigned char*>("192.0.2.0"), 9) + std::string(55 * 2, '0') +
        "18000000";
    // 8 hex digits of attribute header and 176 digits for the 88 record bytes; the dynamic route
    // that follows is cut off. 0058 is 88.
    EXPECT_EQ(msgbytes::PayloadHex(report).substr(0, 8 + 176), "001D0058" + ruleHex);

    auto parsed = ReparseSessionInfo(report);
    unsigned int size = 92;
    auto rules = Buffer(size);
    ASSERT_EQ(parsed->GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(rules.get()), size), 0);
    EXPECT_EQ(hextext::ToHex(rules.get(), 2), "0100");
    // The rules start at offset 4, not 2 as the routes do, so the two list layouts cannot share an
    // offset.
    EXPECT_EQ(hextext::ToHex(rules.get() + 4, 88), ruleHex);

    size = 0;
    EXPECT_EQ(parsed->GetDynamicNonsecureRoutes(ADDR_FAMILY_IPV4, nullptr, size),
              TLV_ERROR_INSUFFICIENT_BUFFER);
    // A dynamic route record is an 18-byte route plus 100 bytes of host names, so one record needs
    // 8 + 118 = 126 bytes.
    EXPECT_EQ(size, 126u);
    auto routes = Buffer(size);
    auto* status = reinterpret_cast<DYN_ROUTES_STATUS*>(routes.get());
    ASSERT_EQ(parsed->GetDynamicNonsecureRoutes(ADDR_FAMILY_IPV4, status, size), 0);
    EXPECT_EQ(status->count, 1);
    EXPECT_STREQ(status->routes[0].hostNames, "a.example,b.example");
    EXPECT_EQ(status->routes[0].route.prefixLength, 32);
    // Secure and non-secure lists are separate attributes.
    size = 0;
    parsed->GetDynamicSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size);
    EXPECT_EQ(size, 8u);
}

TEST(SessionInfoTlv, MalformedRecordsAreRefusedOrContained)
{
    // A route record one byte too long stops the walk.
    auto tooLong = FromPayload("000A0013" + std::string(19 * 2, '1'));
    // 26 bytes are enough for one route of the proper length, so the error comes from the 19-byte
    // record and not from the buffer.
    unsigned int size = 26;
    auto buffer = Buffer(size);
    EXPECT_EQ(
        tooLong->GetSecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(buffer.get()), size),
        TLV_ERROR_INSUFFICIENT_BUFFER);

    // A basic value where a record belongs.
    auto basic = FromPayload("800A0001");
    size = 26;
    EXPECT_EQ(basic->GetSecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(buffer.get()), size),
              TLV_ERROR_NOT_TLV_FIELD);

    // A short record is copied and the rest of its slot zeroed, not left
    // holding the caller's stale bytes.
    auto shortRecord = FromPayload(
        "000A0004"
        "0A000001");
    size = 26;
    // The buffer is shared with the calls above, so it is refilled to make sure the zeros checked
    // below were written by this call.
    memset(buffer.get(), 0xEE, 26);
    ASSERT_EQ(
        shortRecord->GetSecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(buffer.get()), size),
        0);
    EXPECT_EQ(hextext::ToHex(buffer.get(), 20),
              "0100"
              "0A000001" +
                  std::string(28, '0'));

    // Host names without a terminator end inside their record anyway.
    auto unterminated = FromPayload("000C0076" + std::string(18 * 2, '0') + std::string(100 * 2, '4'));
    size = 126;
    auto dyn = Buffer(size);
    auto* status = reinterpret_cast<DYN_ROUTES_STATUS*>(dyn.get());
    ASSERT_EQ(unterminated->GetDynamicSecureRoutes(ADDR_FAMILY_IPV4, status, size), 0);
    // The 100 host name bytes are all 0x44, and a length of 99 means that the last one was
    // replaced by a terminator. Callers can treat the field as a C string, at the cost of the
    // final character.
    EXPECT_EQ(strnlen(status->routes[0].hostNames, sizeof(status->routes[0].hostNames)), 99u);

    // 20 zero bytes cover the fields before the address; the 68 bytes of 0x44 fill the 64-byte
    // address and the prefix behind it.
    auto rule = FromPayload("001D0058" + std::string(20 * 2, '0') + std::string(68 * 2, '4'));
    size = 92;
    auto rules = Buffer(size);
    auto* ruleStatus = reinterpret_cast<FW_RULES_STATUS*>(rules.get());
    ASSERT_EQ(rule->GetFwRules(ruleStatus, size), 0);
    EXPECT_EQ(strnlen(ruleStatus->rules[0].dstAddress, sizeof(ruleStatus->rules[0].dstAddress)), 63u);
    // The prefix keeps its value, so the terminator was put inside the address field and not after
    // it.
    EXPECT_EQ(ruleStatus->rules[0].dstPrefixLength, 0x44444444u);
}

TEST(SessionInfoTlv, RouteRecordsOfEveryLengthUpToTheLayoutFillTheirSlots)
{
    // Each length, alone and followed by a full record, which must land in
    // the next slot: the value, then zeros to the end of the 18-byte slot.
    const unsigned int lengths[] = {0, 1, 2, 15, 16, 17, 18};
    const std::string full = "0A0B0C0D0E0F101112131415161718191A1B";
    for (unsigned int length : lengths) {
        // Eight hex digits and the terminator: length 15 gives "000A000F".
        char header[9];
        snprintf(header, sizeof(header), "000A%04X", length);
        std::string value = full.substr(0, length * 2);
        auto parsed = FromPayload(header + value + "000A0012" + full);
        unsigned int size = 8 + 2 * 18;
        auto buffer = Buffer(size);
        ASSERT_EQ(
            parsed->GetSecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(buffer.get()), size),
            0)
            << "length " << length;
        // For length 2 this is the count 0200, then 0A0B, then 32 zero digits for the 16 missing
        // bytes, then the full record. Advancing by the value's length instead of the slot size
        // would misplace that second record.
        EXPECT_EQ(hextext::ToHex(buffer.get(), 2 + 2 * 18),
                  "0200" + value + std::string((18 - length) * 2, '0') + full)
            << "length " << length;
    }
}

TEST(SessionInfoTlv, SingleValuesRoundTripWithTheirAttributeNumbers)
{
    long rc = -1;
    CSessionInfoTlv report(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(report.setClientIPv4Addr("10.0.0.2"), 0);
    ASSERT_EQ(report.setClientIPv6Addr(static_cast<const char*>("fd00::2")), 0);
    // An empty address is accepted and sent as a single zero byte, unlike the texts that
    // SetterRefusals finds refused when empty.
    ASSERT_EQ(report.setSGAddr(""), 0);
    ASSERT_EQ(report.setProxyPort(8080), 0);
    ASSERT_EQ(report.SetTunnelingMode(ADDR_FAMILY_IPV6, TUNNELING_MODE_SPLIT_EXCLUDE), 0);
    ASSERT_EQ(report.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, "x"), 0);
    ASSERT_EQ(report.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, "i"), 0);
    ASSERT_EQ(report.SetAppliedNonsecureRouteCount(ADDR_FAMILY_IPV6, 4), 0);
    ASSERT_EQ(report.SetClientOperatingMode(0x8010), 0);
    ASSERT_EQ(report.SetQuarantineState(QUARANTINE_STATE_QUARANTINED), 0);
    ASSERT_EQ(report.SetAlwaysOnVPN(ALWAYS_ON_VPN_ENABLED), 0);
    ASSERT_EQ(report.SetVpnProtocol(PROTOCOL_TYPE_IPSEC), 0);
    ASSERT_EQ(report.SetSessionInfoScope(CSessionInfoTlv::SESSION_INFO_SCOPE_TND), 0);
    // The string holds 7 characters with a zero after "gw". The text ends at that zero, so 3 bytes
    // are sent and "tail" is lost.
    ASSERT_EQ(report.SetSGFriendlyHostName(std::string("gw\0tail", 7)), 0);
    ASSERT_EQ(report.SetOnConnectScriptName("up"), 0);
    // Attributes follow the order of the calls, not their numbers: 0015 comes before 000E and 0024
    // before 0021. Small values are held in the header itself, so port 8080 is 80071F90, while the
    // operating mode takes four little-endian bytes even though 0x8010 would fit in two.
    EXPECT_EQ(msgbytes::FrameHexOf(report), msgbytes::HeaderHex(92, 0x08, 0x10) +
                                                "00010009"
                                                "31302E302E302E3200"
                                                "00020008"
                                                "666430303A3A3200"
                                                "00030001"
                                                "00"
                                                "80071F90"
                                                "80090002"
                                                "00150002"
                                                "7800"
                                                "000E0002"
                                                "6900"
                                                "80170004"
                                                "00180004"
                                                "10800000"
                                                "801A0001"
                                                "801B0001"
                                                "801E0002"
                                                "80230001"
                                                "00240003"
                                                "677700"
                                                "00210003"
                                                "757000");

    auto parsed = ReparseSessionInfo(report);
    // A stale value shows that reading an empty text really overwrites the output.
    std::string text = "stale";
    EXPECT_EQ(parsed->getSGAddr(text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(parsed->getClientIPv6Addr(text), 0);
    EXPECT_EQ(text, "fd00::2");
    unsigned short port = 0;
    EXPECT_EQ(parsed->getProxyPort(port), 0);
    EXPECT_EQ(port, 8080);
    TUNNELING_MODE mode = TUNNELING_MODE_ALL;
    EXPECT_EQ(parsed->GetTunnelingMode(ADDR_FAMILY_IPV6, mode), 0);
    EXPECT_EQ(mode, TUNNELING_MODE_SPLIT_EXCLUDE);
    // The IPv4 mode was not set. The getter reports that but also resets the output to
    // TUNNELING_MODE_ALL, so a value preset by the caller does not survive.
    mode = TUNNELING_MODE_DROP_ALL;
    EXPECT_EQ(parsed->GetTunnelingMode(ADDR_FAMILY_IPV4, mode), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(mode, TUNNELING_MODE_ALL);
    EXPECT_EQ(parsed->GetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, text), 0);
    EXPECT_EQ(text, "x");
    // A type value that is neither constant used above falls through to the include list.
    EXPECT_EQ(parsed->GetDynamicSplitTunDomains(static_cast<DYN_SPLIT_TUN_TYPE>(7), text), 0);
    EXPECT_EQ(text, "i");
    unsigned short count = 9;
    EXPECT_EQ(parsed->GetAppliedNonsecureRouteCount(ADDR_FAMILY_IPV6, count), 0);
    EXPECT_EQ(count, 4);
    // The absent count is set to 0 along with the error, so the preset 9 is gone.
    count = 9;
    EXPECT_EQ(parsed->GetAppliedSecureRouteCount(ADDR_FAMILY_IPV6, count), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(count, 0);
    unsigned int opMode = 0;
    EXPECT_EQ(parsed->GetClientOperatingMode(opMode), 0);
    EXPECT_EQ(opMode, 0x8010u);
    QUARANTINE_STATE quarantine = QUARANTINE_STATE_NONE;
    EXPECT_EQ(parsed->GetQuarantineState(quarantine), 0);
    EXPECT_EQ(quarantine, QUARANTINE_STATE_QUARANTINED);
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_DISABLED;
    EXPECT_EQ(parsed->GetAlwaysOnVPN(alwaysOn), 0);
    EXPECT_EQ(alwaysOn, ALWAYS_ON_VPN_ENABLED);
    ConnectProtocolType protocol = PROTOCOL_TYPE_SSL;
    EXPECT_EQ(parsed->GetVpnProtocol(protocol), 0);
    EXPECT_EQ(protocol, PROTOCOL_TYPE_IPSEC);
    CSessionInfoTlv::SESSION_INFO_SCOPE scope = CSessionInfoTlv::SESSION_INFO_SCOPE_FULL;
    EXPECT_EQ(parsed->GetSessionInfoScope(scope), 0);
    EXPECT_EQ(scope, CSessionInfoTlv::SESSION_INFO_SCOPE_TND);
    EXPECT_EQ(parsed->GetSGFriendlyHostName(text), 0);
    EXPECT_EQ(text, "gw");
    EXPECT_EQ(parsed->GetOnConnectScriptName(text), 0);
    EXPECT_EQ(text, "up");
    EXPECT_EQ(parsed->GetProfileName(text), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(text, "");

    // Type confusion: a basic getter meeting bytes, a text getter meeting a basic value.
    auto confused = FromPayload(
        "00070002"
        "1F90"
        "80040001");
    EXPECT_EQ(confused->getProxyPort(port), TLV_ERROR_NOT_TV_FIELD);
    // On this error the port keeps the 8080 read earlier.
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(confused->getSGHostName(text), TLV_ERROR_NOT_TLV_FIELD);
}

TEST(SessionInfoTlv, SetterRefusals)
{
    long rc = -1;
    CSessionInfoTlv report(rc);
    ASSERT_EQ(rc, 0);
    using NonEmpty = long (CSessionInfoTlv::*)(const std::string&);
    for (NonEmpty setter : {&CSessionInfoTlv::SetDAPUserMessage, &CSessionInfoTlv::SetAdministrativeDomain,
                            &CSessionInfoTlv::SetProfileName, &CSessionInfoTlv::SetOnConnectScriptName,
                            &CSessionInfoTlv::SetOnDisconnectScriptName}) {
        EXPECT_EQ((report.*setter)(""), TLV_ERROR_BAD_PARAMETER);
    }
    EXPECT_EQ(report.setSGHostName(static_cast<const char*>(nullptr)), TLV_ERROR_BAD_PARAMETER);
    // The terminator counts towards the 65535-byte limit: 65535 characters need 65536 bytes and
    // are refused, while 65534 characters just fit.
    EXPECT_EQ(report.setProxyHostName(std::string(65535, 'h')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(report.GetAttributeCount(), 0u);
    EXPECT_EQ(report.setProxyHostName(std::string(65534, 'h')), 0);
}

// Also with the filling value held as an object, whose size the check then
// reads from the object instead of the list's running total.
TEST(SessionInfoTlv, SizeCheckedRouteStopsAtTheFrameLimit)
{
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "value held as an object" : "values in the list");
        long rc = -1;
        CSessionInfoTlv report(rc);
        ASSERT_EQ(rc, 0);
        // 65535 - 26 header - 4 attribute header - 18 record = 65487 bytes may
        // precede the last route: fill to exactly that with one value.
        ASSERT_EQ(report.SetInvokedByCode(std::string(65487 - 4 - 1, 'c')), 0);
        if (held) {
            // The object is not used afterwards; asking for it is what changes how the list holds
            // the value.
            CSingleTLV* object = nullptr;
            ASSERT_EQ(report.GetSingleTLV(0, &object), 0);
        }
        DYN_ROUTE dyn;
        memset(&dyn, 0, sizeof(dyn));
        // This record needs 4 + 118 = 122 bytes and only 22 are left. The refusal must add
        // nothing, or the plain route after it would no longer fit.
        EXPECT_EQ(report.AddDynamicSecureRoute(ADDR_FAMILY_IPV4, dyn, true),
                  TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED);
        EXPECT_EQ(report.AddSecureRoute(ADDR_FAMILY_IPV4, Route(1, false, 8), true), 0);
        EXPECT_EQ(report.AddSecureRoute(ADDR_FAMILY_IPV4, Route(2, false, 8), true),
                  TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED);
        // The filling value and the one route that fitted; neither refused route left an
        // attribute.
        EXPECT_EQ(report.GetAttributeCount(), 2u);
        EXPECT_EQ(msgbytes::FrameBytesOf(report).size(), 65535u);
    }
}

// Many routes with a basic value between them: the adds run past the
// list's own room for entries and values, and the payload is still every
// attribute in order, as the frame carries it and as a parse reads it back.
TEST(SessionInfoTlv, ManyRoutesBuildEveryAttributeInOrder)
{
    long rc = -1;
    CSessionInfoTlv report(rc);
    ASSERT_EQ(rc, 0);
    std::string expected;
    const unsigned int routes = 100;
    for (unsigned int i = 0; i < routes; ++i) {
        const ROUTE route = Route(static_cast<unsigned char>(i), false, 24);
        // The last argument, which turns the size check on in the test above, alternates so that
        // both ways of adding are mixed in one list.
        ASSERT_EQ(report.AddSecureRoute(ADDR_FAMILY_IPV4, route, i % 2 == 0), 0);
        expected += "000A0012" + hextext::ToHex(reinterpret_cast<const unsigned char*>(&route),
                                                CSessionInfoTlv::ROUTE_SIZE);
        // True for i = 9, 19 and so on up to 99, which puts ten basic values among the routes. The
        // first is 80070009.
        if (i % 10 == 9) {
            ASSERT_EQ(report.setProxyPort(static_cast<unsigned short>(i)), 0);
            char basic[9];
            snprintf(basic, sizeof(basic), "8007%04X", i);
            expected += basic;
        }
    }
    EXPECT_EQ(report.GetAttributeCount(), routes + routes / 10);
    EXPECT_EQ(msgbytes::FramePayloadHex(report), expected);

    std::unique_ptr<CSessionInfoTlv> parsed = ReparseSessionInfo(report);
    unsigned int size = 0;
    EXPECT_EQ(parsed->GetSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    ASSERT_EQ(size, 8 + CSessionInfoTlv::ROUTE_SIZE * routes);
    std::unique_ptr<unsigned char[]> buffer = Buffer(size);
    ASSERT_EQ(parsed->GetSecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(buffer.get()), size),
              0);
    const ROUTE last = Route(routes - 1, false, 24);
    // The last record sits at 2 + 18 * 99 = 1784, so it is found only if the port values in
    // between took up no slots.
    EXPECT_EQ(
        memcmp(buffer.get() + offsetof(ROUTES_STATUS, routes) + CSessionInfoTlv::ROUTE_SIZE * (routes - 1),
               &last, CSessionInfoTlv::ROUTE_SIZE),
        0);
    unsigned short port = 0;
    EXPECT_EQ(parsed->getProxyPort(port), 0);
    // The port was added ten times, from 9 to 99, and the getter returns the first one. Setting a
    // value again therefore appends an attribute and does not replace what a reader sees.
    EXPECT_EQ(port, 9);
}

TEST(SessionInfoTlv, RequestAndParseChecks)
{
    long rc = -1;
    CSessionInfoTlv request(rc, CIpcResponseInfo::MainCallbackToken());
    ASSERT_EQ(rc, 0);
    // A request carries no attributes, just the header, in which the main callback token appears
    // as eight FF bytes.
    EXPECT_EQ(msgbytes::FrameHexOf(request), msgbytes::HeaderHex(0, 0x08, 0x10, 0xFFFFFFFFFFFFFFFFULL));
    // The first pair has the right type byte with another id, the second the right id with another
    // type byte.
    for (auto typeAndId : {std::make_pair(0x08, 0x04), std::make_pair(0x04, 0x10)}) {
        framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::HeaderHex(
            0, static_cast<unsigned char>(typeAndId.first), static_cast<unsigned char>(typeAndId.second))));
        CSessionInfoTlv parsed(rc, received.get());
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    }
}

// A full-size report of many small attributes is read whole: every record
// lands in its slot and the getters see every attribute (the walk over the
// list is linear, so this stays quick even for 16 thousand attributes).
TEST(SessionInfoTlv, FullSizeReportOfSmallAttributesReadsWhole)
{
    const ROUTE first = Route(1, false, 24);
    const ROUTE last = Route(2, false, 16);
    const unsigned int emptyRecords = 16371;  // 2 x 22 + 16371 x 4 + 4 = 65532 payload bytes
    std::string payload = "000A0012" + hextext::ToHex(reinterpret_cast<const unsigned char*>(&first),
                                                      CSessionInfoTlv::ROUTE_SIZE);
    // These records have no bytes at all, yet each counts as a route and takes an 18-byte slot in
    // the output.
    for (unsigned int i = 0; i < emptyRecords; ++i) {
        payload += "000A0000";
    }
    payload += "000A0012" +
               hextext::ToHex(reinterpret_cast<const unsigned char*>(&last), CSessionInfoTlv::ROUTE_SIZE);
    payload += "80071234";
    ASSERT_EQ(payload.size() / 2, 65532u);

    std::unique_ptr<CSessionInfoTlv> parsed = FromPayload(payload);
    ASSERT_TRUE(parsed);
    // The three extra attributes are the first route, the last route and the port.
    ASSERT_EQ(parsed->GetAttributeCount(), emptyRecords + 3);

    const unsigned int records = emptyRecords + 2;
    unsigned int size = 0;
    EXPECT_EQ(parsed->GetSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    // 16373 records need 8 + 18 * 16373 = 294722 bytes, far more than the frame that carried them,
    // so this size does not fit in 16 bits.
    ASSERT_EQ(size, 8 + CSessionInfoTlv::ROUTE_SIZE * records);
    std::unique_ptr<unsigned char[]> buffer = Buffer(size);
    auto* routes = reinterpret_cast<ROUTES_STATUS*>(buffer.get());
    ASSERT_EQ(parsed->GetSecureRoutes(ADDR_FAMILY_IPV4, routes, size), 0);
    EXPECT_EQ(routes->count, records);
    const unsigned char* slots = buffer.get() + offsetof(ROUTES_STATUS, routes);
    EXPECT_EQ(memcmp(slots, &first, CSessionInfoTlv::ROUTE_SIZE), 0);
    const std::vector<unsigned char> zeros(CSessionInfoTlv::ROUTE_SIZE, 0);
    // The buffer was filled with 0xEE, so zeros here mean that the slot of an empty record was
    // cleared and not skipped.
    EXPECT_EQ(memcmp(slots + CSessionInfoTlv::ROUTE_SIZE, zeros.data(), CSessionInfoTlv::ROUTE_SIZE), 0);
    EXPECT_EQ(memcmp(slots + CSessionInfoTlv::ROUTE_SIZE * (records - 2), zeros.data(),
                     CSessionInfoTlv::ROUTE_SIZE),
              0);
    EXPECT_EQ(memcmp(slots + CSessionInfoTlv::ROUTE_SIZE * (records - 1), &last, CSessionInfoTlv::ROUTE_SIZE),
              0);

    // Every other record getter walks the whole list and finds nothing.
    unsigned int none = 8;
    std::unique_ptr<unsigned char[]> empty = Buffer(none);
    EXPECT_EQ(parsed->GetSecureRoutes(ADDR_FAMILY_IPV6, reinterpret_cast<ROUTES_STATUS*>(empty.get()), none),
              0);
    EXPECT_EQ(reinterpret_cast<ROUTES_STATUS*>(empty.get())->count, 0);
    // The size is also an output, so it is set again before each call.
    none = 8;
    EXPECT_EQ(
        parsed->GetNonsecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(empty.get()), none), 0);
    none = 8;
    EXPECT_EQ(parsed->GetDynamicSecureRoutes(ADDR_FAMILY_IPV4,
                                             reinterpret_cast<DYN_ROUTES_STATUS*>(empty.get()), none),
              0);
    none = 4;
    EXPECT_EQ(parsed->GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(empty.get()), none), 0);

    unsigned short port = 0;
    EXPECT_EQ(parsed->getProxyPort(port), 0);
    // The port is the last attribute of the list, so reading it means getting past the 16373
    // records before it.
    EXPECT_EQ(port, 0x1234);
    std::string text;
    EXPECT_EQ(parsed->getSGAddr(text), TLV_ERROR_NO_ATTRIBUTE);
}

// A record handed out as an object (GetSingleTLV) then answers for itself:
// the records read and the frame built must not change.
TEST(SessionInfoTlv, RecordsAndFrameUnchangedOnceARecordIsHeldAsAnObject)
{
    // IPv6 routes (attribute 11) between texts of another type (1).
    auto parsed = FromPayload(
        "00010003414243"
        "000B0012200000000000000000000000000000010140"
        "00010003444546"
        "000B0012200000000000000000000000000000020141");
    // Two records need 8 + 2 * 18 = 44 bytes.
    unsigned int size = 44;
    auto before = Buffer(size);
    ASSERT_EQ(parsed->GetSecureRoutes(ADDR_FAMILY_IPV6, reinterpret_cast<ROUTES_STATUS*>(before.get()), size),
              0);
    const std::string frameBefore = msgbytes::FrameHexOf(*parsed);

    CSingleTLV* held = nullptr;
    // Indexes count attributes of any type from zero, so 3 is the second route. The first route
    // stays in the list as before, and the reads below have to combine both kinds of storage.
    ASSERT_EQ(parsed->GetSingleTLV(3, &held), 0);

    unsigned int query = 0;
    EXPECT_EQ(parsed->GetSecureRoutes(ADDR_FAMILY_IPV6, nullptr, query), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(query, 44u);
    auto after = Buffer(size);
    ASSERT_EQ(parsed->GetSecureRoutes(ADDR_FAMILY_IPV6, reinterpret_cast<ROUTES_STATUS*>(after.get()), size),
              0);
    // The whole 44 bytes can be compared although only 38 are filled, because both buffers started
    // with the same pattern.
    EXPECT_EQ(hextext::ToHex(after.get(), size), hextext::ToHex(before.get(), size));
    EXPECT_EQ(hextext::ToHex(after.get(), 2), "0200");
    EXPECT_EQ(msgbytes::FrameHexOf(*parsed), frameBefore);
}
