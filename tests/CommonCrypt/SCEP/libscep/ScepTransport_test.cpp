// The SCEP transport: peers from URLs, request texts, answer parsing, and
// the exchanges against a real SCEP CA (Debian's scepserver) on loopback,
// directly and through a proxy.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "CommonCrypt/SCEP/libscep/ScepTestSupport.h"
#include "peers/HostileHttpPeer.h"
#include "peers/ScepCa.h"
#include "support/CapturingLogger.h"
#include "support/WaitFor.h"

namespace {

// Checks the transport from pure text handling up to complete enrollments. The first tests turn
// URLs into peers, peers into request texts and raw answers into payloads without a network; the
// next ones send to refusing and misbehaving peers on loopback. The last suite starts one CA for
// all its tests, and its Enroll helper fetches the CA certificate, wraps a request, sends it and
// returns the issued certificate. RequestText copies by the given length because a request may
// carry binary DER, and frees the library's text. The time-out test changes a default that other
// exchanges use too and sets it back at its end.
std::string RequestText(char* text, int length)
{
    std::string copy(text != nullptr ? text : "", text != nullptr ? static_cast<size_t>(length) : 0);
    free(text);
    return copy;
}

// Builds a reply as if raw had just been received, ready for scep_analyze_http_response. The
// buffer is malloc'd, and the caller passes the reply to http_reply_cleanup when done.
http_reply ReplyOf(const std::string& raw)
{
    http_reply reply;
    memset(&reply, 0, sizeof(reply));
    reply.raw = static_cast<char*>(malloc(raw.size() + 1));
    // The terminating zero is copied along but not counted in rawLength, so text searches in the
    // buffer have an end.
    memcpy(reply.raw, raw.c_str(), raw.size() + 1);
    reply.rawLength = static_cast<uint32_t>(raw.size());
    // Starts at a value that is no HTTP status, so it cannot pass for one that was parsed.
    reply.status = -1;
    return reply;
}

}  // namespace

// The scheme is matched without regard to case, and a missing port becomes 80. Other schemes, a
// user and password before the host, an empty host and a port above 65535 give no peer.
TEST(ScepPeer, UrlsGiveHostPortPathAndTransport)
{
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        uint32_t port;
        const char* path;  // null: default path
        // 0 stands for plain HTTP and 1 for HTTPS in these rows.
        uint32_t transport;
    } cases[] = {
        {"http://ca.example/certsrv/mscep/mscep.dll", true, "ca.example", 80, "/certsrv/mscep/mscep.dll", 0},
        {"http://ca.example:8080", true, "ca.example", 8080, nullptr, 0},
        {"http://ca.example:8080/", true, "ca.example", 8080, nullptr, 0},
        {"HTTPS://ca.example/scep", true, "ca.example", 80, "/scep", 1},
        {"ftp://ca.example/scep", false, nullptr, 0, nullptr, 0},
        {"http://user:pw@ca.example/scep", false, nullptr, 0, nullptr, 0},
        {"http://", false, nullptr, 0, nullptr, 0},
        {"http://ca.example:99999/", false, nullptr, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        ScepPeerPtr peer(scep_url_to_peer(c.url));
        if (!c.ok) {
            EXPECT_EQ(nullptr, peer) << c.url;
            // A refused URL leaves no peer whose fields could be compared.
            continue;
        }
        ASSERT_NE(nullptr, peer) << c.url;
        uint32_t port = 0;
        EXPECT_STREQ(c.host, scep_peer_host_get(peer.get(), &port)) << c.url;
        EXPECT_EQ(c.port, port) << c.url;
        if (c.path == nullptr) {
            // No path and a lone "/" both count as no path of their own; request texts then use
            // /cgi-bin/pkiclient.exe, as the next test shows.
            EXPECT_EQ(nullptr, scep_peer_cgi_get(peer.get())) << c.url;
        } else {
            EXPECT_STREQ(c.path, scep_peer_cgi_get(peer.get())) << c.url;
        }
        EXPECT_EQ(c.transport, scep_peer_transport_get(peer.get())) << c.url;
    }
}

