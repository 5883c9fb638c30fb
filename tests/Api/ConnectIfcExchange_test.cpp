// The gateway request cycle against the stand-in gateway: the config-auth
// dialogue with its cookies, redirects up to the limit, captive portals,
// gateways of another kind, logout, and what never goes into a query.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/IConnectIfcCB.h"
#include "Api/ProxyIfc.h"
#include "Common/IP/Transport.h"
#include "include/ResultCodes.h"
#include "peers/NtlmProxyPeer.h"
#include "peers/StandInGateway.h"
#include "Api/GatewayExchangeFixture.h"
#include "support/CapturingLogger.h"
#include "support/ChildProcess.h"
#include "support/ExternalTool.h"
#include "support/Namespace.h"
#include "support/PreferenceFixture.h"
#include "support/ScopedSessionKey.h"
#include "support/WaitFor.h"

namespace {

const char kConfigAuth[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config-auth client=\"vpn\" type=\"auth-request\"><auth id=\"main\"></auth></config-auth>\n";
const char kInit[] = "<config-auth client=\"vpn\" type=\"init\"></config-auth>";

class ConnectIfcExchangeTest : public gwtest::GatewayExchangeFixture {
protected:
    // The record set up for the aggregate-auth POST of the init document.
    void AggregateAuth(const std::string& document = kInit)
    {
        m_record.m_aggAuthRequest = document;
        m_record.m_aggAuthFlag = "1";
    }
};

// The whole dialogue: the init POST, the credentials reply carrying both
// cookies, and the logout that hands the configuration cookie back.
TEST_F(ConnectIfcExchangeTest, DialogueGetsBothCookiesAndLogsOut)
{
    m_gateway->On("POST", "/", gwtest::Answer().Header("X-Aggregate-Auth", "1").Xml(kConfigAuth))
        .On("POST", "/",
            gwtest::Answer()
                .Header("X-Aggregate-Auth", "1")
                .Header("Set-Cookie", "gwpass=S3SS10N; path=/; secure")
                .Header("Set-Cookie", "gwpassc=bu:/CACHE/stc/&iu:1; path=/")
                .Xml("<config-auth type=\"complete\"></config-auth>"))
        .On("GET", "/CACHE/stc/logout", gwtest::Answer());
    Start();
    AggregateAuth();

    ASSERT_EQ(0, m_ifc->connect(m_record));
    EXPECT_EQ(ResponseType_Connected, m_record.getResponseType());
    EXPECT_EQ(kConfigAuth, m_record.getResponseString());
    EXPECT_EQ(ContentType_Xml, m_record.getContentType());
    EXPECT_EQ(1u, m_ifc->getExchangeState());
    EXPECT_EQ("1", m_record.m_aggAuthFlag);

    AggregateAuth("<config-auth client=\"vpn\" type=\"auth-reply\"></config-auth>");
    ASSERT_EQ(0, m_ifc->send(m_record));
    EXPECT_EQ(ResponseType_UserAuthenticated, m_record.getResponseType());
    EXPECT_EQ("S3SS10N", m_record.getAuthCookie());
    EXPECT_EQ("bu:/CACHE/stc/&iu:1", m_record.getConfigCookie());
    EXPECT_EQ(2u, m_ifc->getExchangeState());

    // The package area named by the aggregate-auth configuration.
    m_record.m_basePackageUri = "/CACHE/stc";
    ASSERT_EQ(0, m_ifc->requestLogout(m_record));

    std::vector<peers::GatewayRequest> seen = Requests();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(kInit, seen[0].body);
    EXPECT_EQ(std::vector<std::string>{"close"}, seen[0].Values("Connection"));
    EXPECT_EQ("<config-auth client=\"vpn\" type=\"auth-reply\"></config-auth>", seen[1].body);
    EXPECT_TRUE(seen[1].Values("Connection").empty());
    for (const auto& request : seen) {
        EXPECT_EQ(std::vector<std::string>{"1"}, request.Values("X-Lodestone-Version")) << request.target;
        EXPECT_EQ(0u, request.Value("User-Agent").find("Keystrand ")) << request.target;
    }
    // Once, however often the transport was switched to POST.
    for (int i : {0, 1}) {
        EXPECT_EQ(std::vector<std::string>{"1"}, seen[i].Values("X-Aggregate-Auth"));
    }
    EXPECT_EQ(0u, seen[2].Value("Cookie").find("gwpassc=bu:/CACHE/stc/&iu:1"));
    EXPECT_EQ("", m_gateway->Finish());
}

// Session and configuration cookies as the answer sets them.
TEST_F(ConnectIfcExchangeTest, CookiesDecideTheResponseTypeAndState)
{
    struct Case {
        std::vector<std::string> setCookies;
        ResponseType type;
        unsigned int state;
        std::string session;
    } const cases[] = {
        {{"gwpass=ONE; secure"}, ResponseType_UserAuthenticated, 1, "ONE"},
        {{"gwpass=ONE", "gwpass=TWO; secure"}, ResponseType_UserAuthenticated, 1, "TWO"},
        {{"gwpass=; expires=Thu, 01 Jan 1970 00:00:00 GMT"}, ResponseType_Connected, 1, ""},
        {{"gwpassc=bu:/x/"}, ResponseType_Connected, 1, ""},
        {{"a=b; gwpass=IN; gwpassc=CFG"}, ResponseType_UserAuthenticated, 2, "IN"},
        {{"x=1; ClientCertAuthFailed=1; path=/"}, ResponseType_RequestClientCert, 1, ""},
    };
    for (const Case& c : cases) {
        peers::GatewayReply reply = gwtest::Answer().Xml(kConfigAuth);
        for (const std::string& cookie : c.setCookies) {
            reply.Header("Set-Cookie", cookie);
        }
        m_gateway->On("GET", "/", reply);
    }
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setCookies.front());
        m_ifc.reset();
        long rc = -1;
        m_ifc.reset(new ConnectIfc(rc, PROTOCOL_TYPE_SSL, &m_cb));
        ASSERT_EQ(0, rc);
        m_record.clearAuthCookie();
        ASSERT_EQ(0, m_ifc->connect(m_record));
        EXPECT_EQ(c.type, m_record.getResponseType());
        EXPECT_EQ(c.state, m_ifc->getExchangeState());
        EXPECT_EQ(c.session, m_record.getAuthCookie());
    }
    EXPECT_EQ("", m_gateway->Finish());
}

