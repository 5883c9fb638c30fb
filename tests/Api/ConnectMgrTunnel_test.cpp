/*
 * Checks how the parameters that start a VPN tunnel are put together and handed over. Four tests
 * call the two fill functions directly: one copies addresses, URL, cookie and proxy fields out of
 * a connection record, the other takes the module list and certificate thumbprint from
 * configuration XML or a cookie string. The last test runs the whole start against a scripted
 * agent, which joins the fields it receives into one string and compares that with the expected
 * one. Order matters there: profile files are written before their hashes are taken, the agent is
 * started before the client attaches, and the record is filled before the tunnel is initiated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <list>
#include <string>

#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "SilentClient.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/ConnectMgrTunnel.h"
#include "Api/ProfileMgr.h"
#include "Api/ProxyIfc.h"
#include "Api/UserPreferences.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Xml/XmlLocalQZPolMgr.h"
#include "Common/i18n/CatalogFixture.h"
#include "include/startparameters/StartParameters.h"
#include "peers/StandInAgent.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/Namespace.h"
#include "support/ScopedSessionKey.h"
#include "support/ScopedTempDir.h"
#include "support/WaitFor.h"

namespace {

// Runs ClearStartParams at both ends of the struct's life, so a test begins with defined fields
// and the clean-up still happens when a failed ASSERT returns early.
struct Params : AgentIfc::START_PARAMS {
    Params() { AgentIfc::ClearStartParams(*this); }
    ~Params() { AgentIfc::ClearStartParams(*this); }
};

}  // namespace

TEST(ConnectMgrTunnel, GatewayAddressesFollowTheRecordsChoice)
{
    struct Case {
        const char* primary;
        const char* secondary;
        bool usePrimary;
        const char* sentPrimary;
        const char* sentSecondary;
    };
    // The second row swaps with no secondary stored, so the primary that is sent is empty and the
    // only address moves to the secondary field. The fourth row expects the hex letters of an IPv6
    // address in upper case: db8 comes out as DB8.
    const Case cases[] = {
        {"10.0.0.1", "", true, "10.0.0.1", ""},
        {"10.0.0.1", "", false, "", "10.0.0.1"},
        {"10.0.0.1", "10.0.0.2", false, "10.0.0.2", "10.0.0.1"},
        {"2001:db8::1", "192.0.2.7", true, "2001:DB8::1", "192.0.2.7"},
        {"", "", true, "", ""},
    };
    for (const Case& c : cases) {
        ScopedLogCapture log;
        ConnectIfcData record;
        record.setURL("https://gw.example:8443/group");
        // The last row leaves the record without any address, and filling must still succeed with
        // both fields empty.
        if (c.primary[0] != '\0') {
            ASSERT_EQ(record.updateHostAddresses(c.primary, c.secondary), 0) << c.primary;
        }
        record.m_usePrimaryAddress = c.usePrimary;
        record.m_protocolType = PROTOCOL_TYPE_SSL;
        Params params;
        ASSERT_EQ(ConnectMgrTunnel::FillFromRecord(record, params), 0);
        EXPECT_EQ(params.primaryGatewayAddress, c.sentPrimary) << c.primary << " " << c.usePrimary;
        EXPECT_EQ(params.secondaryGatewayAddress, c.sentSecondary) << c.primary << " " << c.usePrimary;
        EXPECT_EQ(params.gatewayUrl, "https://gw.example:8443/group");
        EXPECT_EQ(params.vpnType, PROTOCOL_TYPE_SSL);
    }
}

// The record holds the cookie percent-encoded while the parameters carry it decoded: %3D becomes =
// and %26 becomes &, so abc%3Ddef%26x is sent as abc=def&x.
TEST(ConnectMgrTunnel, SessionCookieIsPercentDecodedAndABadEscapeStopsTheStart)
{
    ScopedLogCapture log;
    ConnectIfcData record;
    record.setAuthCookie("abc%3Ddef%26x");
    Params params;
    ASSERT_EQ(ConnectMgrTunnel::FillFromRecord(record, params), 0);
    EXPECT_EQ(params.sessionCookie, "abc=def&x");

    ConnectIfcData broken;
    // G is not a hex digit, so the escape cannot be decoded. Just a nonzero result is required;
    // neither the exact code nor the contents of the parameters are pinned.
    broken.setAuthCookie("abc%G1");
    Params refused;
    EXPECT_NE(ConnectMgrTunnel::FillFromRecord(broken, refused), 0);
}

// Only a proxy user is stored, no password or authority. Those two must come out as empty strings
// and the user in plain form, with the encrypted user pointer null and its length zero.
TEST(ConnectMgrTunnel, ProxyFieldsAndOnlyTheCredentialsThatExist)
{
    ScopedSessionKey key;
    ASSERT_EQ(key.result(), 0);
    ScopedLogCapture log;
    ConnectIfcData record;
    record.setCachedProxyString("proxy.example:3128");
    ProxyIfc* proxy = new ProxyIfc(Proxy_NTLM, false);
    proxy->setProxyHost("proxy.example");
    proxy->setProxyPort("3128");
    proxy->setProxyRealm("corp");
    proxy->setProxyMessage("Proxy login");
    ASSERT_EQ(proxy->setProxyUser("alice"), 0);
    // From here the test reaches the proxy object only through the record and does not delete it
    // itself.
    record.setProxy(proxy);
    Params params;
    ASSERT_EQ(ConnectMgrTunnel::FillFromRecord(record, params), 0);
    EXPECT_EQ(params.proxyString, "proxy.example:3128");
    EXPECT_EQ(params.proxyHost, "proxy.example");
    EXPECT_EQ(params.proxyPort, "3128");
    EXPECT_EQ(params.proxyRealm, "corp");
    EXPECT_EQ(params.proxyMessage, "Proxy login");
    EXPECT_EQ(params.proxyType, Proxy_NTLM);
    EXPECT_EQ(params.proxyUser, "alice");
    EXPECT_EQ(params.proxyPassword, "");
    EXPECT_EQ(params.proxyAuthority, "");
    EXPECT_EQ(params.encryptedProxyUser, nullptr);
    EXPECT_EQ(params.encryptedProxyUserLength, 0);
}

// With aggregate authentication the values come from the XML and the cookie string is disregarded;
// without it they come from the cookie's m: and sh: parts, separated by &.
TEST(ConnectMgrTunnel, ModulesAndThumbprintFromTheGatewaysConfiguration)
{
    struct Case {
        bool aggAuth;
        std::string config;
        std::string cookie;
        long result;
        std::string modules;
        std::string thumbprint;
    };
    // The rows are not symmetric: a missing module list is accepted, but a missing certificate
    // hash is an error, and the modules read before it stay filled in ("x"). A configuration
    // without vpn-base-config gives a different error. On the cookie side nothing is mandatory, so
    // an unrelated fu: part or an empty string still succeeds.
    const Case cases[] = {
        {true,
         "<config><vpn-base-config><optional-modules>rvd,dart</optional-modules>"
         "<server-cert-hash>A1B2</server-cert-hash></vpn-base-config></config>",
         "m:ignored&sh:ignored", 0, "rvd,dart", "A1B2"},
        {true,
         "<config><vpn-base-config><server-cert-hash>A1B2</server-cert-hash></vpn-base-config></config>", "",
         0, "", "A1B2"},
        {true, "<config><vpn-base-config><optional-modules>x</optional-modules></vpn-base-config></config>",
         "", CONNECTMGR_ERROR_PARSING_CONFIG_XML, "x", ""},
        {true, "<config><vpn-profile-manifest/></config>", "", CONNECTMGR_ERROR_UNEXPECTED, "", ""},
        {false, "<config/>", "m:rvd&sh:0A0B", 0, "rvd", "0A0B"},
        {false, "<config/>", "fu:corp.xml", 0, "", ""},
        {false, "<config/>", "", 0, "", ""},
    };
    for (const Case& c : cases) {
        ScopedLogCapture log;
        Params params;
        // A leftover value shows that the field is overwritten in every row, including those that
        // fail or find no modules.
        params.configuredModules = "stale";
        EXPECT_EQ(ConnectMgrTunnel::FillFromConfiguration(c.aggAuth, c.config, c.cookie, params), c.result)
            << c.config << " " << c.cookie;
        EXPECT_EQ(params.configuredModules, c.modules) << c.config << " " << c.cookie;
        EXPECT_EQ(params.serverCertThumbprint, c.thumbprint) << c.config << " " << c.cookie;
    }
    // Elements left unclosed make the XML malformed, which must be reported as a failure rather
    // than as an empty configuration.
    ScopedLogCapture log;
    Params params;
    EXPECT_NE(ConnectMgrTunnel::FillFromConfiguration(true, "<config><open>", "", params), 0);
}

// ---------------------------------------------------------------------------
// The real connection manager of an attached API core against the stand-in
// agent: the profile the gateway names, checked in the profile directory,
// the start parameters the agent receives, and the wait ended by the
// agent's Connected however fast it comes.

namespace {

// A bare client program: no event loop, so no connect thread; the test's
// thread plays the connect thread.

std::string FileSha1Upper(const std::string& path)
{
    judge::Result result = judge::Run({"sha1sum", path}, "");
    // sha1sum prints the digest, spaces and then the path, so the text before the first space is
    // the digest.
    std::string hex = result.out.substr(0, result.out.find(' '));
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF.
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex;
}

// Builds the gateway's final reply, naming one user profile by URI and hash. Both are inserted
// without XML escaping, so callers must pass text free of markup characters.
std::string Complete(const std::string& manifestUri, const std::string& hash)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"complete\" "
           "aggregate-auth-version=\"2\"><session-token>TOK</session-token>"
           "<config client=\"vpn\" type=\"private\"><vpn-base-config><server-cert-hash>5EC0</server-cert-hash>"
           "<optional-modules>rvd</optional-modules></vpn-base-config><vpn-profile-manifest>"
           "<file service-type=\"user\"><uri>" +
           manifestUri + "</uri><hash>" + hash +
           "</hash></file></vpn-profile-manifest></config></config-auth>";
}

// Prepares the profile directory with two installed profiles and a local policy file, so each case
// can name a file that exists. A failed ASSERT in SetUp keeps the test body from running.
class TunnelStartTest : public CatalogFixture {
protected:
    void SetUp() override
    {
        CatalogFixture::SetUp();
        const std::string home = UserPreferences::getPreferenceDir(PreferenceScope_User, "");
        m_profileDir = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER);
        ASSERT_EQ(0, std::system(("mkdir -p '" + home + "' '" + m_profileDir + "'").c_str()));
        // The name is appended without a separator, so the profile directory must end in a slash.
        ASSERT_TRUE(WriteFileBytes(m_profileDir + "corp.xml", Profile("corp")));
        ASSERT_TRUE(WriteFileBytes(m_profileDir + "y.xml", Profile("y")));
        ASSERT_TRUE(WriteFileBytes(XmlLocalQZPolMgr::getLocalSecurityPolicyPath(),
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandLocalPolicy "
                                   "qzversion=\"5.0\">\n<BypassDownloader>true</BypassDownloader>\n"
                                   "</KeystrandLocalPolicy>\n"));
    }
    static std::string Profile(const std::string& name)
    {
        return "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization/><ServerList><HostEntry><HostName>" +
               name + "</HostName><HostAddress>" + name +
               ".example</HostAddress></HostEntry></ServerList></Profile>\n";
    }
    // Puts the gateway's completed authentication into the manager's record.
    static void Authenticated(ConnectMgr& mgr, const std::string& manifestUri, const std::string& hash)
    {
        XmlAggAuthMgr reply;
        ASSERT_EQ(CertSsoTestAccess::Agg(mgr).processXML(Complete(manifestUri, hash), reply, false), 0);
        CertSsoTestAccess::Agg(mgr).m_aggAuthFlag = "1";
        mgr.SetConnectHost("corp");
        ConnectIfcData& record = mgr.getConnectIfcData();
        record.setURL("https://corp.example/");
        // Differs on purpose from the TOK session token in the reply: the agent must receive
        // TOK=1, which shows that this record value, decoded, is what gets sent.
        record.setAuthCookie("TOK%3D1");
        ASSERT_EQ(record.updateHostAddresses("192.0.2.10", ""), 0);
        record.m_usePrimaryAddress = true;
        record.m_protocolType = PROTOCOL_TYPE_SSL;
    }

    std::string m_profileDir;
};

}  // namespace

TEST_F(TunnelStartTest, GatewaysProfileIsCheckedAndTheStartParametersReachTheAgent)
{
    struct Case {
        const char* what;
        std::string manifestUri;
        std::string file;  // whose hash the gateway names; empty: a wrong hash
        long result;
        std::string sentProfile;  // only when sent
    };
    // Only the last part of the URI counts: /etc/y.xml is matched against the installed y.xml. For
    // ../x the tunnel still starts, but with an empty profile name, although the hash given is
    // that of corp.xml. Only a usable name with a differing hash stops the start.
    const Case cases[] = {
        {"installed copy matches", "/CACHE/profiles/corp.xml", "corp.xml", 0, "corp.xml"},
        {"absolute path stays in the profile directory", "/etc/y.xml", "y.xml", 0, "y.xml"},
        {"a name that is no profile file is not used", "../x", "corp.xml", 0, ""},
        {"installed copy differs", "corp.xml", "", CONNECTMGR_ERROR_PROFILE_MISMATCH, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Forty letters A have the length of a SHA-1 digest in hex, so the refusal comes from the
        // comparison and not from a malformed hash.
        const std::string hash = c.file.empty() ? std::string(40, 'A') : FileSha1Upper(m_profileDir + c.file);
        const bool sent = c.result == 0;
        const std::string profile = c.sentProfile;
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
            if (sent) {
                // The handler returns an empty string for success and a message for failure. It
                // captures the profile name by value, so it does not depend on the test's locals
                // when it runs.
                agent.Expect(MESSAGE_ID_START_PARAMETERS, [profile](const CIpcMessage& frame) -> std::string {
                    long rc = 0;
                    CStartParameters params(rc, frame);
                    std::string name, cookie, url, friendly, primary;
                    char modules[64] = {0}, thumbprint[64] = {0};
                    unsigned int modulesSize = sizeof(modules), thumbprintSize = sizeof(thumbprint);
                    if (rc != 0 || params.GetProfileName(name) != 0 || params.GetSGCookie(cookie) != 0 ||
                        params.GetSGURL(url) != 0 || params.GetSGFriendlyHostName(friendly) != 0 ||
                        params.GetPrimarySGIPAddr(primary) != 0 ||
                        params.GetCfgModules(modules, modulesSize) != 0 ||
                        params.GetCfgServerCertTp(thumbprint, thumbprintSize) != 0) {
                        return "unreadable start parameters";
                    }
                    std::string got = name + "|" + cookie + "|" + url + "|" + friendly + "|" + primary + "|" +
                                      modules + "|" + thumbprint;
                    std::string want = profile + "|TOK=1|https://corp.example/|corp|192.0.2.10|rvd|5EC0";
                    return got == want ? std::string() : "sent " + got + ", expected " + want;
                });
                // Connected at once: the answer may beat the sender's return.
                long rc = 0;
                CStateTlv connected(rc);
                connected.setSessionState(STATE_CONNECTED);
                agent.Send(connected);
            } else {
                // The script is held until the test calls Go, after initiateTunnel has returned,
                // so the listening window covers the time when a wrongly sent message would
                // already be on its way.
                agent.WaitForGo().Checkpoint("go").Do(
                    "no start parameters", [](peers::StandInAgentSession& session) {
                        // A little while for a message that should not come.
                        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                        while (std::chrono::steady_clock::now() < end) {
                            session.RunStep();
                        }
                        return session.Take(MESSAGE_ID_START_PARAMETERS) == nullptr
                                   ? std::string()
                                   : "start parameters were sent";
                    });
            }
            // The streamed Finish is evaluated only when Start fails, so it does not end the
            // script early.
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ScopedLogCapture log;
            {
                // The inner block destroys the client while the agent and the log capture are
                // still alive.
                clientstub::QuietClient client;
                ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
                ConnectMgr& mgr = *client.getConnectMgr();
                Authenticated(mgr, c.manifestUri, hash);
                EXPECT_EQ(mgr.initiateTunnel(RoadRequest{}), c.result);
                if (sent) {
                    // Read once without polling, so initiateTunnel must not return success before
                    // the client has taken in the Connected state.
                    EXPECT_EQ(client.getCurrentState(), VPNSTATE_CONNECTED);
                } else {
                    agent.Go();
                    // Waits for the checkpoint so that Finish is not called before the script has
                    // moved past the hold.
                    EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("go"); }));
                }
                EXPECT_EQ("", agent.Finish());
                client.detach();
            }
        });
    }
}