// A null identifier is sent as CAIdentifier. In a given one the reserved characters are escaped:
// the space becomes %20, & becomes %26, = becomes %3D, and the CR LF becomes %0D%0A, so the text
// stays one value on one request line.
TEST(ScepRequestText, IdentifierRequestsAreEncodedAndProxiedAbsolutely)
{
    ScepPeerPtr peer(scep_url_to_peer("http://ca.example:8080"));
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(
        "GET /cgi-bin/pkiclient.exe?operation=GetCACert&message=CAIdentifier HTTP/1.0\r\nContent-Length: "
        "0\r\n\r\n",
        sceptest::Take(scep_GetCaCert_create_msg(peer.get(), nullptr)));
    // Every value of the request line is percent-encoded.
    EXPECT_EQ(
        "GET /cgi-bin/pkiclient.exe?operation=GetCACaps&message=CA%20one%26x%3D1%2F%0D%0AHost HTTP/1.0\r\n"
        "Content-Length: 0\r\n\r\n",
        sceptest::Take(scep_GetCaps_create_msg(peer.get(), "CA one&x=1/\r\nHost")));
    // Setting a proxy changes the request line from a bare path to the full URL with host and
    // port, which a proxy needs to find the target.
    ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_peer_proxy_set(peer.get(), "proxy.example", 3128, "u", "p"));
    std::string proxied = sceptest::Take(scep_GetCaCert_create_msg(peer.get(), "ca"));
    EXPECT_EQ(0u,
              proxied.find("GET http://ca.example:8080/cgi-bin/pkiclient.exe?operation=GetCACert&message=ca "
                           "HTTP/1.0\r\n"))
        << proxied;
    // The user and password set above do not appear in this text; the search would also match a
    // Proxy-Authorization header, which contains the same word.
    EXPECT_EQ(std::string::npos, proxied.find("Authorization")) << proxied;
}