// An answer without the gateway's identity headers is refused on SSL. The
// log says so without the page, its cookie values or a query.
TEST_F(ConnectIfcExchangeTest, RefusesAServerThatIsNoGateway)
{
    m_gateway->On("GET", "/",
                  peers::GatewayReply(200, "<html>router login sid=PAGE-SECRET</html>")
                      .Header("Content-Type", "text/html")
                      .Header("Set-Cookie", "portal=COOKIE-SECRET; Path=/; HttpOnly")
                      .Header("Content-Location", "/login?ticket=QUERY-SECRET"));
    Start();

    ScopedLogCapture capture;
    EXPECT_EQ(CTRANSPORT_ERROR_NON_VELMORA_GATEWAY, m_ifc->connect(m_record));
    const CapturingLogger& log = capture.logger();
    EXPECT_TRUE(log.Contains("Non-Velmora gateway detected."));
    EXPECT_TRUE(log.Contains("Set-Cookie: portal=****; Path=/; HttpOnly"));
    EXPECT_TRUE(log.Contains("Content-Location: /login?****"));
    EXPECT_TRUE(log.Contains("Response:\n[41 bytes, not logged]"));
    for (const char* secret : {"PAGE-SECRET", "COOKIE-SECRET", "QUERY-SECRET"}) {
        EXPECT_FALSE(log.Contains(secret)) << secret;
    }
    EXPECT_EQ(ResponseType_Failed, m_record.getResponseType());
    EXPECT_EQ(0u, m_ifc->getExchangeState());
    EXPECT_EQ("Cannot connect to this gateway. Please choose another gateway and try again",
              m_record.getLastError());
    // The state went back to idle: a new connect is allowed, not "already connected".
    EXPECT_NE(CONNECTIFC_ERROR_ALREADY_CONNECTED, m_ifc->connect(m_record));
}

TEST_F(ConnectIfcExchangeTest, StateGuardsConnectAndSend)
{
    m_gateway->On("GET", "/", gwtest::Answer().Xml(kConfigAuth));
    Start();

    EXPECT_EQ(CONNECTIFC_ERROR_NOT_CONNECTED, m_ifc->send(m_record));
    EXPECT_EQ(ContentType_Unknown, m_record.getContentType());
    EXPECT_EQ("", m_record.getResponseString());
    ASSERT_EQ(0, m_ifc->connect(m_record));
    EXPECT_EQ(CONNECTIFC_ERROR_ALREADY_CONNECTED, m_ifc->connect(m_record));
    EXPECT_EQ("Internal Error (state: not idle).", m_record.getLastError());
    for (const auto& line : m_ifc->getTransport()->GetRequestHeaders()) {
        EXPECT_NE(0u, line.first.find("Connection:")) << "the connect's own header is gone";
    }

    ConnectIfc bare(nullptr);
    EXPECT_EQ(CONNECTIFC_ERROR_NOT_INITIALIZED, bare.connect(m_record));
    EXPECT_EQ(CONNECTIFC_ERROR_NOT_INITIALIZED, bare.send(m_record));
}

// A gateway that has gone away: connect and send both report it as an
// unreachable host; send also drops the last answer it held.
TEST_F(ConnectIfcExchangeTest, UnreachableGatewayOutcome)
{
    m_gateway->On("GET", "/", gwtest::Answer().Xml(kConfigAuth));
    Start();
    ASSERT_EQ(0, m_ifc->connect(m_record));
    ASSERT_EQ(ContentType_Xml, m_record.getContentType());
    EXPECT_EQ("", m_gateway->Finish());

    EXPECT_EQ(CTRANSPORT_ERROR_CONNECT_FAILED, m_ifc->send(m_record));
    EXPECT_EQ(13u, m_record.getResponseType());
    EXPECT_EQ("", m_record.getResponseString());
    EXPECT_EQ(ContentType_Unknown, m_record.getContentType());
    EXPECT_EQ("Could not connect to server.  Please verify Internet connectivity and server address.",
              m_record.getLastError());

    m_record.setResponseString("kept");
    NewIfc();
    EXPECT_EQ(CTRANSPORT_ERROR_CONNECT_FAILED, m_ifc->connect(m_record));
    EXPECT_EQ(13u, m_record.getResponseType());
    EXPECT_EQ("kept", m_record.getResponseString());
}

