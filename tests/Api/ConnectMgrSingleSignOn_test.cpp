// Single sign-on in the connection manager: the session id and its digest
// (judged by openssl and coreutils), the login and logout addresses, the
// browser opener (a recording script in place of the desktop's), the logout
// screen and the poll deadline.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <thread>

#include "Api/AgentIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgrCertFixture.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/PromptEntry.h"
#include "Api/UnattachedMgrFixture.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "Platform/BrowserOpener.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/WaitFor.h"

namespace {

std::string Base64(const std::string& text) { return judge::Run({"base64", "-w0"}, text).out; }

std::string UpperHexDigest(const std::string& digest, const std::string& text)
{
    std::string out = judge::Run({"openssl", "dgst", "-" + digest, "-r"}, text).out;
    std::string hex = out.substr(0, out.find(' '));
    for (char& c : hex) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return hex;
}

// The opener replaced by a script that appends one line per launch: the
// argument count, then each argument in brackets.
class ConnectMgrSsoTest : public certsso::ConnectMgrCertTest {
protected:
    void SetUp() override
    {
        ConnectMgrCertTest::SetUp();
        const std::string log = m_opener.file("log");
        std::string script =
            "#!/bin/sh\n{ printf '%s' \"$#\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; "
            "echo; } >> " +
            log + "\n";
        ASSERT_TRUE(WriteFileBytes(m_opener.file("opener"), script));
        ASSERT_EQ(0, chmod(m_opener.file("opener").c_str(), 0755));
        SetBrowserOpenerForTesting(m_opener.path(), "opener");
    }
    void TearDown() override
    {
        SetBrowserOpenerForTesting("", "");
        ConnectMgrCertTest::TearDown();
    }

    // Every launch so far, once there are at least count of them.
    std::vector<std::string> Launches(size_t count)
    {
        std::vector<std::string> lines;
        testwait::WaitUntil([&] {
            lines.clear();
            std::string text = ReadFileBytes(m_opener.file("log"));
            // Only whole lines count: the opener may be halfway through one.
            size_t start = 0;
            for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
                lines.push_back(text.substr(start, end - start));
                start = end + 1;
            }
            return lines.size() >= count;
        });
        return lines;
    }

    ScopedTempDir m_opener;
};

TEST_F(ConnectMgrSsoTest, SessionIdAndItsDigestFollowTheHashAlgorithm)
{
    certsso::AnsweringClient client;
    ConnectMgr& mgr = *client.getConnectMgr();
    ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
    EXPECT_EQ(CONNECTMGR_ERROR_BAD_PARAMETER, CertSsoTestAccess::generateSsoSessionIdHash(mgr));

    const struct {
        eHashAlg algorithm;
        const char* digest;
        size_t hashBase64Length;
    } cases[] = {
        {HASH_ALG_SHA256, "sha256", 88},
        {HASH_ALG_SHA384, "sha384", 128},
        {HASH_ALG_SHA512, "sha512", 172},
    };
    std::string previous;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        record.m_hashAlgorithm = c.algorithm;
        ASSERT_EQ(0, CertSsoTestAccess::generateSsoSessionId(mgr));
        const std::string id = record.getSsoSessionId();
        ASSERT_EQ(64u, id.size());
        for (char ch : id) {
            EXPECT_TRUE(isdigit(static_cast<unsigned char>(ch)) || (ch >= 'A' && ch <= 'F')) << id;
        }
        EXPECT_NE(previous, id);
        previous = id;
        EXPECT_EQ(Base64(id), record.getSsoSessionIdBase64());
        EXPECT_EQ(88u, record.getSsoSessionIdBase64().size());

        ASSERT_EQ(0, CertSsoTestAccess::generateSsoSessionIdHash(mgr));
        // The hexadecimal text of the digest is what gets encoded.
        EXPECT_EQ(UpperHexDigest(c.digest, id), record.getSsoSessionIdHash());
        EXPECT_EQ(Base64(record.getSsoSessionIdHash()), record.getSsoSessionIdHashBase64());
        EXPECT_EQ(c.hashBase64Length, record.getSsoSessionIdHashBase64().size());
        // The raw id is gone once hashed; its Base64 form stays for the poll.
        EXPECT_FALSE(record.hasSsoSessionId());
        EXPECT_EQ(Base64(id), record.getSsoSessionIdBase64());
    }

    // Without a known algorithm the digest fails and the id is still wiped.
    ScopedLogCapture capture;
    record.m_hashAlgorithm = static_cast<eHashAlg>(0);
    record.clearSsoSessionIdHash();
    ASSERT_EQ(0, CertSsoTestAccess::generateSsoSessionId(mgr));
    EXPECT_NE(0, CertSsoTestAccess::generateSsoSessionIdHash(mgr));
    EXPECT_FALSE(record.hasSsoSessionId());
    EXPECT_FALSE(record.hasSsoSessionIdHash());
    EXPECT_TRUE(capture.logger().Contains("Hash algorithm not set"));
}

