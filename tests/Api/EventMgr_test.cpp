// The event manager: the fixed order in which ProcessEvents hands queued
// items to the client, the slots a newer item replaces, the held and refused
// states around prompts, and the one-call-per-change EventAvailable rule,
// also with several producer threads against a client thread and a thread
// that polls the queries.

#include "Api/EventMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Api/ConnectPromptInfo.h"
#include "Api/IEventMgrOwner.h"
#include "include/ResultCodes.h"
#include "support/WaitFor.h"

namespace {

// Records every callback as one line of text, in delivery order.
class RecordingOwner : public IEventMgrOwner {
public:
    void EventAvailable() override
    {
        ++available;
        if (onAvailable) {
            onAvailable();
        }
    }
    bool isConnectRequestActive() override { return connectActive; }
    void ExitNoticeCB(const std::string& text, int code) override
    {
        record("exit " + text + " " + std::to_string(code));
    }
    void WMHintCB(WMHint hint, WMHintReason reason) override
    {
        record("hint " + std::to_string(hint) + " " + std::to_string(reason));
    }
    void StateCB(VPNState state, VPNSubState subState, std::string text) override
    {
        record("state " + std::to_string(state) + " " + std::to_string(subState) + " " + text);
    }
    void NoticeCB(const std::string& text, MessageType kind, bool sensitive) override
    {
        record("notice " + text + " " + std::to_string(kind) + (sensitive ? " sensitive" : ""));
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        record("prompt " + prompt.getMessage());
        if (onPrompt) {
            onPrompt(prompt);
        }
    }
    void ServiceReadyCB() override { record("ready"); }
    void StatsCB(VPNStats& stats) override { record("stats " + stats.getStatValue("State")); }
    void deliverWebLaunchHostCB(const std::string& host) override { record("host " + host); }
    void BannerCB(const std::string& text) override { record("banner " + text); }
    void PreConnectReminderCB(const std::string& text) override { record("reminder " + text); }
    void CertWarningCB(const std::string& text, const std::list<std::string>& reasons,
                       bool importAllowed) override
    {
        std::string line = "warning " + text;
        for (const std::string& reason : reasons) {
            line += " [" + reason + "]";
        }
        record(line + (importAllowed ? " import" : ""));
    }
    void CertBlockedCB(const std::string& text) override { record("blocked " + text); }

