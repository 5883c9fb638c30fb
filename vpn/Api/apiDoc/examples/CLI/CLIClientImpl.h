#pragma once
// The command-line program's client: one run carries out one request
// through the public API class and prints what the callbacks report to
// standard output. Every callback runs on the program's one thread, inside
// ProcessEvents; the API's own threads only call EventAvailable.

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "Api/ClientIfc.h"
#include "CLIRunLife.h"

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

    // How long each wait of a run may last. The agent link and the agent
    // may stall at any step; the user gets one line and status 1 instead of
    // a hang.
    struct Limits {
        // The whole attach: connecting, negotiation, key exchange and the
        // first state, with every retry of the agent link.
        uint32_t attachMs = 20000;
        // How long the attach waits for the agent's first state once the
        // link is up, before it goes on without one; 0 keeps the link's own
        // bound. Read once, by the constructor, before the attach.
        uint32_t attachStateMs = 0;
        // state: the agent's state after the attach.
        uint32_t stateMs = 5000;
        // stats: the statistics after the request.
        uint32_t statsMs = 5000;
        // disconnect: the agent's Disconnected, counted from the second
        // after the request; showGroups: the Disconnected of the tunnel it
        // takes down, from the request to take it down.
        uint32_t disconnectMs = 10000;
        // connect: from the request (again from the first Connecting, and
        // after the user pressed enter) to the tunnel's Connected or the
        // attempt's end; a little more than the connection manager's own
        // 180 s wait, so that its notices come first. It starts with the
        // request, as the agent may never say Connecting. showGroups runs
        // the same attempt up to the gateway's first screen (or to the
        // tunnel, when the gateway shows none, which the run then takes
        // down under the disconnection's limit), under the same limit.
        uint32_t tunnelMs = 185000;
        // How long the library waits for the agent's report of a session
        // end it left to the agent; 0 keeps the library's own bound.
        uint32_t agentEndMs = 0;
        // From the environment: VPNCLI_TEST_ATTACH_MS,
        // VPNCLI_TEST_ATTACH_STATE_MS, VPNCLI_TEST_STATE_MS,
        // VPNCLI_TEST_STATS_MS, VPNCLI_TEST_DISCONNECT_MS,
        // VPNCLI_TEST_TUNNEL_MS and VPNCLI_TEST_AGENT_END_MS shorten a limit
        // for tests (a value that would lengthen it is ignored).
        static Limits FromEnvironment();
    };

    CLIClientImpl();
    explicit CLIClientImpl(const Limits& limits);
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
    // Prints whether the tunnel is up; the agent's state then ends the run.
    void showState();
    void showGroups(const std::string& host);
    void printHostList();
    void printDefaultHost();
    void SetRequestType(RequestType type) { m_requestType = type; }
    // Delivers what attach queued, so that a Disconnected state reported
    // after a request was taken belongs to that request.
    void deliverPending();
    // Whether the request ended in failure (the process then exits with 1).
    bool hasFailed() const { return m_run.failed(); }

    static std::wstring convertMultiByteToWide(const std::string& text);
    // The text as it is safe to print: control characters other than line
    // feed (tab included), bidirectional format characters and bytes that
    // are not UTF-8 become "?", every line after the first is indented by
    // two blanks, its own leading blanks (and characters drawn as nothing:
    // marks, zero-width and format characters) dropped, and each run of
    // blanks in a line (Unicode's spaces included) is shown as one blank,
    // but for two plain blanks.
    static std::string TerminalText(const std::string& text);
    // One item of a list: as TerminalText, but a line feed is shown as "?".
    static std::string TerminalItem(const std::string& text);
    // A text laid out on purpose (the pre-connect reminder): as
    // TerminalText, but the blanks inside a line stay as they are.
    static std::string TerminalLayout(const std::string& text);
    // Each item after SEP, shown as TerminalItem shows it; like the joined
    // text printed with "%s", the list ends at the first NUL.
    static std::string TerminalItems(const std::list<std::string>& items);

    static const std::string SEP;

private:
    // Fills the screen's user name, password and group fields from the
    // command's arguments.
    void setUserData(ConnectPromptInfo& prompt);
    void printGroupList(ConnectPromptInfo& prompt);
    static bool hasGroupList(ConnectPromptInfo& prompt);
    // The names of the screen's fields for the user to type that are still
    // empty, quoted and shown as TerminalItem shows them, joined by ", ".
    static std::string lackingFields(ConnectPromptInfo& prompt);
    // showGroups: the tunnel came up instead of a list; asks for it to be
    // taken down, under the disconnection's limit.
    void takeDownTunnel();
    // Hands a connect or showGroups request for the host to the API, under
    // the tunnel's limit.
    void requestConnect(const std::string& host);
    bool takeEventPending();
    // The request's wait ends at the latest this many milliseconds from now.
    void startDeadline(uint32_t limitMs);
    // Prints the request's time-out line and ends it with a failure.
    void timedOut();

    RequestType m_requestType;
    std::string m_user;
    std::string m_password;  // wiped by the destructor
    std::string m_group;
    // Set by the API's threads when an event waits, taken by the run loop.
    std::atomic<bool> m_bEventPending;
    // Whether the request was taken, and how the run ended.
    CLIRunLife m_run;
    const Limits m_limits;
    // Bounded waits: disconnect, stats, state, the tunnel of a connect and
    // the group list of showGroups end with a message and status 1 when the
    // agent does not report in time. Milliseconds on the steady clock; 0
    // while no wait runs.
    long long m_deadlineMs;
    // The gateway's screens the run answered from the command's arguments,
    // whatever they asked for; past kScreenTries the login was refused.
    // The run loop's thread only: the screens reach it there.
    uint32_t m_screensAnswered;
};
