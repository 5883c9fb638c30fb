/*
 * Checks that CConnectIfcDataTLV writes its values as the expected bytes and reads them back. A
 * test builds a message, compares its payload as hex text, and sends the frame through Reparse to
 * read the values from a second message. The factory passed to a constructor decides the form: the
 * test crypt gives encrypted values, nullptr gives clear ones. The last test stands outside the
 * fixture and uses CDataCrypt with a session key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Common/TLV/ConnectIfcDataTLV.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/EncryptedAttribute.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"
#include "support/ScopedSessionKey.h"
#include "support/TestDataCrypt.h"

namespace {

// Parses the message's own frame with the given factory, which need not be the one that built it.
// rc starts at -1 so that a constructor which never sets it is noticed. EXPECT is used because
// gtest's ASSERT macros need a function returning void. The received frame ends here, before the
// callers read the result.
std::unique_ptr<CConnectIfcDataTLV> Reparse(const CConnectIfcDataTLV& message, DataCryptFactory factory)
{
    framebytes::ReceivedFrame received(msgbytes::FrameBytesOf(message));
    long rc = -1;
    std::unique_ptr<CConnectIfcDataTLV> parsed(new CConnectIfcDataTLV(rc, received.get(), factory));
    EXPECT_EQ(rc, 0);
    return parsed;
}

using StringSetter = long (CConnectIfcDataTLV::*)(const std::string&);
using StringGetter = long (CConnectIfcDataTLV::*)(std::string&) const;
struct StringField {
    unsigned short attribute;
    StringSetter set;
    StringGetter get;
};
// Pastes the name onto Set and Get, so FIELD(5, ConfigCookie) gives 5, SetConfigCookie and
// GetConfigCookie. A name that lacks either accessor does not compile.
#define FIELD(n, name)                                                    \
    {                                                                     \
        n, &CConnectIfcDataTLV::Set##name, &CConnectIfcDataTLV::Get##name \
    }
// The numbers are written out by hand and not taken from the class, so an attribute that gets a
// different number fails the test.
const StringField kStringFields[] = {
    FIELD(4, LastConnectError),
    FIELD(5, ConfigCookie),
    FIELD(6, AuthCookie),
    FIELD(7, ResponseString),
    FIELD(8, CertMatchPattern),
    FIELD(9, EnrollmentCAHref),
    FIELD(12, ServerCertThumbprint),
    FIELD(15, ClientCertThumbprint),
    FIELD(16, ProxyHost),
    FIELD(17, ProxyPort),
    FIELD(18, ProxyRealm),
    FIELD(19, ProxyMessage),
    FIELD(24, PeerUrl),
    FIELD(25, OrigPeerUrl),
    FIELD(31, DestFilePath),
    FIELD(32, RVDToken),
    FIELD(33, RVDTicket),
    FIELD(34, RVDStubUrl),
    FIELD(35, RVDStartUrl),
    FIELD(42, GroupURLCookie),
    FIELD(45, IKEIdentity),
    FIELD(46, AggAuthRequest),
    FIELD(47, AggAuthFlag),
    FIELD(48, ProxyString),
    FIELD(50, PeerPrimaryIPAddress),
    FIELD(51, PeerSecondaryIPAddress),
    FIELD(59, SGFriendlyHostName),
};
#undef FIELD

// Compares creations and destructions of the test crypt. The messages are locals of the test body
// and are gone before TearDown, so a crypt object that is not released shows as a difference.
class ConnectIfcDataTLVTest : public ::testing::Test {
protected:
    void SetUp() override { CTestDataCrypt::ResetStats(); }
    void TearDown() override
    {
        EXPECT_EQ(CTestDataCrypt::Stats().created, CTestDataCrypt::Stats().destroyed);
    }
};

}  // namespace

TEST_F(ConnectIfcDataTLVTest, SixteenBitValueTravelsEncryptedNotBasic)
{
    long rc = -1;
    CConnectIfcDataTLV encrypted(rc, CIpcResponseInfo::MainCallbackToken(), &CTestDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(encrypted.SetResponseType(3), 0);
    // The plain value is 3 in little-endian order, 03 then 00. Its payload takes 10 bytes: a
    // 4-byte attribute header and 6 encrypted bytes, 4 more than the plain value. The short form
    // checked below has room for two value bytes.
    EXPECT_EQ(msgbytes::PayloadHex(encrypted), msgbytes::EncryptedAttribute(10, "0300"));
    EXPECT_EQ(msgbytes::FrameHexOf(encrypted).substr(0, 52),
              msgbytes::HeaderHex(10, 0x01, 19, 0xFFFFFFFFFFFFFFFFULL));
    auto parsed = Reparse(encrypted, &CTestDataCrypt::Create);
    unsigned short type = 0;
    EXPECT_EQ(parsed->GetResponseType(type), 0);
    EXPECT_EQ(type, 3);

    CConnectIfcDataTLV plain(rc, CIpcResponseInfo::MainCallbackToken(), nullptr);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(plain.SetResponseType(3), 0);
    // In the short form, 0x8000 plus attribute 10 gives 800A, and the value 0003 follows
    // big-endian where a length would otherwise stand.
    EXPECT_EQ(msgbytes::PayloadHex(plain), "800A0003");
}

TEST_F(ConnectIfcDataTLVTest, EveryStringAttributeIsEncryptedUnderItsNumber)
{
    for (const StringField& field : kStringFields) {
        long rc = -1;
        CConnectIfcDataTLV message(rc, CIpcResponseInfo::MainCallbackToken(), &CTestDataCrypt::Create);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ((message.*field.set)("v"), 0) << field.attribute;
        EXPECT_EQ(msgbytes::PayloadHex(message), msgbytes::EncryptedAttribute(field.attribute, "7600"))
            << field.attribute;
        auto parsed = Reparse(message, &CTestDataCrypt::Create);
        std::string value;
        EXPECT_EQ(((*parsed).*field.get)(value), 0) << field.attribute;
        EXPECT_EQ(value, "v") << field.attribute;

        // Read without the encryptor the value is not the text.
        auto undecrypted = Reparse(message, nullptr);
        // The read still returns 0. value holds "v" from the read above, so the next check also
        // fails if the getter writes nothing.
        EXPECT_EQ(((*undecrypted).*field.get)(value), 0);
        EXPECT_NE(value, "v") << field.attribute;
    }
}

TEST_F(ConnectIfcDataTLVTest, FixedWidthBytesAndSixteenBitRoundTrip)
{
    long rc = -1;
    CConnectIfcDataTLV message(rc, CIpcResponseInfo::MainCallbackToken(), &CTestDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    const unsigned char principal[] = {1, 2, 3};
    const unsigned char blob[] = {0xDE, 0xAD};
    ASSERT_EQ(message.SetConnectMessageType(1), 0);
    ASSERT_EQ(message.SetConnectMessageResult(-5), 0);
    ASSERT_EQ(message.SetPID(77), 0);
    ASSERT_EQ(message.SetProxyType(1), 0);
    ASSERT_EQ(message.SetProxyEnPrincipal(sizeof(principal), principal), 0);
    ASSERT_EQ(message.SetDataBlobBuffer(sizeof(blob), blob), 0);
    ASSERT_EQ(message.SetRVDTokenVerified(1), 0);
    ASSERT_EQ(message.SetIsSBL(true), 0);
    ASSERT_EQ(message.SetProtocolType(PROTOCOL_TYPE_IPSEC), 0);
    ASSERT_EQ(message.SetIKEAuthMethod(USER_AUTH_METHOD_EAP_GTC), 0);
    ASSERT_EQ(message.SetProtocolVersion(PROTOCOL_VERSION_TLS_1_3), 0);
    ASSERT_EQ(message.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_MANAGEMENT), 0);
    ASSERT_EQ(message.SetClientCertStoreType(0x2000), 0);
    ASSERT_EQ(message.SetCredentialsCount(2), 0);
    // Attributes appear in the order of the setter calls, so a moved call needs its entry moved
    // here too. Integers are little-endian at a fixed width: -5 is FB and seven FF, which assumes
    // a 64-bit long, and 77 is 4D000000. The four enumerations take 2 bytes each.
    EXPECT_EQ(msgbytes::PayloadHex(message),
              msgbytes::EncryptedAttribute(1, "0100") + msgbytes::EncryptedAttribute(2, "FBFFFFFFFFFFFFFF") +
                  msgbytes::EncryptedAttribute(3, "4D000000") + msgbytes::EncryptedAttribute(20, "0100") +
                  msgbytes::EncryptedAttribute(21, "010203") + msgbytes::EncryptedAttribute(30, "DEAD") +
                  msgbytes::EncryptedAttribute(36, "01000000") + msgbytes::EncryptedAttribute(49, "01") +
                  msgbytes::EncryptedAttribute(43, "0200") + msgbytes::EncryptedAttribute(44, "0700") +
                  msgbytes::EncryptedAttribute(54, "0900") + msgbytes::EncryptedAttribute(55, "0100") +
                  msgbytes::EncryptedAttribute(56, "00200000") + msgbytes::EncryptedAttribute(28, "0200"));

    auto parsed = Reparse(message, &CTestDataCrypt::Create);
    unsigned short u16 = 0;
    EXPECT_EQ(parsed->GetConnectMessageType(u16), 0);
    EXPECT_EQ(u16, 1);
    long result = 0;
    EXPECT_EQ(parsed->GetConnectMessageResult(result), 0);
    EXPECT_EQ(result, -5);
    int pid = 0;
    EXPECT_EQ(parsed->GetPID(pid), 0);
    EXPECT_EQ(pid, 77);
    unsigned char buffer[8];
    unsigned int length = 0;
    // A null buffer asks for the size: the call fails but sets length to 3. Later calls take
    // length as the capacity, 8, and return the bytes written in it, so it is set again before
    // each read.
    EXPECT_EQ(parsed->GetProxyEnPrincipal(length, nullptr), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 3u);
    length = sizeof(buffer);
    ASSERT_EQ(parsed->GetProxyEnPrincipal(length, buffer), 0);
    EXPECT_EQ(hextext::ToHex(buffer, length), "010203");
    length = sizeof(buffer);
    ASSERT_EQ(parsed->GetDataBlobBuffer(length, buffer), 0);
    EXPECT_EQ(hextext::ToHex(buffer, length), "DEAD");
    bool sbl = false;
    EXPECT_EQ(parsed->GetIsSBL(sbl), 0);
    EXPECT_TRUE(sbl);
    ConnectProtocolType protocol = PROTOCOL_TYPE_SSL;
    EXPECT_EQ(parsed->GetProtocolType(protocol), 0);
    EXPECT_EQ(protocol, PROTOCOL_TYPE_IPSEC);
    USER_AUTH_METHOD method = USER_AUTH_METHOD_DEFAULT;
    EXPECT_EQ(parsed->GetIKEAuthMethod(method), 0);
    EXPECT_EQ(method, USER_AUTH_METHOD_EAP_GTC);
    ProtocolVersion version = PROTOCOL_VERSION_SSL;
    EXPECT_EQ(parsed->GetProtocolVersion(version), 0);
    EXPECT_EQ(version, PROTOCOL_VERSION_TLS_1_3);
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER;
    EXPECT_EQ(parsed->GetVpnTunnelScope(scope), 0);
    EXPECT_EQ(scope, VPN_TUNNEL_SCOPE_MANAGEMENT);
    unsigned int store = 0;
    EXPECT_EQ(parsed->GetClientCertStoreType(store), 0);
    EXPECT_EQ(store, 0x2000u);

    // Absent: the four enumerations are written 0, the others left alone.
    CConnectIfcDataTLV empty(rc, CIpcResponseInfo::MainCallbackToken(), &CTestDataCrypt::Create);
    protocol = PROTOCOL_TYPE_SSL;
    EXPECT_EQ(empty.GetProtocolType(protocol), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(static_cast<unsigned int>(protocol), 0u);
    // VPN_TUNNEL_SCOPE_USER is 0, so an absent scope reads like a sent USER scope. The return code
    // is what tells them apart.
    scope = VPN_TUNNEL_SCOPE_MANAGEMENT;
    EXPECT_EQ(empty.GetVpnTunnelScope(scope), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(scope, VPN_TUNNEL_SCOPE_USER);
    u16 = 9;
    EXPECT_EQ(empty.GetOpCode(u16), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(u16, 9);
}

// Names and values are repeated attributes joined by position alone, so they have to be added in
// matching order. Indexes start at 0: index 1 is the password pair, and index 2 lies past the end.
// The count travels as an attribute of its own.
TEST_F(ConnectIfcDataTLVTest, CredentialsAreParallelLists)
{
    long rc = -1;
    CConnectIfcDataTLV message(rc, msgbytes::AgentRequest(), &CTestDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.AddCredentialsName("username"), 0);
    ASSERT_EQ(message.AddCredentialsValue("alice"), 0);
    ASSERT_EQ(message.AddCredentialsName("password"), 0);
    ASSERT_EQ(message.AddCredentialsValue("s3cret"), 0);
    ASSERT_EQ(message.SetCredentialsCount(2), 0);

    const std::vector<unsigned char> frame = msgbytes::FrameBytesOf(message);
    const std::string secret = "s3cret";
    // A round trip alone would also pass if the value were sent in clear, so the raw frame is
    // searched for it.
    EXPECT_EQ(std::search(frame.begin(), frame.end(), secret.begin(), secret.end()), frame.end());

    auto parsed = Reparse(message, &CTestDataCrypt::Create);
    std::string text;
    EXPECT_EQ(parsed->GetCredentialsName(text, 1), 0);
    EXPECT_EQ(text, "password");
    EXPECT_EQ(parsed->GetCredentialsValue(text, 1), 0);
    EXPECT_EQ(text, "s3cret");
    EXPECT_EQ(parsed->GetCredentialsValue(text, 0), 0);
    EXPECT_EQ(text, "alice");
    EXPECT_EQ(parsed->GetCredentialsName(text, 2), TLV_ERROR_NO_ATTRIBUTE);
    unsigned short count = 0;
    EXPECT_EQ(parsed->GetCredentialsCount(count), 0);
    EXPECT_EQ(count, 2);
}

TEST_F(ConnectIfcDataTLVTest, StrapKeysGoTogetherOrNotAtAll)
{
    ScopedLogCapture capture;
    long rc = -1;
    CConnectIfcDataTLV message(rc, CIpcResponseInfo::MainCallbackToken(), &CTestDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    // 65535 characters and the closing NUL make 65536 bytes, one more than a 16-bit length can
    // hold. Nothing is added in this case.
    EXPECT_EQ(message.SetStrapPubKey(std::string(65535, 'k'), "dh"), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(message.GetAttributeCount(), 0u);
    // Too long only once encrypted.
    EXPECT_EQ(message.SetStrapPubKey("pk", std::string(65532, 'd')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_TRUE(capture.logger().Contains("DH_KEY"));
    // The DH key's 65532 characters and NUL make 65533 bytes, which fit, but 4 more from
    // encryption do not. The public key is already in the message by then, so the return code, not
    // the attribute count, tells whether both keys went in.
    EXPECT_EQ(message.GetAttributeCount(), 1u);

    CConnectIfcDataTLV good(rc, CIpcResponseInfo::MainCallbackToken(), &CTestDataCrypt::Create);
    ASSERT_EQ(good.SetStrapPubKey("pk", "dh"), 0);
    auto parsed = Reparse(good, &CTestDataCrypt::Create);
    std::string text;
    EXPECT_EQ(parsed->GetStrapPubKey(text), 0);
    EXPECT_EQ(text, "pk");
    EXPECT_EQ(parsed->GetStrapDHPubKey(text), 0);
    EXPECT_EQ(text, "dh");
}

TEST_F(ConnectIfcDataTLVTest, SGFriendlyHostNameIsCutAtItsFirstNul)
{
    long rc = -1;
    CConnectIfcDataTLV message(rc, CIpcResponseInfo::MainCallbackToken(), nullptr);
    ASSERT_EQ(rc, 0);
    // The explicit length 4 keeps the bytes after the NUL in the std::string; a bare literal would
    // already end at "gw". Attribute 59 is 003B, followed by length 3.
    ASSERT_EQ(message.SetSGFriendlyHostName(std::string("gw\0x", 4)), 0);
    EXPECT_EQ(msgbytes::PayloadHex(message),
              "003B0003"
              "677700");
}

TEST_F(ConnectIfcDataTLVTest, ParseRefusalsAndFactoryFailure)
{
    framebytes::ReceivedFrame wrongType(framebytes::Hex(msgbytes::HeaderHex(0, 0x0C, 19)));
    long rc = -1;
    CConnectIfcDataTLV a(rc, wrongType.get(), &CTestDataCrypt::Create);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    framebytes::ReceivedFrame wrongId(framebytes::Hex(msgbytes::HeaderHex(0, 0x01, 23)));
    CConnectIfcDataTLV b(rc, wrongId.get(), &CTestDataCrypt::Create);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);

    ScopedLogCapture capture;
    CConnectIfcDataTLV c(rc, CIpcResponseInfo::MainCallbackToken(), &CTestDataCrypt::CreateFailing);
    EXPECT_EQ(rc, DATACRYPT_ERROR_UNEXPECTED);
    // The cast selects the constructor that takes a callback pointer.
    CConnectIfcDataTLV d(rc, static_cast<IIpcResponseCB*>(nullptr), &CTestDataCrypt::Create);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);

    // A value that fails to decrypt is reported, not read as clear bytes.
    const std::string payload =
        "000A0006"
        "000000000000";
    framebytes::ReceivedFrame garbage(framebytes::Hex(msgbytes::HeaderHex(10, 0x01, 19) + payload));
    // Parsing succeeds because decryption waits until a getter reads the value. The 6 value bytes
    // match the size of an encrypted 16-bit value, so the length gives no hint.
    CConnectIfcDataTLV e(rc, garbage.get(), &CTestDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    unsigned short value = 7;
    EXPECT_EQ(e.GetResponseType(value), DATACRYPT_ERROR_UNEXPECTED);
    EXPECT_EQ(value, 7);
}

// The key object is declared first and so destroyed last, which keeps the session key in place for
// both messages. No fixed ciphertext is expected: the cookie must be missing from the frame and
// readable by a second object.
TEST(ConnectIfcDataTLVRealCrypt, RoundTripUnderTheSessionKey)
{
    ScopedSessionKey key;
    ASSERT_EQ(key.result(), 0);
    long rc = -1;
    CConnectIfcDataTLV message(rc, CIpcResponseInfo::MainCallbackToken(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.SetAuthCookie("cookie-value"), 0);
    ASSERT_EQ(message.SetContentType(4), 0);
    ASSERT_EQ(message.SetClientAuthCertNeeded(true), 0);

    const std::vector<unsigned char> frame = msgbytes::FrameBytesOf(message);
    const std::string cookie = "cookie-value";
    EXPECT_EQ(std::search(frame.begin(), frame.end(), cookie.begin(), cookie.end()), frame.end());

    framebytes::ReceivedFrame received(frame);
    CConnectIfcDataTLV parsed(rc, received.get(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(rc, 0);
    std::string text;
    EXPECT_EQ(parsed.GetAuthCookie(text), 0);
    EXPECT_EQ(text, "cookie-value");
    unsigned short contentType = 0;
    EXPECT_EQ(parsed.GetContentType(contentType), 0);
    EXPECT_EQ(contentType, 4);
    bool needed = false;
    EXPECT_EQ(parsed.GetClientAuthCertNeeded(needed), 0);
    EXPECT_TRUE(needed);
}