TEST(ScepRequestText, PkiOperationTravelsAsEncodedGetOrAsPost)
{
    std::string der(1000, '\0');
    for (size_t i = 0; i < der.size(); ++i) {
        // Since 31 is odd, each run of 256 positions yields every byte value once: 7, 38, 69 and
        // so on. The first zero byte comes at index 231, as 231 * 31 + 7 = 7168 = 28 * 256, so
        // code that treated the DER as a C string would stop there.
        der[i] = static_cast<char>(i * 31 + 7);
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
    ScepPeerPtr peer(scep_url_to_peer("http://ca.example/scep"));
    int length = 0;
    char* text = scep_pkcs_create_msg(peer.get(), bytes, 1000, &length);
    std::string get = RequestText(text, length);
    const std::string head = "GET /scep?operation=PKIOperation&message=";
    ASSERT_EQ(0u, get.find(head)) << get;
    // Cuts out just the encoded message: from the end of the head up to the blank before the HTTP
    // version.
    std::string message = get.substr(head.size(), get.find(" HTTP/1.0") - head.size());
    // In a query a bare + may be read as a blank, so none of the special Base64 characters may
    // remain. The 1000 bytes leave a remainder of 1 when divided by 3, so the Base64 ends in "=="
    // and there is padding to escape.
    EXPECT_EQ(std::string::npos, message.find_first_of("+=/\n")) << message;
    // The Base64 text has line breaks, and they travel escaped.
    EXPECT_NE(std::string::npos, message.find("%0A")) << message;
    // Python's own unquoting and Base64 decoding give the DER back.
    judge::Result decoded = judge::Run(
        {judge::Python(), "-c",
         "import sys,urllib.parse,base64;sys.stdout.buffer.write(base64.b64decode(urllib.parse.unquote(sys.stdin."
         "read())))"},
        message);
    EXPECT_EQ(der, decoded.out);

    // The same call on the same peer now chooses POST: the choice depends on the peer's
    // capabilities, not on an argument.
    scep_peer_caps_add(peer.get(), SCEP_CAPS_POSTPKIOperation);
    text = scep_pkcs_create_msg(peer.get(), bytes, 1000, &length);
    std::string post = RequestText(text, length);
    // The DER follows the header unencoded. Content-Length counts only these 1000 bytes, while the
    // returned length covers header and body.
    EXPECT_EQ("POST /scep?operation=PKIOperation HTTP/1.0\r\nContent-Length: 1000\r\n\r\n" + der, post);
}

// Each row expects the payload length, or -1 for a refusal. Line ends may be CR LF or a bare LF.
// The content type has to fit the operation, and without the blank line after the headers there is
// no payload. Where Content-Length says 3 but 500 bytes arrived, the real 500 count and the
// mismatch is logged.
TEST(ScepAnswers, HttpAnswersParseByOperation)
{
    std::string body(500, 'b');
    struct Case {
        std::string raw;
        uint32_t operation;
        int expected;
        const char* logged;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/x-pki-message\r\n\r\n" + body, SCEP_OPERATION_ENROLL,
         500, nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + body, SCEP_OPERATION_ENROLL, -1,
         "wrong MIME content type"},
        {"HTTP/1.0 200 OK\nContent-Type: application/x-x509-ca-cert\n\n" + body, SCEP_OPERATION_GETCA, 500,
         nullptr},
        {"HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ca-cert\r\n" + body, SCEP_OPERATION_GETCA, -1,
         "Bad http response (no data)."},
        {"HTTP/1.0 200 OK\r\nContent-Type:application/x-pki-message\r\n\r\n" + body, SCEP_OPERATION_ENROLL,
         -1, "No mime-type found in reply!"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Type: application/x-pki-message\r\n\r\n" + body,
         SCEP_OPERATION_ENROLL, 500, "Header Content-Length lied! (payload is 500)"},
        {"ICY 200 OK\r\n\r\n", SCEP_OPERATION_GETCAPS, -1, "Bad http response (no HTTP/ string)."},
        {"HTTP/1.0 abc\r\n\r\n", SCEP_OPERATION_GETCAPS, -1, "Bad http response (no return code)."},
        {"HTTP/1.0 200 OK\r\n\r\n", SCEP_OPERATION_GETCAPS, 0,
         "WARNING: payload len says it is 0 (this may be OK for some exchanges)"},
    };
    for (const Case& c : cases) {
        ScopedLogCapture capture;
        http_reply reply = ReplyOf(c.raw);
        EXPECT_EQ(c.expected, scep_analyze_http_response(&reply, c.operation)) << c.raw.substr(0, 60);
        if (c.expected >= 0) {
            // The payload is the tail of the raw answer, so the comparison starts the expected
            // number of bytes before its end.
            EXPECT_EQ(0, memcmp(reply.payload, c.raw.data() + c.raw.size() - c.expected, c.expected));
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(capture.logger().Contains(c.logged)) << c.logged;
        }
        // Runs for refused answers as well, since ReplyOf allocated their buffer too.
        http_reply_cleanup(&reply);
    }
}

TEST(ScepAnswers, CapabilitiesParseAndPrint)
{
    ScopedLogCapture capture;
    // The two known names set 0x04 (POSTPKIOperation) and 0x20 (SHA-256), together 0x24. AES adds
    // no bit and is only logged.
    EXPECT_EQ(0x24u, scep_GetCaps_parse_caps_str("POSTPKIOperation\nSHA-256\nAES"));
    EXPECT_TRUE(capture.logger().Contains("Unknown capability <AES>"));
    EXPECT_EQ(SCEP_CAPS_ASKED, scep_GetCaps_parse_caps_str(""));
    // 0x86 is 0x80 + 0x04 + 0x02, hence three names, one on each line; 0x04 is the POST bit from
    // above.
    EXPECT_EQ("GetNextCACert\nPOSTPKIOperation\nDES3\n", sceptest::Take(scep_capsstr_new(0x86)));
    // No capabilities give null rather than an empty text. It is compared directly because Take
    // would turn null into an empty string and hide the difference.
    EXPECT_EQ(nullptr, scep_capsstr_new(0));
}

