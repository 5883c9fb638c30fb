#pragma once
// The API's facade on the link to the agent service. It owns the IPC thread
// and its ApiIpc, attaches to and detaches from the agent, keeps the API's
// mirror of the agent's state, turns what the IPC thread learns into calls
// on the API core, and carries the core's requests to the agent.
//
// Threads: the client thread attaches, detaches and makes requests; the
// connect thread sends start parameters and waits on its synchronous
// requests; the IPC thread updates the mirror and calls the core. The
// state lock guards the mirrored states and the decoded token; the instance
// lock guards the connection flags, the pending requests and the failure
// reason. Neither is held while calling the core. The answer-wait lock
// guards what a synchronous request's answer fills: the IPC thread takes an
// answer only while its request waits.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Api/ApiIpc.h"
#include "Api/ApiThread.h"
#include "Api/EventInst.h"
#include "Api/IAgentIfcOwner.h"
#include "Api/VPNStats.h"
#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/TLV/ConnectFailureTlv.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "Common/TLV/SharedEnums.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ProtocolTranslator.h"
#include "Common/Utility/ThreadAnnotations.h"

class CCEvent;
class CConnectIfcDataTLV;
class CIpcMessage;
class ConnectIfcData;
class ConnectPromptInfo;
class MsgWithArg;
class ProxyIfc;

class AgentIfc {
public:
    // The mirror's state before the agent's first state message.
    static constexpr uint32_t STATE_UNKNOWN = 9;

    static const char* const ms_GUI;
    static const char* const ms_CLI;
    static const char* const ms_MGMT;

    // The owner outlives this object. The timing is the IPC thread's (tests
    // shorten it).
    explicit AgentIfc(IAgentIfcOwner* owner, const ApiIpc::Timing& timing = ApiIpc::Timing());
    // Stops and joins the IPC thread unless AgentDetach already did.
    ~AgentIfc();
    AgentIfc(const AgentIfc&) = delete;
    AgentIfc& operator=(const AgentIfc&) = delete;

    // --- Lifecycle (client thread) ---
    // Starts the IPC thread and waits for its first attach to succeed or
    // finally fail; true when attached. A thread left by an earlier attach
    // is stopped and joined first. Waits at most limitMs (no limit by
    // default): past it the IPC thread is told to stop, joined (every wait of
    // the link ends on the stop flag) and the attach fails.
    static constexpr uint32_t kNoAttachLimit = 0xFFFFFFFF;
    bool AgentAttach(bool wantsFull, bool managementClient, uint32_t limitMs = kNoAttachLimit);
    // Before attach: a shorter wait inside it for the agent's first state
    // than the link's own; a longer one is ignored.
    void shortenInitialStateLimit(uint32_t limitMs);
    // Stops the IPC thread and joins it: nothing calls the owner afterwards.
    // What was queued for the agent by then is written first. The connect
    // thread's waits for the agent's answers end with it, now and later
    // (abandonAgentWaits).
    void AgentDetach();
    bool isConnectedToAgent();
    void setConnectedToAgent(bool connected);
    long createAttachEvent();
    void activateAttachEvent();
    void deleteAttachEvent();

    // --- State mirror ---
    void setState(STATE state, VPNCON_SUBSTATE subState);
    void setCurrentState(STATE state);
    void setCurrentSubState(VPNCON_SUBSTATE subState);
    void setMgmtTunState(STATE state, VPNCON_SUBSTATE subState);
    STATE getCurrentState();
    VPNCON_SUBSTATE getCurrentSubState();
    VPNCON_SUBSTATE getPreviousSubState();
    STATE getCurrentMgmtTunState();
    VPNCON_SUBSTATE getCurrentMgmtTunSubState();
    static VPNState convertState(STATE state);
    static VPNSubState convertSubState(VPNCON_SUBSTATE subState);
    std::string getStateText();
    static std::string getStateText(STATE state, VPNCON_SUBSTATE subState, NETENV_STATE environment);
    bool isTunnelActive();
    void setFullAgentConnection(bool full);
    void setMgmtAgentConnection(bool management);
    bool isFullAgentConnection();
    bool isMgmtAgentConnection();
    void SetConnectionFailure(CONNECT_FAILURE_REASON reason);
    CONNECT_FAILURE_REASON GetConnectionFailure(bool clear);
    void setConnectRequestPending(bool pending);
    bool isConnectRequestPending();
    void setTerminateRequestPending(bool pending);
    bool isTerminateRequestPending();
    bool isAgentRequestPending() const { return m_bAgentRequestPending; }
    // IPC thread, at each turn of its loop (its wait has an end of its own).
    void checkStateBounds()
    {
        if (m_pOwner != nullptr) {
            m_pOwner->checkDisconnectBound();
        }
    }
    // Written by the core's startStats and stopStats.
    void setStatsDeliveryEnabled(bool enabled) { m_bStatsDeliveryEnabled = enabled; }

