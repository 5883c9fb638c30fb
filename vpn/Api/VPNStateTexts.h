#pragma once
// The API's VPN states and the user-visible texts of states and network
// access: the agent's state words converted to the API's, the short state
// text and the network-status texts. The English texts are message ids of
// the catalogue and are translated when a text is produced. Used by the
// statistics object and by the API front, whose state operations forward
// here. No shared state: any thread may call these.

#include <cstdint>
#include <string>

#include "Common/TLV/StateTlv.h"

// The API's connection state; the agent's STATE shares 0 to 6.
enum VPNState : uint32_t
{
    VPNSTATE_CONNECTING = 0,
    VPNSTATE_CONNECTED = 1,
    VPNSTATE_RECONNECTING = 2,
    VPNSTATE_DISCONNECTING = 3,
    VPNSTATE_DISCONNECTED = 4,
    VPNSTATE_PAUSING = 5,
    VPNSTATE_PAUSED = 6,
    VPNSTATE_SSO_WAITING = 8,
    VPNSTATE_UNKNOWN = 0xFFFFFFFF
};

// 0, or exactly one of the single bits.
enum VPNSubState : uint32_t
{
    VPNSUBSTATE_NONE = 0,
    VPNSUBSTATE_WAITING_FOR_NETWORK = 1,
    VPNSUBSTATE_SESSION_EXPIRING = 2,
    VPNSUBSTATE_DISABLED = 4,
    VPNSUBSTATE_TRUSTED_NETWORK = 8,
    VPNSUBSTATE_USER_TUNNEL_ACTIVE = 16,
    VPNSUBSTATE_LAUNCH_FAILED = 32,
    VPNSUBSTATE_CONNECT_FAILED = 64,
    VPNSUBSTATE_INVALID_CONFIGURATION = 128,
    VPNSUBSTATE_UPDATE_PENDING = 256,
    VPNSUBSTATE_OPTIMIZING = 512
};

class VPNStateTexts {
public:
    // 0 to 6 unchanged, 7 (authenticating) as disconnected, anything else
    // VPNSTATE_UNKNOWN.
    static VPNState convertState(STATE state);
    // The single-bit sub-states pass; every other value becomes 0.
    static VPNSubState convertSubState(VPNCON_SUBSTATE subState);

    // The translated state text ("Connecting", "Connected (%s)" with a
    // non-empty name, "Reconnecting (waiting for network connectivity)" ...).
    // Reconnecting while waiting for the network in an environment other
    // than 1 or 2 gives an empty text.
    static std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                    const std::string& name);

    // Long ("Network Accessible") or short ("Available") network-environment text.
    static std::string getNetEnvText(NETENV_STATE netEnv, bool shortText);
    static std::string getNetCtrlText(NETCTRL_STATE netCtrl);
    static std::string getNetTypeText(NETWORK_TYPE netType);
    // The short environment text when access is available (control state 2),
    // else the network-control text.
    static std::string getNetworkStatusSimpleText(NETENV_STATE netEnv, NETCTRL_STATE netCtrl);
    // "Remediation Required", translated.
    static std::string getQuarantinedStatusText();
};