// Redirect chains: followed over HTTPS on the same host, stopped at plain
// HTTP and after the tenth hop.
TEST_F(ConnectIfcExchangeTest, FollowsRedirectsUpToTheLimit)
{
    struct Case {
        const char* name;
        int hops;  // consecutive redirects before the final answer; -1: none
        const char* firstLocation;  // overrides the first hop's Location
        long result;
        size_t requests;
    } const cases[] = {
        {"path only", 1, "/login?token=SECRET", 0, 2},
        {"ten hops", 10, nullptr, 0, 11},
        {"eleven hops", 11, nullptr, CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED, 11},
        {"plain http", 1, "http://portal.example/login", CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_gateway.reset(new peers::StandInGateway(m_pki));
        std::string first = c.firstLocation != nullptr ? c.firstLocation : "/hop1";
        m_gateway->On("GET", "/", gwtest::Redirect(first));
        for (int hop = 1; hop < c.hops; ++hop) {
            m_gateway->On("GET", "/hop" + std::to_string(hop),
                          gwtest::Redirect("/hop" + std::to_string(hop + 1)));
        }
        std::string last = c.hops == 1 ? first.substr(0, first.find('?')) : "/hop" + std::to_string(c.hops);
        m_gateway->On("GET", c.hops == 1 ? first : last, gwtest::Answer().Xml(kConfigAuth));
        Start();
        long rc = m_ifc->connect(m_record);
        EXPECT_EQ(c.result, rc);
        EXPECT_EQ(c.requests, Requests().size());
        if (c.result == 0) {
            EXPECT_EQ(m_gateway->Url() + last, m_record.getURL()) << "stored without the query";
            EXPECT_EQ(ResponseType_Connected, m_record.getResponseType());
        }
        EXPECT_TRUE(m_cb.hosts.empty());
        m_gateway->Finish();
    }
}

TEST_F(ConnectIfcExchangeTest, CredentialsFormIsEncodedInNameOrder)
{
    m_record.addCredential("username", "ann smith");
    m_record.addCredential("password", "a&b=c");
    EXPECT_EQ("password=a%26b%3Dc&username=ann%20smith",
              ConnectIfc::getRequestStringFromCredentials(m_record, "&", 1));
    EXPECT_EQ("password=a&b=c\nusername=ann smith",
              ConnectIfc::getRequestStringFromCredentials(m_record, "\n", 0));
}

// Credentials go in a POST body only: a GET request of the dialogue carries
// no query, though the record holds credentials.
TEST_F(ConnectIfcExchangeTest, CredentialsNeverGoIntoAQuery)
{
    m_gateway->On("GET", "/", gwtest::Answer().Xml(kConfigAuth).Times(2))
        .On("POST", "/", gwtest::Answer().Xml(kConfigAuth));
    Start();
    m_record.addCredential("password", "s3cret");
    ASSERT_EQ(0, m_ifc->connect(m_record));  // Operation GET
    ASSERT_EQ(Operation_Get, m_record.getOpcode());
    ASSERT_EQ(0, m_ifc->send(m_record));
    m_record.setOpcode(Operation_Post);
    ASSERT_EQ(0, m_ifc->send(m_record));

    std::vector<peers::GatewayRequest> seen = Requests();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("/", seen[0].target);
    EXPECT_EQ("/", seen[1].target);
    EXPECT_EQ("password=s3cret", seen[2].body);
    EXPECT_EQ("", m_gateway->Finish());
}

// Tests that need fixed ports (a Location naming another host, a proxy
// started from a configuration file) run in a private network namespace,
// where the gateway listens on 443.
class IsolatedExchangeTest : public ConnectIfcExchangeTest {
protected:
    void SetUp() override
    {
        ConnectIfcExchangeTest::SetUp();
        peers::StandInGateway::Options options;
        options.port = 443;
        m_gateway.reset(new peers::StandInGateway(m_pki, options));
    }
};

TEST_F(IsolatedExchangeTest, RedirectToAnotherHost)
{
    IN_NAMESPACE([this] {
        m_gateway->On("POST", "/", gwtest::Redirect("https://localhost/other"))
            .On("POST", "/other", gwtest::Answer().Xml(kConfigAuth))
            .On("POST", "/",
                gwtest::Answer(302)
                    .Header("Set-Cookie", "gwpass=S")
                    .Header("Location", "https://localhost/"));
        Start();
        AggregateAuth();
        ASSERT_EQ(0, m_ifc->connect(m_record));
        EXPECT_EQ(std::vector<std::string>{"localhost"}, m_cb.hosts);
        EXPECT_TRUE(m_cb.proxyAsked);
        std::vector<peers::GatewayRequest> seen = Requests();
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ(kInit, seen[1].body) << "the document is posted again to the new host";
        EXPECT_EQ(std::vector<std::string>{"1"}, seen[1].Values("X-Aggregate-Auth"));
        EXPECT_EQ("localhost", seen[1].Value("Host"));
        EXPECT_EQ("https://localhost/other", m_record.getURL());

        // The host that just set the session cookie sends us elsewhere: refused, not followed.
        m_ifc.reset();
        long rc = -1;
        m_ifc.reset(new ConnectIfc(rc, PROTOCOL_TYPE_SSL, &m_cb));
        m_record.setURL("https://127.0.0.1/");
        AggregateAuth();
        EXPECT_EQ(CONNECTIFC_ERROR_HOST_CHANGED, m_ifc->connect(m_record));
        EXPECT_EQ(3u, Requests().size());
        EXPECT_EQ(1u, m_cb.hosts.size());
    });
}

// The answer to a sign-in document (the user's password, the session) is
// followed only on the gateway's origin: a Location naming another host or
// another port ends the exchange with the redirect error, and the document
// is neither posted again nor is any request made there.
TEST_F(IsolatedExchangeTest, SendFollowsRedirectsOnlyOnTheGatewaysOrigin)
{
    const char kReply[] =
        "<config-auth client=\"vpn\" type=\"auth-reply\"><auth><password>s3cret</password></auth></config-auth>";
    struct Case {
        const char* location;
        const char* followedTo;  // null: not followed
    } const cases[] = {
        {"/next", "https://127.0.0.1/next"},
        {"https://127.0.0.1:443/next", "https://127.0.0.1:443/next"},
        {"https://localhost/next", nullptr},
        {"https://127.0.0.1:8443/next", nullptr},
    };
    IN_NAMESPACE([this, &cases, &kReply] {
        peers::StandInGateway::Options options;
        options.port = 8443;
        peers::StandInGateway elsewhere(m_pki, options);
        elsewhere.On("GET", "/next", gwtest::Answer().Times(0))
            .On("POST", "/next", gwtest::Answer().Times(0));
        ASSERT_TRUE(elsewhere.Start()) << elsewhere.Finish();
        m_gateway->On("GET", "/", gwtest::Answer().Xml(kConfigAuth).Times(0));
        for (const Case& c : cases) {
            m_gateway->On("POST", "/", gwtest::Redirect(c.location));
        }
        m_gateway->On("GET", "/next", gwtest::Answer().Xml(kConfigAuth).Times(0))
            .On("POST", "/next", gwtest::Answer().Xml(kConfigAuth).Times(0));
        Start();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.location);
            NewIfc();
            m_record.setURL("https://127.0.0.1/");
            m_record.m_aggAuthFlag.clear();
            m_record.setOpcode(Operation_Get);
            ASSERT_EQ(0, m_ifc->connect(m_record));
            const size_t before = Requests().size();
            AggregateAuth(kReply);
            m_record.setOpcode(Operation_Post);

            const long rc = m_ifc->send(m_record);
            std::vector<peers::GatewayRequest> seen = Requests();
            ASSERT_LE(before + 1, seen.size());
            EXPECT_EQ(kReply, seen[before].body);
            if (c.followedTo != nullptr) {
                EXPECT_EQ(0, rc) << m_record.getLastError();
                ASSERT_EQ(before + 2, seen.size());
                EXPECT_EQ("GET /next", seen.back().method + " " + seen.back().target);
                EXPECT_EQ(c.followedTo, m_record.getURL());
            } else {
                EXPECT_EQ(CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, rc);
                EXPECT_EQ(24u, m_record.getResponseType());
                EXPECT_EQ("The client could not handle properly an HTTP redirect.", m_record.getLastError());
                EXPECT_EQ(before + 1, seen.size()) << "the document went nowhere else";
            }
        }
        EXPECT_TRUE(m_cb.hosts.empty()) << "no agent notice for a host never contacted";
        EXPECT_TRUE(elsewhere.Requests().empty());
        EXPECT_EQ("", elsewhere.Finish());
        EXPECT_EQ("", m_gateway->Finish());
    });
}

