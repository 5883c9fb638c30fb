#pragma once
// For the stand-in programs: SIGTERM and SIGINT are blocked before a
// stand-in forks its process (the forked child clears its own mask), and the
// program then waits for one of them.

#include <signal.h>

namespace peers {

inline sigset_t BlockStopSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}

inline void WaitForStopSignal(const sigset_t& stop)
{
    int signal = 0;
    sigwait(&stop, &signal);
}

}  // namespace peers
