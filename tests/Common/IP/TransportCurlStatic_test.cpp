#include "Common/IP/TransportCurlStatic.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <openssl/pem.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/ProxyIfc.h"
#include "Common/IP/CurlShared.h"
#include "Common/IP/HttpSessionCurl.h"
#include "Common/IP/PeerProcess.h"
#include "Common/IP/TlsPki.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "CommonCrypt/Certificates/FileCertStore.h"
#include "include/ResultCodes.h"
#include "peers/NtlmProxyPeer.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/LeakCheck.h"
#include "support/Namespace.h"
#include "support/ScopedSessionKey.h"
#include "support/ScopedTempDir.h"
#include "support/WaitFor.h"

// ThreadSanitizer replaces malloc, so glibc's figures stand still there: the
// released bytes are read from the sanitizer's allocator instead.
#if defined(__SANITIZE_THREAD__)
#define VPN_TEST_TSAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VPN_TEST_TSAN_ALLOCATOR 1
#endif
#endif
#ifdef VPN_TEST_TSAN_ALLOCATOR
// From the sanitizer's allocator interface, which GCC installs no header of.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

const char kPort[] = "4433";

std::string DerOf(const std::string& pemName)
{
    return judge::Run({"openssl", "x509", "-outform", "DER", "-in", iptest::Pki(pemName)}, "").out;
}

// openssl's SHA-1 fingerprint, as upper-case hex without colons.
std::string Sha1Of(const std::string& pemName)
{
    std::string out =
        judge::Run({"openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in", iptest::Pki(pemName)}, "")
            .out;
    std::string hex;
    for (char c : out.substr(out.find('=') + 1)) {
        if (isxdigit(static_cast<unsigned char>(c))) {
            hex += c;
        }
    }
    return hex;
}

// The owner's answer to certificates the stores could not vouch for.
class RecordingCB : public ITransportCB {
public:
    long OnPeerCertVerificationError(const std::string& host, uint32_t reasons,
                                     const std::vector<uint8_t>& der) override
    {
        ++calls;
        lastHost = host;
        lastReasons = reasons;
        lastDer.assign(der.begin(), der.end());
        return answer;
    }
    long answer = 0;
    int calls = 0;
    std::string lastHost;
    uint32_t lastReasons = 0;
    std::string lastDer;
};

// Gives the tests the local policy the preference manager will supply.
class TestTransport : public CTransportCurlStatic {
public:
    explicit TestTransport(long& result) : CTransportCurlStatic(result) {}
    LocalQZPolicyInfo& Policy() { return *m_pLocalPolicy; }
};

std::string ResponseText(const CTransport& transport)
{
    const uint8_t* data = nullptr;
    size_t length = 0;
    transport.GetResponseData(data, length);
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
}

// The user's certificate tree under a temporary root: the test root CA is
// trusted, and the two client certificates lie in the certificate-file store.
class CurlTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetRootPrefix(m_root.path());
        const std::string certs = m_root.path() + "/root/.velmora/certificates/";
        ASSERT_EQ(0, judge::Run({"mkdir", "-p", certs + "ca", certs + "client/private"}, "").exitStatus);
        ASSERT_TRUE(WriteFileBytes(certs + "ca/ca.pem", ReadFileBytes(iptest::Pki("ca.pem"))));
        for (const char* name : {"rsaclient", "ecclient"}) {
            ASSERT_TRUE(WriteFileBytes(certs + "client/" + name + ".pem",
                                       ReadFileBytes(iptest::Pki(std::string(name) + ".pem"))));
            ASSERT_TRUE(WriteFileBytes(certs + "client/private/" + name + ".key",
                                       ReadFileBytes(iptest::Pki(std::string(name) + ".key"))));
        }
        // A transport takes its local policy from the preference manager.
        ASSERT_EQ(0, PreferenceMgr::createSingletonInstance(m_preferences, false, nullptr,
                                                            VPN_TUNNEL_SCOPE_USER, false));
    }
    void TearDown() override
    {
        if (m_preferences != nullptr) {
            m_preferences->releaseInstance();
        }
        CStoragePath::SetRootPrefix("");
    }

    // A transport aimed at gw.test on the local port, pinned to 127.0.0.1.
    static std::unique_ptr<TestTransport> Aimed(const std::string& host = "gw.test",
                                                const std::string& path = "/")
    {
        long result = -1;
        std::unique_ptr<TestTransport> transport(new TestTransport(result));
        EXPECT_EQ(0, result);
        EXPECT_EQ(0, transport->SetNoProxy());
        EXPECT_EQ(0, transport->SetPeerURL("https://" + host + ":" + kPort + path, true));
        long rc = 0;
        CIPAddr loopback(rc, "127.0.0.1");
        transport->SetPeerAddress(loopback);
        return transport;
    }

    ScopedTempDir m_root;
    PreferenceMgr* m_preferences = nullptr;
};

