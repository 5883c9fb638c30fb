#pragma once

#include <atomic>

#include "Common/Utility/Thread.h"
#include "Platform/FileWatch.h"

// The file watcher of a file-backed event: a thread that waits on a kernel
// watch queue in one-second steps and writes to the event's pipe whenever
// the watched file is written or deleted. The watch is one-shot and is armed
// again on every pass.
//
// Touches only its own fields and the pipe's write end. The owner (the
// event) destroys it; the destructor stops the loop and joins the thread.
class CKevent : public CThread {
public:
    // Neither descriptor is owned.
    CKevent(int watchedDescriptor, int pipeWriteDescriptor);
    ~CKevent() override;

    // Opens the watch queue. 0 or an errno value.
    int OpenQueue();

    // Runs on the watcher thread.
    long Run() override;

    bool IsRunning() const { return m_running.load() != 0; }

private:
    // Set by the owner, read by the watcher once per pass.
    std::atomic<bool> m_stop;
    int m_watchedDescriptor;
    CFileWatchQueue m_queue;  // closed with the watcher
    int m_pipeWriteDescriptor;
    std::atomic<int> m_running;  // 1 while Run executes
};
