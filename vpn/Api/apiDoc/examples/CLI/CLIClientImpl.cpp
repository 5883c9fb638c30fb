#include "CLIClientImpl.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Api/ProtocolInfo.h"
#include "Api/VPNStats.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/StringUtils.h"
#include "TerminalCharacters.h"

const std::string CLIClientImpl::SEP = "\n\t";

namespace {

constexpr useconds_t kLoopSleepMicroseconds = 20000;

// How many of the gateway's screens one run answers from its arguments,
// whatever they ask for: a gateway that answers each post with the same
// form again would otherwise get it until the tunnel's limit, thousands of
// times (the password enough to lock the user's account, a group list
// alone as fast as the loop turns). Its refusal line says "three".
constexpr uint32_t kScreenTries = 3;

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A test's shorter limit from the environment; anything else keeps the limit.
void ShortenFromEnvironment(const char* name, uint32_t& limitMs)
{
    const char* text = getenv(name);
    if (text == nullptr || *text == '\0') {
        return;
    }
    char* end = nullptr;
    unsigned long value = strtoul(text, &end, 10);
    if (*end == '\0' && value > 0 && value < limitMs) {
        limitMs = static_cast<uint32_t>(value);
    }
}

const char* noticeLabel(MessageType type)
{
    switch (type) {
        case MsgType_Error:
            return "Error";
        case MsgType_Warn:
            return "Warn";
        case MsgType_Info:
            return "Info";
        default:
            return "Unknown";
    }
}

}  // namespace