std::vector<std::string> ServerArgs(const std::string& cert, std::vector<std::string> extra)
{
    std::vector<std::string> args = {"openssl",
                                     "s_server",
                                     "-www",
                                     "-accept",
                                     std::string("127.0.0.1:") + kPort,
                                     "-cert",
                                     iptest::Pki(cert + ".pem"),
                                     "-key",
                                     iptest::Pki("gw.key")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// --- Server certificates, judged by our facade and the owner ------------

TEST_F(CurlTransportTest, ServerCertificatesAreJudgedByTheStoresThenTheOwner)
{
    const uint32_t kName = CONFIRM_REASON_NAME_MISMATCH;
    const struct {
        const char* label;
        const char* cert;
        const char* host;
        bool withCallback;
        long answer;
        bool strict;
        long expected;
        uint32_t reason;  // 0: the callback is not asked
    } cases[] = {
        {"trusted chain", "gw", "gw.test", true, 0, false, 0, 0},
        {"wrong name, user accepts", "gw", "other.test", true, 0, false, 0, kName},
        {"wrong name, user declines", "gw", "other.test", true,
         CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE, false,
         CTRANSPORT_ERROR_PEER_CERT_REJECTED, kName},
        {"expired", "expired", "gw.test", true, CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE,
         false, CTRANSPORT_ERROR_PEER_CERT_REJECTED, CONFIRM_REASON_EXPIRED},
        {"unknown CA, nobody to ask", "unknown", "gw.test", false, 0, false, CTRANSPORT_ERROR_PEER_CERT, 0},
        // Refusals of the transport's own come out as the generic one.
        {"unknown CA, strict policy", "unknown", "gw.test", true, 0, true, CTRANSPORT_ERROR_PEER_CERT, 0},
        {"unknown CA, user accepts", "unknown", "gw.test", true, 0, false, 0,
         CONFIRM_REASON_UNTRUSTED_SOURCE},
    };
    IN_NAMESPACE([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            iptest::PeerProcess server;
            ASSERT_TRUE(server.Start(ServerArgs(c.cert, {}), "", "ACCEPT")) << server.Err();
            std::unique_ptr<TestTransport> transport = Aimed(c.host);
            transport->Policy().StrictCertTrustMode(c.strict);
            RecordingCB cb;
            cb.answer = c.answer;
            if (c.withCallback) {
                transport->SetCallback(&cb);
            }

            EXPECT_EQ(c.expected, transport->SendRequest());
            EXPECT_EQ(c.reason != 0 ? 1 : 0, cb.calls);
            if (c.reason != 0) {
                EXPECT_EQ(c.host, cb.lastHost);
                EXPECT_EQ(c.reason, cb.lastReasons & c.reason);
                EXPECT_EQ(DerOf(std::string(c.cert) + ".pem"), cb.lastDer);
            }
            EXPECT_EQ(Sha1Of(std::string(c.cert) + ".pem"), transport->GetPeerCertThumbprint());
            if (c.expected == 0) {
                EXPECT_TRUE(transport->GetResponseHeader().isOk());
                EXPECT_NE(std::string::npos, ResponseText(*transport).find("s_server"))
                    << ResponseText(*transport);
            } else {
                EXPECT_TRUE(ResponseText(*transport).empty());
            }
        }
    });
}

// The ciphers s_server found in both its own list and the client's offer,
// in the client's order.
std::vector<std::string> SharedCiphers(const std::string& page)
{
    const std::string head = "Ciphers common between both SSL end points:\n";
    const size_t from = page.find(head);
    if (from == std::string::npos) {
        return {};
    }
    const size_t to = page.find("\nSignature Algorithms", from);
    std::istringstream words(page.substr(from + head.size(), to - from - head.size()));
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// One TLS policy for the gateway transport and the probe session: the floor
// is raised to TLS 1.2 and the cap stays there, both offer exactly the
// listed ciphers (ChaCha20 and the excluded SHA-1 ECDHE suites left out) and
// neither asks for a session ticket.
TEST_F(CurlTransportTest, OnlyTls12WithTheListedCiphersIsSpoken)
{
    // openssl's own reading of the list, in the order a client offers it.
    std::string listed =
        judge::Run({"openssl", "ciphers", "-s", "-tls1_2", "-ciphersuites", "", curlshared::kTlsCipherList},
                   "")
            .out;
    std::replace(listed.begin(), listed.end(), ':', ' ');
    std::istringstream words(listed);
    const std::vector<std::string> offered{std::istream_iterator<std::string>(words),
                                           std::istream_iterator<std::string>()};
    ASSERT_EQ(19u, offered.size()) << listed;

    const struct {
        const char* label;
        std::vector<std::string> serverArgs;
        bool spoken;
    } cases[] = {
        {"server allowing 1.3 settles on 1.2", {}, true},
        {"TLS 1.3 only", {"-tls1_3"}, false},
        {"ChaCha20 only", {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, false},
        {"an excluded SHA-1 suite only", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false},
    };
    IN_NAMESPACE([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            std::vector<std::string> args = c.serverArgs;
            args.push_back("-trace");
            iptest::PeerProcess server;
            ASSERT_TRUE(server.Start(ServerArgs("gw", args), "", "ACCEPT")) << server.Err();

            std::unique_ptr<TestTransport> transport = Aimed();
            EXPECT_EQ(c.spoken ? 0 : CTRANSPORT_ERROR_SSL_HANDSHAKE, transport->SendRequest());
            const std::string gatewayPage = ResponseText(*transport);

            long result = -1;
            const std::string url = std::string("https://gw.test:") + kPort + "/";
            CHttpSessionCurl session(result, url, "127.0.0.1", {}, "", "", "", "probe agent", 0, false, false,
                                     HTTP_CERT_TRUST_MODE_NO_CHECK, "", nullptr, nullptr, 0x4000, nullptr,
                                     nullptr);
            ASSERT_EQ(0, result);
            ASSERT_EQ(0, session.OpenRequest(url, HTTP_SESSION_REQUEST_NO_REDIRECT, nullptr,
                                             HTTP_SESSION_VERB_GET));
            ASSERT_EQ(0, session.SetDownloadToBuffer(true));
            unsigned int status = 0;
            EXPECT_EQ(c.spoken ? 0 : HTTP_SESSION_ERROR_SEND_REQUEST,
                      session.SendRequest(status, false, nullptr, 0, nullptr));
            EXPECT_EQ(c.spoken ? 0u : static_cast<unsigned int>(CURLE_SSL_CONNECT_ERROR), status);
            std::vector<uint8_t> body;
            session.GetDownloadedFile(body);
            const std::string probePage(body.begin(), body.end());

            for (const std::string* page : {&gatewayPage, &probePage}) {
                if (c.spoken) {
                    EXPECT_NE(std::string::npos, page->find("Protocol  : TLSv1.2")) << *page;
                    EXPECT_EQ(offered, SharedCiphers(*page)) << *page;
                } else {
                    EXPECT_TRUE(page->empty()) << *page;
                }
            }
            EXPECT_EQ(std::string::npos, server.Out().find("session_ticket")) << server.Out();
        }
    });
}

// A server that demands a certificate fails the first handshake and marks
// the transport; with a certificate from our store set afterwards, the next
// request offers it, signed through the store's key (s_server checks the
// chain and the CertificateVerify signature).
TEST_F(CurlTransportTest, ClientCertificateFromTheStoreAuthenticates)
{
    long result = -1;
    CFileCertStore store(result, "root", CERT_STORE_PEM_FILE_USER);
    ASSERT_EQ(0, result);
    std::list<CCertificate*> certs;
    ASSERT_EQ(0, store.Enumerate(CERT_TYPE_END_ENTITY, certs));
    ASSERT_EQ(2u, certs.size());
    IN_NAMESPACE([&] {
        std::set<std::string> accepted;
        for (CCertificate* cert : certs) {
            // The server names the CAs it takes; a chain none of them issued
            // is not offered.
            for (const char* caFile : {"ca.pem", "rogue.pem"}) {
                SCOPED_TRACE(caFile);
                const bool known = std::string(caFile) == "ca.pem";
                iptest::PeerProcess server;
                ASSERT_TRUE(server.Start(ServerArgs("gw", {"-Verify", "1", "-verify_return_error", "-CAfile",
                                                           iptest::Pki(caFile)}),
                                         "", "ACCEPT"))
                    << server.Err();
                ScopedLogCapture capture;
                std::unique_ptr<TestTransport> transport = Aimed();
                EXPECT_EQ(CTRANSPORT_ERROR_SSL_HANDSHAKE, transport->SendRequest());
                EXPECT_TRUE(transport->IsClientAuthCertNeeded());

                ASSERT_TRUE(transport->SetClientCert(cert));
                EXPECT_EQ(known ? 0 : CTRANSPORT_ERROR_SSL_HANDSHAKE, transport->SendRequest())
                    << server.Err();
                EXPECT_EQ(120, transport->GetConnectTimeout());
                EXPECT_EQ(!known,
                          capture.logger().Contains("Issuer not found in CA Names from server for cert"));
                if (!known) {
                    continue;
                }
                // The status page shows the certificate the server accepted.
                const std::string page = ResponseText(*transport);
                EXPECT_EQ(std::string::npos, page.find("no client certificate available"));
                for (const char* name : {"rsa client", "ec client"}) {
                    if (page.find(std::string("CN = ") + name) != std::string::npos ||
                        page.find(std::string("CN=") + name) != std::string::npos) {
                        accepted.insert(name);
                    }
                }
            }
        }
        EXPECT_EQ((std::set<std::string>{"ec client", "rsa client"}), accepted);
    });
    store.FreeCertList(certs);
}

// A gateway answering with a gzip bomb or an endless body: the transfer is
// ended while it arrives, counted on decoded bytes, with a clear error; a
// download stops at its own limit. The answers within the limits still pass.
// A download whose file takes no more bytes (a full disk) fails as a file
// write, whether the disk fills mid-transfer or at the download's last bytes.
TEST_F(CurlTransportTest, AnswersEndAtTheirSizeLimitWhileTheyArrive)
{
    ScopedTempDir dir;
    peers::GatewayPki pki;
    ASSERT_EQ("", peers::MakeGatewayPki(dir.path(), "gw.test", pki));
    const std::string certs = m_root.path() + "/root/.velmora/certificates/";
    ASSERT_TRUE(WriteFileBytes(certs + "ca/gateway.pem", ReadFileBytes(pki.caCert)));
    const size_t limit = CTransport::kMaxAnswerBytes;
    peers::StandInGateway gateway(pki);
    gateway.On("GET", "/bomb", peers::GatewayReply(200).Header("Content-Type", "text/xml").GzipBomb(4 * limit))
        .On("GET", "/huge", peers::GatewayReply(200).Header("Content-Type", "text/xml").LargeBody(limit + 1))
        .On("GET", "/fits", peers::GatewayReply(200).Header("Content-Type", "text/xml").LargeBody(limit))
        .On("GET", "/small-bomb", peers::GatewayReply(200).Header("Content-Type", "text/xml").GzipBomb(limit))
        .On("GET", "/download", peers::GatewayReply(200).LargeBody(300000).Times(0))
        .On("GET", "/short-download", peers::GatewayReply(200).LargeBody(1000));
    ASSERT_TRUE(gateway.Start()) << gateway.Finish();
    const std::string base = "https://gw.test:" + std::to_string(gateway.Port());
    struct {
        const char* path;
        long expected;
        size_t length;  // of the answer kept
    } cases[] = {
        {"/bomb", CTRANSPORT_ERROR_SET_RESPONSE_DATA, 0},
        {"/huge", CTRANSPORT_ERROR_SET_RESPONSE_DATA, 0},
        {"/fits", 0, limit},
        {"/small-bomb", 0, limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ScopedLogCapture capture;
        std::unique_ptr<TestTransport> transport = Aimed();
        ASSERT_EQ(0, transport->SetPeerURL(base + c.path, true));
        ASSERT_EQ(0, transport->SetUseHttpGet(true));
        EXPECT_EQ(c.expected, transport->SendRequest());
        const uint8_t* data = nullptr;
        size_t length = 0;
        transport->GetResponseData(data, length);
        EXPECT_EQ(c.length, length);
        if (c.expected != 0) {
            EXPECT_TRUE(capture.logger().Contains("Answer refused: more than 4194304 bytes (decoded)"));
        }
    }

    // A download goes to its file as it comes and ends at its own limit.
    for (size_t downloadLimit : {size_t(300000), size_t(200000)}) {
        std::unique_ptr<TestTransport> transport = Aimed();
        transport->SetAnswerSizeLimits(limit, downloadLimit);
        ASSERT_EQ(0, transport->SetPeerURL(base + "/download", true));
        ASSERT_EQ(0, transport->SetUseHttpGet(true));
        ASSERT_TRUE(transport->SetFileDownloader(dir.file("download")));
        EXPECT_EQ(downloadLimit == 300000 ? 0 : CTRANSPORT_ERROR_SET_RESPONSE_DATA, transport->SendRequest());
        transport->CloseFileDownloader();
        EXPECT_LE(ReadFileBytes(dir.file("download")).size(), downloadLimit);
        if (downloadLimit == 300000) {
            EXPECT_EQ(std::string(300000, '<'), ReadFileBytes(dir.file("download")));
        }
    }

    std::filesystem::create_symlink("/dev/full", dir.file("full-disk"));
    for (const char* path : {"/download", "/short-download"}) {
        SCOPED_TRACE(path);
        ScopedLogCapture capture;
        std::unique_ptr<TestTransport> transport = Aimed();
        ASSERT_EQ(0, transport->SetPeerURL(base + path, true));
        ASSERT_EQ(0, transport->SetUseHttpGet(true));
        ASSERT_TRUE(transport->SetFileDownloader(dir.file("full-disk")));
        EXPECT_EQ(CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED, transport->SendRequest());
        transport->CloseFileDownloader();
        EXPECT_TRUE(capture.logger().Contains("CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED"));
    }
    gateway.Finish();
}

// Two transports alive at once each sign with their own certificate's key,
// whichever of them is built or destroyed first.
TEST_F(CurlTransportTest, TwoTransportsAtOnceSignWithTheirOwnCertificates)
{
    long result = -1;
    CFileCertStore store(result, "root", CERT_STORE_PEM_FILE_USER);
    ASSERT_EQ(0, result);
    std::list<CCertificate*> certs;
    ASSERT_EQ(0, store.Enumerate(CERT_TYPE_END_ENTITY, certs));
    std::map<std::string, CCertificate*> byName;
    for (CCertificate* cert : certs) {
        std::list<std::string> names;
        cert->GetCNList(names);
        if (!names.empty()) {
            byName[names.front()] = cert;
        }
    }
    ASSERT_EQ(1u, byName.count("rsa client"));
    ASSERT_EQ(1u, byName.count("ec client"));
    // The status page names the certificate the server took.
    auto signedAs = [](TestTransport& transport, const std::string& name) {
        EXPECT_EQ(0, transport.SendRequest());
        const std::string page = ResponseText(transport);
        return page.find("CN = " + name) != std::string::npos || page.find("CN=" + name) != std::string::npos;
    };
    IN_NAMESPACE([&] {
        iptest::PeerProcess server;
        ASSERT_TRUE(server.Start(
            ServerArgs("gw", {"-Verify", "1", "-verify_return_error", "-CAfile", iptest::Pki("ca.pem")}), "",
            "ACCEPT"))
            << server.Err();
        for (bool firstGoesFirst : {true, false}) {
            SCOPED_TRACE(firstGoesFirst ? "first built goes first" : "last built goes first");
            std::unique_ptr<TestTransport> rsa = Aimed();
            std::unique_ptr<TestTransport> ec = Aimed();
            ASSERT_TRUE(rsa->SetClientCert(byName["rsa client"]));
            ASSERT_TRUE(ec->SetClientCert(byName["ec client"]));
            EXPECT_TRUE(signedAs(*rsa, "rsa client")) << server.Err();
            EXPECT_TRUE(signedAs(*ec, "ec client")) << server.Err();
            if (firstGoesFirst) {
                rsa.reset();
                EXPECT_TRUE(signedAs(*ec, "ec client")) << server.Err();
            } else {
                ec.reset();
                EXPECT_TRUE(signedAs(*rsa, "rsa client")) << server.Err();
            }
        }
    });
    store.FreeCertList(certs);
}

// A request that offers a client certificate waits 120 s to connect and,
// unless the profile chose "AuthenticationTimeout", 120 s more for its
// answer; the preference manager is asked, never warned about as missing.
TEST_F(CurlTransportTest, ClientCertificateRequestRaisesItsTimeouts)
{
    long result = -1;
    CFileCertStore store(result, "root", CERT_STORE_PEM_FILE_USER);
    ASSERT_EQ(0, result);
    std::list<CCertificate*> certs;
    ASSERT_EQ(0, store.Enumerate(CERT_TYPE_END_ENTITY, certs));
    ASSERT_FALSE(certs.empty());
    CStoragePath* storage = nullptr;
    CStoragePath::CreateSingletonInstance(storage, "");
    ASSERT_NE(nullptr, storage);
    const std::string profileDir = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER);
    ASSERT_EQ(0, judge::Run({"mkdir", "-p", profileDir}, "").exitStatus);
    const struct {
        const char* profileSetting;
        int receive;  // the transfer limit: connect plus receive time-out
    } cases[] = {
        {"", 240},
        {"<AuthenticationTimeout>45</AuthenticationTimeout>", 38},
    };
    IN_NAMESPACE([&] {
        iptest::PeerProcess server;
        ASSERT_TRUE(server.Start(
            ServerArgs("gw", {"-Verify", "1", "-verify_return_error", "-CAfile", iptest::Pki("ca.pem")}), "",
            "ACCEPT"))
            << server.Err();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.profileSetting);
            // A file of its own per case: the profile manager tells a
            // rewrite within the same second from no change by the listing.
            const std::string name = "p" + std::to_string(&c - cases) + ".xml";
            ASSERT_TRUE(
                WriteFileBytes(profileDir + name,
                               std::string("<?xml version=\"1.0\"?>\n<Profile><ClientInitialization>") +
                                   c.profileSetting + "</ClientInitialization></Profile>\n"));
            ASSERT_EQ(0, m_preferences->loadPreferences("", name, true, VPN_TUNNEL_SCOPE_USER));
            ScopedLogCapture capture;
            std::unique_ptr<TestTransport> transport = Aimed();
            ASSERT_EQ(8, transport->GetConnectTimeout());
            ASSERT_EQ(38, transport->GetReceiveTimeout());
            ASSERT_TRUE(transport->SetClientCert(certs.front()));
            EXPECT_EQ(0, transport->SendRequest()) << server.Err();
            EXPECT_EQ(120, transport->GetConnectTimeout());
            EXPECT_EQ(c.receive, transport->GetReceiveTimeout());
            EXPECT_FALSE(capture.logger().Contains("No preference manager"));
            EXPECT_FALSE(capture.logger().Contains("PreferenceMgr"));
        }
    });
    storage->releaseInstance();
    store.FreeCertList(certs);
}

