/*
 * Drives the libcurl session, and the one-shot probe that runs on it, against real peers on local
 * ports. A session is created for one server; OpenRequest() prepares a request, SendRequest() runs
 * it and the queries read the result, while the pinned certificate and the received headers live
 * on in the session between requests. SendHttpProbe() covers the whole exchange in one call and
 * fills a results structure. Errors come in two layers: the returned session code, and libcurl's
 * own number in status or lastError.
 */
#include "Common/IP/HttpSessionCurl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Common/IP/HttpProbe.h"
#include "Common/IP/PeerProcess.h"
#include "Common/IP/TlsPki.h"
#include "include/ResultCodes.h"
#include "peers/HostileHttpPeer.h"
#include "peers/NtlmProxyPeer.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/Namespace.h"
#include "support/ScopedTempDir.h"

namespace {

// Builds a session for one url, with the arguments these tests do not vary filled in.
// resolveAddress lets a name that no DNS knows, such as gw.test, be reached at a given address,
// and verifyContext is handed back to verify on each call.
std::unique_ptr<CHttpSessionCurl> Session(const std::string& url, const std::list<std::string>& proxies = {},
                                          void* verifyContext = nullptr, HttpCertVerifyFn verify = nullptr,
                                          const std::string& resolveAddress = "")
{
    // The constructor reports through its first argument, so result starts at -1 and has to be set
    // to 0. ASSERT cannot be used here, as it needs a function returning void; a failure is
    // recorded and the session is still returned.
    long result = -1;
    std::unique_ptr<CHttpSessionCurl> session(new CHttpSessionCurl(
        result, url, resolveAddress, proxies, "", "", "", "probe agent", 0, false, false,
        static_cast<HTTP_CERT_TRUST_MODE>(3), "", verifyContext, verify, 0x4000, nullptr, nullptr));
    EXPECT_EQ(0, result);
    return session;
}

// The scripted peer on a local port, plain HTTP (a headend or a proxy).
bool StartPeer(iptest::PeerProcess& peer, const std::string& port, const std::string& script,
               const std::vector<std::string>& tls = {})
{
    // Script, log and ready file share the peer's own directory, which lets PeerLog() find the log
    // from the peer alone. The script must be on disk before the process that is given its path
    // starts.
    const ScopedTempDir& dir = peer.Dir();
    WriteFileBytes(dir.file("script.json"), script);
    std::vector<std::string> args = {
        judge::Python(), std::string(VPN_TEST_SOURCE_DIR) + "/peers/scripted_https_peer.py",
        "--port",        port,
        "--script",      dir.file("script.json"),
        "--log",         dir.file("log"),
        "--ready",       dir.file("ready")};
    args.insert(args.end(), tls.begin(), tls.end());
    return peer.Start(args, dir.file("ready"), "READY");
}

std::string PeerLog(const iptest::PeerProcess& peer) { return ReadFileBytes(peer.Dir().file("log")); }

// --- Checks made before libcurl is touched ------------------------------

TEST(HttpSessionCurlTest, RefusesWhatItCannotDo)
{
    ScopedLogCapture capture;
    std::unique_ptr<CHttpSessionCurl> session = Session("http://probe.test/");
    unsigned int status = 0;
    // Each of these numbers must be refused with a log line of its own, and status must keep its
    // initial 0, since no libcurl call was made that could fail.
    for (int option : {0, 3, 34, 41, 47}) {
        EXPECT_EQ(HTTP_SESSION_ERROR_BAD_PARAMETER,
                  session->SetOption(nullptr, status, static_cast<HTTP_SESSION_OPTIONS>(option), 1))
            << option;
        EXPECT_TRUE(capture.logger().Contains("bad option: " + std::to_string(option))) << option;
    }
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, session->SetOption(nullptr, status, HTTP_SESSION_OPTION_CONNECTTIMEOUT, 5));

    // A session is bound to the host it was made for, so other.test is refused when the request is
    // opened, not when it is sent.
    EXPECT_EQ(HTTP_SESSION_ERROR_BAD_PARAMETER,
              session->OpenRequest("http://other.test/", HTTP_SESSION_REQUEST_REUSE, nullptr,
                                   HTTP_SESSION_VERB_GET));
    EXPECT_TRUE(
        capture.logger().Contains("OpenRequest server mismatch, got other.test, expected probe.test"));

