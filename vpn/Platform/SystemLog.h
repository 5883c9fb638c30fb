#pragma once
// Stands in for the macOS system log: the Apple System Log client calls and
// unified logging's log objects. Records go to syslog(3).
//
// Provides: opening a log connection for a program ident and a log
// identifier (the ASL facility / unified-logging subsystem), writing one
// text record at a syslog priority on a connection or on the process's
// default connection, and closing it. A writer seam replaces the delivery
// so that tests can capture records instead of reading the system log.
//
// Leaves out: record attributes and queries, format strings of the system
// log (callers hand over finished text), privacy qualifiers, activities and
// signposts. The caller's ident is not handed to openlog(3): syslog keeps one
// ident per process, so each record carries its ident and log identifier in
// a short prefix instead.

#include <string>

namespace SystemLog {

// One open log connection. Owned by whoever opened it; closed with Close.
struct Connection {
    std::string ident;  // program name, e.g. the ASL client's ident
    std::string identifier;  // log identifier (ASL facility, unified-logging subsystem)
};

// A record as it reaches the writer: the connection's names (empty for the
// default connection), the syslog priority (LOG_EMERG 0 to LOG_DEBUG 7) and
// the finished text.
struct Record {
    const char* ident;
    const char* identifier;
    int priority;
    const char* text;
};

// Delivers one record. Called on the logging thread; must not log.
using Writer = void (*)(const Record& record);

// Unified-logging record types and the syslog priority each is written at.
enum LogType : unsigned char
{
    kLogTypeDefault = 0x00,
    kLogTypeInfo = 0x01,
    kLogTypeDebug = 0x02,
    kLogTypeError = 0x10,
    kLogTypeFault = 0x11
};
// fault LOG_CRIT, error LOG_ERR, default LOG_NOTICE, info LOG_INFO, debug LOG_DEBUG.
int PriorityForLogType(LogType type);

// Opens a connection; null when ident or identifier is null or the
// connection cannot be made. The caller owns the result.
Connection* Open(const char* ident, const char* identifier);
// Closes a connection from Open; null is harmless.
void Close(Connection* connection);
// Writes one record; a null connection means the process's default one.
// Priorities outside 0..7 are clamped. A null text writes nothing.
void Write(const Connection* connection, int priority, const char* text);

// Test seam: replaces the writer for the whole process and returns the one
// in force before; null restores the syslog writer. Not meant to be changed
// while other threads log.
Writer SetWriter(Writer writer);
// The writer that hands records to syslog(3).
void SyslogWriter(const Record& record);

}  // namespace SystemLog
