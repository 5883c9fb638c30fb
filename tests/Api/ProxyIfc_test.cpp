#include "Api/ProxyIfc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Api/AgentIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgrTunnel.h"
#include "Api/ConnectPromptInfo.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/TLV/ConnectIfcDataTLV.h"
#include "Common/TLV/DnldrArgsTlv.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/ResultCodes.h"
#include "include/startparameters/StartParameters.h"
#include "RecordingAgentOwner.h"
#include "support/CapturingLogger.h"
#include "support/ScopedExecutionContext.h"
#include "support/ScopedSessionKey.h"
#include "support/WaitFor.h"

namespace {

std::string Plain(const ProxyIfc::UnprotectedCredential& c) { return c.c_str(); }

class ProxyIfcTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, m_key.result()); }
    ScopedSessionKey m_key;
};

TEST_F(ProxyIfcTest, NewObjectDefaultsAndEmptyCredentials)
{
    ScopedLogCapture capture;
    ProxyIfc proxy(Proxy_Basic, false);
    EXPECT_EQ("", proxy.getProxyHost());
    EXPECT_EQ("Please enter the requested proxy credentials.", proxy.getProxyMessage());
    EXPECT_EQ("", Plain(proxy.getProxyUser()));
    EXPECT_TRUE(capture.logger().Records().empty());

    ASSERT_EQ(0, proxy.setProxyUser(""));
    EXPECT_GT(proxy.getEncryptedProxyUserLength(), 0u);
    EXPECT_EQ("", Plain(proxy.getProxyUser()));

    const unsigned char* first = proxy.getEncryptedProxyPswd();
    ASSERT_NE(nullptr, first);
    std::vector<unsigned char> bytes(first, first + proxy.getEncryptedProxyPswdLength());
    const unsigned char* second = proxy.getEncryptedProxyPswd();
    EXPECT_EQ(bytes, std::vector<unsigned char>(second, second + proxy.getEncryptedProxyPswdLength()));
    EXPECT_EQ("", Plain(proxy.getProxyPswd()));
}

TEST_F(ProxyIfcTest, CredentialsAreHeldOnlyEncryptedAndSurviveCopies)
{
    ProxyIfc proxy(Proxy_NTLM, true);
    ASSERT_EQ(0, proxy.setProxyUser("alice"));
    ASSERT_EQ(0, proxy.setProxyPswd("s3cret-pw"));
    ASSERT_EQ(0, proxy.setProxyAuthority("CORP"));
    const unsigned char* enc = proxy.getEncryptedProxyPswd();
    std::string held(reinterpret_cast<const char*>(enc), proxy.getEncryptedProxyPswdLength());
    EXPECT_EQ(std::string::npos, held.find("s3cret-pw"));

    ProxyIfc copy(proxy);
    ProxyIfc assigned(Proxy_Basic, false);
    assigned = proxy;
    for (const ProxyIfc* p : {&copy, &assigned}) {
        EXPECT_EQ("alice", Plain(p->getProxyUser()));
        EXPECT_EQ("s3cret-pw", Plain(p->getProxyPswd()));
        EXPECT_EQ("CORP", Plain(p->getProxyAuthority()));
        EXPECT_EQ(Proxy_NTLM, p->getProxyType());
        EXPECT_TRUE(p->isAgentRequest());
    }
}

TEST_F(ProxyIfcTest, HostDataAndQualifiedUser)
{
    ProxyIfc proxy(Proxy_Basic, false);
    struct {
        const char* host;
        const char* port;
        const char* expected;
    } hostCases[] = {{"proxy.example", "8080", "proxy.example:8080"},
                     {"proxy.example", "", "proxy.example"},
                     {"", "8080", ":8080"}};
    for (const auto& c : hostCases) {
        proxy.setProxyHost(c.host);
        proxy.setProxyPort(c.port);
        EXPECT_EQ(c.expected, proxy.getProxyHostData());
    }
    struct {
        ProxyType type;
        const char* authority;
        const char* expected;
    } userCases[] = {
        {Proxy_NTLM, "D", "D\\U"}, {Proxy_NTLM, "", "U"}, {Proxy_Basic, "D", "U"}, {Proxy_None, "D", "U"}};
    for (const auto& c : userCases) {
        ProxyIfc p(c.type, false);
        p.setProxyUser("U");
        p.setProxyAuthority(c.authority);
        EXPECT_EQ(c.expected, Plain(p.getProxyQualifiedUser())) << c.type;
    }
}