    // --- Toward the client ---
    void sendNotice(const std::string& text, MessageType type, bool flag);
    void sendNotice(MsgWithArg& message, MessageType type, bool flag);
    void sendFailureNotice(const std::string& text, WMHintReason reason);
    void exitNotice(const std::string& text, int code);
    void sendDuplicateNotice();
    void sendOtherAppRegNotice(const std::string& applicationName, bool fullRegistration);
    bool suppressTerminateErrorPopup(unsigned int type);
    void deliverStats(VPNStats& stats);
    bool sendProxyPrompts(ConnectPromptInfo& prompt);
    void setActiveHost(const std::string& host, ConnectProtocolType protocol, bool friendlyName);
    void setExternalSSOLogoutUrl(const std::string& url);
    void requestConnect();
    void startAHS(unsigned int reason);

    // --- Toward the agent ---
    bool disconnect();
    void resetStats();
    bool saveGlobalPreferences();
    // Answers the host-selection request numbered requestId (see ApiIpc);
    // true when a newer request waits for an answer of its own.
    bool setHostSelection(const std::string& host, uint64_t requestId);
    uint64_t hostSelectionRequestId();
    void sendResponse(ConnectPromptInfo& prompt);
    // The proxy settings for the agent's proxy request: kept by the connect
    // thread (the user's answer to the gateway's proxy prompt) and the IPC
    // thread (the agent's request), answered from the client thread.
    void setProxy(const ProxyIfc* proxy);
    // A copy of the settings held; null when none are.
    std::unique_ptr<ProxyIfc> getProxy() const;
    long SendIpcMessageToAgent(CIpcMessage& message);
    VPNStats getStats();
    void exportStats(const std::string& path);

