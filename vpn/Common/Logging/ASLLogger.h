#pragma once
// The log sink of older systems: one record per call on the system log's
// client connection, at a level chosen from the record's severity and the
// caller's importance. All objects share one lock, so records written from
// different threads never interleave inside the sink.

#include <memory>

#include "Common/Logging/ILogger.h"
#include "Common/Utility/FreeWith.h"
#include "Common/Utility/ManualLock.h"
#include "Platform/SystemLog.h"

// The log identifier of both platform sinks: the ASL facility and the
// unified-logging subsystem.
extern const char* const kVpnLogIdentifier;

// A system-log connection owned by a sink, closed when the sink lets it go.
using SystemLogConnectionPtr = std::unique_ptr<SystemLog::Connection, FreeWith<SystemLog::Close>>;

class CASLLogger : public ILogger {
public:
    // ident names the program in the system log.
    explicit CASLLogger(const char* ident);
    ~CASLLogger() override;
    CASLLogger(const CASLLogger&) = delete;
    CASLLogger& operator=(const CASLLogger&) = delete;

    // Writes text as one line (line feeds become blanks); message name and
    // id are not used. GLOBAL_ERROR_BAD_PARAMETER for a null text.
    long Log(Logging::Severity severity, const char* text, const char* messageName, Logging::MessageID id,
             Logging::DebugImportance importance) override;

    // Severities 0 to 6 are their own level; from 7 on the importance picks
    // error (3), warning (4), info (6) or debug (7).
    int getLevel(Logging::Severity severity, Logging::DebugImportance importance) const;

    static CManualLock sm_instanceLock;

private:
    // Null when the connection could not be opened, and records then go
    // through the default connection.
    SystemLogConnectionPtr m_client;
};
