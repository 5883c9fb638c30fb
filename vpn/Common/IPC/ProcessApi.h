#pragma once
// Starts side programs (the downloader, the posture stub, user scripts, the
// default browser), optionally after a signature check of the program or of
// the script a shell is about to run, as another user, with added
// environment variables and a working directory; either keeps the child for
// the caller to wait on or detaches it. Also waits for a child with a limit
// and a cancel event, terminates processes and answers a few questions from
// the process table.
//
// Between fork and exec the child only calls async-signal-safe functions:
// the user's ids, the environment, the argument vector and the candidate
// program paths are all prepared before the fork. A child that fails to start
// its program ends with 238 (program not found), 239 (any other exec failure)
// or 255 (user switch); the parent logs why.
//
// One object serves one wait at a time (the wait clock lives in it). Launch
// takes no lock; ResetWaitTimer may be called from another thread.

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

#include "Common/Utility/ManualLock.h"
#include "Platform/ProcessList.h"

class CCEvent;
class IVerifyFileSignature;

class CProcessApi {
public:
    // The earliest signing time a verified launch accepts unless the caller
    // says otherwise: 2018-01-01 00:00:00 UTC.
    static constexpr uint64_t DEFAULT_VALID_FROM_EPOCH = 1514764800ULL;

    // Filled by the caller and passed by reference; Launch writes processId.
    // The record owns none of the texts it points to: they must outlive the call.
    struct ProcessAttributes {
        ProcessAttributes();

        bool bRunAsUser;  // switch to pUserName in the child; refused without a name
        bool bReservedFlag;  // set by some callers, read by no launch here
        const char* pPathPrefix;  // directory put, with '/', in front of argument 0
        const char* pWorkingDirectory;
        const char* pReservedText;  // set by some callers, read by no launch here
        bool bReservedFlag2;  // set by some callers, read by no launch here
        bool bVerify;  // check the signature before starting
        const char* pUserName;
        // Null-terminated list of "NAME=value" texts added in the child (with
        // bRunAsUser, the child's whole environment). A text without '='
        // removes that variable.
        const char* const* ppEnvironment;
        bool bDetach;  // start as a grandchild that nobody waits for
        const char* pSignerSecondChoice;
        const char* pSignerFirstChoice;
        const char* pExpectedName;
        uint64_t validFromEpoch;  // seconds since 1970
        uint32_t processId;  // written by Launch; 0 for a detached launch
        const char* pVersion;
        // The child's standard input when not -1 (it stays the caller's to
        // close): secrets go to a program this way, never in its arguments,
        // which any local user can read.
        int standardInputFd;
        // When not -1, the program itself, opened and judged by the caller
        // (it stays the caller's to close): the child executes this very
        // file through its descriptor, so a file swapped in at the path
        // after the judgement never runs. Argument 0 is then only its name.
        // Not with bVerify, which makes its own sealed copy.
        int programFd;
        // When not -1, the working directory itself, opened and judged by
        // the caller (it stays the caller's to close): the child changes to
        // it through the descriptor, so a folder put at the path after the
        // judgement never becomes the program's working directory.
        // pWorkingDirectory then only names it in log lines.
        int workingDirectoryFd;
    };

    CProcessApi();
    virtual ~CProcessApi();
    CProcessApi(const CProcessApi&) = delete;
    CProcessApi& operator=(const CProcessApi&) = delete;

    // The verifier is not owned. PROCESS_API_ERROR_BAD_PARAMETER for null
    // (the old one is kept).
    long SetVerifyFileSignature(IVerifyFileSignature* verifier);

    // Argument 0, the further arguments, then a null pointer.
    virtual long Launch(ProcessAttributes& attributes, const char* argument0, ...);
    // arguments[0] is the program; a null pointer is appended to the
    // caller's vector. 0 once the child exists.
    //
    // A verified launch runs the very contents it verified: the file (or,
    // for "/bin/sh" and "/bin/bash", the script in argument 1) is copied
    // into a sealed anonymous file, the verifier checks that copy through
    // a path to its descriptor, and the child executes the copy. Replacing or
    // rewriting the original afterwards changes nothing. A verified program
    // is the file at the program path itself, never one searched in PATH.
    virtual long Launch(ProcessAttributes& attributes, std::vector<const char*>& arguments);

    // Waits for the child to end; exitCode gets its exit status (1 until
    // then). limitMs 0xFFFFFFFF is no limit. PROCESS_API_ERROR_WAIT_TIMEOUT
    // when the limit passed or the child died of a signal,
    // PROCESS_API_ERROR_WAIT_INTERRUPTED when cancelEvent was set (it is
    // left set), PROCESS_API_ERROR_UNKNOWN when waitpid failed.
    long WaitForProcess(int processId, uint32_t& exitCode, CCEvent* cancelEvent, bool unused,
                        uint32_t limitMs);
    // Any thread: restarts the wait clock; with suspend, the limit is not
    // checked until called again with false.
    void ResetWaitTimer(bool suspend);
    // SIGTERM, then SIGKILL when the child is still there a few seconds
    // later; returns once the child is reaped.
    // PROCESS_API_ERROR_UNKNOWN when the signal cannot be sent.
    long Terminate(int processId);
    // 0 while running; PROCESS_API_ERROR_NOTRUNNING once reaped (now).
    long IsRunning(int processId);

    // A private in-memory file holding text, sealed and rewound, for
    // standardInputFd; the caller closes fd. 0 or PROCESS_API_ERROR_UNKNOWN
    // (logged).
    static long MakePrivateInput(const std::string& text, int& fd);

    static int GetCurrentProcessId();
    // Sets the process's scheduling priority and returns the old one
    // through the argument.
    static long SetThreadPriority(int& priority);
    // The process's short command name, NUL-terminated and cut to size - 1.
    static long GetProcessPathName(int processId, char* buffer, uint32_t size);
    // A malloc'd process-table entry that the caller frees.
    static bool GetProcessInfo(kinfo_proc** info, int processId);
    // Being created, runnable or sleeping.
    static bool ProcessIsAlive(int processId);
    // The WebKit networking process working for the browser, or 0.
    static int GetWebKitProcessForBrowser(int browserProcessId);
    // SIGKILLs every process running the program at path; count gets how many.
    static long TerminateProcessByName(const char* path, unsigned long& count);

private:
    IVerifyFileSignature* m_pVerifier;  // not owned

    // The wait clock: the waiting thread reads it while another thread may
    // restart or suspend it (ResetWaitTimer).
    CManualLock m_waitLock;
    uint32_t m_waitStartMs GUARDED_BY(m_waitLock);
    bool m_bWaitLimitSuspended GUARDED_BY(m_waitLock);
};
