// The connection record's round trip through the connect-data message, with
// the real session-key value encryption on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/ProxyIfc.h"
#include "Common/TLV/ConnectIfcDataTLV.h"
#include "CommonCrypt/Certificates/FileCertificate.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"
#include "support/ScopedSessionKey.h"

namespace {

// Checks that a connection record written into a connect-data message, turned into frame bytes and
// parsed again gives the same values on the other side. Travel() runs the whole path from record
// to record, while Receive() does only the second half, so a test can also feed it a message built
// attribute by attribute. Both sides encrypt and decrypt with the one session key that the fixture
// holds. The tests cover the full record, absent attributes, a partly filled proxy, and input that
// makes the reading or the writing stop early.
class ConnectIfcDataMessage : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs its encryption checks
    // without a usable session key.
    void SetUp() override { ASSERT_EQ(0, m_key.result()); }

    // Builds an empty outgoing message that encrypts through CDataCrypt. The result code starts at
    // -1, so a constructor that left it untouched would fail the check as well. The check is an
    // EXPECT because gtest's ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    std::unique_ptr<CConnectIfcDataTLV> NewMessage()
    {
        long rc = -1;
        std::unique_ptr<CConnectIfcDataTLV> m(
            new CConnectIfcDataTLV(rc, CIpcResponseInfo::MainCallbackToken(), &CDataCrypt::CreateDataCrypt));
        EXPECT_EQ(0, rc);
        return m;
    }

    // What the agent link does: the message goes over the wire and is parsed
    // into a fresh record.
    long Travel(ConnectIfcData& source, ConnectIfcData& target, std::vector<unsigned char>* wire = nullptr)
    {
        std::unique_ptr<CConnectIfcDataTLV> out = NewMessage();
        EXPECT_EQ(0, source.populateTlvFromData(*out));
        return Receive(*out, target, wire);
    }

    // Returns the result of populateDataFromTlv() instead of asserting on it, so a test can expect
    // a failure. The optional wire argument gets a copy of the frame as sent, before any parsing.
    long Receive(CConnectIfcDataTLV& out, ConnectIfcData& target, std::vector<unsigned char>* wire = nullptr)
    {
        std::vector<unsigned char> frame = msgbytes::FrameBytesOf(out);
        if (wire != nullptr) {
            *wire = frame;
        }
        // Declared before the message that is parsed from it, so it is destroyed after that
        // message and the bytes stay valid throughout the parse.
        framebytes::ReceivedFrame received(frame);
        long rc = -1;
        CConnectIfcDataTLV in(rc, received.get(), &CDataCrypt::CreateDataCrypt);
        EXPECT_EQ(0, rc);
        return target.populateDataFromTlv(in);
    }

    // gtest makes a new fixture object for each test, so the key's lifetime is one test and covers
    // both directions of a round trip.
    ScopedSessionKey m_key;
};