    void record(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(line);
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<int> available{0};
    bool connectActive = false;
    std::function<void()> onAvailable;
    std::function<void(ConnectPromptInfo&)> onPrompt;
};

ConnectPromptInfo makePrompt(const std::string& message, ConnectPromptType type = ConnectPrompt_Credentials)
{
    ConnectPromptInfo prompt("Connect");
    prompt.setMessage(message);
    prompt.setConnectPromptType(type);
    return prompt;
}

VPNStats makeStats(const std::string& state)
{
    VPNStats stats;
    stats.setStatValue("State", state);
    return stats;
}

struct OrderCase {
    const char* name;
    std::function<void(EventMgr&)> add;
    std::vector<std::string> expected;
};

class EventMgrOrder : public ::testing::TestWithParam<OrderCase> {};

// Everything is added before attach, then delivered by one ProcessEvents call.
TEST_P(EventMgrOrder, DeliversInFixedOrder)
{
    RecordingOwner owner;
    EventMgr mgr(&owner);
    GetParam().add(mgr);
    mgr.setAttached();
    mgr.ProcessEvents();
    EXPECT_EQ(owner.lines, GetParam().expected);
    EXPECT_FALSE(mgr.isEventAvailable());
}

const OrderCase kOrderCases[] = {
    {"EveryKindAddedInReverse",
     [](EventMgr& m) {
         m.setCertBlocked("bad");
         m.setPreConnectReminder("remember");
         m.setBanner("welcome");
         m.setActiveHost("gw.example");
         VPNStats stats = makeStats("Connected");
         m.setStats(&stats);
         m.setServiceReady();
         ConnectPromptInfo prompt = makePrompt("log in");
         EXPECT_EQ(m.setConnectPromptInfo(prompt), EVENTMGR_SUCCESS);
         m.addMessage("hello", MsgType_Info, false);
         EXPECT_EQ(m.setState(VPNSTATE_CONNECTING, VPNSUBSTATE_NONE, "Connecting", false), EVENTMGR_SUCCESS);
         m.setWMHint(WMHint_Open, WMHintReason_SecondGuiStart);
         m.setExitNotice("bye", 7);
     },
     {"exit bye 7", "hint 1 0", "state 0 0 Connecting", "notice hello 3", "prompt log in", "ready",
      "stats Connected", "host gw.example", "banner welcome", "reminder remember", "blocked bad"}},
    // Queues keep every item in order; all hints go before all states, all states before notices.
    {"QueuesAreFifoAndRanked",
     [](EventMgr& m) {
         m.addMessage("n1", MsgType_Error, true);
         m.setState(VPNSTATE_CONNECTING, VPNSUBSTATE_NONE, "s1", false);
         m.setWMHint(WMHint_Minimize, WMHintReason_None);
         m.addMessage("n2", MsgType_Warn, false);
         m.setState(VPNSTATE_CONNECTED, VPNSUBSTATE_NONE, "s2", false);
         m.setWMHint(WMHint_Quit, WMHintReason_None);
     },
     {"hint 0 6", "hint 2 6", "state 0 0 s1", "state 1 0 s2", "notice n1 0 sensitive", "notice n2 2"}},
    // Single slots: the newest item replaces the older one.
    {"LastOneWins",
     [](EventMgr& m) {
         m.setExitNotice("first", 1);
         m.setExitNotice("second", 2);
         m.setBanner("b1");
         m.setBanner("b2");
         m.setPreConnectReminder("r1");
         m.setPreConnectReminder("r2");
         m.setActiveHost("h1");
         m.setActiveHost("h2");
         VPNStats s1 = makeStats("one");
         VPNStats s2 = makeStats("two");
         m.setStats(&s1);
         m.setStats(&s2);
         ConnectPromptInfo p1 = makePrompt("p1");
         ConnectPromptInfo p2 = makePrompt("p2");
         m.setConnectPromptInfo(p1);
         m.setConnectPromptInfo(p2);
     },
     {"exit second 2", "prompt p2", "stats two", "host h2", "banner b2", "reminder r2"}},
    {"EmptyExitNoticeAndWithdrawnStatsAreNotDelivered",
     [](EventMgr& m) {
         m.setExitNotice("", 3);
         VPNStats stats = makeStats("x");
         m.setStats(&stats);
         m.setStats(nullptr);
         m.setBanner("only");
     },
     {"banner only"}},
    // The warning comes before the blocked message and the shared text is the newer one.
    {"CertificateWarningBeforeBlocked",
     [](EventMgr& m) {
         m.setCertBlocked("blocked text");
         m.setCertWarning("warn text", {"expired", "name mismatch"}, true);
     },
     {"warning warn text [expired] [name mismatch] import", "blocked "}},
    // A Disconnected state that finds a prompt queued waits for it, and the
    // prompt waits for every notice.
    {"DisconnectedHeldBehindPrompt",
     [](EventMgr& m) {
         ConnectPromptInfo prompt = makePrompt("again");
         m.setConnectPromptInfo(prompt);
         m.addMessage("n1", MsgType_Info, false);
         m.setState(VPNSTATE_DISCONNECTED, VPNSUBSTATE_NONE, "Disconnected", false);
         m.addMessage("n2", MsgType_Info, false);
     },
     {"notice n1 3", "notice n2 3", "prompt again", "state 4 0 Disconnected"}},
    // A later state other than Disconnected lifts the hold.
    {"LaterStateLiftsHold",
     [](EventMgr& m) {
         ConnectPromptInfo prompt = makePrompt("p");
         m.setConnectPromptInfo(prompt);
         m.setState(VPNSTATE_DISCONNECTED, VPNSUBSTATE_NONE, "Disconnected", false);
         m.setState(VPNSTATE_CONNECTING, VPNSUBSTATE_NONE, "Connecting", false);
         m.addMessage("n", MsgType_Info, false);
     },
     {"state 4 0 Disconnected", "state 0 0 Connecting", "notice n 3", "prompt p"}},
    // A repeat of the last state is dropped unless forced; notifyState always queues.
    {"RepeatedStates",
     [](EventMgr& m) {
         m.setState(VPNSTATE_CONNECTED, VPNSUBSTATE_NONE, "a", false);
         m.setState(VPNSTATE_CONNECTED, VPNSUBSTATE_NONE, "b", false);
         m.setState(VPNSTATE_CONNECTED, VPNSUBSTATE_NONE, "c", true);
         m.setState(VPNSTATE_CONNECTED, VPNSUBSTATE_TRUSTED_NETWORK, "d", false);
         m.notifyState();
     },
     {"state 1 0 a", "state 1 0 c", "state 1 8 d", "state 1 8 d"}},
};

INSTANTIATE_TEST_SUITE_P(EventMgr, EventMgrOrder, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(EventMgrTest, StartsUnknownAndNotifyStateQueuesIt)
{
    RecordingOwner owner;
    EventMgr mgr(&owner);
    EXPECT_EQ(mgr.getState(), VPNSTATE_UNKNOWN);
    EXPECT_FALSE(mgr.isEventAvailable());
    EXPECT_FALSE(mgr.isAttached());
    EXPECT_FALSE(mgr.isShutdown());
    mgr.notifyState();
    mgr.setAttached();
    mgr.ProcessEvents();
    EXPECT_EQ(owner.lines, std::vector<std::string>{"state 4294967295 0 Unknown"});
}

// A logout prompt queued, or delivered and not cleared, refuses new prompts
// and Disconnected; other states pass.
TEST(EventMgrTest, LogoutPromptRefusesPromptsAndDisconnected)
{
    RecordingOwner owner;
    EventMgr mgr(&owner);
    mgr.setAttached();
    ConnectPromptInfo logout = makePrompt("logout", ConnectPrompt_SingleSignOnLogout);
    ConnectPromptInfo other = makePrompt("other");
    ASSERT_EQ(mgr.setConnectPromptInfo(logout), EVENTMGR_SUCCESS);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "queued" : "delivered");
        EXPECT_EQ(mgr.setConnectPromptInfo(other), EVENTMGR_ERROR_SSO_LOGOUT_PENDING);
        EXPECT_EQ(mgr.setState(VPNSTATE_DISCONNECTED, VPNSUBSTATE_NONE, "Disconnected", false),
                  EVENTMGR_ERROR_SSO_LOGOUT_PENDING);
        EXPECT_NE(mgr.getState(), VPNSTATE_DISCONNECTED);
        mgr.ProcessEvents();
        ASSERT_NE(mgr.getPendingConnectPromptInfo(), nullptr);
        EXPECT_EQ(mgr.getPendingConnectPromptInfo()->getMessage(), "logout");
    }
    EXPECT_EQ(mgr.setState(VPNSTATE_DISCONNECTING, VPNSUBSTATE_NONE, "Disconnecting", false),
              EVENTMGR_SUCCESS);