// --- Requests, statuses and retries against the scripted peer -----------

class ScriptedPeerTest : public CurlTransportTest {
protected:
    // Starts the scripted peer over TLS with the gateway's certificate.
    bool StartPeer(iptest::PeerProcess& peer, const std::string& script)
    {
        const ScopedTempDir& dir = peer.Dir();
        WriteFileBytes(dir.file("script.json"), script);
        return peer.Start(
            {judge::Python(), std::string(VPN_TEST_SOURCE_DIR) + "/peers/scripted_https_peer.py", "--port",
             kPort, "--script", dir.file("script.json"), "--log", dir.file("log"), "--ready",
             dir.file("ready"), "--cert", iptest::Pki("gw.pem"), "--key", iptest::Pki("gw.key")},
            dir.file("ready"), "READY");
    }
    static std::vector<std::string> Log(const iptest::PeerProcess& peer)
    {
        std::vector<std::string> lines;
        std::string text = ReadFileBytes(peer.Dir().file("log"));
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
};

// What the gateway receives: the method, the query or body, the user agent,
// the caller's headers, the session cookie and the Host of the name; never
// libcurl's own Expect header.
TEST_F(ScriptedPeerTest, GetAndPostCarryTheRequestDescription)
{
    IN_NAMESPACE([&] {
        for (bool get : {true, false}) {
            SCOPED_TRACE(get ? "GET" : "POST");
            iptest::PeerProcess peer;
            ASSERT_TRUE(StartPeer(peer, R"([{"status": 200, "headers": [["Content-Type", "text/xml"],
                ["Set-Cookie", "gwpassc=abc; path=/"], ["X-Lodestone-Version", "1"]], "body": "<reply/>"}])"));
            std::unique_ptr<TestTransport> transport = Aimed("gw.test", "/auth");
            ASSERT_EQ(0, transport->SetHttpUserAgent("Keystrand Darwin_i386 5.1.0"));
            ASSERT_EQ(0, transport->AddRequestHeader("X-Aggregate-Auth", "1", true));
            ASSERT_EQ(0, transport->SetGwpassCookie("SESSION123"));
            ASSERT_EQ(0, transport->SetUseHttpGet(get));
            ASSERT_EQ(0, transport->SetRequestString(get ? "a=1&b=2" : "<config-auth type=\"init\"/>"));
            ASSERT_EQ(0, transport->PreparePeerUrlAndHeaderForRequest());

            ASSERT_EQ(0, transport->SendRequest());
            EXPECT_EQ("<reply/>", ResponseText(*transport));
            EXPECT_TRUE(transport->GetResponseHeader().isContentTypeXML());
            EXPECT_TRUE(transport->GetResponseHeader().hasVelmoraHeader());
            EXPECT_EQ(std::list<std::string>{"gwpassc=abc; path=/"},
                      transport->GetResponseHeader().getCookies());

            std::vector<std::string> log = Log(peer);
            ASSERT_EQ(1u, log.size());
            const std::string& request = log[0];
            if (get) {
                EXPECT_NE(std::string::npos, request.find(R"("method": "GET", "target": "/auth?a=1&b=2")"))
                    << request;
            } else {
                EXPECT_NE(std::string::npos, request.find(R"("method": "POST", "target": "/auth")"))
                    << request;
                EXPECT_NE(std::string::npos, request.find(R"("body": "<config-auth type=\"init\"/>")"))
                    << request;
            }
            for (const char* header :
                 {R"(["User-Agent", "Keystrand Darwin_i386 5.1.0"])", R"(["X-Aggregate-Auth", "1"])",
                  R"(["Cookie", "gwpass=SESSION123"])", R"(["Host", "gw.test:4433"])"}) {
                EXPECT_NE(std::string::npos, request.find(header)) << header << " in " << request;
            }
            EXPECT_EQ(std::string::npos, request.find("Expect")) << request;
        }
    });
}