// Gives the source distinctive values, so that a field that is dropped or swapped with another
// shows up as a mismatch in the target.
TEST_F(ConnectIfcDataMessage, EveryCarriedFieldSurvivesTheRoundTrip)
{
    ConnectIfcData s;
    // Needs all 64 bits: if the message carried only the lower half, 0x87654321 would come back
    // and the comparison would fail.
    s.m_connectMessageResult = 0x7FEDCBA987654321L;
    s.m_pid = 4242;
    s.setLastError("last error", 5);
    s.setConfigCookie("cfg-cookie");
    s.setAuthCookie("auth-cookie-secret");
    s.setResponseType(ResponseType_Connected);
    s.setResponseString("<config-auth/>");
    s.setCertMatchPattern("match*");
    s.setEnrollmentCAHref("https://ca/enroll");
    s.setOpcode(Operation_Post);
    s.setServerCertThumbprint("SERVERHASH");
    s.setClientCertThumbprint("CLIENTHASH");
    s.m_clientAuthCertNeeded = true;
    s.setHost("gw.example:8443");
    s.setLocation("/auth/path");
    s.setOrigURL("https://orig.example/start");
    ASSERT_EQ(0, s.updateHostAddresses("192.0.2.7", "2001:db8::9"));
    s.m_usePrimaryAddress = false;
    s.m_tunnelScope = VPN_TUNNEL_SCOPE_MANAGEMENT;
    s.setCachedProxyString("PROXY px:1");
    s.setGroupURLCookie("group-cookie");
    s.addCredential("username", "u1");
    s.addCredential("password", "pw-secret");
    s.setContentType(ContentType_Pkcs12);
    // Starts and ends with a zero byte and has 0xFE and 0xFF inside. Code that treated it as a
    // string would see length 0 instead of 6.
    const unsigned char blob[] = {0, 1, 2, 0xFE, 0xFF, 0};
    s.setResponseBlob(blob, sizeof(blob));
    s.setDestFilePath("/tmp/dest");
    s.m_rvdToken = "tok";
    s.m_rvdTicket = "ticket";
    s.m_rvdStubUrl = "https://stub";
    s.m_rvdStartUrl = "https://start";
    s.setRVDTokenVerified();
    s.setProcessedRVDData();
    s.setVerifyRVDTokenOnly();
    s.setRVDEventFired();
    // The record is given this raw pointer through setProxy() below, and the test does not delete
    // it afterwards.
    ProxyIfc* proxy = new ProxyIfc(Proxy_NTLM, true);
    proxy->setProxyHost("px");
    proxy->setProxyPort("3128");
    proxy->setProxyRealm("realm");
    proxy->setProxyMessage("proxy says");
    proxy->setProxyUser("puser");
    proxy->setProxyPswd("ppass-secret");
    proxy->setProxyAuthority("PDOM");
    s.setProxy(proxy);
    s.m_protocolType = PROTOCOL_TYPE_IPSEC;
    s.m_protocolVersion = PROTOCOL_VERSION_TLS_1_2;
    s.m_ikeAuthMethod = USER_AUTH_METHOD_EAP_MD5;
    s.m_ikeIdentity = "ike-id";
    s.m_aggAuthRequest = "<config-auth>req</config-auth>";
    s.m_aggAuthFlag = "1";
    s.m_startBeforeLogon = true;
    s.m_strapPublicKey = "strap";
    s.m_strapDhPublicKey = "strap-dh";
    s.m_gatewayFriendlyName = "Friendly GW";

    ConnectIfcData t;
    // Preset to a different value, so that the 4242 expected below can only come from the message.
    t.m_pid = 1;
    std::vector<unsigned char> wire;
    ASSERT_EQ(0, Travel(s, t, &wire));
    // Looks for the plain text of the sensitive values in the raw frame; std::search returns the
    // end iterator when there is no match. The same four values are read back from the target
    // further down, so their absence here means they were encrypted and not simply left out.
    for (const std::string secret : {"auth-cookie-secret", "pw-secret", "ppass-secret", "puser"}) {
        EXPECT_EQ(wire.end(), std::search(wire.begin(), wire.end(), secret.begin(), secret.end())) << secret;
    }

    EXPECT_EQ(s.m_connectMessageResult, t.m_connectMessageResult);
    EXPECT_EQ(4242, t.m_pid);
    EXPECT_EQ("last error", t.getLastError());
    EXPECT_EQ("cfg-cookie", t.getConfigCookie());
    EXPECT_EQ("auth-cookie-secret", t.getAuthCookie());
    EXPECT_EQ("<config-auth/>", t.getResponseString());
    EXPECT_EQ("match*", t.getCertMatchPattern());
    EXPECT_EQ("https://ca/enroll", t.getEnrollmentCAHref());
    EXPECT_EQ(ResponseType_Connected, t.getResponseType());
    EXPECT_EQ(Operation_Post, t.getOpcode());
    EXPECT_EQ("SERVERHASH", t.getServerCertThumbprint());
    EXPECT_EQ("CLIENTHASH", t.getClientCertThumbprint());
    EXPECT_TRUE(t.m_clientAuthCertNeeded);
    // The host was set as gw.example:8443, but getHost() on the target gives the name without the
    // port, so the whole URL is compared with the source too.
    EXPECT_EQ(s.getURL(), t.getURL());
    EXPECT_EQ("gw.example", t.getHost());
    EXPECT_EQ("/auth/path", t.getLocation());
    EXPECT_EQ(s.getOrigURL(), t.getOrigURL());
    EXPECT_STREQ("192.0.2.7", const_cast<CIPAddr&>(t.getPrimaryAddress()).getIPAddrStr());
    // The address went in as 2001:db8::9 and reads back with upper-case hex digits, so callers
    // must not compare it with the original text byte for byte.
    EXPECT_STREQ("2001:DB8::9", const_cast<CIPAddr&>(t.getSecondaryAddress()).getIPAddrStr());
    EXPECT_FALSE(t.m_usePrimaryAddress);
    EXPECT_EQ(VPN_TUNNEL_SCOPE_MANAGEMENT, t.m_tunnelScope);
    EXPECT_EQ("PROXY px:1", t.getCachedProxyString());
    EXPECT_EQ("group-cookie", t.getGroupURLCookie());
    std::list<std::string> names;
    t.getCredentialNames(names);
    // The credentials were added as username, then password, but are listed the other way round:
    // the order of adding is not kept.
    EXPECT_EQ((std::list<std::string>{"password", "username"}), names);
    EXPECT_STREQ("pw-secret", t.getCredentialValue("password").c_str());
    EXPECT_STREQ("u1", t.getCredentialValue("username").c_str());
    EXPECT_EQ(ContentType_Pkcs12, t.getContentType());
    // Must be fatal: with a shorter blob in the target, the std::equal below would read past its
    // end.
    ASSERT_EQ(sizeof(blob), t.getResponseBlobLength());
    EXPECT_TRUE(std::equal(blob, blob + sizeof(blob), t.getResponseBlob()));
    EXPECT_EQ("/tmp/dest", t.getDestFilePath());
    EXPECT_TRUE(t.hasRVDData());
    EXPECT_EQ("tok", t.m_rvdToken);
    EXPECT_EQ("ticket", t.m_rvdTicket);
    EXPECT_EQ("https://stub", t.m_rvdStubUrl);
    EXPECT_EQ("https://start", t.m_rvdStartUrl);
    EXPECT_TRUE(t.isRVDTokenVerified());
    EXPECT_TRUE(t.getProcessedRVDData());
    EXPECT_TRUE(t.getVerifyRVDTokenOnly());
    EXPECT_TRUE(t.hasRVDEventFired());
    ASSERT_TRUE(t.hasProxy());
    // Held in a local so that the proxy object outlives all the checks on it; the ASSERT before it
    // guards the dereferences.
    std::unique_ptr<ProxyIfc> tp = t.getProxy();
    EXPECT_EQ("px", tp->getProxyHost());
    EXPECT_EQ("3128", tp->getProxyPort());
    EXPECT_EQ("realm", tp->getProxyRealm());
    EXPECT_EQ("proxy says", tp->getProxyMessage());
    EXPECT_EQ(Proxy_NTLM, tp->getProxyType());
    // Reads false although the source proxy was constructed with true as its second argument.
    EXPECT_FALSE(tp->isAgentRequest());
    EXPECT_STREQ("puser", tp->getProxyUser().c_str());
    EXPECT_STREQ("ppass-secret", tp->getProxyPswd().c_str());
    EXPECT_STREQ("PDOM", tp->getProxyAuthority().c_str());
    EXPECT_EQ(PROTOCOL_TYPE_IPSEC, t.m_protocolType);
    EXPECT_EQ(PROTOCOL_VERSION_TLS_1_2, t.m_protocolVersion);
    EXPECT_EQ(USER_AUTH_METHOD_EAP_MD5, t.m_ikeAuthMethod);
    EXPECT_EQ("ike-id", t.m_ikeIdentity);
    EXPECT_EQ("<config-auth>req</config-auth>", t.m_aggAuthRequest);
    EXPECT_EQ("1", t.m_aggAuthFlag);
    EXPECT_TRUE(t.m_startBeforeLogon);
    EXPECT_EQ("strap", t.m_strapPublicKey);
    EXPECT_EQ("strap-dh", t.m_strapDhPublicKey);
    EXPECT_EQ("Friendly GW", t.m_gatewayFriendlyName);

    // A copy (what the agent link maps) goes out with the uncarried defaults.
    ConnectIfcData copy(s);
    ConnectIfcData fromCopy;
    ASSERT_EQ(0, Travel(copy, fromCopy));
    // The source had true here, a fired RVD event, IPsec and the identity ike-id. After copying,
    // these go out as false, false, SSL and an empty string.
    EXPECT_FALSE(fromCopy.m_clientAuthCertNeeded);
    EXPECT_FALSE(fromCopy.hasRVDEventFired());
    EXPECT_EQ(PROTOCOL_TYPE_SSL, fromCopy.m_protocolType);
    EXPECT_EQ("", fromCopy.m_ikeIdentity);
    // The proxy, in contrast, is copied along with its credentials, and the password still
    // decrypts on the far side.
    EXPECT_STREQ("ppass-secret", fromCopy.getProxy()->getProxyPswd().c_str());
}

