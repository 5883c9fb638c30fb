#pragma once
// What the agent link (AgentIfc and the IPC thread under it) needs of the API
// core that owns it: the operating-mode word, the state and network fields,
// and the calls that queue notices, hints, statistics and prompts for the
// client. The API core implements it. Calls come from the IPC thread unless
// an operation says otherwise.

#include <cstdint>
#include <string>

#include "Api/ConnectPromptInfoBase.h"
#include "Api/EventInst.h"
#include "Api/VPNStateTexts.h"
#include "Common/TLV/SharedEnums.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Utility/ProtocolTranslator.h"

class CIpcMessage;
class ConnectPromptInfo;
class MsgWithArg;
class ProxyIfc;
class VPNStats;

// The operating-mode word's bits.
enum OperatingMode : uint32_t
{
    OperatingMode_FIPS = 0x1,
    OperatingMode_SECOND_GUI = 0x2,
    OperatingMode_GUI = 0x4,
    OperatingMode_TND_ACTIVE = 0x8,
    OperatingMode_ALWAYS_ON = 0x10,
    OperatingMode_NETWORK_RESTRICTED = 0x20,
    OperatingMode_QUARANTINED = 0x40,
    OperatingMode_AUTO_HEADEND_SELECTION = 0x80,
    OperatingMode_VPN_DISCONNECT_ALLOWED = 0x100,
    OperatingMode_SERVICE_DISABLED = 0x200,
    OperatingMode_ENROLLMENT_PROMPT_PENDING = 0x400,
    OperatingMode_TRUSTED_NETWORK = 0x800,
    OperatingMode_MANUAL_HOST_INPUT = 0x1000,
    OperatingMode_SUPPRESS_ERROR_POPUPS = 0x2000,
    OperatingMode_STRICT_CERT_TRUST = 0x4000,
    OperatingMode_CLI = 0x8000,
    OperatingMode_MGMT_TUNNEL = 0x10000
};

class IAgentIfcOwner {
public:
    virtual ~IAgentIfcOwner() = default;

    // Any thread.
    virtual bool isOperatingMode(uint32_t mode) = 0;
    virtual void setOperatingMode(uint32_t mode) = 0;
    virtual void unsetOperatingMode(uint32_t mode) = 0;
    // 1 (management tunnel) for the management-tunnel client, else 0.
    virtual VPN_TUNNEL_SCOPE getVpnTunnelScope() = 0;

    virtual VPNState getCurrentState() = 0;
    // The agent link passes notify true and refresh false.
    virtual void setState(VPNState state, VPNState previous, VPNSubState subState, bool notify,
                          bool refresh) = 0;
    // Called at each turn of the IPC thread's loop: the bounds of the state
    // reports (a disconnect's span) are kept there while the agent is quiet.
    virtual void checkDisconnectBound() = 0;
    // Wakes a connection manager that waits for the tunnel to come up.
    virtual void activateConnectMgrTunnelInitiationCompletionEvent() = 0;
    virtual NETENV_STATE getCurrentNetEnvState() = 0;
    virtual NETCTRL_STATE getCurrentNetCtrlState() = 0;
    virtual NETWORK_TYPE getCurrentNetType() = 0;
    virtual void setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                                  bool browserForRemediation, bool notify) = 0;

    // The agent link passes its flag and three false flags.
    virtual void notice(const std::string& text, MessageType type, bool flag, bool flag2, bool flag3,
                        bool flag4) = 0;
    virtual void notice(MsgWithArg& message, MessageType type, bool flag, bool flag2, bool flag3,
                        bool flag4) = 0;
    virtual void setWMHint(WMHint hint, WMHintReason reason) = 0;
    virtual void ExitNotice(const std::string& text, int code) = 0;
    virtual void setStats(VPNStats& stats) = 0;
    virtual void setUserPrompt(ConnectPromptInfo& prompt) = 0;
    virtual void deliverActiveHost(const std::string& host, ConnectProtocolType protocol,
                                   bool hostIsProfileName) = 0;
    virtual void setExternalSSOLogoutUrlFromAgent(const std::string& url) = 0;

    virtual bool isConnectRequestActive() = 0;
    // The agent reported Disconnected: false when the client was already
    // told, the agent having stayed silent past the connection manager's
    // bound; the state is then not passed on a second time.
    virtual bool takeAgentDisconnected() = 0;
    virtual bool isVPNServiceReady() = 0;
    virtual bool isLastConnectType(ConnectPromptType type) = 0;
    virtual bool CanRemediateCaptivePortal() = 0;
    virtual bool suppressConnectionErrorPopups() = 0;
    virtual bool isStandaloneConnection() = 0;

    // The agent asked the client to connect (reason 0: by the agent).
    virtual bool connect(const std::string& host, unsigned int reason) = 0;
    virtual std::string getDefaultHostName() = 0;
    virtual bool isAHSHasRun() = 0;
    virtual bool IsAHSCachingRestricted() = 0;
    virtual void startAHS(unsigned int reason, const ProxyIfc& proxy) = 0;

    // The messages the agent link does not handle itself (user
    // authentication, downloader arguments, enrollment, redirect,
    // certificate expiry); false when the core rejects the message. The
    // message belongs to the caller.
    virtual bool handleIpcMessage(CIpcMessage* message) = 0;
};
