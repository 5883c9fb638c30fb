#pragma once
// The inside of the stand-in agent: what runs in the agent's own process.
// It owns an execution context and the real listening depot (CIpcDepot on
// 127.0.0.1:29754), serves every client the way the agent service does
// (the depot answers the type negotiation and arbitrates the roles), keeps
// the messages clients send in an inbox, and tells the test what happened
// through a report channel. The steps of a StandInAgent script run against
// this object, one after the other, on the process's only thread.
//
// Growing the stand-in (key exchange, state, statistics, start parameters)
// means adding operations here that a step can call, and a readable step
// builder on StandInAgent that calls them.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "Common/IPC/IIpcDepotMessageCB.h"
#include "Common/IPC/IpcDepot.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/TLV/SharedEnums.h"

class CIPCTLV;

namespace peers {

// Owns a frame and destroys it (zeroed) when done.
using StandInFrame = CIpcMessagePtr;

class StandInAgentSession : public IIpcDepotMessageCB {
public:
    struct Options {
        // Types whose messages go to the inbox; the depot answers the others
        // as incapable. Type 5 is always taken: its handler hears of roles.
        uint32_t handledTypes = 0xFFFFFFFF;
        // Told to every negotiating client.
        uint32_t activeClientPolicy = 0;
        // The longest one wait of RunUntil lasts.
        int limitMs = 30000;
        // Start() returns before the depot listens; the agent opens it on
        // the test's first Go(). Lets a test fork the agent that replaces a
        // killed one before the client's threads run.
        bool listenAfterGo = false;
    };

    // Report lines go to reportFd; controlFd carries the test's 'g' (go)
    // and 'q' (quit) bytes and ends when the test goes away.
    StandInAgentSession(const Options& options, int reportFd, int controlFd);
    ~StandInAgentSession() override;
    StandInAgentSession(const StandInAgentSession&) = delete;
    StandInAgentSession& operator=(const StandInAgentSession&) = delete;

    // Creates the execution context and the depot and starts listening;
    // empty on success, else the reason.
    std::string Open();
    // Closes every connection (each gets the closing message) and the depot.
    void Close();

    // --- For steps ---
    // Runs reactor steps, each followed by the depot's clean-up (the owner's
    // duty), until the condition holds; false when the limit passed first.
    bool RunUntil(const std::function<bool()>& condition);
    // One short reactor step and clean-up.
    void RunStep();
    CIpcDepot& Depot() { return *m_pDepot; }

    // The first message with this id still in the inbox, taken out of it;
    // null when there is none. It becomes the message that Reply answers.
    StandInFrame Take(IPC_MESSAGE_ID id);
    // Whether a message with this id waits in the inbox (left there).
    bool Holds(IPC_MESSAGE_ID id) const;
    // The routing (token, request id, tracker id) of the last message taken.
    bool HasLastRouting() const { return m_bHasLastRouting; }
    const CIpcResponseInfo& LastRouting() const { return m_lastRouting; }

    // The next connection that has negotiated and was not claimed before,
    // claimed now; null when there is none yet. A client end always names
    // its application, so a name or a bitmap marks a negotiated connection.
    const CIpcDepot::CIpcTransportTracker* ClaimNegotiatedClient();
    // A claimed connection that is gone (its tracker was cleaned up), now
    // forgotten; 0 when none is.
    uint32_t TakeDepartedClient();

    // Writes a frame given as bytes (a whole frame, header and payload)
    // through the depot; sent tells whether a connection took it.
    long WriteFrame(const std::vector<uint8_t>& bytes, APP_FILTER filter, bool& sent);

    // Writes bytes straight onto the socket of the one connected client,
    // outside the framing (half a frame, for instance).
    std::string WriteRawToClient(const std::vector<uint8_t>& bytes);

    // The session-key exchange as the agent starts it after the
    // negotiation: its own public key out, the client's sealed key back,
    // unsealed with its own private key. Empty on success.
    std::string ExchangeKey(VPN_TUNNEL_SCOPE scope);
    // Takes the client's connect-data request (id 19), which must open with
    // the session key, and answers it, encrypted under that key, with this
    // response text (and the configuration cookie when not empty), the
    // request's gateway URL and addresses carried back. Empty on success.
    std::string AnswerConnectData(const std::string& responseString, const std::string& configCookie = "");
    // Takes the client's connect-host notice (id 23) and answers it: the
    // host back, no proxy (or the one given below), and either "go on" with the primary address (when
    // one is given) or "stop" with reason 1.
    std::string AnswerConnectHost(bool connectContinue, const std::string& primaryAddress);
    // The same with the device identity and the stop reason of a refusal.
    struct ConnectHostAnswer {
        bool connectContinue = true;
        std::string primaryAddress;
        uint32_t stopReason = 1;  // sent only when the connect is refused
        std::string platformVersion;
        std::string deviceType;
        std::string deviceUniqueId;
        std::string deviceGlobalUniqueId;
        std::string deviceName;
        std::map<std::string, bool> macAddresses;  // address: public interface
        std::string proxyString;  // the proxy the host is reached through ("host:port;"), empty for none
    };
    std::string AnswerConnectHost(const ConnectHostAnswer& answer);
    // Writes a reply to the message Take last returned (its routing).
    std::string WriteReply(const CIPCTLV& reply);
    // The agent's half of the session key is in place.
    bool HasSessionKey() const { return m_bHasSessionKey; }

    // The test's signals, read without waiting.
    bool GoReceived();
    bool QuitReceived();

    // One line to the test: a kind and a text (line breaks become blanks).
    void Report(const std::string& kind, const std::string& text);

    // IIpcDepotMessageCB, on the depot's thread.
    void OnDepotMessageReceived(CIpcMessage& ipcMessage, bool bMasterApp, bool bUiOnlyApp, bool bMgmtApp,
                                bool& bIncapable) override;
    void QueryActiveClientPolicy(uint32_t& policy) override;

private:
    void readControl();

    Options m_options;
    int m_reportFd;
    int m_controlFd;
    CExecutionContext* m_pContext;  // created here, released in Close
    CIpcDepot* m_pDepot;  // the singleton, released in Close
    std::list<StandInFrame> m_inbox;
    CIpcResponseInfo m_lastRouting;
    bool m_bHasLastRouting;
    std::vector<uint32_t> m_claimed;
    unsigned int m_goCount;
    bool m_bQuit;
    bool m_bHasSessionKey;
};

}  // namespace peers
