#pragma once
// The findings of a platform trust evaluation ("Server Certificate
// Verification: ..."), held back while the collective store asks its stores
// in turn. A store that finds no trusted anchor is often overruled by the
// next one; its finding is worth a log line only when the verification as a
// whole fails for the reason it gave.

#include <cstdint>
#include <string>
#include <vector>

class CTrustFindings {
public:
    // Collects the findings reported on this thread while it lives; an
    // earlier collector on the thread gets them again once this one ends.
    CTrustFindings();
    ~CTrustFindings();
    CTrustFindings(const CTrustFindings&) = delete;
    CTrustFindings& operator=(const CTrustFindings&) = delete;

    // Logs, once each, the findings that gave one of the reason bits the
    // verification ended with. What is not logged is dropped: another store
    // overruled it.
    void Log(uint32_t confirmReasons) const;
    // Logs every finding once: for a verification that failed outright.
    void LogAll() const;

    // One finding and the confirm-reason bits it added: kept by the
    // thread's collector, or logged at once when there is none.
    static void Report(const std::string& text, uint32_t confirmReasons);

private:
    struct Finding {
        std::string text;
        uint32_t confirmReasons;
    };
    std::vector<Finding> m_findings;
    CTrustFindings* m_outer;
};