TEST_F(ConnectIfcDataMessage, AbsentAttributesReadZero)
{
    // An answer with only a response type: operation and content type read
    // 0 like every absent 16-bit value, not the reset values GET (1) and
    // unknown (4); no proxy host, no proxy.
    std::unique_ptr<CConnectIfcDataTLV> out = NewMessage();
    ASSERT_EQ(0, out->SetResponseType(ResponseType_Connected));
    ConnectIfcData t;
    // The target is filled with a proxy and non-zero values first, which shows that reading a
    // message overwrites or clears old contents instead of merging with them.
    t.setProxy(new ProxyIfc(Proxy_Basic, false));
    t.setOpcode(Operation_Post);
    t.setContentType(ContentType_Xml);
    ASSERT_EQ(0, Receive(*out, t));
    EXPECT_EQ(0u, static_cast<unsigned>(t.getOpcode()));
    EXPECT_EQ(0u, static_cast<unsigned>(t.getContentType()));
    EXPECT_EQ(ResponseType_Connected, t.getResponseType());
    EXPECT_FALSE(t.hasProxy());
    EXPECT_STREQ("0.0.0.0", const_cast<CIPAddr&>(t.getPrimaryAddress()).getIPAddrStr());
}

// An empty proxy message comes back as the default prompt text, and a missing password as an empty
// string, while the user name is kept.
TEST_F(ConnectIfcDataMessage, ProxyWithoutPasswordOrMessage)
{
    ConnectIfcData s;
    ProxyIfc* proxy = new ProxyIfc(Proxy_Basic, false);
    proxy->setProxyHost("px");
    proxy->setProxyMessage("");
    proxy->setProxyUser("only-user");
    s.setProxy(proxy);
    std::unique_ptr<CConnectIfcDataTLV> out = NewMessage();
    ASSERT_EQ(0, s.populateTlvFromData(*out));
    unsigned char buffer[512];
    unsigned int length = sizeof(buffer);
    // An unset password is left out of the message altogether, not sent as an encrypted empty
    // value.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, out->GetProxyEnPassword(length, buffer));
    ConnectIfcData t;
    ASSERT_EQ(0, Receive(*out, t));
    ASSERT_TRUE(t.hasProxy());
    EXPECT_EQ("Please enter the requested proxy credentials.", t.getProxy()->getProxyMessage());
    EXPECT_STREQ("only-user", t.getProxy()->getProxyUser().c_str());
    EXPECT_STREQ("", t.getProxy()->getProxyPswd().c_str());
}

