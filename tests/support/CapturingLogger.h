#pragma once
// A log sink for tests: installs itself through a CAppLog object for the
// scope of a test and keeps every record it receives.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Logging/AppLog.h"

struct LogRecord {
    Logging::Severity severity;
    std::string text;
    std::string name;
    Logging::MessageID id;
    char importance;
};

class CapturingLogger : public ILogger {
public:
    long Log(Logging::Severity severity, const char* text, const char* name, Logging::MessageID id,
             Logging::DebugImportance importance) override;

    std::vector<LogRecord> Records() const;
    // True when any record's text contains the fragment.
    bool Contains(const std::string& fragment) const;
    // A seam in the code under test: the first record containing the
    // fragment runs the action on the logging thread, before the code goes
    // on past its log line. Set it before the record can come.
    void OnFirst(const std::string& fragment, std::function<void()> action);

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
    std::string m_trigger;
    std::function<void()> m_action;
};

// Installs a CapturingLogger as the process sink while it lives. The facade
// owns and deletes the sink; the pointer stays valid until this is destroyed.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    CapturingLogger& logger() { return *m_logger; }

private:
    CapturingLogger* m_logger;
    std::unique_ptr<CAppLog> m_appLog;
};

// Writes the verbose-log configuration ("debuglogconfig.json", e.g.
// {"vpn_saml": 1}) into the install root in force; a log object made
// afterwards reads it on its first verbose message. False when it cannot.
bool WriteVerboseLogConfig(const std::string& json);
