#include <mutex>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

namespace {
// Guards the facade's static fields in the constructor, the destructor and
// UpdateLogger. Built on first use and never destroyed, so objects that die
// during static destruction can still take it.
std::recursive_mutex& getLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}
}  // namespace

CAppLog::CAppLog(long& result, const char* ident, ILogger* logger)
{
    std::lock_guard<std::recursive_mutex> guard(getLock());
    ++sm_instanceCount;
    sm_pErrorTables = ZVCAGENT::errorTableInfo;
    sm_errorTablesCount = ZVCAGENT::errorTableRowCount;
    if (sm_pLogger == nullptr) {
        if (logger != nullptr) {
            sm_pLogger = logger;
        } else {
            createLogger(ident, sm_pLogger);
        }
    }
    result = 0;
}

CAppLog::~CAppLog()
{
    ILogger* oldLogger = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(getLock());
        if (sm_instanceCount == 0) {
            return;
        }
        if (--sm_instanceCount != 0) {
            return;
        }
        oldLogger = sm_pLogger;
        sm_pLogger = nullptr;
    }
    delete oldLogger;
}

long CAppLog::createLogger(const char* /*ident*/, ILogger*& logger)
{
    // The platform sinks come with the system-log layer.
    logger = nullptr;
    return 0;
}

long CAppLog::UpdateLogger(const char* ident)
{
    std::lock_guard<std::recursive_mutex> guard(getLock());
    if (sm_instanceCount == 0) {
        return GLOBAL_ERROR_NO_INSTANCE;
    }
    delete sm_pLogger;
    sm_pLogger = nullptr;
    return createLogger(ident, sm_pLogger);
}
