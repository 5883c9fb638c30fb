#pragma once
// The class a client program derives from to use the VPN API. It is built
// on the API core without exposing it: a client sees only what this class
// declares, each operation a direct forward to the core's operation of the
// same name (so a subclass that overrides a slot still reaches the API's
// behaviour through ClientIfc::name), plus the callbacks it must or may
// implement. Constructing through this class is what lets attach accept
// the object.
//
// A client's duties: implement the pure callbacks; override EventAvailable
// to get every callback on its own thread, and then call ProcessEvents on
// that thread whenever EventAvailable has signalled; call attach once
// before anything that needs the agent and detach before destruction (the
// destructor detaches too); answer every prompt with UserSubmit and every
// banner, reminder and certificate message with its response operation.

#include <list>
#include <string>

#include "Api/ClientIfcBase.h"

class ClientIfc : private ClientIfcBase {
public:
    ~ClientIfc() override;
    ClientIfc(const ClientIfc&) = delete;
    ClientIfc& operator=(const ClientIfc&) = delete;

    // --- Callbacks (event mode: the client's thread, inside ProcessEvents) ---
    void StatsCB(VPNStats& stats) override = 0;
    void StateCB(VPNState state, VPNSubState subState, std::string text) override = 0;
    void BannerCB(const std::string& text) override = 0;
    // Logged and ignored unless overridden.
    void PreConnectReminderCB(const std::string& text) override;
    void NoticeCB(const std::string& text, MessageType type, bool flag) override = 0;
    // Ends the process with code as its status unless overridden.
    void ExitNoticeCB(const std::string& text, int code) override;
    void ServiceReadyCB() override = 0;
    void UserPromptCB(ConnectPromptInfo& prompt) override = 0;
    // Logged and ignored unless overridden.
    void WMHintCB(WMHint hint, WMHintReason reason) override;
    void deliverWebLaunchHostCB(const std::string& host) override;
    void CertBlockedCB(const std::string& text) override = 0;
    void CertWarningCB(const std::string& text, const std::list<std::string>& reasons,
                       bool importAllowed) override = 0;
    // Not overriding it puts the API in non-event mode: callbacks then run
    // on the thread that produced them.
    void EventAvailable() override;

    // --- Requests (the client's thread) ---
    bool attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect) override;
    void detach() override;
    void ProcessEvents() override;
    bool hasFullCapabilities() override;
    bool isConnected() override;
    using ClientIfcBase::isConnectHostAllowed;
    bool isAvailable() override;
    std::list<std::string> getHostNames() override;
    using ClientIfcBase::getHostEntries;
    using ClientIfcBase::setAttachTimeLimit;
    using ClientIfcBase::setAgentEndTimeLimit;
    using ClientIfcBase::setAttachStateTimeLimit;
    std::string getDefaultHostName() override;
    // Connects "by the user".
    bool connect(const std::string& host) override;
    bool setNewTunnelGroup(const std::string& group) override;
    void disconnect() override;
    void cancel() override;
    void resetStats() override;
    // Queues the last state again for StateCB.
    virtual void getState();
    void startStats() override;
    void stopStats() override;
    virtual void UserSubmit();

    bool isVPNServiceAvailable();
    // Takes the core's bit word (an OperatingMode converts to it), so it
    // overrides the core's operation instead of hiding it.
    bool isOperatingMode(uint32_t mode) override;
    // The statistics arrive through StatsCB.
    void getStats();
    void exportStats(const std::string& path);
    void setBannerResponse(bool response);
    void setPreConnectReminderResponse();
    void setCertBlockedResponse(bool response);
    void setCertWarningResponse(bool accept, bool import);
    PreferenceInfo* getPreferences();
    bool savePreferences();
    void setLastVpnError(VPNError error);
    VPNError getLastVpnError();
    std::string getConnectHost();

protected:
    ClientIfc();
};
