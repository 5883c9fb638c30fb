#include "support/CapturingLogger.h"

#include <filesystem>
#include <system_error>

#include "Common/Utility/StoragePath.h"
#include "support/ScopedTempDir.h"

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

bool WriteVerboseLogConfig(const std::string& json)
{
    const std::string root = CStoragePath::GetInstallRoot();
    std::error_code error;
    std::filesystem::create_directories(root, error);
    return !error && WriteFileBytes(root + "/debuglogconfig.json", json);
}