TEST(ScepTransport, HttpsPeersAndDeadPortsAreTransportErrors)
{
    ScopedLogCapture capture;
    ScepPeerPtr https(scep_url_to_peer("https://127.0.0.1:1/scep"));
    ASSERT_NE(nullptr, https);
    http_reply reply;
    memset(&reply, 0, sizeof(reply));
    std::string request = sceptest::Take(scep_GetCaCert_create_msg(https.get(), nullptr));
    // Never sent in clear: the library's transport has no TLS.
    EXPECT_EQ(SCEP_STATUS_TRANSPORT_ERROR,
              send_msg(https.get(), &reply, request.c_str(), static_cast<int>(request.size())));
    EXPECT_TRUE(capture.logger().Contains("transport is not HTTP"));

    // Supplies a loopback port that turns connections away, so the failure comes from connecting
    // and not from waiting for an answer.
    scepca::RefusingPort refusing;
    ASSERT_NE(0, refusing.port());
    ScepPeerPtr dead(
        scep_url_to_peer(("http://127.0.0.1:" + std::to_string(refusing.port()) + "/scep").c_str()));
    EXPECT_EQ(SCEP_STATUS_TRANSPORT_ERROR,
              send_msg(dead.get(), &reply, request.c_str(), static_cast<int>(request.size())));
    // The exchange function has no status to return, so the same transport error appears as a null
    // bundle.
    EXPECT_EQ(nullptr, scep_exchange_GetCaCert(dead.get(), nullptr));
}