    // The refusal above leaves the session usable. A request has to be open before the next check,
    // because its verb is what makes SendRequest() refuse the four bytes of body.
    ASSERT_EQ(0, session->OpenRequest("http://probe.test/", HTTP_SESSION_REQUEST_REUSE, nullptr,
                                      HTTP_SESSION_VERB_GET));
    char body[] = "data";
    EXPECT_EQ(HTTP_SESSION_ERROR_BAD_PARAMETER, session->SendRequest(status, false, body, 4, nullptr));
    EXPECT_TRUE(capture.logger().Contains("Cannot send data with HTTP GET"));
}

// --- Probes against real peers -------------------------------------------

// A probe of an http headend returns its status, round-trip time, headers
// and Location, and sends the probe's headers.
TEST(HttpProbeTest, ReportsStatusTimeHeadersAndLocation)
{
    IN_NAMESPACE([&] {
        iptest::PeerProcess headend;
        // The probe below is given port 0, which for http comes out as the default port, so the
        // peer has to listen on 80.
        ASSERT_TRUE(StartPeer(
            headend, "80", R"([{"status": 302, "headers": [["Location", "https://127.0.0.1/+webvpn+/"]]}])"));
        PROXY_DATA direct;
        HttpProbe::HTTP_PROBE_RESULTS results;
        // A stale value that a successful probe must overwrite with 0.
        results.lastError = 99;
        EXPECT_EQ(0, HttpProbe::SendHttpProbe("127.0.0.1", false, false, 0, "probe agent", 5, direct, 0x1F,
                                              results, 30000));
        EXPECT_EQ(302u, results.statusCode);
        EXPECT_EQ("https://127.0.0.1/+webvpn+/", results.location);
        EXPECT_EQ(0u, results.lastError);
        EXPECT_NE(std::string::npos, results.headers.find("HTTP/1.1 302")) << results.headers;
        EXPECT_NE(std::string::npos, results.headers.find("Location: https://127.0.0.1/+webvpn+/\r\n"));
        const std::string log = PeerLog(headend);
        for (const char* header : {R"(["X-Lodestone-Version", "1"])", R"(["Connection", "Close"])",
                                   R"(["User-Agent", "probe agent"])"}) {
            EXPECT_NE(std::string::npos, log.find(header)) << header << " in " << log;
        }
    });
}

// Without a verification function every https certificate is refused, and
// the probe still reports how long the headend took; a name that does not
// resolve is told apart.
TEST(HttpProbeTest, RefusedCertificateAndUnknownName)
{
    // Made before the isolated child forks, so the parent removes them.
    iptest::Pki("gw.pem");
    // The hosts file names only localhost, so nowhere.test cannot be found there.
    testns::Options options;
    options.hasHosts = true;
    options.hosts = "127.0.0.1 localhost\n";
    RUN_ISOLATED(options, [&] {
        iptest::PeerProcess headend;
        ASSERT_TRUE(headend.Start({"openssl", "s_server", "-www", "-accept", "127.0.0.1:443", "-cert",
                                   iptest::Pki("gw.pem"), "-key", iptest::Pki("gw.key")},
                                  "", "ACCEPT"));
        PROXY_DATA direct;
        HttpProbe::HTTP_PROBE_RESULTS results;
        // An impossible time goes in first, so only a value written on the failure path can pass
        // the check for less than 60000.
        results.roundTripMs = 0xFFFFFFFF;
        EXPECT_EQ(
            HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE,
            HttpProbe::SendHttpProbe("127.0.0.1", true, false, 443, "probe agent", 5, direct, 14, results, 30000));
        EXPECT_LT(results.roundTripMs, 60000u);
        EXPECT_EQ(static_cast<uint32_t>(CURLE_PEER_FAILED_VERIFICATION), results.lastError);

        EXPECT_EQ(
            HTTP_SESSION_ERROR_DNS_RESOLUTION,
            HttpProbe::SendHttpProbe("nowhere.test", false, false, 0, "probe agent", 5, direct, 14, results, 30000));
        EXPECT_EQ(static_cast<uint32_t>(CURLE_COULDNT_RESOLVE_HOST), results.lastError);
    });
}

// Nobody listens on the probed port: the refusal is logged once, by the
// probe that sees the session fail, with libcurl's code; the session under
// it passes the code on without a failure record of its own.
TEST(HttpProbeTest, ARefusedProbeLeavesOneFailureRecord)
{
    IN_NAMESPACE([&] {
        ScopedLogCapture capture;
        PROXY_DATA direct;
        HttpProbe::HTTP_PROBE_RESULTS results;
        EXPECT_EQ(HTTP_SESSION_ERROR_CANNOT_CONNECT,
                  HttpProbe::SendHttpProbe("127.0.0.1", false, false, 8081, "probe agent", 5, direct, 14, results,
                                           30000));
        EXPECT_EQ(static_cast<uint32_t>(CURLE_COULDNT_CONNECT), results.lastError);
        std::vector<std::string> failures;
        for (const LogRecord& r : capture.logger().Records()) {
            if (r.importance == 'E' || r.importance == 'W') {
                failures.push_back(r.text);
            }
        }
        std::string all;
        for (const std::string& f : failures) {
            all += f + "\n---\n";
        }
        ASSERT_EQ(1u, failures.size()) << all;
        // The record must name the session's SendRequest() as the call that failed, which marks it
        // as written by the caller and not by the session itself.
        EXPECT_NE(std::string::npos, failures[0].find("Invoked Function: IHttpSession::SendRequest"))
            << failures[0];
        EXPECT_NE(std::string::npos, failures[0].find("Last Error: 7")) << failures[0];
    });
}

// A probe drops the body it gets (nothing reaches standard output), and a
// target that trickles its answer, or a run that gives up, ends the whole
// transfer within its limit with a time-out.
TEST(HttpProbeTest, BodyIsDroppedAndTheWholeTransferHasALimit)
{
    IN_NAMESPACE([&] {
        peers::HostileHttpPeer huge;
        ASSERT_TRUE(huge.Start("huge", 1 << 20, {}, "127.0.0.1", 80)) << huge.Err();
        ScopedTempDir dir;
        // Text already buffered must leave first, or it would reach the file after the switch and
        // look like output of the probe.
        fflush(stdout);
        // Descriptor 1 itself is redirected, so output is caught whether it goes through the
        // stream or straight to the descriptor. This copy is kept to restore it afterwards.
        const int savedOut = dup(1);
        const int captured = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(captured, 1);
        PROXY_DATA direct;
        HttpProbe::HTTP_PROBE_RESULTS results;
        // The result is only stored here, because a failing EXPECT would print its message into
        // the file while standard output is redirected.
        const long bodyResult =
            HttpProbe::SendHttpProbe("127.0.0.1", false, false, 0, "probe agent", 5, direct, 14, results, 30000);
        // Flushing before the switch back pushes buffered text into the file, where the check for
        // an empty file can see it.
        fflush(stdout);
        dup2(savedOut, 1);
        close(savedOut);
        close(captured);
        EXPECT_EQ(0, bodyResult);
        EXPECT_EQ(200u, results.statusCode);
        EXPECT_EQ("", ReadFileBytes(dir.file("out")));
        // Frees port 80 for the second peer.
        huge.Stop();

        // Each row's other end (the limit, or the run giving up) comes after
        // 300 s, far beyond the bound on the probe, which lies as far beyond
        // the row's own end (about a second more for libcurl to look): only
        // a probe that did not end there crosses it, and none runs for ever.
        peers::HostileHttpPeer trickle;
        ASSERT_TRUE(trickle.Start("trickle", 100, {}, "127.0.0.1", 80)) << trickle.Err();
        struct {
            const char* label;
            uint32_t limitMs;
            long long giveUpAfterMs;
        } cases[] = {{"limit", 1500, 300000}, {"cancelled", 300000, 1000}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            const long long started = testproc::NowMs();
            HttpProbe::HTTP_PROBE_RESULTS trickled;
            // Both rows end in the same code. In the first, the 1500 ms limit fires while the
            // callback still returns false; in the second, the callback returns true after 1000
            // ms, long before the 300000 ms limit. It has to be polled during the transfer for
            // that to work.
            EXPECT_EQ(HTTP_SESSION_ERROR_TIMEOUT,
                      HttpProbe::SendHttpProbe("127.0.0.1", false, false, 0, "probe agent", 5, direct, 14, trickled,
                                               c.limitMs, [&] {
                                                   return testproc::NowMs() - started > c.giveUpAfterMs;
                                               }));
            EXPECT_LT(testproc::NowMs() - started, 30000);
        }
    });
}

// The proxy's credentials wait for its challenge, then reach it whole,
// however long they are, in the scheme it offers: Basic to the scripted
// proxy; the NTLM handshake to the NTLM stand-in, which never sees Basic.
TEST(HttpProbeTest, ProxyCredentialsAnswerTheChallengeWhole)
{
    const std::string password = "password-longer-than-nineteen";
    IN_NAMESPACE([&] {
        {
            SCOPED_TRACE("Basic");
            iptest::PeerProcess proxy;
            ASSERT_TRUE(StartPeer(proxy, "3128", R"([
                {"status": 407, "headers": [["Proxy-Authenticate", "Basic realm=\"corp\""]]},
                {"status": 200}])"));
            PROXY_DATA through;
            // This entry names its scheme and gives the proxy as a URL; the NTLM case below uses a
            // bare host and port, and both forms must work.
            through.proxyServer = "http=http://127.0.0.1:3128";  // the preferences' form
            through.proxyUser = "a.rather.long.user.name@corp.example";
            through.proxyPassword = password;
            HttpProbe::HTTP_PROBE_RESULTS results;
            EXPECT_EQ(0, HttpProbe::SendHttpProbe("probe.test", false, false, 0, "probe agent", 5, through, 15,
                                                  results, 30000));
            EXPECT_EQ(200u, results.statusCode);
            const std::string log = PeerLog(proxy);
            // Without a newline in the log, find() gives npos and adding 1 wraps to 0, which the
            // assertion catches. Otherwise second is where the second line starts, so the log
            // splits into the request before the challenge and what came after it.
            const size_t second = log.find('\n') + 1;
            ASSERT_NE(0u, second) << log;
            EXPECT_EQ(std::string::npos, log.substr(0, second).find("Proxy-Authorization")) << log;
            // An outside tool does the encoding, so an error in the program's own encoder cannot
            // hide. User name, colon and password are 36 + 1 + 29 = 66 bytes, which make 88
            // characters; -w0 is needed because the tool would otherwise break the line after 76.
            const std::string expected =
                judge::Run({"base64", "-w0"}, through.proxyUser + ":" + password).out;
            EXPECT_NE(std::string::npos,
                      log.find(R"(["Proxy-Authorization", "Basic )" + expected + "\"]", second))
                << log;
            EXPECT_NE(std::string::npos, log.find(R"("target": "http://probe.test/")", second)) << log;
        }
        {
            SCOPED_TRACE("NTLM");
            peers::NtlmProxyPeer proxy;
            ASSERT_TRUE(proxy.Start(3128, "a.rather.long.user.name", "CORP", password)) << proxy.Err();
            PROXY_DATA through;
            through.proxyServer = "127.0.0.1:3128";
            through.proxyUser = "CORP\\a.rather.long.user.name";
            through.proxyPassword = password;
            HttpProbe::HTTP_PROBE_RESULTS results;
            EXPECT_EQ(0, HttpProbe::SendHttpProbe("probe.test", false, false, 0, "probe agent", 5, through, 15,
                                                  results, 30000));
            EXPECT_EQ(200u, results.statusCode);
            const std::vector<peers::ProxyRequest> seen = proxy.Requests();
            // The handshake takes three requests: one without credentials that draws the
            // challenge, a type 1 message, and a type 3 message that answers the proxy's type 2.
            // Any other count means a repeated or skipped step.
            ASSERT_EQ(3u, seen.size());
            EXPECT_EQ("", seen[0].authorization);
            EXPECT_EQ(1, seen[1].ntlmType);
            EXPECT_EQ(3, seen[2].ntlmType);
            EXPECT_EQ("a.rather.long.user.name", seen[2].user);
            EXPECT_EQ("CORP", seen[2].domain);
            EXPECT_TRUE(seen[2].proven);
            for (const peers::ProxyRequest& request : seen) {
                EXPECT_EQ("http://probe.test/", request.target);
                // find() gives 0 only when the text begins with Basic, so the empty header of the
                // first request passes with npos.
                EXPECT_NE(0u, request.authorization.find("Basic")) << request.authorization;
            }
        }
        {
            // A password typed for NTLM never goes as Basic: the proxy that
            // asks for Basic alone gets no answer in Basic, and its 407 stands.
            SCOPED_TRACE("typed for NTLM, Basic asked");
            iptest::PeerProcess proxy;
            ASSERT_TRUE(StartPeer(proxy, "3128", R"([
                {"status": 407, "headers": [["Proxy-Authenticate", "Basic realm=\"corp\""]]},
                {"status": 200}])"));
            PROXY_DATA through;
            through.proxyServer = "127.0.0.1:3128";
            through.proxyUser = "alice";
            through.proxyPassword = password;
            // Limits the credentials to NTLM. The script would answer a second request with 200,
            // so a final 407 also shows that the probe never got that far.
            through.ntlmOnly = true;
            HttpProbe::HTTP_PROBE_RESULTS results;
            HttpProbe::SendHttpProbe("probe.test", false, false, 0, "probe agent", 5, through, 15, results, 30000);
            EXPECT_EQ(407u, results.statusCode);
            const std::string log = PeerLog(proxy);
            EXPECT_EQ(std::string::npos, log.find(R"(["Proxy-Authorization", "Basic )")) << log;
        }
    });
}

// A proxy that cannot be reached gives way to the next one; with none left
// the failure ends the request.
TEST(HttpSessionCurlTest, RetryMovesToTheNextProxy)
{
    IN_NAMESPACE([&] {
        iptest::PeerProcess proxy;
        ASSERT_TRUE(StartPeer(proxy, "3128", R"([{"status": 200, "body": "via proxy"}])"));
        // The first row has an unreachable proxy, an empty entry and a working proxy, and must end
        // on the last. The second has nothing left after the refusal, so both the session error
        // and libcurl's code must surface.
        const struct {
            std::list<std::string> proxies;
            long expected;
            unsigned int status;
        } cases[] = {
            {{"127.0.0.1:3127", "", "127.0.0.1:3128"}, 0, 0},
            {{"127.0.0.1:3127"}, HTTP_SESSION_ERROR_CANNOT_CONNECT, CURLE_COULDNT_CONNECT},
        };
        for (const auto& c : cases) {
            std::unique_ptr<CHttpSessionCurl> session = Session("http://probe.test/", c.proxies);
            ASSERT_EQ(0, session->OpenRequest("http://probe.test/", HTTP_SESSION_REQUEST_NO_REDIRECT, nullptr,
                                              HTTP_SESSION_VERB_GET));
            ASSERT_EQ(0, session->SetDownloadToBuffer(true));
            unsigned int status = 0;
            EXPECT_EQ(c.expected, session->SendRequest(status, true, nullptr, 0, nullptr));
            // A successful retry must not leave the earlier proxy's refusal in status.
            EXPECT_EQ(c.status, status);
            std::vector<uint8_t> body;
            session->GetDownloadedFile(body);
            EXPECT_EQ(c.expected == 0 ? "via proxy" : "", std::string(body.begin(), body.end()));
            char proxyText[64] = {};
            // length goes in as the size of the buffer. The proxy reported is the last one used:
            // port 3128 after the success, 3127 after the failure.
            size_t length = sizeof(proxyText);
            EXPECT_EQ(0, session->GetProxyServer(proxyText, length));
            EXPECT_EQ(c.proxies.back(), proxyText);
        }
    });
}

// The first accepted certificate is pinned for the session: a later
// handshake with another certificate is refused without asking again.
TEST(HttpSessionCurlTest, PinsTheFirstAcceptedCertificate)
{
    // Accepts every certificate by returning 0 and counts how often it was asked. The context
    // argument carries the object to the static function.
    struct Verifier {
        int calls = 0;
        static long Verify(void* context, X509_STORE_CTX*, eCertContextID, const std::string& host,
                           HTTP_CERT_TRUST_MODE, const std::string& thumbprint, uint32_t&)
        {
            Verifier* self = static_cast<Verifier*>(context);
            ++self->calls;
            EXPECT_EQ("gw.test", host);
            EXPECT_TRUE(thumbprint.empty());
            return 0;
        }
    } verifier;
    iptest::Pki("gw.pem");  // made before the isolated child forks
    IN_NAMESPACE([&] {
        ScopedLogCapture capture;
        std::unique_ptr<CHttpSessionCurl> session =
            Session("https://gw.test:4433/", {}, &verifier, &Verifier::Verify, "127.0.0.1");
        // The second pass repeats the certificate and must succeed without asking the verifier.
        // The changed one comes last because the captured log is not cleared between passes: its
        // message would still be found in any pass after it.
        for (const char* cert : {"gw.pem", "gw.pem", "unknown.pem"}) {
            SCOPED_TRACE(cert);
            iptest::PeerProcess server;
            // Both certificates run with gw.key, so the certificate changes but the key does not;
            // a pin on the key alone would let the third pass through. The server lives for one
            // pass, which leaves port 4433 to the next.
            ASSERT_TRUE(server.Start({"openssl", "s_server", "-www", "-accept", "127.0.0.1:4433", "-cert",
                                      iptest::Pki(cert), "-key", iptest::Pki("gw.key")},
                                     "", "ACCEPT"));
            ASSERT_EQ(0, session->OpenRequest("https://gw.test:4433/", HTTP_SESSION_REQUEST_NO_REDIRECT,
                                              nullptr, HTTP_SESSION_VERB_GET));
            ASSERT_EQ(0, session->SetDownloadToBuffer(true));
            unsigned int status = 0;
            const bool changed = std::string(cert) == "unknown.pem";
            EXPECT_EQ(changed ? HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE : 0,
                      session->SendRequest(status, false, nullptr, 0, nullptr));
            EXPECT_EQ(changed,
                      capture.logger().Contains("Terminating connection because the server certificate "
                                                "has changed."));
            // Ends the request but not the session, so the pin carries over to the next pass.
            ASSERT_EQ(0, session->CloseRequest());
        }
        EXPECT_EQ(1, verifier.calls);
    });
}

TEST(HttpSessionCurlTest, LocationQueries)
{
    IN_NAMESPACE([&] {
        iptest::PeerProcess headend;
        ASSERT_TRUE(
            StartPeer(headend, "80", R"([{"status": 302, "headers": [["Location", "http://x.test/abc"]]},
                                                 {"status": 200}])"));
        std::unique_ptr<CHttpSessionCurl> session = Session("http://127.0.0.1/");
        unsigned int status = 0;
        char buffer[64];
        // The second pass only sends the second request and then leaves the loop, so the session's
        // latest status becomes 200 without another Location query.
        for (const char* expectedLocation : {"http://x.test/abc", ""}) {
            ASSERT_EQ(0, session->OpenRequest("http://127.0.0.1/", HTTP_SESSION_REQUEST_NO_REDIRECT, nullptr,
                                              HTTP_SESSION_VERB_GET));
            ASSERT_EQ(0, session->SendRequest(status, false, nullptr, 0, nullptr));
            if (*expectedLocation == '\0') {
                break;
            }
            // The Location has 17 characters and needs 18 with its terminator. The refusal writes
            // 18 into length, and the repeated call passes that value on as its buffer size.
            unsigned int length = 17;  // one short of the text and its terminator
            EXPECT_EQ(
                HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER,
                session->HttpQueryHeaders(status, HTTP_SESSION_QUERY_LOCATION, buffer, &length, nullptr));
            EXPECT_EQ(18u, length);
            EXPECT_EQ(
                0, session->HttpQueryHeaders(status, HTTP_SESSION_QUERY_LOCATION, buffer, &length, nullptr));
            EXPECT_STREQ(expectedLocation, buffer);
        }
        // Headers accumulate over the session: a new session has no Location.
        std::unique_ptr<CHttpSessionCurl> fresh = Session("http://127.0.0.1/");
        // A missing header has an error code of its own; the full 64 bytes are offered so that a
        // short buffer cannot be the reason for the failure.
        unsigned int length = sizeof(buffer);
        EXPECT_EQ(HTTP_SESSION_ERROR_HEADER_NOT_FOUND,
                  fresh->HttpQueryHeaders(status, HTTP_SESSION_QUERY_LOCATION, buffer, &length, nullptr));
        // The older session reports the status of its last response, not the 302 before it.
        unsigned int code = 0;
        EXPECT_EQ(0, session->GetStatusCode(status, &code));
        EXPECT_EQ(200u, code);
    });
}

}  // namespace
