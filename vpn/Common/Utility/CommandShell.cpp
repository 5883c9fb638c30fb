/*
 * Runs a command through a pipe and hands its output on as a string, a file or a list of lines.
 * The Execute forms all end in the one taking a command and an ostream, which copies the output in
 * chunks and then closes the pipe to learn how the command ended. The string and line forms hold
 * the whole output in memory, while the file form writes straight through. m_exitStatus and
 * m_outputComplete describe the latest run, and the second tells callers whether there is output
 * worth using despite an error code.
 */
#include "Common/Utility/CommandShell.h"

#include <sys/wait.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/FilePtr.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"

namespace {
const size_t kChunkSize = 1024;
}  // namespace

CCommandShell::CCommandShell() : m_exitStatus(-1), m_outputComplete(false) {}

CCommandShell::CCommandShell(const char* commandLine)
    : m_commandLine(commandLine != nullptr ? commandLine : ""), m_exitStatus(-1), m_outputComplete(false)
{}

CCommandShell::~CCommandShell() {}

long CCommandShell::Execute(std::string& output)
{
    if (m_commandLine.empty()) {
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    std::ostringstream stream;
    long rc = Execute(m_commandLine.c_str(), stream);
    output = stream.str();
    return rc;
}

long CCommandShell::Execute(std::ofstream& output)
{
    if (m_commandLine.empty()) {
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    return Execute(m_commandLine.c_str(), output);
}

long CCommandShell::Execute(const char* command, std::ostream& output)
{
    // Reset first, so that a run that fails early does not show the result of the run before it.
    m_exitStatus = -1;
    m_outputComplete = false;
    // "e": a program launched meanwhile from another thread must not inherit the pipe.
    PipePtr pipe(popen(command, "re"));
    if (pipe == nullptr) {
        int err = errno;
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, 'E', "popen", static_cast<unsigned int>(err),
                               strerror(err), nullptr);
        return GLOBAL_ERROR_UNEXPECTED;
    }

    long rc = 0;
    char chunk[kChunkSize];
    size_t count;
    do {
        count = fread(chunk, 1, sizeof(chunk), pipe.get());
        // A short read means end or error. An output of 2500 bytes arrives as 1024, 1024 and 452;
        // one of exactly 2048 needs a third read that returns 0.
        output.write(chunk, static_cast<std::streamsize>(count));
    } while (count == sizeof(chunk));
    if (ferror(pipe.get()) != 0) {
        int err = errno;
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, 'E', "fread", static_cast<unsigned int>(err),
                               strerror(err), nullptr);
        rc = GLOBAL_ERROR_UNEXPECTED;
    }

    // Closing also waits for the command to end, so it is done after a read error too.
    int status = CloseStream(pipe);
    if (status == -1) {
        int err = errno;
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, 'E', "pclose",
                               static_cast<unsigned int>(err), strerror(err), nullptr);
        return rc;
    }
    if (rc != 0) {
        return rc;
    }
    // Set before the exit status is judged, so that the lines of a command that failed still reach
    // the caller.
    m_outputComplete = true;
    // A command that exits with 3 gives 3; one killed by signal 9 gives 137.
    m_exitStatus =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // A command that ran but failed is a failure, though its output is kept.
    if (m_exitStatus != 0) {
        APPLOG_RETURN_CODE_MSG('W', "pclose", GLOBAL_ERROR_UNEXPECTED, "Command '%s' ended with status %d",
                               command, m_exitStatus);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long CCommandShell::Execute(std::list<std::string>& lines) { return Execute(m_commandLine.c_str(), lines); }

long CCommandShell::Execute(const char* command, std::list<std::string>& lines)
{
    if (command == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::ostringstream stream;
    long rc = Execute(command, stream);
    // Depends on the output and not on rc, which is also nonzero for a complete run with a failing
    // status. Otherwise the list stays as it was.
    if (m_outputComplete) {
        ExtractLines(stream.str(), lines);
    }
    return rc;
}

void CCommandShell::ExtractLines(const std::string& text, std::list<std::string>& lines)
{
    size_t start = 0;
    for (;;) {
        // Empty lines are kept: "a\n\nb\n" gives "a", an empty string and "b".
        size_t feed = text.find('\n', start);
        if (feed == std::string::npos) {
            return;
        }
        std::string line = text.substr(start, feed - start);
        size_t carriageReturn = line.find('\r');
        if (carriageReturn != std::string::npos) {
            line.erase(carriageReturn);
        }
        lines.push_back(line);
        start = feed + 1;
    }
}

long CCommandShell::ExecuteAndLogResults()
{
    uint32_t started = GetCurrentTimeMillis();
    std::list<std::string> lines;
    long rc = Execute(lines);
    if (!m_outputComplete) {
        return rc;
    }
    std::string joined;
    for (const std::string& line : lines) {
        joined.append(line).append("\n");
    }
    // Unsigned subtraction stays right across one wrap of the 32-bit value: from 4294967290 to 10
    // is 16 ms.
    uint32_t elapsed = GetCurrentTimeMillis() - started;
    APPLOG_DEBUG('I', "Command '%s' took %u ms. Output: %s", m_commandLine.c_str(), elapsed, joined.c_str());
    return rc;
}