    mgr.clearPendingConnectPromptInfo();
    EXPECT_EQ(mgr.getPendingConnectPromptInfo(), nullptr);
    EXPECT_EQ(mgr.setState(VPNSTATE_DISCONNECTED, VPNSUBSTATE_NONE, "Disconnected", false), EVENTMGR_SUCCESS);
    EXPECT_EQ(mgr.setConnectPromptInfo(other), EVENTMGR_SUCCESS);
    mgr.ProcessEvents();
    EXPECT_EQ(owner.lines, (std::vector<std::string>{"prompt logout", "state 3 0 Disconnecting",
                                                     "state 4 0 Disconnected", "prompt other"}));
}

// The delivered prompt is a copy the client may fill; the previous one is replaced.
TEST(EventMgrTest, DeliveredPromptIsTheClientsCopy)
{
    RecordingOwner owner;
    EventMgr mgr(&owner);
    mgr.setAttached();
    owner.onPrompt = [](ConnectPromptInfo& prompt) { prompt.setCanceled(true); };
    ConnectPromptInfo first = makePrompt("first");
    mgr.setConnectPromptInfo(first);
    mgr.ProcessEvents();
    ASSERT_NE(mgr.getPendingConnectPromptInfo(), nullptr);
    EXPECT_TRUE(mgr.getPendingConnectPromptInfo()->isCanceled());
    EXPECT_FALSE(first.isCanceled());
    ConnectPromptInfo second = makePrompt("second");
    mgr.setConnectPromptInfo(second);
    mgr.ProcessEvents();
    EXPECT_EQ(mgr.getPendingConnectPromptInfo()->getMessage(), "second");
    EXPECT_EQ(mgr.getPendingConnectPromptInfo()->getActivity(), 1u);

    // Delivered while a connect request runs: marked busy, the queued screen untouched.
    owner.connectActive = true;
    mgr.setConnectPromptInfo(second);
    mgr.ProcessEvents();
    EXPECT_EQ(mgr.getPendingConnectPromptInfo()->getActivity(), 2u);
    EXPECT_EQ(second.getActivity(), 1u);
}

// EventAvailable: once per change from nothing pending to something pending;
// owed while not attached, made at attach, never after shutdown.
TEST(EventMgrTest, EventAvailableOncePerChange)
{
    RecordingOwner owner;
    EventMgr mgr(&owner);
    mgr.addMessage("a", MsgType_Info, false);
    mgr.setBanner("b");
    EXPECT_EQ(owner.available, 0);
    mgr.setAttached();
    EXPECT_EQ(owner.available, 1);
    mgr.addMessage("c", MsgType_Info, false);
    EXPECT_EQ(owner.available, 1);
    mgr.ProcessEvents();
    EXPECT_EQ(owner.lines.size(), 3u);

    // A repeated state adds nothing but still wakes the client once.
    mgr.setState(VPNSTATE_UNKNOWN, VPNSUBSTATE_NONE, "Unknown", false);
    EXPECT_EQ(owner.available, 2);
    EXPECT_FALSE(mgr.isEventAvailable());

    mgr.setShutdown();
    EXPECT_TRUE(mgr.isShutdown());
    EXPECT_FALSE(mgr.isAttached());
    mgr.addMessage("late", MsgType_Info, false);
    mgr.setAttached();
    EXPECT_EQ(owner.available, 2);
    mgr.ProcessEvents();
    EXPECT_EQ(owner.lines.size(), 3u);
    EXPECT_TRUE(mgr.isEventAvailable());
}

// Non-event mode: the owner processes inside EventAvailable, without the
// main lock, so each add is delivered before it returns.
TEST(EventMgrTest, NonEventModeDeliversOnTheAddingThread)
{
    RecordingOwner owner;
    EventMgr mgr(&owner);
    owner.onAvailable = [&mgr] { mgr.ProcessEvents(); };
    mgr.setLockingEnabled(false);
    mgr.setBanner("early");
    mgr.setAttached();
    EXPECT_EQ(owner.lines, std::vector<std::string>{"banner early"});
    mgr.addMessage("now", MsgType_Alert, false);
    EXPECT_EQ(owner.lines.back(), "notice now 1");
    mgr.setState(VPNSTATE_CONNECTED, VPNSUBSTATE_NONE, "Connected", false);
    EXPECT_EQ(owner.lines.back(), "state 1 0 Connected");
    EXPECT_EQ(owner.available, 3);
}

// Non-event mode has two producers, the client's thread and the IPC thread:
// each delivers on its own thread, the main lock taken only to take items
// off, so every item arrives exactly once and no queue is touched unguarded
// (ThreadSanitizer judges). The locking flag is cleared while the first
// producer already adds, as attach clears it while the IPC thread runs.
TEST(EventMgrTest, NonEventModeWithTwoProducers)
{
    constexpr int kItems = 300;
    RecordingOwner owner;
    EventMgr mgr(&owner);
    owner.onAvailable = [&mgr] { mgr.ProcessEvents(); };
    mgr.setAttached();
    auto produce = [&mgr](const std::string& who) {
        for (int i = 0; i < kItems; ++i) {
            mgr.addMessage(who + std::to_string(i), MsgType_Info, false);
        }
    };
    std::thread client(produce, "client ");
    mgr.setLockingEnabled(false);
    std::thread ipc(produce, "ipc ");
    client.join();
    ipc.join();
    mgr.ProcessEvents();
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(owner.mutex);
        lines = owner.lines;
    }
    ASSERT_EQ(lines.size(), 2u * kItems);
    for (const char* who : {"client ", "ipc "}) {
        for (int i = 0; i < kItems; ++i) {
            const std::string line = "notice " + std::string(who) + std::to_string(i) + " 3";
            EXPECT_EQ(1, std::count(lines.begin(), lines.end(), line)) << line;
        }
    }
}