namespace {

// Put in front of every further line of one text: none of the program's own
// lines starts with a blank, so a text cannot print a line that passes for
// one of them ("Current State (1): Connected").
const char kContinuation[] = "  ";

// The bidirectional format characters: they reorder what the terminal shows
// (a right-to-left override makes "exe.txt" of "txt.exe").
bool isBidiFormat(uint32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Drawn as an empty cell or more: the blank, Unicode's other spaces, the line
// and paragraph separators and the fillers a terminal shows as blank.
bool isBlank(uint32_t c)
{
    switch (c) {
        case 0x115F:
        case 0x1160:
        case 0x2028:
        case 0x2029:
        case 0x2800:
        case 0x3164:
        case 0xFFA0:
            return true;
        default:
            return terminalchars::isSpaceSeparator(c);
    }
}

// Drawn as nothing of its own, with display width 0: what it is decides
// where the text after it lands, whatever its Unicode category. The
// bidirectional format characters are shown as "?" before this is asked.
bool isDrawnAsNothing(uint32_t c) { return terminalchars::isDrawnAsNothing(c); }

// How shownText treats line feeds and blanks.
struct Shape {
    // A line feed is shown as "?" too.
    bool oneLine;
    // A run of blanks, with what is drawn as nothing among them, is shown as
    // one blank: blanks filling the rest of the terminal's row would start
    // the next screen line with the text after them, which could then pass
    // for one of the program's own lines or list items. Two blanks stay: the
    // library's own texts part sentences with them ("The VPN Service is not
    // available.  Exiting."), and two cannot fill a row.
    bool oneBlank;
};

// Where the run of blanks starting at pos ends: blanks, and what is drawn as
// nothing after them, until anything else.
size_t blankRunEnd(const std::string& text, size_t pos)
{
    while (pos < text.size()) {
        uint32_t c = 0;
        const size_t length = CStringUtils::decodeUtf8(text, pos, c);
        if (length == 0 || isBidiFormat(c) || !(isBlank(c) || isDrawnAsNothing(c))) {
            break;
        }
        pos += length;
    }
    return pos;
}

// The text as TerminalText describes it, shaped as given.
std::string shownText(const std::string& text, Shape shape)
{
    const std::string whole(text.c_str());
    std::string out;
    out.reserve(whole.size());
    // A further line's own blanks would move its text on to column 8, where
    // the program's list items start after "\n\t": they are not shown, nor
    // what is drawn as nothing, which would otherwise keep them from being
    // at the line's start.
    bool lineStart = false;
    size_t pos = 0;
    while (pos < whole.size()) {
        uint32_t c = 0;
        const size_t length = CStringUtils::decodeUtf8(whole, pos, c);
        const bool control = (c < 0x20 && (c != '\n' || shape.oneLine)) || (c >= 0x7F && c <= 0x9F);
        if (length == 0 || control || isBidiFormat(c)) {
            out += '?';
            pos += length == 0 ? 1 : length;
            lineStart = false;
        } else if (lineStart && (isBlank(c) || isDrawnAsNothing(c))) {
            pos += length;
        } else if (shape.oneBlank && isBlank(c)) {
            const size_t end = blankRunEnd(whole, pos);
            const bool twoPlainAtMost = end - pos <= 2 && whole.find_first_not_of(' ', pos) >= end;
            out.append(twoPlainAtMost ? whole.substr(pos, end - pos) : std::string(" "));
            pos = end;
        } else {
            out.append(whole, pos, length);
            pos += length;
            lineStart = c == '\n';
            if (lineStart) {
                out += kContinuation;
            }
        }
    }
    return out;
}

}  // namespace

std::string CLIClientImpl::TerminalText(const std::string& text)
{
    // Gateway and agent texts are printed as text only: an escape sequence
    // or a carriage return in a banner must not drive the user's terminal.
    // Every control character but line feed (C0, DEL and C1, whose CSI is a
    // one-byte escape), every bidirectional format character and every byte
    // that is not UTF-8 (which a terminal may take as C1) becomes "?"; each
    // line feed is followed by the continuation indent, and the blanks (and
    // what is drawn as nothing) that start the line after it go. A tab is a
    // control character too: after the indent it would draw a line exactly
    // like one of the program's own list items ("\n\t"). The text ends at
    // its first NUL, as it did when printed with "%s". A run of more than
    // two blanks in a line is shown as one blank.
    return shownText(text, Shape{false, true});
}

std::string CLIClientImpl::TerminalItem(const std::string& text)
{
    // Each line of a list starts an item: a further line of an item would
    // pass for another item however deep its indent.
    return shownText(text, Shape{true, true});
}

std::string CLIClientImpl::TerminalLayout(const std::string& text)
{
    // A text laid out on purpose, which the user acknowledges before the
    // program goes on: its blanks inside a line stay.
    return shownText(text, Shape{false, false});
}

std::string CLIClientImpl::TerminalItems(const std::list<std::string>& items)
{
    std::string out;
    for (const std::string& item : items) {
        out += SEP + TerminalItem(item);
        if (strlen(item.c_str()) != item.size()) {
            break;
        }
    }
    return out;
}

CLIClientImpl::Limits CLIClientImpl::Limits::FromEnvironment()
{
    Limits limits;
    ShortenFromEnvironment("VPNCLI_TEST_ATTACH_MS", limits.attachMs);
    ShortenFromEnvironment("VPNCLI_TEST_STATE_MS", limits.stateMs);
    ShortenFromEnvironment("VPNCLI_TEST_STATS_MS", limits.statsMs);
    ShortenFromEnvironment("VPNCLI_TEST_DISCONNECT_MS", limits.disconnectMs);
    ShortenFromEnvironment("VPNCLI_TEST_TUNNEL_MS", limits.tunnelMs);
    // The library keeps its own bound for a 0 and takes only a shorter one.
    for (std::pair<const char*, uint32_t*> library :
         {std::make_pair("VPNCLI_TEST_AGENT_END_MS", &limits.agentEndMs),
          std::make_pair("VPNCLI_TEST_ATTACH_STATE_MS", &limits.attachStateMs)}) {
        *library.second = 0xFFFFFFFF;
        ShortenFromEnvironment(library.first, *library.second);
        if (*library.second == 0xFFFFFFFF) {
            *library.second = 0;
        }
    }
    return limits;
}

CLIClientImpl::CLIClientImpl() : CLIClientImpl(Limits()) {}

CLIClientImpl::CLIClientImpl(const Limits& limits)
    : m_requestType(REQUEST_NONE),
      m_bEventPending(false),
      m_limits(limits),
      m_deadlineMs(0),
      m_screensAnswered(0)
{
    setAttachTimeLimit(m_limits.attachMs);
    setAgentEndTimeLimit(m_limits.agentEndMs);
    setAttachStateTimeLimit(m_limits.attachStateMs);
}

CLIClientImpl::~CLIClientImpl()
{
    if (!m_password.empty()) {
        SecureWipe(&m_password[0], m_password.size());
    }
}

// ---------------------------------------------------------------------------
// Requests

void CLIClientImpl::connect(const std::string& host, const std::string& user, const std::string& password,
                            const std::string& group)
{
    m_requestType = REQUEST_CONNECT;
    m_user = user;
    m_password = password;
    m_group = group;
    requestConnect(host);
}

void CLIClientImpl::showGroups(const std::string& host)
{
    m_requestType = REQUEST_SHOW_GROUPS;
    // The same attempt as a connect's up to the first screen, under the
    // same limit: an agent or gateway that goes silent before the screen
    // cannot keep the program running.
    requestConnect(host);
}

void CLIClientImpl::requestConnect(const std::string& host)
{
    deliverPending();
    // The wait for the library starts with the request: a state the agent
    // may never send cannot be what starts it.
    startDeadline(m_limits.tunnelMs);
    // Taken before the call: the attempt may report its end while connect runs.
    m_run.requestTaken();
    if (!ClientIfc::connect(host) && m_run.requestRefused()) {
        // What the attempt queued (its notices, the state back at
        // Disconnected) is printed first.
        deliverPending();
        printf("The connection could not be started.\n");
    }
}

void CLIClientImpl::disconnect()
{
    m_requestType = REQUEST_DISCONNECT;
    ClientIfc::disconnect();
    sleep(1);
    startDeadline(m_limits.disconnectMs);
}

void CLIClientImpl::getStats()
{
    m_requestType = REQUEST_STATS;
    if (!isConnected()) {
        printf("Tunnel not up, no stats to print.\n");
        m_run.done();
        return;
    }
    startDeadline(m_limits.statsMs);
    ClientIfc::getStats();
}

void CLIClientImpl::showState()
{
    m_requestType = REQUEST_STATE;
    printf("%s\n", isConnected() ? "Tunnel up" : "Tunnel down");
    startDeadline(m_limits.stateMs);
}

void CLIClientImpl::printHostList()
{
    // Written in pieces of a small buffer rather than joined first: a
    // profile may list thousands of hosts, and the joined text would be
    // fresh memory as large as the output. The output is the one
    // printf("Host List:\n\t%s\n", every name and SEP joined) gives, which
    // ends the list at the first NUL byte.
    const std::list<std::string> names = getHostNames();
    char piece[4096];
    size_t used = 0;
    auto put = [&piece, &used](const char* bytes, size_t size) {
        while (size > 0) {
            if (used == sizeof(piece)) {
                fwrite(piece, 1, used, stdout);
                used = 0;
            }
            size_t count = std::min(size, sizeof(piece) - used);
            memcpy(piece + used, bytes, count);
            used += count;
            bytes += count;
            size -= count;
        }
    };
    put("Host List:\n\t", 12);
    for (const std::string& host : names) {
        // Profiles can come from the gateway: their names are its texts too.
        const std::string shown = TerminalItem(host);
        put(shown.data(), shown.size());
        if (strlen(host.c_str()) != host.size()) {
            break;
        }
        put(SEP.data(), SEP.size());
    }
    put("\n", 1);
    fwrite(piece, 1, used, stdout);
}

void CLIClientImpl::printDefaultHost()
{
    printf("Default host: %s\n", TerminalText(getDefaultHostName()).c_str());
}

// ---------------------------------------------------------------------------
// Event loop

void CLIClientImpl::startDeadline(uint32_t limitMs) { m_deadlineMs = NowMs() + limitMs; }

void CLIClientImpl::timedOut()
{
    switch (m_requestType) {
        case REQUEST_DISCONNECT:
            printf("The VPN service did not report the disconnection in time.\n");
            break;
        case REQUEST_STATS:
            printf("The VPN service did not send the statistics in time.\n");
            break;
        case REQUEST_STATE:
            printf("The VPN service did not report its state in time.\n");
            break;
        case REQUEST_SHOW_GROUPS:
            if (m_run.state() == CLIRunLife::State::TakingDownTunnel) {
                printf("The VPN service did not report the disconnection in time.\n");
            } else {
                printf("The group list did not arrive in time.\n");
            }
            break;
        default:
            printf("The VPN service did not bring the tunnel up in time.\n");
            break;
    }
    m_run.timedOut();
}

bool CLIClientImpl::takeEventPending()
{
    return m_bEventPending.exchange(false);
}

void CLIClientImpl::EventAvailable()
{
    m_bEventPending = true;
}

void CLIClientImpl::deliverPending()
{
    if (takeEventPending()) {
        ClientIfc::ProcessEvents();
    }
}

void CLIClientImpl::ProcessEvents()
{
    while (!m_run.ended()) {
        if (takeEventPending()) {
            ClientIfc::ProcessEvents();
        }
        // After the whole batch that brought the tunnel up: its notices
        // come over first.
        if (m_run.state() == CLIRunLife::State::TunnelWithoutList) {
            takeDownTunnel();
        }
        if (m_run.ended()) {
            break;
        }
        if (m_deadlineMs != 0 && NowMs() >= m_deadlineMs) {
            timedOut();
            break;
        }
        usleep(kLoopSleepMicroseconds);
    }
    // After the whole batch that ended the run: its notices come over after
    // its states, and this line says how the run ended.
    if (m_run.state() == CLIRunLife::State::TunnelUpBeforeRequest) {
        printf("The tunnel was up before the request; no group list was asked of the gateway.\n");
    } else if (m_run.state() == CLIRunLife::State::TunnelOfAnother) {
        printf("The VPN service reported a tunnel this command did not bring up; it is left up.\n");
    }
}

void CLIClientImpl::takeDownTunnel()
{
    // The user asked for a list, not a tunnel: the one this run's attempt
    // brought up goes down again, and the run fails.
    printf("The gateway showed no group list; the tunnel it brought up is taken down.\n");
    m_run.takingDown();
    startDeadline(m_limits.disconnectMs);
    ClientIfc::disconnect();
}

// ---------------------------------------------------------------------------
// Callbacks

void CLIClientImpl::StateCB(VPNState state, VPNSubState /*subState*/, std::string text)
{
    printf("Current State (%d): %s\n", static_cast<int>(state), TerminalText(text).c_str());
    switch (m_requestType) {
        case REQUEST_CONNECT:
        case REQUEST_SHOW_GROUPS:
            if (state == VPNSTATE_CONNECTED && m_requestType == REQUEST_CONNECT) {
                m_run.done();
            } else if (state == VPNSTATE_CONNECTED && isConnectHostAllowed()) {
                // The gateway logged in without a screen, so there is no
                // list to wait for: once the request was taken, the run ends
                // on the tunnel the attempt brought up rather than on its
                // limit, and the loop says so.
                m_run.connected();
            } else if (state == VPNSTATE_CONNECTED) {
                // Reported before the agent let the attempt's host through:
                // the attempt brought up no tunnel, and this one is not the
                // run's to take down. Asked as the state is delivered, so an
                // agent that lets the host through between its own Connected
                // and this callback is taken at its word.
                m_run.tunnelOfAnother();
            } else if (state == VPNSTATE_CONNECTING) {
                // The request's wait starts again with the first Connecting.
                if (m_run.connecting()) {
                    startDeadline(m_limits.tunnelMs);
                }
            } else if (state == VPNSTATE_DISCONNECTED) {
                // Once the request was taken, the attempt is over without a
                // tunnel: a script that runs the command sees the failure
                // and goes on.
                m_run.disconnected();
            }
            break;
        case REQUEST_STATE:
            m_run.done();
            break;
        case REQUEST_DISCONNECT:
            if (state == VPNSTATE_DISCONNECTED) {
                m_run.done();
            }
            break;
        default:
            break;
    }
}

void CLIClientImpl::NoticeCB(const std::string& text, MessageType type, bool /*flag*/)
{
    printf("Notice (%s): %s\n", noticeLabel(type), TerminalText(text).c_str());
}

void CLIClientImpl::ExitNoticeCB(const std::string& text, int code)
{
    printf("ExitNoticeCB (%d): %s\n", code, TerminalText(text).c_str());
}

void CLIClientImpl::BannerCB(const std::string& /*text*/) { setBannerResponse(true); }

void CLIClientImpl::PreConnectReminderCB(const std::string& text)
{
    printf("\n%s", TerminalLayout(text).c_str());
    printf("Press enter key to continue... ");
    fflush(stdout);
    getchar();
    // The time the user took is not the library's.
    if (m_requestType == REQUEST_CONNECT || m_requestType == REQUEST_SHOW_GROUPS) {
        startDeadline(m_limits.tunnelMs);
    }
    setPreConnectReminderResponse();
}

void CLIClientImpl::CertBlockedCB(const std::string& /*text*/) { setCertBlockedResponse(false); }

void CLIClientImpl::CertWarningCB(const std::string& /*text*/, const std::list<std::string>& /*reasons*/,
                                  bool /*importAllowed*/)
{
    setCertWarningResponse(false, false);
}

void CLIClientImpl::ServiceReadyCB() {}

void CLIClientImpl::UserPromptCB(ConnectPromptInfo& prompt)
{
    const bool proxy = prompt.getConnectPromptType() == ConnectPrompt_Proxy;
    if (m_requestType == REQUEST_SHOW_GROUPS && !proxy) {
        // The gateway's first screen: its list, or the screen that came
        // instead ends the run.
        if (hasGroupList(prompt)) {
            printGroupList(prompt);
            m_run.done();
        } else if (m_run.screenWithoutList()) {
            printf("User Message: %s\n", TerminalText(prompt.getMessage()).c_str());
            printf("The gateway's first screen holds no group list.\n");
        }
        return;
    }
    if (m_requestType != REQUEST_CONNECT && m_requestType != REQUEST_SHOW_GROUPS) {
        return;
    }
    printf("User Message: %s\n", TerminalText(prompt.getMessage()).c_str());
    if (m_requestType == REQUEST_CONNECT && !proxy) {
        setUserData(prompt);
        // Every gateway screen with a field is a try, whatever the arguments
        // fill in it (a group list alone too); a message alone (the refusal
        // that ends the dialogue) is none, and the proxy's screen has its own
        // rule below.
        std::list<std::string> fields;
        prompt.getListPromptNames(fields);
        if (!fields.empty() && ++m_screensAnswered > kScreenTries) {
            // The gateway shows a screen once more after as many answers:
            // the login was refused, and the screen stays unanswered.
            if (m_run.loginRefused()) {
                printf("The gateway refused the login three times; vpncli gives up.\n");
            }
            return;
        }
    }
    // A screen that asks for what the program was not given is answered
    // as shown (stored credentials may fill it) once only: submitted
    // again and again it came back until the tunnel's limit, a proxy's
    // hundreds of times.
    const std::string lacking = proxy ? std::string() : lackingFields(prompt);
    if ((!proxy && lacking.empty()) || m_run.answerAsShown()) {
        UserSubmit();
    } else if (m_run.screenUnanswered()) {
        if (proxy) {
            printf("The proxy asks again for credentials, which vpncli was not given.\n");
        } else {
            printf("The gateway asks again for %s, which vpncli was not given.\n", lacking.c_str());
        }
    }
}

void CLIClientImpl::StatsCB(VPNStats& stats)
{
    if (m_requestType != REQUEST_STATS) {
        return;
    }
    std::list<std::string> items;
    for (const std::string* label : {&VPNStats::State, &VPNStats::TunnelingMode, &VPNStats::TimeConnected,
                                     &VPNStats::BytesSent, &VPNStats::BytesReceived}) {
        items.push_back(VPNStats::getTranslatedLabel(*label) + stats.getStatValue(*label));
    }
    {
        CManualLockGuard hold(VPNStatsBase::sm_statsLock);  // the list is read under it
        for (ProtocolInfo* protocol : stats.getProtocolInfo()) {
            if (protocol == nullptr || !protocol->isActive()) {
                continue;
            }
            for (const std::string* label :
                 {&ProtocolInfo::Cipher, &ProtocolInfo::Protocol, &ProtocolInfo::Compression}) {
                items.push_back(VPNStats::getTranslatedLabel(*label) + protocol->getProtocolValue(*label));
            }
        }
    }
    printf("VPN Stats:%s\n", TerminalItems(items).c_str());
    m_run.done();
}

// ---------------------------------------------------------------------------
// Prompts

void CLIClientImpl::setUserData(ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    for (const std::string& name : names) {
        PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry == nullptr) {
            continue;
        }
        if (entry->getPromptType() == Prompt_Combo) {
            // An empty group is refused and the field keeps its value.
            entry->setValue(m_group);
        }
        if (name == PromptEntry::Username) {
            entry->setValue(m_user);
        } else if (name == PromptEntry::Password) {
            entry->setValue(m_password);
        }
    }
}