// A PKCS#12 answer (a certificate and its private key) stays the
// transport's own like any other answer: it is wiped and released with the
// transport, not left behind. The heap's own figures judge; under
// AddressSanitizer, whose allocator keeps none, its leak check does.
TEST_F(ScriptedPeerTest, Pkcs12AnswerIsReleasedWithTheTransport)
{
    IN_NAMESPACE([&] {
        const size_t size = 4u << 20;
        iptest::PeerProcess peer;
        ASSERT_TRUE(StartPeer(peer, R"([{"status": 200, "headers": [["Content-Type", "application/x-pkcs12"],
            ["X-Lodestone-Version", "1"]], "body": ")" + std::string(size, 'P') + "\"}]"));
        std::unique_ptr<TestTransport> transport = Aimed();
        ASSERT_EQ(0, transport->PreparePeerUrlAndHeaderForRequest());
        ASSERT_EQ(0, transport->SendRequest());
        ASSERT_TRUE(transport->GetResponseHeader().isContentTypePKCS12());
        const uint8_t* data = nullptr;
        size_t length = 0;
        transport->GetResponseData(data, length);
        ASSERT_EQ(size, length);

        auto inUse = []() -> size_t {
#ifdef VPN_TEST_TSAN_ALLOCATOR
            return __sanitizer_get_current_allocated_bytes();
#else
            struct mallinfo2 figures = mallinfo2();
            return figures.uordblks + figures.hblkhd;
#endif
        };
        const size_t before = inUse();
        transport.reset();
#ifdef VPN_TEST_LEAK_CHECK
        EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
        (void)before;
#else
        const size_t after = inUse();
        EXPECT_GE(before, after + size) << "released " << (before - after) << " bytes";
#endif
    });
}