TEST_F(ConnectMgrSsoTest, LoginAddressTakesTheHashAtTheFirstPlaceholderOnly)
{
    certsso::AnsweringClient client;
    ConnectMgr& mgr = *client.getConnectMgr();
    ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
    ConnectPromptInfo screen("");

    record.m_hashAlgorithm = HASH_ALG_SHA512;
    record.m_ssoLoginUrl = "https://idp.example.com/login?s={session}&again={session}";
    const std::string url = CertSsoTestAccess::getSsoLoginUrl(mgr, screen);
    EXPECT_EQ("https://idp.example.com/login?s=" + record.getSsoSessionIdHashBase64() + "&again={session}",
              url);

    ScopedLogCapture capture;
    record.m_ssoLoginUrl = "https://idp.example.com/login";
    EXPECT_EQ("", CertSsoTestAccess::getSsoLoginUrl(mgr, screen));
    EXPECT_TRUE(capture.logger().Contains("Invalid format of the single sign-on login url."));
    EXPECT_EQ(CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL, CertSsoTestAccess::launchDefaultBrowser(mgr, ""));

    // No usable session: the single-sign-on data is forgotten.
    record.m_ssoLoginUrl = "https://idp.example.com/login?s={session}";
    record.m_hashAlgorithm = static_cast<eHashAlg>(0);
    EXPECT_EQ("", CertSsoTestAccess::getSsoLoginUrl(mgr, screen));
    EXPECT_EQ("", record.m_ssoLoginUrl);
    EXPECT_FALSE(record.hasSsoSessionIdBase64());
}

// Only an absolute http(s) address reaches the opener, whole, as its one
// argument; at the logon screen nothing is opened and the user is told twice.
TEST_F(ConnectMgrSsoTest, BrowserOpensOnlyWebAddressesAndNeverAtTheLogonScreen)
{
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        const std::string url = "https://idp.example.com/sso?a=1&b=$(id)#`id`";
        ASSERT_EQ(0, CertSsoTestAccess::launchDefaultBrowser(mgr, url));
        EXPECT_EQ(std::vector<std::string>{"1 [" + url + "]"}, Launches(1));

        for (const char* refused :
             {"file:///etc/passwd", "--help", "javascript:alert(1)", "idp.example.com"}) {
            SCOPED_TRACE(refused);
            EXPECT_EQ(BROWSER_API_ERROR_BAD_PARAMETER, CertSsoTestAccess::launchDefaultBrowser(mgr, refused));
        }

        client.setOperatingMode(OperatingMode_SECOND_GUI);
        EXPECT_EQ(CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN,
                  CertSsoTestAccess::launchDefaultBrowser(mgr, url));
        client.unsetOperatingMode(OperatingMode_SECOND_GUI);
        const std::string text =
            "Web browser is needed for SSO logon but cannot be launched on logon screen. "
            "Please select a different tunnel group.";
        std::vector<std::string> notices = client.Notices();
        ASSERT_GE(notices.size(), 2u);
        EXPECT_EQ("0:" + text, notices[notices.size() - 2]);
        EXPECT_EQ("3:" + text, notices.back());

        // None of the refused ones reached the opener.
        ASSERT_EQ(0, CertSsoTestAccess::launchDefaultBrowser(mgr, "http://last.example.com/"));
        EXPECT_EQ((std::vector<std::string>{"1 [" + url + "]", "1 [http://last.example.com/]"}), Launches(2));
    });
}

