/*
 * Starts programs, optionally after a signature check, as another user or detached, and waits for,
 * ends and looks up processes. A launch gathers all its data in a LaunchPlan before fork; the
 * child then only makes system calls and sends failures back over a pipe, which the parent logs.
 * Launch therefore returns 0 even when the program could not be started, and the child's exit
 * status tells the rest. A child that is not detached must be collected later through
 * WaitForProcess, Terminate or IsRunning. The wait clock and its suspension are shared under
 * m_waitLock, so another thread can extend a running wait.
 */
#include "Common/IPC/ProcessApi.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include "Common/IPC/CEvent.h"
#include "Common/IPC/SealedFileCopy.h"
#include "Common/IPC/UnixImpersonate.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/ScopedFd.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/Win/HModuleMgr.h"
#include "Common/Utility/safe_string.h"
#include "CommonCrypt/IVerifyFileSignature.h"
#include "Platform/Descriptors.h"
#include "Platform/MemoryFile.h"
#include "Platform/ProcessPath.h"
#include "Platform/ProcessSpawn.h"
#include "include/ResultCodes.h"

extern char** environ;

namespace {

// As a limitMs this switches the time check off; without a cancel event as well, WaitForProcess
// blocks in waitpid instead of polling.
const uint32_t kNoLimit = 0xFFFFFFFFu;
const uint32_t kPollMs = 20;
// How long Terminate lets a program clean up after SIGTERM before SIGKILL.
const uint32_t kTerminateGraceMs = 2000;

// Exit statuses of a child that could not start its program.
const int kExitNotFound = 238;
// Exit statuses carry only 8 bits, so these values have to stay at or below 255. A program that
// itself ends with one of them cannot be told from a failed start by the status alone; the logged
// child report makes the difference.
const int kExitExecFailed = 239;
const int kExitSetupFailed = 255;

const char kQuarantineLibrary[] = "/usr/lib/system/libquarantine.dylib";
const char kResponsibleForSymbol[] = "responsibility_get_pid_responsible_for_pid";
// Compared as a whole with a process's executable path, and also searched for the shorter command
// name, so it has to be the exact path on disk.
const char kWebKitNetworkingPath[] =
    "/System/Library/Frameworks/WebKit.framework/Versions/A/XPCServices/com.apple.WebKit.Networking.xpc/"
    "Contents/MacOS/com.apple.WebKit.Networking";

// What the child tells the parent before it ends or while it goes on; the
// parent logs it, since the child may not.
enum ChildStage : int
{
    STAGE_FORK = 1,  // the detached launch's second fork
    STAGE_USER = 2,
    STAGE_CHDIR = 3,
    STAGE_EXEC = 4,
    STAGE_INPUT = 5
};

// Travels through the pipe as raw bytes. That works because both ends are the same program image,
// before and after fork, and so agree on the layout.
struct ChildReport {
    int stage;
    int error;
    char call[16];  // the failing call, for the user switch
};

// Everything the child needs, prepared before the fork so that the child
// neither allocates nor looks anything up.
struct LaunchPlan {
    // The pointer vectors below refer to the strings held here. Once they are filled, the strings
    // must not be changed, and the plan must not be copied or moved, or argv, envp and candidates
    // would point at stale memory.
    std::string programPath;
    std::vector<std::string> candidateStorage;  // where exec looks for the program
    std::vector<const char*> candidates;
    std::vector<char*> argv;
    std::string scriptArgument;  // "/dev/fd/N" for a verified script
    std::vector<std::string> environmentStorage;
    std::vector<char*> envp;
    bool runAsUser = false;
    // False after a failed lookup, in which case identity holds nothing to rely on and the child
    // ends before using it.
    bool userKnown = false;
    CUnixImpersonate::UserIdentity identity;
    const char* workingDirectory = nullptr;
    // Takes precedence over workingDirectory when it is not -1. For the descriptors in this plan
    // -1 means "not used", since 0 is a valid descriptor.
    int workingDirectoryFd = -1;  // the caller's judged working directory
    int programFd = -1;  // the verified program's sealed copy, or the caller's judged program
    int scriptFd = -1;  // the verified script's sealed copy, read by the shell
    int inputFd = -1;  // becomes the child's standard input
    bool detach = false;
    int reportFd = -1;
};

// An entry without '=' counts as a bare name: "HOME=/x" and "HOME" both give "HOME", which lets a
// caller's bare name match an inherited entry.
std::string variableName(const char* entry)
{
    const char* equals = strchr(entry, '=');
    return equals != nullptr ? std::string(entry, static_cast<size_t>(equals - entry)) : std::string(entry);
}

// The child's environment: the inherited one (none for a launch as another
// user), then the caller's entries in order, each replacing one of the same
// name as putenv would.
void buildEnvironment(const CProcessApi::ProcessAttributes& attributes, LaunchPlan& plan)
{
    std::vector<std::string>& entries = plan.environmentStorage;
    if (!attributes.bRunAsUser) {
        for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
            entries.emplace_back(*variable);
        }
    }
    for (const char* const* added = attributes.ppEnvironment; added != nullptr && *added != nullptr;
         ++added) {
        std::string name = variableName(*added);
        // Removes every earlier entry of that name, not just the first, so the last of several
        // caller entries wins. With "A=1" inherited and "A=2" added, only "A=2" is left, now at
        // the end.
        for (auto it = entries.begin(); it != entries.end();) {
            it = (variableName(it->c_str()) == name) ? entries.erase(it) : it + 1;
        }
        // A bare name such as "A" has already erased the inherited entry and adds nothing, so it
        // works as an unset.
        if (strchr(*added, '=') != nullptr) {
            entries.emplace_back(*added);
        }
    }
    // Pointers are taken only after the last change to the vector; adding or erasing entries moves
    // the strings and would leave earlier pointers dangling.
    for (std::string& entry : entries) {
        plan.envp.push_back(&entry[0]);
    }
    plan.envp.push_back(nullptr);
}