// A CA that accepts and never answers, one that answers a byte at a time and
// one whose answer is too large: each exchange ends with an error within the
// time-out (the default one, made short here) instead of hanging or growing.
TEST(ScepTransport, SilentTricklingAndHugeCasEndWithAnError)
{
    ScopedLogCapture capture;
    struct {
        const char* mode;
        // Passed on to the peer's mode. For the huge answer it is one byte above
        // SCEP_MAX_REPLY_BYTES, the smallest size that must be refused.
        long long argument;
        int timeoutSeconds;
        const char* logged;
    } cases[] = {
        {"silent", 0, 1, "No complete answer within 1000 ms"},
        {"trickle", 100, 1, "No complete answer within 1000 ms"},
        // Ends by its size: the time-out only has to outlast the bytes on a
        // loaded machine.
        {"huge", static_cast<long long>(SCEP_MAX_REPLY_BYTES) + 1, 20, "Answer larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Given in seconds, while the log speaks of milliseconds: 1 here is the 1000 ms in the
        // expected message.
        scep_default_timeout_set_for_testing(c.timeoutSeconds);
        peers::HostileHttpPeer ca;
        ASSERT_TRUE(ca.Start(c.mode, c.argument)) << ca.Err();
        ScepPeerPtr peer(
            scep_url_to_peer(("http://127.0.0.1:" + std::to_string(ca.Port()) + "/scep").c_str()));
        ASSERT_NE(nullptr, peer);
        std::string request = sceptest::Take(scep_GetCaCert_create_msg(peer.get(), nullptr));
        // -1 means that the exchange has not returned yet. It is atomic because one thread writes
        // it while the other polls it.
        std::atomic<int> status{-1};
        // The exchange runs in its own thread so that a hang shows up as a failed wait instead of
        // blocking the whole program. The lambda refers to locals of this loop round, so the
        // thread must be joined before the round ends.
        std::thread exchange([&] {
            http_reply reply;
            memset(&reply, 0, sizeof(reply));
            status = send_msg(peer.get(), &reply, request.c_str(), static_cast<int>(request.size()));
            http_reply_cleanup(&reply);
        });
        // Far above the bound; stopping the CA releases a reader that has none.
        EXPECT_TRUE(testwait::WaitUntil([&] { return status != -1; }));
        ca.Stop();
        exchange.join();
        // The connection itself succeeded, so this is the general error and not the transport
        // error that a refused connection gives.
        EXPECT_EQ(SCEP_STATUS_ERROR, status.load());
        EXPECT_TRUE(capture.logger().Contains(c.logged));
    }

    // The poll loop's wait for an answer, asked for without a time-out, ends too.
    scep_default_timeout_set_for_testing(1);
    peers::HostileHttpPeer silent;
    ASSERT_TRUE(silent.Start("silent"));
    int sock = scep_open_connection("127.0.0.1", static_cast<uint32_t>(silent.Port()), 0);
    ASSERT_GE(sock, 0);
    // Starts at -2 so that neither the 0 expected below nor a -1 can be mistaken for "still
    // waiting".
    std::atomic<int> ready{-2};
    // A time-out argument of 0 falls back on the default, which was set to one second just above.
    std::thread wait([&] { ready = scep_wait_for_data(sock, 0); });
    EXPECT_TRUE(testwait::WaitUntil([&] { return ready != -2; }));
    silent.Stop();
    wait.join();
    // 0 means that the time ran out with no data to read.
    EXPECT_EQ(0, ready.load());
    scep_close_connection(&sock);
    // The setting outlives this test; if it stayed at one second, the enrollments against the real
    // CA below would run under it.
    scep_default_timeout_set_for_testing(0);
}

class ScepAgainstCa : public ::testing::Test {
protected:
    // One CA process serves the whole suite. The directory is made first because the CA works in
    // it, and "s3cret" is the challenge password an enrollment must present.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_init());
        s_dir = new ScopedTempDir;
        s_ca = new scepca::ScepCa(s_dir->path(), "s3cret");
        ASSERT_TRUE(s_ca->ok()) << s_ca->error();
    }
    static void TearDownTestSuite()
    {
        // The CA goes before the directory it uses.
        delete s_ca;
        delete s_dir;
    }

    // Enrolls through the peer; the issued certificate's PEM, empty on failure.
    // The CA refuses a second certificate for one subject: each enrollment has its own.
    static std::string Enroll(scep_peer* peer, const std::string& commonName, const char* challenge,
                              int* status)
    {
        scep_cert_bundle* bundle = scep_exchange_GetCaCert(peer, nullptr);
        EXPECT_NE(nullptr, bundle);
        if (bundle == nullptr) {
            // Leaves status as the caller set it, which is why callers start it at -1.
            return "";
        }
        // The request is built on the bundle, so the bundle is kept until after the request is
        // destroyed.
        scep_request_t* request = scep_request_new(SCEP_HASH_SHA256, SCEP_CIPHER_DES3, bundle);
        scep_request_p10_subject_name_set(request, ("/CN=" + commonName + "/O=Example").c_str());
        if (challenge != nullptr) {
            scep_request_p10_challenge_password_set(request, challenge);
        }
        scep_request_p10_keypair_set(request, sceptest::SharedKey());
        // The key being certified also signs the enclosing message, and no separate signer
        // certificate is given.
        scep_request_p7_siginfo_set(request, sceptest::SharedKey(), nullptr);
        std::string pem;
        // Sending needs the wrapped message, so a failed wrap skips the exchange and again leaves
        // status untouched.
        if (scep_request_p7_wrap(request, SCEP_MSG_PKCSREQ) == SCEP_STATUS_SUCCESS) {
            *status = scep_request_send_and_poll(request, peer, 0, 0, 10);
            // The answer holds a certificate only when the exchange succeeded, so it is not
            // analysed otherwise.
            X509* issued =
                *status == SCEP_STATUS_SUCCESS ? scep_enrollment_analyze_response(request) : nullptr;
            if (issued != nullptr) {
                // The certificate is turned into PEM while the request that produced it still
                // exists.
                pem = sceptest::ToPem(issued);
            }
        }
        scep_request_destroy(request);
        scep_cert_bundle_destroy(bundle);
        return pem;
    }

    static ScopedTempDir* s_dir;
    static scepca::ScepCa* s_ca;
};

ScopedTempDir* ScepAgainstCa::s_dir = nullptr;
scepca::ScepCa* ScepAgainstCa::s_ca = nullptr;

