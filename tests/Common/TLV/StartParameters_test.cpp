/*
 * Exercises the start-parameters message from its setters, through the bytes of its frame, to the
 * getters of a second object parsed from those bytes. The fixture builds an empty message for the
 * main callback, and the tests fill it, compare its hex with literal strings and often feed that
 * hex back through a received frame. Attributes appear in the payload in the order their setters
 * ran, so reordering the calls changes the expected bytes. Other tests pin what happens with
 * empty, null, overlong and NUL-containing texts, absent attributes, short buffers and frames with
 * a foreign type or id.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/ResultCodes.h"
#include "include/startparameters/StartParameters.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

namespace {

// Gives each test a fresh message. The constructor reports through m_rc, and the fatal assertion
// in SetUp keeps a test body from running on an object that failed to build.
class StartParametersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_rc, 0); }
    // Must stay declared before m_params. Members are initialised in declaration order, so with
    // the two swapped this -1 would overwrite the result the constructor had just stored. Starting
    // at -1 also makes a result that was never written fail in SetUp.
    long m_rc = -1;
    CStartParameters m_params{m_rc, CIpcResponseInfo::MainCallbackToken()};
};

}  // namespace

// Pins the exact wire format first, then parses the same hex, so a matching mistake in writer and
// reader cannot hide behind a successful round trip.
TEST_F(StartParametersTest, FrameBytesAndRoundTrip)
{
    CCertificateInfoTlv empty, certificate;
    certificate.SetThumbprint("AB");
    const unsigned char encryptedUser[] = {0xE1, 0xE2};

    ASSERT_EQ(m_params.SetProfileName("p"), 0);
    ASSERT_EQ(m_params.SetVpnType(PROTOCOL_TYPE_SSL), 0);
    // An empty module text returns 0 yet adds no attribute, which is why nothing for it appears in
    // the expected bytes.
    ASSERT_EQ(m_params.SetCfgModules(""), 0);
    ASSERT_EQ(m_params.SetProxyType(1), 0);
    ASSERT_EQ(m_params.SetProxyEnUser(2, encryptedUser), 0);
    ASSERT_EQ(m_params.SetSGURL("u"), 0);
    // One call adds two attributes: 15 with the text "sa" and its NUL, then 12 with the number 3
    // derived from that text.
    ASSERT_EQ(m_params.SetInvokedByCode("sa"), 0);
    ASSERT_EQ(m_params.SetInitiatorPID(0x10), 0);
    ASSERT_EQ(m_params.SetGUIDesktop("DISPLAY"), 0);
    // An empty certificate block is accepted but not sent. Only the second call, with thumbprint
    // "AB", produces attribute 35.
    ASSERT_EQ(m_params.SetCertificateInfo(empty), 0);
    ASSERT_EQ(m_params.SetCertificateInfo(certificate), 0);
    ASSERT_EQ(m_params.SetSGFriendlyHostName("f"), 0);

    std::string hex = msgbytes::FrameHexOf(m_params);
    // The header takes 26 bytes (1A00) and the payload 77 (4D00), both little-endian, whereas
    // attribute types and lengths are big-endian. A type with its high bit set is a basic
    // attribute: the two bytes after it are the value itself, not a length, so 80110001 is
    // attribute 17 with value 1. Texts carry their NUL, so "p" has length 2, but the thumbprint
    // inside block 35 is stored as 4142 without one. Integer values such as the PID are
    // little-endian.
    EXPECT_EQ(hex,
              "524D4C56"
              "1A00"
              "4D00"
              "FFFFFFFFFFFFFFFF"
              "00000000"
              "00000000"
              "01"
              "01"
              "000D0002"
              "7000"  // 13 profile name
              "80110001"  // 17 VPN type, basic
              "80180001"  // 24 proxy type, basic
              "001E0002"
              "E1E2"  // 30 encrypted proxy user, unchanged
              "00010002"
              "7500"  // 1 gateway URL
              "000F0003"
              "736100"  // 15 invoked-by code
              "000C0004"
              "03000000"  // 12 invoker number of "sa"
              "00030004"
              "10000000"  // 3 initiator PID
              "00060008"
              "444953504C415900"  // 6 desktop
              "00230006"
              "000100024142"  // 35 certificate-info block
              "00250002"
              "6600");  // 37 friendly host name

    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    long rc = -1;
    CStartParameters parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    std::string profile, url, code, friendly;
    // Starts at a value other than the expected one, so the check below passes only if the getter
    // really writes its output.
    ConnectProtocolType type = PROTOCOL_TYPE_IPSEC;
    unsigned short proxyType = 0;
    int pid = 0;
    EXPECT_EQ(parsed.GetProfileName(profile), 0);
    EXPECT_EQ(parsed.GetVpnType(type), 0);
    EXPECT_EQ(parsed.GetProxyType(proxyType), 0);
    EXPECT_EQ(parsed.GetSGURL(url), 0);
    EXPECT_EQ(parsed.GetInvokedByCode(code), 0);
    EXPECT_EQ(parsed.GetInitiatorPID(pid), 0);
    EXPECT_EQ(parsed.GetSGFriendlyHostName(friendly), 0);
    EXPECT_EQ(profile, "p");
    EXPECT_EQ(type, PROTOCOL_TYPE_SSL);
    EXPECT_EQ(proxyType, 1);
    EXPECT_EQ(url, "u");
    EXPECT_EQ(code, "sa");
    EXPECT_EQ(pid, 0x10);
    EXPECT_EQ(friendly, "f");

    char desktop[16];
    // The size is the buffer's capacity on the way in and the length of the value on the way out.
    // "DISPLAY" has 7 characters and comes back as 8 because the NUL counts.
    unsigned int size = sizeof(desktop);
    EXPECT_EQ(parsed.GetGUIDesktop(desktop, size), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(desktop, "DISPLAY");

    // Binary values are read in two steps: a call with length 0 and no buffer fails but reports
    // the 2 bytes needed, and the second call passes that length with a real buffer.
    unsigned int length = 0;
    EXPECT_EQ(parsed.GetProxyEnUser(length, nullptr), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 2u);
    unsigned char user[2] = {};
    EXPECT_EQ(parsed.GetProxyEnUser(length, user), 0);
    EXPECT_EQ(user[0], 0xE1);

    CCertificateInfoTlv back;
    ASSERT_EQ(parsed.GetCertificateInfo(back), 0);
    std::string thumbprint;
    EXPECT_EQ(back.GetThumbprint(thumbprint), 0);
    EXPECT_EQ(thumbprint, "AB");
}

// Empty texts follow two rules. The Cfg setters used here succeed without adding anything, while
// the gateway URL and profile name are stored as a lone NUL with length 1, so a receiver can tell
// them from absent ones.
TEST_F(StartParametersTest, EmptyTexts)
{
    ASSERT_EQ(m_params.SetCfgModules(""), 0);
    ASSERT_EQ(m_params.SetCfgServerCertTp(""), 0);
    EXPECT_EQ(m_params.GetAttributeCount(), 0u);
    ASSERT_EQ(m_params.SetSGURL(""), 0);
    ASSERT_EQ(m_params.SetProfileName(""), 0);
    EXPECT_EQ(msgbytes::FramePayloadHex(m_params),
              "00010001"
              "00"
              "000D0001"
              "00");
}

TEST_F(StartParametersTest, NullAndOverlongTexts)
{
    EXPECT_EQ(m_params.SetSGURL(nullptr), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_params.SetCfgModules(nullptr), TLV_ERROR_BAD_PARAMETER);
    // An attribute length has 16 bits and counts the NUL. 65534 characters plus the NUL give
    // 65535, which just fits; one more character would need 65536.
    std::string longest(65534, 'a'), tooLong(65535, 'a');
    EXPECT_EQ(m_params.SetSGCookie(tooLong.c_str()), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(m_params.SetCfgProtocol(tooLong.c_str()), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(m_params.SetProfileName(tooLong), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    // A null buffer together with a non-zero length is refused with its own code, not with the one
    // for null texts.
    EXPECT_EQ(m_params.SetProxyEnPswd(3, nullptr), TLV_ERROR_INVALID_BUFFER);
    // A refused setter must leave the message as it was, without a partial attribute.
    EXPECT_EQ(m_params.GetAttributeCount(), 0u);
    EXPECT_EQ(m_params.SetSGCookie(longest.c_str()), 0);
}

// The lookup compares the complete code: "gc" gives 4, but "GC" and "gcx" give 0. Zero is the
// answer for unmatched codes, the empty text included.
TEST_F(StartParametersTest, InvokerNumberFromTheWholeCaseSensitiveCode)
{
    struct {
        const char* code;
        int invoker;
    } cases[] = {{"ie", 1}, {"ff", 2}, {"sa", 3}, {"gc", 4},  {"tc", 5},
                 {"vg", 6}, {"mc", 0}, {"GC", 0}, {"gcx", 0}, {"", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CStartParameters::InvokerFromCode(c.code), c.invoker) << c.code;
    }
    // An unmatched code is not an error. The text is still sent, accompanied by an invoker number
    // of 0.
    ASSERT_EQ(m_params.SetInvokedByCode("GC"), 0);
    EXPECT_EQ(msgbytes::FramePayloadHex(m_params),
              "000F0003"
              "474300"
              "000C0004"
              "00000000");
}

TEST_F(StartParametersTest, CBufferGetterAlwaysTerminates)
{
    ASSERT_EQ(m_params.SetCfgModules("123456789"), 0);  // 10 bytes with the NUL
    // Filled with 'x' so that a NUL found in the last byte can only have come from the getter.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    unsigned int size = sizeof(buffer);
    // The value needs 10 bytes and 4 are offered. The call fails, reports 10 as the size to retry
    // with, and still terminates the short buffer at its last byte.
    EXPECT_EQ(m_params.GetCfgModules(buffer, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(buffer[3], '\0');

    char whole[10];
    size = sizeof(whole);
    EXPECT_EQ(m_params.GetCfgModules(whole, size), 0);
    EXPECT_STREQ(whole, "123456789");

    // The marker is put back because the earlier call cleared it. An absent attribute must
    // terminate the buffer too, so callers may print it whatever the result.
    buffer[3] = 'x';
    size = sizeof(buffer);
    EXPECT_EQ(m_params.GetCfgProtocol(buffer, size), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(buffer[3], '\0');
}

TEST_F(StartParametersTest, ProxyTextsStopAtTheirFirstNul)
{
    // The explicit length 5 keeps the inner NUL in the std::string; built from the literal alone
    // it would already end at "ab". Three bytes are sent: 'a', 'b' and the NUL.
    ASSERT_EQ(m_params.SetProxyUser(std::string("ab\0cd", 5)), 0);
    EXPECT_EQ(msgbytes::FramePayloadHex(m_params),
              "001B0003"
              "616200");
}

// The limit applies to the text up to its first NUL, which is what is sent.
TEST(StartParametersLimits, ProxyTextLengthCountsUpToTheFirstNul)
{
    // The last case holds 70004 characters but is accepted, since only "ppp" and its NUL count,
    // giving a value length of 4.
    struct Case {
        std::string text;
        long expected;
        unsigned int valueLength;  // of the attribute added, when added
    } cases[] = {
        {"", 0, 1},
        {std::string(65534, 'p'), 0, 65535},
        {std::string(65535, 'p'), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, 0},
        {std::string(3, 'p') + std::string(1, '\0') + std::string(70000, 'q'), 0, 4},
    };
    for (const Case& c : cases) {
        // A new message per case, so that an attribute stored by one case cannot answer the read
        // of the next.
        long rc = -1;
        CStartParameters params(rc, CIpcResponseInfo::MainCallbackToken());
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(params.SetProxyPswd(c.text), c.expected) << c.text.size();
        std::vector<unsigned char> value;
        long read = params.getVectorValue(CStartParameters::ATTR_PROXY_PSWD, value);
        if (c.expected != 0) {
            EXPECT_EQ(read, TLV_ERROR_NO_ATTRIBUTE);
            continue;
        }
        ASSERT_EQ(read, 0);
        // Fatal on a mismatch, because the lines below call back() and scan for a NUL, which need
        // a non-empty value.
        ASSERT_EQ(value.size(), c.valueLength);
        EXPECT_EQ(value.back(), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data())),
                  c.text.substr(0, c.valueLength - 1));
    }
}

// Getters differ in what they leave behind when the attribute is absent. The enum and flag outputs
// checked here are reset to 0 or false, while the proxy type keeps the caller's 9. A caller
// relying on a default must know which kind it is using.
TEST_F(StartParametersTest, AbsentBasicValues)
{
    ConnectProtocolType type = PROTOCOL_TYPE_IPSEC;
    USER_AUTH_METHOD method = USER_AUTH_METHOD_EAP_GTC;
    bool wait = true, determine = true, smartcard = true;
    unsigned short proxyType = 9;
    EXPECT_EQ(m_params.GetVpnType(type), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(m_params.GetAuthMethod(method), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(m_params.GetWaitForGUI(wait), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(m_params.GetDetermineProxy(determine), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(m_params.GetUsingSmartcard(smartcard), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(m_params.GetProxyType(proxyType), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(method, 0u);
    EXPECT_FALSE(wait || determine || smartcard);
    EXPECT_EQ(proxyType, 9);

    m_params.SetAuthMethod(USER_AUTH_METHOD_IKE_ECDSA);
    m_params.SetWaitForGUI(true);
    m_params.SetUsingSmartcard(true);
    // All three are basic attributes of 4 bytes with no separate value. For example, 80120004 is
    // attribute 18 holding 4.
    EXPECT_EQ(msgbytes::FramePayloadHex(m_params),
              "80120004"
              "800E0001"
              "80210001");
    EXPECT_EQ(m_params.GetAuthMethod(method), 0);
    EXPECT_EQ(method, USER_AUTH_METHOD_IKE_ECDSA);
}

TEST_F(StartParametersTest, AllStringAttributesRoundTrip)
{
    m_params.SetSGCookie("cookie");
    m_params.SetGUIFilePath("/path");
    m_params.SetGUICmdLine("cmd");
    m_params.SetPrimarySGIPAddr("10.0.0.1");
    m_params.SetCfgProtocol("ssl");
    m_params.SetCfgClientCertTp("CTP");
    m_params.SetCfgServerCertTp("STP");
    m_params.SetGUIEnv("env");
    m_params.SetIkeIdentity("ike");
    m_params.SetDetermineProxy(true);
    m_params.SetProxyString("proxy:1");
    m_params.SetProxyHost("proxy");
    m_params.SetProxyPort("1");
    m_params.SetProxyRealm("realm");
    m_params.SetProxyMessage("msg");
    m_params.SetProxyPswd("pw");
    m_params.SetProxyAuthority("dom");
    const unsigned char blob[] = {1};
    m_params.SetProxyEnPswd(1, blob);
    m_params.SetProxyEnAuthority(1, blob);
    m_params.SetSecondarySGIPAddr("10.0.0.2");
    CCertificateInfoTlv agg;
    agg.SetCertFormat("pem");
    m_params.SetAggAuthCertificateInfo(agg);
    m_params.SetExternalSSOLogoutUrl("https://l");

    framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::FrameHexOf(m_params)));
    long rc = -1;
    CStartParameters parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    // One slot per text getter below. The last belongs to the proxy user, which was never set, so
    // it must report absence and stay empty.
    std::vector<std::string> texts(13);
    EXPECT_EQ(parsed.GetSGCookie(texts[0]), 0);
    EXPECT_EQ(parsed.GetPrimarySGIPAddr(texts[1]), 0);
    EXPECT_EQ(parsed.GetIkeIdentity(texts[2]), 0);
    EXPECT_EQ(parsed.GetProxyString(texts[3]), 0);
    EXPECT_EQ(parsed.GetProxyHost(texts[4]), 0);
    EXPECT_EQ(parsed.GetProxyPort(texts[5]), 0);
    EXPECT_EQ(parsed.GetProxyRealm(texts[6]), 0);
    EXPECT_EQ(parsed.GetProxyMessage(texts[7]), 0);
    EXPECT_EQ(parsed.GetProxyPswd(texts[8]), 0);
    EXPECT_EQ(parsed.GetProxyAuthority(texts[9]), 0);
    EXPECT_EQ(parsed.GetSecondarySGIPAddr(texts[10]), 0);
    EXPECT_EQ(parsed.GetExternalSSOLogoutUrl(texts[11]), 0);
    EXPECT_EQ(parsed.GetProxyUser(texts[12]), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(texts, (std::vector<std::string>{"cookie", "10.0.0.1", "ike", "proxy:1", "proxy", "1", "realm",
                                               "msg", "pw", "dom", "10.0.0.2", "https://l", ""}));

    // These getters share the char buffer signature, so a table of member pointers can run them
    // through one loop.
    struct {
        long (CStartParameters::*get)(char*, unsigned int&) const;
        const char* expected;
    } buffers[] = {
        {&CStartParameters::GetGUIFilePath, "/path"},   {&CStartParameters::GetGUICmdLine, "cmd"},
        {&CStartParameters::GetCfgProtocol, "ssl"},     {&CStartParameters::GetCfgClientCertTp, "CTP"},
        {&CStartParameters::GetCfgServerCertTp, "STP"}, {&CStartParameters::GetGUIEnv, "env"}};
    for (const auto& b : buffers) {
        char buffer[32];
        unsigned int size = sizeof(buffer);
        EXPECT_EQ((parsed.*b.get)(buffer, size), 0);
        EXPECT_STREQ(buffer, b.expected);
    }

    bool determine = false;
    EXPECT_EQ(parsed.GetDetermineProxy(determine), 0);
    EXPECT_TRUE(determine);
    unsigned int length = 1;
    unsigned char byte = 0;
    EXPECT_EQ(parsed.GetProxyEnAuthority(length, &byte), 0);
    EXPECT_EQ(byte, 1);
    CCertificateInfoTlv back;
    ASSERT_EQ(parsed.GetAggAuthCertificateInfo(back), 0);
    std::string format;
    EXPECT_EQ(back.GetCertFormat(format), 0);
    EXPECT_EQ(format, "pem");
}

TEST_F(StartParametersTest, AbsentCertificateInfoIsReported)
{
    // Has to exist before the getter is called, since the message it looks for is logged during
    // that call.
    ScopedLogCapture cap;
    CCertificateInfoTlv block;
    EXPECT_EQ(m_params.GetCertificateInfo(block), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(cap.logger().Contains("CTLV::GetInfoByType"));
}

TEST_F(StartParametersTest, ReceivedFrameMustBeIdAndType1)
{
    long rc = -1;
    // The last two header bytes are the message type and the id. Here the type is 0C with the
    // right id 01; the second frame has the right type 01 with id 13. Each mismatch alone is
    // enough for refusal.
    framebytes::ReceivedFrame wrongType(
        framebytes::Hex("524D4C56 1A00 0000 0000000000000000 00000000 00000000 0C 01"));
    CStartParameters byType(rc, wrongType.get());
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    framebytes::ReceivedFrame wrongId(
        framebytes::Hex("524D4C56 1A00 0000 0000000000000000 00000000 00000000 01 13"));
    CStartParameters byId(rc, wrongId.get());
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