// The paths exec tries, in order, as execvp would search them in the
// child's environment.
void buildCandidates(LaunchPlan& plan)
{
    const std::string& program = plan.programPath;
    // A name with a slash is used as it stands, with no search. An empty name gives no candidate
    // at all, so the child keeps its initial ENOENT and ends with kExitNotFound.
    if (program.find('/') != std::string::npos) {
        plan.candidateStorage.push_back(program);
    } else if (!program.empty()) {
        std::string searchPath = "/bin:/usr/bin";
        // Reads the environment prepared for the child rather than this process's own, so
        // buildEnvironment has to run first. Without a PATH entry, as in a launch as another user
        // that adds none, the default above applies.
        for (const std::string& entry : plan.environmentStorage) {
            if (entry.compare(0, 5, "PATH=") == 0) {
                searchPath = entry.substr(5);
            }
        }
        size_t start = 0;
        // Splits at each colon, an empty part meaning the current directory. For "/bin::/opt" and
        // the program "tool" the parts start at 0, 5 and 6 and give "/bin/tool", "./tool" and
        // "/opt/tool".
        for (;;) {
            size_t colon = searchPath.find(':', start);
            std::string directory =
                searchPath.substr(start, colon == std::string::npos ? colon : colon - start);
            plan.candidateStorage.push_back((directory.empty() ? std::string(".") : directory) + "/" +
                                            program);
            if (colon == std::string::npos) {
                break;
            }
            start = colon + 1;
        }
    }
    // A separate pass, because growing candidateStorage in the loops above could move strings
    // whose c_str() had already been taken.
    for (const std::string& candidate : plan.candidateStorage) {
        plan.candidates.push_back(candidate.c_str());
    }
}

// Fills a fixed record on the stack because it runs between fork and exec, where allocating is not
// allowed. At most 15 characters of the call's name are copied; the memset supplies the
// terminating zero.
void report(int fd, int stage, int error, const char* call)
{
    ChildReport record;
    memset(&record, 0, sizeof(record));
    record.stage = stage;
    record.error = error;
    for (size_t i = 0; call != nullptr && call[i] != '\0' && i + 1 < sizeof(record.call); ++i) {
        record.call[i] = call[i];
    }
    WriteAll(fd, reinterpret_cast<const char*>(&record), sizeof(record));
}

// Tells the errors that concern one candidate path from those that would end the search. ENOENT
// moves on to the next directory, while ENOEXEC, for one, means the program was found but cannot
// be run.
bool continuesSearch(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV || error == ETIMEDOUT ||
           error == EACCES;
}

