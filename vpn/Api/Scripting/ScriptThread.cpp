#include "Api/Scripting/ScriptThread.h"

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "Common/IPC/CEvent.h"
#include "Common/IPC/ProcessApi.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"

namespace {

const Logging::MessageID MID_ZVCAPI_SCRIPT_LAUNCH = 3006;
const Logging::MessageID MID_ZVCAPI_SCRIPT_EXIT = 3007;
const Logging::MessageID MID_ZVCAPI_SCRIPT_TERMINATE = 3008;
const Logging::MessageID MID_ZVCAPI_SCRIPT_ABANDON = 3009;

const uint32_t kReapPollMs = 20;

// SIGTERM, then up to the grace period for the script to end; one that
// ignores the signal is killed. Either way it is collected before the return,
// so a stubborn script never holds the thread that releases it.
void terminateBounded(int pid)
{
    if (kill(pid, SIGTERM) != 0 && errno != ESRCH) {
        APPLOG_DEBUG('W', "kill(%d, SIGTERM) failed: %s", pid, strerror(errno));
    }
    int status = 0;
    uint32_t start = GetCurrentTimeMillis();
    for (;;) {
        pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == pid || (waited < 0 && errno != EINTR)) {
            return;
        }
        if (GetCurrentTimeMillis() - start >= CScriptThread::TERMINATE_GRACE_MS) {
            break;
        }
        milliseconds_sleep(kReapPollMs, false);
    }
    APPLOG_DEBUG('W', "Script process %d did not end on SIGTERM; killing it.", pid);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

CScriptThread::CScriptThread(long& result, const std::string& folder, const std::string& fileName,
                             bool terminateOnNextEvent)
    : CThread(),
      m_folder(folder),
      m_fileName(fileName),
      m_bTerminateOnNextEvent(terminateOnNextEvent),
      m_pInterruptEvent(nullptr),
      m_abandonedPid(0)
{
    result = 0;
    m_pInterruptEvent = new CCEvent(result, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
}

CScriptThread::~CScriptThread()
{
    int abandonedPid = 0;
    Release(abandonedPid, true);
    delete m_pInterruptEvent;
}

long CScriptThread::Release(int& abandonedPid, bool abandon)
{
    abandonedPid = 0;
    if (abandon) {
        m_bTerminateOnNextEvent = false;
    }
    if (m_pInterruptEvent != nullptr) {
        m_pInterruptEvent->SetEvent(true);
    }
    unsigned int exitCode = 0;
    long rc = WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
    if (rc != 0 && rc != THREAD_ERROR_INVALID_STATE) {
        APPLOG_RETURN_CODE('E', "CThread::WaitForCompletion", rc);
        return rc;
    }
    abandonedPid = m_abandonedPid;
    return 0;
}

long CScriptThread::Run()
{
    std::string path = m_folder + "/" + m_fileName;
    CAppLog::LogMessage(MID_ZVCAPI_SCRIPT_LAUNCH, path.c_str());

    CProcessApi process;
    CProcessApi::ProcessAttributes attributes;
    attributes.pWorkingDirectory = m_folder.c_str();
    attributes.bVerify = false;
    std::vector<const char*> arguments{path.c_str()};
    long rc = process.Launch(attributes, arguments);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CProcessApi::Launch", rc);
        return rc;
    }

    int pid = static_cast<int>(attributes.processId);
    uint32_t exitCode = 0;
    rc = process.WaitForProcess(pid, exitCode, m_pInterruptEvent, false, 0xFFFFFFFF);
    if (rc == 0) {
        CAppLog::LogMessage(MID_ZVCAPI_SCRIPT_EXIT, path.c_str(), static_cast<int>(exitCode));
        return 0;
    }
    if (rc != PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        APPLOG_RETURN_CODE('E', "CProcessApi::WaitForProcess", rc);
        return rc;
    }
    if (m_bTerminateOnNextEvent) {
        CAppLog::LogMessage(MID_ZVCAPI_SCRIPT_TERMINATE, path.c_str());
        terminateBounded(pid);
    } else {
        CAppLog::LogMessage(MID_ZVCAPI_SCRIPT_ABANDON, path.c_str());
        m_abandonedPid = pid;
    }
    return SCRIPTTHREAD_ERROR_INTERRUPT_EVENT_SET;
}
