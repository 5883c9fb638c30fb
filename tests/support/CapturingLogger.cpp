#include "support/CapturingLogger.h"

long CapturingLogger::Log(Logging::Severity severity, const char* text, const char* name,
                          Logging::MessageID id, Logging::DebugImportance importance)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_records.push_back({severity, text ? text : "", name ? name : "", id, importance});
    return 0;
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
