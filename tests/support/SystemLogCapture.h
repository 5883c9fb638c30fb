#pragma once
// Captures what the platform log sinks write, through the system-log
// layer's writer seam, for the scope of a test. Only one may live at a time.

#include <mutex>
#include <string>
#include <vector>

#include "Platform/SystemLog.h"

struct SystemLogRecord {
    std::string ident;
    std::string identifier;
    int priority;
    std::string text;
};

class SystemLogCapture {
public:
    SystemLogCapture();
    ~SystemLogCapture();
    SystemLogCapture(const SystemLogCapture&) = delete;
    SystemLogCapture& operator=(const SystemLogCapture&) = delete;

    std::vector<SystemLogRecord> Records() const;
    void Clear();

private:
    static void Write(const SystemLog::Record& record);
    SystemLog::Writer m_previous;
};
