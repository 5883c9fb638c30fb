// The connection manager's answer to a screen: where the answers go (form
// query, credential map or auth-reply document), what never reaches a URL,
// the checks of new passwords, the client's error codes, and the cancel.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Api/ClientIfcBaseTestAccess.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrCertFixture.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/EitherModeClient.h"
#include "Api/EventMgr.h"
#include "Api/GatewayExchangeFixture.h"
#include "Api/LocalRequest.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Api/UnattachedMgrFixture.h"
#include "Common/IP/TlsPki.h"
#include "include/ResultCodes.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/FreedBytesProbe.h"
#include "support/Namespace.h"
#include "support/ScopedTempDir.h"

namespace {

bool ResponseContains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string ResponseDocument(const std::string& type, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"" + type +
           "\" aggregate-auth-version=\"2\">" + body + "</config-auth>";
}

class ConnectMgrResponseTest : public connmgrtest::UnattachedMgrFixture {
protected:
    // A credentials screen with the given fields (name, type, value).
    static ConnectPromptInfo Screen(
        const std::vector<std::tuple<std::string, PromptType, std::string>>& fields)
    {
        ConnectPromptInfo screen("Connect");
        screen.setConnectPromptType(ConnectPrompt_Credentials);
        for (const auto& field : fields) {
            screen.addPromptEntry(new PromptEntry(std::get<0>(field), std::get<0>(field), std::get<1>(field),
                                                  std::get<2>(field)));
        }
        return screen;
    }
    std::string Credential(const std::string& name)
    {
        return m_mgr->getConnectIfcData().getCredentialValue(name).c_str();
    }
};

// A GET form's answers go into the location's query, URI-encoded; an action
// with a query already is continued with "&"; a form with a password is
// posted instead; the banner never leaves.
TEST_F(ConnectMgrResponseTest, AnswersGoToTheQueryOrTheBody)
{
    const struct Case {
        const char* name;
        Operation method;
        const char* action;
        bool withPassword;
        const char* location;  // after the answer
        Operation sent;
    } cases[] = {
        {"get", Operation_Get, "/auth", false, "/auth?username=ann%20b&banner2=x", Operation_Get},
        {"get with a query", Operation_Get, "/auth?tg=1", false, "/auth?tg=1&username=ann%20b&banner2=x",
         Operation_Get},
        {"get with a password", Operation_Get, "/auth", true, "/auth", Operation_Post},
        {"post", Operation_Post, "/auth", false, "/auth", Operation_Post},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectIfcData& record = m_mgr->getConnectIfcData();
        record.clearCredentialsMap();
        record.setURL("https://gw.example/");
        record.setLocation(c.action);
        record.setOpcode(c.method);
        std::vector<std::tuple<std::string, PromptType, std::string>> fields = {
            {"username", Prompt_Input, "ann b"},
            {"banner", Prompt_Banner, "Welcome"},
            {"banner2", Prompt_Input, "x"}};
        if (c.withPassword) {
            fields.emplace_back("password", Prompt_Password, "s3cr&t");
        }
        ConnectPromptInfo screen = Screen(fields);
        m_mgr->generateResponse(record, screen);
        EXPECT_EQ(c.location, record.getLocation());
        EXPECT_FALSE(ResponseContains(record.getLocation(), "s3cr"));
        EXPECT_EQ(c.sent, record.getOpcode());
        if (c.sent == Operation_Post) {
            EXPECT_EQ("ann b", Credential("username"));
            EXPECT_EQ(c.withPassword ? "s3cr&t" : "", Credential("password"));
        } else {
            EXPECT_FALSE(record.hasCredentials());
        }
        EXPECT_EQ("", Credential("banner"));
    }
}

// Each user-response id carries the screen of its own post, passwords and
// all: the client's submit its copy, the manager's own post and a bare id
// none (the connect thread then reads the core's screen), whatever the
// order of the posts and of other ids between them. The screens used to
// wait in a queue of their own, paired with the ids by order: a bare id
// took the next submit's screen, and that submit's id read the core's.
TEST_F(ConnectMgrResponseTest, EachUserResponseIdCarriesItsOwnScreen)
{
    enum Post { SubmitAnn, SubmitBob, Own, Bare, Other };
    const struct Case {
        const char* name;
        std::vector<Post> posts;
    } cases[] = {
        {"a bare id before a submit", {Bare, SubmitAnn}},
        {"the manager's own post between two submits", {SubmitAnn, Own, SubmitBob}},
        {"own, bare and another id between submits", {SubmitAnn, Bare, Other, Own, SubmitBob}},
        {"own first, bare last", {Own, SubmitBob, Bare}},
    };
    // The loop event without a loop: the ids stay queued for the test.
    ASSERT_EQ(0, m_mgr->createConnectEvent());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Post post : c.posts) {
            if (post == SubmitAnn || post == SubmitBob) {
                const std::string user = post == SubmitAnn ? "ann" : "bob";
                ConnectPromptInfo screen =
                    Screen({{"username", Prompt_Input, user}, {"password", Prompt_Password, user + "-pw"}});
                m_mgr->userResponse(true, screen);
            } else if (post == Own) {
                m_mgr->userResponse(true);
            } else {
                m_mgr->activateConnectEvent(post == Bare ? ConnectMgr::CONNECT_EVENT_USER_RESPONSE
                                                         : ConnectMgr::CONNECT_EVENT_SSO_POLL);
            }
        }
        for (Post post : c.posts) {
            std::optional<ConnectPromptInfo> screen;
            EXPECT_EQ(post == Other ? ConnectMgr::CONNECT_EVENT_SSO_POLL : ConnectMgr::CONNECT_EVENT_USER_RESPONSE,
                      m_mgr->getNextConnectEventId(screen));
            const bool submitted = post == SubmitAnn || post == SubmitBob;
            ASSERT_EQ(submitted, screen.has_value());
            if (submitted) {
                const std::string user = post == SubmitAnn ? "ann" : "bob";
                EXPECT_EQ(user, screen->getPromptEntry("username")->getValue());
                EXPECT_EQ(user + "-pw", screen->getPromptEntry("password")->getValue());
            }
        }
        EXPECT_FALSE(m_mgr->hasConnectEvent());
    }
}

