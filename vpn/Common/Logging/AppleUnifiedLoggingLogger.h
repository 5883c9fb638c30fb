#pragma once
// The log sink of current systems: records go to the unified log under the
// log identifier as subsystem and the program's ident as category, typed
// fault, error or default. Texts over 1000 characters are cut into pieces
// marked "<-- " and " -->". Takes no lock: the pieces of one long text may
// interleave with other threads' records.

#include <string>

#include "Common/Logging/ASLLogger.h"
#include "Common/Logging/ILogger.h"
#include "Platform/SystemLog.h"

class CAppleUnifiedLoggingLogger : public ILogger {
public:
    explicit CAppleUnifiedLoggingLogger(const char* ident);
    ~CAppleUnifiedLoggingLogger() override;
    CAppleUnifiedLoggingLogger(const CAppleUnifiedLoggingLogger&) = delete;
    CAppleUnifiedLoggingLogger& operator=(const CAppleUnifiedLoggingLogger&) = delete;

    // GLOBAL_ERROR_BAD_PARAMETER for a null text; an empty text writes nothing.
    long Log(Logging::Severity severity, const char* text, const char* messageName, Logging::MessageID id,
             Logging::DebugImportance importance) override;

    // Severities 0-2 fault, 3 error, 4-6 default; from 7 on 'E' is error and
    // anything else default. Info and debug are never used.
    SystemLog::LogType getLevel(Logging::Severity severity, Logging::DebugImportance importance) const;

    // The most characters of the text one record carries.
    static constexpr size_t kMaxPieceLength = 1000;

private:
    // Null stands for the process's default log object, used when the log
    // object could not be created.
    SystemLogConnectionPtr m_log;
};
