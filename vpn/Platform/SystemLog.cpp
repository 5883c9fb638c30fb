/*
 * Hands finished log text to one process-wide writer, which is syslog unless replaced. Open copies
 * both names into a heap-allocated Connection; Write clamps the priority, builds a Record from
 * those names and calls the writer SetWriter last installed. That writer is held in an atomic
 * pointer shared by all connections.
 */
#include "Platform/SystemLog.h"

#include <syslog.h>

#include <atomic>
#include <new>

namespace SystemLog {
namespace {
std::atomic<Writer> g_writer{&SyslogWriter};
}  // namespace

int PriorityForLogType(LogType type)
{
    switch (type) {
        case kLogTypeFault:
            return LOG_CRIT;
        case kLogTypeError:
            return LOG_ERR;
        case kLogTypeInfo:
            return LOG_INFO;
        case kLogTypeDebug:
            return LOG_DEBUG;
        default:
            return LOG_NOTICE;
    }
}

Connection* Open(const char* ident, const char* identifier)
{
    if (ident == nullptr || identifier == nullptr) {
        return nullptr;
    }
    return new (std::nothrow) Connection{ident, identifier};
}

void Close(Connection* connection) { delete connection; }

void Write(const Connection* connection, int priority, const char* text)
{
    if (text == nullptr) {
        return;
    }
    if (priority < LOG_EMERG) {
        priority = LOG_EMERG;
    } else if (priority > LOG_DEBUG) {
        priority = LOG_DEBUG;
    }
    // The record only borrows its strings, so a writer that keeps them past the call must copy
    // them.
    Record record{connection != nullptr ? connection->ident.c_str() : "",
                  connection != nullptr ? connection->identifier.c_str() : "", priority, text};
    g_writer.load()(record);
}

Writer SetWriter(Writer writer) { return g_writer.exchange(writer != nullptr ? writer : &SyslogWriter); }

void SyslogWriter(const Record& record)
{
    // The text is always an argument, never the format: it carries user data.
    if (record.identifier[0] != '\0') {
        // Identifier "net" and ident "app" give "net[app] text".
        syslog(LOG_USER | record.priority, "%s[%s] %s", record.identifier, record.ident, record.text);
    } else {
        syslog(LOG_USER | record.priority, "%s", record.text);
    }
}

}  // namespace SystemLog
