#pragma once
// The API's end of the local IPC link to the agent service, and the body of
// the IPC thread. It opens the link, negotiates the message types, takes
// part in the session-key exchange, asks for the agent's state, then loops
// on execution context 1: it writes queued messages one at a time,
// dispatches every inbound message by id, fires its timers and re-attaches
// after a lost link; as it ends (a detach) it writes what is still queued.
// AgentIfc owns it and is its only user from outside.
//
// Threads: run(), the transport callbacks, the timers and the send event's
// callback all run on the IPC thread. Any thread may queue a message; the
// client thread also calls setTerminating, getStats and exportStats; the
// headend selection's results thread answers the agent's host-selection
// request (setHostSelection).

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Api/ApiThread.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/EventInst.h"
#include "Api/VPNStats.h"
#include "Common/IPC/IIpcTransportCB.h"
#include "Common/TLV/IpcMessageId.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/Timer.h"

class AgentIfc;
class CApiCommandTlv;
class CCEvent;
class CIpcMessage;
class CIpcTransport;
class CIPCTLV;
class CNotifyAgentPreTunnelTlv;
class CIpcResponseInfo;
class CProxyAuthentication;
class CSingletonObfuscationMgr;
class CStartParameters;
class ProxyIfc;

// What kind of gateway exchange a connect-data request carries: the first
// request of an agent-side exchange, a follow-up on it, or (2) the release
// of the finished exchange.
typedef unsigned short AgentConnectRequestType;
constexpr AgentConnectRequestType AgentConnectRequestConnect = 0;
constexpr AgentConnectRequestType AgentConnectRequestSend = 1;
constexpr AgentConnectRequestType AgentConnectRequestRelease = 2;

// The agent link's waits. The defaults are the ones the link lives by;
// tests shorten them to see a silent agent run into each.
struct ApiIpcTiming {
    // Negotiation and key exchange together.
    uint32_t negotiationLimitMs = 120000;
    // The answer to the initial state request.
    uint32_t initialStateLimitMs = 10000;
    // Between re-attach attempts.
    uint32_t reattachDelayMs = 2000;
    // The agent's answer to a connect-data request or a connect-host notice.
    uint32_t agentAnswerLimitMs = 60000;
    // The agent's decoding of a single-sign-on token.
    uint32_t ssoDecodeLimitMs = 3000;
};

class ApiIpc : public IIpcTransportCB, public ApiRunnable, public ITimerCB {
public:
    using Timing = ApiIpcTiming;

    enum DeferredIpcCallbackAction
    {
        DEFERRED_NONE = 0,
        DEFERRED_REINIT = 1,
        DEFERRED_TERMINATE = 2
    };

    // Message-type bitmaps asked for in the negotiation.
    static constexpr uint32_t BITMAP_FULL = 0x111D;
    static constexpr uint32_t BITMAP_MANAGEMENT = 0x1919;
    static constexpr uint32_t BITMAP_UI_ONLY = 0x119;
    // A re-attach gives up after this many failures in a row.
    static constexpr uint32_t MAX_REATTACH_FAILURES = 10;

    ApiIpc(AgentIfc* owner, bool fipsMode, const Timing& timing = Timing());
    // Call only after the IPC thread was joined. Queued messages are dropped
    // unwritten (and wiped).
    ~ApiIpc() override;
    ApiIpc(const ApiIpc&) = delete;
    ApiIpc& operator=(const ApiIpc&) = delete;

    // Client thread, before the thread starts: a shorter wait for the
    // agent's answer to the initial state request than the timing's (a
    // longer one is ignored).
    void shortenInitialStateLimit(uint32_t limitMs);
    // Client thread, before the thread starts.
    void initialize(const std::string& clientName, bool wantsFull, bool managementClient,
                    unsigned int applicationOperatingMode);
    void run() override;

    void setTerminating(bool terminating);
    bool isTerminating();