TEST_F(ProxyIfcTest, PromptScreenAndAnswers)
{
    ConnectPromptInfo screen("Connect");
    ProxyIfc basic(Proxy_Basic, true);
    basic.setProxyHost("px");
    basic.setProxyPort("3128");
    basic.setConnectPromptInfo(screen);
    EXPECT_EQ("Please enter the requested proxy credentials.", screen.getMessage());
    EXPECT_EQ(ConnectPrompt_Proxy, screen.getConnectPromptType());
    EXPECT_EQ("Continue", screen.getSubmitButtonName());
    EXPECT_TRUE(screen.isAgentRequest());
    std::list<std::string> names;
    screen.getListPromptNames(names);
    EXPECT_EQ((std::list<std::string>{"proxyhostdata", "proxyuser", "proxypswd"}), names);
    EXPECT_EQ("Proxy Server:   px:3128", screen.getPromptEntry("proxyhostdata")->getPromptLabel());

    ProxyIfc ntlm(Proxy_NTLM, false);
    ntlm.setProxyRealm("realm1");
    ntlm.setProxyUser("bob");
    screen.setMessage("kept message");
    ntlm.setConnectPromptInfo(screen);
    EXPECT_EQ("kept message", screen.getMessage());
    names.clear();
    screen.getListPromptNames(names);
    EXPECT_EQ(
        (std::list<std::string>{"proxyhostdata", "proxyrealm", "proxyuser", "proxypswd", "proxyauthority"}),
        names);
    EXPECT_EQ("Proxy Credentials", screen.getPromptEntry("proxyhostdata")->getPromptLabel());
    EXPECT_EQ("Proxy Realm:    realm1", screen.getPromptEntry("proxyrealm")->getPromptLabel());
    // Typed for settings naming no proxy, the user fills no screen.
    EXPECT_EQ("", screen.getPromptEntry("proxyuser")->getValue());

    screen.getPromptEntry("proxyuser")->setValue("carol");
    screen.getPromptEntry("proxypswd")->setValue("pw2");
    screen.getPromptEntry("proxyauthority")->setValue("DOM");
    ntlm.transferFromConnectPromptInfo(screen);
    EXPECT_EQ("carol", Plain(ntlm.getProxyUser()));
    EXPECT_EQ("pw2", Plain(ntlm.getProxyPswd()));
    EXPECT_EQ("DOM", Plain(ntlm.getProxyAuthority()));

    // A screen with only the user field leaves password and domain alone.
    ConnectPromptInfo onlyUser("Connect");
    onlyUser.addPromptEntry(new PromptEntry("proxyuser", "Proxy User:", Prompt_Input, "dave"));
    ntlm.transferFromConnectPromptInfo(onlyUser);
    EXPECT_EQ("dave", Plain(ntlm.getProxyUser()));
    EXPECT_EQ("pw2", Plain(ntlm.getProxyPswd()));
    EXPECT_EQ("DOM", Plain(ntlm.getProxyAuthority()));

    ProxyIfc none(Proxy_None, false);
    none.setConnectPromptInfo(screen);
    EXPECT_EQ(0u, screen.countPromptEntry());
}

