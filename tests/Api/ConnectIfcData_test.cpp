/*
 * Exercises the connect record through its public interface: defaults, numbered outcome types,
 * host and token parsing, response trimming, credentials, addresses, the posture event, reset, and
 * signing of multi-certificate challenges. Each test builds its own record, so no state passes
 * between tests. Setters are checked through the matching getters, and some tests look beyond the
 * record, at captured log records, at raw string buffers after a reset, or at the openssl tool's
 * verdict on a signature. The last test shares one record between two threads and checks that
 * reads give whole values.
 */
#include "Api/ConnectIfcData.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ProxyIfc.h"
#include "Api/xml/AggAuth.h"
#include "Common/TLV/ConnectIfcDataTLV.h"
#include "CommonCrypt/Certificates/FileCertificate.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"
#include "support/ScopedSessionKey.h"
#include "support/ScopedTempDir.h"

namespace {

// The value is 55 characters, too long for the inline buffer of the common std::string
// implementations, so it lives on the heap. The reset test depends on this when it reads the old
// buffer through a saved pointer.
const std::string kLongCookie = "webvpn=0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

TEST(ConnectIfcDataTest, NewRecordDefaults)
{
    ConnectIfcData r;
    EXPECT_EQ(ContentType_Unknown, r.getContentType());
    EXPECT_EQ(Operation_Get, r.getOpcode());
    EXPECT_EQ(VPN_TUNNEL_SCOPE_UNSET, r.m_tunnelScope);
    EXPECT_TRUE(r.m_usePrimaryAddress);
    EXPECT_EQ(PROTOCOL_TYPE_SSL, r.m_protocolType);
    EXPECT_EQ("Contact your IT administrator for more assistance.", r.getRvdErrorText());
    EXPECT_EQ("Contact your IT administrator for more assistance.", r.getScoutletText());
    // With no poll time set the record already reports expiry, so a poller has to set one before
    // it asks.
    EXPECT_TRUE(r.isSsoAuthPollTimeExpired());
    r.setSsoAuthPollExpireTime(10000);
    EXPECT_FALSE(r.isSsoAuthPollTimeExpired());
}

// The outcome names keep the numbers the connect-data message carries, and
// each number its log text; the numbers without a text read "undefined".
TEST(ConnectIfcDataTest, ResponseTypesKeepTheirNumbersAndTexts)
{
    // The numbers are written out beside the enumerators, so inserting or reordering an enumerator
    // fails here instead of silently shifting the values on the wire.
    const struct {
        ResponseType type;
        unsigned int number;
        const char* text;
    } cases[] = {
        {ResponseType_Failed, 0, "failed"},
        {ResponseType_Connected, 1, "connected"},
        {ResponseType_RequestClientCert, 2, "request client cert"},
        {ResponseType_RequestClientCertPin, 3, "request client cert pin"},
        {ResponseType_RequestProxyAuth, 4, "request proxy auth"},
        {ResponseType_UserAuthenticated, 5, "user authenticated"},
        {ResponseType_DownloaderSuccess, 6, "downloader success"},
        {ResponseType_UpdateFileSuccess, 7, "update file success"},
        {ResponseType_RvdStubSuccess, 8, "RVD stub success"},
        {ResponseType_RvdFailed, 9, "RVD failed"},
        {ResponseType_RvdTokenValid, 10, "RVD token valid"},
        {ResponseType_RvdEventFired, 11, "RVD event fired"},
        {ResponseType_RvdBypassSuccess, 12, "RVD bypass success"},
        {ResponseType_HostUnreachable, 13, "host unreachable"},
        {ResponseType_ServerCertError, 14, "server cert error"},
        {ResponseType_ProcessingError, 15, "undefined"},
        {ResponseType_HttpsNotAllowed, 16, "undefined"},
        {ResponseType_UntrustedHttps, 17, "undefined"},
        {ResponseType_ServerCertRejected, 18, "undefined"},
        {ResponseType_NotSupportedByProfile, 19, "not supported by profile settings"},
        {ResponseType_DnsResolutionFailed, 20, "DNS resolution failed"},
        {ResponseType_NoSourceAddress, 21, "no acceptable source address available"},
        {ResponseType_Ipv6NotSupported, 22, "IPv6 connnection not supported"},
        {ResponseType_NoNetworkConnectivity, 23, "no network connectivity"},
        {ResponseType_InternalError, 24, "internal error"},
        {ResponseType_CaptivePortal, 25, "Captive Portal detected"},
        {ResponseType_LocalProxyNotAllowed, 26, "local proxy connection not allowed"},
        {ResponseType_AuthPending, 27, "Waiting for the authentication."},
        {ResponseType_MultiCertRequest, 28, "undefined"},
        {ResponseType_SslHandshakeFailed, 30, "undefined"},
        {ResponseType_SignHashFailed, 31, "undefined"},
        {ResponseType_NoAgentAnswer, 32, "undefined"},
        {ResponseType_ConnectAlreadyPending, 33, "connect already pending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(c.number, static_cast<unsigned int>(c.type));
        EXPECT_STREQ(c.text, ConnectIfcData::GetResponseTypeString(c.type));
    }
    // 29 is the gap between 28 and 30 in the table, and 34 lies one past its last entry. Both must
    // get the fallback text, so the lookup can't index by number without a range check.
    EXPECT_STREQ("undefined", ConnectIfcData::GetResponseTypeString(static_cast<ResponseType>(29)));
    EXPECT_STREQ("undefined", ConnectIfcData::GetResponseTypeString(static_cast<ResponseType>(34)));
}

TEST(ConnectIfcDataTest, HostAndUrlFragmentsCarryThePostureToken)
{
    struct {
        const char* text;
        const char* host;  // null: peerUrl unchanged ("keep")
        // "old" means the token seeded before the call survived it.
        const char* token;
    } cases[] = {
        {"10.1.1.1#x=1#rvdtoken=TOK42", "10.1.1.1", "TOK42"},
        {"gw#foo", "gw", "old"},
        {"gw#xrvdtoken=T", "gw", "old"},
        {"", nullptr, "old"},
    };
    // Both setters must parse alike, so every case runs through each of them.
    for (bool viaHost : {true, false}) {
        for (const auto& c : cases) {
            ConnectIfcData r;
            r.setHost("keep");
            // Seeds the token. The next call restores a known host and, having no fragment, leaves
            // the token alone, so each case starts from host "keep" and token "old".
            r.setHost("#rvdtoken=old");
            r.setHost("keep");
            viaHost ? r.setHost(c.text) : r.setURL(c.text);
            EXPECT_EQ(c.host ? c.host : "keep", r.getHost()) << c.text << viaHost;
            EXPECT_EQ(c.token, r.getRVDToken()) << c.text << viaHost;
        }
    }
}

TEST(ConnectIfcDataTest, ResponseStringTrimmedAndNeverLoggedWhole)
{
    const std::string body = "<?xml version=\"1.0\"?><config-auth><session-token>SECRETTOKEN</session-token>";
    ScopedLogCapture capture;
    ConnectIfcData r;
    // The three characters before the first '<' must be dropped from the stored text, and the
    // mismatch reported exactly once without quoting the response.
    r.setResponseString("abc" + body);
    EXPECT_EQ(body, r.getResponseString());
    size_t errors = 0;
    for (const LogRecord& rec : capture.logger().Records()) {
        EXPECT_EQ(std::string::npos, rec.text.find("SECRETTOKEN")) << rec.text;
        EXPECT_EQ(std::string::npos, rec.text.find("config-auth")) << rec.text;
        // The comparison yields 0 or 1, so the sum counts the matching records.
        errors += rec.text.find("Incorrectly constructed response string") != std::string::npos;
    }
    EXPECT_EQ(1u, errors);
    // The logged length is that of the text as received, the three stray characters included.
    EXPECT_TRUE(capture.logger().Contains(std::to_string(body.size() + 3)));

    r.setResponseString("no markup at all");
    EXPECT_EQ("", r.getResponseString());
    // Once the record is marked Connected, the same input is stored untouched, so the order of
    // setting the type and the response matters.
    r.setResponseType(ResponseType_Connected);
    r.setResponseString("abc" + body);
    EXPECT_EQ("abc" + body, r.getResponseString());
}

TEST(ConnectIfcDataTest, MaskHidesEverySessionSecret)
{
    // Repeated elements are each masked, while a self-closed element has no value to hide and
    // stays as it is.
    EXPECT_EQ(
        "<a><session-token>****</session-token><session-token>****</session-token><session-id/>",
        AggAuth::Mask("<a><session-token>t1</session-token><session-token>t2</session-token><session-id/>"));
    EXPECT_EQ("<session-id>****</session-id>", AggAuth::Mask("<session-id>abc</session-id>"));
}

TEST(ConnectIfcDataTest, OperationCredentialsAndAddresses)
{
    ConnectIfcData r;
    // A rejected operation must leave the previous one in place.
    EXPECT_FALSE(r.setOpcode(static_cast<Operation>(3)));
    EXPECT_EQ(Operation_Get, r.getOpcode());
    EXPECT_TRUE(r.setOpcode(Operation_Post));
    r.addCredential("username", "a");
    r.addCredential("username", "b");
    // A second value under the same name doesn't replace the first, and a missing name reads as an
    // empty string.
    EXPECT_STREQ("a", r.getCredentialValue("username").c_str());
    EXPECT_STREQ("", r.getCredentialValue("missing").c_str());

    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, r.updateHostAddresses("", "10.0.0.2"));
    EXPECT_STREQ("0.0.0.0", const_cast<CIPAddr&>(r.getPrimaryAddress()).getIPAddrStr());
    // The primary address is stored even though the secondary fails to parse, so an error return
    // doesn't mean the record is unchanged.
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, r.updateHostAddresses("10.0.0.1", "xyz"));
    EXPECT_STREQ("10.0.0.1", const_cast<CIPAddr&>(r.getPrimaryAddress()).getIPAddrStr());
    EXPECT_EQ(0, r.updateHostAddresses("10.0.0.1", "2001:db8::1"));
    EXPECT_STREQ("2001:DB8::1", const_cast<CIPAddr&>(r.getSecondaryAddress()).getIPAddrStr());
}