// Non-event mode: inside a UserPromptCB the screen to answer is the one that
// callback shows. The IPC thread's callback shows "agent" while the client's
// thread delivers "gateway" and, from inside that callback, a nested
// "inner". Each callback finds its own screen; once its screen is answered
// the IPC thread's callback finds nothing more, and the newest screen stays
// delivered for a caller outside any callback.
TEST(EventMgrTest, NonEventModeCallbackAnswersItsOwnScreen)
{
    RecordingOwner owner;
    EventMgr mgr(&owner);
    owner.onAvailable = [&mgr] { mgr.ProcessEvents(); };
    mgr.setLockingEnabled(false);
    mgr.setAttached();
    auto toAnswer = [&mgr] {
        std::shared_ptr<ConnectPromptInfo> screen = mgr.getPendingConnectPromptInfo();
        return screen != nullptr ? screen->getMessage() : std::string("none");
    };
    std::atomic<bool> agentShown{false};
    std::atomic<bool> gatewayShown{false};
    std::string agentFinds, agentFindsAfter, gatewayFinds, innerFinds;
    owner.onPrompt = [&](ConnectPromptInfo& prompt) {
        if (prompt.getMessage() == "agent") {
            agentShown = true;
            EXPECT_TRUE(testwait::WaitUntil([&] { return gatewayShown.load(); }));
            agentFinds = toAnswer();
            mgr.clearPendingConnectPromptInfo();
            agentFindsAfter = toAnswer();
        } else if (prompt.getMessage() == "gateway") {
            ConnectPromptInfo inner = makePrompt("inner");
            mgr.setConnectPromptInfo(inner);
            gatewayFinds = toAnswer();
            gatewayShown = true;
        } else {
            innerFinds = toAnswer();
        }
    };
    std::thread ipc([&] {
        ConnectPromptInfo agent = makePrompt("agent");
        mgr.setConnectPromptInfo(agent);
    });
    ASSERT_TRUE(testwait::WaitUntil([&] { return agentShown.load(); }));
    ConnectPromptInfo gateway = makePrompt("gateway");
    mgr.setConnectPromptInfo(gateway);
    ipc.join();
    EXPECT_EQ("agent", agentFinds);
    EXPECT_EQ("none", agentFindsAfter);
    EXPECT_EQ("gateway", gatewayFinds);
    EXPECT_EQ("inner", innerFinds);
    EXPECT_EQ("inner", toAnswer());
}

