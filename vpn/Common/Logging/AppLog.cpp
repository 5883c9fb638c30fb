/*
 * Turns log calls into finished text and hands it to the installed sink. The debug and return-code
 * entries first format the caller's part into a buffer of their own, then pass it through log to
 * logV, which expands the message's catalogue format and calls the sink. Result codes get their
 * names from the table rows that the first CAppLog object installs.
 */
#include "Common/Logging/AppLog.h"

#include "Common/Utility/safe_string.h"

namespace {
// Per-thread buffers: concurrent log calls share none, and formatting needs
// no heap. The caller's part holds 2048 characters, the finished text 2560.
constexpr size_t kCallerTextSize = 2049;
constexpr size_t kMessageTextSize = 2561;

// The caller's text is still being read as an argument while tls_messageText is written, so the
// two must never share a buffer.
thread_local char tls_debugText[kCallerTextSize];
thread_local char tls_returnCodeText[kCallerTextSize];
thread_local char tls_messageText[kMessageTextSize];

constexpr Logging::MessageID kDebugMessageId = 1;
constexpr Logging::MessageID kReturnCodeMessageId = 2;
}  // namespace

uint32_t CAppLog::sm_instanceCount = 0;
const ZVCAGENT::ErrorTableRow* CAppLog::sm_pErrorTables = nullptr;
uint32_t CAppLog::sm_errorTablesCount = 0;
ILogger* CAppLog::sm_pLogger = nullptr;
CAppLogCustomConfig* CAppLog::sm_pCustomConfig = nullptr;

void CAppLog::logV(Logging::MessageID id, Logging::DebugImportance importance, va_list args)
{
    const LogMessageEntry* entry = CLoggingMessages::GetLogMessage(id);
    safe_vsnprintfA(tls_messageText, sizeof(tls_messageText), entry->format, args);
    // Taken only after formatting, so the guard covers just the sink's use and not the formatting
    // work.
    std::shared_lock<std::shared_mutex> guard(SinkGuard());
    if (sm_pLogger != nullptr) {
        sm_pLogger->Log(entry->severity, tls_messageText, entry->name, id, importance);
    }
}

std::shared_mutex& CAppLog::SinkGuard()
{
    // Never destroyed: objects that die during static destruction still log.
    static auto* guard = new std::shared_mutex;
    return *guard;
}

void CAppLog::log(Logging::MessageID id, int importance, ...)
{
    va_list args;
    va_start(args, importance);
    logV(id, static_cast<Logging::DebugImportance>(importance), args);
    va_end(args);
}

void CAppLog::LogMessage(Logging::MessageID id, ...)
{
    va_list args;
    va_start(args, id);
    // The importance is fixed at 'T', which CASLLogger writes as info (6) when the catalogue
    // severity is 7 or more.
    logV(id, 'T', args);
    va_end(args);
}

void CAppLog::getFormattedMessage(const char* format, va_list args, char* buffer, uint64_t size)
{
    if (buffer == nullptr) {
        return;
    }
    // Cleared first so that a null format leaves an empty string. LogReturnCode depends on this,
    // since APPLOG_RETURN_CODE passes a null format.
    if (size != 0) {
        buffer[0] = '\0';
    }
    if (format == nullptr || size == 0) {
        return;
    }
    safe_vsnprintfA(buffer, static_cast<size_t>(size), format, args);
}

void CAppLog::LogDebugMessage(const char* function, const char* file, unsigned int line,
                              Logging::DebugImportance importance, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    getFormattedMessage(format, args, tls_debugText, sizeof(tls_debugText));
    va_end(args);
    // The order and types of these arguments must match the catalogue format of this message; log
    // carries no format attribute, so the compiler does not check them.
    log(kDebugMessageId, importance, function, file, line, tls_debugText);
}

void CAppLog::LogReturnCode(const char* function, const char* file, unsigned int line,
                            Logging::DebugImportance importance, const char* calleeName, unsigned int code,
                            const char* description, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    getFormattedMessage(format, args, tls_returnCodeText, sizeof(tls_returnCodeText));
    va_end(args);

    if (description == nullptr && code != 0) {
        description = GetReturnCodeName(code);
    }

    const char* descriptionField;
    const char* lastField;
    // A success that has text but no description shows the text in the description's place and
    // leaves the last field empty. In the other cases the description or code name comes first,
    // "unknown" if there is none, and the text follows.
    if (code == 0 && description == nullptr && format != nullptr) {
        descriptionField = tls_returnCodeText;
        lastField = "";
    } else {
        descriptionField = description != nullptr ? description : "unknown";
        lastField = tls_returnCodeText;
    }
    // The code is printed once as a signed decimal, once as hexadecimal.
    log(kReturnCodeMessageId, importance, function, file, line, calleeName, static_cast<int>(code), code,
        descriptionField, lastField);
}

const char* CAppLog::GetReturnCodeName(unsigned int code)
{
    // The top seven bits must all be set, bits 16 to 23 select the row and the low 16 bits the
    // name. 0xFE120003 passes and means row 18, name 3; bit 24 is not looked at, so 0xFF120003
    // gives the same name.
    if (code == 0 || (code >> 25) != 0x7F) {
        return nullptr;  // success, or not a code of our layout (an errno, say)
    }
    const ZVCAGENT::ErrorTableRow* rows = sm_pErrorTables;
    uint32_t rowCount = sm_errorTablesCount;
    if (rows == nullptr || rowCount == 0) {
        return nullptr;
    }
    uint32_t module = (code >> 16) & 0xFF;
    if (module >= rowCount) {
        return nullptr;
    }
    const ZVCAGENT::ErrorTableRow& row = rows[module];
    if (row.names == nullptr || row.count == 0) {
        return nullptr;
    }
    uint32_t index = code & 0xFFFF;
    // The row's last name stands in for an index past the end and for an empty slot: with four
    // names, index 9 yields names[3].
    const char* last = row.names[row.count - 1];
    if (index >= row.count) {
        return last;
    }
    const char* name = row.names[index];
    return (name == nullptr || name[0] == '\0') ? last : name;
}
