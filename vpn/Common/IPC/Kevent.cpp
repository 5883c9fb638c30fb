#include "Common/IPC/Kevent.h"

#include <unistd.h>
#include <cerrno>

#include "Common/Logging/AppLog.h"

namespace {
// Bounds how long the owner waits for the stop flag to be seen.
const int kWatchWaitMs = 1000;
}  // namespace

CKevent::CKevent(int watchedDescriptor, int pipeWriteDescriptor)
    : CThread(0),
      m_stop(false),
      m_watchedDescriptor(watchedDescriptor),
      m_pipeWriteDescriptor(pipeWriteDescriptor),
      m_running(0)
{}

CKevent::~CKevent()
{
    m_stop.store(true);
    // Started (not merely running) is what needs a join: a thread that has
    // not reached Run yet would otherwise be detached while it still refers
    // to this object.
    unsigned int exitCode = 0;
    long rc = WaitForCompletion(exitCode, INFINITE_WAIT);
    if (rc != 0 && m_running.load() != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CThread::WaitForCompletion", rc, "Return code: %u", exitCode);
    }
    m_running.store(0);
    m_queue.Close();
}

int CKevent::OpenQueue() { return m_queue.Open(); }

long CKevent::Run()
{
    m_running.store(1);
    while (!m_stop.load()) {
        int err = m_queue.ArmOneShot(m_watchedDescriptor, FILE_WATCH_WRITE | FILE_WATCH_DELETE);
        if (err != 0) {
            APPLOG_RETURN_CODE_MSG('E', "kevent", err, "Failed to register the file watch");
            if (err == ENOTSUP) {
                break;
            }
        }

        FileWatchEvent event;
        int ready = m_queue.WaitOne(kWatchWaitMs, event);
        // A signal that lands on this thread only cuts one pass short: ending
        // the loop there would silence the watch for good without a word.
        if (ready < 0 && errno != EINTR) {
            APPLOG_RETURN_CODE_MSG('E', "kevent", errno, "Waiting for the file watch failed");
            break;
        }
        if (ready > 0 && event.descriptor == m_watchedDescriptor) {
            static const char signal[2] = {'x', '\0'};
            if (write(m_pipeWriteDescriptor, signal, sizeof(signal)) <= 0) {
                APPLOG_RETURN_CODE_MSG('E', "write", errno, "Failed to signal the file event");
            }
        }
    }
    m_running.store(0);
    return 0;
}