    // --- Forwarders to the core ---
    NETENV_STATE getCurrentNetEnvState();
    NETCTRL_STATE getCurrentNetCtrlState();
    NETWORK_TYPE getCurrentNetType();
    void setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                          bool browserForRemediation, bool notify);
    bool isLastConnectType(ConnectPromptType type);
    bool isOperatingMode(uint32_t mode);
    void setOperatingMode(uint32_t mode);
    void unsetOperatingMode(uint32_t mode);
    bool CanRemediateCaptivePortal();
    bool suppressConnectionErrorPopups();
    bool isStandaloneConnection();
    long forwardIPCMessage(CIpcMessage* message);

    // --- Start parameters and synchronous requests ---
    // What the connection manager hands the agent to bring the tunnel up.
    // The encrypted proxy fields point at bytes the caller owns, encrypted
    // under the session key.
    struct START_PARAMS {
        std::string profileName;
        ConnectProtocolType vpnType = static_cast<ConnectProtocolType>(0);
        std::string gatewayUrl;
        std::string primaryGatewayAddress;
        std::string secondaryGatewayAddress;
        std::string invokedByCode;
        std::string ikeIdentity;
        USER_AUTH_METHOD authMethod = static_cast<USER_AUTH_METHOD>(0);
        std::string sessionCookie;  // secret
        std::string configuredModules;
        std::string serverCertThumbprint;
        std::string proxyString;
        std::string proxyHost;
        std::string proxyPort;
        std::string proxyRealm;
        std::string proxyMessage;
        std::string proxyUser;  // secret
        std::string proxyPassword;  // secret
        std::string proxyAuthority;  // secret
        unsigned short proxyType = 0;
        const unsigned char* encryptedProxyUser = nullptr;
        unsigned short encryptedProxyUserLength = 0;
        const unsigned char* encryptedProxyPassword = nullptr;
        unsigned short encryptedProxyPasswordLength = 0;
        const unsigned char* encryptedProxyAuthority = nullptr;
        unsigned short encryptedProxyAuthorityLength = 0;
        CCertificateInfoTlv certificateInfo;
        CCertificateInfoTlv aggAuthCertificateInfo;
        std::string gatewayFriendlyName;
    };

    // The agent's answer to the connect-host notice.
    struct AGENT_NOTIFY_CONNECT_RESPONSE {
        std::string hostAddress;
        bool valid = false;
        bool connectContinue = false;
        CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON stopReason =
            static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(0);
        std::string primaryAddress;
        std::string secondaryAddress;
        std::string proxyString;
        bool requiresProxyWithAlwaysOn = false;
        bool mightRequireProxyWithAlwaysOn = false;
        std::string platformVersion;
        std::string deviceType;
        std::string deviceUniqueId;
        std::string deviceGlobalUniqueId;
        std::string deviceName;
        std::map<std::string, bool> macAddresses;
        std::string strapPublicKey;
        std::string strapDHPublicKey;
    };

    // Connect thread. Proxy credentials travel only in the encrypted slots:
    // a plain credential is encrypted under the session key here, and
    // without a session key the start fails instead of sending it in clear.
    long SendStartParams(const START_PARAMS& params);
    // Wipes the secrets before it empties the fields.
    static void ClearStartParams(START_PARAMS& params);

    // Connect thread: replaces the record copy the next connect-data
    // request is built from and answered into.
    void setConnectIfcData(ConnectIfcData& record) EXCLUDES(m_answerWaitLock);
    // Connect thread, after sendAgentConnectIfcRequest: hands over the copy
    // with the agent's answer in it (or as it was sent, when none came); null
    // before the first setConnectIfcData. The link keeps no copy afterwards.
    std::unique_ptr<ConnectIfcData> takeConnectIfcData() EXCLUDES(m_answerWaitLock);
    // Connect thread; waits for the answer (0) or its time-out.
    long sendAgentConnectIfcRequest(AgentConnectRequestType type) EXCLUDES(m_answerWaitLock);
    // Fills request from the record copy, with the response-received flag
    // cleared; GLOBAL_ERROR_NULL_POINTER when there is no copy.
    long populateConnectIfcRequest(CConnectIfcDataTLV& request) EXCLUDES(m_answerWaitLock);
    // IPC thread: the agent's answer to a connect-data request fills the
    // copy and wakes the requester, but only while that request waits; a
    // late answer (after a time-out or a cancel) is logged and dropped.
    void activateAgentConnectResponseEvent(const CConnectIfcDataTLV& reply) EXCLUDES(m_answerWaitLock);
    // Connect thread; waits for the answer (0) or its time-out. The answer
    // is then in getNotifyConnectResponse().
    long notifyAgentOfConnectHost(const std::string& host, const std::string& profile,
                                  const std::string& protocol, bool determineProxy) EXCLUDES(m_answerWaitLock);
    // IPC thread: taken only while a connect-host notice waits, as above.
    void activateAgentConnectNotifyResponseEvent(CNotifyAgentPreTunnelTlv& answer) EXCLUDES(m_answerWaitLock);
    // A copy of the last answer taken.
    AGENT_NOTIFY_CONNECT_RESPONSE getNotifyConnectResponse() const EXCLUDES(m_answerWaitLock);
    long sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& message);
    // The client's tunnel scope on a pre-tunnel message, as every one to
    // the agent carries it; a failure is logged.
    long stampTunnelScope(CNotifyAgentPreTunnelTlv& message);
    // Any thread: ends the connect thread's wait for an agent answer that is
    // in progress, with APIIPC_ERROR_IPC_TERMINATED (a cancel); forGood ends
    // every later one at once too (a detach: no answer can come any more).
    void abandonAgentWaits(bool forGood);
    // Client thread; waits for the agent's answer to this request alone. One
    // decode waits at a time; another thread's is refused meanwhile.
    long decodeSSOToken(const std::string& encoded, std::string& decoded) EXCLUDES(m_ssoDecodeLock);
    // IPC thread: the request of decode number decode went out as IPC
    // request requestId.
    void onSSODecodeRequestWritten(uint64_t decode, uint32_t requestId) EXCLUDES(m_ssoDecodeLock);
    // IPC thread: the agent's answer to IPC request requestId, taken only by
    // the decode that waits for that request; any other (a late answer to a
    // decode that timed out) is wiped and dropped.
    void onSSOTokenDecoded(const std::string& token, uint32_t requestId) EXCLUDES(m_ssoDecodeLock);

    // Serialises connect-data requests and the queueing of start parameters
    // across every instance and thread.
    static CManualLock sm_SendAgentConnectLock;

