#pragma once
// An event-mode client for the tests of the core's requests and the agent
// message handlers: every callback is recorded as one short line, and the
// test's thread plays the client's event loop (PumpUntil). Built the way the
// public API class builds the core, so attach accepts it.

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "SilentClient.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/VPNStats.h"
#include "support/WaitFor.h"

class FrontClient : public clientstub::UnlockedClient {
public:
    void StatsCB(VPNStats& stats) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stats.push_back(stats);
    }
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        record("state " + std::to_string(state) + ": " + text);
    }
    void BannerCB(const std::string& text) override { record("banner: " + text); }
    void NoticeCB(const std::string& text, MessageType type, bool flag) override
    {
        record("notice " + std::to_string(type) + (flag ? "!" : "") + ": " + text);
    }
    void ExitNoticeCB(const std::string& text, int code) override
    {
        record("exit " + std::to_string(code) + ": " + text);
    }
    void ServiceReadyCB() override { m_serviceReady = true; }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        if (m_answer) {
            m_answer(prompt);
        }
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_prompts.push_back(prompt);
        }
        record("prompt");
    }
    void WMHintCB(WMHint hint, WMHintReason reason) override
    {
        record("hint " + std::to_string(hint) + " " + std::to_string(reason));
    }
    void deliverWebLaunchHostCB(const std::string& host) override { record("host: " + host); }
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
    // Attaches as the command-line client and waits for the service-ready callback.
    // Everything attach queued is delivered before the service-ready
    // callback; Since() then gives only what came later.
    bool AttachAndSettle()
    {
        bool settled = attach(ClientType_CLI, true, true) && PumpUntil([&] { return m_serviceReady.load(); });
        m_settledLines = Lines().size();
        return settled;
    }
    std::vector<std::string> Since()
    {
        std::vector<std::string> lines = Lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(m_settledLines, lines.size())));
        return lines;
    }
    // Pumps until a recorded line equals text.
    bool PumpUntilLine(const std::string& text)
    {
        return PumpUntil([&] { return HasLine(text); });
    }
    bool HasLine(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (const std::string& line : m_lines) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }
    std::vector<VPNStats> Stats()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_stats;
    }
    std::vector<ConnectPromptInfo> Prompts()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_prompts;
    }

    std::atomic<bool> m_serviceReady{false};
    std::atomic<bool> m_pending{false};
    // Fills a delivered prompt in place, as a client does before UserSubmit.
    std::function<void(ConnectPromptInfo&)> m_answer;

private:
    void record(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.push_back(line);
    }

    size_t m_settledLines = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<VPNStats> m_stats;
    std::vector<ConnectPromptInfo> m_prompts;
};
