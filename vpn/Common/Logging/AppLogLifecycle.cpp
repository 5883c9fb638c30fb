// The facade's objects: installing and removing the sink and the verbose-log
// configuration, and the verbose entry points, which share the facade lock.

#include "Common/Logging/ASLLogger.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/AppLogCustomConfig.h"
#include "Common/Logging/AppleUnifiedLoggingLogger.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/OSVersion.h"
#include "include/ResultCodes.h"

#include <mutex>

namespace {
// Guards the facade's static fields in the constructor, the destructor,
// UpdateLogger and the first verbose-log query. Built on its first call and
// destroyed at exit after every object whose constructor used it.
CManualLock& getLock()
{
    static CManualLock lock(500);
    return lock;
}

// Per-thread buffer of the caller's verbose text, as for the other entries.
thread_local char tls_verboseText[2049];

// The configuration, loaded on first use. The first load runs under its own
// lock so that two threads never fill the map at once; later queries only
// read it. Callers hold the sink guard shared, so the object cannot go away
// meanwhile; the facade lock is not taken here, since the destructor takes
// the facade lock before the sink guard. Null while no object lives.
CAppLogCustomConfig* loadedConfig()
{
    CAppLogCustomConfig* config = CAppLog::sm_pCustomConfig;
    if (config == nullptr || config->IsLoaded()) {
        return config;
    }
    static CManualLock loadLock(500);
    CManualLockGuard guard(loadLock);
    if (!config->IsLoaded()) {
        config->initConfigurationMap();
    }
    return config;
}

CUST_LOG_LEVEL configuredLevel(CAppLogCustomConfig* config, CUST_LOG_COMPONENT component)
{
    const auto& levels = config->GetConfiguration();
    auto it = levels.find(component);
    return it != levels.end() ? it->second : CUST_LOG_LEVEL_OFF;
}
}  // namespace

CAppLog::CAppLog(long& result, const char* ident, ILogger* logger)
{
    CManualLockGuard facade(getLock());
    ++sm_instanceCount;
    sm_pErrorTables = ZVCAGENT::errorTableInfo;
    sm_errorTablesCount = ZVCAGENT::errorTableRowCount;
    if (sm_pLogger == nullptr) {
        if (logger != nullptr) {
            sm_pLogger = logger;  // handed over: the facade owns it from now on
        } else {
            createLogger(ident, sm_pLogger);
        }
    }
    if (sm_pCustomConfig == nullptr) {
        sm_pCustomConfig = new CAppLogCustomConfig();  // read on first use
    }
    result = 0;
}

CAppLog::~CAppLog()
{
    ILogger* oldLogger = nullptr;
    CAppLogCustomConfig* oldConfig = nullptr;
    {
        CManualLockGuard facade(getLock());
        if (sm_instanceCount != 0 && --sm_instanceCount == 0) {
            std::unique_lock<std::shared_mutex> guard(SinkGuard());
            oldLogger = sm_pLogger;
            sm_pLogger = nullptr;
            oldConfig = sm_pCustomConfig;
            sm_pCustomConfig = nullptr;
        }
    }
    // Deleted outside the locks: a sink's destructor may log or take its own
    // lock; no log call can still be using them once they were unhooked.
    delete oldLogger;
    delete oldConfig;
}

long CAppLog::createLogger(const char* ident, ILogger*& logger)
{
    if (IsOS_MacOSX_10_12_OrGreater()) {
        logger = new CAppleUnifiedLoggingLogger(ident);
    } else {
        logger = new CASLLogger(ident);
    }
    return 0;
}

long CAppLog::UpdateLogger(const char* ident)
{
    ILogger* oldLogger = nullptr;
    long rc = 0;
    {
        CManualLockGuard facade(getLock());
        if (sm_instanceCount == 0) {
            return GLOBAL_ERROR_NO_INSTANCE;
        }
        ILogger* newLogger = nullptr;
        rc = createLogger(ident, newLogger);
        std::unique_lock<std::shared_mutex> guard(SinkGuard());
        oldLogger = sm_pLogger;
        sm_pLogger = newLogger;
    }
    // Deleted outside the locks, as in the destructor.
    delete oldLogger;
    return rc;
}

void CAppLog::LogVerboseMessage(const char* function, const char* file, unsigned int line,
                                Logging::DebugImportance importance, CUST_LOG_COMPONENT component,
                                CUST_LOG_LEVEL level, const char* format, ...)
{
    if (level == CUST_LOG_LEVEL_OFF || sm_pCustomConfig == nullptr) {
        return;
    }
    std::string name;
    {
        // The configuration must not be deleted while it is read.
        std::shared_lock<std::shared_mutex> guard(SinkGuard());
        CAppLogCustomConfig* config = loadedConfig();
        if (config == nullptr || configuredLevel(config, component) < level) {
            return;
        }
        name = config->GetComponentName(component);
    }
    tls_verboseText[0] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        getFormattedMessage(format, args, tls_verboseText, sizeof(tls_verboseText));
        va_end(args);
    }
    log(3, importance, name.c_str(), file, line, function, tls_verboseText);
}

CUST_LOG_LEVEL CAppLog::GetLogLevel(CUST_LOG_COMPONENT component)
{
    std::shared_lock<std::shared_mutex> guard(SinkGuard());
    CAppLogCustomConfig* config = loadedConfig();
    if (config == nullptr) {
        return CUST_LOG_LEVEL_OFF;
    }
    return configuredLevel(config, component);
}