TEST_F(ScepAgainstCa, CapabilitiesAndCaCertificate)
{
    ScepPeerPtr peer(scep_url_to_peer(s_ca->url().c_str()));
    uint32_t caps = scep_exchange_GetCaps(peer.get(), nullptr);
    // The mask ~0u keeps every bit, so the comparison is exact: a missing capability fails the
    // test, and so does an additional one.
    EXPECT_EQ(
        SCEP_CAPS_POSTPKIOperation | SCEP_CAPS_SHA256 | SCEP_CAPS_SHA1 | SCEP_CAPS_DES3 | SCEP_CAPS_Renewal,
        caps & ~0u);
    scep_cert_bundle* bundle = scep_exchange_GetCaCert(peer.get(), nullptr);
    ASSERT_NE(nullptr, bundle);
    EXPECT_EQ(static_cast<uint32_t>(SCEP_BUNDLE_CA_ONLY), bundle->kind);
    X509* expected = sceptest::LoadPem(ReadFileBytes(s_ca->caPemPath()));
    // X509_cmp gives 0 for equal certificates. The fetched one is compared with the CA's own PEM
    // file, so a different certificate from the same address would be noticed.
    EXPECT_EQ(0, X509_cmp(expected, scep_cacert_get(bundle)));
    X509_free(expected);
    scep_cert_bundle_destroy(bundle);
}

TEST_F(ScepAgainstCa, EnrollsByGetAndByPostAndRefusesAWrongPassword)
{
    for (bool post : {false, true}) {
        // Each round needs a new peer because a capability, once added, stays with it; without the
        // POST capability the message goes by GET.
        ScepPeerPtr peer(scep_url_to_peer(s_ca->url().c_str()));
        if (post) {
            scep_peer_caps_add(peer.get(), SCEP_CAPS_POSTPKIOperation);
        }
        int status = -1;
        std::string cn = post ? "by post" : "by get";
        std::string pem = Enroll(peer.get(), cn, "s3cret", &status);
        // Stops the test at a failed enrollment, before an empty PEM is written and verified.
        ASSERT_EQ(SCEP_STATUS_SUCCESS, status) << post;
        WriteFileBytes(s_dir->file("issued.pem"), pem);
        // On success openssl prints the file's path followed by ": OK", so the whole output can be
        // compared.
        EXPECT_EQ(s_dir->file("issued.pem") + ": OK\n",
                  sceptest::Openssl({"verify", "-CAfile", s_ca->caPemPath(), s_dir->file("issued.pem")}));
        EXPECT_NE(std::string::npos,
                  sceptest::Openssl({"x509", "-noout", "-subject"}, pem).find("CN = " + cn))
            << pem;
    }
    ScepPeerPtr peer(scep_url_to_peer(s_ca->url().c_str()));
    int status = -1;
    EXPECT_EQ("", Enroll(peer.get(), "wrong password", "wrong", &status));
    EXPECT_NE(SCEP_STATUS_SUCCESS, status);
    // Reset because Enroll may return before it writes status, and the previous refusal's value
    // would then be read again.
    status = -1;
    EXPECT_EQ("", Enroll(peer.get(), "no password", nullptr, &status));
    EXPECT_NE(SCEP_STATUS_SUCCESS, status);
}

// Sends a complete enrollment through a forwarding proxy and reads from the proxy's log which
// targets the library asked for.
TEST_F(ScepAgainstCa, ThroughAProxyTheTargetIsAbsolute)
{
    std::string log = s_dir->file("proxy.log");
    scepca::TamperProxy proxy(s_ca->port(), "pass", log);
    ASSERT_NE(0, proxy.port()) << proxy.error();
    ScepPeerPtr peer(scep_url_to_peer(s_ca->url().c_str()));
    ASSERT_EQ(SCEP_STATUS_SUCCESS,
              scep_peer_proxy_set(peer.get(), "127.0.0.1", proxy.port(), nullptr, nullptr));
    int status = -1;
    EXPECT_NE("", Enroll(peer.get(), "through proxy", "s3cret", &status));
    std::string lines = ReadFileBytes(log);
    std::string absolute = "http://127.0.0.1:" + std::to_string(s_ca->port()) + "/scep?operation=";
    // Position 0 makes this the first logged request, as Enroll fetches the CA certificate before
    // it does anything else.
    EXPECT_EQ(0u, lines.find("GET " + absolute + "GetCACert")) << lines;
    // The peer was given no POST capability, so the enrollment itself is also logged as a GET.
    EXPECT_NE(std::string::npos, lines.find("GET " + absolute + "PKIOperation")) << lines;
}