// Runs in the forked child. A launched program gets its standard streams
// and nothing else: every other descriptor the client holds (a gateway
// connection a library opened without close-on-exec, a file) is closed by
// the exec. The script and program descriptors that must survive it are
// opened up again afterwards; the report pipe closes as intended.
void keepOnlyStandardStreams() { Platform::SetCloseOnExecFrom(STDERR_FILENO + 1); }

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void runChild(const LaunchPlan& plan)
{
    // The second fork lets the middle process end at once, so the program is adopted by the system
    // and never has to be collected here. The program's process also holds the report pipe, so its
    // later failures still reach the parent.
    if (plan.detach) {
        pid_t grandchild = fork();
        if (grandchild < 0) {
            report(plan.reportFd, STAGE_FORK, errno, nullptr);
            _exit(1);
        }
        if (grandchild > 0) {
            _exit(0);
        }
    }
    // Comes before the directory change and the exec, so that both are subject to the new user's
    // permissions. Any failure ends the child here, as going on would run the program with the
    // parent's identity.
    if (plan.runAsUser) {
        // An unknown user was already logged by the lookup.
        if (!plan.userKnown) {
            _exit(kExitSetupFailed);
        }
        const char* failedCall = nullptr;
        int error = CUnixImpersonate::BecomeUserAfterFork(plan.identity, failedCall);
        if (error != 0) {
            report(plan.reportFd, STAGE_USER, error, failedCall);
            _exit(kExitSetupFailed);
        }
    }
    // The duplicate made by dup2 does not carry the close-on-exec flag, so standard input survives
    // the exec. No copy is needed if the descriptor is already number 0.
    if (plan.inputFd >= 0 && plan.inputFd != STDIN_FILENO && dup2(plan.inputFd, STDIN_FILENO) < 0) {
        report(plan.reportFd, STAGE_INPUT, errno, nullptr);
        _exit(kExitSetupFailed);
    }
    const bool changeFailed = plan.workingDirectoryFd >= 0
                                  ? fchdir(plan.workingDirectoryFd) != 0
                                  : plan.workingDirectory != nullptr && chdir(plan.workingDirectory) != 0;
    // Not fatal: the failure is reported and the program starts in the inherited directory. One
    // launch can therefore send two records, this one and one for the exec.
    if (changeFailed) {
        report(plan.reportFd, STAGE_CHDIR, errno, nullptr);
    }

    // Has to follow the steps that may report an error and precede the fcntl below, which takes
    // the flag off the script's descriptor again; the other way round the shell would find
    // /dev/fd/N closed.
    keepOnlyStandardStreams();

    char* const* argv = plan.argv.data();
    char* const* envp = plan.envp.data();
    // Stands when there is no candidate to try.
    int error = ENOENT;
    if (plan.scriptFd >= 0 && fcntl(plan.scriptFd, F_SETFD, 0) != 0) {
        error = errno;
    } else if (plan.programFd >= 0) {
        // Like execve below, this comes back only on failure, so errno is read straight away
        // without testing a result.
        Platform::ExecuteDescriptor(plan.programFd, argv, envp);
        error = errno;
    } else {
        bool denied = false;
        for (const char* candidate : plan.candidates) {
            execve(candidate, argv, envp);
            error = errno;
            if (!continuesSearch(error)) {
                denied = false;
                break;
            }
            // Remembers a refusal while later directories are tried. If the first candidate gives
            // EACCES and the last ENOENT, the final error is EACCES and the status 239 rather than
            // 238, since the program does exist. An error that stops the search clears the note
            // and is reported itself.
            denied = denied || error == EACCES;
        }
        if (denied) {
            error = EACCES;
        }
    }
    report(plan.reportFd, STAGE_EXEC, error, nullptr);
    // _exit skips the exit handlers and buffered output copied from the parent, which must not run
    // or be written a second time.
    _exit(error == ENOENT ? kExitNotFound : kExitExecFailed);
}

// Logs what the child reported until every copy of the report pipe is
// closed (the program started, or the child ended).
void logChildReports(int fd, const LaunchPlan& plan)
{
    ChildReport record;
    size_t filled = 0;
    for (;;) {
        // A read may bring only part of a record, so bytes are gathered until it is complete. With
        // 4-byte ints a record has 24 bytes; after a read of 10 the next asks for the remaining 14
        // at offset 10.
        ssize_t count = read(fd, reinterpret_cast<char*>(&record) + filled, sizeof(record) - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // End of file is the normal way out and comes at once if the exec succeeded, as the pipe
        // closes without a record. A partly received record is dropped.
        if (count <= 0) {
            return;
        }
        filled += static_cast<size_t>(count);
        if (filled < sizeof(record)) {
            continue;
        }
        filled = 0;
        record.call[sizeof(record.call) - 1] = '\0';
        const char* reason = strerror(record.error);
        switch (record.stage) {
            case STAGE_FORK:
                APPLOG_RETURN_CODE_MSG('E', "fork", PROCESS_API_ERROR_UNKNOWN, "detached launch: %s", reason);
                break;
            case STAGE_USER:
                APPLOG_RETURN_CODE_MSG('E', record.call, PROCESS_API_ERROR_UNKNOWN, "becoming the user: %s",
                                       reason);
                break;
            case STAGE_INPUT:
                APPLOG_RETURN_CODE_MSG('E', "dup2", PROCESS_API_ERROR_UNKNOWN, "standard input: %s", reason);
                break;
            case STAGE_CHDIR:
                APPLOG_DEBUG(
                    'W', "Cannot change to %s: %s",
                    plan.workingDirectory != nullptr ? plan.workingDirectory : "the working directory",
                    reason);
                break;
            default:
                APPLOG_RETURN_CODE_MSG('E', "execvp", PROCESS_API_ERROR_UNKNOWN, "%s: %s",
                                       plan.programPath.c_str(), reason);
                break;
        }
    }
}

// Only a normal exit gives 0 and sets exitCode: a child calling exit(3) has the status 0x300 and
// yields 3. A child ended by a signal and the caller's -1 for an expired limit share one error
// code, and exitCode keeps its earlier value.
long judgeStatus(int status, uint32_t& exitCode)
{
    if (status == -1 || WIFSIGNALED(status) || !WIFEXITED(status)) {
        return PROCESS_API_ERROR_WAIT_TIMEOUT;
    }
    exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
    return 0;
}

}  // namespace