TEST_F(ConnectMgrSsoTest, LogoutShowsTheScreenOrOpensTheLogoutAddressThenForgets)
{
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
        std::string logout, finalLogout, mode;

        // The agent's external logout address: the client gets the logout
        // screen for it, marked for the external browser.
        mgr.setExternalSSOLogoutUrlFromAgent("https://gw.example.com/logout");
        EXPECT_TRUE(mgr.isLastConnectType(ConnectPrompt_SingleSignOn));
        record.m_ssoTokenCookieName = "token";
        CertSsoTestAccess::handleSsoLogout(mgr);
        std::vector<ConnectPromptInfo> prompts = client.Prompts();
        ASSERT_EQ(1u, prompts.size());
        EXPECT_EQ(ConnectPrompt_SingleSignOnLogout, prompts[0].getConnectPromptType());
        PromptEntry* token = prompts[0].getPromptEntry("sso-token");
        ASSERT_NE(nullptr, token);
        EXPECT_EQ("Single Sign-on Token:", token->getPromptLabel());
        EXPECT_EQ(Prompt_SsoToken, token->getPromptType());
        const PromptEntryBase::SingleAttributes& attributes = token->getSingleAttributes();
        EXPECT_EQ("https://gw.example.com/logout", attributes.ssoUrl);
        EXPECT_EQ("https://gw.example.com/logout", attributes.ssoFinalUrl);
        EXPECT_EQ("token", attributes.ssoTokenCookieName);
        EXPECT_EQ(5u, attributes.ssoCode);
        EXPECT_TRUE(attributes.externalBrowser);
        record.getSsoLogoutFields(logout, finalLogout, mode);
        EXPECT_EQ("", logout + finalLogout + mode + record.m_ssoTokenCookieName);

        // The older dialogue: only a logout address, opened in the browser
        // with the session's hash in it.
        record.m_hashAlgorithm = HASH_ALG_SHA256;
        ASSERT_EQ(0, CertSsoTestAccess::generateSsoSessionId(mgr));
        ASSERT_EQ(0, CertSsoTestAccess::generateSsoSessionIdHash(mgr));
        const std::string hash = record.getSsoSessionIdHashBase64();
        record.setSsoLogoutFields("https://gw.example.com/logout?s={session}", "", "");
        CertSsoTestAccess::handleSsoLogout(mgr);
        const std::string opened = "1 [https://gw.example.com/logout?s=" + hash + "]";
        EXPECT_EQ(std::vector<std::string>{opened}, Launches(1));
        EXPECT_FALSE(record.hasSsoSessionIdHashBase64());
        EXPECT_EQ(0, static_cast<int>(record.m_hashAlgorithm));

        // A final logout address after a screen the client did not answer
        // in a browser: nothing is shown or opened, the data goes.
        CertSsoTestAccess::LastConnectType(mgr) = ConnectPrompt_Credentials;
        record.setSsoLogoutFields("https://gw.example.com/logout", "https://gw.example.com/done", "");
        CertSsoTestAccess::handleSsoLogout(mgr);
        EXPECT_EQ(1u, client.Prompts().size());
        record.getSsoLogoutFields(logout, finalLogout, mode);
        EXPECT_EQ("", logout + finalLogout);
        ASSERT_EQ(0, CertSsoTestAccess::launchDefaultBrowser(mgr, "https://last.example.com/"));
        EXPECT_EQ((std::vector<std::string>{opened, "1 [https://last.example.com/]"}), Launches(2));
    });
}

// The logout address may carry a token in its query: at the single-sign-on
// component's verbose level it is logged with its query masked, from the
// agent's report through the logout itself.
TEST_F(ConnectMgrSsoTest, LogoutAddressIsLoggedWithoutItsQuery)
{
    ASSERT_TRUE(WriteVerboseLogConfig(R"({"vpn_saml": 1})"));
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        ScopedLogCapture capture;
        client.getAgentIfc()->setExternalSSOLogoutUrl("https://gw.example.com/logout?t=L0G0UT-T0KEN");
        CertSsoTestAccess::handleSsoLogout(mgr);
        ASSERT_EQ(1u, client.Prompts().size());
        size_t masked = 0;
        for (const LogRecord& record : capture.logger().Records()) {
            EXPECT_EQ(std::string::npos, record.text.find("L0G0UT-T0KEN")) << record.text;
            masked += record.text.find("https://gw.example.com/logout?****") != std::string::npos;
        }
        EXPECT_EQ(3u, masked);
    });
}