TEST(ConnectIfcDataTest, PostureEventStaysWithItsRecord)
{
    ConnectIfcData r;
    EXPECT_FALSE(r.createRVDEvent());  // no token
    r.setHost("gw#rvdtoken=abc");
    EXPECT_EQ(0u, r.getRVDEventName().find("Local\\"));
    // Six characters for the "Local\" prefix and 40 for the rest, although the token "abc" has
    // only three.
    EXPECT_EQ(6u + 40u, r.getRVDEventName().size());
    ASSERT_TRUE(r.createRVDEvent());
    CCEvent* event = r.getRVDEvent();
    {
        // A copy starts without the event, and its destruction at the end of this block must leave
        // the original's event in place.
        ConnectIfcData copy(r);
        EXPECT_EQ(nullptr, copy.getRVDEvent());
    }
    EXPECT_EQ(event, r.getRVDEvent());
    // A second create fails and also drops the event held so far, so false can't be read as "the
    // old event is still there".
    EXPECT_FALSE(r.createRVDEvent());
    EXPECT_EQ(nullptr, r.getRVDEvent());
}

TEST(ConnectIfcDataTest, ResetWipesSecretsAndKeepsLogoutState)
{
    ConnectIfcData r;
    r.setAuthCookie(kLongCookie);
    // The leading '<' keeps the response from being trimmed as text before the markup.
    r.setResponseString("<" + kLongCookie + ">");
    r.setSsoLogoutFields("https://idp/logout", "https://idp/done", "external");
    r.setServerCertThumbprint("AB12");
    // Pointers and sizes are taken before the reset because the sizes are zero afterwards. This
    // works only while the getters return references to the record's own strings; a returned copy
    // would leave the pointers dangling.
    const char* cookie = r.getAuthCookie().data();
    size_t cookieSize = r.getAuthCookie().size();
    const char* response = r.getResponseString().data();
    size_t responseSize = r.getResponseString().size();
    r.reset();
    // The emptied strings keep their buffers, so the old bytes can be read.
    EXPECT_EQ(std::string(cookieSize, '\0'), std::string(cookie, cookieSize));
    EXPECT_EQ(std::string(responseSize, '\0'), std::string(response, responseSize));
    EXPECT_EQ("", r.getAuthCookie());
    std::string logoutUrl;
    std::string finalLogoutUrl;
    std::string browserMode;
    r.getSsoLogoutFields(logoutUrl, finalLogoutUrl, browserMode);
    EXPECT_EQ("https://idp/logout", logoutUrl);
    EXPECT_EQ("https://idp/done", finalLogoutUrl);
    EXPECT_EQ("external", browserMode);
    EXPECT_EQ("AB12", r.getServerCertThumbprint());
}

