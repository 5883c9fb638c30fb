#pragma once
// Signal actions and the file-size limit a test changes for the whole
// process, put back when the scope ends, however the test leaves it (an
// ASSERT returns early). The process-state listener fails a test that
// leaves a signal's action changed.

#include <signal.h>
#include <sys/resource.h>

class ScopedSignalAction {
public:
    // Installs handler for signalNumber with the given flags (none: the
    // system's own handlers are installed without SA_RESTART); ok() tells
    // whether it took.
    ScopedSignalAction(int signalNumber, void (*handler)(int), int flags = 0);
    ~ScopedSignalAction();
    ScopedSignalAction(const ScopedSignalAction&) = delete;
    ScopedSignalAction& operator=(const ScopedSignalAction&) = delete;

    bool ok() const { return m_installed; }

private:
    int m_signal;
    bool m_installed = false;
    struct sigaction m_previous {};
};

// Lowers the largest file this process may write, so that a write fails
// part-way (EFBIG, even for root) instead of raising SIGXFSZ, which is
// ignored meanwhile.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    bool ok() const { return m_lowered; }

private:
    ScopedSignalAction m_ignoreXfsz{SIGXFSZ, SIG_IGN};
    bool m_lowered = false;
    rlimit m_saved{};
};