// Over config-auth the answers become the auth-reply document, in name
// order, posted to the gateway; new passwords that do not match are refused
// before anything is built, so nothing more reaches the gateway.
TEST_F(ConnectMgrResponseTest, AuthReplyFromTheAnswers)
{
    peers::GatewayPki pki;
    ASSERT_EQ("", peers::MakeGatewayPki(m_root.path(), "127.0.0.1", pki));
    const std::string cas = m_root.path() + "/root/.velmora/certificates/ca/";
    ASSERT_EQ(0, std::system(("mkdir -p '" + cas + "'").c_str()));
    ASSERT_TRUE(WriteFileBytes(cas + "ca.pem", ReadFileBytes(pki.caCert)));
    const std::string login = ResponseDocument(
        "auth-request",
        "<auth id=\"main\"><form method=\"post\" action=\"/\">"
        "<input type=\"text\" name=\"username\"/><input type=\"password\" name=\"password\"/>"
        "</form></auth>");
    const std::string newPassword =
        ResponseDocument("auth-request",
                         "<auth id=\"password_new\"><form><input type=\"password\" name=\"new_password\"/>"
                         "<input type=\"password\" name=\"verify_password\"/></form></auth>");
    peers::StandInGateway gateway(pki);
    gateway.On("POST", "/", gwtest::Answer().Header("X-Aggregate-Auth", "1").Xml(login))
        .On("POST", "/", gwtest::Answer().Header("X-Aggregate-Auth", "1").Xml(newPassword));
    ASSERT_TRUE(gateway.Start()) << gateway.Finish();

    CertSsoTestAccess::Agg(*m_mgr).m_aggAuthFlag = "1";
    ConnectIfcData& record = m_mgr->getConnectIfcData();
    record.setURL(gateway.Url() + "/");
    ASSERT_EQ(0, record.updateHostAddresses("127.0.0.1", ""));
    record.m_usePrimaryAddress = true;
    record.m_protocolType = PROTOCOL_TYPE_SSL;
    record.m_aggAuthFlag = "1";
    record.m_aggAuthRequest = ResponseDocument("init", "");
    record.setProxy(new ProxyIfc(Proxy_None, false));
    ASSERT_EQ(0, m_mgr->doConnectIfcConnect(false));
    ASSERT_EQ(1u, gateway.Requests().size());

    ConnectPromptInfo form("unused");
    std::string reply;
    bool clearCert = false;
    bool clearAggAuthCert = false;
    ASSERT_TRUE(
        m_mgr->processResponseStringFromSG(login, form, reply, clearCert, clearAggAuthCert, RoadRequest{}));
    form.getPromptEntry("username")->setValue("ann");
    form.getPromptEntry("password")->setValue("pw<&>");
    m_mgr->sendResponse(form, false);
    std::vector<peers::GatewayRequest> seen = gateway.Requests();
    ASSERT_EQ(2u, seen.size());
    const std::string& sent = seen[1].body;
    EXPECT_TRUE(ResponseContains(sent, "type=\"auth-reply\"")) << sent;
    EXPECT_TRUE(ResponseContains(sent,
                                 "<auth>\n<password><![CDATA[pw<&>]]></password>\n"
                                 "<username>ann</username></auth>"))
        << sent;
    EXPECT_TRUE(m_mgr->isLastConnectType(ConnectPrompt_Credentials));

    AggAuthAnswers mismatched = {{"new_password", "one"}, {"verify_password", "two"}};
    ConnectPromptInfo change("unused");
    ASSERT_TRUE(m_mgr->processResponseStringFromSG(newPassword, change, reply, clearCert, clearAggAuthCert,
                                                   RoadRequest{}));
    EXPECT_FALSE(m_mgr->userInputValid(mismatched));
    EXPECT_TRUE(m_mgr->userInputValid({{"new_password", "same"}, {"verify_password", "same"}}));
    change.getPromptEntry("new_password")->setValue("one");
    change.getPromptEntry("verify_password")->setValue("two");
    // Refused before a reply is built: the outgoing document is left as it
    // was and nothing more reaches the gateway.
    record.m_aggAuthRequest = "untouched";
    m_mgr->sendResponse(change, false);
    EXPECT_EQ("untouched", record.m_aggAuthRequest);
    EXPECT_EQ(2u, gateway.Requests().size());
    EXPECT_EQ("", gateway.Finish());
}