// The logout's Location is held to the rules of every other redirect: the
// gateway's own HTTPS origin only.
TEST_F(IsolatedExchangeTest, LogoutFollowsOnlyTheGatewaysHttpsOrigin)
{
    struct Case {
        const char* location;
        long result;
        size_t requests;  // logout requests, the redirect's included
    } const cases[] = {
        {"/done", 0, 2},
        {"https://127.0.0.1/done", 0, 2},
        {"https://elsewhere.example/done", CONNECTIFC_ERROR_HOST_CHANGED, 1},
        {"https://127.0.0.1:8443/done", CONNECTIFC_ERROR_HOST_CHANGED, 1},
        {"http://127.0.0.1/done", CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, 1},
    };
    IN_NAMESPACE([this, &cases] {
        m_gateway->On("GET", "/",
                      gwtest::Answer()
                          .Header("Set-Cookie", "gwpass=S")
                          .Header("Set-Cookie", "gwpassc=bu:/p/")
                          .Times(0));
        for (const Case& c : cases) {
            m_gateway->On("GET", "/p/logout", gwtest::Answer(302).Header("Location", c.location));
        }
        m_gateway->On("GET", "/done", gwtest::Answer().Times(0));
        Start();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.location);
            m_ifc.reset();
            long rc = -1;
            m_ifc.reset(new ConnectIfc(rc, PROTOCOL_TYPE_SSL, &m_cb));
            m_record.setURL("https://127.0.0.1/");
            ASSERT_EQ(0, m_ifc->connect(m_record));
            size_t before = Requests().size();
            EXPECT_EQ(c.result, m_ifc->requestLogout(m_record));
            std::vector<peers::GatewayRequest> seen = Requests();
            ASSERT_EQ(before + c.requests, seen.size());
            if (c.requests == 2) {
                EXPECT_EQ("/done", seen.back().target);
            }
        }
        EXPECT_EQ("", m_gateway->Finish());
    });
}