// The socket of a connection the client holds open (here, to a gateway that
// never answers) is close-on-exec: a program started meanwhile, by any
// launcher, does not get it. `ls` lists what the launched program holds.
TEST_F(ScriptedPeerTest, OpenConnectionIsNotInheritedByALaunchedProgram)
{
    IN_NAMESPACE([&] {
        iptest::PeerProcess peer;
        ASSERT_TRUE(StartPeer(peer, R"([{"action": "silent"}])"));
        std::unique_ptr<TestTransport> transport = Aimed();
        ASSERT_EQ(0, transport->PreparePeerUrlAndHeaderForRequest());
        std::thread request([&] { transport->SendRequest(); });

        // The connection: the socket whose peer is the gateway's port.
        auto connection = [] {
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
                const int fd = std::stoi(entry.path().filename().string());
                sockaddr_in peerAddress {};
                socklen_t length = sizeof(peerAddress);
                if (getpeername(fd, reinterpret_cast<sockaddr*>(&peerAddress), &length) == 0 &&
                    peerAddress.sin_family == AF_INET && ntohs(peerAddress.sin_port) == std::stoi(kPort)) {
                    return fd;
                }
            }
            return -1;
        };
        int fd = -1;
        EXPECT_TRUE(testwait::WaitUntil([&] { return (fd = connection()) >= 0; }));
        if (fd >= 0) {
            EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
            const std::string socketName = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
            judge::Result listing = judge::Run({"ls", "-l", "/proc/self/fd/"}, "");
            EXPECT_EQ(0, listing.exitStatus);
            EXPECT_NE(std::string::npos, listing.out.find(" 0 -> ")) << listing.out;
            EXPECT_EQ(std::string::npos, listing.out.find(socketName)) << socketName << " in\n" << listing.out;
        }
        peer.Stop();
        request.join();
    });
}