// The three descriptors start at -1 because 0 would mean standard input. With the other defaults a
// launch runs unverified, under this process's identity, and leaves a child to be collected.
CProcessApi::ProcessAttributes::ProcessAttributes()
    : bRunAsUser(false),
      bReservedFlag(false),
      pPathPrefix(nullptr),
      pWorkingDirectory(nullptr),
      pReservedText(nullptr),
      bReservedFlag2(false),
      bVerify(false),
      pUserName(nullptr),
      ppEnvironment(nullptr),
      bDetach(false),
      pSignerSecondChoice(nullptr),
      pSignerFirstChoice(nullptr),
      pExpectedName(nullptr),
      validFromEpoch(DEFAULT_VALID_FROM_EPOCH),
      processId(0),
      pVersion(nullptr),
      standardInputFd(-1),
      programFd(-1),
      workingDirectoryFd(-1)
{}

CProcessApi::CProcessApi() : m_pVerifier(nullptr), m_waitStartMs(0), m_bWaitLimitSuspended(false) {}

CProcessApi::~CProcessApi() {}

// Must be called before a launch with bVerify set, which is refused otherwise. The pointer is kept
// and the destructor does not free it, so the verifier has to outlive the launches that use it.
long CProcessApi::SetVerifyFileSignature(IVerifyFileSignature* verifier)
{
    if (verifier == nullptr) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    m_pVerifier = verifier;
    return 0;
}

// Collects the arguments for the vector form. The list must end with a null pointer, as va_arg has
// no other way to find its end. With a null argument0 the list is not read at all, and the vector
// form rejects the call.
long CProcessApi::Launch(ProcessAttributes& attributes, const char* argument0, ...)
{
    std::vector<const char*> arguments;
    arguments.push_back(argument0);
    if (argument0 != nullptr) {
        va_list list;
        va_start(list, argument0);
        for (const char* argument = va_arg(list, const char*); argument != nullptr;
             argument = va_arg(list, const char*)) {
            arguments.push_back(argument);
        }
        va_end(list);
    }
    return Launch(attributes, arguments);
}