// A 407 may switch the settings to another scheme after the user typed a
// password. A screen for a weaker scheme than the password was typed for
// comes without it (the user name stays), as does an agent request in that
// scheme; a password typed for the settings' own or a weaker scheme fills
// the screen. The downloader, told the settings' scheme, gets the password
// (and its user) only where the screen would show it, as do the connect-data
// message and the agent's start parameters. The screen's answer is
// the password of the scheme it was shown for.
TEST_F(ProxyIfcTest, APasswordNeverFillsTheScreenOfAWeakerScheme)
{
    const struct {
        ProxyType typedFor;
        ProxyType asked;
        bool prefilled;
        bool agentBasicAnswered;
    } kCases[] = {
        {Proxy_NTLM, Proxy_Basic, false, false},
        {Proxy_NTLM, Proxy_NTLM, true, false},
        {Proxy_Basic, Proxy_NTLM, true, false},
        {Proxy_Basic, Proxy_Basic, true, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.typedFor) + " then " + std::to_string(c.asked));
        ProxyIfc stored(c.typedFor, false);
        stored.setProxyHost("px");
        stored.setProxyPort("3128");
        ASSERT_EQ(0, stored.setProxyUser("alice"));
        ASSERT_EQ(0, stored.setProxyPswd("typed-pw"));
        stored.setProxyType(c.asked);
        // Copies carry what the password was typed for.
        const ProxyIfc copy(stored);
        ProxyIfc credentialsOnly(Proxy_NTLM, false);
        credentialsOnly.copySettingsFrom(stored);
        const ProxyIfc* const holders[] = {&stored, &copy, &credentialsOnly};
        for (const ProxyIfc* p : holders) {
            ConnectPromptInfo screen("Connect");
            p->setConnectPromptInfo(screen);
            ASSERT_NE(nullptr, screen.getPromptEntry("proxypswd"));
            EXPECT_EQ(c.prefilled ? "typed-pw" : "", screen.getPromptEntry("proxypswd")->getTrueValue());
            EXPECT_EQ("alice", screen.getPromptEntry("proxyuser")->getValue());
            EXPECT_EQ(c.agentBasicAnswered, p->mayAnswerAgentRequest("px:3128", "Basic"));
            EXPECT_TRUE(p->mayAnswerAgentRequest("px:3128", "Negotiate"));
            long rc = -1;
            CDnldrArgsTlv message(rc);
            ASSERT_EQ(0, rc);
            ASSERT_EQ(0, ProxyIfc(*p).transferToDnldrArgsTlv(message));
            std::string user;
            std::string password;
            message.GetProxyUser(user);
            message.GetProxyPassword(password);
            EXPECT_EQ(c.prefilled ? "alice typed-pw" : " ", user + " " + password);
            // The connect-data message, read back as the agent link reads
            // it, and the agent's start parameters: the same rule.
            ConnectIfcData record;
            record.setProxy(new ProxyIfc(*p));
            std::unique_ptr<CConnectIfcDataTLV> out(
                new CConnectIfcDataTLV(rc, CIpcResponseInfo::MainCallbackToken(), &CDataCrypt::CreateDataCrypt));
            ASSERT_EQ(0, rc);
            ASSERT_EQ(0, record.populateTlvFromData(*out));
            ConnectIfcData readBack;
            ASSERT_EQ(0, readBack.populateDataFromTlv(*out));
            ASSERT_TRUE(readBack.hasProxy());
            const std::unique_ptr<ProxyIfc> carried = readBack.getProxy();
            EXPECT_EQ(c.prefilled ? "alice typed-pw" : " ",
                      Plain(carried->getProxyUser()) + " " + Plain(carried->getProxyPswd()));
            ConnectMgrTunnel::ScopedStartParams params;
            ASSERT_EQ(0, ConnectMgrTunnel::FillFromRecord(record, params));
            EXPECT_EQ(c.prefilled ? "alice typed-pw" : " ", params.proxyUser + " " + params.proxyPassword);
        }
        ConnectPromptInfo screen("Connect");
        stored.setConnectPromptInfo(screen);
        screen.getPromptEntry("proxypswd")->setValue("retyped-pw");
        stored.transferFromConnectPromptInfo(screen);
        ConnectPromptInfo again("Connect");
        stored.setConnectPromptInfo(again);
        EXPECT_EQ("retyped-pw", again.getPromptEntry("proxypswd")->getTrueValue());
    }
}