    // Any thread. On true the queue owns the message. On false the message
    // is not queued (it was taken back out when the IPC thread could not be
    // woken) and still belongs to the caller, so it is neither written after
    // the caller freed it nor lost without the caller knowing.
    bool sendIpcMessage(CIpcMessage* message);
    long SendIpcMessageToAgent(CIpcMessage& message);
    bool sendStartParams(CStartParameters& message);
    long sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& message);
    // Queues the single-sign-on decode request of decode number decode; once
    // written, the owner learns the IPC request id the agent's answer must
    // carry (AgentIfc::onSSODecodeRequestWritten).
    long sendSSODecodeRequest(const CNotifyAgentPreTunnelTlv& message, uint64_t decode);
    bool sendCommand(IPC_MESSAGE_ID id);
    bool requestCurrentState();
    bool requestSessionInfo();

    // The requests and replies whose builders belong to the agent message
    // handlers (ApiIpcHandlers.cpp).
    bool requestPreferenceUpdate();
    void processAgentConnectIfcRequest(AgentConnectRequestType type);
    // The answer to the host-selection request that was pending when the
    // selection was launched (requestId, from hostSelectionRequestId). It
    // goes to that request only, once: an answer whose request was replaced
    // or already answered is dropped. True when a newer request still waits
    // for an answer of its own.
    bool setHostSelection(const std::string& host, uint64_t requestId);
    // The pending request's number, 0 for none. Numbers only grow.
    uint64_t hostSelectionRequestId();
    // The user's answer to an agent's proxy screen (its request's identity
    // in the settings), for that request only; the credentials are wiped
    // when it has been replaced.
    void processProxyAuth(ProxyIfc& answer);

    VPNStats getStats();
    bool exportStats(const std::string& path);
    void forwardIPCMessage(CIpcMessage* message);

    // IIpcTransportCB, on the IPC thread.
    void OnIpcMessageReceived(long result, CIpcMessage* message, void* context) override;
    void OnNegotiateMessageTypesComplete(long result, uint32_t grantedBitmap,
                                         const std::string& applicationName, uint32_t activeClientPolicy,
                                         uint32_t numSameAppRegistrations, void* context) override;
    void OnOtherApplicationNegotiation(uint32_t bitmap, const std::string& applicationName,
                                       void* context) override;
    // ITimerCB, on the IPC thread.
    void OnTimerExpired(void* context, unsigned long id) override;

    // For tests: the bitmap the next negotiation asks for.
    uint32_t getRequestedBitmap();

