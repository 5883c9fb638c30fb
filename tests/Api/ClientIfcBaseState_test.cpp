// The API core's state side without an agent: the mode bits the network
// states set, the state message for each state, the network-access status
// line and the captive-portal message.

#include <gtest/gtest.h>

#include <string>

#include "Api/ClientIfcBase.h"
#include "SilentClient.h"
#include "Api/ConnectMgr.h"
#include "Api/UserPreferences.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "support/CapturingLogger.h"
#include "support/PreferenceFixture.h"

namespace {

// A core that is never attached; only its state operations are used.
using IdleClient = clientstub::SilentClient;

NETENV_STATE Env(uint32_t v) { return static_cast<NETENV_STATE>(v); }
NETCTRL_STATE Ctrl(uint32_t v) { return static_cast<NETCTRL_STATE>(v); }
NETWORK_TYPE Type(uint32_t v) { return static_cast<NETWORK_TYPE>(v); }

class ClientStateTest : public testprefs::PreferenceFixture {};

// Restricted for no network, DNS failure and captive portal; open for an
// authenticating proxy or access; an unknown environment leaves the bit and
// is logged. A trusted network sets 0x800; without always-on a disconnect is
// always allowed.
TEST_F(ClientStateTest, NetworkStatesSetTheModeBits)
{
    struct Case {
        uint32_t env;
        bool restrictedBefore;
        bool restrictedAfter;
        bool logged;
    } cases[] = {
        {1, false, true, false},  {2, false, true, false},  {4, false, true, false},
        {8, false, true, false},  {16, true, false, false}, {32, true, false, false},
        {64, true, false, false}, {0, true, true, true},    {128, false, false, true},
    };
    IdleClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        ScopedLogCapture log;
        if (c.restrictedBefore) {
            client.setOperatingMode(OperatingMode_NETWORK_RESTRICTED);
        } else {
            client.unsetOperatingMode(OperatingMode_NETWORK_RESTRICTED);
        }
        NETENV_STATE before = client.getCurrentNetEnvState();
        client.setNetworkStates(Env(c.env), Ctrl(2), Type(c.env % 2), false, false);
        EXPECT_EQ(c.restrictedAfter, client.isOperatingMode(OperatingMode_NETWORK_RESTRICTED));
        EXPECT_EQ(c.logged,
                  log.logger().Contains("Unknown Network Environment state: " + std::to_string(c.env)));
        EXPECT_EQ(before, client.getPreviousNetEnvState());
        EXPECT_EQ(c.env, static_cast<uint32_t>(client.getCurrentNetEnvState()));
        EXPECT_EQ(c.env % 2 == 0, client.isOperatingMode(OperatingMode_TRUSTED_NETWORK));
        EXPECT_TRUE(client.isOperatingMode(OperatingMode_VPN_DISCONNECT_ALLOWED));
        EXPECT_FALSE(client.isQZBrowserForCPRemediation());
    }
}

// The state message for each state, as the client reads it once formatted.
TEST_F(ClientStateTest, StateMessages)
{
    struct Case {
        VPNState state;
        VPNState previous;
        uint32_t subState;
        uint32_t env;
        uint32_t type;
        const char* host;
        const char* expected;
    } cases[] = {
        {VPNSTATE_CONNECTING, VPNSTATE_DISCONNECTED, 0, 32, 1, "", "Establishing VPN session..."},
        {VPNSTATE_CONNECTED, VPNSTATE_CONNECTING, 0, 32, 1, "vpn.example", "Connected to vpn.example."},
        {VPNSTATE_CONNECTED, VPNSTATE_CONNECTING, 0, 32, 1, "", "Connected to secure gateway."},
        {VPNSTATE_RECONNECTING, VPNSTATE_CONNECTED, 512, 32, 1, "", "Optimizing connection..."},
        {VPNSTATE_RECONNECTING, VPNSTATE_CONNECTED, 0, 32, 1, "vpn.example",
         "Reconnecting to vpn.example..."},
        {VPNSTATE_RECONNECTING, VPNSTATE_CONNECTED, 1, 1, 1, "",
         "Reconnecting, waiting for network connectivity..."},
        {VPNSTATE_RECONNECTING, VPNSTATE_CONNECTED, 1, 2, 1, "",
         "Reconnecting, waiting for a usable network interface..."},
        // Waiting for the network in another environment leaves the message as it was.
        {VPNSTATE_RECONNECTING, VPNSTATE_CONNECTED, 1, 4, 1, "", "unchanged"},
        {VPNSTATE_DISCONNECTING, VPNSTATE_CONNECTED, 0, 32, 1, "", "Disconnect in progress, please wait..."},
        {VPNSTATE_DISCONNECTED, VPNSTATE_CONNECTED, 0, 1, 1, "", "Verify your network connection."},
        {VPNSTATE_DISCONNECTED, VPNSTATE_CONNECTED, 0, 4, 1, "",
         "Network error. Unable to lookup host names."},
        {VPNSTATE_DISCONNECTED, VPNSTATE_CONNECTED, 0, 8, 1, "", "Use a browser to gain access."},
        // Not attached: no "VPN session ended.", the network type decides.
        {VPNSTATE_DISCONNECTED, VPNSTATE_CONNECTED, 0, 32, 0, "", "On a trusted network."},
        {VPNSTATE_DISCONNECTED, VPNSTATE_CONNECTED, 0, 32, 1, "", "Ready to connect."},
        {VPNSTATE_PAUSING, VPNSTATE_CONNECTED, 0, 32, 1, "", "Pausing VPN session..."},
        {VPNSTATE_PAUSED, VPNSTATE_PAUSING, 0, 32, 0, "", "On a trusted network - VPN session paused."},
        {VPNSTATE_PAUSED, VPNSTATE_PAUSING, 0, 32, 1, "", "VPN session paused."},
        {VPNSTATE_SSO_WAITING, VPNSTATE_CONNECTING, 0, 32, 1, "", ""},
    };
    IdleClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        client.getConnectMgr()->SetConnectHost(c.host);
        // Browser flag false: with control 2 the plain browser advice applies.
        client.setNetworkStates(Env(c.env), Ctrl(2), Type(c.type), false, false);
        MsgWithArg message("unchanged");
        client.getStateMessage(c.state, c.previous, static_cast<VPNSubState>(c.subState), Env(c.env),
                               message);
        std::string text;
        MsgCatalog::getMessage(message, text, true);
        EXPECT_EQ(c.expected, text);
    }
}