// The downloader gets the type with every proxy host (realm or not) and the
// decrypted credentials as plain attributes: its message is not encrypted.
TEST_F(ProxyIfcTest, DownloaderArgumentsCarryTypeAndPlainCredentials)
{
    for (const char* realm : {"", "r"}) {
        ProxyIfc proxy(Proxy_NTLM, false);
        proxy.setProxyHost("px");
        proxy.setProxyPort("8080");
        proxy.setProxyRealm(realm);
        proxy.setProxyUser("erin");
        proxy.setProxyPswd("hunter2-secret");
        long rc = -1;
        CDnldrArgsTlv message(rc);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, proxy.transferToDnldrArgsTlv(message));
        unsigned short type = 99;
        ASSERT_EQ(0, message.GetProxyType(type)) << realm;
        EXPECT_EQ(Proxy_NTLM, type);
        std::string value;
        ASSERT_EQ(0, message.GetProxyHost(value));
        EXPECT_EQ("px", value);
        ASSERT_EQ(0, message.GetProxyUser(value));
        EXPECT_EQ("erin", value);
        ASSERT_EQ(0, message.GetProxyPassword(value));
        EXPECT_EQ("hunter2-secret", value);
        // An empty credential is not written.
        EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.GetProxyAuthority(value));
    }
}

TEST_F(ProxyIfcTest, StartParametersFillFromEncryptedSlotsOnly)
{
    ProxyIfc source(Proxy_NTLM, false);
    source.setProxyUser("frank");
    source.setProxyPswd("pw3");
    long rc = -1;
    CStartParameters message(rc, CIpcResponseInfo::MainCallbackToken());
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, message.SetProxyHost("px2"));
    ASSERT_EQ(0, message.SetProxyPort("81"));
    ASSERT_EQ(0, message.SetProxyType(1));
    ASSERT_EQ(0, message.SetProxyEnUser(static_cast<unsigned short>(source.getEncryptedProxyUserLength()),
                                        source.getEncryptedProxyUser()));
    ASSERT_EQ(0, message.SetProxyEnPswd(static_cast<unsigned short>(source.getEncryptedProxyPswdLength()),
                                        source.getEncryptedProxyPswd()));
    ASSERT_EQ(0, message.SetProxyAuthority("plain-domain"));

    ProxyIfc target(Proxy_Basic, false);
    ASSERT_EQ(0, target.transferFromStartParams(message));
    EXPECT_EQ("px2", target.getProxyHost());
    EXPECT_EQ("81", target.getProxyPort());
    EXPECT_EQ(Proxy_NTLM, target.getProxyType());
    EXPECT_EQ("frank", Plain(target.getProxyUser()));
    EXPECT_EQ("pw3", Plain(target.getProxyPswd()));
    EXPECT_EQ("", Plain(target.getProxyAuthority()));
}

TEST_F(ProxyIfcTest, UnencryptedStringRejectsEmptyInput)
{
    ProxyIfc::UnprotectedCredential out("stale");
    unsigned char byte = 0;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, ProxyIfc::getUnencryptedProxyString(0, &byte, out));
    EXPECT_EQ("", Plain(out));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, ProxyIfc::getUnencryptedProxyString(4, nullptr, out));
}