TEST(ConnectIfcDataTest, MultiCertSignatureVerifiesWithOpenssl)
{
    ScopedTempDir dir;
    // -nodes leaves the key unencrypted, so neither openssl nor the signing code needs a
    // passphrase.
    judge::Result made =
        judge::Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.file("k.pem"),
                    "-out", dir.file("c.pem"), "-subj", "/CN=multi", "-days", "5"},
                   "");
    ASSERT_EQ(0, made.exitStatus);
    judge::Result pub = judge::Run({"openssl", "pkey", "-in", dir.file("k.pem"), "-pubout"}, "");
    ASSERT_TRUE(WriteFileBytes(dir.file("pub.pem"), pub.out));
    std::string pem = ReadFileBytes(dir.file("c.pem"));
    // The BIO reads straight from the string's memory without copying it, so pem must stay alive
    // and unchanged until the BIO is freed.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // Starting at -1 makes the check below fail if the constructor leaves the code unset.
    long rc = -1;
    CFileCertificate cert(rc, CERT_STORE_PEM_FILE_USER, x509, dir.file("c.pem"), dir.file("k.pem"));
    // The caller's reference goes before the signing, so the certificate object can't rely on it.
    X509_free(x509);
    ASSERT_EQ(0, rc);
    CertObj obj(&cert, CertType_Client, false);

    ConnectIfcData r;
    std::string signature;
    r.m_multiCertRequestData = "challenge-data-from-gateway";
    // The challenge is set but no hash algorithm is, which must be refused rather than replaced by
    // a default.
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, r.HashAndSignMultiCertRequestData(&obj, signature));
    r.m_hashAlgorithm = HASH_ALG_SHA384;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, r.HashAndSignMultiCertRequestData(nullptr, signature));
    ASSERT_EQ(0, r.HashAndSignMultiCertRequestData(&obj, signature));
    // The base64 text is broken after every 64 characters. A 2048-bit RSA signature is 256 bytes,
    // or 344 base64 characters, so line breaks fall at 64, 129, 194, 259 and 324.
    for (size_t at = 64; at < signature.size(); at += 65) {
        EXPECT_EQ('\n', signature[at]);
    }
    // The signature may end without a line break, and openssl's line-based decoder expects its
    // last line to be closed.
    ASSERT_TRUE(WriteFileBytes(dir.file("sig.b64"), signature + "\n"));
    ASSERT_TRUE(WriteFileBytes(dir.file("data"), r.m_multiCertRequestData));
    ASSERT_EQ(0,
              judge::Run({"openssl", "base64", "-d", "-in", dir.file("sig.b64"), "-out", dir.file("sig")}, "")
                  .exitStatus);
    // The check uses just the public key and the raw challenge, so it doesn't depend on the
    // signing code being tested.
    judge::Result verified = judge::Run({"openssl", "dgst", "-sha384", "-verify", dir.file("pub.pem"),
                                         "-signature", dir.file("sig"), dir.file("data")},
                                        "");
    EXPECT_EQ(0, verified.exitStatus) << verified.out;
}