// The external browser's login: the browser gets the login address with the
// session hash, and the poll document carries the session and its hash.
// Without a usable algorithm, a usable address or a browser, the attempt
// ends with the matching notice.
TEST_F(ConnectMgrSsoTest, ExternalBrowserLoginOpensTheBrowserAndPreparesThePoll)
{
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
        ConnectPromptInfo screen("");
        screen.setConnectPromptType(ConnectPrompt_SingleSignOnLogin);
        const std::string algorithmFailure =
            "3:Authentication Failure (Secure Algorithm selection failure). Please contact your administrator.";
        const std::string browserFailure =
            "3:Browser required for authentication failed to launch properly. Restart or change default browser.";
        const std::string logonScreen =
            "Web browser is needed for SSO logon but cannot be launched on logon "
            "screen. Please select a different tunnel group.";
        const struct {
            const char* label;
            eHashAlg algorithm;
            const char* loginUrl;
            uint32_t mode;
            std::vector<std::string> notices;  // the last ones, in order
        } failures[] = {
            {"no hash algorithm",
             static_cast<eHashAlg>(0),
             "https://idp.example.com/?s={session}",
             0,
             {algorithmFailure}},
            {"no placeholder", HASH_ALG_SHA256, "https://idp.example.com/", 0, {browserFailure}},
            {"logon screen",
             HASH_ALG_SHA256,
             "https://idp.example.com/?s={session}",
             OperatingMode_SECOND_GUI,
             {"0:" + logonScreen, "3:" + logonScreen}},
        };
        for (const auto& c : failures) {
            SCOPED_TRACE(c.label);
            record.m_hashAlgorithm = c.algorithm;
            record.m_ssoLoginUrl = c.loginUrl;
            client.setOperatingMode(c.mode);
            EXPECT_TRUE(CertSsoTestAccess::Sso(mgr).answerSsoLogin(screen, AggAuthAnswers(), RoadRequest{}));
            if (c.mode != 0) {
                client.unsetOperatingMode(c.mode);
            }
            std::vector<std::string> notices = client.Notices();
            ASSERT_GE(notices.size(), c.notices.size());
            EXPECT_EQ(c.notices, std::vector<std::string>(notices.end() - c.notices.size(), notices.end()));
            EXPECT_EQ("", record.m_aggAuthRequest);
            if (c.algorithm == 0) {
                // Stopped before any session id was made.
                EXPECT_FALSE(record.hasSsoSessionIdBase64());
            }
        }
        record.m_hashAlgorithm = HASH_ALG_SHA384;
        record.m_ssoLoginUrl = "https://idp.example.com/login?s={session}";
        CertSsoTestAccess::Agg(mgr).SetAggAuthVersion(AGGAUTH_VERSION_2);
        ASSERT_TRUE(CertSsoTestAccess::Sso(mgr).answerSsoLogin(screen, AggAuthAnswers(), RoadRequest{}));
        const std::string hash = record.getSsoSessionIdHashBase64();
        EXPECT_EQ(128u, hash.size());
        EXPECT_EQ(std::vector<std::string>{"1 [https://idp.example.com/login?s=" + hash + "]"}, Launches(1));
        EXPECT_FALSE(record.isSsoAuthPollTimeExpired());
        long parsed = -1;
        XmlHierarchicalMgr poll(parsed, record.m_aggAuthRequest, false, true);
        ASSERT_EQ(0, parsed) << record.m_aggAuthRequest;
        EXPECT_EQ(record.getSsoSessionIdBase64(), poll.getDescendantValue("sso-session"));
        EXPECT_EQ(hash, poll.getDescendantValue("sso-session-hash"));
        EXPECT_EQ("sha384", poll.getDescendantValue("sso-hash-method"));
        ASSERT_FALSE(client.States().empty());
        EXPECT_EQ(VPNSTATE_SSO_WAITING, client.States().back());

        // The command-line client cannot run the browser step of screen type 5.
        ConnectPromptInfo clientBrowser("");
        clientBrowser.setConnectPromptType(ConnectPrompt_SingleSignOn);
        EXPECT_TRUE(
            CertSsoTestAccess::Sso(mgr).answerSsoLogin(clientBrowser, AggAuthAnswers(), RoadRequest{}));
        EXPECT_EQ("0:The requested authentication type is not supported in Keystrand CLI.",
                  client.Notices().back());
        ConnectPromptInfo form("");
        form.setConnectPromptType(ConnectPrompt_Credentials);
        EXPECT_FALSE(CertSsoTestAccess::Sso(mgr).answerSsoLogin(form, AggAuthAnswers(), RoadRequest{}));
    });
}