// The agent names its proxy as it likes: any case, a port or none, an IPv6
// host in brackets. Credentials typed for the gateway connection's proxy
// answer it only for that host, the port it names, and a scheme at least as
// strong as the one they were typed for.
TEST(ProxyIfcAgentRequestTest, StoredCredentialsAnswerOnlyTheirOwnProxyAndScheme)
{
    ScopedSessionKey key;
    ASSERT_EQ(0, key.result());
    const struct {
        const char* host;
        const char* port;
        ProxyType typedFor;
        const char* server;
        const char* scheme;
        bool answers;
    } kCases[] = {
        {"Proxy.Example.com", "3128", Proxy_Basic, "proxy.example.COM:3128", "Basic", true},
        {"proxy.example.com", "3128", Proxy_Basic, "PROXY.example.com", "basic", false},
        {"proxy.example.com", "1080", Proxy_Basic, "PROXY.example.com", "basic", true},
        {"proxy.example.com", "80", Proxy_Basic, "PROXY.example.com", "basic", false},
        {"proxy.example.com", "3128", Proxy_Basic, "proxy.example.com:8080", "Basic", false},
        {"proxy.example.com", "3128", Proxy_Basic, "proxy.example.org:3128", "Basic", false},
        {"proxy.example.com", "3128", Proxy_Basic, "proxy.example.com.evil:3128", "Basic", false},
        {"proxy.example.com", "3128", Proxy_Basic, "proxy.example.com:", "Basic", false},
        {"proxy.example.com", "", Proxy_Basic, "proxy.example.com:3128", "Basic", false},
        {"proxy.example.com", "3128", Proxy_Basic, "proxy.example.com:3128", "NTLM", true},
        {"fd00::A", "3128", Proxy_Basic, "[fd00::a]:3128", "Basic", true},
        {"[fd00::a]", "3128", Proxy_Basic, "[FD00::A]:3128", "Basic", true},
        {"fd00::a", "3128", Proxy_Basic, "fd00::a", "Basic", false},
        {"fd00::a", "1080", Proxy_Basic, "fd00::a", "Basic", true},
        {"fd00::a", "3128", Proxy_Basic, "[fd00::a]:8080", "Basic", false},
        {"fd00::a", "3128", Proxy_Basic, "[fd00::b]:3128", "Basic", false},
        {"fd00::a", "3128", Proxy_Basic, "[fd00::a", "Basic", false},
        {"fd00::a", "3128", Proxy_Basic, "[fd00::a]x", "Basic", false},
        {"proxy", "3128", Proxy_NTLM, "proxy:3128", "NTLM", true},
        {"proxy", "3128", Proxy_NTLM, "proxy:3128", "Negotiate", true},
        {"proxy", "3128", Proxy_NTLM, "proxy:3128", "Digest", false},
        {"proxy", "3128", Proxy_NTLM, "proxy:3128", "Basic", false},
        {"proxy", "3128", Proxy_NTLM, "proxy:3128", "Bearer", false},
        {"", "3128", Proxy_Basic, ":3128", "Basic", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.host) + ":" + c.port + " asked " + c.server + " " + c.scheme);
        ProxyIfc stored(c.typedFor, false);
        stored.setProxyHost(c.host);
        stored.setProxyPort(c.port);
        ASSERT_EQ(0, stored.setProxyUser("alice"));
        EXPECT_EQ(c.answers, stored.mayAnswerAgentRequest(c.server, c.scheme));
    }
    // An agent request's own settings are no stored credentials.
    ProxyIfc asked(Proxy_Basic, true);
    asked.setProxyHost("proxy");
    asked.setProxyPort("3128");
    ASSERT_EQ(0, asked.setProxyUser("alice"));
    EXPECT_FALSE(asked.mayAnswerAgentRequest("proxy:3128", "Basic"));
}

// Credentials are bound to the host and port the settings named when they
// were typed (or answered on a screen); settings that name no proxy, or that
// were pointed at another one since, hold credentials that answer none: not
// the proxy, not the agent's request for it, not the downloader. A copy keeps
// the binding; filling an empty slot on reading does not move it.
TEST_F(ProxyIfcTest, CredentialsAnswerOnlyTheProxyTheyWereTypedFor)
{
    const struct {
        const char* label;
        const char* hostTyped;
        const char* portTyped;
        const char* hostNow;
        const char* portNow;
        bool answers;
    } kCases[] = {
        {"same host and port", "proxy", "3128", "proxy", "3128", true},
        {"no host named", "", "", "", "", false},
        {"no host when typed, one named later", "", "", "proxy", "3128", false},
        {"another port", "proxy", "3128", "proxy", "8080", false},
        {"another host", "proxy", "3128", "other", "3128", false},
        {"host cleared", "proxy", "3128", "", "3128", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ProxyIfc typed(Proxy_Basic, false);
        typed.setProxyHost(c.hostTyped);
        typed.setProxyPort(c.portTyped);
        ASSERT_EQ(0, typed.setProxyUser("alice"));
        ASSERT_NE(nullptr, typed.getEncryptedProxyPswd());  // an empty slot filled on reading
        typed.setProxyHost(c.hostNow);
        typed.setProxyPort(c.portNow);
        EXPECT_EQ(c.answers, typed.credentialsAnswerHere());
        EXPECT_EQ(c.answers, ProxyIfc(typed).credentialsAnswerHere());
        // Nor do they answer the agent's request for the proxy named now,
        // nor go to the downloader with it.
        EXPECT_EQ(c.answers, typed.mayAnswerAgentRequest(typed.getProxyHostData(), "Basic"));
        long rc = -1;
        CDnldrArgsTlv message(rc);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, typed.transferToDnldrArgsTlv(message));
        std::string user;
        EXPECT_EQ(c.answers ? 0L : TLV_ERROR_NO_ATTRIBUTE, message.GetProxyUser(user));

        // The same through a screen: typed into the settings' own screen.
        ProxyIfc shown(Proxy_Basic, false);
        shown.setProxyHost(c.hostTyped);
        shown.setProxyPort(c.portTyped);
        ConnectPromptInfo screen(std::string{});
        shown.setConnectPromptInfo(screen);
        screen.getPromptEntry(ProxyIfc::PswdTag)->setValue("typed-pw");
        shown.transferFromConnectPromptInfo(screen);
        shown.setProxyHost(c.hostNow);
        shown.setProxyPort(c.portNow);
        EXPECT_EQ(c.answers, shown.credentialsAnswerHere());
    }
}

