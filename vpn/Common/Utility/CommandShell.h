#pragma once
// Runs one shell command line through /bin/sh (popen) and captures what it
// writes to its standard output; standard error is not captured.
//
// The line is interpreted by the shell: never build it from outside input
// (gateway data, user answers, file contents). Anything that carries such
// input goes through CProcessApi's argument-vector launch instead.
//
// No shared state; each call blocks its thread until the command has ended.

#include <fstream>
#include <list>
#include <ostream>
#include <string>

class CCommandShell {
public:
    CCommandShell();
    explicit CCommandShell(const char* commandLine);
    virtual ~CCommandShell();

    // Each form returns 0 when the command ran and exited with status 0.
    // A command that ran but exited otherwise (or was killed) gives
    // GLOBAL_ERROR_UNEXPECTED with its output still delivered, and
    // GetExitStatus says how it ended. A command that could not be started
    // or read also gives GLOBAL_ERROR_UNEXPECTED, with no output.

    // GLOBAL_ERROR_NOT_INITIALIZED (output untouched) for an empty command
    // line; otherwise output becomes everything captured.
    long Execute(std::string& output);
    // GLOBAL_ERROR_NOT_INITIALIZED for an empty command line.
    long Execute(std::ofstream& output);
    // The core: runs command, writing its output to the stream byte for byte.
    long Execute(const char* command, std::ostream& output);
    // Runs the stored line (an empty one runs the empty command) and appends
    // the output's line-feed-terminated lines to the list.
    long Execute(std::list<std::string>& lines);
    // GLOBAL_ERROR_BAD_PARAMETER for a null command.
    long Execute(const char* command, std::list<std::string>& lines);

    // Appends each line-feed-terminated line of text, cut at its first
    // carriage return; text after the last line feed is dropped.
    static void ExtractLines(const std::string& text, std::list<std::string>& lines);

    // Runs the stored line and logs its output and the time it took.
    long ExecuteAndLogResults();

    // How the last command ended: its exit status, 128 + the signal number
    // when a signal ended it, -1 when none has run or it could not be started.
    int GetExitStatus() const { return m_exitStatus; }

private:
    std::string m_commandLine;
    int m_exitStatus;
    bool m_outputComplete;  // the last run's output was read to its end
};