// The outgoing document holds passwords: it is wiped before it is replaced.
// A new document copied into the same buffer leaves no byte of the old one
// behind it, and a buffer given up (a moved-in document takes its place) is
// zeroed before it is freed.
TEST_F(ConnectMgrResponseTest, OutgoingDocumentIsWipedBeforeItIsReplaced)
{
    const std::string certRequest = ResponseDocument("auth-request", "<client-cert-request/>");
    const struct Case {
        const char* what;
        std::function<void(ConnectMgr&)> replace;
    } cases[] = {
        {"a certificate request answered with the init document",
         [&certRequest](ConnectMgr& mgr) {
             ConnectPromptInfo form("unused");
             std::string reply;
             bool clearCert = false;
             bool clearAggAuthCert = false;
             mgr.processResponseStringFromSG(certRequest, form, reply, clearCert, clearAggAuthCert,
                                             RoadRequest{});
         }},
        {"the logout document", [](ConnectMgr& mgr) { mgr.sendAggAuthLogout("User Requested"); }},
    };
    CertSsoTestAccess::Agg(*m_mgr).m_aggAuthFlag = "1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectIfcData& record = m_mgr->getConnectIfcData();
        record.m_aggAuthRequest.assign(16384, 'x');
        record.m_aggAuthRequest += "<password>OLD-PASSWORD</password>";
        freedprobe::Watch(record.m_aggAuthRequest.data() + 16384, 34);
        c.replace(*m_mgr);
        const std::string& now = record.m_aggAuthRequest;
        ASSERT_TRUE(ResponseContains(now, "<config-auth"));
        ASSERT_LT(now.size(), 16384u);
        EXPECT_NE(freedprobe::Outcome::NotWiped, freedprobe::Result());
        const std::string buffer(now.data(), now.capacity());
        EXPECT_FALSE(ResponseContains(buffer, "OLD-PASSWORD"));
    }
}