// Every road by which stored credentials leave the settings asks the one
// binding check: the screen's pre-fill, the connect-data message (read back
// as the agent link reads it), the agent's start parameters, the answer to
// the agent's request for the proxy named now, and the downloader's
// arguments (the transport and the selection's probe have tables of their
// own, against a proxy and on the probe's record). A host compares as DNS
// compares it, a port with libcurl's default (1080) filled in, where the
// transport and the probe leave a proxy named without a port.
TEST_F(ProxyIfcTest, EveryRoadTakesTheCredentialsOnlyToTheProxyTheyWereTypedFor)
{
    using Road = std::function<std::string(const ProxyIfc&)>;
    const struct {
        const char* name;
        Road leaves;  // what the road hands out, "user password"
    } kRoads[] = {
        {"screen",
         [](const ProxyIfc& settings) {
             ConnectPromptInfo screen("Connect");
             settings.setConnectPromptInfo(screen);
             return screen.getPromptEntry(ProxyIfc::UserTag)->getTrueValue() + " " +
                    screen.getPromptEntry(ProxyIfc::PswdTag)->getTrueValue();
         }},
        {"connect-data message",
         [](const ProxyIfc& settings) {
             ConnectIfcData record;
             record.setProxy(new ProxyIfc(settings));
             long rc = -1;
             CConnectIfcDataTLV out(rc, CIpcResponseInfo::MainCallbackToken(), &CDataCrypt::CreateDataCrypt);
             EXPECT_EQ(0, rc);
             EXPECT_EQ(0, record.populateTlvFromData(out));
             ConnectIfcData readBack;
             EXPECT_EQ(0, readBack.populateDataFromTlv(out));
             const std::unique_ptr<ProxyIfc> carried = readBack.getProxy();
             return carried == nullptr
                        ? std::string("no proxy")
                        : Plain(carried->getProxyUser()) + " " + Plain(carried->getProxyPswd());
         }},
        {"start parameters",
         [](const ProxyIfc& settings) {
             ConnectIfcData record;
             record.setProxy(new ProxyIfc(settings));
             ConnectMgrTunnel::ScopedStartParams params;
             EXPECT_EQ(0, ConnectMgrTunnel::FillFromRecord(record, params));
             return params.proxyUser + " " + params.proxyPassword;
         }},
        {"agent's request",
         [](const ProxyIfc& settings) {
             return settings.mayAnswerAgentRequest(settings.getProxyHostData(), "Basic")
                        ? Plain(settings.getProxyUser()) + " " + Plain(settings.getProxyPswd())
                        : std::string(" ");
         }},
        {"downloader",
         [](const ProxyIfc& settings) {
             long rc = -1;
             CDnldrArgsTlv message(rc);
             EXPECT_EQ(0, rc);
             EXPECT_EQ(0, ProxyIfc(settings).transferToDnldrArgsTlv(message));
             std::string user;
             std::string password;
             message.GetProxyUser(user);
             message.GetProxyPassword(password);
             return user + " " + password;
         }},
    };
    const struct {
        const char* label;
        const char* hostTyped;
        const char* portTyped;
        const char* hostNow;
        const char* portNow;
        bool reaches;
    } kCases[] = {
        {"same proxy", "proxy.example", "3128", "proxy.example", "3128", true},
        {"other host", "proxy.example", "3128", "other.example", "3128", false},
        {"other host, same suffix", "proxy.example", "3128", "proxy.example.evil", "3128", false},
        {"other port", "proxy.example", "3128", "proxy.example", "8080", false},
        {"same host in another case", "Proxy.Example", "3128", "PROXY.example", "3128", true},
        {"default port omitted now", "proxy.example", "1080", "proxy.example", "", true},
        {"default port omitted when typed", "proxy.example", "", "proxy.example", "1080", true},
        {"HTTP's port when typed, none named now", "proxy.example", "80", "proxy.example", "", false},
        {"no port when typed, HTTP's named now", "proxy.example", "", "proxy.example", "80", false},
        {"no port when typed, another named now", "proxy.example", "", "proxy.example", "3128", false},
        {"port in the host", "proxy.example", "3128", "proxy.example:3128", "", true},
        {"IPv6 in another form, bracketed", "fd00::A", "3128", "[fd00:0::a]", "3128", true},
        {"IPv6, another address", "fd00::a", "3128", "[fd00::b]", "3128", false},
        {"IPv6, another port", "[fd00::a]", "3128", "fd00::a", "8080", false},
        {"not a port", "proxy.example", "3128", "proxy.example", "3128x", false},
    };
    for (const auto& road : kRoads) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(road.name) + ": " + c.label);
            ProxyIfc settings(Proxy_Basic, false);
            settings.setProxyHost(c.hostTyped);
            settings.setProxyPort(c.portTyped);
            ASSERT_EQ(0, settings.setProxyUser("alice"));
            ASSERT_EQ(0, settings.setProxyPswd("typed-pw"));
            settings.setProxyHost(c.hostNow);
            settings.setProxyPort(c.portNow);
            EXPECT_EQ(c.reaches ? "alice typed-pw" : " ", road.leaves(settings));
        }
    }
}