// A real proxy in front of the gateway: tinyproxy, with and without Basic
// authentication.
class ProxyExchangeTest : public IsolatedExchangeTest {
protected:
    // Starts tinyproxy on 127.0.0.1:8888 in the foreground; empty credentials: none asked.
    pid_t StartProxy(const std::string& user, const std::string& password)
    {
        const std::string conf = m_root.file("tinyproxy.conf");
        std::ofstream out(conf);
        out << "Port 8888\nListen 127.0.0.1\nTimeout 20\nMaxClients 8\nAllow 127.0.0.1\nLogLevel Critical\n"
            << "LogFile \"" << m_root.file("tinyproxy.log") << "\"\n";
        if (!user.empty()) {
            out << "BasicAuth " << user << " " << password << "\n";
        }
        out.close();
        pid_t child = fork();
        if (child == 0) {
            execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        bool listening = testwait::WaitUntil([] {
            return judge::Run({"bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/8888"}, "").exitStatus == 0;
        });
        EXPECT_TRUE(listening) << "tinyproxy did not start";
        return child;
    }
    static void StopProxy(pid_t child)
    {
        kill(child, SIGTERM);
        int status = 0;
        testproc::Reap(child, status);
    }
    void UseProxy()
    {
        ProxyIfc* proxy = new ProxyIfc(Proxy_Basic, false);
        proxy->setProxyHost("127.0.0.1");
        proxy->setProxyPort("8888");
        m_record.setProxy(proxy);
    }
};

TEST_F(ProxyExchangeTest, ThroughAProxyWithoutCredentials)
{
    ASSERT_TRUE(judge::Available("tinyproxy"));
    IN_NAMESPACE([this] {
        m_gateway->On("GET", "/", gwtest::Answer().Xml(kConfigAuth));
        Start();
        pid_t proxy = StartProxy("", "");
        UseProxy();
        EXPECT_EQ(0, m_ifc->connect(m_record));
        EXPECT_EQ(ResponseType_Connected, m_record.getResponseType());
        EXPECT_EQ(1u, Requests().size());
        StopProxy(proxy);
    });
}

TEST_F(ProxyExchangeTest, ProxyAsksForBasicCredentialsThenLetsThrough)
{
    ASSERT_TRUE(judge::Available("tinyproxy"));
    IN_NAMESPACE([this] {
        ScopedSessionKey key;
        ASSERT_EQ(0, key.result());
        m_gateway->On("GET", "/", gwtest::Answer().Xml(kConfigAuth));
        Start();
        pid_t proxy = StartProxy("pxuser", "pxpass");
        UseProxy();

        EXPECT_EQ(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, m_ifc->connect(m_record));
        EXPECT_EQ(ResponseType_RequestProxyAuth, m_record.getResponseType());
        ASSERT_TRUE(m_record.hasProxy());
        EXPECT_EQ(Proxy_Basic, m_record.getProxy()->getProxyType());
        EXPECT_FALSE(m_record.getProxy()->getProxyRealm().empty());
        EXPECT_EQ(0u, m_ifc->getExchangeState());
        EXPECT_EQ(0u, Requests().size());

        ASSERT_TRUE(m_record.updateProxy([](ProxyIfc& proxy) {
            ASSERT_EQ(0, proxy.setProxyUser("pxuser"));
            ASSERT_EQ(0, proxy.setProxyPswd("pxpass"));
        }));
        EXPECT_EQ(0, m_ifc->connect(m_record));
        EXPECT_EQ(1u, Requests().size());
        StopProxy(proxy);
    });
}

// Credentials given before the proxy asks wait for its challenge and go
// only in the scheme it asks for: typed for Basic (the scheme the settings
// start with) and held under the other scheme's type, they stay home on the
// first connect, whose challenge sets the type, and the second connect goes
// through. tinyproxy asks for Basic; the NTLM stand-in asks for NTLM and
// shows what came: nothing unasked, never Basic.
TEST_F(ProxyExchangeTest, CredentialsWaitForTheSchemeTheProxyAsks)
{
    ASSERT_TRUE(judge::Available("tinyproxy"));
    const struct {
        const char* label;
        bool ntlm;
        ProxyType before;
        ProxyType after;
    } cases[] = {
        {"tinyproxy, Basic", false, Proxy_NTLM, Proxy_Basic},
        {"NTLM stand-in", true, Proxy_Basic, Proxy_NTLM},
    };
    IN_NAMESPACE([&] {
        ScopedSessionKey key;
        ASSERT_EQ(0, key.result());
        m_gateway->On("GET", "/", gwtest::Answer().Xml(kConfigAuth).Times(0));
        Start();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            peers::NtlmProxyPeer ntlm;
            pid_t tinyproxy = 0;
            if (c.ntlm) {
                ASSERT_TRUE(ntlm.Start(8888, "pxuser", "CORP", "pxpass")) << ntlm.Err();
            } else {
                tinyproxy = StartProxy("pxuser", "pxpass");
            }
            NewIfc();
            UseProxy();
            ASSERT_TRUE(m_record.updateProxy([&c](ProxyIfc& proxy) {
                ASSERT_EQ(0, proxy.setProxyUser("pxuser"));
                ASSERT_EQ(0, proxy.setProxyPswd("pxpass"));
                ASSERT_EQ(0, proxy.setProxyAuthority("CORP"));
                proxy.setProxyType(c.before);
            }));
            const size_t before = Requests().size();

            EXPECT_EQ(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, m_ifc->connect(m_record));
            EXPECT_EQ(c.after, m_record.getProxy()->getProxyType());
            EXPECT_EQ(before, Requests().size());
            EXPECT_EQ(0, m_ifc->connect(m_record));
            EXPECT_EQ(ResponseType_Connected, m_record.getResponseType());
            EXPECT_EQ(before + 1, Requests().size());

            if (c.ntlm) {
                const std::vector<peers::ProxyRequest> seen = ntlm.Requests();
                ASSERT_FALSE(seen.empty());
                EXPECT_EQ("", seen[0].authorization) << "the first CONNECT carries no credentials";
                for (const peers::ProxyRequest& request : seen) {
                    EXPECT_NE(0u, request.authorization.find("Basic")) << request.authorization;
                }
                EXPECT_EQ(3, seen.back().ntlmType);
                EXPECT_EQ("pxuser", seen.back().user);
                EXPECT_EQ("CORP", seen.back().domain);
                EXPECT_TRUE(seen.back().proven);
                ntlm.Stop();
            } else {
                StopProxy(tinyproxy);
            }
        }
    });
}

