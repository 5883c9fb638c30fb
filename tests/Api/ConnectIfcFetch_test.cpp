// The fetches of the gateway dialogue against the stand-in gateway: the
// package area search with its bound, the downloader and update files byte
// for byte, the posture module's files, bypass and token wait.

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <random>
#include <string>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/GatewayExchangeFixture.h"
#include "Common/IP/PeerProcess.h"
#include "Common/IP/TlsPki.h"
#include "Common/IP/Transport.h"
#include "Common/IPC/CEvent.h"
#include "CommonCrypt/Certificates/FileCertificate.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/RandomBytes.h"
#include "support/ScopedTempDir.h"

namespace {

const char kPackage[] = "/CACHE/stc/1";
const char kFetchPostureToken[] = "P0STUR3T0K3N";

// Every byte value, then random bytes: what the gateway serves must land
// unchanged, NULs and all.
std::string BinaryPayload(size_t randomLength)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    std::mt19937 rng(20261214);
    return bytes + testbytes::RandomBytes(rng, randomLength);
}

class ConnectIfcFetchTest : public gwtest::GatewayExchangeFixture {
protected:
    // The gateway's first answer: with both cookies the exchange is
    // authenticated (state 2), without them only connected (state 1).
    void Connect(bool authenticated, const std::string& configCookie = "bu:/CACHE/stc/&iu:1")
    {
        peers::GatewayReply first = gwtest::Answer().Xml("<config-auth type=\"complete\"></config-auth>");
        if (authenticated) {
            first.Header("Set-Cookie", "gwpass=S3SS10N; secure")
                .Header("Set-Cookie", "gwpassc=" + configCookie);
        }
        m_gateway->On("GET", "/", first);
        Start();
        ASSERT_EQ(0, m_ifc->connect(m_record));
        ASSERT_EQ(authenticated ? 2u : 1u, m_ifc->getExchangeState());
    }

    void PostureData()
    {
        m_record.m_rvdToken = kFetchPostureToken;
        m_record.m_rvdTicket = "ticket";
        m_record.m_rvdStubUrl = m_gateway->Url() + "/CACHE/rvdguard/lib/librvd.dylib";
        m_record.m_rvdStartUrl = m_gateway->Url() + "/CACHE/rvdguard/start";
    }

    // No posture cookie stays on the transport after a fetch.
    void ExpectNoCookieLine()
    {
        for (const auto& line : m_ifc->getTransport()->GetRequestHeaders()) {
            EXPECT_NE(0u, line.first.find("Cookie:")) << line.first;
        }
    }

    std::string Served(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_root.file(name);
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }
};

// The search moves past a slot without the platform entry, then the
// downloader and the update file come from the slot that has it, byte for
// byte.
TEST_F(ConnectIfcFetchTest, PackageAreaDownloaderAndUpdateFile)
{
    const std::string script = BinaryPayload(200000);
    const std::string update = "version 5.1.2\r\nDarwin_i386\n";
    m_gateway->On("GET", "/CACHE/stc/1/index.html", gwtest::Answer().Times(0))
        .On("GET", "/CACHE/stc/1/Darwin_i386", gwtest::Answer(404).Times(0))
        .On("GET", "/CACHE/stc/2/index.html", gwtest::Answer().Times(0))
        .On("GET", "/CACHE/stc/2/Darwin_i386", gwtest::Answer().Times(0))
        .Serve("/CACHE/stc/2/binaries/pkgfetcher.sh", Served("pkgfetcher.sh", script))
        .Serve("/CACHE/stc/2/binaries/update.txt", Served("update.txt", update), "text/plain");
    Connect(true);

    EXPECT_EQ(m_gateway->Url() + "/CACHE/stc/2", m_ifc->getPackageURL(m_record));
    EXPECT_EQ("", m_record.getLastError());

    const std::string destination = m_root.file("downloaded");
    m_record.setDestFilePath(destination);
    ASSERT_EQ(0, m_ifc->getDownloader(m_record));
    EXPECT_EQ(6u, m_record.getResponseType());
    EXPECT_EQ(script, ReadFileBytes(destination));
    EXPECT_EQ(m_gateway->Url() + "/CACHE/stc/2/index.html", m_record.getURL());

    ASSERT_EQ(0, m_ifc->getUpdateFileContent(m_record));
    EXPECT_EQ(7u, m_record.getResponseType());
    EXPECT_EQ(update, m_record.getResponseString());

    std::vector<std::string> targets;
    for (const auto& request : Requests()) {
        targets.push_back(request.target);
        if (request.target != "/") {
            EXPECT_NE(std::string::npos, request.Value("Cookie").find("gwpass=S3SS10N")) << request.target;
        }
    }
    const std::vector<std::string> search = {"/CACHE/stc/1/index.html", "/CACHE/stc/1/Darwin_i386",
                                             "/CACHE/stc/2/index.html", "/CACHE/stc/2/Darwin_i386"};
    std::vector<std::string> expected = {"/"};
    for (const char* fetch :
         {"", "/CACHE/stc/2/binaries/pkgfetcher.sh", "/CACHE/stc/2/binaries/update.txt"}) {
        expected.insert(expected.end(), search.begin(), search.end());
        if (*fetch != '\0') {
            expected.push_back(fetch);
        }
    }
    EXPECT_EQ(expected, targets);
    EXPECT_EQ("", m_gateway->Finish());
}