// Validates, verifies, fills the plan, forks, then reads the child's reports. Errors found before
// the fork, or by it, are returned; later ones are only logged. processId is cleared first, so it
// is nonzero only after a fork whose child the caller has to collect.
long CProcessApi::Launch(ProcessAttributes& attributes, std::vector<const char*>& arguments)
{
    attributes.processId = 0;
    if (arguments.empty() || arguments[0] == nullptr) {
        APPLOG_RETURN_CODE('E', "CProcessApi::Launch", PROCESS_API_ERROR_BAD_PARAMETER);
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    // Terminates argv for exec and also makes arguments[1] readable below when only a program name
    // was given. The null stays in the caller's vector.
    arguments.push_back(nullptr);
    // Asked to run as another user but told no user: refuse rather than run
    // the program with this process's own identity.
    if (attributes.bRunAsUser && (attributes.pUserName == nullptr || attributes.pUserName[0] == '\0')) {
        APPLOG_RETURN_CODE_MSG('E', "CProcessApi::Launch", PROCESS_API_ERROR_BAD_PARAMETER,
                               "run as another user without a user name");
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }

    if (attributes.programFd >= 0 && attributes.bVerify) {
        APPLOG_RETURN_CODE_MSG('E', "CProcessApi::Launch", PROCESS_API_ERROR_BAD_PARAMETER,
                               "a verified launch makes its own copy of the program");
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }

    LaunchPlan plan;
    // The prefix changes only where the program is looked for, not what it sees as its name:
    // "/opt/bin" with "tool" runs "/opt/bin/tool" while argv[0] stays "tool". The added slash also
    // rules out a PATH search.
    plan.programPath = attributes.pPathPrefix != nullptr
                           ? std::string(attributes.pPathPrefix) + "/" + arguments[0]
                           : std::string(arguments[0]);
    for (const char* argument : arguments) {
        plan.argv.push_back(const_cast<char*>(argument));
    }
    // The copy must outlive the fork: the child runs or reads it.
    CSealedFileCopy verifiedCopy;

    if (attributes.bVerify) {
        if (m_pVerifier == nullptr) {
            APPLOG_RETURN_CODE_MSG('E', "CProcessApi::Launch", PROCESS_API_ERROR_BAD_HANDLE, "no verifier");
            return PROCESS_API_ERROR_BAD_HANDLE;
        }
        // For a shell the script is what matters, so arguments[1] is checked in place of the
        // program. It must be the script's path; an option such as "-c" would be taken as a file
        // name. Case is ignored, so "/BIN/SH" counts as a shell too.
        bool shell = strcasecmp(plan.programPath.c_str(), "/bin/sh") == 0 ||
                     strcasecmp(plan.programPath.c_str(), "/bin/bash") == 0;
        if (shell && arguments[1] == nullptr) {
            APPLOG_RETURN_CODE_MSG('E', "CProcessApi::Launch", PROCESS_API_ERROR_BAD_PARAMETER,
                                   "a verified shell launch needs a script");
            return PROCESS_API_ERROR_BAD_PARAMETER;
        }
        const char* file = shell ? arguments[1] : plan.programPath.c_str();
        // The signature check and the later run both use this copy, so replacing the original file
        // between the two steps does not change what is run.
        long rc = verifiedCopy.Create(file);
        if (rc != 0) {
            return rc;
        }

        // Order carries the preference, first choice before second. Either may be missing, and
        // with neither the verifier gets an empty list.
        std::list<std::string> signers;
        if (attributes.pSignerFirstChoice != nullptr) {
            signers.emplace_back(attributes.pSignerFirstChoice);
        }
        if (attributes.pSignerSecondChoice != nullptr) {
            signers.emplace_back(attributes.pSignerSecondChoice);
        }
        const std::string copyPath = verifiedCopy.Path();
        rc = m_pVerifier->IsValid(copyPath.c_str(), signers, attributes.validFromEpoch,
                                  attributes.pExpectedName, attributes.pVersion);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "VerifyFileSignature IsValid", rc, "%s", file);
            return rc;
        }
        // The shell is told to read the copy through its descriptor: with descriptor 7, the
        // arguments "/bin/sh", "setup.sh" become "/bin/sh", "/dev/fd/7". The shell itself is still
        // started by path, as programFd stays -1.
        if (shell) {
            plan.scriptFd = verifiedCopy.Descriptor();
            plan.scriptArgument = "/dev/fd/" + std::to_string(plan.scriptFd);
            plan.argv[1] = &plan.scriptArgument[0];
        } else {
            plan.programFd = verifiedCopy.Descriptor();
        }
    }

    // Cannot displace a verified copy, since a launch with both programFd and bVerify was refused
    // above.
    if (attributes.programFd >= 0) {
        plan.programFd = attributes.programFd;
    }
    plan.runAsUser = attributes.bRunAsUser;
    // Looked up before the fork because a user lookup may allocate or take locks. A failed lookup
    // does not end the launch here; the child sees userKnown as false and ends with
    // kExitSetupFailed.
    if (plan.runAsUser) {
        plan.userKnown = CUnixImpersonate::LookUpUser(attributes.pUserName, plan.identity) == 0;
    }
    plan.workingDirectory = attributes.pWorkingDirectory;
    plan.workingDirectoryFd = attributes.workingDirectoryFd;
    plan.inputFd = attributes.standardInputFd;
    plan.detach = attributes.bDetach;
    buildEnvironment(attributes, plan);
    if (plan.programFd < 0) {
        buildCandidates(plan);
    }

    int reportPipe[2];
    if (Platform::OpenPipe(reportPipe) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "OpenPipe", PROCESS_API_ERROR_UNKNOWN, "%s", strerror(errno));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    ScopedFd reportRead(reportPipe[0]);
    ScopedFd reportWrite(reportPipe[1]);
    plan.reportFd = reportWrite.Get();

    pid_t child = fork();
    if (child < 0) {
        APPLOG_RETURN_CODE_MSG('E', "fork", PROCESS_API_ERROR_UNKNOWN, "%s", strerror(errno));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    // runChild does not return, so the child never reaches the parent's code below or the
    // destructors of the objects copied by the fork.
    if (child == 0) {
        runChild(plan);
    }

    // The parent's own write end has to go before the reports are read; while it is open, read
    // would never see end of file and Launch would hang.
    reportWrite.Reset(-1);
    // Only the middle process is collected here, and it ends right after its fork. Waiting before
    // reading cannot block on the pipe, as a report is far smaller than what a pipe holds.
    // processId stays 0, so the caller has no handle on a detached program.
    if (plan.detach) {
        int status = 0;
        pid_t waited;
        do {
            waited = waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            APPLOG_DEBUG('E', "Intermediate process %d of a detached launch: waitpid %d, status 0x%x",
                         static_cast<int>(child), static_cast<int>(waited),
                         static_cast<unsigned int>(status));
        }
    } else {
        attributes.processId = static_cast<uint32_t>(child);
    }
    // Holds the caller until the program has replaced the child or the child has ended, not until
    // the program is done. The plan's strings are still needed here for the messages.
    logChildReports(reportRead.Get(), plan);
    return 0;
}