// A proxy that changes its scheme: the NTLM stand-in takes the password
// typed for NTLM, then asks for Basic only. That password never goes out as
// Basic: a connect with what is stored sends no credentials and brings the
// Basic challenge back (the road to the user's screen); only the password
// typed for Basic gets through. Every Basic header the proxy saw is decoded
// by coreutils.
TEST_F(ProxyExchangeTest, APasswordTypedForNtlmNeverGoesOutAsBasic)
{
    const char kNtlmSecret[] = "typed-for-ntlm";
    const char kBasicSecret[] = "typed-for-basic";
    IN_NAMESPACE([&] {
        ScopedSessionKey key;
        ASSERT_EQ(0, key.result());
        m_gateway->On("GET", "/", gwtest::Answer().Xml(kConfigAuth).Times(0));
        Start();
        peers::NtlmProxyPeer ntlm;
        ASSERT_TRUE(ntlm.Start(8888, "pxuser", "CORP", kNtlmSecret, "", kBasicSecret)) << ntlm.Err();
        UseProxy();
        ASSERT_TRUE(m_record.updateProxy([&](ProxyIfc& proxy) {
            proxy.setProxyType(Proxy_NTLM);
            ASSERT_EQ(0, proxy.setProxyUser("pxuser"));
            ASSERT_EQ(0, proxy.setProxyPswd(kNtlmSecret));
            ASSERT_EQ(0, proxy.setProxyAuthority("CORP"));
        }));

        // The NTLM proof, answered with the Basic challenge; then what is
        // stored, once more.
        for (const char* attempt : {"NTLM", "stored after the switch"}) {
            SCOPED_TRACE(attempt);
            EXPECT_EQ(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, m_ifc->connect(m_record));
            EXPECT_EQ(ResponseType_RequestProxyAuth, m_record.getResponseType());
            EXPECT_EQ(Proxy_Basic, m_record.getProxy()->getProxyType());
        }
        EXPECT_EQ(0u, Requests().size());
        // The user's answer to the Basic screen.
        ASSERT_TRUE(
            m_record.updateProxy([&](ProxyIfc& proxy) { ASSERT_EQ(0, proxy.setProxyPswd(kBasicSecret)); }));
        EXPECT_EQ(0, m_ifc->connect(m_record));
        EXPECT_EQ(ResponseType_Connected, m_record.getResponseType());
        EXPECT_EQ(1u, Requests().size());

        std::vector<std::string> basic;  // "user:password" of each Basic header
        bool ntlmProven = false;
        for (const peers::ProxyRequest& request : ntlm.Requests()) {
            if (request.authorization.compare(0, 6, "Basic ") == 0) {
                basic.push_back(judge::Run({"base64", "-d"}, request.authorization.substr(6)).out);
            }
            ntlmProven = ntlmProven || (request.ntlmType == 3 && request.proven);
        }
        EXPECT_TRUE(ntlmProven) << "the NTLM password never reached the proxy";
        EXPECT_EQ((std::vector<std::string>{std::string("pxuser:") + kBasicSecret}), basic);
        ntlm.Stop();
    });
}

