#pragma once
// The command-line program's client: one run carries out one request
// through the public API class and prints what the callbacks report to
// standard output. Every callback runs on the program's one thread, inside
// ProcessEvents; the API's own threads only call EventAvailable.

#include <ctime>
#include <list>
#include <mutex>
#include <string>

#include "Api/ClientIfc.h"

class CLIClientImpl : public ClientIfc {
public:
    enum RequestType : uint32_t
    {
        REQUEST_CONNECT = 0,
        REQUEST_SHOW_GROUPS = 1,
        REQUEST_STATE = 2,
        REQUEST_STATS = 3,
        REQUEST_DISCONNECT = 4,
        REQUEST_NONE = 5
    };

    CLIClientImpl();
    // Wipes the stored password.
    ~CLIClientImpl() override;

    void StatsCB(VPNStats& stats) override;
    void StateCB(VPNState state, VPNSubState subState, std::string text) override;
    void BannerCB(const std::string& text) override;
    void PreConnectReminderCB(const std::string& text) override;
    void NoticeCB(const std::string& text, MessageType type, bool flag) override;
    // Prints the notice; the process goes on.
    void ExitNoticeCB(const std::string& text, int code) override;
    void ServiceReadyCB() override;
    void UserPromptCB(ConnectPromptInfo& prompt) override;
    void CertBlockedCB(const std::string& text) override;
    void CertWarningCB(const std::string& text, const std::list<std::string>& reasons,
                       bool importAllowed) override;
    // Any thread: only raises the event-pending flag.
    void EventAvailable() override;
    // The event loop: delivers pending callbacks until the request is done.
    void ProcessEvents() override;
    void disconnect() override;

    // The one-argument form stays reachable beside the command's own.
    using ClientIfc::connect;
    void connect(const std::string& host, const std::string& user, const std::string& password,
                 const std::string& group);
    void getStats();
    void showGroups(const std::string& host);
    void printHostList();
    void printDefaultHost();
    void SetRequestType(RequestType type) { m_requestType = type; }
    // Delivers what attach queued, so that a Disconnected state reported
    // after a request was taken belongs to that request.
    void deliverPending();
    // Whether the request ended in failure (the process then exits with 1).
    bool hasFailed() const { return m_bFailed; }

    static std::wstring convertMultiByteToWide(const std::string& text);
    // The text as it is safe to print: control characters other than line
    // feed and tab, and bytes that are not UTF-8, become "?".
    static std::string TerminalText(const std::string& text);

    static const std::string SEP;

private:
    void setUserData(ConnectPromptInfo& prompt);
    void printGroupList(ConnectPromptInfo& prompt);
    // Ends the request with a failure.
    void fail();
    bool takeEventPending();

    RequestType m_requestType;
    std::string m_user;
    std::string m_password;  // wiped by the destructor
    std::string m_group;
    std::mutex m_eventMutex;
    bool m_bDone;
    bool m_bEventPending;  // [m_eventMutex]
    bool m_bConnectingSeen;
    // A connect or showGroups request was taken by the API.
    bool m_bRequestTaken;
    bool m_bFailed;
    // Bounded waits: disconnect and stats end with a message and status 1
    // when the agent does not report in time.
    time_t m_deadline;
};
