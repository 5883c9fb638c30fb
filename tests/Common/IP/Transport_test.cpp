/*
 * Exercises CTransport without any network library, through a subclass whose request methods are
 * stubs. The tests edit header lines, or set a peer URL, address and proxy, then call
 * PreparePeerUrlAndHeaderForRequest() and compare the resulting URL and header list. Order matters
 * there, because the prepare step works from what the transport holds at that moment. Other tests
 * cover the copied proxy and its encrypted credentials, the choice of proxy scheme, the mapping of
 * certificate errors and the opening of the download file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "Api/ProxyIfc.h"
#include "Common/IP/Transport.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ScopedSessionKey.h"
#include "support/ScopedTempDir.h"

namespace {

// The library-free base on its own: the abstract slots only count rebuilds.
class BareTransport : public CTransport {
public:
    long SendRequest() override { return CTRANSPORT_ERROR_NOT_IMPLEMENTED; }
    long Disconnect() override { return 0; }
    long SetGwpassCookie(const std::string&) override { return 0; }
    long OnRequestHeaderRemoved() override
    {
        // Counts the calls and returns a result the test chooses, so a test sees both whether a
        // removal caused a rebuild and what a failed one leads to.
        ++rebuilds;
        return rebuildResult;
    }
    void setResponse(const std::string& header) { m_responseHeader.set(header); }

    int rebuilds = 0;
    long rebuildResult = 0;
};

// Keeps only the text of each header, in list order, so that a test can compare the whole list at
// once and catch a line that is extra or misplaced.
std::list<std::string> Lines(const CTransport& transport)
{
    std::list<std::string> lines;
    for (const auto& header : transport.GetRequestHeaders()) {
        lines.push_back(header.first);
    }
    return lines;
}

TEST(TransportTest, RemovalsSparePersistentLinesAndOtherNames)
{
    BareTransport transport;
    transport.AddRequestHeader("X-A", "1", true);
    transport.AddRequestHeader("X-A", "2", false);
    transport.AddRequestHeader("Hostname", "h", false);
    transport.AddRequestHeader("x-a", "3", false);
    transport.clearRequestHeader("Accept", false);

    // "Host" is only a prefix of "Hostname", so nothing matches; the call still returns 0 but
    // triggers no rebuild.
    EXPECT_EQ(0, transport.RemoveRequestHeader("Host"));
    EXPECT_EQ(0, transport.rebuilds);
    // Only "X-A: 2" goes: "X-A: 1" is persistent, and "x-a: 3" differs in case, which counts as
    // another name.
    EXPECT_EQ(0, transport.RemoveRequestHeader("X-A"));
    EXPECT_EQ(1, transport.rebuilds);
    EXPECT_EQ((std::list<std::string>{"X-A: 1", "Hostname: h", "x-a: 3", "Accept:"}), Lines(transport));

    transport.AddRequestHeader("X-B", "1", false);
    transport.AddRequestHeader("X-B", "2", false);
    // Takes the later of the two lines, "X-B: 2", and leaves "X-B: 1".
    EXPECT_EQ(0, transport.RemoveLastFromRequestHeader("X-B"));
    EXPECT_EQ(2, transport.rebuilds);
    EXPECT_EQ("X-B: 1", Lines(transport).back());
    // The one X-A line left is persistent, so nothing is removed and the rebuild count stays at 2.
    EXPECT_EQ(0, transport.RemoveLastFromRequestHeader("X-A"));
    EXPECT_EQ(2, transport.rebuilds);

    EXPECT_EQ(0, transport.ReplaceRequestHeader("X-B", "new"));
    EXPECT_EQ("X-B: new", Lines(transport).back());
    const std::list<std::string> lines = Lines(transport);
    EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "X-B: 1"));

    // A failed rebuild is the caller's answer.
    ScopedLogCapture capture;
    transport.rebuildResult = CTRANSPORT_ERROR_UNEXPECTED;
    EXPECT_EQ(CTRANSPORT_ERROR_UNEXPECTED, transport.RemoveRequestHeader("X-B"));
}

struct PrepareCase {
    const char* url;
    const char* address;  // null: none resolved
    const char* expectedUrl;
    const char* hostHeader;  // null: no Host line
};

class TransportPrepareTest : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(TransportPrepareTest, RewritesToTheResolvedAddress)
{
    const PrepareCase& c = GetParam();
    BareTransport transport;
    transport.AddRequestHeader("Host", "stale", false);
    ASSERT_EQ(0, transport.SetPeerURL(c.url, true));
    if (c.address != nullptr) {
        long rc = 0;
        CIPAddr address(rc, c.address);
        ASSERT_EQ(0, rc);
        transport.SetPeerAddress(address);
    }
    ASSERT_EQ(0, transport.PreparePeerUrlAndHeaderForRequest());
    EXPECT_EQ(c.expectedUrl, transport.GetPeerURL());
    // Either one fresh Host line or an empty list; comparing whole lists also proves that the
    // stale line is gone.
    std::list<std::string> expected;
    if (c.hostHeader != nullptr) {
        expected.push_back(std::string("Host: ") + c.hostHeader);
    }
    EXPECT_EQ(expected, Lines(transport));
}

// A name replaced by an address moves into the Host line together with its port: gw.example:8443
// in the first case, no port in the second. An IPv6 address goes into the URL in brackets and in
// upper case. A host that is already an address yields no Host line, and an explicit :443 stays in
// the URL. With no address, or with the unspecified address "::", the URL is left as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportPrepareTest,
    ::testing::Values(
        PrepareCase{"https://gw.example:8443/a", "192.0.2.1", "https://192.0.2.1:8443/a", "gw.example:8443"},
        PrepareCase{"https://gw.example/", "2001:db8::1", "https://[2001:DB8::1]/", "gw.example"},
        PrepareCase{"https://198.51.100.7/", "192.0.2.1", "https://192.0.2.1/", nullptr},
        PrepareCase{"https://[2001:db8::7]:443/", "192.0.2.1", "https://192.0.2.1:443/", nullptr},
        PrepareCase{"https://gw.example/", nullptr, "https://gw.example/", nullptr},
        PrepareCase{"https://gw.example/", "::", "https://gw.example/", nullptr}));

// A proxy other than a direct one resolves the name itself: the URL keeps
// the name and only old Host lines go. Marked direct, the rewrite is back.
TEST(TransportProxyTest, ProxyKeepsTheNameUntilMarkedDirect)
{
    for (ProxyType type : {Proxy_Basic, Proxy_NTLM}) {
        BareTransport transport;
        transport.AddRequestHeader("Host", "stale", false);
        ASSERT_EQ(0, transport.SetPeerURL("https://gw.example:8443/a", true));
        long rc = 0;
        CIPAddr address(rc, "192.0.2.1");
        ASSERT_EQ(0, rc);
        transport.SetPeerAddress(address);
        ProxyIfc proxy(type, false);
        proxy.setProxyHost("proxy.example");
        ASSERT_EQ(0, transport.SetProxy(&proxy));

        ASSERT_EQ(0, transport.PreparePeerUrlAndHeaderForRequest());
        EXPECT_EQ("https://gw.example:8443/a", transport.GetPeerURL()) << type;
        EXPECT_TRUE(Lines(transport).empty()) << type;

        // Marks the transport's own proxy copy as direct. The address set earlier is still held,
        // so a second prepare can now do the rewrite that the proxy held back.
        ASSERT_EQ(0, transport.SetNoProxy());
        ASSERT_EQ(0, transport.PreparePeerUrlAndHeaderForRequest());
        EXPECT_EQ("https://192.0.2.1:8443/a", transport.GetPeerURL()) << type;
        EXPECT_EQ((std::list<std::string>{"Host: gw.example:8443"}), Lines(transport)) << type;
        // The caller's object is not the one marked direct.
        EXPECT_EQ(type, proxy.getProxyType());
    }
}

TEST(TransportProxyTest, SetNoProxyWithoutProxyLeavesNone)
{
    BareTransport transport;
    EXPECT_EQ(0, transport.SetNoProxy());
    EXPECT_EQ(nullptr, transport.GetProxy());
}

// The transport holds its own copy: later changes to the caller's object do
// not reach it, credentials stay encrypted in it, and a new proxy replaces it.
TEST(TransportProxyTest, OwnsAnIndependentCopyWithEncryptedCredentials)
{
    // Declared first and so destroyed last: the key outlives the proxy objects whose credentials
    // depend on it.
    ScopedSessionKey key;
    ASSERT_EQ(0, key.result());
    BareTransport transport;
    {
        // The caller's object lives only in this block, so what is read afterwards can come only
        // from the transport's copy.
        ProxyIfc proxy(Proxy_NTLM, true);
        proxy.setProxyHost("proxy.example");
        proxy.setProxyPort("3128");
        ASSERT_EQ(0, proxy.setProxyUser("alice"));
        ASSERT_EQ(0, proxy.setProxyPswd("s3cret-pw"));
        ASSERT_EQ(0, transport.SetProxy(&proxy));
        proxy.setProxyHost("other.example");
        ASSERT_EQ(0, proxy.setProxyPswd("changed"));
    }
    const ProxyIfc* held = transport.GetProxy();
    ASSERT_NE(nullptr, held);
    EXPECT_EQ("proxy.example", held->getProxyHost());
    EXPECT_EQ("3128", held->getProxyPort());
    EXPECT_EQ(Proxy_NTLM, held->getProxyType());
    EXPECT_STREQ("alice", held->getProxyUser().c_str());
    EXPECT_STREQ("s3cret-pw", held->getProxyPswd().c_str());
    ProxyIfc inspect(*held);
    const unsigned char* encrypted = inspect.getEncryptedProxyPswd();
    ASSERT_NE(nullptr, encrypted);
    // Built with an explicit length because encrypted bytes may contain zeros, at which a plain C
    // string would end too early.
    const std::string bytes(reinterpret_cast<const char*>(encrypted), inspect.getEncryptedProxyPswdLength());
    EXPECT_EQ(std::string::npos, bytes.find("s3cret-pw"));

    // Handing the transport its own copy back must not read freed memory.
    ASSERT_EQ(0, transport.SetProxy(transport.GetProxy()));
    EXPECT_EQ("proxy.example", transport.GetProxy()->getProxyHost());

    ProxyIfc next(Proxy_Basic, false);
    next.setProxyHost("next.example");
    ASSERT_EQ(0, transport.SetProxy(&next));
    EXPECT_EQ("next.example", transport.GetProxy()->getProxyHost());
    EXPECT_EQ(Proxy_Basic, transport.GetProxy()->getProxyType());
    EXPECT_NE(&next, transport.GetProxy());

    ASSERT_EQ(0, transport.SetProxy(nullptr));
    EXPECT_EQ(nullptr, transport.GetProxy());
}

TEST(TransportTest, PeerUrlAndTimeouts)
{
    BareTransport transport;
    EXPECT_EQ(CTRANSPORT_ERROR_BAD_PARAMETER, transport.SetPeerURL("", true));
    // The length of 25 is passed because a plain literal would end at the embedded zero. The
    // transport cuts there itself: 20 characters of URL remain and "junk" is dropped.
    ASSERT_EQ(0, transport.SetPeerURL(std::string("https://gw.example/x\0junk", 25), false));
    EXPECT_EQ("https://gw.example/x", transport.GetPeerURL());
    EXPECT_EQ("gw.example", transport.GetHost());
    EXPECT_EQ("/x", transport.GetLocation());
    EXPECT_EQ(0, transport.setDefaultTimeouts());
    EXPECT_EQ(8, transport.GetConnectTimeout());
    EXPECT_EQ(30, transport.GetReceiveTimeout());
    EXPECT_EQ(8, transport.GetSendTimeout());
    EXPECT_TRUE(transport.GetUseHttpGet());
    EXPECT_EQ(CTRANSPORT_ERROR_NOT_IMPLEMENTED, transport.PopulateDNSCache("h", 443, CIPAddr()));
}

TEST(TransportTest, ClearRequestBuffersDropsTheBody)
{
    BareTransport transport;
    ASSERT_EQ(0, transport.SetRequestString("username=alice&password=s3cret"));
    transport.clearRequestBuffers();
    EXPECT_EQ("", transport.GetRequestString());
    transport.clearRequestBuffers();  // nothing held: nothing to do
    ASSERT_EQ(0, transport.SetRequestString("next=1"));
    EXPECT_EQ("next=1", transport.GetRequestString());
}

TEST(TransportTest, PickProxyAuthScheme)
{
    // The order in the header does not decide: NTLM wins in the first case although it comes last
    // and in lower case, and Negotiate is passed over. Basic is taken when NTLM is absent. Digest
    // alone gives an empty string, and so does the 200 response, although it offers NTLM.
    struct {
        const char* header;
        const char* scheme;
    } const cases[] = {
        {"HTTP/1.1 407 x\nProxy-Authenticate: Negotiate\nProxy-Authenticate: basic realm=a\n"
         "Proxy-Authenticate: ntlm\n",
         "NTLM"},
        {"HTTP/1.1 407 x\nProxy-Authenticate: Basic realm=a\nProxy-Authenticate: Digest nonce=1\n", "Basic"},
        {"HTTP/1.1 407 x\nProxy-Authenticate: Digest nonce=1\n", ""},
        {"HTTP/1.1 200 OK\nProxy-Authenticate: NTLM\n", ""},
    };
    for (const auto& c : cases) {
        BareTransport transport;
        transport.setResponse(c.header);
        EXPECT_EQ(c.scheme, transport.PickProxyAuthScheme()) << c.header;
    }
}

TEST(TransportTest, TranslateCertificateErrors)
{
    // Two NSS codes share one result. The last two rows show the fallback: a code with no mapping
    // of its own, even 0 or one that is already a transport code, becomes
    // CTRANSPORT_ERROR_PEER_CERT.
    struct {
        long in;
        long out;
    } const cases[] = {
        {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT},
        {CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED},
        {CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, CTRANSPORT_ERROR_PEER_CERT_REJECTED},
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
        {CERTSTORE_ERROR_NSS_LIBRARIES_NOT_FOUND, CTRANSPORT_ERROR_NSS_INIT_FAILED},
        {CERTSTORE_ERROR_NSS_INIT_FAILED, CTRANSPORT_ERROR_NSS_INIT_FAILED},
        {CERTSTORE_ERROR_NO_STORE, CTRANSPORT_ERROR_NO_CERT_STORE},
        {0, CTRANSPORT_ERROR_PEER_CERT},
        {CTRANSPORT_ERROR_NO_CERT_STORE, CTRANSPORT_ERROR_PEER_CERT},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so that a message logged for an earlier one cannot satisfy
        // the check.
        ScopedLogCapture capture;
        EXPECT_EQ(c.out, CTransport::TranslateCertificateErrors(c.in)) << std::hex << c.in;
        EXPECT_TRUE(capture.logger().Contains("Translated to")) << std::hex << c.in;
    }
}

TEST(TransportTest, FileDownloaderOpensOnce)
{
    ScopedTempDir dir;
    const std::string path = dir.path() + "/download.bin";
    {
        // The block closes the stream, so the old contents are on disk before the transport opens
        // the file.
        std::ofstream old(path);
        old << "old contents";
    }
    BareTransport transport;
    ASSERT_TRUE(transport.SetFileDownloader(path));
    EXPECT_FALSE(transport.SetFileDownloader(path));
    transport.CloseFileDownloader();
    // Empty although nothing was written through the transport: opening the file truncated it.
    std::ifstream in(path);
    EXPECT_EQ(std::string(), std::string(std::istreambuf_iterator<char>(in), {}));
    // The directory does not exist, so the open fails. After a close the downloader must be usable
    // again.
    EXPECT_FALSE(transport.SetFileDownloader(dir.path() + "/missing/x"));
    transport.CloseFileDownloader();
    EXPECT_TRUE(transport.SetFileDownloader(path));
}

}  // namespace