private:
    enum TimerId : unsigned long
    {
        TIMER_TERMINATE = 0,
        TIMER_REATTACH = 1
    };

    long initiateAgentConnection();
    long initIpc();
    long awaitNegotiation();
    void terminateIpc();
    void reinitIpc();
    long nestedEventWaitAndTimerCheck();
    long processDeferredIpcCallbackAction();
    void setDeferredIpcCallbackAction(DeferredIpcCallbackAction action);
    DeferredIpcCallbackAction getAndResetDeferredIpcCallbackAction();
    long sendTerminationNotice(uint64_t delayMs, const std::string& text, MessageType type, int exitCode);
    void sendIpcCallbackHandler();
    // IPC thread, as the link closes for a detach: writes what was queued
    // until then (a cancel's disconnect, a notice), at most that many
    // frames, each write bounded by the transport's own limit.
    void flushSendQueue();
    static void callbackHandler(void* context, int data);
    void startReattachTimer();

    // Serialises the message and queues the frame; the frame is destroyed
    // when the queue refuses it.
    long queueMessage(const CIPCTLV& message);

    // Inbound handlers on the IPC thread; the message belongs to the
    // transport. Those of the session key, the host notices and the commands
    // live here; the others with the agent message handlers.
    void processKeyExchange(CIpcMessage* message);
    bool takeAgentPublicKey(std::vector<unsigned char>& buffer, unsigned int keyLength);
    bool sealSessionKey(std::vector<unsigned char>& buffer, uint32_t& encryptedLength);
    void processInitiateVpn(CIpcMessage* message);
    void processHostSelection(CIpcMessage* message);
    void processNotifyConnectHost(CIpcMessage* message);
    void processConnectFailure(CIpcMessage* message);
    void processDecodeSSOTokenResponse(CIpcMessage* message);
    void processAcknowledge(CIpcMessage* message);
    void processVpnStatus(CIpcMessage* message);
    void processUserMessage(CIpcMessage* message);
    void processProxyAuth(CIpcMessage* message);
    // processProxyAuth's steps.
    bool answerFromStoredProxy(CProxyAuthentication& request, const std::string& server);
    void readProxyDomain(CProxyAuthentication& request);
    ProxyIfc readProxyRequest(CProxyAuthentication& request, const std::string& server);
    // number: the one processProxyAuth gave the request.
    void offerProxyPrompt(std::unique_ptr<CProxyAuthentication> request, ProxyIfc& proxy, uint64_t number);
    void processLocalLan(CIpcMessage* message);
    void processTerminate(CIpcMessage* message);
    void processState(CIpcMessage* message);
    void processSessionInfo(CIpcMessage* message);
    void applyNetworkStates(class CStateTlv& state, NETENV_STATE environment, NETCTRL_STATE control,
                            NETWORK_TYPE type, NETENV_STATE currentEnvironment, bool trustedUpdate);
    // processUserMessage's steps.
    bool noticeKindOf(unsigned int agentType, MessageType& type, bool& flag);
    void sendTextNotice(class CUserMessageTlv& userMessage, MessageType type, bool flag);
    // processSessionInfo's steps.
    void readSessionModes(class CSessionInfoTlv& info);
    void readSessionScripts(class CSessionInfoTlv& info);
    bool publishActiveHost(class CSessionInfoTlv& info);
    void processAgentConnectIfcResponse(CIpcMessage* message);
    // processState's reaction to a new session state.
    void onStateChanged(STATE next);
    // Answers the proxy request that request identifies with the settings'
    // encrypted credentials, or tells the user why it cannot.
    void sendProxyData(ProxyIfc* proxy, const CIpcResponseInfo* request);

    CInstanceSmartPtr<CExecutionContext> m_context;
    std::unique_ptr<CIpcTransport> m_pTransport;  // null while not linked
    std::deque<CIpcMessagePtr> m_sendQueue GUARDED_BY(m_lock);  // first in first out
    // Written on the IPC thread, read by the threads that queue requests.
    std::atomic<bool> m_bConnected;
    std::atomic<bool> m_bNegotiated;
    std::atomic<bool> m_bKeyExchanged;
    std::atomic<bool> m_bInitialStateReceived;
    std::atomic<bool> m_bSessionInfoRequested;
    bool m_bFipsMode;
    bool m_bTerminating GUARDED_BY(m_lock);
    bool m_bTerminationNoticePending;
    std::string m_terminationNoticeText;
    MessageType m_terminationNoticeType;
    uint64_t m_terminationDelayMs;
    int m_exitCode;
    uint32_t m_reattachFailureCount;
    uint32_t m_applicationOperatingMode GUARDED_BY(m_lock);
    uint32_t m_requestedBitmap GUARDED_BY(m_lock);
    // Set by the client thread, read by the IPC thread at each attach.
    uint32_t m_initialStateLimitMs GUARDED_BY(m_lock);
    AgentIfc* m_pOwner;  // not owned
    VPNStats m_stats;
    // The agent's proxy request awaiting the user's answer: kept on the IPC
    // thread, answered from the client thread (processProxyAuth). A leaf
    // lock: nothing is called while it is held.
    CManualLock m_proxyRequestLock;
    std::unique_ptr<CProxyAuthentication> m_pPendingProxyRequest GUARDED_BY(m_proxyRequestLock);
    // The pending request's identity (0: none), and the last one given, to
    // every request as it arrives: an answer for an older one finds its
    // request replaced.
    uint64_t m_pendingProxyRequestId GUARDED_BY(m_proxyRequestLock) = 0;
    uint64_t m_lastProxyRequestId GUARDED_BY(m_proxyRequestLock) = 0;
    std::string m_activeHostName;
    std::string m_clientName GUARDED_BY(m_lock);
    // On m_context's event and timer lists.
    std::unique_ptr<CCEvent> m_pSendEvent;
    std::unique_ptr<CTimer> m_pTerminateTimer;
    std::unique_ptr<CTimer> m_pReattachTimer;
    // The agent's host-selection request awaiting its answer: replaced on
    // the IPC thread, answered and taken by the headend selection's results
    // thread. A leaf lock: the reply is built and queued after it is given back.
    CManualLock m_hostSelectionLock;
    std::unique_ptr<CApiCommandTlv> m_pHostSelectionRequest GUARDED_BY(m_hostSelectionLock);
    // Numbers the requests, so that an answer reaches only the one it was
    // computed for.
    uint64_t m_hostSelectionRequestId GUARDED_BY(m_hostSelectionLock) = 0;
    // Held from the first key exchange until the destructor.
    CSingletonObfuscationMgr* m_pObfuscationMgr;
    ConnectPromptInfo m_pendingProxyPrompt;
    CManualLock m_lock;
    DeferredIpcCallbackAction m_deferredAction GUARDED_BY(m_lock);
    // The latest single-sign-on decode request while queued, and its
    // decode's number: the queueing thread sets them, the IPC thread takes
    // them when it writes that frame.
    const CIpcMessage* m_pSSODecodeFrame GUARDED_BY(m_lock) = nullptr;
    uint64_t m_ssoDecodeNumber GUARDED_BY(m_lock) = 0;
    Timing m_timing;
    // The public key the held manager encrypts session keys with, to see
    // when a re-attached agent brings a new one.
    std::string m_agentPublicKey;
};
