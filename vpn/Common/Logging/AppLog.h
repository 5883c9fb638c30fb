#pragma once
// The one door to the log. Every operation is static and any thread may call
// it: the text is formatted into the calling thread's own buffers and handed
// to the one process-wide sink. The sink exists only while at least one
// CAppLog object lives; without one, log calls format and drop their text.

#include <cstdarg>
#include <cstdint>

#include "Common/Logging/ErrorTableInfo.h"
#include "Common/Logging/ILogger.h"

class CAppLogCustomConfig;

class CAppLog {
public:
    // The first object installs the name table, the sink (logger when given,
    // else the platform sink for ident) and the verbose-log configuration;
    // the last one deletes sink and configuration. Result is always 0.
    CAppLog(long& result, const char* ident, ILogger* logger = nullptr);
    ~CAppLog();
    CAppLog(const CAppLog&) = delete;
    CAppLog& operator=(const CAppLog&) = delete;

    static long createLogger(const char* ident, ILogger*& logger);
    static long UpdateLogger(const char* ident);

    static void LogMessage(Logging::MessageID id, ...);
    static void log(Logging::MessageID id, Logging::DebugImportance importance, ...);
    static void logV(Logging::MessageID id, Logging::DebugImportance importance, va_list args);

    static void LogDebugMessage(const char* function, const char* file, unsigned int line,
                                Logging::DebugImportance importance, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    static void LogReturnCode(const char* function, const char* file, unsigned int line,
                              Logging::DebugImportance importance, const char* calleeName,
                              unsigned int code, const char* description, const char* format, ...)
        __attribute__((format(printf, 8, 9)));

    static void getFormattedMessage(const char* format, va_list args, char* buffer, uint64_t size);

    // State shared by all objects; set under the facade lock by the
    // constructor, destructor and UpdateLogger, read without it by the log calls.
    static uint32_t sm_instanceCount;
    static const ZVCAGENT::ErrorTableRow* sm_pErrorTables;
    static uint32_t sm_errorTablesCount;
    static ILogger* sm_pLogger;
    static CAppLogCustomConfig* sm_pCustomConfig;

private:
    // The name of a result code, or null when it has none.
    static const char* GetReturnCodeName(unsigned int code);
};

// Call-site helpers: they fill in the caller's function, file and line.
#define LOG_RETURN_CODE(importance, callee, code) \
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, (importance), (callee), \
                           static_cast<unsigned int>(code), nullptr, nullptr)
#define LOG_RETURN_CODE_MSG(importance, callee, code, ...) \
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, (importance), (callee), \
                           static_cast<unsigned int>(code), nullptr, __VA_ARGS__)
#define LOG_DEBUG(importance, ...) \
    CAppLog::LogDebugMessage(__FUNCTION__, __FILE__, __LINE__, (importance), __VA_ARGS__)
