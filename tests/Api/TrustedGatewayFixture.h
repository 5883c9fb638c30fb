// A fixture for tests that talk to the stand-in gateway at 127.0.0.1: a
// fresh PKI whose CA the user's certificate folder trusts, the user's
// preference and profile folders made, texts in the C locale. Each test
// writes its own profile with WriteProfile.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Api/ProfileMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Utility/StoragePath.h"
#include "Common/i18n/CatalogFixture.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/ScopedTempDir.h"

// The stand-in gateway on the HTTPS port, where a profile's host without a
// port is reached (the test runs in a network namespace of its own).
inline peers::StandInGateway::Options GatewayOptionsOn443()
{
    peers::StandInGateway::Options options;
    options.port = 443;
    return options;
}

// The stand-in agent hears the client, reports no tunnel and lets the
// attempt on to the gateway at 127.0.0.1; the caller scripts what follows
// on the agent it gets back.
inline peers::StandInAgent& ScriptAgentAllowsTheHost(peers::StandInAgent& agent)
{
    return agent.ExpectClient(0x111D)
        .ExchangeKey()
        .AnswerState(STATE_DISCONNECTED)
        .AnswerConnectHost(true, "127.0.0.1");
}

class TrustedGatewayFixture : public CatalogFixture {
protected:
    void SetUp() override
    {
        CatalogFixture::SetUp();
        m_env.Set("LC_ALL", "C");
        ASSERT_EQ("", peers::MakeGatewayPki(m_root.path(), "127.0.0.1", m_pki));
        const std::string home = UserPreferences::getPreferenceDir(PreferenceScope_User, "");
        const std::string cas = m_root.path() + "/root/.velmora/certificates/ca/";
        const std::string profiles = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER);
        ASSERT_EQ(0, std::system(("mkdir -p '" + home + "' '" + cas + "' '" + profiles + "'").c_str()));
        ASSERT_TRUE(WriteFileBytes(cas + "ca.pem", ReadFileBytes(m_pki.caCert)));
    }

    // The profile file of the given name in the user's profile folder.
    bool WriteProfile(const std::string& name, const std::string& xml)
    {
        return WriteFileBytes(ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER) + name, xml);
    }

    // One host, "Gateway" at 127.0.0.1, in the profile file of the given
    // name, and a local policy that skips the downloader: a connect goes from
    // the gateway's dialogue straight to the agent.
    bool WriteGatewayProfileWithoutDownloader(const std::string& name)
    {
        return WriteTwoGatewayProfileWithoutDownloader(name, "", 0);
    }

    // As above, with a second host of the given name at 127.0.0.1:port
    // (none when the name is empty).
    bool WriteTwoGatewayProfileWithoutDownloader(const std::string& name, const std::string& second, int port)
    {
        std::string hosts =
            "<HostEntry><HostName>Gateway</HostName><HostAddress>127.0.0.1</HostAddress></HostEntry>";
        if (!second.empty()) {
            hosts += "<HostEntry><HostName>" + second +
                     "</HostName><HostAddress>127.0.0.1:" + std::to_string(port) +
                     "</HostAddress></HostEntry>";
        }
        return WriteProfile(name, "<?xml version=\"1.0\"?>\n<Profile><ServerList>" + hosts +
                                      "</ServerList></Profile>\n") &&
               WriteFileBytes(CStoragePath::GetInstallRoot() + "/KeystrandLocalPolicy.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<KeystrandLocalPolicy qzversion=\"5.0\">\n"
                              "<BypassDownloader>true</BypassDownloader>\n</KeystrandLocalPolicy>\n");
    }

    peers::GatewayPki m_pki;
};

// Whatever a gateway is sent after its scripted answers (an answer that
// leaks, the logouts) is answered, so that no road waits on it.
inline void AnswerTheRestOf(peers::StandInGateway& gateway)
{
    gateway.On("POST", "/",
               peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")).Times(0));
}

// The trusted gateway named "Gateway" in the profile "corp.xml", reached
// without the downloader.
class GatewayProfileFixture : public TrustedGatewayFixture {
protected:
    void SetUp() override
    {
        TrustedGatewayFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(WriteGatewayProfileWithoutDownloader("corp.xml"));
    }
};
