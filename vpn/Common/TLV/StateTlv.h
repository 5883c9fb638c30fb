#pragma once
// The agent's view of the connection (id 15, type 4): state and sub-state of
// the user session, of the management tunnel and of every tunnel, each
// tunnel's protocol version, cipher and compression, and the network
// environment. The API sends it without attributes to ask for the current
// state; the agent answers and then reports every change. Never encrypted.
//
// Every attribute is optional. u32 values are 4 bytes in host order, bools
// 1 byte, strings their bytes and a NUL. Attributes 4 to 7 repeat, the n-th
// occurrence describing the n-th tunnel.

#include <cstdint>
#include <string>

#include "Common/TLV/IPCTLV.h"
#include "Common/Utility/ProtocolTranslator.h"

// The agent's connection state. The API maps 0 to 6 onto its own VPNState
// and 7 onto disconnected.
enum STATE : uint32_t
{
    STATE_CONNECTING = 0,
    STATE_CONNECTED = 1,
    STATE_RECONNECTING = 2,
    STATE_DISCONNECTING = 3,
    STATE_DISCONNECTED = 4,
    STATE_PAUSING = 5,
    STATE_PAUSED = 6,
    STATE_AUTHENTICATING = 7
};

// 0, or exactly one of the single bits.
enum VPNCON_SUBSTATE : uint32_t
{
    VPNCON_SUBSTATE_NONE = 0,
    VPNCON_SUBSTATE_WAITING_FOR_NETWORK = 1,
    VPNCON_SUBSTATE_SESSION_EXPIRING = 2,
    VPNCON_SUBSTATE_DISABLED = 4,
    VPNCON_SUBSTATE_TRUSTED_NETWORK = 8,
    VPNCON_SUBSTATE_USER_TUNNEL_ACTIVE = 16,
    VPNCON_SUBSTATE_PROCESS_LAUNCH_FAILED = 32,
    VPNCON_SUBSTATE_CONNECT_FAILED = 64,
    VPNCON_SUBSTATE_INVALID_CONFIGURATION = 128,
    VPNCON_SUBSTATE_SOFTWARE_UPDATE_PENDING = 256,
    VPNCON_SUBSTATE_OPTIMIZING_CONNECTION = 512
};

enum NETENV_STATE : uint32_t
{
    NETENV_NO_CONNECTIVITY = 1,
    NETENV_NO_USABLE_INTERFACE = 2,
    NETENV_DNS_FAILURE = 4,  // limited access
    NETENV_CAPTIVE_PORTAL = 8,  // web authentication required
    NETENV_AUTHENTICATING_PROXY = 16,
    NETENV_ACCESSIBLE = 32,
    NETENV_ACCESSIBLE_2 = 64
};

enum NETCTRL_STATE : uint32_t
{
    NETCTRL_RESTRICTED = 0,
    NETCTRL_BLOCKED = 1,
    NETCTRL_AVAILABLE = 2
};

enum NETWORK_TYPE : uint32_t
{
    NETWORK_TYPE_TRUSTED = 0,
    NETWORK_TYPE_UNTRUSTED = 1,
    NETWORK_TYPE_UNDEFINED = 2
};

// Status of the web-security appliance link; other values: unconfirmed.
enum KWN_STATUS : uint32_t
{
    KWN_STATUS_ENABLED = 1,
    KWN_STATUS_DISABLED = 2
};

class CStateTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_SESSION_STATE = 1,
        ATTR_TUNNEL_COUNT = 2,
        ATTR_ACTIVE_TUNNEL_INDEX = 3,
        ATTR_TUNNEL_STATE = 4,
        ATTR_TUNNEL_PROTOCOL_VERSION = 5,
        ATTR_TUNNEL_PROTOCOL_CIPHER = 6,
        ATTR_TUNNEL_COMPR_ALGORITHM = 7,
        ATTR_AGGREGATE_TUNNEL_STATE = 8,
        ATTR_NET_ENV_STATE = 9,
        ATTR_NET_CTRL_STATE = 10,
        ATTR_NET_TYPE = 11,
        ATTR_KWN_STATUS = 12,
        ATTR_KWN_HOST_ADDR = 13,
        ATTR_SESSION_SUB_STATE = 14,
        ATTR_MGMT_TUN_SESSION_STATE = 15,
        ATTR_MGMT_TUN_SESSION_SUB_STATE = 16,
        ATTR_USER_TUNNEL_STATE_ONLY = 17,
        ATTR_MGMT_TUN_SG_HOST_NAME = 18,
        ATTR_QZ_BROWSER_FOR_CP_REMEDIATION = 19
    };

    // A state message that expects no reply.
    explicit CStateTlv(long& result);
    // The request; the reply is routed to pResponseCB.
    CStateTlv(long& result, IIpcResponseCB* pResponseCB);
    // A state message sent as the reply to a received request.
    CStateTlv(long& result, const CIpcResponseInfo& request);
    // Accepted: id 15, type 4.
    CStateTlv(long& result, const CIpcMessage& frame);
    ~CStateTlv() override;

    long setSessionState(STATE state);
    long getSessionState(STATE& state) const;
    long setTunnelCount(unsigned int count);
    long getTunnelCount(unsigned int& count) const;
    long setActiveTunnelIndex(unsigned int index);
    long getActiveTunnelIndex(unsigned int& index) const;

    // The k-th call describes the k-th tunnel; getters take the 0-based index.
    long addTunnelState(STATE state);
    long getTunnelState(unsigned int tunnel, STATE& state) const;
    long addTunnelProtocolVersion(ProtocolVersion version);
    long getTunnelProtocolVersion(unsigned int tunnel, ProtocolVersion& version) const;
    long addTunnelProtocolCipher(ProtocolCipher cipher);
    long getTunnelProtocolCipher(unsigned int tunnel, ProtocolCipher& cipher) const;
    long addTunnelComprAlgorithm(COMPR_ALGORITHM algorithm);
    long getTunnelComprAlgorithm(unsigned int tunnel, COMPR_ALGORITHM& algorithm) const;

    long setAggregateTunnelState(STATE state);
    long getAggregateTunnelState(STATE& state) const;
    long setNetEnvState(NETENV_STATE state);
    long getNetEnvState(NETENV_STATE& state) const;
    long setNetCtrlState(NETCTRL_STATE state);
    long getNetCtrlState(NETCTRL_STATE& state) const;
    long setNetType(NETWORK_TYPE type);
    long getNetType(NETWORK_TYPE& type) const;
    long SetKWNStatus(KWN_STATUS status);
    long GetKWNStatus(KWN_STATUS& status) const;

    // An empty text gives TLV_ERROR_BAD_PARAMETER.
    long SetKWNHostAddr(const std::string& address);
    long GetKWNHostAddr(std::string& address) const;

    long setSessionSubState(VPNCON_SUBSTATE subState);
    long getSessionSubState(VPNCON_SUBSTATE& subState) const;
    long setMgmtTunSessionState(STATE state);
    long getMgmtTunSessionState(STATE& state) const;
    long setMgmtTunSessionSubState(VPNCON_SUBSTATE subState);
    long getMgmtTunSessionSubState(VPNCON_SUBSTATE& subState) const;

    long setUserTunnelStateOnly(bool only);
    long getUserTunnelStateOnly(bool& only) const;

    // An empty text gives TLV_ERROR_BAD_PARAMETER.
    long setMgmtTunSGHostName(const std::string& host);
    long getMgmtTunSGHostName(std::string& host) const;

    long setQZBrowserForCPRemediation(bool use);
    long getQZBrowserForCPRemediation(bool& use) const;
};