// The proxy changes its password between the connect and the answers that
// follow: the connect closed its tunnel ("Connection: close"), so the send
// opens a new one, and the proxy refuses it (the stand-in with a 407,
// tinyproxy with a 401 to the old credentials). Nothing reached the gateway:
// the send fails with the proxy-authentication code, and the record says it failed,
// never Connected. tinyproxy's refusal used to come back as success.
TEST_F(ProxyExchangeTest, ASendThatTheProxyRefusesFails)
{
    ASSERT_TRUE(judge::Available("tinyproxy"));
    IN_NAMESPACE([&] {
        ScopedSessionKey key;
        ASSERT_EQ(0, key.result());
        m_gateway->On("POST", "/", gwtest::Answer().Header("X-Aggregate-Auth", "1").Xml(kConfigAuth).Times(0));
        Start();
        for (const bool standIn : {true, false}) {
            SCOPED_TRACE(standIn ? "stand-in proxy" : "tinyproxy");
            peers::NtlmProxyPeer peer;
            pid_t tinyproxy = 0;
            if (standIn) {
                ASSERT_TRUE(peer.StartBasic(8888, "pxuser", "first-pw")) << peer.Err();
            } else {
                tinyproxy = StartProxy("pxuser", "first-pw");
            }
            NewIfc();
            UseProxy();
            ASSERT_TRUE(m_record.updateProxy([](ProxyIfc& settings) {
                ASSERT_EQ(0, settings.setProxyUser("pxuser"));
                ASSERT_EQ(0, settings.setProxyPswd("first-pw"));
            }));
            AggregateAuth();
            const size_t before = Requests().size();
            ASSERT_EQ(0, m_ifc->connect(m_record));
            ASSERT_EQ(ResponseType_Connected, m_record.getResponseType());
            ASSERT_EQ(before + 1, Requests().size());

            // The proxy's new password: the stand-in reads it anew, tinyproxy
            // starts again with it.
            if (standIn) {
                ASSERT_TRUE(peer.SetBasicPassword("second-pw"));
            } else {
                StopProxy(tinyproxy);
                tinyproxy = StartProxy("pxuser", "second-pw");
            }
            AggregateAuth("<config-auth client=\"vpn\" type=\"auth-reply\"></config-auth>");
            EXPECT_EQ(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, m_ifc->send(m_record));
            EXPECT_EQ(ResponseType_Failed, m_record.getResponseType());
            EXPECT_EQ(ContentType_Unknown, m_record.getContentType());
            EXPECT_EQ(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, m_record.getLastErrorCode());
            EXPECT_EQ(before + 1, Requests().size()) << "the answers reached the gateway";
            if (standIn) {
                const std::vector<peers::ProxyRequest> seen = peer.Requests();
                ASSERT_FALSE(seen.empty());
                EXPECT_EQ("CONNECT", seen.back().method);
                EXPECT_FALSE(seen.back().proven);
                peer.Stop();
            } else {
                StopProxy(tinyproxy);
            }
        }
    });
}

