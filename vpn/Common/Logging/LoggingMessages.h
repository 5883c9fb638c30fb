#pragma once
// The catalogue of log message kinds. Every record a sink receives is an
// instance of one entry: the entry gives it a name, a syslog severity and the
// printf format that the facade fills with the caller's arguments.

#include <cstddef>
#include <cstdint>

namespace Logging {
using MessageID = uint32_t;
using Severity = uint32_t;  // syslog numbering, 0 emergency to 7 debug
using DebugImportance = char;  // 'E', 'W', 'I' or 'T'
}  // namespace Logging

struct LogMessageEntry {
    const char* name;
    Logging::Severity severity;
    const char* format;  // never null
};

struct LogMessageSet {
    const LogMessageEntry* set;
    Logging::MessageID firstId;
    size_t count;
};

class CLoggingMessages {
public:
    // Never null: an id outside every set yields the "UNKNOWN" entry.
    static const LogMessageEntry* GetLogMessage(Logging::MessageID id);
    static const LogMessageSet* getTables(size_t& count);

    static const LogMessageEntry* get_message_set_0(size_t& count);
    static const LogMessageEntry* get_message_set_10(size_t& count);
    static const LogMessageEntry* get_message_set_2000(size_t& count);
    static const LogMessageEntry* get_message_set_3000(size_t& count);
    static const LogMessageEntry* get_message_set_4000(size_t& count);
    static const LogMessageEntry* get_message_set_5000(size_t& count);
    static const LogMessageEntry* get_message_set_5900(size_t& count);
    static const LogMessageEntry* get_message_set_6100(size_t& count);
    static const LogMessageEntry* get_message_set_6200(size_t& count);
    static const LogMessageEntry* get_message_set_6300(size_t& count);
    static const LogMessageEntry* get_message_set_7000(size_t& count);
};
