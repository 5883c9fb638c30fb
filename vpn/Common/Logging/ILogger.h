#pragma once
// The abstract log sink. The facade owns the installed sink and deletes it
// through the virtual destructor.

#include "Common/Logging/LoggingMessages.h"

class ILogger {
public:
    // Returns 0, or GLOBAL_ERROR_BAD_PARAMETER when text is null.
    virtual long Log(Logging::Severity severity, const char* text, const char* messageName,
                     Logging::MessageID id, Logging::DebugImportance importance) = 0;
    virtual ~ILogger() = default;
};
