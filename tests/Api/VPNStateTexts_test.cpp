// State and network texts (English, no catalogue) and the conversion of the
// agent's state words.

#include "Api/VPNStateTexts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VPNStateTextsTest, StateTexts)
{
    // The rows hold raw numbers that are cast to the enum types at the call, so states without a
    // text of their own can be tried too: 7 and 0xFFFFFFFF both give "Unknown". The network
    // environment changes the text for state 2 with sub-state 1, where 1 and 2 name different
    // causes and 4 yields an empty string, so a caller must cope with no text at all.
    struct Case {
        uint32_t state;
        uint32_t subState;
        uint32_t netEnv;
        // A name that is not empty goes into the brackets ahead of the reason: "gw" with sub-state
        // 2 gives "Connected (gw - session expiring soon)", and with sub-state 0 just "Connected
        // (gw)".
        const char* name;
        const char* text;
    } cases[] = {
        {0, 0, 32, "", "Connecting"},
        {1, 0, 32, "", "Connected"},
        {1, 2, 32, "", "Connected (session expiring soon)"},
        {1, 0, 32, "gw", "Connected (gw)"},
        {1, 2, 32, "gw", "Connected (gw - session expiring soon)"},
        {2, 512, 32, "", "Reconnecting (optimizing connection)"},
        {2, 0, 32, "", "Reconnecting"},
        {2, 1, 1, "", "Reconnecting (waiting for network connectivity)"},
        {2, 1, 2, "", "Reconnecting (waiting for a usable network interface)"},
        {2, 1, 4, "", ""},
        {3, 0, 32, "", "Disconnecting"},
        {4, 0, 32, "", "Disconnected"},
        {4, 4, 32, "", "Disconnected (disabled)"},
        {4, 8, 32, "", "Disconnected (trusted network)"},
        {4, 16, 32, "", "Disconnected (user tunnel active)"},
        {4, 32, 32, "", "Disconnected (process launch failed)"},
        {4, 64, 32, "", "Disconnected (connect failed)"},
        {4, 128, 32, "", "Disconnected (invalid VPN configuration)"},
        {4, 256, 32, "", "Disconnected (software update pending)"},
        {4, 512, 32, "", "Disconnected"},
        {5, 0, 32, "", "Pausing"},
        {6, 0, 32, "", "Paused"},
        {8, 0, 32, "", "Single sign-on waiting"},
        {7, 0, 32, "", "Unknown"},
        {0xFFFFFFFF, 0, 32, "", "Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, VPNStateTexts::getStateText(static_cast<VPNState>(c.state),
                                                      static_cast<VPNSubState>(c.subState),
                                                      static_cast<NETENV_STATE>(c.netEnv), c.name))
            << c.state << "/" << c.subState << "/" << c.netEnv << " '" << c.name << "'";
    }
}

TEST(VPNStateTextsTest, ConvertsTheAgentsStates)
{
    // States 0 to 6 keep their number. The two enums still cannot be cast into each other: 8 has a
    // text as a client state in the table above, while the agent's 8 converts to unknown.
    for (uint32_t state = 0; state <= 6; ++state) {
        EXPECT_EQ(state, VPNStateTexts::convertState(static_cast<STATE>(state)));
    }
    EXPECT_EQ(VPNSTATE_DISCONNECTED, VPNStateTexts::convertState(STATE_AUTHENTICATING));
    EXPECT_EQ(VPNSTATE_UNKNOWN, VPNStateTexts::convertState(static_cast<STATE>(8)));
    EXPECT_EQ(VPNSTATE_UNKNOWN, VPNStateTexts::convertState(static_cast<STATE>(9)));

    // Walks the ten single bits 1, 2, 4 up to 512, which pass through unchanged.
    for (uint32_t bit = 1; bit <= 512; bit <<= 1) {
        EXPECT_EQ(bit, VPNStateTexts::convertSubState(static_cast<VPNCON_SUBSTATE>(bit)));
    }
    // A sub-state is matched as a whole value, not as a mask: 3 combines the accepted bits 1 and 2
    // and still becomes none, as does 1024, the first bit past the range.
    for (uint32_t other : {0u, 3u, 1024u, 0xFFFFFFFFu}) {
        EXPECT_EQ(VPNSUBSTATE_NONE, VPNStateTexts::convertSubState(static_cast<VPNCON_SUBSTATE>(other)))
            << other;
    }
}

TEST(VPNStateTextsTest, NetworkTexts)
{
    // The environment decides the text while the control state is 2. With another control state
    // the text describes the restriction instead: environment 32 is "Available" with control 2 but
    // "Network Access: Blocked" with control 1.
    struct Case {
        uint32_t netEnv;
        uint32_t netCtrl;
        const char* simple;
    } cases[] = {
        {1, 2, "Unavailable"},
        {2, 2, "Unavailable"},
        {4, 2, "No DNS"},
        {8, 2, "Web Auth"},
        {16, 2, "Auth Proxy"},
        {32, 2, "Available"},
        {64, 2, "Available"},
        {0, 2, "Unknown"},
        {32, 0, "Network Access: Restricted"},
        {32, 1, "Network Access: Blocked"},
        {32, 3, "Network Access: Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.simple, VPNStateTexts::getNetworkStatusSimpleText(static_cast<NETENV_STATE>(c.netEnv),
                                                                      static_cast<NETCTRL_STATE>(c.netCtrl)))
            << c.netEnv << "/" << c.netCtrl;
    }
    EXPECT_EQ("Limited Access - DNS Failure", VPNStateTexts::getNetEnvText(NETENV_DNS_FAILURE, false));
    // A value without an entry falls back to a fixed unknown text, here one with the "Network
    // Access" prefix.
    EXPECT_EQ("Network Access: Unknown", VPNStateTexts::getNetEnvText(static_cast<NETENV_STATE>(128), false));
    EXPECT_EQ("Network Access: Available", VPNStateTexts::getNetCtrlText(NETCTRL_AVAILABLE));
    EXPECT_EQ("Trusted", VPNStateTexts::getNetTypeText(NETWORK_TYPE_TRUSTED));
    EXPECT_EQ("Unknown", VPNStateTexts::getNetTypeText(static_cast<NETWORK_TYPE>(3)));
    EXPECT_EQ("Remediation Required", VPNStateTexts::getQuarantinedStatusText());
}

}  // namespace