// Gateways that never offer the platform entry, or send the search
// elsewhere: the search ends, empty, and the fetches that need it fail with
// their own codes.
TEST_F(ConnectIfcFetchTest, SearchEndsEmptyWithinItsBound)
{
    struct Case {
        const char* name;
        peers::GatewayReply index;
        peers::GatewayReply platform;
        size_t requestsPerSearch;
    } const cases[] = {
        {"platform entry always missing", gwtest::Answer().Times(0), gwtest::Answer(404).Times(0),
         2 * ConnectIfc::sm_maxPackagePasses},
        {"platform entry answers 204", gwtest::Answer().Times(0), gwtest::Answer(204).Times(0),
         2 * ConnectIfc::sm_maxPackagePasses},
        {"index redirects elsewhere", gwtest::Redirect("/login").Times(0), gwtest::Answer(404).Times(0), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_gateway.reset(new peers::StandInGateway(m_pki));
        for (int slot = 1; slot <= 1 + ConnectIfc::sm_maxPackagePasses; ++slot) {
            const std::string base = "/CACHE/stc/" + std::to_string(slot);
            m_gateway->On("GET", base + "/index.html", c.index).On("GET", base + "/Darwin_i386", c.platform);
        }
        m_record.setDestFilePath(m_root.file("never"));
        Connect(true);

        EXPECT_EQ("", m_ifc->getPackageURL(m_record));
        EXPECT_EQ(CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND, m_ifc->getDownloader(m_record));
        EXPECT_EQ(CONNECTIFC_ERROR_UPDATEFILE_NOT_FOUND, m_ifc->getUpdateFileContent(m_record));
        EXPECT_EQ(1 + 3 * c.requestsPerSearch, Requests().size());
        m_gateway->Finish();
    }
}

TEST_F(ConnectIfcFetchTest, PackageSearchPreconditions)
{
    Connect(false);
    EXPECT_EQ("", m_ifc->getPackageURL(m_record));
    EXPECT_EQ(CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, m_ifc->getDownloader(m_record));
    m_record.setDestFilePath(m_root.file("x"));
    EXPECT_EQ(CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, m_ifc->getUpdateFileContent(m_record));
    EXPECT_EQ("Internal Error (state: not authenticated).", m_record.getLastError());

    ConnectIfc bare(nullptr);
    EXPECT_EQ(CONNECTIFC_ERROR_NOT_INITIALIZED, bare.getDownloader(m_record));
}

// Aggregate-auth without a package base: nothing to search, nothing sent.
TEST_F(ConnectIfcFetchTest, AggregateAuthWithoutPackageBase)
{
    Connect(true);
    m_record.m_aggAuthFlag = "1";
    m_record.m_basePackageUri.clear();
    EXPECT_EQ("", m_ifc->getPackageURL(m_record));
    EXPECT_EQ("", m_record.getLastError());
    EXPECT_EQ(1u, Requests().size());
}

// The downloader must answer 200; a "ClientCertAuthFailed" cookie asks for
// a certificate either way.
TEST_F(ConnectIfcFetchTest, DownloaderNeedsA200)
{
    struct Case {
        int status;
        long result;
        unsigned int responseType;
    } const cases[] = {{200, 0, 6}, {204, CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        m_gateway.reset(new peers::StandInGateway(m_pki));
        m_gateway->On("GET", std::string(kPackage) + "/index.html", gwtest::Answer())
            .On("GET", std::string(kPackage) + "/Darwin_i386", gwtest::Answer())
            .On("GET", std::string(kPackage) + "/binaries/pkgfetcher.sh",
                gwtest::Answer(c.status).Header("Set-Cookie", "ClientCertAuthFailed=1; path=/"));
        m_record.setDestFilePath(m_root.file("pkgfetcher"));
        Connect(true);
        EXPECT_EQ(c.result, m_ifc->getDownloader(m_record));
        EXPECT_EQ(c.responseType, m_record.getResponseType());
        EXPECT_EQ("", m_gateway->Finish());
    }
}

// The posture module's texts and stub library, each with the posture cookie,
// which is gone again afterwards.
TEST_F(ConnectIfcFetchTest, PostureFilesCarryThePostureCookie)
{
    const std::string stub = BinaryPayload(50000);
    m_gateway->Serve("/CACHE/rvdguard/lib/update.txt", Served("rvd-update.txt", "4.10.3\n"), "text/plain")
        .Serve("/CACHE/rvdguard/paths.txt", Served("paths.txt", "lib/librvd.dylib\nlib/update.txt\n"),
               "text/plain")
        .Serve("/CACHE/rvdguard/lib/librvd.dylib", Served("librvd.dylib", stub));
    Connect(false);
    PostureData();

    ASSERT_EQ(0, m_ifc->getRVDUpdateFileContent(m_record));
    EXPECT_EQ(7u, m_record.getResponseType());
    EXPECT_EQ("4.10.3\n", m_record.getResponseString());
    ExpectNoCookieLine();

    ASSERT_EQ(0, m_ifc->getRvdDllFileContent(m_record));
    EXPECT_EQ("lib/librvd.dylib\nlib/update.txt\n", m_record.getResponseString());
    ExpectNoCookieLine();

    const std::string destination = m_root.file("stub");
    m_record.setDestFilePath(destination);
    ASSERT_EQ(0, m_ifc->getRVDStub(m_record));
    EXPECT_EQ(8u, m_record.getResponseType());
    EXPECT_EQ(stub, ReadFileBytes(destination));
    ExpectNoCookieLine();

    std::vector<peers::GatewayRequest> seen = Requests();
    ASSERT_EQ(4u, seen.size());
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(std::string("rvdguard=") + kFetchPostureToken, seen[i].Value("Cookie")) << seen[i].target;
    }
    EXPECT_EQ("", m_gateway->Finish());
}

TEST_F(ConnectIfcFetchTest, PostureFetchFailures)
{
    m_gateway->On("GET", "/CACHE/rvdguard/paths.txt", gwtest::Answer(404))
        .On("GET", "/CACHE/rvdguard/lib/librvd.dylib", gwtest::Answer(404));
    Connect(false);
    EXPECT_EQ(CONNECTIFC_ERROR_NEED_RVD_DATA, m_ifc->getRvdDllFileContent(m_record));
    PostureData();

    EXPECT_EQ(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, m_ifc->getRvdDllFileContent(m_record));
    ExpectNoCookieLine();

    m_record.setDestFilePath(m_root.file("stub"));
    EXPECT_EQ(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, m_ifc->getRVDStub(m_record));
    EXPECT_EQ("Unable to download RVD library. Please try again", m_record.getRvdErrorText());
    ExpectNoCookieLine();

    // An unwritable destination: the text follows the last answer, a 404.
    m_record.setDestFilePath(m_root.file("no/such/dir/stub"));
    EXPECT_EQ(CONNECTIFC_ERROR_FILE_OPEN_FAILED, m_ifc->getRVDStub(m_record));
    EXPECT_EQ(
        "Compatible Posture Assessment package not found on the server. Please contact your network "
        "administrator.",
        m_record.getRvdErrorText());

    // The wrong phase for a protocol, then no stub URL: nothing is sent.
    m_record.m_protocolType = PROTOCOL_TYPE_IPSEC;
    EXPECT_EQ(CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, m_ifc->getRVDStub(m_record));
    m_record.m_protocolType = PROTOCOL_TYPE_SSL;
    m_record.m_rvdStubUrl.clear();
    EXPECT_EQ(CONNECTIFC_ERROR_NEED_RVD_DATA, m_ifc->getRVDStub(m_record));
    EXPECT_EQ("Download of RVD stub library failed, RVD stub URL is empty.", m_record.getRvdErrorText());
    EXPECT_EQ(3u, Requests().size());
    EXPECT_EQ("", m_gateway->Finish());
}

// The bypass posts the credentials as plain lines and reads its outcome
// from the status; outside the posture phase it sends nothing.
TEST_F(ConnectIfcFetchTest, BypassPostsTheCredentials)
{
    m_gateway->On("POST", "/+VLMRE+/rvdguard/scan.xml", gwtest::Answer())
        .On("POST", "/+VLMRE+/rvdguard/scan.xml", gwtest::Answer(403));
    Connect(false);
    PostureData();
    m_record.addCredential("username", "ann");
    m_record.addCredential("password", "p&ss w");

    EXPECT_EQ(0, m_ifc->doRVDBypass(m_record));
    EXPECT_EQ(12u, m_record.getResponseType());
    EXPECT_EQ(0, m_ifc->doRVDBypass(m_record));
    EXPECT_EQ(13u, m_record.getResponseType());
    ExpectNoCookieLine();

    m_record.m_protocolType = PROTOCOL_TYPE_IPSEC;
    EXPECT_EQ(0, m_ifc->doRVDBypass(m_record));
    EXPECT_EQ(0u, m_record.getResponseType());

    std::vector<peers::GatewayRequest> seen = Requests();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("password=p&ss w\nusername=ann", seen[1].body);
    EXPECT_EQ(std::string("rvdguard=") + kFetchPostureToken, seen[1].Value("Cookie"));
    EXPECT_EQ("", m_gateway->Finish());
}

class TokenWaitTest : public ConnectIfcFetchTest {};

// The wait page's 302 ends the wait at once and moves the record on.
TEST_F(TokenWaitTest, RedirectMeansTheTokenIsValid)
{
    m_gateway->On("GET", "/+VLMRE+/rvdguard/wait.html", gwtest::Answer(302).Header("Location", "/next"));
    Connect(false);
    PostureData();

    ASSERT_EQ(0, m_ifc->checkRVDTokenValidity(m_record));
    EXPECT_EQ(10u, m_record.getResponseType());
    EXPECT_TRUE(m_record.isRVDTokenVerified());
    EXPECT_EQ("/next", m_record.getLocation());
    EXPECT_EQ(m_gateway->Url() + "/next", m_ifc->getTransport()->GetPeerURL());
    EXPECT_FALSE(m_ifc->isWaitingForPostureToken());
    ExpectNoCookieLine();

    std::vector<peers::GatewayRequest> seen = Requests();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(std::string("rvdguard=") + kFetchPostureToken, seen[1].Value("Cookie"));
    EXPECT_EQ("1", seen[1].Value("X-Lodestone-Version"));
    EXPECT_EQ("", m_gateway->Finish());
}

// connect with a posture token waits for it first, then asks where the
// wait page sent it.
TEST_F(TokenWaitTest, ConnectWaitsForThePostureTokenFirst)
{
    m_gateway->On("GET", "/+VLMRE+/rvdguard/wait.html", gwtest::Answer(302).Header("Location", "/after-scan"))
        .On("GET", "/after-scan", gwtest::Answer().Xml("<config-auth type=\"auth-request\"></config-auth>"));
    Start();
    PostureData();

    ASSERT_EQ(0, m_ifc->connect(m_record));
    EXPECT_TRUE(m_record.isRVDTokenVerified());
    EXPECT_EQ(ResponseType_Connected, m_record.getResponseType());
    std::vector<peers::GatewayRequest> seen = Requests();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("/+VLMRE+/rvdguard/wait.html", seen[0].target);
    EXPECT_EQ("/after-scan", seen[1].target);
    EXPECT_EQ("", seen[1].Value("Cookie")) << "the posture cookie stays with the wait";
    EXPECT_EQ("", m_gateway->Finish());
}

// A gateway that never redirects: the wait ends at its limit, one poll a second.
TEST_F(TokenWaitTest, EndsAtTheLimit)
{
    ConnectIfc::sm_RVDApiStateTimeoutValues[3] = 3000;
    m_gateway->On("GET", "/+VLMRE+/rvdguard/wait.html", gwtest::Answer().Times(0));
    Connect(false);
    PostureData();

    EXPECT_EQ(CONNECTIFC_ERROR_RVD_TOKEN_INVALID, m_ifc->checkRVDTokenValidity(m_record));
    EXPECT_EQ("Posture Assessment: Failed", m_record.getLastError());
    EXPECT_FALSE(m_record.isRVDTokenVerified());
    EXPECT_FALSE(m_ifc->isWaitingForPostureToken());
    // The connect, then a poll a second while the limit lasts: three polls
    // on an idle machine, at least one when a busy one delays them.
    const size_t requests = Requests().size();
    EXPECT_GE(requests, 2u);
    EXPECT_LE(requests, 4u);
    EXPECT_EQ("", m_gateway->Finish());
}

// A gateway slow to answer each poll cannot stretch the wait: its limit is
// held on the clock, not only counted in the pauses between polls. The
// first poll (2.5 s) and its pause already take the wait past its 3 s
// limit, however fast the machine, so no second poll starts; a limit
// counted in the pauses alone would let three through.
TEST_F(TokenWaitTest, ASlowGatewayCannotStretchTheWait)
{
    ConnectIfc::sm_RVDApiStateTimeoutValues[3] = 3000;
    m_gateway->On("GET", "/+VLMRE+/rvdguard/wait.html", gwtest::Answer().DelayMs(2500).Times(0));
    Connect(false);
    PostureData();

    EXPECT_EQ(CONNECTIFC_ERROR_RVD_TOKEN_INVALID, m_ifc->checkRVDTokenValidity(m_record));
    EXPECT_LE(Requests().size(), 2u) << "the connect, then at most one poll";
    EXPECT_FALSE(m_ifc->isWaitingForPostureToken());
    EXPECT_EQ("", m_gateway->Finish());
}

// The posture module signals its event: the wait ends after the poll.
TEST_F(TokenWaitTest, PostureEventEndsTheWait)
{
    m_gateway->On("GET", "/+VLMRE+/rvdguard/wait.html", gwtest::Answer().Times(0));
    Connect(false);
    PostureData();
    ASSERT_TRUE(m_record.createRVDEvent());
    ASSERT_EQ(0, m_record.getRVDEvent()->SetEvent(true));

    ASSERT_EQ(0, m_ifc->checkRVDTokenValidity(m_record));
    EXPECT_EQ(11u, m_record.getResponseType());
    EXPECT_TRUE(m_record.hasRVDEventFired());
    EXPECT_EQ(2u, Requests().size());
    m_record.removeRVDEvent();
    EXPECT_EQ("", m_gateway->Finish());
}

// The posture event fires before the token is verified: connect goes on
// to the gateway's sign-in page instead of failing, and the send of the
// answers verifies the token first (the wait page redirects by then).
TEST_F(TokenWaitTest, PostureEventBeforeTheTokenLetsTheSignInGoOn)
{
    m_gateway->On("GET", "/+VLMRE+/rvdguard/wait.html", gwtest::Answer())
        .On("GET", "/", gwtest::Answer().Xml("<config-auth type=\"auth-request\"></config-auth>"))
        .On("GET", "/+VLMRE+/rvdguard/wait.html", gwtest::Answer(302).Header("Location", "/"))
        .On("POST", "/",
            gwtest::Answer()
                .Xml("<config-auth type=\"complete\"></config-auth>")
                .Header("Set-Cookie", "gwpass=S3SS10N; secure"));
    Start();
    PostureData();
    ASSERT_TRUE(m_record.createRVDEvent());
    ASSERT_EQ(0, m_record.getRVDEvent()->SetEvent(true));
    {
        ScopedLogCapture log;
        ASSERT_EQ(0, m_ifc->connect(m_record)) << m_record.getLastError();
        EXPECT_TRUE(log.logger().Contains("RVD Event Fired, proceeding to authentication."));
        EXPECT_FALSE(log.logger().Contains("RVD Token validated successfully."));
    }
    EXPECT_TRUE(m_record.hasRVDEventFired());
    EXPECT_FALSE(m_record.isRVDTokenVerified());
    EXPECT_TRUE(m_record.hasRVDData()) << "the posture data stays for the token check";
    EXPECT_EQ(ResponseType_Connected, m_record.getResponseType());

    m_record.addCredential("username", "alice");
    m_record.setOpcode(Operation_Post);
    ASSERT_EQ(0, m_ifc->send(m_record)) << m_record.getLastError();
    EXPECT_TRUE(m_record.isRVDTokenVerified());
    EXPECT_EQ(ResponseType_UserAuthenticated, m_record.getResponseType());
    std::vector<peers::GatewayRequest> seen = Requests();
    std::vector<std::string> targets;
    for (const auto& request : seen) {
        targets.push_back(request.method + " " + request.target);
    }
    EXPECT_EQ((std::vector<std::string>{"GET /+VLMRE+/rvdguard/wait.html", "GET /",
                                        "GET /+VLMRE+/rvdguard/wait.html", "POST /"}),
              targets);
    EXPECT_EQ("username=alice", seen.back().body);
    m_record.removeRVDEvent();
    EXPECT_EQ("", m_gateway->Finish());
}

// A record that asks for the token itself (verify-token-only) is checked
// once more after the event: a token the gateway never confirms fails the
// connect before any sign-in request.
TEST_F(TokenWaitTest, VerifyTokenOnlyStillNeedsTheToken)
{
    ConnectIfc::sm_RVDApiStateTimeoutValues[3] = 2000;
    m_gateway->On("GET", "/+VLMRE+/rvdguard/wait.html", gwtest::Answer().Times(0));
    Start();
    PostureData();
    m_record.setVerifyRVDTokenOnly();
    ASSERT_TRUE(m_record.createRVDEvent());
    ASSERT_EQ(0, m_record.getRVDEvent()->SetEvent(true));

    ScopedLogCapture log;
    EXPECT_EQ(CONNECTIFC_ERROR_RVD_TOKEN_INVALID, m_ifc->connect(m_record));
    EXPECT_TRUE(log.logger().Contains("RVD Event Fired, proceeding to authentication."));
    EXPECT_EQ(9u, m_record.getResponseType());
    EXPECT_FALSE(m_record.hasRVDToken());
    for (const auto& request : Requests()) {
        EXPECT_EQ("/+VLMRE+/rvdguard/wait.html", request.target);
    }
    m_record.removeRVDEvent();
    EXPECT_EQ("", m_gateway->Finish());
}

// The posture addresses the gateway names, held to its origin.
class PostureOriginTest : public TokenWaitTest {
protected:
    // Connected (state 1), the session cookie in the transport's cookie jar.
    void ConnectWithSessionCookie()
    {
        m_gateway->On("GET", "/",
                      gwtest::Answer()
                          .Xml("<config-auth type=\"auth-request\"></config-auth>")
                          .Header("Set-Cookie", "gwpass=S3SS10N; secure"));
        Start();
        ASSERT_EQ(0, m_ifc->connect(m_record));
        ASSERT_EQ(1u, m_ifc->getExchangeState());
        PostureData();
    }

    static std::string AllCookies(const peers::GatewayRequest& request)
    {
        std::string all;
        for (const std::string& value : request.Values("Cookie")) {
            all += value + ";";
        }
        return all;
    }
};

// Addresses on another origin (another port of the gateway's own host, to
// which a cookie jar would still send its cookies) are fetched without any
// cookie, the wait page elsewhere is polled by a plain GET (not the bypass's
// POST of the credentials), and its redirect leaves the sign-in on the
// gateway. What the gateway serves itself keeps both cookies, also right
// after a fetch elsewhere left the transport on the other port.
TEST_F(PostureOriginTest, AddressesElsewhereGoWithoutCookies)
{
    ConnectIfc::sm_RVDApiStateTimeoutValues[3] = 3000;
    const std::string stub = BinaryPayload(1000);
    peers::StandInGateway elsewhere(m_pki);
    elsewhere.Serve("/lib/update.txt", Served("rvd-update.txt", "4.10.3\n"), "text/plain")
        .Serve("/lib/librvd.dylib", Served("librvd.dylib", stub))
        .On("GET", "/wait.html", gwtest::Answer(302).Header("Location", "/moved"));
    ASSERT_TRUE(elsewhere.Start()) << elsewhere.Finish();
    m_gateway->Serve("/CACHE/rvdguard/paths.txt", Served("paths.txt", "lib/librvd.dylib\n"), "text/plain")
        .On("POST", "/+VLMRE+/rvdguard/scan.xml", gwtest::Answer());
    ConnectWithSessionCookie();
    m_record.m_rvdStubUrl = elsewhere.Url() + "/lib/librvd.dylib";
    m_record.m_scoutletWaitUri = elsewhere.Url() + "/wait.html";
    m_record.addCredential("password", "s3cret");
    const std::string signIn = m_record.getURL();

    ASSERT_EQ(0, m_ifc->getRVDUpdateFileContent(m_record));
    EXPECT_EQ("4.10.3\n", m_record.getResponseString());
    m_record.setDestFilePath(m_root.file("stub"));
    ASSERT_EQ(0, m_ifc->getRVDStub(m_record));
    EXPECT_EQ(stub, ReadFileBytes(m_root.file("stub")));
    ASSERT_EQ(0, m_ifc->getRvdDllFileContent(m_record));
    EXPECT_EQ("lib/librvd.dylib\n", m_record.getResponseString());
    EXPECT_EQ(0, m_ifc->doRVDBypass(m_record));
    EXPECT_EQ(12u, m_record.getResponseType());
    // After the bypass the transport holds its POST of the credentials.
    ASSERT_EQ(0, m_ifc->checkRVDTokenValidity(m_record));
    EXPECT_TRUE(m_record.isRVDTokenVerified());
    EXPECT_EQ(signIn, m_record.getURL()) << "the sign-in stays on the gateway";
    ExpectNoCookieLine();

    std::vector<peers::GatewayRequest> away = elsewhere.Requests();
    ASSERT_EQ(3u, away.size());
    for (const auto& request : away) {
        EXPECT_EQ("", AllCookies(request)) << request.target;
        EXPECT_EQ("GET", request.method) << request.target;
        EXPECT_EQ("", request.body) << request.target;
    }
    std::vector<peers::GatewayRequest> home = Requests();
    ASSERT_EQ(3u, home.size());
    for (size_t i = 1; i < home.size(); ++i) {
        SCOPED_TRACE(home[i].target);
        EXPECT_NE(std::string::npos, AllCookies(home[i]).find(std::string("rvdguard=") + kFetchPostureToken));
        EXPECT_NE(std::string::npos, AllCookies(home[i]).find("gwpass=S3SS10N"));
    }
    EXPECT_EQ("", elsewhere.Finish());
    EXPECT_EQ("", m_gateway->Finish());
}

// A wait page on another origin that asks for a client certificate gets
// none: the certificate the gateway's connection holds is for the gateway
// alone, as it is for the bypass and the fetches elsewhere.
TEST_F(PostureOriginTest, WaitPageElsewhereGetsNoClientCertificate)
{
    ConnectIfc::sm_RVDApiStateTimeoutValues[3] = 3000;
    iptest::PeerProcess elsewhere;
    const ScopedTempDir& dir = elsewhere.Dir();
    ASSERT_TRUE(
        WriteFileBytes(dir.file("script.json"), R"([{"status": 302, "headers": [["Location", "/moved"]]}])"));
    ASSERT_TRUE(elsewhere.Start(
        {judge::Python(), std::string(VPN_TEST_SOURCE_DIR) + "/peers/scripted_https_peer.py", "--port", "0",
         "--script", dir.file("script.json"), "--log", dir.file("log"), "--ready", dir.file("ready"),
         "--cert", m_pki.serverCert, "--key", m_pki.serverKey, "--ask-client-cert", iptest::Pki("ca.pem")},
        dir.file("ready"), "READY"))
        << elsewhere.Err();
    const std::string port = std::to_string(atoi(ReadFileBytes(dir.file("ready")).c_str() + 6));

    // The connection's certificate, which the gateway's transport holds.
    BIO* bio = BIO_new_file(iptest::Pki("ecclient.pem").c_str(), "r");
    X509* x509 = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    ASSERT_NE(nullptr, x509);
    long rc = -1;
    CFileCertificate cert(rc, CERT_STORE_PEM_FILE_USER, x509, iptest::Pki("ecclient.pem"),
                          iptest::Pki("ecclient.key"));
    X509_free(x509);
    ASSERT_EQ(0, rc);
    CertObj certObj(&cert, CertType_Client, false);
    m_record.setClientAuthCert(&certObj);
    ConnectWithSessionCookie();
    ASSERT_NE(nullptr, m_ifc->getTransport()->GetClientCert());
    m_record.m_scoutletWaitUri = "https://127.0.0.1:" + port + "/wait.html";

    ASSERT_EQ(0, m_ifc->checkRVDTokenValidity(m_record));
    EXPECT_TRUE(m_record.isRVDTokenVerified());
    const std::string log = ReadFileBytes(dir.file("log"));
    EXPECT_NE(std::string::npos, log.find("\"target\": \"/wait.html\"")) << log;
    EXPECT_NE(std::string::npos, log.find("\"client_cert\": false")) << log;
    EXPECT_EQ(std::string::npos, log.find("\"client_cert\": true")) << log;
    m_record.clearClientAuthCert();
    EXPECT_EQ("", m_gateway->Finish());
}

// A posture address that is not HTTPS (plain HTTP, or no scheme, which
// libcurl would take as HTTP) is refused with a clear error before a byte
// is sent: the plain listener there sees no connection.
TEST_F(PostureOriginTest, AddressesNotHttpsAreRefused)
{
    ConnectIfc::sm_RVDApiStateTimeoutValues[3] = 2000;
    iptest::PeerProcess plain;
    const ScopedTempDir& dir = plain.Dir();
    ASSERT_TRUE(WriteFileBytes(dir.file("script.json"), R"([{"status": 302, "headers": [["Location", "/x"]]},
        {"status": 302, "headers": [["Location", "/x"]]}, {"status": 302, "headers": [["Location", "/x"]]}])"));
    ASSERT_TRUE(plain.Start(
        {judge::Python(), std::string(VPN_TEST_SOURCE_DIR) + "/peers/scripted_https_peer.py", "--port", "0",
         "--script", dir.file("script.json"), "--log", dir.file("log"), "--ready", dir.file("ready")},
        dir.file("ready"), "READY"))
        << plain.Err();
    const std::string authority =
        "127.0.0.1:" + std::to_string(atoi(ReadFileBytes(dir.file("ready")).c_str() + 6));
    Connect(false);
    PostureData();
    m_record.setDestFilePath(m_root.file("stub"));

    enum Fetch
    {
        STUB,
        UPDATE_FILE,
        WAIT_PAGE
    };
    struct Case {
        const char* address;  // after the listener's address
        const char* scheme;
        Fetch fetch;
    } const cases[] = {
        {"/lib/librvd.dylib", "http://", STUB}, {"/lib/librvd.dylib", "http://", UPDATE_FILE},
        {"/wait.html", "http://", WAIT_PAGE},   {"/lib/librvd.dylib", "", STUB},
        {"/lib/librvd.dylib", "", UPDATE_FILE},
    };
    for (const Case& c : cases) {
        const std::string address = c.scheme + authority + c.address;
        SCOPED_TRACE(address + " fetch " + std::to_string(c.fetch));
        ScopedLogCapture log;
        long rc = 0;
        if (c.fetch == WAIT_PAGE) {
            m_record.m_scoutletWaitUri = address;
            rc = m_ifc->checkRVDTokenValidity(m_record);
        } else {
            m_record.m_rvdStubUrl = address;
            rc = c.fetch == STUB ? m_ifc->getRVDStub(m_record) : m_ifc->getRVDUpdateFileContent(m_record);
        }
        EXPECT_EQ(CONNECTIFC_ERROR_BAD_PARAMETER, rc);
        EXPECT_TRUE(log.logger().Contains("which is not HTTPS: refused, nothing was sent"));
        ExpectNoCookieLine();
    }
    EXPECT_EQ("", ReadFileBytes(dir.file("log.accepted"))) << "the listener was reached";
    EXPECT_EQ(1u, Requests().size());
    EXPECT_EQ("", m_gateway->Finish());
}

// With the posture library in use, nothing is polled before the prompt is
// shown, and an unloaded library ends the wait at once.
TEST_F(TokenWaitTest, PostureLibraryStates)
{
    Connect(false);
    PostureData();
    m_record.setUseRvdApi();

    EXPECT_EQ(0, m_ifc->checkRVDTokenValidity(m_record));
    EXPECT_EQ(ResponseType_Connected, m_record.getResponseType()) << "untouched";

    m_record.setUserPromptDisplayed();
    EXPECT_EQ(CONNECTIFC_ERROR_RVD_TOKEN_INVALID, m_ifc->checkRVDTokenValidity(m_record));
    EXPECT_FALSE(m_ifc->isWaitingForPostureToken());
    EXPECT_EQ(1u, Requests().size());

    m_ifc->setHttpNotAllowed(true);
    m_record.setLastError(nullptr, 0);
    EXPECT_EQ(CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED, m_ifc->checkRVDTokenValidity(m_record));
    EXPECT_EQ("", m_record.getLastError()) << "the early return leaves the last error";
    EXPECT_EQ("", m_gateway->Finish());
}

}  // namespace