TEST(ProxyIfcNoKeyTest, WithoutSessionKeyNothingIsStored)
{
    ProxyIfc proxy(Proxy_Basic, false);
    EXPECT_EQ(0, proxy.setProxyPswd("x"));
    EXPECT_EQ(0u, proxy.getEncryptedProxyPswdLength());
    EXPECT_EQ(nullptr, proxy.getEncryptedProxyPswd());
    ConnectPromptInfo screen("Connect");
    proxy.setConnectPromptInfo(screen);
    ASSERT_NE(nullptr, screen.getPromptEntry("proxypswd"));
    EXPECT_EQ("", screen.getPromptEntry("proxypswd")->getValue());
}

// The holders of proxy settings (the connection record, the agent link)
// build a copy, with its CDataCrypt, outside their lock: without a session
// key that CDataCrypt logs its failure, and meanwhile another thread still
// reads the settings. Nothing that logs or takes another lock runs under
// those leaf locks.
TEST(ProxyIfcNoKeyTest, CopiesAreBuiltOutsideTheHoldersLock)
{
    ScopedExecutionContext context;
    RecordingAgentOwner owner;
    AgentIfc link(&owner);
    ConnectIfcData record;
    {
        ProxyIfc settings(Proxy_Basic, false);
        settings.setProxyHost("proxy.example");
        record.setProxy(new ProxyIfc(settings));
        link.setProxy(&settings);
    }
    const struct {
        const char* holder;
        std::function<std::unique_ptr<ProxyIfc>()> copy;
    } cases[] = {{"connection record", [&] { return record.getProxy(); }},
                 {"agent link", [&] { return link.getProxy(); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        std::atomic<bool> read(false);
        std::thread reader;
        ScopedLogCapture log;
        log.logger().OnFirst("CDataCrypt", [&] {
            reader = std::thread([&] {
                EXPECT_NE(nullptr, c.copy());
                read = true;
            });
            EXPECT_TRUE(testwait::WaitUntil([&] { return read.load(); }))
                << "the settings' lock is held while the copy is built";
        });
        std::unique_ptr<ProxyIfc> copy = c.copy();
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ("proxy.example", copy->getProxyHost());
        ASSERT_TRUE(reader.joinable()) << "no CDataCrypt failure was logged";
        reader.join();
    }
}

}  // namespace