// The captive-portal environment's advice follows the control state and the
// browser flag: a blocked network with the browser flag points at the
// product's own browser.
TEST_F(ClientStateTest, CaptivePortalTexts)
{
    IdleClient client;
    client.setNetworkStates(Env(8), Ctrl(1), Type(1), true, false);
    MsgWithArg message;
    client.getStateMessage(VPNSTATE_DISCONNECTED, VPNSTATE_CONNECTED, VPNSUBSTATE_NONE, Env(8), message);
    EXPECT_STREQ("Use the Keystrand Web Browser to gain access.", message.getMessage());
    EXPECT_EQ(
        "The service provider in your current location is restricting access to the Internet. You need to "
        "log on with the service provider before you can establish a VPN session, using the Keystrand Web "
        "Browser.",
        client.getCaptivePortalDetectedMsg());

    client.setNetworkStates(Env(8), Ctrl(2), Type(0), true, false);
    EXPECT_EQ(
        "The service provider in your current location is restricting access to the secure gateway. You "
        "need to log on with the service provider before you can establish a VPN session. You can try this "
        "by visiting any website with your browser.",
        client.getCaptivePortalDetectedMsg());
}

// The network-access status line, first rule that applies.
TEST_F(ClientStateTest, NetworkStatusLine)
{
    struct Case {
        const char* what;
        uint32_t mode;
        VPNState state;
        uint32_t env;
        uint32_t control;
        uint32_t type;
        const char* expected;
    } cases[] = {
        {"quarantined", OperatingMode_QUARANTINED, VPNSTATE_CONNECTED, 32, 2, 1,
         "Quarantined - Remediation Required"},
        {"connected", 0, VPNSTATE_CONNECTED, 32, 2, 1, "Connected"},
        {"no network", 0, VPNSTATE_DISCONNECTED, 1, 2, 1, "No Network Connectivity"},
        {"captive portal on a trusted network", 0, VPNSTATE_DISCONNECTED, 8, 2, 0, "Network Access: Blocked"},
        {"always-on, restricted control", OperatingMode_ALWAYS_ON, VPNSTATE_DISCONNECTED, 32, 0, 1,
         "VPN Connection Required"},
        {"always-on, blocked control", OperatingMode_ALWAYS_ON, VPNSTATE_DISCONNECTED, 32, 1, 1,
         "Network Access: Blocked"},
        {"open network, not always-on", 0, VPNSTATE_DISCONNECTED, 32, 2, 1, "Disconnected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IdleClient client;
        client.setNetworkStates(Env(c.env), Ctrl(c.control), Type(c.type), false, false);
        client.setOperatingMode(c.mode);
        EXPECT_EQ(c.expected,
                  client.getNetworkStatusText(c.state, VPNSUBSTATE_NONE, Env(c.env), Ctrl(c.control)));
    }
}

}  // namespace

namespace {

// The last VPN error starts at none and keeps whatever number it is given:
// the connection manager's named errors and a certificate's own code alike.
TEST_F(ClientStateTest, LastVpnError)
{
    IdleClient client;
    EXPECT_EQ(VPNERROR_NONE, client.getLastVpnError());
    for (uint32_t error : {101u, 400u, 401u, 403u, 0u}) {
        client.setLastVpnError(static_cast<VPNError>(error));
        EXPECT_EQ(error, static_cast<uint32_t>(client.getLastVpnError()));
    }
}

}  // namespace
