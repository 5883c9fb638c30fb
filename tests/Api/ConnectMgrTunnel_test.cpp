#include <gtest/gtest.h>

#include <string>

#include "Api/AgentIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgrTunnel.h"
#include "Api/ProxyIfc.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ScopedSessionKey.h"

namespace {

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

TEST(ConnectMgrTunnel, SessionCookieIsPercentDecodedAndABadEscapeStopsTheStart)
{
    ScopedLogCapture log;
    ConnectIfcData record;
    record.setAuthCookie("abc%3Ddef%26x");
    Params params;
    ASSERT_EQ(ConnectMgrTunnel::FillFromRecord(record, params), 0);
    EXPECT_EQ(params.sessionCookie, "abc=def&x");

    ConnectIfcData broken;
    broken.setAuthCookie("abc%G1");
    Params refused;
    EXPECT_NE(ConnectMgrTunnel::FillFromRecord(broken, refused), 0);
}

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
        params.configuredModules = "stale";
        EXPECT_EQ(ConnectMgrTunnel::FillFromConfiguration(c.aggAuth, c.config, c.cookie, params), c.result)
            << c.config << " " << c.cookie;
        EXPECT_EQ(params.configuredModules, c.modules) << c.config << " " << c.cookie;
        EXPECT_EQ(params.serverCertThumbprint, c.thumbprint) << c.config << " " << c.cookie;
    }
    ScopedLogCapture log;
    Params params;
    EXPECT_NE(ConnectMgrTunnel::FillFromConfiguration(true, "<config><open>", "", params), 0);
}

TEST(ConnectMgrTunnel, InvokedByCodeByOperatingMode)
{
    EXPECT_STREQ(ConnectMgrTunnel::InvokedByCode(0x4 | 0x2), "vg");
    EXPECT_STREQ(ConnectMgrTunnel::InvokedByCode(0x4), "gc");
    EXPECT_STREQ(ConnectMgrTunnel::InvokedByCode(0x8000), "tc");
    EXPECT_STREQ(ConnectMgrTunnel::InvokedByCode(0x10000), "mc");
    EXPECT_STREQ(ConnectMgrTunnel::InvokedByCode(0), "mc");
}