// The posture library's callback writes while the connect thread reads.
TEST(ConnectIfcDataConcurrency, PostureFieldsUnderTheSharedLock)
{
    ConnectIfcData r;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            r.setScoutletText(i % 2 ? "scanning endpoint" : "checking");
            // The remainder keeps the state between 0 and 4, the range the reader checks.
            r.setRVDApiState(static_cast<RVDApiStateType>(i % 5));
            r.setCertAuthTimedOut(i % 2 == 0);
            r.setRvdErrorText("error " + std::to_string(i));
            i % 2 ? r.setUseRvdApi() : r.clearUseRvdApi();
        }
        stop = true;
    });
    size_t reads = 0;
    // The second condition forces at least one pass even if the writer finishes before this loop
    // starts.
    while (!stop || reads == 0) {
        std::string text = r.getScoutletText();
        // A text caught halfway through a write would match none of the three whole values.
        EXPECT_TRUE(text == "checking" || text == "scanning endpoint" ||
                    text == ConnectIfcData::DefaultPostureText);
        EXPECT_LT(static_cast<unsigned int>(r.getRVDApiState()), 5u);
        (void)r.isCertAuthTimedOut();
        (void)r.getUseRvdApi();
        // The first character must be the 'e' of "error N" or the 'C' of the default text; an
        // empty string gives npos and fails too.
        EXPECT_EQ(0u, r.getRvdErrorText().find_first_of("eC"));
        ++reads;
    }
    // Joining first ensures that no late write can replace the defaults the reset restores.
    writer.join();
    r.reset();
    EXPECT_EQ(ConnectIfcData::DefaultPostureText, r.getScoutletText());
    EXPECT_EQ(RVDApiState_None, r.getRVDApiState());
}

}  // namespace