// The single-kind tests and the delivered prompt are read under the main
// lock: a thread polling them while producers add and the client delivers
// sees consistent queues (ThreadSanitizer judges the reads).
TEST(EventMgrTest, QueriesWhileProducersAddAndTheClientDelivers)
{
    RecordingOwner owner;
    EventMgr mgr(&owner);
    mgr.setAttached();
    EXPECT_FALSE(mgr.isStateAvailable() || mgr.isMessageAvailable() || mgr.isWMHintAvailable() ||
                 mgr.isExitNoticeAvailable());
    mgr.setState(VPNSTATE_CONNECTING, VPNSUBSTATE_NONE, "c", false);
    mgr.addMessage("m", MsgType_Info, false);
    EXPECT_TRUE(mgr.isStateAvailable());
    EXPECT_TRUE(mgr.isMessageAvailable());
    EXPECT_FALSE(mgr.isWMHintAvailable());
    EXPECT_FALSE(mgr.isExitNoticeAvailable());
    mgr.ProcessEvents();

    std::atomic<bool> running{true};
    std::thread poller([&] {
        while (running) {
            mgr.isStateAvailable();
            mgr.isMessageAvailable();
            mgr.isWMHintAvailable();
            mgr.isExitNoticeAvailable();
            mgr.getPendingConnectPromptInfo();
        }
    });
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i) {
            ConnectPromptInfo prompt = makePrompt(std::to_string(i));
            mgr.setConnectPromptInfo(prompt);
            mgr.addMessage(std::to_string(i), MsgType_Info, false);
            mgr.setWMHint(WMHint_Open, WMHintReason_None);
        }
    });
    for (int i = 0; i < 200; ++i) {
        mgr.ProcessEvents();
    }
    producer.join();
    mgr.ProcessEvents();
    running = false;
    poller.join();
    EXPECT_FALSE(mgr.isEventAvailable());
    ASSERT_NE(mgr.getPendingConnectPromptInfo(), nullptr);
    EXPECT_EQ(mgr.getPendingConnectPromptInfo()->getMessage(), "199");
}

