#pragma once
// A stand-in for the secure gateway, for tests of the client's HTTPS side:
// an HTTPS server (OpenSSL, HTTP/1.1) on loopback in a forked process of its
// own, answering what the test scripts in a few readable lines:
//
//   peers::GatewayPki pki;                          // CA + server certificate, made by `openssl`
//   ASSERT_TRUE(peers::MakeGatewayPki(dir, "127.0.0.1", pki)) << ...;
//   peers::StandInGateway gateway(pki);
//   gateway.On("POST", "/", peers::GatewayReply(200, configAuthXml)
//                               .Header("X-Aggregate-Auth", "1")
//                               .Header("Set-Cookie", "gwpass=abc; secure"))
//          .On("GET", "/logout", peers::GatewayReply(302).Header("Location", "/"))
//          .Serve("/CACHE/rvdguard/paths.txt", localFile);   // any number of times
//   ASSERT_TRUE(gateway.Start()) << gateway.Finish();
//   ... the client talks to gateway.Url() ...
//   std::vector<peers::GatewayRequest> seen = gateway.Requests();   // method, target, headers, body
//   EXPECT_EQ("", gateway.Finish());
//
// Each request takes the first rule, in the order they were added, whose
// method and target match (target compared whole, query included) and that
// has answers left: an On() rule answers once by default (Times(n) for n,
// Times(0) for any number), a Serve() rule any number of times. So scripting
// the same target twice answers its first and second request differently.
// A request that no rule takes gets 404 and is reported by Finish() as a
// failure. Every request is recorded before it is answered, so once the
// client has an answer, Requests() holds its request.
//
// A reply can be held until the test says go (HoldUntilGo, then Go(): a
// late reply scripted by event, each Go() releasing one held reply, the
// hold bounded by testwait::kGenerousMs), can wait before it is sent
// (DelayMs) and can break off after its
// header and half its body (CloseMidReply), the connection closed without a
// TLS close. "Content-Length" is added unless the reply sets it. A request
// with "Expect: 100-continue" is told to continue first. Connections are
// kept alive until the client closes them or sends "Connection: close";
// each is served on a thread of its own, so clients may overlap.
//
// The gateway's identity headers, which the client checks on its first
// answer, are GatewayReply::Identity() (one "X-Lodestone-Version" field).
//
// Threads: one test thread drives the object; call Start() while the test
// runs no other thread (it forks). The port is chosen by the system unless
// Options::port is set; a fixed port wants a private network namespace.
//
// Growing it: a new kind of answer is a field of GatewayReply acted on in
// the child's reply writer (StandInGateway.cpp, writeReply); a new thing to
// record is a field of GatewayRequest, added to its encoding and decoding.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace peers {

// Files of a test PKI made with the openssl command.
struct GatewayPki {
    std::string caCert;  // PEM, the trust anchor a client is given
    std::string serverCert;  // PEM, issued by the CA to the server name
    std::string serverKey;  // PEM private key of the server certificate
};

// Makes a CA and a server certificate for the name (an IP address or a DNS
// name, put in the subject alternative name) in the directory. Empty on
// success, else what failed.
std::string MakeGatewayPki(const std::string& directory, const std::string& serverName, GatewayPki& pki);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct GatewayRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string version;  // "HTTP/1.1"
    HeaderList headers;  // in order, names as sent
    std::string body;  // after chunked decoding, when chunked

    // Every value of the field, the name compared without case.
    std::vector<std::string> Values(const std::string& name) const;
    // The first value, or an empty text.
    std::string Value(const std::string& name) const;
};

struct GatewayReply {
    explicit GatewayReply(int status = 200, std::string body = std::string());

    GatewayReply& Header(const std::string& name, const std::string& value);
    // "Content-Type: text/xml" and the body, the usual form of a "config-auth" answer.
    GatewayReply& Xml(const std::string& document);
    GatewayReply& DelayMs(unsigned int milliseconds);
    // Sent only once the test calls StandInGateway::Go() (the request is
    // recorded before, so Requests() shows it has come).
    GatewayReply& HoldUntilGo();
    GatewayReply& CloseMidReply();
    // How many requests the rule answers; 0 for any number.
    GatewayReply& Times(unsigned int count);
    // A hostile answer: a body of this many filler bytes, written in pieces
    // as the client takes them (the gateway never holds it whole).
    GatewayReply& LargeBody(size_t bytes);
    // A hostile answer: "Content-Encoding: gzip" over a body that inflates
    // to this many zero bytes (about a thousandth of that on the wire).
    GatewayReply& GzipBomb(size_t inflatedBytes);

    // The headers by which the client knows a gateway of this system.
    static HeaderList Identity();
    // A 200 answer of the "config-auth" dialogue: the identity headers, the
    // aggregate-authentication header and the document as XML.
    static GatewayReply ConfigAuth(const std::string& document);

    int status;
    std::string reason;  // empty: the usual phrase of the status
    HeaderList headers;
    std::string body;
    unsigned int delayMs = 0;
    bool closeMidReply = false;
    bool holdUntilGo = false;
    unsigned int times = 1;
    size_t largeBodyBytes = 0;  // > 0: the body is that many filler bytes
};

// A version-2 "config-auth" document of the given type around the body.
std::string ConfigAuthDocument(const std::string& type, const std::string& body);

class StandInGateway {
public:
    struct Options {
        std::string address = "127.0.0.1";
        uint16_t port = 0;  // 0: any free port
    };

    explicit StandInGateway(const GatewayPki& pki);
    StandInGateway(const GatewayPki& pki, const Options& options);
    // Kills a gateway that is still running.
    ~StandInGateway();
    StandInGateway(const StandInGateway&) = delete;
    StandInGateway& operator=(const StandInGateway&) = delete;

    // --- The script, built before Start() ---
    StandInGateway& On(const std::string& method, const std::string& target, const GatewayReply& reply);
    // GET of the target answers with the file's bytes (read at Start()), 200.
    StandInGateway& Serve(const std::string& target, const std::string& filePath,
                          const std::string& contentType = "application/octet-stream");

    // --- Running ---
    // Forks the gateway and returns once it listens; false when it could not
    // (Finish() then says why).
    bool Start();
    uint16_t Port() const { return m_port; }
    // "https://<address>:<port>" (an IPv6 address in brackets).
    std::string Url() const;
    // Releases one reply held by HoldUntilGo (the next to wait, or the
    // first that comes to wait).
    void Go();
    // The requests received so far, in order.
    std::vector<GatewayRequest> Requests();
    // Stops the gateway and returns what went wrong (requests no rule took,
    // a failure to start), one per line, or an empty text.
    std::string Finish();

private:
    struct Rule {
        std::string method;
        std::string target;
        GatewayReply reply;
    };

    [[noreturn]] void runChild(int listenFd, int reportFd, int goFd);
    void drain(bool waitForEnd);

    GatewayPki m_pki;
    Options m_options;
    std::vector<Rule> m_rules;
    std::string m_buildFailure;
    pid_t m_child;
    int m_reportFd;
    // Go(): one byte written releases one held reply; the child reads the
    // other end.
    int m_goFd = -1;
    uint16_t m_port;
    std::string m_pending;  // report bytes not yet decoded
    std::vector<GatewayRequest> m_requests;
    std::vector<std::string> m_failures;
};

}  // namespace peers