// Proxy credentials answer only the proxy they were typed for. The
// environment names another proxy (libcurl's https_proxy), which asks for
// Basic too: credentials typed for settings that name no proxy, or for a
// proxy the settings were pointed away from, never reach it; typed for the
// proxy the settings name, they reach that proxy alone, its host compared
// without regard to case and a port left out taken as libcurl's default
// (1080), where the transport reaches a proxy named without one: typed for
// HTTP's port, they answer no proxy named without one. The transport went to
// port 80 while the binding took such a proxy for 80 too.
TEST_F(ProxyExchangeTest, CredentialsAnswerOnlyTheProxyTheyWereTypedFor)
{
    const struct {
        const char* label;
        const char* hostWhenTyped;  // the settings' host when the user typed them
        const char* portWhenTyped;
        const char* hostAtConnect;  // the settings' host and port when the connect goes out
        const char* portAtConnect;
        int namedPort;  // where the proxy the settings name listens
        long result;
        int namedProxyProofs;  // requests carrying the password that the named proxy saw
    } cases[] = {
        {"typed for the proxy named", "127.0.0.1", "8888", "127.0.0.1", "8888", 8888, 0, 1},
        {"typed with no proxy named", "", "", "", "", 8888, CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, 0},
        {"typed for the named proxy, pointed at another port", "127.0.0.1", "8888", "127.0.0.1", "8889", 8888,
         CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, 0},
        {"typed for another host", "127.0.0.2", "8888", "127.0.0.1", "8888", 8888,
         CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, 0},
        {"typed for the named proxy, its name in another case", "LocalHost", "8888", "localhost", "8888",
         8888, 0, 1},
        {"typed without a port, named without one", "127.0.0.1", "", "127.0.0.1", "", 1080, 0, 1},
        {"typed with libcurl's default port, named without one", "127.0.0.1", "1080", "127.0.0.1", "", 1080,
         0, 1},
        {"typed with HTTP's port, named without one", "127.0.0.1", "80", "127.0.0.1", "", 1080,
         CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, 0},
    };
    IN_NAMESPACE([&] {
        ScopedSessionKey key;
        ASSERT_EQ(0, key.result());
        // This isolated child's environment only.
        ASSERT_EQ(0, setenv("https_proxy", "http://127.0.0.1:8889", 1));
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        m_gateway->On("GET", "/", gwtest::Answer().Xml(kConfigAuth).Times(0));
        Start();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            peers::NtlmProxyPeer named;
            peers::NtlmProxyPeer environment;
            ASSERT_TRUE(named.StartBasic(c.namedPort, "pxuser", "typed-pw")) << named.Err();
            ASSERT_TRUE(environment.StartBasic(8889, "pxuser", "other-pw")) << environment.Err();
            NewIfc();
            auto settings = std::make_unique<ProxyIfc>(Proxy_Basic, false);
            settings->setProxyHost(c.hostWhenTyped);
            settings->setProxyPort(c.portWhenTyped);
            ASSERT_EQ(0, settings->setProxyUser("pxuser"));
            ASSERT_EQ(0, settings->setProxyPswd("typed-pw"));
            settings->setProxyHost(c.hostAtConnect);
            settings->setProxyPort(c.portAtConnect);
            m_record.setProxy(settings.release());

            EXPECT_EQ(c.result, m_ifc->connect(m_record));
            for (const peers::ProxyRequest& request : environment.Requests()) {
                EXPECT_EQ("", request.authorization) << "the environment's proxy got credentials";
            }
            int proofs = 0;
            for (const peers::ProxyRequest& request : named.Requests()) {
                proofs += request.proven ? 1 : 0;
            }
            EXPECT_EQ(c.namedProxyProofs, proofs);
            named.Stop();
            environment.Stop();
        }
    });
}

// The scheme the proxy offers decides the record's proxy type: NTLM is
// preferred to Basic. The proxy is Python's socket server answering every
// request with a 407 carrying the given challenges.
TEST_F(ProxyExchangeTest, ProxySchemeChoiceSetsTheProxyType)
{
    struct Case {
        const char* challenges;  // Proxy-Authenticate lines, "|"-separated
        ProxyType before;
        ProxyType after;
        const char* realm;
    } const cases[] = {
        {"Basic realm=\"corp\"", Proxy_NTLM, Proxy_Basic, "corp"},
        {"Basic realm=\"corp\"|NTLM", Proxy_Basic, Proxy_NTLM, ""},
        {"Negotiate", Proxy_NTLM, Proxy_NTLM, ""},  // unknown scheme: the type stays
    };
    const char kProxy[] =
        "import socketserver,sys\n"
        "lines=''.join('Proxy-Authenticate: %s\\r\\n' % c for c in sys.argv[1].split('|'))\n"
        "class H(socketserver.StreamRequestHandler):\n"
        "    def handle(self):\n"
        "        while self.rfile.readline() not in (b'\\r\\n', b''): pass\n"
        "        self.wfile.write(('HTTP/1.1 407 Proxy Authentication Required\\r\\n' + lines +\n"
        "            'Content-Length: 0\\r\\nConnection: close\\r\\n\\r\\n').encode())\n"
        "socketserver.TCPServer.allow_reuse_address=True\n"
        "socketserver.TCPServer(('127.0.0.1',8888),H).serve_forever()\n";
    IN_NAMESPACE([&] {
        Start();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.challenges);
            pid_t child = fork();
            if (child == 0) {
                execlp("python3", "python3", "-c", kProxy, c.challenges, static_cast<char*>(nullptr));
                _exit(127);
            }
            ASSERT_TRUE(testwait::WaitUntil([] {
                return judge::Run({"bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/8888"}, "").exitStatus == 0;
            }));
            m_ifc.reset();
            long rc = -1;
            m_ifc.reset(new ConnectIfc(rc, PROTOCOL_TYPE_SSL, &m_cb));
            UseProxy();
            ASSERT_TRUE(m_record.updateProxy([&c](ProxyIfc& proxy) { proxy.setProxyType(c.before); }));
            EXPECT_EQ(CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, m_ifc->connect(m_record));
            EXPECT_EQ(ResponseType_RequestProxyAuth, m_record.getResponseType());
            EXPECT_EQ(c.after, m_record.getProxy()->getProxyType());
            EXPECT_EQ(c.realm, m_record.getProxy()->getProxyRealm());
            StopProxy(child);
        }
    });
}

}  // namespace