std::string CLIClientImpl::lackingFields(ConnectPromptInfo& prompt)
{
    std::string lacking;
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    for (const std::string& name : names) {
        const PromptEntry* entry = prompt.getPromptEntry(name);
        // What the user would type: a hidden field carries the gateway's
        // own value, and single sign-on is the library's to refuse.
        const bool typed = entry != nullptr && (entry->getPromptType() == Prompt_Input ||
                                                entry->getPromptType() == Prompt_Password);
        if (!typed || !entry->isVisible() || !entry->isEnabled() || !entry->getValue().empty()) {
            continue;
        }
        lacking += (lacking.empty() ? "\"" : ", \"") + TerminalItem(name) + "\"";
    }
    return lacking;
}

bool CLIClientImpl::hasGroupList(ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    for (const std::string& name : names) {
        const PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry != nullptr && entry->getPromptType() == Prompt_Combo) {
            return true;
        }
    }
    return false;
}

void CLIClientImpl::printGroupList(ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    for (const std::string& name : names) {
        PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry == nullptr || entry->getPromptType() != Prompt_Combo) {
            continue;
        }
        printf("Group List: %s\n", TerminalItems(entry->getValueOptions()).c_str());
    }
}

std::wstring CLIClientImpl::convertMultiByteToWide(const std::string& text)
{
    size_t length = mbstowcs(nullptr, text.c_str(), 0);
    if (length == static_cast<size_t>(-1) || length < 1) {
        printf("convertMultiByteToWide : Conversion failed\n");
        return std::wstring();
    }
    std::vector<wchar_t> wide(length + 1);
    mbstowcs(wide.data(), text.c_str(), length + 1);
    return std::wstring(wide.data(), length);
}