// The refusal shared by the form dispatch, the IKEv2 relay and the browser
// login: the notice and the screen both carry the reason.
TEST_F(ConnectMgrSsoTest, SingleSignOnRefusalNamesTheReasonOnTheScreen)
{
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        const bool commandLine = client.isOperatingMode(OperatingMode_CLI);
        client.unsetOperatingMode(OperatingMode_CLI);
        const struct {
            const char* label;
            bool modernOs;
            uint32_t mode;
            int error;
            const char* text;
        } cases[] = {
            {"older system", false, OperatingMode_CLI, 1009,
             "Single sign-on authentication is not supported on this operating system version."},
            {"start before logon", true, OperatingMode_SECOND_GUI, 1002,
             "The requested authentication type is not supported during Start Before Logon."},
            {"command line", true, OperatingMode_CLI, 1003,
             "The requested authentication type is not supported in Keystrand CLI."},
            {"nothing in the way", true, 0, 0, nullptr},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            ConnectPromptInfo screen("");
            screen.setConnectPromptType(ConnectPrompt_SingleSignOn);
            screen.addPromptEntry(new PromptEntry("sso-token", "Single Sign-on Token:", Prompt_SsoToken));
            screen.addPromptEntry(new PromptEntry("username", "Username:", Prompt_Input));
            const size_t noticesBefore = client.Notices().size();
            if (c.mode != 0) {
                client.setOperatingMode(c.mode);
            }
            const bool refused = CertSsoTestAccess::Sso(mgr).refuseSingleSignOn(screen, c.modernOs);
            if (c.mode != 0) {
                client.unsetOperatingMode(c.mode);
            }
            if (c.text == nullptr) {
                EXPECT_FALSE(refused);
                EXPECT_EQ(noticesBefore, client.Notices().size());
                EXPECT_EQ(2u, screen.countPromptEntry());
                EXPECT_FALSE(screen.hasAuthenticationError());
                continue;
            }
            EXPECT_TRUE(refused);
            ASSERT_EQ(noticesBefore + 1, client.Notices().size());
            EXPECT_EQ(std::string("0:") + c.text, client.Notices().back());
            EXPECT_EQ(c.text, screen.getAuthenticationErrorMessage());
            EXPECT_EQ(c.error, screen.getAuthenticationError());
            ASSERT_EQ(1u, screen.countPromptEntry());
            EXPECT_NE(nullptr, screen.getPromptEntry("username"));
            EXPECT_EQ(ConnectPrompt_SingleSignOn, screen.getConnectPromptType());
        }
        if (commandLine) {
            client.setOperatingMode(OperatingMode_CLI);
        }
    });
}

TEST_F(ConnectMgrSsoTest, PollPastTheDeadlineEndsTheAttempt)
{
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
        record.setSsoAuthPollExpireTime(0);
        CertSsoTestAccess::setConnectRequestActive(mgr, true);
        const RoadRequest own = CertSsoTestAccess::LatestRequest(mgr);
        ASSERT_EQ(0, CertSsoTestAccess::resendAuthPollRequest(mgr, own));
        // The cancel of its request follows the notice.
        std::vector<std::string> notices = client.Notices();
        EXPECT_NE(notices.end(),
                  std::find(notices.begin(), notices.end(),
                            "2:Your browser authentication was not completed in the required time. Please "
                            "try to connect again."));
        EXPECT_TRUE(mgr.isAuthCancelled());
        CertSsoTestAccess::setConnectRequestActive(mgr, false);
    });
}