// Server errors and time-outs are tried again, up to four attempts in all;
// other statuses end the request at once. After every response its own
// header is what the caller reads.
TEST_F(ScriptedPeerTest, StatusesRetriesAndTheResponseHeader)
{
    const std::string ok = R"({"status": 200, "body": "done"})";
    const std::string busy = R"({"status": 503, "headers": [["Set-Cookie", "late=1"]]})";
    const struct {
        const char* label;
        std::string script;
        long expected;
        size_t requests;
        const char* code;
        const char* location;
        const char* body;
    } cases[] = {
        {"503 three times, then 200", "[" + busy + "," + busy + "," + busy + "," + ok + "]", 0, 4, "200", "",
         "done"},
        {"503 four times", "[" + busy + "," + busy + "," + busy + "," + busy + "," + ok + "]",
         CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, 4, "503", "", ""},
        {"502 four times", R"([{"status": 502}, {"status": 502}, {"status": 502}, {"status": 502}])",
         CTRANSPORT_ERROR_BAD_GATEWAY, 4, "502", "", ""},
        {"404 is not retried", R"([{"status": 404}, {"status": 200}])", CTRANSPORT_ERROR_HTTP_RETURNED_ERROR,
         1, "404", "", ""},
        {"302 keeps the Location and no body",
         R"([{"status": 302, "headers": [["Location", "https://gw.test:4433/next"]], "body": "moved"}])", 0,
         1, "302", "https://gw.test:4433/next", ""},
        {"no answer at all", R"([{"action": "close"}, {"status": 200}])", CTRANSPORT_ERROR_EMPTY_REPLY, 1, "",
         "", ""},
    };
    IN_NAMESPACE([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            // A first answer whose fields must not be read as the second's.
            const std::string first =
                R"({"status": 200, "headers": [["X-First", "1"], ["Location", "https://stale.test/"]]},)";
            iptest::PeerProcess peer;
            ASSERT_TRUE(StartPeer(peer, "[" + first + c.script.substr(1)));
            std::unique_ptr<TestTransport> transport = Aimed();
            ASSERT_EQ(0, transport->SendRequest());
            ASSERT_EQ("1", transport->GetResponseHeader().getUniqueGenericFieldValue("X-First"));
            EXPECT_EQ(c.expected, transport->SendRequest());
            peer.Stop();
            EXPECT_EQ(c.requests + 1, Log(peer).size());
            const CHttpHeaderResponse& header = transport->GetResponseHeader();
            EXPECT_EQ(c.code, header.getResponseCode());
            EXPECT_EQ(c.location, header.getLocation());
            EXPECT_EQ(c.body, ResponseText(*transport));
            EXPECT_EQ(std::string(c.code) == "404", header.isNotFound());
            EXPECT_TRUE(header.getFieldValues("x-first").empty());
        }
    });
}

}  // namespace

namespace {

// Failures before any response: each maps to its own code, and only the
// time-out is tried again.
TEST_F(ScriptedPeerTest, FailuresBeforeAnyResponse)
{
    testns::Options options;
    options.hasHosts = true;
    options.hosts = "127.0.0.1 localhost\n";
    RUN_ISOLATED(options, [&] {
        {
            SCOPED_TRACE("nobody listens");
            std::unique_ptr<TestTransport> transport = Aimed();
            EXPECT_EQ(CTRANSPORT_ERROR_CONNECT_FAILED, transport->SendRequest());
        }
        {
            SCOPED_TRACE("name without an address");
            long result = -1;
            TestTransport transport(result);
            ASSERT_EQ(0, result);
            ASSERT_EQ(0, transport.SetNoProxy());
            ASSERT_EQ(0, transport.SetPeerURL("https://nowhere.test/", true));
            EXPECT_EQ(CTRANSPORT_ERROR_HOST_RESOLUTION, transport.SendRequest());
        }
        {
            SCOPED_TRACE("silent gateway");
            iptest::PeerProcess peer;
            const std::string silent = R"({"action": "silent"})";
            ASSERT_TRUE(StartPeer(
                peer, "[" + silent + "," + silent + "," + silent + "," + silent + "," + silent + "]"));
            std::unique_ptr<TestTransport> transport = Aimed();
            ASSERT_EQ(0, transport->SetConnectTimeout(1));
            ASSERT_EQ(0, transport->SetReceiveTimeout(2));
            EXPECT_EQ(3, transport->GetReceiveTimeout());
            EXPECT_EQ(CTRANSPORT_ERROR_TIMEOUT, transport->SendRequest());
            // Attempts are counted by connection: a loaded machine may not finish a
            // handshake within the time-out.
            peer.Stop();
            EXPECT_EQ("accepted\naccepted\naccepted\naccepted\n",
                      ReadFileBytes(peer.Dir().file("log.accepted")));
        }
    });
}

}  // namespace

