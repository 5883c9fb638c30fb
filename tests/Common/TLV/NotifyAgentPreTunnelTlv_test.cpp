/*
 * Checks the agent notice message in three roles: a notice built from an id, an answer built from
 * a received request, and a frame parsed with an expected id. Values pass through the setters, the
 * frame's hex text and the getters, which fixes the byte layout as well as the round trip. The MAC
 * address map travels as one text of address and flag pairs, each part ended by a dollar sign; its
 * parser is also fed hand-written text that the setter would not produce.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "include/ResultCodes.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

namespace {

// A received answer whose attribute 19 holds text (with its NUL).
std::map<std::string, bool> ParseMacText(const std::string& text, long& rc)
{
    // c_str() ends in a NUL, so size() + 1 bytes can be read. The payload length below is the
    // 4-byte attribute header plus text and NUL.
    std::string value = hextext::ToHex(reinterpret_cast<const unsigned char*>(text.c_str()), text.size() + 1);
    framebytes::ReceivedFrame received(
        framebytes::Hex(msgbytes::HeaderHex(static_cast<unsigned int>(4 + text.size() + 1), 0x01, 23) +
                        msgbytes::AttributeHex(19, value)));
    // A code of its own keeps the constructor's result apart from rc, which carries the result of
    // GetMacAddresses.
    long parse = -1;
    CNotifyAgentPreTunnelTlv answer(parse, received.get(), MESSAGE_ID_PRETUNNEL_CONNECT_HOST);
    EXPECT_EQ(parse, 0);
    // This entry would show up in the result if GetMacAddresses merged into the map instead of
    // replacing it.
    std::map<std::string, bool> addresses = {{"stale", true}};
    rc = answer.GetMacAddresses(addresses);
    return addresses;
}

}  // namespace

TEST(NotifyAgentPreTunnelTlv, AcceptedIdsOnly)
{
    for (unsigned int id : {21u, 23u, 32u, 37u, 43u, 44u}) {
        long rc = -1;
        CNotifyAgentPreTunnelTlv notice(rc, static_cast<IPC_MESSAGE_ID>(id));
        EXPECT_EQ(rc, 0) << id;
    }
    // 22, 24 and 38 lie between accepted ids, so a comparison with the lowest and highest id would
    // not do.
    for (unsigned int id : {0u, 1u, 22u, 24u, 38u, 45u}) {
        long rc = -1;
        CNotifyAgentPreTunnelTlv notice(rc, static_cast<IPC_MESSAGE_ID>(id));
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER) << id;
        CNotifyAgentPreTunnelTlv request(rc, static_cast<IPC_MESSAGE_ID>(id),
                                         CIpcResponseInfo::MainCallbackToken());
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER) << id;
    }
    long rc = -1;
    // The id is an accepted one, so the refusal comes from the null callback.
    CNotifyAgentPreTunnelTlv nullCallback(rc, MESSAGE_ID_PRETUNNEL_CONNECT_HOST,
                                          static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(NotifyAgentPreTunnelTlv, ParseNeedsTheExpectedIdAndTypeOne)
{
    // 0x81 is type 1 with the reply bit set. The bit is dropped before the type is compared, so
    // replies pass.
    framebytes::ReceivedFrame sso(framebytes::Hex(msgbytes::HeaderHex(0, 0x81, 43)));
    long rc = -1;
    // The same frame with id 43 is refused when 23 is expected and accepted below when 43 is.
    CNotifyAgentPreTunnelTlv asConnectHost(rc, sso.get(), MESSAGE_ID_PRETUNNEL_CONNECT_HOST);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    CNotifyAgentPreTunnelTlv asSso(rc, sso.get(), MESSAGE_ID_PRETUNNEL_SSO_TOKEN);
    EXPECT_EQ(rc, 0);

    framebytes::ReceivedFrame wrongType(framebytes::Hex(msgbytes::HeaderHex(0, 0x0C, 23)));
    CNotifyAgentPreTunnelTlv asWrongType(rc, wrongType.get(), MESSAGE_ID_PRETUNNEL_CONNECT_HOST);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    // Frame and expected id agree on 22 here, so a match is not enough: the id must also be an
    // accepted one.
    framebytes::ReceivedFrame outside(framebytes::Hex(msgbytes::HeaderHex(0, 0x01, 22)));
    CNotifyAgentPreTunnelTlv asOutside(rc, outside.get(), static_cast<IPC_MESSAGE_ID>(22));
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(NotifyAgentPreTunnelTlv, ConnectHostNoticeAndAnswer)
{
    long rc = -1;
    CNotifyAgentPreTunnelTlv notice(rc, MESSAGE_ID_PRETUNNEL_CONNECT_HOST,
                                    CIpcResponseInfo::MainCallbackToken());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(notice.SetHostAddress("gw"), 0);
    ASSERT_EQ(notice.SetProfileName(""), 0);
    ASSERT_EQ(notice.SetHostProtocol("ssl"), 0);
    ASSERT_EQ(notice.SetUIProcessPID(0x1234), 0);
    ASSERT_EQ(notice.SetDetermineProxy(true), 0);
    ASSERT_EQ(notice.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER), 0);
    // The payload is 7 + 5 + 8 + 8 + 5 + 8 = 41 bytes, in the order of the setter calls, not of
    // the types. An empty string still carries its NUL, 0x1234 is stored lowest byte first in 4
    // bytes, and a flag is one byte with a length, unlike a basic value.
    EXPECT_EQ(msgbytes::FrameHexOf(notice), msgbytes::HeaderHex(41, 0x01, 23, 0xFFFFFFFFFFFFFFFFULL) +
                                                "00010003"
                                                "677700"
                                                "00050001"
                                                "00"
                                                "00020004"
                                                "73736C00"
                                                "00030004"
                                                "34120000"
                                                "00090001"
                                                "01"
                                                "00160004"
                                                "00000000");

    // The agent's answer, as built by the agent's side of this class.
    CNotifyAgentPreTunnelTlv answer(rc, MESSAGE_ID_PRETUNNEL_CONNECT_HOST, msgbytes::AgentRequest());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.SetConnectContinue(false), 0);
    ASSERT_EQ(answer.SetConnectStopReason(CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_CAPTIVE_PORTAL), 0);
    ASSERT_EQ(answer.SetPrimaryHostIPAddress("192.0.2.1"), 0);
    ASSERT_EQ(answer.SetHostRequiresProxyWithAlwaysOn(true), 0);
    ASSERT_EQ(answer.SetDeviceUniqueID("dev"), 0);
    ASSERT_EQ(answer.SetStrapDHPublicKey("dh"), 0);
    framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::FrameHexOf(answer)));
    CNotifyAgentPreTunnelTlv parsed(rc, received.get(), MESSAGE_ID_PRETUNNEL_CONNECT_HOST);
    ASSERT_EQ(rc, 0);
    // Starts as the opposite of the value sent, so a flag left untouched would be noticed.
    bool flag = true;
    EXPECT_EQ(parsed.GetConnectContinue(flag), 0);
    EXPECT_FALSE(flag);
    CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason =
        CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INVALID;
    EXPECT_EQ(parsed.GetConnectStopReason(reason), 0);
    EXPECT_EQ(reason, CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_CAPTIVE_PORTAL);
    std::string text;
    EXPECT_EQ(parsed.GetPrimaryHostIPAddress(text), 0);
    EXPECT_EQ(text, "192.0.2.1");
    EXPECT_EQ(parsed.GetHostRequiresProxyWithAlwaysOn(flag), 0);
    EXPECT_TRUE(flag);
    flag = true;
    EXPECT_EQ(parsed.GetHostMightRequireProxyWithAlwaysOn(flag), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(flag);  // a 1-byte flag keeps the caller's value when absent
    EXPECT_EQ(parsed.GetDeviceUniqueID(text), 0);
    EXPECT_EQ(text, "dev");
    EXPECT_EQ(parsed.GetStrapDHPublicKey(text), 0);
    EXPECT_EQ(text, "dh");
    EXPECT_EQ(parsed.GetDeviceName(text), TLV_ERROR_NO_ATTRIBUTE);
    // The 18 digits are the 5 bytes of attribute 4 with the value false, then type 8 and length 4
    // of the stop reason.
    EXPECT_EQ(msgbytes::PayloadHex(answer).substr(0, 18), "000400010000080004");
}

TEST(NotifyAgentPreTunnelTlv, MacAddressTextBothWays)
{
    long rc = -1;
    CNotifyAgentPreTunnelTlv notice(rc, MESSAGE_ID_PRETUNNEL_CONNECT_HOST);
    ASSERT_EQ(rc, 0);
    // std::map orders by key, so aa:aa is written first although it is given second. The text has
    // 23 characters and a NUL, 24 bytes or 0x18.
    const std::map<std::string, bool> addresses = {{"bb:bb", true}, {"aa:aa", false}};
    ASSERT_EQ(notice.SetMacAddresses(addresses), 0);
    const std::string text = "aa:aa$false$bb:bb$true$";
    EXPECT_EQ(
        msgbytes::PayloadHex(notice),
        "00130018" + hextext::ToHex(reinterpret_cast<const unsigned char*>(text.c_str()), text.size() + 1));

    framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::FrameHexOf(notice)));
    CNotifyAgentPreTunnelTlv parsed(rc, received.get(), MESSAGE_ID_PRETUNNEL_CONNECT_HOST);
    ASSERT_EQ(rc, 0);
    std::map<std::string, bool> back;
    EXPECT_EQ(parsed.GetMacAddresses(back), 0);
    EXPECT_EQ(back, addresses);

    CNotifyAgentPreTunnelTlv empty(rc, MESSAGE_ID_PRETUNNEL_CONNECT_HOST);
    // An empty map is stored as a lone NUL, which keeps "no addresses" apart from a missing
    // attribute.
    ASSERT_EQ(empty.SetMacAddresses({}), 0);
    EXPECT_EQ(msgbytes::PayloadHex(empty), "0013000100");
    framebytes::ReceivedFrame emptyFrame(framebytes::Hex(msgbytes::FrameHexOf(empty)));
    CNotifyAgentPreTunnelTlv emptyParsed(rc, emptyFrame.get(), MESSAGE_ID_PRETUNNEL_CONNECT_HOST);
    back = {{"stale", true}};
    EXPECT_EQ(emptyParsed.GetMacAddresses(back), 0);
    EXPECT_TRUE(back.empty());

    back = {{"stale", true}};
    // Reads from the message that was built, without a trip through a frame.
    EXPECT_EQ(empty.GetMacAddresses(back), 0);
    CNotifyAgentPreTunnelTlv none(rc, MESSAGE_ID_PRETUNNEL_CONNECT_HOST);
    back = {{"stale", true}};
    // A missing attribute is an error and still empties the map, while a 1-byte flag keeps the
    // caller's value.
    EXPECT_EQ(none.GetMacAddresses(back), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(back.empty());
}

TEST(NotifyAgentPreTunnelTlv, MacAddressTextParsingRules)
{
    // Tokens are read in pairs, address then flag, and just the exact text true counts as true;
    // TRUE and yes give false. In a$$b$true$ the empty token is the flag of a, so a is dropped and
    // b starts the next pair.
    struct Case {
        const char* text;
        std::map<std::string, bool> expected;
    } cases[] = {
        {"a$TRUE$b$True$c$true$", {{"a", false}, {"b", false}, {"c", true}}},
        {"a$true$a$false$", {{"a", true}}},  // the first pair wins
        {"$$a$true$", {{"a", true}}},  // empty addresses skipped
        {"a$$b$true$", {{"b", true}}},  // an empty flag drops a
        {"a$true$b", {{"a", true}}},  // b has no flag
        {"a$yes", {{"a", false}}},  // the last token ends the text
        {"", {}},
    };
    for (const Case& c : cases) {
        long rc = -1;
        std::map<std::string, bool> parsed = ParseMacText(c.text, rc);
        // Odd text is not an error: the result stays 0 and unusable pairs are simply left out.
        EXPECT_EQ(rc, 0) << c.text;
        EXPECT_EQ(parsed, c.expected) << c.text;
    }
}