// Request 1 has ended and request 2 runs, its attempt under way, when a
// step of request 1's single sign-on comes on the connect thread: a poll,
// a poll past its deadline, a login with no hash algorithm, a browser that
// fails to open, a browser step the command line cannot run. None of them polls for request 2 or cancels
// it. They used to poll for the latest attempt's request and cancel
// whatever request was live.
TEST_F(ConnectMgrSsoTest, AnEndedRequestsSingleSignOnLeavesTheNextRequestRunning)
{
    enum Step
    {
        Poll,
        PollPastDeadline,
        Login,
        BrowserRefused
    };
    const struct Case {
        const char* name;
        Step step;
        eHashAlg algorithm;
    } cases[] = {
        {"a poll", Poll, HASH_ALG_SHA256},
        {"a poll past its deadline", PollPastDeadline, HASH_ALG_SHA256},
        {"a login with no hash algorithm", Login, static_cast<eHashAlg>(0)},
        {"a browser that fails to open", Login, HASH_ALG_SHA256},
        {"a browser step the command line cannot run", BrowserRefused, HASH_ALG_SHA256},
    };
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CertSsoTestAccess::setConnectRequestActive(mgr, true);
            const RoadRequest first = CertSsoTestAccess::LatestRequest(mgr);
            CertSsoTestAccess::endFailedRequest(mgr, first);
            CertSsoTestAccess::setConnectRequestActive(mgr, true);
            const RoadRequest second = CertSsoTestAccess::LatestRequest(mgr);
            ASSERT_NE(first.number(), second.number());
            CertSsoTestAccess::StartAttempt(mgr, second);
            ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
            record.setSsoAuthPollExpireTime(c.step == PollPastDeadline ? 0 : 60000);
            record.m_hashAlgorithm = c.algorithm;
            // No session placeholder: the browser is not given it.
            record.m_ssoLoginUrl = "https://idp.example.com/";
            ScopedLogCapture log;
            if (c.step == Poll || c.step == PollPastDeadline) {
                EXPECT_EQ(0, CertSsoTestAccess::resendAuthPollRequest(mgr, first));
            } else {
                ConnectPromptInfo screen("");
                screen.setConnectPromptType(c.step == Login ? ConnectPrompt_SingleSignOnLogin
                                                            : ConnectPrompt_SingleSignOn);
                if (c.step == BrowserRefused) {
                    client.setOperatingMode(OperatingMode_CLI);
                }
                EXPECT_TRUE(CertSsoTestAccess::Sso(mgr).answerSsoLogin(screen, AggAuthAnswers{}, first));
                client.unsetOperatingMode(OperatingMode_CLI);
            }
            if (c.step == Poll) {
                EXPECT_TRUE(
                    log.logger().Contains("Browser authentication poll dropped: its request has ended."));
            }
            EXPECT_TRUE(mgr.isConnectRequestActive());
            EXPECT_FALSE(mgr.isAuthCancelled());
            EXPECT_EQ(second.number(), CertSsoTestAccess::LatestRequestNumber(mgr));
            CertSsoTestAccess::setConnectRequestActive(mgr, false);
            CertSsoTestAccess::setAuthCancelled(mgr, false);
        }
    });
}

// A cancel on the client thread while the connect thread runs leaves the
// attempt's single sign-on texts to the connect thread, which may be reading
// them at that moment (the thread sanitizer build reports the race
// otherwise); the connect thread clears them when it handles the cancel.
// The test's own thread stands in for the connect thread.
class SsoCancelTest : public connmgrtest::UnattachedMgrFixture {};

TEST_F(SsoCancelTest, ClientThreadLeavesTheTextsToTheConnectThread)
{
    ConnectMgr& mgr = *m_mgr;
    ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
    const std::string login = "https://idp.example.com/login?s={session}";
    record.m_hashAlgorithm = HASH_ALG_SHA256;
    record.m_ssoLoginUrl = login;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::string last;
    std::thread connectThread([&] {
        ConnectPromptInfo screen("");
        while (!stop.load()) {
            last = CertSsoTestAccess::getSsoLoginUrl(mgr, screen);
            ++reads;
        }
    });
    EXPECT_TRUE(testwait::WaitUntil([&] { return reads.load() > 0; }));
    EXPECT_EQ(0, mgr.cancelUserAuth(true));
    // The connect thread reads on for a while after the cancel.
    const int atCancel = reads.load();
    EXPECT_TRUE(testwait::WaitUntil([&] { return reads.load() > atCancel + 3; }));
    stop = true;
    connectThread.join();
    EXPECT_EQ(login, record.m_ssoLoginUrl);
    EXPECT_EQ(0u, last.find("https://idp.example.com/login?s=")) << last;
    EXPECT_GT(last.size(), login.size());
}

}  // namespace
