/*
 * Checks the exchange in which the agent asks for proxy credentials and gets them back as raw
 * bytes. A request frame is parsed and read, a reply is constructed from that request so that it
 * inherits the routing fields, and the reply's own frame is parsed in turn. The request must
 * therefore exist before the reply. The remaining tests cover refused credential bytes and frames
 * of another message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/TLV/ProxyAuthentication.h"
#include "include/ResultCodes.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

TEST(ProxyAuthentication, AgentRequestIsReadAttributeByAttribute)
{
    // The agent's request as it arrives: strings 1, 2, 3, 7, 8.
    const std::string payload =
        "00010006"
        "70726F787900"  // proxy
        "00020003"
        "726D00"  // rm
        "00030006"
        "426173696300"  // Basic
        "00070002"
        "6500"  // e
        "00080003"
        "736700";  // sg
    // Two hex digits make one byte, hence the division by 2 for the payload length. The last three
    // header values are distinctive so that the reply can be shown to repeat them.
    framebytes::ReceivedFrame received(
        framebytes::Hex(msgbytes::HeaderHex(static_cast<unsigned int>(payload.size() / 2), 0x0C, 0x06,
                                            0x1122334455667788ULL, 7, 9) +
                        payload));
    long rc = -1;
    CProxyAuthentication request(rc, received.get());
    ASSERT_EQ(rc, 0);
    std::string text;
    EXPECT_EQ(request.GetServerName(text), 0);
    EXPECT_EQ(text, "proxy");
    EXPECT_EQ(request.GetRealm(text), 0);
    EXPECT_EQ(text, "rm");
    EXPECT_EQ(request.GetScheme(text), 0);
    EXPECT_EQ(text, "Basic");
    EXPECT_EQ(request.GetErrorMessage(text), 0);
    EXPECT_EQ(text, "e");
    EXPECT_EQ(request.GetSGDomainName(text), 0);
    EXPECT_EQ(text, "sg");
    unsigned char buffer[4];
    unsigned int length = sizeof(buffer);
    // The request holds no attribute 4, and a missing value is reported as such even though a
    // usable buffer was passed.
    EXPECT_EQ(request.GetEnPrincipal(buffer, length), TLV_ERROR_NO_ATTRIBUTE);

    // The reply copies the request's routing and carries the bytes as given.
    CProxyAuthentication reply(rc, request);
    ASSERT_EQ(rc, 0);
    // The zero in the middle shows that the length argument decides how much is sent, not a
    // terminator.
    const unsigned char user[] = {0xE1, 0x00, 0xE2};
    const unsigned char password[] = {0xF0};
    const unsigned char authority[] = {0xAA, 0xBB};
    ASSERT_EQ(reply.SetEnPrincipal(user, sizeof(user)), 0);
    ASSERT_EQ(reply.SetEnPassword(password, sizeof(password)), 0);
    ASSERT_EQ(reply.SetEnAuthority(authority, sizeof(authority)), 0);
    const std::string hex = msgbytes::FrameHexOf(reply);
    // The type byte is the request's 0x0C with the top bit set, giving 0x8C. The payload is (4 +
    // 3) + (4 + 1) + (4 + 2) = 18 bytes, with no terminators added.
    EXPECT_EQ(hex, msgbytes::HeaderHex(18, 0x8C, 0x06, 0x1122334455667788ULL, 7, 9) +
                       "00040003E100E2"
                       "00050001F0"
                       "00060002AABB");

    framebytes::ReceivedFrame back(framebytes::Hex(hex));
    CProxyAuthentication parsed(rc, back.get());
    ASSERT_EQ(rc, 0);
    // The length is both input and output: a null buffer with length 0 asks for the size, and a
    // buffer that is too small gets the same answer.
    length = 0;
    EXPECT_EQ(parsed.GetEnPrincipal(nullptr, length), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 3u);
    length = sizeof(buffer);
    ASSERT_EQ(parsed.GetEnPrincipal(buffer, length), 0);
    EXPECT_EQ(hextext::ToHex(buffer, length), "E100E2");
    length = 1;
    EXPECT_EQ(parsed.GetEnAuthority(buffer, length), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 2u);
}

TEST(ProxyAuthentication, CredentialSettersRefuseMissingOrOversizedBytes)
{
    long rc = -1;
    CProxyAuthentication reply(rc, msgbytes::AgentRequest());
    ASSERT_EQ(rc, 0);
    const unsigned char one[] = {1};
    std::vector<unsigned char> big(65536, 0x11);
    EXPECT_EQ(reply.SetEnPrincipal(nullptr, 3), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(reply.SetEnPassword(one, 0), TLV_ERROR_BAD_PARAMETER);
    // The largest value is 65535 bytes, the most a 16-bit length can state. One byte more is
    // refused and adds no attribute.
    EXPECT_EQ(reply.SetEnAuthority(big.data(), 65536), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(reply.GetAttributeCount(), 0u);
    EXPECT_EQ(reply.SetEnAuthority(big.data(), 65535), 0);
}

TEST(ProxyAuthentication, FrameOfAnotherMessageIsRefused)
{
    struct {
        unsigned char typeByte, id;
    } cases[] = {{0x0C, 0x07}, {0x03, 0x06}};
    // The first case has the right type byte with another id, the second the right id with another
    // type byte. The casts make a failure print numbers, as an unsigned char would be printed as a
    // character.
    for (const auto& c : cases) {
        framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::HeaderHex(0, c.typeByte, c.id)));
        long rc = -1;
        CProxyAuthentication parsed(rc, received.get());
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER) << int(c.typeByte) << "/" << int(c.id);
    }
    long rc = -1;
    CProxyAuthentication nullCallback(rc, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