namespace {

// libcurl's own texts are logged at the top verbose level, except those
// that name cookies: the session cookie, sent or received, never reaches
// the log.
TEST_F(ScriptedPeerTest, VerboseLogNeverCarriesTheSessionCookie)
{
    const std::string installRoot = m_root.path() + "/opt/velmora/keystrand";
    ASSERT_EQ(0, judge::Run({"mkdir", "-p", installRoot}, "").exitStatus);
    ASSERT_TRUE(WriteFileBytes(installRoot + "/debuglogconfig.json", R"({"vpn_curl": 3})"));
    IN_NAMESPACE([&] {
        iptest::PeerProcess peer;
        ASSERT_TRUE(StartPeer(peer, R"([{"status": 200, "headers": [["Set-Cookie", "gwpass=RECEIVEDSECRET"]]},
                                        {"status": 200}])"));
        ScopedLogCapture capture;
        std::unique_ptr<TestTransport> transport = Aimed();
        ASSERT_EQ(0, transport->SetGwpassCookie("SENTSECRET"));
        ASSERT_EQ(0, transport->SendRequest());
        ASSERT_EQ(0, transport->SendRequest());
        EXPECT_TRUE(capture.logger().Contains("Connected to")) << "verbose output is on";
        EXPECT_TRUE(
            capture.logger().Contains("Populating resolve cache for next request with entry: "
                                      "gw.test:4433:127.0.0.1"));
        EXPECT_FALSE(capture.logger().Contains("RECEIVEDSECRET"));
        EXPECT_FALSE(capture.logger().Contains("SENTSECRET"));
        std::vector<std::string> log = Log(peer);
        ASSERT_EQ(2u, log.size());
        EXPECT_NE(std::string::npos, log[1].find("gwpass=SENTSECRET")) << log[1];
    });
}

}  // namespace

namespace {

// A proxy that refuses the tunnel: its challenge is the response the caller
// reads, with the proxy's status.
TEST_F(ScriptedPeerTest, ProxyRefusingTheTunnelGivesItsChallenge)
{
    IN_NAMESPACE([&] {
        iptest::PeerProcess proxy;
        const ScopedTempDir& dir = proxy.Dir();
        WriteFileBytes(dir.file("script.json"), R"([{"status": 407, "headers": [
            ["Proxy-Authenticate", "Basic realm=\"corp\""], ["Proxy-Authenticate", "NTLM"]]}])");
        ASSERT_TRUE(
            proxy.Start({judge::Python(), std::string(VPN_TEST_SOURCE_DIR) + "/peers/scripted_https_peer.py",
                         "--port", "3128", "--script", dir.file("script.json"), "--log", dir.file("log"),
                         "--ready", dir.file("ready")},
                        dir.file("ready"), "READY"));
        long result = -1;
        TestTransport transport(result);
        ASSERT_EQ(0, result);
        ProxyIfc settings(Proxy_Basic, false);
        settings.setProxyHost("127.0.0.1");
        settings.setProxyPort("3128");
        ASSERT_EQ(0, transport.SetProxy(&settings));
        ASSERT_EQ(0, transport.SetPeerURL("https://gw.test/", true));

        EXPECT_EQ(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, transport.SendRequest());
        EXPECT_EQ("407", transport.GetResponseHeader().getResponseCode());
        EXPECT_EQ((std::list<std::string>{"Basic", "NTLM"}),
                  transport.GetResponseHeader().getProxyAuthSchemes());
        EXPECT_EQ("NTLM", transport.PickProxyAuthScheme());
        EXPECT_NE(std::string::npos,
                  ReadFileBytes(dir.file("log")).find(R"("method": "CONNECT", "target": "gw.test:443")"));
    });
}

// A proxy named without a port is left to libcurl's default, 1080, where
// its credentials' binding takes it to be, also on a handle an earlier
// proxy with a port went through. It went to HTTP's port; a port the handle
// kept from an earlier proxy would take it there.
TEST_F(ScriptedPeerTest, AProxyNamedWithoutAPortIsReachedAtLibcurlsDefault)
{
    IN_NAMESPACE([&] {
        for (const bool earlierProxy : {false, true}) {
            SCOPED_TRACE(earlierProxy ? "after a proxy at 3128 on the same handle" : "on a fresh handle");
            const char kChallenge[] =
                R"([{"status": 407, "headers": [["Proxy-Authenticate", "Basic realm=\"corp\""]]}])";
            std::vector<std::unique_ptr<iptest::PeerProcess>> proxies;
            for (const char* port : {"1080", "3128"}) {
                proxies.emplace_back(new iptest::PeerProcess);
                const ScopedTempDir& dir = proxies.back()->Dir();
                WriteFileBytes(dir.file("script.json"), kChallenge);
                ASSERT_TRUE(proxies.back()->Start(
                    {judge::Python(), std::string(VPN_TEST_SOURCE_DIR) + "/peers/scripted_https_peer.py",
                     "--port", port, "--script", dir.file("script.json"), "--log", dir.file("log"), "--ready",
                     dir.file("ready")},
                    dir.file("ready"), "READY"));
            }
            long result = -1;
            TestTransport transport(result);
            ASSERT_EQ(0, result);
            ProxyIfc settings(Proxy_Basic, false);
            settings.setProxyHost("127.0.0.1");
            ASSERT_EQ(0, transport.SetPeerURL("https://gw.test/", true));
            if (earlierProxy) {
                settings.setProxyPort("3128");
                ASSERT_EQ(0, transport.SetProxy(&settings));
                EXPECT_EQ(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, transport.SendRequest());
                settings.setProxyPort("");
            }
            ASSERT_EQ(0, transport.SetProxy(&settings));
            EXPECT_EQ(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, transport.SendRequest());
            EXPECT_EQ("407", transport.GetResponseHeader().getResponseCode());
            EXPECT_EQ(1u, Log(*proxies[0]).size()) << "the proxy at 1080";
            EXPECT_EQ(earlierProxy ? 1u : 0u, Log(*proxies[1]).size()) << "the proxy at 3128";
        }
    });
}

