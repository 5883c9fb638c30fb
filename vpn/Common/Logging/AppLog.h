#pragma once
// The one door to the log. Every operation is static and any thread may call
// it: the text is formatted into the calling thread's own buffers and handed
// to the one process-wide sink. The sink exists only while at least one
// CAppLog object lives; without one, log calls format and drop their text.

#include <cstdarg>
#include <cstdint>
#include <shared_mutex>

#include "Common/Logging/ErrorTableInfo.h"
#include "Common/Logging/ILogger.h"

class CAppLogCustomConfig;

// Verbose-log components and their levels. The names that the configuration
// file uses are in CAppLogCustomConfig.
enum CUST_LOG_COMPONENT
{
    CUST_LOG_COMPONENT_NONE = 0,  // not a component: an unknown name maps here
    CUST_LOG_VPN_IPSEC_IKEV2 = 1,
    CUST_LOG_VPN_STRAP = 2,
    CUST_LOG_VPN_DTLS_MTU = 3,
    CUST_LOG_VPN_ANDROID_ANI = 4,
    CUST_LOG_VPN_PBR = 5,
    CUST_LOG_CIRRUSGATE_CONFIG = 6,
    CUST_LOG_VPN_NETWORK_ENV = 7,
    CUST_LOG_VPN_CURL = 8,
    CUST_LOG_VPN_SAML = 9,
    CUST_LOG_VPN_STATE = 10,
    CUST_LOG_WEB_HELPER = 11
};

enum CUST_LOG_LEVEL
{
    CUST_LOG_LEVEL_OFF = 0,
    CUST_LOG_LEVEL_1 = 1,
    CUST_LOG_LEVEL_2 = 2,
    CUST_LOG_LEVEL_3 = 3
};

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
    // The importance is taken as an int: va_start needs a last named
    // parameter that default promotion leaves alone, which a char is not.
    static void log(Logging::MessageID id, int importance, ...);
    static void logV(Logging::MessageID id, Logging::DebugImportance importance, va_list args);

    static void LogDebugMessage(const char* function, const char* file, unsigned int line,
                                Logging::DebugImportance importance, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    static void LogReturnCode(const char* function, const char* file, unsigned int line,
                              Logging::DebugImportance importance, const char* calleeName, unsigned int code,
                              const char* description, const char* format, ...)
        __attribute__((format(printf, 8, 9)));

    // Logs for component at level when the verbose-log configuration (read
    // from "debuglogconfig.json" on the first query) enables it; nothing
    // while no object lives or for level 0.
    static void LogVerboseMessage(const char* function, const char* file, unsigned int line,
                                  Logging::DebugImportance importance, CUST_LOG_COMPONENT component,
                                  CUST_LOG_LEVEL level, const char* format, ...)
        __attribute__((format(printf, 7, 8)));
    // The component's configured level; 0 while no object lives.
    static CUST_LOG_LEVEL GetLogLevel(CUST_LOG_COMPONENT component);

    static void getFormattedMessage(const char* format, va_list args, char* buffer, uint64_t size);

    // State shared by all objects; set under the facade lock by the
    // constructor, destructor and UpdateLogger, read without it by the log calls.
    static uint32_t sm_instanceCount;
    static const ZVCAGENT::ErrorTableRow* sm_pErrorTables;
    static uint32_t sm_errorTablesCount;
    static ILogger* sm_pLogger;
    static CAppLogCustomConfig* sm_pCustomConfig;

    // Held shared around every use of the sink and the verbose configuration,
    // exclusively while they are replaced or deleted, so no log call on another
    // thread can use a sink that is being deleted. A reader/writer lock, not
    // CManualLock: every log call of every thread reads the sink and only its
    // replacement writes it, so log calls must not queue behind one another.
    static std::shared_mutex& SinkGuard();

private:
    // The name of a result code, or null when it has none.
    static const char* GetReturnCodeName(unsigned int code);
};

// Call-site helpers: they fill in the caller's function, file and line.
#define APPLOG_RETURN_CODE(importance, callee, code)                                 \
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, (importance), (callee), \
                           static_cast<unsigned int>(code), nullptr, nullptr)
#define APPLOG_RETURN_CODE_MSG(importance, callee, code, ...)                        \
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, (importance), (callee), \
                           static_cast<unsigned int>(code), nullptr, __VA_ARGS__)
#define APPLOG_DEBUG(importance, ...) \
    CAppLog::LogDebugMessage(__FUNCTION__, __FILE__, __LINE__, (importance), __VA_ARGS__)
#define APPLOG_VERBOSE(importance, component, level, ...)                                            \
    CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, (importance), (component), (level), \
                               __VA_ARGS__)
