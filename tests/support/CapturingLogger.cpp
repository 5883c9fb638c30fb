/*
 * Keeps log records under a mutex and can run one armed action when a record's text contains the
 * trigger. The readers take the same lock as Log, so a test may look at the records while other
 * threads still log.
 */
#include "support/CapturingLogger.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "Common/Utility/StoragePath.h"
#include "support/ScopedTempDir.h"

long CapturingLogger::Log(Logging::Severity severity, const char* text, const char* name,
                          Logging::MessageID id, Logging::DebugImportance importance)
{
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.push_back({severity, text ? text : "", name ? name : "", id, importance});
        if (m_action && m_records.back().text.find(m_trigger) != std::string::npos) {
            // Swapping with the empty local disarms the hook while the lock is held, so when two
            // threads log the fragment at once, one of them runs the action.
            action.swap(m_action);
        }
    }
    // Outside the lock: the action may log too.
    if (action) {
        action();
    }
    return 0;
}

void CapturingLogger::OnFirst(const std::string& fragment, std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Trigger and action change under one lock, so Log cannot pair a new trigger with an old
    // action. A later call replaces an action that has not run yet.
    m_trigger = fragment;
    m_action = std::move(action);
}

std::vector<LogRecord> CapturingLogger::Records() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_records;
}

bool CapturingLogger::Contains(const std::string& fragment) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& r : m_records) {
        if (r.text.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

ScopedLogCapture::ScopedLogCapture() : m_logger(new CapturingLogger)
{
    long rc = 0;
    m_appLog.reset(new CAppLog(rc, "test", m_logger));
}

ScopedLogCapture::~ScopedLogCapture() = default;

bool WriteVerboseLogConfig(const std::string& json)
{
    const std::string root = CStoragePath::GetInstallRoot();
    std::error_code error;
    // The error_code overload reports failure without throwing, and a directory that already
    // exists is no error.
    std::filesystem::create_directories(root, error);
    return !error && WriteFileBytes(root + "/debuglogconfig.json", json);
}
