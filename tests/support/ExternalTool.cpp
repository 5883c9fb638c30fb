/*
 * Runs outside programs with files as their standard streams. Run writes the input into a fresh
 * directory, spawns the program, waits for it and reads the output file back. RunMany joins its
 * commands into one shell script and hands that to Run, collecting output and status from numbered
 * files. When no program could be started, the result keeps its initial exit status of -1 and
 * empty output.
 */
#include "support/ExternalTool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"

extern char** environ;

namespace judge {

namespace {

std::string MakeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/judge.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        return std::string();
    }
    return std::string(buffer.data());
}

}  // namespace

Result Run(const std::vector<std::string>& argv, const std::string& input)
{
    Result result;
    std::string dir = MakeTempDir();
    if (dir.empty() || argv.empty()) {
        return result;
    }
    std::string inPath = dir + "/in";
    std::string outPath = dir + "/out";
    {
        // The stream is closed at the end of this block, so the whole input is on disk before the
        // child opens the file.
        std::ofstream in(inPath, std::ios::binary);
        in.write(input.data(), static_cast<std::streamsize>(input.size()));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With files in place of pipes, a child that writes much output before reading its input
    // cannot block against this process.
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> args;
    for (const std::string& a : argv) {
        // These pointers point into argv's own strings, so argv must stay unchanged until the
        // spawn has returned.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        int status = 0;
        // A child killed by a signal leaves -1 in place, but what it wrote before that is still
        // collected below.
        if (testproc::Reap(pid, status) && WIFEXITED(status)) {
            result.exitStatus = WEXITSTATUS(status);
        }
        std::ifstream out(outPath, std::ios::binary);
        std::ostringstream collected;
        collected << out.rdbuf();
        result.out = collected.str();
    }
    unlink(inPath.c_str());
    unlink(outPath.c_str());
    rmdir(dir.c_str());
    return result;
}

namespace {

std::string ShellQuote(const std::string& arg)
{
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + "'";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream collected;
    collected << in.rdbuf();
    return collected.str();
}

}  // namespace

std::vector<Result> RunMany(const std::vector<std::vector<std::string>>& argvs,
                            const std::vector<std::string>& inputs)
{
    std::vector<Result> results(inputs.size());
    std::string dir = MakeTempDir();
    if (dir.empty() || argvs.size() != inputs.size()) {
        return results;
    }
    std::string script;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string base = dir + "/" + std::to_string(i);
        // The temporary stream is closed at the end of this statement, so the input is complete
        // before the shell starts.
        std::ofstream(base + ".in", std::ios::binary)
            .write(inputs[i].data(), static_cast<std::streamsize>(inputs[i].size()));
        for (const std::string& a : argvs[i]) {
            script += ShellQuote(a) + " ";
        }
        // Each command gets a line of its own, so one that fails does not stop the next. Its
        // status must be echoed right after it, before $? changes.
        script += "<" + ShellQuote(base + ".in") + " >" + ShellQuote(base + ".out") +
                  " 2>/dev/null; echo $? >" + ShellQuote(base + ".rc") + "\n";
    }
    Run({"sh", "-c", script}, std::string());
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string base = dir + "/" + std::to_string(i);
        results[i].out = ReadFile(base + ".out");
        std::string rc = ReadFile(base + ".rc");
        // No status text means the shell did not get as far as this command. A command killed by a
        // signal shows here as 128 plus the signal number, such as 137 for SIGKILL, where Run
        // would give -1.
        results[i].exitStatus = rc.empty() ? -1 : std::atoi(rc.c_str());
        unlink((base + ".in").c_str());
        unlink((base + ".out").c_str());
        unlink((base + ".rc").c_str());
    }
    rmdir(dir.c_str());
    return results;
}

bool Available(const std::string& program)
{
    // The first argument after the script becomes $0, so the program name reaches the shell as
    // data and needs no quoting.
    Result r = Run({"sh", "-c", "command -v \"$0\" >/dev/null", program}, std::string());
    return r.exitStatus == 0;
}

std::string Python()
{
    if (access("/usr/bin/python3", X_OK) == 0) {
        return "/usr/bin/python3";
    }
    return "python3";
}

}  // namespace judge