// Pins the order of reading: the URL is taken first, then the address fails, and the credentials
// are never reached even though they are well formed. A failed read therefore leaves the target
// partly filled.
TEST_F(ConnectIfcDataMessage, BadAddressStopsAfterTheUrls)
{
    std::unique_ptr<CConnectIfcDataTLV> out = NewMessage();
    ASSERT_EQ(0, out->SetPeerUrl("https://gw/"));
    // The setter accepts any text here; the address is only validated when the receiving record
    // reads it.
    ASSERT_EQ(0, out->SetPeerPrimaryIPAddress("xyz"));
    ASSERT_EQ(0, out->AddCredentialsName("username"));
    ASSERT_EQ(0, out->AddCredentialsValue("a"));
    ASSERT_EQ(0, out->SetCredentialsCount(1));
    // Has to exist before Receive() runs, since the expected line is logged during the read.
    ScopedLogCapture capture;
    ConnectIfcData t;
    EXPECT_NE(0, Receive(*out, t));
    EXPECT_EQ("gw", t.getHost());
    EXPECT_FALSE(t.hasCredentials());
    EXPECT_TRUE(capture.logger().Contains("invalid primary IP address xyz"));
}

// Names and values are separate lists that are paired by position, so username is sent once with a
// and once with b. The duplicate is not an error: the read returns 0 and a stays.
TEST_F(ConnectIfcDataMessage, RepeatedCredentialKeepsFirstAndStoreTypeFollowsCertificate)
{
    std::unique_ptr<CConnectIfcDataTLV> out = NewMessage();
    ASSERT_EQ(0, out->AddCredentialsName("username"));
    ASSERT_EQ(0, out->AddCredentialsValue("a"));
    ASSERT_EQ(0, out->AddCredentialsName("username"));
    ASSERT_EQ(0, out->AddCredentialsValue("b"));
    ASSERT_EQ(0, out->SetCredentialsCount(2));
    ConnectIfcData t;
    ASSERT_EQ(0, Receive(*out, t));
    EXPECT_STREQ("a", t.getCredentialValue("username").c_str());

    ConnectIfcData s;
    std::unique_ptr<CConnectIfcDataTLV> without = NewMessage();
    ASSERT_EQ(0, s.populateTlvFromData(*without));
    unsigned int store = 0;
    // Without a client certificate the store type is absent from the message, so a reader can tell
    // that from any real store value.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, without->GetClientCertStoreType(store));
    long rc = -1;
    CFileCertificate cert(rc, CERT_STORE_PEM_FILE_USER);
    CertObj obj(&cert, CertType_Client, false);
    s.setClientAuthCert(&obj);
    std::unique_ptr<CConnectIfcDataTLV> with = NewMessage();
    ASSERT_EQ(0, s.populateTlvFromData(*with));
    ASSERT_EQ(0, with->GetClientCertStoreType(store));
    EXPECT_EQ(static_cast<unsigned int>(CERT_STORE_PEM_FILE_USER), store);
}

// The record accepts the large blob, and the limit only takes effect when it is written into the
// message. The setter's error code is passed back unchanged by populateTlvFromData().
TEST_F(ConnectIfcDataMessage, OversizedResponseBytesStopTheWriting)
{
    ConnectIfcData s;
    // 65536 is one more than the largest value a 16-bit length can hold, 65535.
    std::vector<unsigned char> big(65536, 'x');
    s.setResponseBlob(big.data(), static_cast<unsigned int>(big.size()));
    ScopedLogCapture capture;
    std::unique_ptr<CConnectIfcDataTLV> out = NewMessage();
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, s.populateTlvFromData(*out));
    bool named = false;
    // One matching record is enough: once the failing setter's name is found, the flag stays true
    // for the rest of the loop.
    for (const LogRecord& r : capture.logger().Records()) {
        named = named || r.text.find("CConnectIfcDataTLV::SetDataBlobBuffer") != std::string::npos;
    }
    EXPECT_TRUE(named);
}

}  // namespace
