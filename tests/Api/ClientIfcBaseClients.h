#pragma once
// Clients of the API core as a program writes them, for the core's tests:
// every callback recorded, in non-event mode (RecordingClient) or with the
// test's thread as the event loop (EventClient).

#include <dirent.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectPromptInfo.h"
#include "SilentClient.h"
#include "support/WaitFor.h"

namespace coretest {

// A client as a program writes one: every callback recorded. Built the way
// the public API class builds the core, which is what lets attach accept it
// (unlockAttach false leaves a bare core).
class RecordingClient : public clientstub::SilentClient {
public:
    struct State {
        VPNState state;
        std::string text;
        pthread_t thread;
    };

    explicit RecordingClient(bool unlockAttach = true)
    {
        if (unlockAttach) {
            setStandaloneConnection(true);
            hasFullCapabilities();
            setStandaloneConnection(false);
        }
    }

    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_states.push_back({state, text, pthread_self()});
    }
    void NoticeCB(const std::string& text, MessageType type, bool sensitive) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_notices.push_back(std::to_string(type) + (sensitive ? "!" : ":") + text);
    }
    void ExitNoticeCB(const std::string& text, int code) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_exits.push_back(text + "|" + std::to_string(code));
    }
    void ServiceReadyCB() override
    {
        m_serviceReadyThread = pthread_self();
        m_serviceReady = true;
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_prompts.push_back(prompt.getMessage());
    }
    void deliverWebLaunchHostCB(const std::string& host) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_activeHosts.push_back(host);
    }

    std::vector<State> States()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_states;
    }
    std::vector<std::string> Notices()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_notices;
    }
    std::vector<std::string> Exits()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_exits;
    }
    // The messages of the prompt screens, in delivery order.
    std::vector<std::string> Prompts()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_prompts;
    }
    std::vector<std::string> ActiveHosts()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_activeHosts;
    }

    std::atomic<bool> m_serviceReady{false};
    pthread_t m_serviceReadyThread{};

private:
    std::mutex m_mutex;
    std::vector<State> m_states;
    std::vector<std::string> m_exits;
    std::vector<std::string> m_notices;
    std::vector<std::string> m_prompts;
    std::vector<std::string> m_activeHosts;
};

// An event-mode client: EventAvailable only raises a flag, and the test's
// thread plays the client's event loop.
class EventClient : public RecordingClient {
public:
    void EventAvailable() override { m_pending = true; }

    // Runs the event loop until condition() holds.
    bool PumpUntil(const std::function<bool()>& condition)
    {
        return testwait::WaitUntil([&] {
            if (m_pending.exchange(false)) {
                ProcessEvents();
            }
            return condition();
        });
    }

    std::atomic<bool> m_pending{false};
};

// ThreadSanitizer runs a thread of its own, started when it sees fit, so
// thread counts are checked in the other builds only.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCountThreads = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kCountThreads = false;
#else
constexpr bool kCountThreads = true;
#endif
#else
constexpr bool kCountThreads = true;
#endif

inline size_t ThreadCount()
{
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

// The count once it has come to expected, or the last count read when the
// generous limit passed first. A joined thread can still be listed for a
// moment: the kernel wakes the joiner before it takes the task off the list.
inline size_t ThreadCountSettledAt(size_t expected)
{
    size_t count = ThreadCount();
    testwait::WaitUntil([&] {
        count = ThreadCount();
        return count == expected;
    });
    return count;
}

}  // namespace coretest