// Proxy credentials answer only a 407 that asks for the proxy's own scheme:
// the first CONNECT carries none, a proxy offering another scheme gets none
// at all (its challenge comes back for the dialogue to read), and an NTLM
// proxy gets the NTLM handshake, never Basic. The Basic proxy is the
// scripted peer, the NTLM proxy our NTLM stand-in, which tunnels to the
// scripted gateway.
TEST_F(ScriptedPeerTest, ProxyCredentialsAnswerOnlyTheirOwnScheme)
{
    const std::string basic = "Basic " + judge::Run({"base64", "-w0"}, "alice:s3cret").out;
    const struct {
        const char* label;
        bool ntlmProxy;
        ProxyType type;
        long expected;
        std::vector<std::string> sent;  // the Proxy-Authorization of each request, its scheme for NTLM
        const char* picked;             // PickProxyAuthScheme after the request
    } cases[] = {
        {"Basic proxy, Basic credentials", false, Proxy_Basic, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR,
         {"", basic}, "Basic"},
        {"Basic proxy, NTLM credentials", false, Proxy_NTLM, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, {""},
         "Basic"},
        {"NTLM proxy, Basic credentials", true, Proxy_Basic, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, {""}, "NTLM"},
        {"NTLM proxy, NTLM credentials", true, Proxy_NTLM, 0, {"", "NTLM", "NTLM"}, ""},
    };
    IN_NAMESPACE([&] {
        ScopedSessionKey key;
        ASSERT_EQ(0, key.result());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            iptest::PeerProcess gateway;
            ASSERT_TRUE(StartPeer(gateway, R"([{"status": 200, "body": "done"}])"));
            iptest::PeerProcess basicProxy;
            peers::NtlmProxyPeer ntlmProxy;
            if (c.ntlmProxy) {
                ASSERT_TRUE(ntlmProxy.Start(3128, "alice", "CORP", "s3cret", std::string("127.0.0.1:") + kPort))
                    << ntlmProxy.Err();
            } else {
                const ScopedTempDir& dir = basicProxy.Dir();
                WriteFileBytes(dir.file("script.json"), R"([
                    {"status": 407, "headers": [["Proxy-Authenticate", "Basic realm=\"corp\""]]},
                    {"status": 407, "headers": [["Proxy-Authenticate", "Basic realm=\"corp\""]]}])");
                ASSERT_TRUE(basicProxy.Start(
                    {judge::Python(), std::string(VPN_TEST_SOURCE_DIR) + "/peers/scripted_https_peer.py",
                     "--port", "3128", "--script", dir.file("script.json"), "--log", dir.file("log"), "--ready",
                     dir.file("ready")},
                    dir.file("ready"), "READY"));
            }
            long result = -1;
            TestTransport transport(result);
            ASSERT_EQ(0, result);
            ProxyIfc settings(c.type, false);
            settings.setProxyHost("127.0.0.1");
            settings.setProxyPort("3128");
            ASSERT_EQ(0, settings.setProxyUser("alice"));
            ASSERT_EQ(0, settings.setProxyPswd("s3cret"));
            ASSERT_EQ(0, settings.setProxyAuthority("CORP"));
            ASSERT_EQ(0, transport.SetProxy(&settings));
            ASSERT_EQ(0, transport.SetPeerURL(std::string("https://gw.test:") + kPort + "/", true));

            EXPECT_EQ(c.expected, transport.SendRequest());
            EXPECT_EQ(c.picked, transport.PickProxyAuthScheme());
            std::vector<std::string> sent;
            if (c.ntlmProxy) {
                const std::vector<peers::ProxyRequest> seen = ntlmProxy.Requests();
                for (const peers::ProxyRequest& request : seen) {
                    EXPECT_EQ("CONNECT", request.method);
                    sent.push_back(request.authorization.substr(0, request.authorization.find(' ')));
                }
                if (c.expected == 0) {
                    ASSERT_EQ(3u, seen.size());
                    EXPECT_EQ(1, seen[1].ntlmType);
                    EXPECT_EQ(3, seen[2].ntlmType);
                    EXPECT_EQ("alice", seen[2].user);
                    EXPECT_EQ("CORP", seen[2].domain);
                    EXPECT_TRUE(seen[2].proven);
                    EXPECT_EQ("done", ResponseText(transport));
                }
            } else {
                const std::string field = R"(["Proxy-Authorization", ")";
                for (const std::string& line : Log(basicProxy)) {
                    const size_t at = line.find(field);
                    sent.push_back(at == std::string::npos
                                       ? ""
                                       : line.substr(at + field.size(), line.find('"', at + field.size()) -
                                                                            at - field.size()));
                }
            }
            EXPECT_EQ(c.sent, sent);
        }
    });
}

}  // namespace

namespace {

// The EC key method signs through the client certificate's store for the
// three digest sizes TLS 1.2 uses, and refuses any other size; OpenSSL's
// own verify with the certificate's public key is the judge.
TEST_F(CurlTransportTest, EcKeyMethodSignsDigestsOfTheThreeSizes)
{
    long result = -1;
    CFileCertStore store(result, "root", CERT_STORE_PEM_FILE_USER);
    ASSERT_EQ(0, result);
    std::list<CCertificate*> certs;
    ASSERT_EQ(0, store.Enumerate(CERT_TYPE_END_ENTITY, certs));
    std::unique_ptr<TestTransport> transport = Aimed();
    ASSERT_NE(nullptr, transport->getEcKeyTemplate());

    BIO* bio = BIO_new_file(iptest::Pki("ecclient.pem").c_str(), "r");
    X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(nullptr, x509);
    const EC_KEY* publicKey = EVP_PKEY_get0_EC_KEY(X509_get0_pubkey(x509));
    ASSERT_NE(nullptr, publicKey);
    CCertificate* ec = nullptr;
    for (CCertificate* cert : certs) {
        std::list<std::string> names;
        cert->GetCNList(names);
        if (!names.empty() && names.front() == "ec client") {
            ec = cert;
        }
    }
    ASSERT_NE(nullptr, ec);
    ASSERT_TRUE(transport->SetClientCert(ec));
    ScopedLogCapture capture;
    for (int length : {32, 48, 64, 72}) {
        SCOPED_TRACE(length);
        const std::vector<unsigned char> digest(static_cast<size_t>(length), 0x5A);
        ECDSA_SIG* sig = ECDSA_do_sign(digest.data(), length, transport->getEcKeyTemplate());
        if (length == 72) {
            EXPECT_EQ(nullptr, sig);
            EXPECT_TRUE(capture.logger().Contains("Unsupported ECDSA digest length 576 bits"));
            continue;
        }
        ASSERT_NE(nullptr, sig);
        EXPECT_EQ(1, ECDSA_do_verify(digest.data(), length, sig, const_cast<EC_KEY*>(publicKey)));
        ECDSA_SIG_free(sig);
    }
    X509_free(x509);
    store.FreeCertList(certs);
}

}  // namespace