TEST_F(ConnectMgrResponseTest, ClientErrorCodes)
{
    const struct Case {
        unsigned int error;
        int id;
        const char* text;
    } cases[] = {
        {0, 0, "No error"},
        {3, 1005, "Authentication failed due to problem navigating to the single sign-on URL."},
        {8, 1011, "Authentication failed due to aborted connection."},
        {9, 1001, "Authentication failed due to unexpected error."},
        {77, 1001, "Authentication failed due to unexpected error."},
    };
    for (const Case& c : cases) {
        std::string text;
        int id = -1;
        m_mgr->getAuthErrInfoFromUserResponseError(static_cast<UserResponseError>(c.error), text, id);
        EXPECT_EQ(c.id, id) << c.error;
        EXPECT_EQ(c.text, text) << c.error;
    }
}

// The gateway's error ids on a form: retried, shown as a JSON notice with
// its URL, or left alone.
TEST_F(ConnectMgrResponseTest, GatewayErrorIds)
{
    ConnectPromptInfo screen("unused");
    bool retry = false;
    m_mgr->processAuthError("16", "ignored", "", retry, screen);
    EXPECT_TRUE(retry);
    EXPECT_EQ("", screen.getMessage());

    retry = false;
    m_mgr->processAuthError("112", "Go to the portal", "https://gw/portal", retry, screen);
    EXPECT_FALSE(retry);
    EXPECT_EQ("Ready to connect", screen.getMessage());

    ScopedLogCapture log;
    m_mgr->processAuthError("9", "", "", retry, screen);
    EXPECT_TRUE(log.logger().Contains("Unexpected empty last error message with error id 9"));

    m_mgr->processAuthError("51", "Wrong password", "", retry, screen);
    EXPECT_EQ("Wrong password", screen.getAuthenticationErrorMessage());
}

// Once per authentication: a second cancel does nothing.
TEST_F(ConnectMgrResponseTest, CancelOnce)
{
    EXPECT_FALSE(m_mgr->isAuthCancelled());
    EXPECT_EQ(0, m_mgr->cancelUserAuth(true));
    EXPECT_TRUE(m_mgr->isAuthCancelled());
    ScopedLogCapture log;
    EXPECT_EQ(0, m_mgr->cancelUserAuth(true));
    EXPECT_TRUE(log.logger().Records().empty());
    CertSsoTestAccess::setAuthCancelled(*m_mgr, false);
    EXPECT_FALSE(m_mgr->isAuthCancelled());
}

// A client that keeps every screen it is shown, unanswered, and notes the
// request number each carried.
class UnansweringClient : public EitherModeClient {
public:
    using EitherModeClient::EitherModeClient;
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        std::lock_guard<std::mutex> hold(m_numbersMutex);
        m_numbers.push_back(prompt.getConnectRequestNumber());
    }
    std::vector<uint64_t> Numbers()
    {
        std::lock_guard<std::mutex> hold(m_numbersMutex);
        return m_numbers;
    }

private:
    std::mutex m_numbersMutex;
    std::vector<uint64_t> m_numbers;
};

class RoadScreenTest : public TrustedGatewayFixture {};

// A road's request ends after its screen found it alive and before the
// screen goes up. The screen is taken back, its typed secret wiped: with
// the event model it never reaches the client, without it (delivered inside
// the show) nothing is left to submit. It used to stay up and answerable.
TEST_F(RoadScreenTest, ARequestEndedAsItsScreenGoesUpTakesTheScreenBack)
{
    for (const bool eventMode : {true, false}) {
        SCOPED_TRACE(eventMode ? "event model" : "no event model");
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            {
                UnansweringClient client(eventMode);
                ASSERT_TRUE(client.AttachAndSettle());
                ConnectMgr& mgr = *client.getConnectMgr();
                CertSsoTestAccess::setConnectRequestActive(mgr, true);
                const RoadRequest own = CertSsoTestAccess::LatestRequest(mgr);
                ASSERT_NE(0u, own.number());
                CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::RoadScreenChecked,
                                                 [&] { CertSsoTestAccess::endFailedRequest(mgr, own); });
                ConnectPromptInfo screen("Connect");
                screen.setConnectPromptType(ConnectPrompt_Credentials);
                screen.addPromptEntry(new PromptEntry("password", "Password", Prompt_Password, "typed"));
                EXPECT_FALSE(mgr.showRoadScreen(screen, own));
                CertSsoTestAccess::SetTestHook(mgr, nullptr);
                EXPECT_EQ("", screen.getPromptEntry("password")->getValue());
                EXPECT_TRUE(client.Pump([] { return true; }));
                if (eventMode) {
                    EXPECT_TRUE(client.Numbers().empty());
                } else {
                    EXPECT_EQ(std::vector<uint64_t>{own.number()}, client.Numbers());
                }
                EXPECT_EQ(nullptr, ClientIfcBaseTestAccess::Events(client).getPendingConnectPromptInfo());
                client.detach();
            }
            EXPECT_EQ("", agent.Finish());
        });
    }
}

