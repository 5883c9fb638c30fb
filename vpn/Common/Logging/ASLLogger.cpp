/*
 * Sends log records to the system log over one connection per object: the constructor opens it,
 * Log flattens the text to a single line and writes it, and the destructor closes it. All three do
 * so under the one class-wide lock.
 */
#include "Common/Logging/ASLLogger.h"

#include <string>

#include "include/ResultCodes.h"

const char* const kVpnLogIdentifier = "com.velmora.keystrand.vpn";

CManualLock CASLLogger::sm_instanceLock(500);

CASLLogger::CASLLogger(const char* ident)
{
    CManualLockGuard hold(sm_instanceLock);
    m_client.reset(SystemLog::Open(ident, kVpnLogIdentifier));
    // A failed open is reported at level 3 (error), and the object stays usable.
    if (m_client == nullptr) {
        SystemLog::Write(nullptr, 3, "Keystrand failed to create custom log object.");
    }
}

CASLLogger::~CASLLogger()
{
    CManualLockGuard hold(sm_instanceLock);
    // Reset by hand because the member itself would be destroyed only after the guard had released
    // the lock.
    m_client.reset();
}

int CASLLogger::getLevel(Logging::Severity severity, Logging::DebugImportance importance) const
{
    // Importance counts only from severity 7 on: 7 with 'W' gives 4, but 3 with 'W' stays 3.
    if (severity < 7) {
        return static_cast<int>(severity);
    }
    switch (importance) {
        case 'E':
            return 3;
        case 'W':
            return 4;
        case 'I':
        case 'T':
            return 6;
        default:
            return 7;
    }
}

long CASLLogger::Log(Logging::Severity severity, const char* text, const char* /*messageName*/,
                     Logging::MessageID /*id*/, Logging::DebugImportance importance)
{
    if (text == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // The whole write is under the lock so that no two records interleave.
    CManualLockGuard hold(sm_instanceLock);
    std::string line(text);
    for (char& c : line) {
        if (c == '\n') {
            c = ' ';
        }
    }
    SystemLog::Write(m_client.get(), getLevel(severity, importance), line.c_str());
    return 0;
}
