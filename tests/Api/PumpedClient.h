#pragma once
// An API core client for tests that drive a whole attempt: it records the
// states and notices the core hands over and delivers them on the test's
// thread while the test waits for a condition.

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "SilentClient.h"
#include "support/WaitFor.h"

// Attaching starts the connect thread (an unlocked client).
class PumpedClient : public clientstub::UnlockedClient {
public:
    void StateCB(VPNState state, VPNSubState, std::string) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_states.push_back(state);
    }
    void NoticeCB(const std::string& text, MessageType type, bool) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_notices.push_back(std::to_string(type) + ":" + text);
    }
    void EventAvailable() override { m_pending = true; }

    bool PumpUntil(const std::function<bool()>& condition, int limitMs = testwait::kGenerousMs)
    {
        return testwait::WaitUntil(
            [&] {
                if (m_pending.exchange(false)) {
                    ProcessEvents();
                }
                return condition();
            },
            limitMs);
    }
    size_t StatesSeen(VPNState state)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return static_cast<size_t>(std::count(m_states.begin(), m_states.end(), state));
    }
    std::vector<std::string> Notices()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_notices;
    }

private:
    std::atomic<bool> m_pending{false};
    std::mutex m_mutex;
    std::vector<VPNState> m_states;
    std::vector<std::string> m_notices;
};

// A client (pumped or not) whose screens go to a hook the test sets.
template <class Base>
class HookedClient : public Base {
public:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        if (m_onPrompt) {
            m_onPrompt(prompt);
        }
    }
    std::function<void(ConnectPromptInfo&)> m_onPrompt;
};
