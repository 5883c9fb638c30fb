#include "CommonCrypt/Certificates/TrustFindings.h"

#include <set>

#include "Common/Logging/AppLog.h"

namespace {

// One collector per verifying thread: the collective store's verification
// runs on the caller's thread under its lock.
thread_local CTrustFindings* t_collector = nullptr;

void LogFinding(const std::string& text)
{
    // A finding is not yet a verdict (the reason bits are), and a library
    // must not write to its host program's terminal.
    APPLOG_DEBUG('I', "Server Certificate Verification: %s", text.c_str());
}

}  // namespace

CTrustFindings::CTrustFindings() : m_outer(t_collector) { t_collector = this; }

CTrustFindings::~CTrustFindings() { t_collector = m_outer; }

void CTrustFindings::Log(uint32_t confirmReasons) const
{
    std::set<std::string> logged;
    for (const Finding& finding : m_findings) {
        if ((finding.confirmReasons & confirmReasons) != 0 && logged.insert(finding.text).second) {
            LogFinding(finding.text);
        }
    }
}

void CTrustFindings::LogAll() const
{
    std::set<std::string> logged;
    for (const Finding& finding : m_findings) {
        if (logged.insert(finding.text).second) {
            LogFinding(finding.text);
        }
    }
}

void CTrustFindings::Report(const std::string& text, uint32_t confirmReasons)
{
    if (t_collector == nullptr) {
        LogFinding(text);
        return;
    }
    t_collector->m_findings.push_back(Finding{text, confirmReasons});
}