class RefusedAnswerTest : public certsso::ConnectMgrCertTest {};

// A refused answer puts its screen up again: a certificate bundle's wrong
// password, a tunnel group picked on a screen without the aggregate
// dialogue, EAP passwords that differ. The screen shown again is the
// answered screen's request's, and carries its number: its next answer
// goes to that request, or nowhere once it has ended. No step read the
// number shown again, so a screen put up as no request's went unnoticed.
TEST_F(RefusedAnswerTest, AScreenShownAgainCarriesTheAnsweredScreensRequest)
{
    const std::string bundle = iptest::ClientBundle("right");
    ASSERT_FALSE(bundle.empty());
    using Refusal = std::function<void(certsso::AnsweringClient&, ConnectMgr&, RoadRequest)>;
    const struct Case {
        const char* name;
        // Shows the request's screen (unless the refusal is its first
        // show) and refuses its answer.
        Refusal refuse;
        size_t shows;
    } cases[] = {
        {"a certificate bundle's wrong password",
         [&](certsso::AnsweringClient& client, ConnectMgr& mgr, RoadRequest request) {
             ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
             record.setOpcode(Operation_Get);
             record.setContentType(ContentType_Pkcs12);
             record.setResponseBlob(reinterpret_cast<const unsigned char*>(bundle.data()),
                                    static_cast<unsigned int>(bundle.size()));
             std::unique_ptr<LocalRequest>& local = CertSsoTestAccess::Request(mgr);
             local = std::make_unique<LocalRequest>(LocalRequest::REQUEST_CERT_ENROLL);
             local->certificateData = record.getResponseBlob();
             local->certificateDataLength = record.getResponseBlobLength();
             mgr.processCertImport(false, request);
             ConnectPromptInfo asked = client.Prompts().back();
             ASSERT_NE(nullptr, asked.getPromptEntry("password"));
             asked.getPromptEntry("password")->setValue("wrong");
             mgr.sendResponse(asked, false);
             local.reset();
         },
         2},
        {"a tunnel group picked",
         [](certsso::AnsweringClient& client, ConnectMgr& mgr, RoadRequest request) {
             ConnectPromptInfo screen("Connect");
             screen.setConnectPromptType(ConnectPrompt_Credentials);
             screen.addPromptEntry(new PromptEntry(PromptEntry::GroupList, "Group", Prompt_Combo, "Staff"));
             EXPECT_TRUE(mgr.showRoadScreen(screen, request));
             client.setNewTunnelGroup("Staff");
         },
         2},
        {"EAP passwords that differ",
         [](certsso::AnsweringClient&, ConnectMgr& mgr, RoadRequest request) {
             ConnectPromptInfo screen("Connect");
             ASSERT_EQ(0, mgr.setPromptAttributeEap("", "username", "password", "verify_password", screen));
             screen.getPromptEntry("password")->setValue("a");
             screen.getPromptEntry("verify_password")->setValue("b");
             screen.setConnectRequest(request);
             EXPECT_FALSE(mgr.userInputValidEap(screen));
         },
         1},
    };
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        client.m_answerPrompts = false;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CertSsoTestAccess::setConnectRequestActive(mgr, true);
            const RoadRequest request = CertSsoTestAccess::LatestRequest(mgr);
            ASSERT_NE(0u, request.number());
            CertSsoTestAccess::StartAttempt(mgr, request);
            const size_t before = client.Prompts().size();
            c.refuse(client, mgr, request);
            const std::vector<ConnectPromptInfo> prompts = client.Prompts();
            ASSERT_EQ(before + c.shows, prompts.size());
            for (size_t i = before; i < prompts.size(); ++i) {
                EXPECT_EQ(request.number(), prompts[i].getConnectRequestNumber()) << "show " << i - before;
            }
            CertSsoTestAccess::setConnectRequestActive(mgr, false);
        }
    });
}

}  // namespace
