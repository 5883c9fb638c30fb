/*
 * Checks the user-authentication message by building it, comparing its attribute bytes, and
 * reading it back from a frame. A builder fills a message made from an agent request; Reparse
 * turns its bytes into a second message, whose getters must return what went in. Attribute 0 holds
 * the kind as a two-byte little-endian number, and the getters consult it before reading anything
 * else. Most tests use a counting test encryptor, whose statistics are shared state that is reset
 * before each fixture test and balanced after it. The last test runs with the real encryptor and a
 * session key instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Common/TLV/UserAuthenticationTlv.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/EncryptedAttribute.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"
#include "support/ScopedSessionKey.h"
#include "support/TestDataCrypt.h"

namespace {

// The attribute types of a message, in order.
std::vector<unsigned short> Types(const CTLV& list)
{
    // The order is kept because the tests compare whole lists, so a misplaced or repeated
    // attribute fails as surely as a missing one.
    std::vector<unsigned short> types;
    for (unsigned int i = 0; i < list.GetAttributeCount(); ++i) {
        unsigned short type = 0;
        // An EXPECT is used because a gtest ASSERT returns without a value and cannot compile in a
        // function that returns one. A failed read still adds a 0, so the list keeps one entry per
        // attribute.
        EXPECT_EQ(list.GetType(i, type), 0);
        types.push_back(type);
    }
    return types;
}

// Gives each test fresh encryptor statistics and two ways to get a message: one ready for a
// builder, and one parsed from another message's bytes.
class UserAuthenticationTlvTest : public ::testing::Test {
protected:
    // The statistics are reached through static calls and so outlive a test; without the reset,
    // counts from an earlier test would enter the balance checked in TearDown.
    void SetUp() override { CTestDataCrypt::ResetStats(); }
    void TearDown() override
    {
        // gtest calls TearDown after the test body has returned, so the messages local to the body
        // are already gone. An encryptor still undestroyed here was leaked by a message, including
        // one whose constructor reported an error.
        EXPECT_EQ(CTestDataCrypt::Stats().created, CTestDataCrypt::Stats().destroyed);
    }

    // A request as the agent sends it (any routing), built with this class.
    static std::unique_ptr<UserAuthenticationTlv> NewReply()
    {
        // Starts nonzero so that a constructor that never writes its result code fails the check
        // below.
        long rc = -1;
        std::unique_ptr<UserAuthenticationTlv> message(
            new UserAuthenticationTlv(rc, msgbytes::AgentRequest(), &CTestDataCrypt::Create));
        EXPECT_EQ(rc, 0);
        return message;
    }

    // Sends a message through its own frame bytes, so the getters are tested on parsed data and
    // not on what the builder left in memory.
    static std::unique_ptr<UserAuthenticationTlv> Reparse(const UserAuthenticationTlv& message)
    {
        // This holder is destroyed on return, while callers go on reading the parsed message. The
        // tests therefore count on the message not needing the holder after construction.
        framebytes::ReceivedFrame received(msgbytes::FrameBytesOf(message));
        long rc = -1;
        std::unique_ptr<UserAuthenticationTlv> parsed(
            new UserAuthenticationTlv(rc, received.get(), &CTestDataCrypt::Create));
        EXPECT_EQ(rc, 0);
        return parsed;
    }
};

}  // namespace

// Covers the three ways to construct a message (callback, request, received frame) without an
// encryptor factory, then a null callback with a valid factory, then a factory that fails. The
// last case must pass on the encryptor's own error code, not the general bad-parameter code.
TEST_F(UserAuthenticationTlvTest, EveryConstructorRefusesToWorkWithoutAnEncryptor)
{
    long rc = -1;
    UserAuthenticationTlv a(rc, CIpcResponseInfo::MainCallbackToken(), nullptr);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    UserAuthenticationTlv b(rc, msgbytes::AgentRequest(), nullptr);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::HeaderHex(0, 0x0C, 24)));
    UserAuthenticationTlv c(rc, received.get(), nullptr);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);

    // Capturing starts here, so the log check below concerns only the last two constructions.
    ScopedLogCapture capture;
    UserAuthenticationTlv d(rc, static_cast<IIpcResponseCB*>(nullptr), &CTestDataCrypt::Create);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    UserAuthenticationTlv e(rc, msgbytes::AgentRequest(), &CTestDataCrypt::CreateFailing);
    EXPECT_EQ(rc, DATACRYPT_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.logger().Contains("CIPCTLV::CIPCTLV"));
}

// The frames are a bare header with a payload length of 0. Parsing must succeed whatever the type
// and id, so telling messages apart is left to the kind in attribute 0.
TEST_F(UserAuthenticationTlvTest, ReceivedMessageOfAnyIdAndTypeParses)
{
    for (auto typeAndId : {std::make_pair(0x0C, 24), std::make_pair(0x03, 99), std::make_pair(0x81, 0)}) {
        framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::HeaderHex(
            0, static_cast<unsigned char>(typeAndId.first), static_cast<unsigned char>(typeAndId.second))));
        long rc = -1;
        UserAuthenticationTlv parsed(rc, received.get(), &CTestDataCrypt::Create);
        EXPECT_EQ(rc, 0);
    }
}

// Shows how three flags map to attributes. A certificate flag is carried by the presence of a
// block, whereas the banner flag works the other way round: accepted adds nothing, and refused
// adds attribute 18 with a zero byte.
TEST_F(UserAuthenticationTlvTest, AggAuthResponseFlagsAndAttributes)
{
    auto reply = NewReply();
    ASSERT_EQ(reply->SetAggAuthResponse("<x/>", false, true, false), 0);
    // Kind 1 is written as 01 00. The text is stored with its terminating zero, so the four
    // characters of <x/> take five bytes.
    EXPECT_EQ(msgbytes::PayloadHex(*reply),
              msgbytes::EncryptedAttribute(0, "0100") + msgbytes::EncryptedAttribute(1, "3C782F3E00"));
    // The first 52 hex digits are the 26 header bytes; 23 is the length of the encrypted payload
    // that follows them.
    EXPECT_EQ(hextext::ToHex(msgbytes::FrameBytesOf(*reply)).substr(0, 52),
              msgbytes::HeaderHex(23, 0x8C, 24, 0x1122334455667788ULL, 0x2A, 0x03));
    std::string message;
    // Each flag starts as the opposite of the expected answer, so a getter that leaves one
    // untouched is caught. The second read below reuses the variables, and there too all three
    // have to change.
    bool certificate = true, banner = false, aggCertificate = true;
    EXPECT_EQ(Reparse(*reply)->GetAggAuthResponse(message, certificate, banner, aggCertificate), 0);
    EXPECT_EQ(message, "<x/>");
    EXPECT_FALSE(certificate);
    EXPECT_TRUE(banner);
    EXPECT_FALSE(aggCertificate);

    // The same message is filled again without being cleared by the test; the list below has no
    // leftovers from the first call.
    ASSERT_EQ(reply->SetAggAuthResponse("<x/>", true, false, true), 0);
    EXPECT_EQ(Types(*reply), (std::vector<unsigned short>{0, 1, 22, 25, 18}));
    // The blocks hold a present, empty thumbprint; the banner answer is byte 0.
    EXPECT_EQ(msgbytes::PayloadHex(*reply),
              msgbytes::EncryptedAttribute(0, "0100") + msgbytes::EncryptedAttribute(1, "3C782F3E00") +
                  msgbytes::EncryptedAttribute(22, "00010000") +
                  msgbytes::EncryptedAttribute(25, "00010000") + msgbytes::EncryptedAttribute(18, "00"));
    EXPECT_EQ(Reparse(*reply)->GetAggAuthResponse(message, certificate, banner, aggCertificate), 0);
    EXPECT_TRUE(certificate);
    EXPECT_FALSE(banner);
    EXPECT_TRUE(aggCertificate);
}

// A second builder call must replace the first one's attributes. If it appended, the list after
// the response would run 0, 2, 3, 4, 5, 0, 3, 4 and a getter could find the older identity first.
TEST_F(UserAuthenticationTlvTest, BuildersStartFromAnEmptyMessage)
{
    auto message = NewReply();
    ASSERT_EQ(message->SetEapCredentialsRequest("Enter", "alice", "pw", "pw"), 0);
    EXPECT_EQ(Types(*message), (std::vector<unsigned short>{0, 2, 3, 4, 5}));
    ASSERT_EQ(message->SetEapCredentialsResponse("bob", "secret"), 0);
    EXPECT_EQ(Types(*message), (std::vector<unsigned short>{0, 3, 4}));

    const std::vector<unsigned char> frame = msgbytes::FrameBytesOf(*message);
    const std::string secret = "secret";
    // std::search returns the end of the range when nothing matches, so equality means the
    // password does not appear as plain text in the frame.
    EXPECT_EQ(std::search(frame.begin(), frame.end(), secret.begin(), secret.end()), frame.end());

    auto parsed = Reparse(*message);
    EXPECT_TRUE(parsed->IsTypeEapCredentials());
    EXPECT_FALSE(parsed->IsTypeAggAuth());
    std::string identity, password;
    EXPECT_EQ(parsed->GetEapCredentialsResponse(identity, password), 0);
    EXPECT_EQ(identity, "bob");
    EXPECT_EQ(password, "secret");
}

// Getters called on a message of another kind, or of none, must report an error. The code is not
// uniform: GetCertThumbprintRequest answers TLV_ERROR_UNEXPECTED, the other getters here
// TLV_ERROR_UNKNOWN.
TEST_F(UserAuthenticationTlvTest, ReadersRefuseAnotherKind)
{
    ScopedLogCapture capture;
    auto message = NewReply();
    ASSERT_EQ(message->SetAuthCompleteRequest("10.0.0.1", "10.0.0.2"), 0);
    auto parsed = Reparse(*message);
    std::string a, b, c, d;
    EXPECT_EQ(parsed->GetEapCredentialsRequest(a, b, c, d), TLV_ERROR_UNKNOWN);
    // Starts at a real method so that the reset to 0 on refusal, checked below, can be seen.
    USER_AUTH_METHOD method = USER_AUTH_METHOD_IKE_RSA;
    EXPECT_EQ(parsed->GetCertThumbprintRequest(method), TLV_ERROR_UNEXPECTED);
    EXPECT_EQ(static_cast<unsigned int>(method), 0u);
    EXPECT_TRUE(capture.logger().Contains(
        "Trying to process GetCertThumbprintRequest with a non-CertThumbprint Tlv"));
    long status = 0;
    EXPECT_EQ(parsed->GetServerCertResponse(status), TLV_ERROR_UNKNOWN);
    EXPECT_TRUE(
        capture.logger().Contains("Trying to process GetServerCertResponse with a non-Server Cert Tlv"));

    // No kind at all reads as another kind; the tests answer false.
    auto none = NewReply();
    EXPECT_FALSE(none->IsTypeAuthComplete());
    EXPECT_EQ(none->GetAuthCompleteResponse(status), TLV_ERROR_UNKNOWN);
    // Cleared first because this getter also stores the error code in its output, which the check
    // on status relies on.
    status = 0;
    EXPECT_EQ(none->GetAggAuthCertThumbprintFailureResponse(status), TLV_ERROR_UNKNOWN);
    EXPECT_EQ(status, TLV_ERROR_UNKNOWN);

    // The kind tests, each true only for its own kind.
    using Build = long (UserAuthenticationTlv::*)();
    using Test = bool (UserAuthenticationTlv::*)() const;
    // The order matters: entry i must be the kind with number i + 1, because the loop derives the
    // expected bytes from the index. A new kind needs its entry at the matching place and both
    // loop limits raised.
    const std::pair<Build, Test> kinds[] = {
        {&UserAuthenticationTlv::SetTypeAsAggAuth, &UserAuthenticationTlv::IsTypeAggAuth},
        {&UserAuthenticationTlv::SetTypeAsEapCredentials, &UserAuthenticationTlv::IsTypeEapCredentials},
        {&UserAuthenticationTlv::SetTypeAsCertThumbprint, &UserAuthenticationTlv::IsTypeCertThumbprint},
        {&UserAuthenticationTlv::SetTypeAsCertSigning, &UserAuthenticationTlv::IsTypeCertSigning},
        {&UserAuthenticationTlv::SetTypeAsAuthComplete, &UserAuthenticationTlv::IsTypeAuthComplete},
        {&UserAuthenticationTlv::SetTypeAsServerCert, &UserAuthenticationTlv::IsTypeServerCert},
        {&UserAuthenticationTlv::SetTypeAsAggAuthCertThumbprint,
         &UserAuthenticationTlv::IsTypeAggAuthCertThumbprint},
    };
    for (size_t i = 0; i < 7; ++i) {
        auto m = NewReply();
        ASSERT_EQ(((*m).*kinds[i].first)(), 0);
        // Setting the kind alone leaves a single attribute. For i = 4 the string is "0" + "5" +
        // "00", that is 0500, the auth-complete kind.
        EXPECT_EQ(msgbytes::PayloadHex(*m),
                  msgbytes::EncryptedAttribute(0, std::string("0") + char('1' + i) + "00"));
        // Runs every test against every kind, 49 pairs in all; only the matching pair may answer
        // true.
        for (size_t j = 0; j < 7; ++j) {
            EXPECT_EQ(((*m).*kinds[j].second)(), i == j) << i << " " << j;
        }
    }
}

// The long form carries a token and related fields, the short form just two addresses. An empty
// data vector is left out of the message altogether, so attribute 12 appears only in the second
// build.
TEST_F(UserAuthenticationTlvTest, AuthCompleteRequestBothForms)
{
    auto request = NewReply();
    ASSERT_EQ(request->SetAuthCompleteRequest("tok", "id", {}, "uri", "hash", "p", "s", "Welcome"), 0);
    EXPECT_EQ(Types(*request), (std::vector<unsigned short>{0, 10, 11, 13, 14, 19, 20, 23}));
    auto parsed = Reparse(*request);
    std::string token, id, uri, hash, primary, secondary, banner;
    // Filled beforehand to show that the getter empties the vector when attribute 12 is absent,
    // instead of leaving the caller's old bytes.
    std::vector<unsigned char> data = {1};
    EXPECT_EQ(parsed->GetAuthCompleteRequest(token, id, data, uri, hash, primary, secondary, banner), 0);
    EXPECT_TRUE(data.empty());
    // Joining the seven strings checks them all at once; two swapped fields would change the
    // result.
    EXPECT_EQ(token + id + uri + hash + primary + secondary + banner, "tokidurihashpsWelcome");

    ASSERT_EQ(request->SetAuthCompleteRequest("tok", "id", {0xAB}, "uri", "hash", "p", "s", "b"), 0);
    EXPECT_EQ(Types(*request), (std::vector<unsigned short>{0, 10, 11, 12, 13, 14, 19, 20, 23}));
    EXPECT_EQ(
        Reparse(*request)->GetAuthCompleteRequest(token, id, data, uri, hash, primary, secondary, banner), 0);
    EXPECT_EQ(data, (std::vector<unsigned char>{0xAB}));

    // The short form reads the two addresses of either form.
    EXPECT_EQ(Reparse(*request)->GetAuthCompleteRequest(primary, secondary), 0);
    EXPECT_EQ(primary + secondary, "ps");

    // A required attribute missing is reported.
    ScopedLogCapture capture;
    // The short form has no token, so the long getter must stop with an error. The log names the
    // step that failed.
    ASSERT_EQ(request->SetAuthCompleteRequest("10.0.0.1", "10.0.0.2"), 0);
    EXPECT_EQ(
        Reparse(*request)->GetAuthCompleteRequest(token, id, data, uri, hash, primary, secondary, banner),
        TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(capture.logger().Contains("UserAuthenticationTlv::getAuthToken"));

    ASSERT_EQ(request->SetAuthCompleteResponse(-7), 0);
    long status = 0;
    EXPECT_EQ(Reparse(*request)->GetAuthCompleteResponse(status), 0);
    EXPECT_EQ(status, -7);
    // The status travels as eight little-endian bytes, so -7 (0xFFFFFFFFFFFFFFF9) starts with F9
    // and the rest are FF.
    EXPECT_EQ(msgbytes::PayloadHex(*request),
              msgbytes::EncryptedAttribute(0, "0500") + msgbytes::EncryptedAttribute(17, "F9FFFFFFFFFFFFFF"));
}

// Goes through the certificate exchanges on one message object, each builder replacing the
// previous content. Certificate details travel as a nested block inside attribute 22, with its own
// types and lengths.
TEST_F(UserAuthenticationTlvTest, CertificateExchanges)
{
    // Thumbprint wanted for a method, answered with a block.
    auto message = NewReply();
    ASSERT_EQ(message->SetCertThumbprintRequest(USER_AUTH_METHOD_IKE_ECDSA), 0);
    EXPECT_EQ(msgbytes::PayloadHex(*message),
              msgbytes::EncryptedAttribute(0, "0300") + msgbytes::EncryptedAttribute(24, "0400"));
    USER_AUTH_METHOD method = USER_AUTH_METHOD_DEFAULT;
    EXPECT_EQ(Reparse(*message)->GetCertThumbprintRequest(method), 0);
    EXPECT_EQ(method, USER_AUTH_METHOD_IKE_ECDSA);

    CCertificateInfoTlv empty;
    // The failure comes after the message was emptied and given its kind: the method attribute
    // from the request above is gone and attribute 0 alone remains. A caller must not send a
    // message whose builder failed.
    EXPECT_EQ(message->SetCertThumbprintResponse(empty), CERTIFICATEINFO_ERROR_NO_DATA);
    EXPECT_EQ(Types(*message), (std::vector<unsigned short>{0}));

    CCertificateInfoTlv info;
    ASSERT_EQ(info.SetThumbprint("AB"), 0);
    ASSERT_EQ(info.SetCertStore(4), 0);
    ASSERT_EQ(message->SetCertThumbprintResponse(info), 0);
    // The block is a list of type, length and value. 0001 0002 4142 is the thumbprint "AB", here
    // without a terminating zero; 0002 0004 04000000 is store 4. Types and lengths are big-endian,
    // the store number is little-endian.
    EXPECT_EQ(msgbytes::PayloadHex(*message),
              msgbytes::EncryptedAttribute(0, "0300") + msgbytes::EncryptedAttribute(22,
                                                                                     "000100024142"
                                                                                     "0002000404000000"));
    CCertificateInfoTlv back;
    ASSERT_EQ(Reparse(*message)->GetCertThumbprintResponse(back), 0);
    std::string thumbprint;
    EXPECT_EQ(back.GetThumbprint(thumbprint), 0);
    EXPECT_EQ(thumbprint, "AB");

    // Signing: the thumbprint travels in the block of attribute 22.
    const std::vector<unsigned char> hash(32, 0x5C);
    // Store 0x100 does not fit in one byte, so a store number cut to a byte on the way would come
    // back as 0.
    ASSERT_EQ(message->SetCertSigningRequest("CD", 0x100, hash, 6), 0);
    EXPECT_EQ(Types(*message), (std::vector<unsigned short>{0, 22, 7, 9, 8}));
    std::string tp;
    unsigned int store = 0, alg = 0;
    std::vector<unsigned char> hashBack;
    ASSERT_EQ(Reparse(*message)->GetCertSigningRequest(tp, store, hashBack, alg), 0);
    EXPECT_EQ(tp, "CD");
    EXPECT_EQ(store, 0x100u);
    EXPECT_EQ(hashBack, hash);
    EXPECT_EQ(alg, 6u);
    // 65536 bytes is one more than a 16-bit length can express; it must be refused, since a
    // truncated length would read as 0.
    EXPECT_EQ(message->SetCertSigningRequest("CD", 1, std::vector<unsigned char>(65536, 1), 6),
              TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);

    const std::vector<unsigned char> signature(70, 0x31);
    ASSERT_EQ(message->SetCertSigningResponse(signature, info), 0);
    EXPECT_EQ(Types(*message), (std::vector<unsigned short>{0, 9, 22}));
    std::vector<unsigned char> signatureBack;
    ASSERT_EQ(Reparse(*message)->GetCertSigningResponse(signatureBack, back), 0);
    EXPECT_EQ(signatureBack, signature);

    // Server certificate: the PKCS#7 bytes in the block of attribute 22.
    const std::vector<unsigned char> pkcs7 = {0x30, 0x82, 0x01};
    ASSERT_EQ(message->SetServerCertRequest("gw.example", pkcs7), 0);
    // The server name has a terminating zero in its attribute, while the certificate bytes sit in
    // the block as entry type 3 with length 3 and are stored unchanged.
    EXPECT_EQ(msgbytes::PayloadHex(*message), msgbytes::EncryptedAttribute(0, "0600") +
                                                  msgbytes::EncryptedAttribute(21, "67772E6578616D706C6500") +
                                                  msgbytes::EncryptedAttribute(22, "00030003308201"));
    std::string server;
    std::vector<unsigned char> pkcs7Back;
    ASSERT_EQ(Reparse(*message)->GetServerCertRequest(server, pkcs7Back), 0);
    EXPECT_EQ(server, "gw.example");
    EXPECT_EQ(pkcs7Back, pkcs7);

    // Aggregate-authentication certificate.
    ASSERT_EQ(message->SetAggAuthCertThumbprintRequest(), 0);
    EXPECT_EQ(Types(*message), (std::vector<unsigned short>{0}));
    ASSERT_EQ(message->SetAggAuthCertThumbprintResponse(info), 0);
    CCertificateInfoTlv aggBack;
    ASSERT_EQ(aggBack.SetKSPName("old"), 0);
    ASSERT_EQ(Reparse(*message)->GetAggAuthCertThumbprintResponse(aggBack), 0);
    EXPECT_FALSE(aggBack.HasKSPName());  // the caller's block is cleared first
    // Starts with other text so that only a real read can produce the expected thumbprint.
    std::string aggThumbprint = "stale";
    EXPECT_EQ(Reparse(*message)->getAggAuthCertThumbprint(aggThumbprint), 0);
    EXPECT_EQ(aggThumbprint, "AB");

    ASSERT_EQ(message->SetAggAuthCertThumbprintFailureResponse(-3), 0);
    long status = 0;
    EXPECT_EQ(Reparse(*message)->GetAggAuthCertThumbprintFailureResponse(status), 0);
    EXPECT_EQ(status, -3);
}

// Four kinds share one failure layout: the kind, then attribute 17 with the status. The table
// pairs each setter with its getter and the kind bytes it must write.
TEST_F(UserAuthenticationTlvTest, FailureResponsesOfEachKind)
{
    using Set = long (UserAuthenticationTlv::*)(long);
    using Get = long (UserAuthenticationTlv::*)(long&) const;
    struct Case {
        Set set;
        Get get;
        const char* kind;
    } cases[] = {
        {&UserAuthenticationTlv::SetAggAuthFailureResponse, &UserAuthenticationTlv::GetAggAuthFailureResponse,
         "0100"},
        {&UserAuthenticationTlv::SetCertThumbprintFailureResponse,
         &UserAuthenticationTlv::GetCertThumbprintFailureResponse, "0300"},
        {&UserAuthenticationTlv::SetCertSigningFailureResponse,
         &UserAuthenticationTlv::GetCertSigningFailureResponse, "0400"},
        {&UserAuthenticationTlv::SetServerCertResponse, &UserAuthenticationTlv::GetServerCertResponse,
         "0600"},
    };
    for (const Case& c : cases) {
        auto message = NewReply();
        ASSERT_EQ(((*message).*c.set)(0xFE110002L), 0);
        // 0xFE110002 has its top 32-bit bit set. Stored as a 64-bit value it ends in four zero
        // bytes; had it passed through a signed 32-bit type, those would be FF and the value read
        // back would be negative.
        EXPECT_EQ(msgbytes::PayloadHex(*message), msgbytes::EncryptedAttribute(0, c.kind) +
                                                      msgbytes::EncryptedAttribute(17, "020011FE00000000"));
        long status = 0;
        // The parsed message is a temporary that lives until the end of the full expression, long
        // enough for the getter to run on it.
        EXPECT_EQ(((*Reparse(*message)).*c.get)(status), 0) << c.kind;
        EXPECT_EQ(status, 0xFE110002L);
    }
}

// Stands outside the fixture because it uses the real encryptor, which the counting statistics do
// not cover.
TEST(UserAuthenticationTlvRealCrypt, EapRequestRoundTripUnderTheSessionKey)
{
    // Declared before the messages, so it is destroyed after them and stays in place for both
    // encrypting and decrypting.
    ScopedSessionKey key;
    ASSERT_EQ(key.result(), 0);
    long rc = -1;
    UserAuthenticationTlv request(rc, msgbytes::AgentRequest(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(request.SetEapCredentialsRequest("Enter PIN", "alice", "hunter2", "hunter2"), 0);
    const std::vector<unsigned char> frame = msgbytes::FrameBytesOf(request);
    const std::string secret = "hunter2";
    EXPECT_EQ(std::search(frame.begin(), frame.end(), secret.begin(), secret.end()), frame.end());

    framebytes::ReceivedFrame received(frame);
    UserAuthenticationTlv parsed(rc, received.get(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(parsed.IsTypeEapCredentials());
    std::string message, identity, password, verify;
    ASSERT_EQ(parsed.GetEapCredentialsRequest(message, identity, password, verify), 0);
    EXPECT_EQ(message, "Enter PIN");
    EXPECT_EQ(identity, "alice");
    EXPECT_EQ(password, "hunter2");
    EXPECT_EQ(verify, "hunter2");
}
