/*
 * Collects log records in one global list, because the installed writer is a static function
 * without an object; the constructor installs it, the destructor restores the previous one, and a
 * mutex guards the list.
 */
#include "support/SystemLogCapture.h"

namespace {
std::mutex g_lock;
std::vector<SystemLogRecord> g_records;
}  // namespace

SystemLogCapture::SystemLogCapture()
{
    Clear();
    m_previous = SystemLog::SetWriter(&SystemLogCapture::Write);
}

SystemLogCapture::~SystemLogCapture() { SystemLog::SetWriter(m_previous); }

void SystemLogCapture::Write(const SystemLog::Record& record)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_records.push_back({record.ident, record.identifier, record.priority, record.text});
}

std::vector<SystemLogRecord> SystemLogCapture::Records() const
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_records;
}

void SystemLogCapture::Clear()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_records.clear();
}
