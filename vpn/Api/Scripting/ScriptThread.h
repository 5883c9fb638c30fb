#pragma once
// One thread per launched connect or disconnect script: it starts the script
// process from the descriptor it was given and waits for it until it ends or
// the thread is released. A "#!" script then reads itself through
// "/dev/fd/N", which is what its $0 holds. A script
// still running at release is terminated or abandoned by the flag given at
// construction; the destructor always abandons.

#include <atomic>
#include <memory>
#include <string>

#include "Common/Utility/ScopedFd.h"
#include "Common/Utility/Thread.h"

class CCEvent;

class CScriptThread : public CThread {
public:
    // result gets the interrupt event's construction result; the object is
    // not started when it is not 0. scriptFd is the script file and folderFd
    // the script folder, opened and judged by the caller; the thread takes
    // both over, runs that very file and starts it in that very folder, not
    // in whatever lies at their paths by then.
    CScriptThread(long& result, const std::string& folder, const std::string& fileName, int scriptFd,
                  int folderFd, bool terminateOnNextEvent);
    // Abandons a script that is still running and joins the thread.
    ~CScriptThread() override;
    CScriptThread(const CScriptThread&) = delete;
    CScriptThread& operator=(const CScriptThread&) = delete;

    // Owner's thread: interrupts the wait (abandon true forces abandoning)
    // and joins the thread. abandonedPid gets the process left running, 0
    // when the script ended or was terminated.
    long Release(int& abandonedPid, bool abandon);

    // The thread body: launch, then wait for the script or the interrupt.
    long Run() override;

private:
    std::string m_folder;
    std::string m_fileName;
    // Both closed by the script thread once the launch is done.
    ScopedFd m_script;
    ScopedFd m_folderFd;
    // Written by the owner before it sets the interrupt event, read by the
    // script thread after the event; atomic so that the pair stays ordered.
    std::atomic<bool> m_bTerminateOnNextEvent;
    std::unique_ptr<CCEvent> m_pInterruptEvent;
    // Written by the script thread, read by the owner only after the join.
    int m_abandonedPid;
};
