/*
 * Runs one script as a child process and turns the way it ended into a thread result. Run launches
 * from the held descriptors, then blocks on both the child and the interrupt event; Release, on
 * the owner's thread, sets that event and joins. The terminate flag must be settled before the
 * event is set, and the pid of an abandoned script is handed over only after the join.
 */
#include "Api/Scripting/ScriptThread.h"

#include <vector>

#include "Common/IPC/CEvent.h"
#include "Common/IPC/ProcessApi.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

namespace {

const Logging::MessageID MID_ZVCAPI_SCRIPT_LAUNCH = 3006;
const Logging::MessageID MID_ZVCAPI_SCRIPT_EXIT = 3007;
const Logging::MessageID MID_ZVCAPI_SCRIPT_TERMINATE = 3008;
const Logging::MessageID MID_ZVCAPI_SCRIPT_ABANDON = 3009;

}  // namespace

CScriptThread::CScriptThread(long& result, const std::string& folder, const std::string& fileName,
                             int scriptFd, int folderFd, bool terminateOnNextEvent)
    : CThread(),
      m_folder(folder),
      m_fileName(fileName),
      m_script(scriptFd),
      m_folderFd(folderFd),
      m_bTerminateOnNextEvent(terminateOnNextEvent),
      m_abandonedPid(0)
{
    result = 0;
    m_pInterruptEvent = std::make_unique<CCEvent>(result, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
}

CScriptThread::~CScriptThread()
{
    // The event is destroyed only after the join, because Run may still be waiting on it.
    int abandonedPid = 0;
    Release(abandonedPid, true);
    m_pInterruptEvent.reset();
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
    // Release can run twice, since the destructor calls it again after an owner's call, so an
    // invalid thread state counts as nothing left to join. After other failures abandonedPid stays
    // 0.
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

    // Only the judged file runs, never one looked up by its path, and it
    // starts in the judged folder.
    if (m_script.Get() < 0 || m_folderFd.Get() < 0) {
        APPLOG_RETURN_CODE('E', "CScriptThread::Run", SCRIPTTHREAD_ERROR_BAD_HANDLE);
        return SCRIPTTHREAD_ERROR_BAD_HANDLE;
    }
    CProcessApi process;
    CProcessApi::ProcessAttributes attributes;
    attributes.pWorkingDirectory = m_folder.c_str();
    attributes.workingDirectoryFd = m_folderFd.Get();
    attributes.bVerify = false;
    attributes.programFd = m_script.Get();
    std::vector<const char*> arguments{path.c_str()};
    long rc = process.Launch(attributes, arguments);
    // Dropped whether or not the launch worked, and before the wait, so a long-running script does
    // not keep them open here.
    m_script.Reset(-1);
    m_folderFd.Reset(-1);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CProcessApi::Launch", rc);
        return rc;
    }

    int pid = static_cast<int>(attributes.processId);
    uint32_t exitCode = 0;
    rc = process.WaitForProcess(pid, exitCode, m_pInterruptEvent.get(), false, 0xFFFFFFFF);
    // The script's own exit code is only logged: one that exits with 3 still makes Run return 0.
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
        // Bounded: a script that ignores SIGTERM is killed after the grace
        // period, and it is reaped either way. A failure is logged there.
        process.Terminate(pid);
    } else {
        CAppLog::LogMessage(MID_ZVCAPI_SCRIPT_ABANDON, path.c_str());
        // This process is not reaped here; whoever gets the pid from Release has to collect it.
        m_abandonedPid = pid;
    }
    return SCRIPTTHREAD_ERROR_INTERRUPT_EVENT_SET;
}
