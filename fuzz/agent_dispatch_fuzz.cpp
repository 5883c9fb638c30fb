// The agent link's inbound dispatch: one received frame per input, handed to
// the IPC thread's message callback as the transport hands it over. The
// first input byte is the message id, the second the message type, the rest
// the payload. Every handler that parses the agent's messages runs on what
// it gets; the client side is a core that accepts everything and does
// nothing. Queued replies go nowhere (no link is up).

#include <cstddef>
#include <cstdint>
#include <string>

#include "Api/AgentIfc.h"
#include "Api/ApiIpc.h"
#include "Api/IAgentIfcOwner.h"
#include "Common/Utility/ExecutionContext.h"
#include "support/FuzzSupport.h"

namespace {

class SilentCore : public IAgentIfcOwner {
public:
    bool isOperatingMode(uint32_t) override { return false; }
    void setOperatingMode(uint32_t) override {}
    void unsetOperatingMode(uint32_t) override {}
    VPN_TUNNEL_SCOPE getVpnTunnelScope() override { return VPN_TUNNEL_SCOPE_USER; }
    VPNState getCurrentState() override { return VPNSTATE_DISCONNECTED; }
    void setState(VPNState, VPNState, VPNSubState, bool, bool) override {}
    void activateConnectMgrTunnelInitiationCompletionEvent() override {}
    NETENV_STATE getCurrentNetEnvState() override { return NETENV_ACCESSIBLE; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return NETCTRL_AVAILABLE; }
    NETWORK_TYPE getCurrentNetType() override { return NETWORK_TYPE_UNDEFINED; }
    void setNetworkStates(NETENV_STATE, NETCTRL_STATE, NETWORK_TYPE, bool, bool) override {}
    void notice(const std::string&, MessageType, bool, bool, bool, bool) override {}
    void notice(MsgWithArg&, MessageType, bool, bool, bool, bool) override {}
    void setWMHint(WMHint, WMHintReason) override {}
    void ExitNotice(const std::string&, int) override {}
    void setStats(VPNStats&) override {}
    void setUserPrompt(ConnectPromptInfo&) override {}
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    void setExternalSSOLogoutUrlFromAgent(const std::string&) override {}
    bool isConnectRequestActive() override { return false; }
    bool takeAgentDisconnected() override { return true; }
    bool isVPNServiceReady() override { return true; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    bool CanRemediateCaptivePortal() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    bool isStandaloneConnection() override { return false; }
    bool connect(const std::string&, unsigned int) override { return true; }
    std::string getDefaultHostName() override { return std::string(); }
    bool isAHSHasRun() override { return true; }
    void checkDisconnectBound() override {}
    bool IsAHSCachingRestricted() override { return false; }
    void startAHS(unsigned int, const ProxyIfc&) override {}
    bool handleIpcMessage(CIpcMessage*) override { return true; }
};

struct Link {
    Link()
    {
        fuzzsupport::QuietLog();
        CExecutionContext* context = nullptr;
        CExecutionContext::CreateMultitonInstance(context, CExecutionContext::INSTANCE_ID_API_IPC);
        agent = new AgentIfc(&core);
        ipc = new ApiIpc(agent, false);
    }
    SilentCore core;
    AgentIfc* agent;  // kept for the process's life
    ApiIpc* ipc;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Link link;
    if (size < 2) {
        return 0;
    }
    fuzzsupport::FramePtr frame = fuzzsupport::FrameOf(data[0], data[1] & 0x1F, data + 2, size - 2);
    if (frame) {
        link.ipc->OnIpcMessageReceived(0, frame.get(), nullptr);
    }
    return 0;
}
