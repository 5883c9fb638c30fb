/*
 * Keeps an in-memory log of the state, notice, hint and selection-start calls made on it, in
 * arrival order, so a test can query them afterwards. Two answers follow what was recorded or set:
 * the current state is the last one logged, and the tunnel scope derives from the mode bits. The
 * other questions get fixed answers, and several callbacks do nothing. Each method that touches a
 * field takes the one mutex itself, so none may be called with it already held.
 */
#pragma once
// A recording stand-in for the API core as the agent link sees it
// (IAgentIfcOwner): it keeps what the link tells the client and answers the
// link's questions from fields the test sets. It stands for code that does
// not exist yet; the link's frames on the wire are judged by the stand-in
// agent. Calls come from the IPC thread, so every field is behind a mutex.

#include <mutex>
#include <string>
#include <vector>

#include "Api/IAgentIfcOwner.h"
#include "Api/ProxyIfc.h"
#include "Api/VPNStats.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"

class RecordingAgentOwner : public IAgentIfcOwner {
public:
    struct Notice {
        std::string text;
        MessageType type;
    };
    struct Hint {
        WMHint hint;
        WMHintReason reason;
    };

    // The mask given here is the whole starting mode; later calls only set or clear bits in it.
    explicit RecordingAgentOwner(uint32_t mode = 0x8000) : m_mode(mode) {}

    bool isOperatingMode(uint32_t mode) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // All the bits asked for must be set, not just one: with m_mode at 0x8000, asking for
        // 0x18000 yields 0x8000 and so false. A mask of 0 is always true.
        return (m_mode & mode) == mode;
    }
    void setOperatingMode(uint32_t mode) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_mode |= mode;
    }
    void unsetOperatingMode(uint32_t mode) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Clears only the bits named: 0x18000 without 0x10000 leaves 0x8000.
        m_mode &= ~mode;
    }
    VPN_TUNNEL_SCOPE getVpnTunnelScope() override
    {
        // Takes no lock here, because isOperatingMode locks the mutex and std::mutex is not
        // recursive; holding it across this call would deadlock.
        return isOperatingMode(0x10000) ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
    }
    VPNState getCurrentState() override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Before any setState the link is told disconnected, which also avoids calling back() on
        // an empty vector.
        return states.empty() ? VPNSTATE_DISCONNECTED : states.back();
    }
    void setState(VPNState state, VPNState, VPNSubState, bool, bool) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Repeated states are kept as separate entries, so a test can check the exact sequence;
        // the other arguments are dropped.
        states.push_back(state);
    }
    void checkDisconnectBound() override {}
    void activateConnectMgrTunnelInitiationCompletionEvent() override {}
    // These three answers are constant: setNetworkStates stores nothing, so they stay the same
    // whatever the link reports.
    NETENV_STATE getCurrentNetEnvState() override { return NETENV_ACCESSIBLE; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return NETCTRL_AVAILABLE; }
    NETWORK_TYPE getCurrentNetType() override { return NETWORK_TYPE_UNDEFINED; }
    void setNetworkStates(NETENV_STATE, NETCTRL_STATE, NETWORK_TYPE, bool, bool) override {}
    void notice(const std::string& text, MessageType type, bool, bool, bool, bool) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        notices.push_back(Notice{text, type});
    }
    void notice(MsgWithArg& message, MessageType type, bool, bool, bool, bool) override
    {
        std::string text;
        // The message is rendered to text before the lock is taken, so the catalog never runs
        // under the mutex and both overloads store plain strings.
        MsgCatalog::getMessage(message, text, false);
        std::lock_guard<std::mutex> hold(m_mutex);
        notices.push_back(Notice{text, type});
    }
    void setWMHint(WMHint hint, WMHintReason reason) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        hints.push_back(Hint{hint, reason});
    }
    void ExitNotice(const std::string& text, int) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        exitNotices.push_back(text);
    }
    void setStats(VPNStats&) override {}
    void setUserPrompt(ConnectPromptInfo&) override {}
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    void setExternalSSOLogoutUrlFromAgent(const std::string&) override {}
    bool isConnectRequestActive() override { return false; }
    // No flag is consumed, so repeated calls get true as well.
    bool takeAgentDisconnected() override { return true; }
    bool isVPNServiceReady() override { return true; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    bool CanRemediateCaptivePortal() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    bool isStandaloneConnection() override { return false; }
    bool connect(const std::string&, unsigned int) override { return true; }
    std::string getDefaultHostName() override { return "gw.example"; }
    bool isAHSHasRun() override { return true; }
    bool IsAHSCachingRestricted() override { return false; }
    void startAHS(unsigned int reason, const ProxyIfc&) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Only the reason is kept and no selection runs.
        selectionStarts.push_back(reason);
    }
    std::vector<unsigned int> SelectionStarts()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return selectionStarts;
    }
    bool handleIpcMessage(CIpcMessage*) override { return true; }

    bool HasNotice(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (const Notice& notice : notices) {
            // The whole text must match exactly; the notice's type is not compared.
            if (notice.text == text) {
                return true;
            }
        }
        return false;
    }
    std::vector<VPNState> States()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Returns a copy made under the lock, so the test can walk it while the IPC thread goes on
        // appending.
        return states;
    }
    std::vector<Hint> Hints()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return hints;
    }

private:
    std::mutex m_mutex;
    uint32_t m_mode;
    std::vector<VPNState> states;
    std::vector<Notice> notices;
    std::vector<Hint> hints;
    std::vector<unsigned int> selectionStarts;
    std::vector<std::string> exitNotices;
};
