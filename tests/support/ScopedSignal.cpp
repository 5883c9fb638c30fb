/*
 * Saves the old signal action or limit when changing it, and restores it only if the change took.
 */
#include "support/ScopedSignal.h"

ScopedSignalAction::ScopedSignalAction(int signalNumber, void (*handler)(int), int flags) : m_signal(signalNumber)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    m_installed = sigaction(m_signal, &action, &m_previous) == 0;
}

ScopedSignalAction::~ScopedSignalAction()
{
    if (m_installed) {
        sigaction(m_signal, &m_previous, nullptr);
    }
}

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t bytes)
{
    if (!m_ignoreXfsz.ok() || getrlimit(RLIMIT_FSIZE, &m_saved) != 0) {
        return;
    }
    rlimit lowered = m_saved;
    // Only the soft limit drops, so an unprivileged process can raise it again.
    lowered.rlim_cur = bytes;
    m_lowered = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
}

ScopedFileSizeLimit::~ScopedFileSizeLimit()
{
    // Runs before m_ignoreXfsz is destroyed, so SIGXFSZ stays ignored until the limit is back.
    if (m_lowered) {
        setrlimit(RLIMIT_FSIZE, &m_saved);
    }
}