// Waits for a child in one of two ways: blocking if there is neither limit nor cancel event,
// otherwise polling about every 20 ms. The child is collected only if it ended; after a timeout or
// a cancel it goes on running, and the caller decides whether to call Terminate.
long CProcessApi::WaitForProcess(int processId, uint32_t& exitCode, CCEvent* cancelEvent, bool /*unused*/,
                                 uint32_t limitMs)
{
    // Stays 1 on every path that does not see a normal exit, so a caller that ignores the result
    // does not take the child for successful.
    exitCode = 1;
    // waitpid reads 0 and -1 as "any child"; only a real child is waited for.
    if (processId <= 0) {
        APPLOG_RETURN_CODE('E', "CProcessApi::WaitForProcess", PROCESS_API_ERROR_BAD_PARAMETER);
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    int status = -1;
    // ResetWaitTimer has no effect on this path, as the clock is never looked at.
    if (cancelEvent == nullptr && limitMs == kNoLimit) {
        pid_t waited;
        do {
            waited = waitpid(processId, &status, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited < 0) {
            APPLOG_RETURN_CODE_MSG('E', "waitpid", PROCESS_API_ERROR_UNKNOWN, "%s", strerror(errno));
            return PROCESS_API_ERROR_UNKNOWN;
        }
        return judgeStatus(status, exitCode);
    }

    {
        // Only the clock restarts: a limit suspended beforehand stays suspended.
        CManualLockGuard guard(m_waitLock);
        m_waitStartMs = GetCurrentTimeMillis();
    }
    for (;;) {
        {
            // The lock covers just the check and is free during the sleep, so ResetWaitTimer can
            // step in between passes. The limit is tested before the child, so a limit of 0 times
            // out without looking at it.
            CManualLockGuard guard(m_waitLock);
            if (limitMs != kNoLimit && !m_bWaitLimitSuspended &&
                GetCurrentTimeMillis() - m_waitStartMs >= limitMs) {
                return judgeStatus(-1, exitCode);
            }
        }
        // With WNOHANG, 0 means the child is still running. An interrupted call is treated the
        // same way and tried again on the next pass.
        pid_t waited = waitpid(processId, &status, WNOHANG);
        if (waited < 0 && errno != EINTR) {
            APPLOG_RETURN_CODE_MSG('E', "waitpid", PROCESS_API_ERROR_UNKNOWN, "waitpid failed: %s",
                                   strerror(errno));
            return PROCESS_API_ERROR_UNKNOWN;
        }
        if (waited > 0) {
            return judgeStatus(status, exitCode);
        }
        if (cancelEvent == nullptr) {
            milliseconds_sleep(kPollMs, false);
            continue;
        }
        // Doubles as the pause between polls, so a cancel is noticed at once instead of after a
        // sleep. A timeout here only means that 20 ms have passed.
        long rc = cancelEvent->WaitEvent(kPollMs, true, false);
        if (rc == EVENT_ERROR_WAIT_TIMEOUT) {
            continue;
        }
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CCEvent::WaitEvent", rc);
            return PROCESS_API_ERROR_UNKNOWN;
        }
        // The wait consumed the signal; the caller and its other waits still see it set.
        cancelEvent->SetEvent(true);
        return PROCESS_API_ERROR_WAIT_INTERRUPTED;
    }
}

// Restarts the limit of a running wait from now and sets whether it counts at all. With a limit of
// 5000 ms, a call with false after 4000 ms moves the timeout to about 9000 ms from the start.
// After a suspension, calling with false gives the full limit again.
void CProcessApi::ResetWaitTimer(bool suspend)
{
    CManualLockGuard guard(m_waitLock);
    m_bWaitLimitSuspended = suspend;
    m_waitStartMs = GetCurrentTimeMillis();
}

// Asks with SIGTERM, polls for up to kTerminateGraceMs, then uses SIGKILL. Blocks the caller
// meanwhile, and discards the exit status, so WaitForProcess cannot fetch it afterwards.
long CProcessApi::Terminate(int processId)
{
    // kill reads 0 and negative ids as whole process groups.
    if (processId <= 0) {
        APPLOG_RETURN_CODE('E', "CProcessApi::Terminate", PROCESS_API_ERROR_BAD_PARAMETER);
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    if (kill(processId, SIGTERM) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "kill", PROCESS_API_ERROR_UNKNOWN, "%d: %s", processId, strerror(errno));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    // A program that ignores SIGTERM must not hold the caller's thread for
    // good: after a grace period it is killed, and reaped either way.
    const uint32_t startMs = GetCurrentTimeMillis();
    for (;;) {
        pid_t waited = waitpid(processId, nullptr, WNOHANG);
        // Ends on a collected child and also on an error such as ECHILD, which says there is no
        // child of this process to wait for. Only 0 and an interrupted call keep the loop going.
        if (waited != 0 && !(waited < 0 && errno == EINTR)) {
            return 0;
        }
        if (GetCurrentTimeMillis() - startMs >= kTerminateGraceMs) {
            break;
        }
        milliseconds_sleep(kPollMs, false);
    }
    APPLOG_DEBUG('W', "Process %d did not end on SIGTERM within %u ms; killing it", processId,
                 kTerminateGraceMs);
    // ESRCH means the process ended between the last poll and this call, which is the outcome
    // wanted, so it goes on to the final waitpid.
    if (kill(processId, SIGKILL) != 0 && errno != ESRCH) {
        APPLOG_RETURN_CODE_MSG('E', "kill", PROCESS_API_ERROR_UNKNOWN, "%d: %s", processId, strerror(errno));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    pid_t waited;
    do {
        waited = waitpid(processId, nullptr, 0);
    } while (waited < 0 && errno == EINTR);
    return 0;
}

// Returns 0 while the child runs. Finding it ended also collects it: the exit status is gone, and
// a later WaitForProcess for that id fails. Works for children of this process only;
// ProcessIsAlive reads the process record instead and collects nothing.
long CProcessApi::IsRunning(int processId)
{
    if (processId <= 0) {
        APPLOG_RETURN_CODE('E', "CProcessApi::IsRunning", PROCESS_API_ERROR_BAD_PARAMETER);
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    int status = 0;
    pid_t waited = waitpid(processId, &status, WNOHANG);
    if (waited == 0) {
        return 0;
    }
    if (waited > 0) {
        return PROCESS_API_ERROR_NOTRUNNING;
    }
    APPLOG_RETURN_CODE_MSG('E', "waitpid", PROCESS_API_ERROR_UNKNOWN, "%d: %s", processId, strerror(errno));
    return PROCESS_API_ERROR_UNKNOWN;
}

// Puts text into a memory file whose descriptor can be passed as standardInputFd, keeping it off
// the command line and out of the environment. On success the caller owns the descriptor and has
// to close it, as Launch does not; on failure fd is -1.
long CProcessApi::MakePrivateInput(const std::string& text, int& fd)
{
    fd = -1;
    ScopedFd input(Platform::CreateMemoryFile("input", false));
    if (input.Get() < 0) {
        APPLOG_RETURN_CODE_MSG('E', "CreateMemoryFile", PROCESS_API_ERROR_UNKNOWN, "%s", strerror(errno));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    // Order matters: the text is written before the file is sealed, and the offset is put back
    // last. The child shares that offset, so after writing 5 bytes without the lseek it would
    // start at 5 and read nothing.
    if (!WriteAll(input.Get(), text.data(), text.size()) || Platform::SealMemoryFile(input.Get()) != 0 ||
        lseek(input.Get(), 0, SEEK_SET) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "write", PROCESS_API_ERROR_UNKNOWN, "private input: %s", strerror(errno));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    fd = input.Release();
    return 0;
}

int CProcessApi::GetCurrentProcessId() { return static_cast<int>(getpid()); }

long CProcessApi::SetThreadPriority(int& priority)
{
    errno = 0;
    int old = getpriority(PRIO_PROCESS, 0);
    if (old == -1) {
        APPLOG_RETURN_CODE_MSG('E', "getpriority", PROCESS_API_ERROR_GET_THREAD_PRIORITY_FAILED, "%s",
                               strerror(errno));
        return PROCESS_API_ERROR_GET_THREAD_PRIORITY_FAILED;
    }
    if (setpriority(PRIO_PROCESS, 0, priority) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "setpriority", PROCESS_API_ERROR_SET_THREAD_PRIORITY_FAILED, "%s",
                               strerror(errno));
        return PROCESS_API_ERROR_SET_THREAD_PRIORITY_FAILED;
    }
    // Hands back the old value in the same variable, so a second call with it restores the earlier
    // priority. On failure the variable is unchanged.
    priority = old;
    return 0;
}

// The text comes from the record's comm field, the command name, and is cut to fit size. Callers
// that need the executable's full path need ReadProcessExecutablePath, as used further down.
long CProcessApi::GetProcessPathName(int processId, char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    kinfo_proc record;
    memset(&record, 0, sizeof(record));
    if (processId <= 0 || ReadProcessRecord(processId, record) != 0 || record.comm[0] == '\0') {
        return PROCESS_API_ERROR_PROCESS_NOT_FOUND;
    }
    safe_strlcpyA(buffer, record.comm, size);
    return 0;
}

// Allocates with calloc so that the result can be released with free. On failure *info is not
// touched, so the caller must go by the return value.
bool CProcessApi::GetProcessInfo(kinfo_proc** info, int processId)
{
    if (info == nullptr || processId <= 0) {
        return false;
    }
    ProcessListPtr record(static_cast<kinfo_proc*>(calloc(1, sizeof(kinfo_proc))));
    if (record == nullptr || ReadProcessRecord(processId, *record) != 0) {
        return false;
    }
    *info = record.release();  // the caller frees it
    return true;
}

bool CProcessApi::ProcessIsAlive(int processId)
{
    kinfo_proc record;
    memset(&record, 0, sizeof(record));
    if (processId <= 0 || ReadProcessRecord(processId, record) != 0) {
        return false;
    }
    // Other states give false, so a process that has ended but has not been collected yet does not
    // count as alive, although its record still exists.
    return record.state == PROC_STATE_CREATED || record.state == PROC_STATE_RUNNABLE ||
           record.state == PROC_STATE_SLEEPING;
}

// Finds the WebKit networking process that works for the given browser or for this process itself,
// and returns its id, or 0 if there is none or a step fails. The system function that links the
// two is looked up at run time.
int CProcessApi::GetWebKitProcessForBrowser(int browserProcessId)
{
    typedef pid_t (*ResponsibleForFunc)(pid_t);
    CHModuleMgr quarantine;
    // Quiet: the failure is logged once, here.
    long rc = quarantine.STLoadLibrary(kQuarantineLibrary, true);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CHModuleMgr::STLoadLibrary", rc, "%s", kQuarantineLibrary);
        return 0;
    }
    // A missing symbol is logged by the holder.
    void* address = nullptr;
    if (quarantine.STGetProcAddress(address, kResponsibleForSymbol) != 0) {
        return 0;
    }
    // Usable only while quarantine holds the library, which it does until this function returns.
    ResponsibleForFunc responsibleFor = reinterpret_cast<ResponsibleForFunc>(address);

    kinfo_proc* listed = nullptr;
    size_t count = 0;
    int error = GetBSDProcessList(&listed, &count);
    // Takes over the list before the error is tested, so it is released on each way out.
    ProcessListPtr processes(listed);
    if (error != 0) {
        APPLOG_RETURN_CODE('E', "GetBSDProcessList", error);
        return 0;
    }
    int found = 0;
    for (size_t i = 0; i < count && found == 0; ++i) {
        const kinfo_proc& process = processes.get()[i];
        std::string path;
        // Cheap test first: the command name must occur in the known path, so "com.apple.WebKit"
        // passes and "launchd" does not. An empty name is excluded because strstr finds it in any
        // text. The costlier path lookup then decides by exact match.
        if (process.comm[0] == '\0' || strstr(kWebKitNetworkingPath, process.comm) == nullptr ||
            ReadProcessExecutablePath(process.pid, path) != 0 || path != kWebKitNetworkingPath) {
            continue;
        }
        pid_t responsible = responsibleFor(process.pid);
        if (responsible < 1) {
            APPLOG_DEBUG(
                'E', "Couldn't get the process responsible for WebKit process with path %s and PID %d[%d-%s]",
                path.c_str(), static_cast<int>(process.pid), errno, strerror(errno));
        } else if (responsible == browserProcessId || responsible == getpid()) {
            found = process.pid;
        }
    }
    return found;
}

// Kills each process whose executable path equals the given path in full; a bare program name does
// not match. There is no SIGTERM first, so the programs get no chance to clean up.
long CProcessApi::TerminateProcessByName(const char* path, unsigned long& count)
{
    count = 0;
    if (path == nullptr) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    kinfo_proc* listed = nullptr;
    size_t total = 0;
    int error = GetBSDProcessList(&listed, &total);
    ProcessListPtr processes(listed);
    if (error != 0) {
        APPLOG_RETURN_CODE('E', "GetBSDProcessList", error);
        return PROCESS_API_ERROR_ENUM_FAILED;
    }
    long result = 0;
    for (size_t i = 0; i < total; ++i) {
        pid_t pid = processes.get()[i].pid;
        std::string executable;
        if (pid < 1 || ReadProcessExecutablePath(pid, executable) != 0 || executable != path) {
            continue;
        }
        if (kill(pid, SIGKILL) != 0) {
            APPLOG_RETURN_CODE_MSG('E', "kill", PROCESS_API_ERROR_TERMINATE_FAILED, "%d: %s",
                                   static_cast<int>(pid), strerror(errno));
            // One failure does not stop the rest. If three processes match and one cannot be
            // killed, count is 2 and this error is returned, so the caller should look at both.
            result = PROCESS_API_ERROR_TERMINATE_FAILED;
            continue;
        }
        pid_t waited;
        do {
            // Collects the process if it is a child of this one. For others waitpid fails at once
            // with ECHILD, so count says how many were sent the signal, not how many are known to
            // have ended.
            waited = waitpid(pid, nullptr, 0);
        } while (waited < 0 && errno == EINTR);
        ++count;
    }
    return result;
}