// Two threads take items off lists of their own at once: each gets its own
// item, whole, while the other replaces the manager's current item.
TEST(EventMgrTest, NextEventInstanceIsTheCallersOwn)
{
    RecordingOwner owner;
    EventMgr mgr(&owner);
    constexpr int kItems = 2000;
    auto take = [&mgr](WMHintReason reason, int& wrong) {
        std::list<std::unique_ptr<EventInst>> queue;
        for (int i = 0; i < kItems; ++i) {
            queue.push_back(std::make_unique<EventInst>(WMHint_Open, reason));
        }
        for (int i = 0; i < kItems; ++i) {
            const std::unique_ptr<EventInst>& item = mgr.getNextEventInstance(queue);
            if (item == nullptr || item->getHintReason() != reason) {
                ++wrong;
            }
        }
        if (mgr.getNextEventInstance(queue) != nullptr) {
            ++wrong;
        }
    };
    int wrongFirst = 0;
    int wrongSecond = 0;
    std::thread first(take, WMHintReason_SecondGuiStart, std::ref(wrongFirst));
    std::thread second(take, WMHintReason_None, std::ref(wrongSecond));
    first.join();
    second.join();
    EXPECT_EQ(0, wrongFirst);
    EXPECT_EQ(0, wrongSecond);
}

// Several producers against a client thread that processes when woken: no
// second EventAvailable before the client has drained, each producer's items
// arrive once and in its order.
TEST(EventMgrTest, SeveralProducersOneClient)
{
    constexpr int kProducers = 4;
    constexpr int kItems = 300;
    RecordingOwner owner;
    EventMgr mgr(&owner);
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool signalled = false;
    std::atomic<bool> armed{false};
    std::atomic<int> doubleCalls{0};
    owner.onAvailable = [&] {
        if (armed.exchange(true)) {
            ++doubleCalls;
        }
        std::lock_guard<std::mutex> hold(wakeMutex);
        signalled = true;
        wake.notify_one();
    };
    mgr.setAttached();

    std::atomic<bool> producing{true};
    std::thread client([&] {
        for (;;) {
            std::unique_lock<std::mutex> hold(wakeMutex);
            wake.wait(hold, [&] { return signalled || !producing; });
            signalled = false;
            hold.unlock();
            armed = false;
            mgr.ProcessEvents();
            if (!producing && !mgr.isEventAvailable()) {
                return;
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&mgr, p] {
            for (int i = 0; i < kItems; ++i) {
                if (i % 3 == 0) {
                    mgr.setState(VPNSTATE_CONNECTING, VPNSUBSTATE_NONE, std::to_string(p), true);
                } else {
                    mgr.addMessage(std::to_string(p) + ":" + std::to_string(i), MsgType_Info, false);
                }
                if (i % 50 == 0) {
                    mgr.setBanner("b");
                }
            }
        });
    }
    for (std::thread& t : producers) {
        t.join();
    }
    {
        std::lock_guard<std::mutex> hold(wakeMutex);
        producing = false;
        wake.notify_one();
    }
    client.join();

    EXPECT_EQ(doubleCalls, 0);
    std::vector<int> next(kProducers, 1);
    int states = 0;
    for (const std::string& line : owner.lines) {
        if (line.rfind("notice ", 0) == 0) {
            int p = std::stoi(line.substr(7));
            int i = std::stoi(line.substr(line.find(':') + 1));
            ASSERT_EQ(i, next[p]) << line;
            next[p] = (i + 1) % 3 == 0 ? i + 2 : i + 1;
        } else if (line.rfind("state ", 0) == 0) {
            ++states;
        }
    }
    for (int p = 0; p < kProducers; ++p) {
        EXPECT_GE(next[p], kItems) << p;
    }
    EXPECT_EQ(states, kProducers * ((kItems + 2) / 3));
    EXPECT_FALSE(mgr.isEventAvailable());
}

}  // namespace
