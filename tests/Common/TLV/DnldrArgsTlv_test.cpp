/*
 * Checks the wire form of CDnldrArgsTlv and what its getters return. The values travel
 * unencrypted, so payloads are compared directly as hex text before the frame is parsed into a
 * second message. A table drives the string attributes, and separate tests cover numbers with
 * flags and the nested certificate blocks. The certificate test keeps using one block across
 * several reads, so the order of its steps matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Common/TLV/DnldrArgsTlv.h"
#include "include/ResultCodes.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

namespace {

using Setter = long (CDnldrArgsTlv::*)(const std::string&);
using Getter = long (CDnldrArgsTlv::*)(std::string&) const;

struct DnldrStringField {
    unsigned short attribute;
    Setter set;
    Getter get;
    // True if the setter drops everything from the first NUL on; false if it sends the whole
    // std::string.
    bool cutAtNul;
};

// The missing numbers are not strings: 13 to 15, 17, 22 and 27 are covered by the numbers and
// flags test, 30 and 31 by the certificate test. New strings need a row with the right NUL rule.
const DnldrStringField kDnldrStringFields[] = {
    {1, &CDnldrArgsTlv::SetConfigXml, &CDnldrArgsTlv::GetConfigXml, false},
    {2, &CDnldrArgsTlv::SetSessionToken, &CDnldrArgsTlv::GetSessionToken, false},
    {3, &CDnldrArgsTlv::SetSessionID, &CDnldrArgsTlv::GetSessionID, false},
    {4, &CDnldrArgsTlv::SetGatewayURL, &CDnldrArgsTlv::GetGatewayURL, false},
    {5, &CDnldrArgsTlv::SetBaseURI, &CDnldrArgsTlv::GetBaseURI, false},
    {6, &CDnldrArgsTlv::SetServerCertHash, &CDnldrArgsTlv::GetServerCertHash, false},
    {7, &CDnldrArgsTlv::SetClientCertHash, &CDnldrArgsTlv::GetClientCertHash, false},
    {8, &CDnldrArgsTlv::SetOptionalModules, &CDnldrArgsTlv::GetOptionalModules, false},
    {9, &CDnldrArgsTlv::SetProfileURI, &CDnldrArgsTlv::GetProfileURI, false},
    {10, &CDnldrArgsTlv::SetProfileHash, &CDnldrArgsTlv::GetProfileHash, false},
    {11, &CDnldrArgsTlv::SetL10nURI, &CDnldrArgsTlv::GetL10nURI, false},
    {12, &CDnldrArgsTlv::SetCfgCookie, &CDnldrArgsTlv::GetCfgCookie, false},
    {18, &CDnldrArgsTlv::SetProxyString, &CDnldrArgsTlv::GetProxyString, true},
    {19, &CDnldrArgsTlv::SetProxyHost, &CDnldrArgsTlv::GetProxyHost, true},
    {20, &CDnldrArgsTlv::SetProxyPort, &CDnldrArgsTlv::GetProxyPort, true},
    {21, &CDnldrArgsTlv::SetProxyRealm, &CDnldrArgsTlv::GetProxyRealm, true},
    {23, &CDnldrArgsTlv::SetProxyMessage, &CDnldrArgsTlv::GetProxyMessage, true},
    {24, &CDnldrArgsTlv::SetProxyUser, &CDnldrArgsTlv::GetProxyUser, true},
    {25, &CDnldrArgsTlv::SetProxyPassword, &CDnldrArgsTlv::GetProxyPassword, true},
    {26, &CDnldrArgsTlv::SetProxyAuthority, &CDnldrArgsTlv::GetProxyAuthority, true},
    {28, &CDnldrArgsTlv::SetGatewayPrimaryIPAddress, &CDnldrArgsTlv::GetGatewayPrimaryIPAddress, true},
    {29, &CDnldrArgsTlv::SetGatewaySecondaryIPAddress, &CDnldrArgsTlv::GetGatewaySecondaryIPAddress, true},
    {32, &CDnldrArgsTlv::SetSGFriendlyHostName, &CDnldrArgsTlv::GetSGFriendlyHostName, true},
    {33, &CDnldrArgsTlv::SetExternalSSOLogoutUrl, &CDnldrArgsTlv::GetExternalSSOLogoutUrl, true},
};

}  // namespace

TEST(DnldrArgsTlv, EveryStringAttributeByNumberAndNulRule)
{
    // "a", NUL, "b": the NUL-cut setters send only "a".
    const std::string withNul("a\0b", 3);
    for (const DnldrStringField& field : kDnldrStringFields) {
        long rc = -1;
        CDnldrArgsTlv message(rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ((message.*field.set)(withNul), 0) << field.attribute;
        // A closing NUL is added in both cases. The cut form is 61 00; the full form is 61 00 62
        // 00, with the inner NUL and the "b" still there.
        EXPECT_EQ(msgbytes::PayloadHex(message),
                  msgbytes::AttributeHex(field.attribute, field.cutAtNul ? "6100" : "61006200"))
            << field.attribute;

        framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::FrameHexOf(message)));
        CDnldrArgsTlv parsed(rc, received.get());
        ASSERT_EQ(rc, 0);
        std::string value = "stale";
        EXPECT_EQ((parsed.*field.get)(value), 0) << field.attribute;
        // Both forms read back as "a", because the getter stops at the first NUL. What follows it
        // is on the wire but does not reach the caller through this getter.
        EXPECT_EQ(value, "a") << field.attribute;
    }
}

TEST(DnldrArgsTlv, NumbersFlagsAndTheFrame)
{
    long rc = -1;
    CDnldrArgsTlv message(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.SetConnectionType(PROTOCOL_TYPE_IPSEC), 0);
    ASSERT_EQ(message.SetTunnelState(STATE_CONNECTED), 0);
    ASSERT_EQ(message.SetOperatingMode(DNLDR_OPERATING_MODE_SESSION), 0);
    ASSERT_EQ(message.SetDetermineProxy(true), 0);
    ASSERT_EQ(message.SetProxyType(1), 0);
    ASSERT_EQ(message.SetUsingSmartcard(false), 0);
    const std::string hex = msgbytes::FrameHexOf(message);
    // Three 8-byte attributes and three 4-byte short ones give payload length 36. The enumerations
    // take 4 bytes here, against 2 for the protocol type in CConnectIfcDataTLV. The flags and the
    // proxy type use the short form, so false is still sent, as 801B0000.
    EXPECT_EQ(hex, msgbytes::HeaderHex(36, 0x09, 0x1A) +
                       "000D0004"
                       "02000000"
                       "000E0004"
                       "01000000"
                       "000F0004"
                       "01000000"
                       "80110001"
                       "80160001"
                       "801B0000");

    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    CDnldrArgsTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    ConnectProtocolType type = PROTOCOL_TYPE_SSL;
    EXPECT_EQ(parsed.GetConnectionType(type), 0);
    EXPECT_EQ(type, PROTOCOL_TYPE_IPSEC);
    STATE state = STATE_DISCONNECTED;
    EXPECT_EQ(parsed.GetTunnelState(state), 0);
    EXPECT_EQ(state, STATE_CONNECTED);
    DnldrOperatingMode mode = DNLDR_OPERATING_MODE_AGGREGATE_AUTH;
    EXPECT_EQ(parsed.GetOperatingMode(mode), 0);
    EXPECT_EQ(mode, DNLDR_OPERATING_MODE_SESSION);
    bool flag = false;
    EXPECT_EQ(parsed.GetDetermineProxy(flag), 0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(parsed.GetUsingSmartcard(flag), 0);
    EXPECT_FALSE(flag);
    unsigned short proxyType = 0;
    EXPECT_EQ(parsed.GetProxyType(proxyType), 0);
    EXPECT_EQ(proxyType, 1);

    // Absent values: flags read false, the others keep the caller's value.
    CDnldrArgsTlv empty(rc);
    flag = true;
    EXPECT_EQ(empty.GetDetermineProxy(flag), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_FALSE(flag);
    proxyType = 7;
    EXPECT_EQ(empty.GetProxyType(proxyType), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(proxyType, 7);

    framebytes::ReceivedFrame wrong(framebytes::Hex(msgbytes::HeaderHex(0, 0x09, 0x19)));
    CDnldrArgsTlv refused(rc, wrong.get());
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(DnldrArgsTlv, CertificateInfoBlocks)
{
    long rc = -1;
    CDnldrArgsTlv message(rc);
    ASSERT_EQ(rc, 0);
    CCertificateInfoTlv empty;
    // A block with nothing set is refused and leaves no attribute behind, so an empty block does
    // not count as present.
    EXPECT_EQ(message.SetCertificateInfo(empty), CERTIFICATEINFO_ERROR_NO_DATA);
    EXPECT_FALSE(message.HasCertificateInfo());
    EXPECT_EQ(message.GetAttributeCount(), 0u);

    CCertificateInfoTlv info;
    ASSERT_EQ(info.SetThumbprint("AB"), 0);
    ASSERT_EQ(info.SetCertStore(0x304), 0);
    ASSERT_EQ(message.SetAggAuthCertificateInfo(info), 0);
    // The block is nested as the value of attribute 31. The thumbprint takes 4 bytes of header and
    // "AB" without a NUL, the store 4 of header and 0x304 as 04030000: 6 plus 8 is 14, or 000E.
    EXPECT_EQ(msgbytes::PayloadHex(message),
              "001F000E"
              "000100024142"
              "0002000404030000");
    EXPECT_TRUE(message.HasAggAuthCertificateInfo());
    EXPECT_FALSE(message.HasCertificateInfo());

    framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::FrameHexOf(message)));
    CDnldrArgsTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    CCertificateInfoTlv back;
    ASSERT_EQ(parsed.GetAggAuthCertificateInfo(back), 0);
    std::vector<unsigned char> original, copy;
    // The blocks are compared through their serialized bytes. original is kept for a second
    // comparison further down.
    ASSERT_EQ(info.Serialize(original), 0);
    ASSERT_EQ(back.Serialize(copy), 0);
    EXPECT_EQ(copy, original);
    EXPECT_EQ(parsed.GetCertificateInfo(back), TLV_ERROR_NO_ATTRIBUTE);

    // Present but empty: the caller's block stays as it was.
    framebytes::ReceivedFrame emptyValue(framebytes::Hex(msgbytes::HeaderHex(4, 0x09, 0x1A) + "001E0000"));
    CDnldrArgsTlv withEmpty(rc, emptyValue.get());
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(withEmpty.HasCertificateInfo());
    // Returns 0 although no data was read, and back still holds the block from the earlier read. A
    // success code therefore does not prove that the caller's block was filled.
    EXPECT_EQ(withEmpty.GetCertificateInfo(back), 0);
    ASSERT_EQ(back.Serialize(copy), 0);
    EXPECT_EQ(copy, original);

    // A damaged block inside the message is refused when read.
    framebytes::ReceivedFrame damaged(framebytes::Hex(msgbytes::HeaderHex(9, 0x09, 0x1A) + "001E0005"
                                                                                           "0001000541"));
    // The outer attribute is sound, 5 bytes long as declared, so the message parses. The inner one
    // declares 5 bytes but has a single one, 41, and that is found when the getter parses the
    // block.
    CDnldrArgsTlv withDamaged(rc, damaged.get());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(withDamaged.GetCertificateInfo(back), TLV_ERROR_UNEXPECTED);
}