private:
    IAgentIfcOwner* m_pOwner;  // not owned
    bool m_bConnectedToAgent GUARDED_BY(m_instanceLock);
    bool m_bFullAgentConnection GUARDED_BY(m_instanceLock);
    bool m_bMgmtAgentConnection GUARDED_BY(m_instanceLock);
    // Flags read without a lock.
    std::atomic<bool> m_bGuiClient;
    std::atomic<bool> m_bAgentRequestPending;
    std::atomic<bool> m_bStatsDeliveryEnabled;
    bool m_bConnectRequestPending GUARDED_BY(m_instanceLock);
    bool m_bTerminateRequestPending GUARDED_BY(m_instanceLock);
    std::unique_ptr<ApiIpc> m_pApiIpc;
    std::unique_ptr<CCEvent> m_pAttachEvent;  // while attaching
    std::unique_ptr<CCEvent> m_pSSODecodeEvent;
    // The client thread's decode and the IPC thread's answer meet here: the
    // number of the decode that waits (0: none) is set before its request
    // is queued and cleared in the hold that ends the wait; the IPC request
    // id is known once its request is written (0: not yet). Under it only
    // the answer event is signalled and the message queued.
    CManualLock m_ssoDecodeLock;
    uint64_t m_ssoDecodeWaiting GUARDED_BY(m_ssoDecodeLock) = 0;
    uint64_t m_lastSSODecode GUARDED_BY(m_ssoDecodeLock) = 0;
    uint32_t m_ssoDecodeRequestId GUARDED_BY(m_ssoDecodeLock) = 0;
    std::string m_decodedSSOToken GUARDED_BY(m_ssoDecodeLock);
    // Guards m_pProxy alone; nothing is called out while it is held.
    mutable CManualLock m_proxyLock;
    std::unique_ptr<ProxyIfc> m_pProxy GUARDED_BY(m_proxyLock);
    CManualLock m_stateLock;
    CManualLock m_instanceLock;
    STATE m_state GUARDED_BY(m_stateLock);
    VPNCON_SUBSTATE m_subState GUARDED_BY(m_stateLock);
    VPNCON_SUBSTATE m_previousSubState GUARDED_BY(m_stateLock);
    STATE m_mgmtTunState GUARDED_BY(m_stateLock);
    VPNCON_SUBSTATE m_mgmtTunSubState GUARDED_BY(m_stateLock);
    CONNECT_FAILURE_REASON m_connectionFailure GUARDED_BY(m_instanceLock);
    std::unique_ptr<CCEvent> m_pAgentConnectResponseEvent;  // made on first use
    // Nested-request check of the requesting thread.
    bool m_bAgentConnectRequestInProgress GUARDED_BY(sm_SendAgentConnectLock);
    std::unique_ptr<CCEvent> m_pConnectNotifyEvent;  // made on first use
    // The answer-wait lock comes before what it guards: the record copy and
    // the connect-host answer are written by the IPC thread and read by the
    // connect thread. Under it run the record's own copying, parsing and
    // encryption (with the record lock and the session-key manager's), the
    // signalling of an answer event and logging; no lock of the API's order
    // above the leaves.
    mutable CManualLock m_answerWaitLock;
    std::unique_ptr<ConnectIfcData> m_pConnectIfcData GUARDED_BY(m_answerWaitLock);
    AGENT_NOTIFY_CONNECT_RESPONSE m_notifyConnectResponse GUARDED_BY(m_answerWaitLock);
    // Which answer the link takes now: set before its request goes out,
    // cleared where its wait ends, so an answer after that changes nothing.
    enum class AnswerAwaited { None, ConnectData, ConnectHost };
    AnswerAwaited m_answerAwaited GUARDED_BY(m_answerWaitLock) = AnswerAwaited::None;
    CCEvent* m_pAnswerWaited GUARDED_BY(m_answerWaitLock) = nullptr;  // not owned: the event a wait is on
    bool m_bAnswerWaitAbandoned GUARDED_BY(m_answerWaitLock) = false;
    bool m_bAnswerWaitsEnded GUARDED_BY(m_answerWaitLock) = false;
    // The IPC thread runs m_pApiIpc and touches the record, the events and
    // the proxy settings above, so it is declared after them.
    std::unique_ptr<ApiThread> m_pApiThread;
    ApiIpc::Timing m_timing;
    // The tests' way to lengthen the waits of an interface the API core made.
    friend struct AgentIfcTestAccess;

    // Marks which answer is taken from now on. Before the request goes out.
    void awaitAnswer(AnswerAwaited kind) EXCLUDES(m_answerWaitLock);
    // Waits up to the answer limit for the answer event, or until the wait
    // is abandoned; afterwards no answer is taken. Connect thread.
    long waitForAgentAnswer(CCEvent& answer) EXCLUDES(m_answerWaitLock);
};
