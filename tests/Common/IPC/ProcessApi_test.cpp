// The process launcher with real programs: exit statuses, waits with limits
// and cancel events, detached launches, launches as another user, verified
// launches whose file changes after the check, and what a launched program
// inherits.

#include "Common/IPC/ProcessApi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/IPC/AcceptedSocketInfo.h"
#include "Common/IPC/CEvent.h"
#include "Common/IPC/TcpListenTransport.h"
#include "CommonCrypt/IVerifyFileSignature.h"
#include "include/ResultCodes.h"
#include "support/AddressText.h"
#include "support/CapturingLogger.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/ScopedExecutionContext.h"
#include "support/ScopedTempDir.h"
#include "support/ThreadProbe.h"
#include "support/WaitFor.h"

namespace {

typedef CProcessApi::ProcessAttributes Attributes;

// Launches and waits without limit; the exit status, or -1 when either failed.
int RunToEnd(CProcessApi& api, Attributes& attributes, std::vector<const char*> arguments)
{
    if (api.Launch(attributes, arguments) != 0) {
        return -1;
    }
    uint32_t exitCode = 0;
    long rc =
        api.WaitForProcess(static_cast<int>(attributes.processId), exitCode, nullptr, false, 0xFFFFFFFF);
    return rc == 0 ? static_cast<int>(exitCode) : -1;
}

int RunToEnd(std::vector<const char*> arguments)
{
    CProcessApi api;
    Attributes attributes;
    return RunToEnd(api, attributes, arguments);
}

// Sends this process's standard output (and so a launched child's) to a
// file while it lives. Tests using it run on one thread.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::string& path)
    {
        fflush(stdout);
        m_saved = dup(1);
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(file, 1);
        close(file);
    }
    ~StdoutToFile()
    {
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    int m_saved;
};

// A verifier that accepts a file holding the line "#SIGNED" and remembers
// what it was asked. afterCheck runs once the contents were judged: the
// moment an attacker would swap the file.
class TestVerifier : public IVerifyFileSignature {
public:
    long IsValid(const char* path, const char* signer, uint64_t validFrom, const char* expectedName,
                 const char* version) override
    {
        std::list<std::string> signers;
        if (signer != nullptr) {
            signers.emplace_back(signer);
        }
        return IsValid(path, signers, validFrom, expectedName, version);
    }
    long IsValid(const char* path, const std::list<std::string>& signers, uint64_t validFrom,
                 const char* expectedName, const char* version) override
    {
        ++calls;
        seenContents = ReadFileBytes(path);
        seenSigners.assign(signers.begin(), signers.end());
        seenValidFrom = validFrom;
        seenExpectedName = expectedName != nullptr ? expectedName : "(null)";
        seenVersion = version != nullptr ? version : "(null)";
        long rc = (acceptAll || seenContents.find("\n#SIGNED\n") != std::string::npos)
                      ? 0
                      : CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
        if (afterCheck) {
            afterCheck();
        }
        return rc;
    }
    long GetTimestamp(const char*, uint64_t& timestamp) override
    {
        timestamp = 0;
        return VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED;
    }

    bool acceptAll = false;
    std::function<void()> afterCheck;
    int calls = 0;
    std::string seenContents;
    std::vector<std::string> seenSigners;
    uint64_t seenValidFrom = 0;
    std::string seenExpectedName;
    std::string seenVersion;
};

bool WriteScript(const std::string& path, const std::string& text, mode_t mode = 0755)
{
    return WriteFileBytes(path, text) && chmod(path.c_str(), mode) == 0;
}

// Puts new contents under the name by renaming a new file over it.
void ReplaceByRename(const std::string& path, const std::string& text)
{
    std::string temporary = path + ".new";
    WriteScript(temporary, text);
    rename(temporary.c_str(), path.c_str());
}

// Rewrites the same file in place.
void RewriteInPlace(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "r+");
    if (file != nullptr) {
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }
}

// Shell text that waits until the file exists, or gives up after about a
// minute so that a failed test leaves nothing running.
std::string WaitForFile(const std::string& path)
{
    return "i=0; while [ ! -e " + path + " ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done; ";
}

// A child that is certainly gone: its id is free.
pid_t ReapedChildId()
{
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

TEST(ProcessApiTest, ExitStatusOfTheProgramOrOfTheFailedStart)
{
    ScopedTempDir dir;
    std::string notExecutable = dir.file("not-executable");
    ASSERT_TRUE(WriteScript(notExecutable, "#!/bin/sh\nexit 0\n", 0644));
    const struct {
        std::vector<const char*> arguments;
        int exitCode;
    } cases[] = {
        {{"/bin/sh", "-c", "exit 7"}, 7}, {{"sh", "-c", "exit 3"}, 3},  // found in PATH
        {{"/nonexistent/program"}, 238},  {{"no-such-program-anywhere"}, 238},
        {{notExecutable.c_str()}, 239},   {{dir.path().c_str()}, 239},  // a directory
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.exitCode, RunToEnd(c.arguments)) << c.arguments[0];
    }
}

TEST(ProcessApiTest, PathPrefixWorkingDirectoryAndEnvironment)
{
    ScopedTempDir dir;
    ScopedEnv env;
    env.Set("VPN_TEST_INHERITED", "kept");
    env.Set("VPN_TEST_REPLACED", "old");
    env.Set("VPN_TEST_REMOVED", "gone");
    const char* added[] = {"VPN_TEST_ADDED=a b", "VPN_TEST_REPLACED=new", "VPN_TEST_REMOVED", nullptr};

    CProcessApi api;
    Attributes attributes;
    attributes.pPathPrefix = "/bin";
    attributes.pWorkingDirectory = dir.path().c_str();
    attributes.ppEnvironment = added;
    ASSERT_EQ(0, RunToEnd(api, attributes,
                          {"sh", "-c",
                           "pwd > out; echo \"$VPN_TEST_INHERITED|$VPN_TEST_ADDED|$VPN_TEST_REPLACED|"
                           "${VPN_TEST_REMOVED-unset}\" >> out"}));
    EXPECT_EQ(dir.path() + "\nkept|a b|new|unset\n", ReadFileBytes(dir.file("out")));

    // A working directory that cannot be entered is only logged.
    ScopedLogCapture capture;
    attributes = Attributes();
    attributes.pWorkingDirectory = "/nonexistent/directory";
    EXPECT_EQ(0, RunToEnd(api, attributes, {"/bin/sh", "-c", "exit 0"}));
    EXPECT_TRUE(capture.logger().Contains("/nonexistent/directory"));
}

TEST(ProcessApiTest, RefusedLaunchesStartNothing)
{
    ScopedTempDir dir;
    std::string marker = "touch " + dir.file("started");
    CProcessApi api;
    Attributes attributes;
    attributes.processId = 77;

    std::vector<const char*> empty;
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, api.Launch(attributes, empty));
    EXPECT_EQ(0u, attributes.processId);
    std::vector<const char*> nullProgram = {nullptr};
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, api.Launch(attributes, nullProgram));

    // Run as another user, but no user named: not run as this process's user instead.
    attributes.bRunAsUser = true;
    std::vector<const char*> arguments = {"/bin/sh", "-c", marker.c_str()};
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, api.Launch(attributes, arguments));
    attributes.pUserName = "";
    arguments.pop_back();
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, api.Launch(attributes, arguments));

    // A check asked for, but no verifier to make it.
    attributes = Attributes();
    attributes.bVerify = true;
    arguments.pop_back();
    EXPECT_EQ(PROCESS_API_ERROR_BAD_HANDLE, api.Launch(attributes, arguments));
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, api.SetVerifyFileSignature(nullptr));
    // A program handed over as a descriptor is not one the check copies.
    attributes.programFd = STDIN_FILENO;
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, api.Launch(attributes, arguments));

    EXPECT_FALSE(std::filesystem::exists(dir.file("started")));
}

// A program handed over as an open descriptor runs as it was when opened,
// whatever lies at its path by the launch; the descriptor stays the caller's.
TEST(ProcessApiTest, ProgramDescriptorRunsTheOpenedFile)
{
    ScopedTempDir dir;
    const std::string program = dir.file("program");
    auto script = [&](const std::string& label) {
        return "#!/bin/sh\necho " + label + " $# >> " + dir.file("ran") + "\n";
    };
    ASSERT_TRUE(WriteScript(program, script("opened")));
    const int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ReplaceByRename(program, script("swapped"));

    CProcessApi api;
    Attributes attributes;
    attributes.programFd = fd;
    EXPECT_EQ(0, RunToEnd(api, attributes, {program.c_str(), "one"}));
    EXPECT_EQ("opened 1\n", ReadFileBytes(dir.file("ran")));
    EXPECT_EQ(0, close(fd)) << "the launch left the descriptor open";
}

TEST(ProcessApiTest, VariableArgumentFormStopsAtTheNull)
{
    ScopedTempDir dir;
    std::string script = "echo \"$0 $1 $#\" > " + dir.file("out");
    CProcessApi api;
    Attributes attributes;
    ASSERT_EQ(0, api.Launch(attributes, "/bin/sh", "-c", script.c_str(), "zero", "one", nullptr, "ignored"));
    uint32_t exitCode = 1;
    ASSERT_EQ(
        0, api.WaitForProcess(static_cast<int>(attributes.processId), exitCode, nullptr, false, 0xFFFFFFFF));
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ("zero one 1\n", ReadFileBytes(dir.file("out")));

    // The vector form appends the terminating null to the caller's vector.
    std::vector<const char*> arguments = {"/bin/sh", "-c", "exit 0"};
    ASSERT_EQ(0, RunToEnd(api, attributes, arguments));
}

TEST(ProcessApiTest, LimitEndsTheWaitButNotTheProgram)
{
    CProcessApi api;
    Attributes attributes;
    std::vector<const char*> arguments = {"/bin/sleep", "30"};
    ASSERT_EQ(0, api.Launch(attributes, arguments));
    int pid = static_cast<int>(attributes.processId);
    uint32_t exitCode = 0;
    EXPECT_EQ(PROCESS_API_ERROR_WAIT_TIMEOUT, api.WaitForProcess(pid, exitCode, nullptr, false, 100));
    EXPECT_EQ(1u, exitCode);
    EXPECT_EQ(0, api.IsRunning(pid));

    EXPECT_EQ(0, api.Terminate(pid));
    // Reaped by Terminate: no such child any more.
    EXPECT_EQ(PROCESS_API_ERROR_UNKNOWN, api.IsRunning(pid));
    EXPECT_EQ(PROCESS_API_ERROR_UNKNOWN, api.Terminate(static_cast<int>(ReapedChildId())));
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, api.Terminate(0));
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, api.WaitForProcess(-1, exitCode, nullptr, false, 100));
}

// A program that ignores SIGTERM is killed after the grace period and
// reaped, so the caller's thread does not wait for it for good.
TEST(ProcessApiTest, TerminateEndsAProgramThatIgnoresTheRequest)
{
    ScopedTempDir dir;
    const std::string script = "trap '' TERM; : > " + dir.file("trapped") + "; exec sleep 600";
    CProcessApi api;
    Attributes attributes;
    std::vector<const char*> arguments = {"/bin/sh", "-c", script.c_str()};
    ASSERT_EQ(0, api.Launch(attributes, arguments));
    int pid = static_cast<int>(attributes.processId);
    ASSERT_TRUE(testwait::WaitUntil([&] { return std::filesystem::exists(dir.file("trapped")); }));

    std::atomic<bool> done{false};
    long rc = -1;
    std::thread terminator([&] {
        rc = api.Terminate(pid);
        done = true;
    });
    const bool ended = testwait::WaitUntil([&] { return done.load(); });
    if (!ended) {
        kill(pid, SIGKILL);  // lets the blocked call return
    }
    terminator.join();
    EXPECT_TRUE(ended) << "Terminate waited for a program that ignores SIGTERM";
    EXPECT_EQ(0, rc);
    // Reaped: no such child any more.
    EXPECT_EQ(PROCESS_API_ERROR_UNKNOWN, api.IsRunning(pid));
}

TEST(ProcessApiTest, IsRunningReportsTheEndOnce)
{
    CProcessApi api;
    Attributes attributes;
    std::vector<const char*> arguments = {"/bin/sh", "-c", "exit 0"};
    ASSERT_EQ(0, api.Launch(attributes, arguments));
    int pid = static_cast<int>(attributes.processId);
    long rc = 0;
    ASSERT_TRUE(testwait::WaitUntil([&] { return (rc = api.IsRunning(pid)) != 0; }));
    EXPECT_EQ(PROCESS_API_ERROR_NOTRUNNING, rc);
}

TEST(ProcessApiTest, ChildKilledBySignalCountsAsTimeOut)
{
    CProcessApi api;
    Attributes attributes;
    std::vector<const char*> arguments = {"/bin/sh", "-c", "kill -9 $$"};
    ASSERT_EQ(0, api.Launch(attributes, arguments));
    uint32_t exitCode = 0;
    EXPECT_EQ(PROCESS_API_ERROR_WAIT_TIMEOUT, api.WaitForProcess(static_cast<int>(attributes.processId),
                                                                 exitCode, nullptr, false, 0xFFFFFFFF));
}

TEST(ProcessApiTest, CancelEventInterruptsTheWaitAndStaysSet)
{
    long rc = -1;
    CCEvent cancel(rc, -1, CCEvent::EVENT_HANDLE_NONE, "cancel");
    ASSERT_EQ(0, rc);
    CProcessApi api;
    Attributes attributes;
    std::vector<const char*> arguments = {"/bin/sleep", "30"};
    ASSERT_EQ(0, api.Launch(attributes, arguments));
    int pid = static_cast<int>(attributes.processId);

    // Set once the wait is under way, so that it is the wait that hears it.
    const pid_t waiter = testthreads::CurrentThreadId();
    std::thread canceller([&] {
        EXPECT_TRUE(testthreads::WaitUntilAsleep(waiter));
        cancel.SetEvent(true);
    });
    uint32_t exitCode = 0;
    EXPECT_EQ(PROCESS_API_ERROR_WAIT_INTERRUPTED,
              api.WaitForProcess(pid, exitCode, &cancel, false, 0xFFFFFFFF));
    canceller.join();
    EXPECT_EQ(0, cancel.WaitEvent(0, true, false));
    EXPECT_EQ(0, api.IsRunning(pid));

    // An event that is never set does not stop the wait for a program that ends.
    EXPECT_EQ(0, api.Terminate(pid));
    arguments = {"/bin/sh", "-c", "exit 4"};
    ASSERT_EQ(0, api.Launch(attributes, arguments));
    EXPECT_EQ(
        0, api.WaitForProcess(static_cast<int>(attributes.processId), exitCode, &cancel, false, 0xFFFFFFFF));
    EXPECT_EQ(4u, exitCode);
}

TEST(ProcessApiTest, SuspendedLimitWaitsUntilTheProgramEnds)
{
    ScopedTempDir dir;
    std::string script = WaitForFile(dir.file("go")) + "exit 5";
    CProcessApi api;
    Attributes attributes;
    std::vector<const char*> arguments = {"/bin/sh", "-c", script.c_str()};
    ASSERT_EQ(0, api.Launch(attributes, arguments));

    // The program is let go only once the wait has outlived its limit
    // (twice the limit on the clock after the wait began), so that a limit
    // still in force shows.
    api.ResetWaitTimer(true);
    const pid_t waiter = testthreads::CurrentThreadId();
    std::thread releaser([&] {
        EXPECT_TRUE(testthreads::WaitUntilAsleep(waiter));
        const long long limitPassed = testproc::NowMs() + 2 * 50;
        EXPECT_TRUE(testwait::WaitUntil([&] { return testproc::NowMs() > limitPassed; }));
        WriteFileBytes(dir.file("go"), "");
    });
    uint32_t exitCode = 0;
    EXPECT_EQ(0, api.WaitForProcess(static_cast<int>(attributes.processId), exitCode, nullptr, false, 50));
    releaser.join();
    EXPECT_EQ(5u, exitCode);

    // Restarting the clock from another thread puts the limit back in force.
    unlink(dir.file("go").c_str());
    ASSERT_EQ(0, api.Launch(attributes, arguments));
    api.ResetWaitTimer(true);
    std::thread rearm([&] {
        EXPECT_TRUE(testthreads::WaitUntilAsleep(waiter));
        api.ResetWaitTimer(false);
    });
    EXPECT_EQ(PROCESS_API_ERROR_WAIT_TIMEOUT,
              api.WaitForProcess(static_cast<int>(attributes.processId), exitCode, nullptr, false, 50));
    rearm.join();
    EXPECT_EQ(0, api.Terminate(static_cast<int>(attributes.processId)));
}

TEST(ProcessApiTest, DetachedProgramIsNobodysChild)
{
    ScopedTempDir dir;
    // The program waits for the test, so Launch returning shows that the
    // launcher did not wait for it.
    std::string script = WaitForFile(dir.file("go")) + "echo $PPID > " + dir.file("parent.tmp") + "; mv " +
                         dir.file("parent.tmp") + " " + dir.file("parent");
    CProcessApi api;
    Attributes attributes;
    attributes.bDetach = true;
    attributes.processId = 99;
    std::vector<const char*> arguments = {"/bin/sh", "-c", script.c_str()};
    ASSERT_EQ(0, api.Launch(attributes, arguments));
    EXPECT_EQ(0u, attributes.processId);
    ASSERT_TRUE(WriteFileBytes(dir.file("go"), ""));
    ASSERT_TRUE(testwait::WaitUntil([&] { return std::filesystem::exists(dir.file("parent")); }));
    EXPECT_NE(std::to_string(getpid()) + "\n", ReadFileBytes(dir.file("parent")));
}

class ProcessApiAsUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "running a program as another user needs root";
        }
        passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nullptr, nobody);
        m_nobodyUid = std::to_string(nobody->pw_uid);
        // The programs run as nobody write their output here.
        chmod(m_dir.path().c_str(), 0777);
    }

    ScopedTempDir m_dir;
    std::string m_nobodyUid;
};

TEST_F(ProcessApiAsUserTest, ProgramSeesExactlyTheGivenEnvironment)
{
    ScopedEnv env;
    env.Set("VPN_TEST_SECRET", "must-not-pass");
    const char* added[] = {"A=1", "B=two words", nullptr};
    CProcessApi api;
    Attributes attributes;
    attributes.bRunAsUser = true;
    attributes.pUserName = "nobody";
    attributes.ppEnvironment = added;
    int status;
    {
        StdoutToFile out(m_dir.file("env"));
        status = RunToEnd(api, attributes, {"/usr/bin/env"});
    }
    EXPECT_EQ(0, status);
    EXPECT_EQ("A=1\nB=two words\n", ReadFileBytes(m_dir.file("env")));

    {
        StdoutToFile out(m_dir.file("id"));
        status = RunToEnd(api, attributes, {"/usr/bin/id", "-u", "-r"});
    }
    EXPECT_EQ(0, status);
    EXPECT_EQ(m_nobodyUid + "\n", ReadFileBytes(m_dir.file("id")));
}

TEST_F(ProcessApiAsUserTest, UnknownUserEndsTheChildWith255)
{
    CProcessApi api;
    Attributes attributes;
    attributes.bRunAsUser = true;
    attributes.pUserName = "no-such-user-here";
    EXPECT_EQ(255, RunToEnd(api, attributes, {"/bin/sh", "-c", "exit 0"}));
}

// A secret handed over on standard input reaches the child whole and never
// shows in its arguments.
TEST(ProcessApiTest, PrivateInputBecomesTheChildsStandardInput)
{
    ScopedTempDir dir;
    const std::string out = dir.file("out");
    int input = -1;
    ASSERT_EQ(0, CProcessApi::MakePrivateInput("ticket-1234\ntoken-5678\n", input));
    CProcessApi api;
    Attributes attributes;
    attributes.standardInputFd = input;
    const std::string command = "cat > '" + out + "'; cat /proc/$$/cmdline >> '" + out + "'";
    EXPECT_EQ(0, RunToEnd(api, attributes, {"/bin/sh", "-c", command.c_str()}));
    close(input);
    const std::string seen = ReadFileBytes(out);
    EXPECT_EQ(0u, seen.find("ticket-1234\ntoken-5678\n"));
    EXPECT_EQ(std::string::npos, seen.find("ticket-1234", 1));
}

class VerifiedLaunchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, m_api.SetVerifyFileSignature(&m_verifier)); }

    // A script that records which version of itself ran.
    std::string Script(const std::string& label, bool signedScript = true) const
    {
        return "#!/bin/sh\necho " + label + " >> " + m_dir.file("ran") + "\n" +
               (signedScript ? "#SIGNED\n" : "");
    }
    std::string Ran() const { return ReadFileBytes(m_dir.file("ran")); }

    ScopedTempDir m_dir;
    TestVerifier m_verifier;
    CProcessApi m_api;
    Attributes m_attributes;
};

// The heart of the check: whatever happens to the file after it was judged,
// what runs is what was judged.
TEST_F(VerifiedLaunchTest, FileChangedAfterTheCheckRunsTheCheckedContents)
{
    std::string program = m_dir.file("program");
    std::string script = m_dir.file("script.sh");
    const struct {
        const char* how;
        std::function<void(const std::string&, const std::string&)> change;
    } changes[] = {
        {"renamed over", ReplaceByRename},
        {"rewritten in place", RewriteInPlace},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.how);
        unlink(m_dir.file("ran").c_str());
        m_attributes.bVerify = true;

        // A program (here a script with an interpreter line) run directly.
        ASSERT_TRUE(WriteScript(program, Script("verified")));
        m_verifier.afterCheck = [&] { change.change(program, Script("swapped", false)); };
        EXPECT_EQ(0, RunToEnd(m_api, m_attributes, {program.c_str()}));

        // A script run by the shell: the script is what is checked and run.
        ASSERT_TRUE(WriteScript(script, Script("verified-script"), 0644));
        m_verifier.afterCheck = [&] { change.change(script, Script("swapped-script", false)); };
        EXPECT_EQ(0, RunToEnd(m_api, m_attributes, {"/bin/sh", script.c_str()}));
        EXPECT_EQ(Script("verified-script"), m_verifier.seenContents);

        EXPECT_EQ("verified\nverified-script\n", Ran());
    }
}

TEST_F(VerifiedLaunchTest, RefusedFileIsNotStartedAndTheVerifierCodePassesThrough)
{
    std::string program = m_dir.file("program");
    ASSERT_TRUE(WriteScript(program, Script("unsigned", false)));
    m_attributes.bVerify = true;
    std::vector<const char*> arguments = {program.c_str()};
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, m_api.Launch(m_attributes, arguments));

    // Swapping a signed file in during the check does not help either.
    m_verifier.afterCheck = [&] { ReplaceByRename(program, Script("signed")); };
    arguments = {"/bin/sh", program.c_str()};
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, m_api.Launch(m_attributes, arguments));

    // Nothing to check: no file, or a shell without a script.
    m_verifier.calls = 0;
    std::string missing = m_dir.file("missing");
    arguments = {missing.c_str()};
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, m_api.Launch(m_attributes, arguments));
    arguments = {"/bin/bash"};
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, m_api.Launch(m_attributes, arguments));
    EXPECT_EQ(0, m_verifier.calls);

    EXPECT_EQ("", Ran());
}

TEST_F(VerifiedLaunchTest, ShellInAnyCaseIsJudgedByItsScriptAndCheckDataIsPassedOn)
{
    std::string script = m_dir.file("script.sh");
    ASSERT_TRUE(WriteScript(script, Script("s"), 0644));
    m_attributes.bVerify = true;
    m_attributes.pSignerFirstChoice = "First Signer";
    m_attributes.pSignerSecondChoice = "OU-2";
    m_attributes.validFromEpoch = 1600000000;
    m_attributes.pExpectedName = "script";
    std::vector<const char*> arguments = {"/BIN/SH", script.c_str()};
    // Checked as the script; the capitalised shell itself then does not exist here.
    EXPECT_EQ(0, m_api.Launch(m_attributes, arguments));
    uint32_t exitCode = 0;
    EXPECT_EQ(0, m_api.WaitForProcess(static_cast<int>(m_attributes.processId), exitCode, nullptr, false,
                                      0xFFFFFFFF));
    EXPECT_EQ(238u, exitCode);
    EXPECT_EQ(Script("s"), m_verifier.seenContents);
    EXPECT_EQ((std::vector<std::string>{"First Signer", "OU-2"}), m_verifier.seenSigners);
    EXPECT_EQ(1600000000u, m_verifier.seenValidFrom);
    EXPECT_EQ("script", m_verifier.seenExpectedName);
    EXPECT_EQ("(null)", m_verifier.seenVersion);

    // Null signers are left out; the default earliest signing time applies.
    Attributes defaults;
    defaults.bVerify = true;
    defaults.pSignerSecondChoice = "OU-2";
    EXPECT_EQ(0, RunToEnd(m_api, defaults, {"/bin/bash", script.c_str()}));
    EXPECT_EQ((std::vector<std::string>{"OU-2"}), m_verifier.seenSigners);
    EXPECT_EQ(CProcessApi::DEFAULT_VALID_FROM_EPOCH, m_verifier.seenValidFrom);
}

TEST_F(VerifiedLaunchTest, VerifiedBinaryRunsWithItsArgumentsAndPermissions)
{
    m_verifier.acceptAll = true;
    std::string shell = m_dir.file("copied-shell");
    std::filesystem::copy_file("/bin/sh", shell);
    ASSERT_EQ(0, chmod(shell.c_str(), 0755));
    m_attributes.bVerify = true;
    EXPECT_EQ(9, RunToEnd(m_api, m_attributes, {shell.c_str(), "-c", "exit 9"}));

    // A file that may not be executed is not made executable by the check.
    ASSERT_EQ(0, chmod(shell.c_str(), 0644));
    EXPECT_EQ(239, RunToEnd(m_api, m_attributes, {shell.c_str(), "-c", "exit 9"}));
}

TEST_F(VerifiedLaunchTest, VerifiedScriptRunsAsAnotherUser)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "running a program as another user needs root";
    }
    chmod(m_dir.path().c_str(), 0777);
    std::string script = m_dir.file("whoami.sh");
    ASSERT_TRUE(WriteScript(script, "id -u\n#SIGNED\n", 0644));
    m_attributes.bVerify = true;
    m_attributes.bRunAsUser = true;
    m_attributes.pUserName = "nobody";
    const char* path[] = {"PATH=/usr/bin:/bin", nullptr};
    m_attributes.ppEnvironment = path;
    int status;
    {
        StdoutToFile out(m_dir.file("out"));
        status = RunToEnd(m_api, m_attributes, {"/bin/sh", script.c_str()});
    }
    EXPECT_EQ(0, status);
    EXPECT_EQ(std::to_string(getpwnam("nobody")->pw_uid) + "\n", ReadFileBytes(m_dir.file("out")));
}

// A launched program gets its standard streams and nothing else: not the
// descriptors the library opens (event pipes, a listening socket, an
// accepted connection) and not one some other code left inheritable.
TEST(ProcessApiInheritanceTest, LaunchedProgramGetsOnlyItsStandardStreams)
{
    // The shell lists the descriptors it holds: its streams and its glob's
    // own directory descriptor, the lowest free one.
    ScopedTempDir dir;
    std::string script = "cd /proc/self/fd && echo * > " + dir.file("fds");
    CProcessApi api;
    Attributes attributes;
    auto inherited = [&] {
        unlink(dir.file("fds").c_str());
        return RunToEnd(api, attributes, {"/bin/sh", "-c", script.c_str()}) == 0
                   ? ReadFileBytes(dir.file("fds"))
                   : std::string("failed");
    };
    const std::string streamsOnly = "0 1 2 3\n";
    EXPECT_EQ(streamsOnly, inherited());

    // Inheritable, as a library that knows nothing of close-on-exec leaves it.
    int leftOpen = open("/dev/null", O_RDONLY);
    ASSERT_GE(leftOpen, 0);
    ScopedExecutionContext context;
    ASSERT_EQ(0, context.result());
    struct Owner : public IListenSocketTransportCB {
        void OnTransportInitiateComplete(long) override {}
        void OnSocketReadComplete(long, unsigned char*, uint32_t, void*) override {}
        void OnSocketWriteComplete(long, unsigned char*, uint32_t, void*) override {}
        long OnSocketAcceptComplete(long result, CAcceptedSocketInfo& info) override
        {
            if (result == 0) {
                accepted = info.m_socket;
            }
            return 0;
        }
        int accepted = -1;
    } owner;
    long rc = -1;
    CTcpListenTransport listener(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, listener.initiateListening(testaddr::loopback(), 0, 5));
    sockaddr_storage local = listener.getLocalAddress();
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = reinterpret_cast<sockaddr_in&>(local);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_TRUE(context.PumpUntil([&] { return owner.accepted >= 0; }));

    EXPECT_EQ(streamsOnly, inherited());
    close(owner.accepted);
    close(client);
    close(leftOpen);
}

TEST(ProcessApiQueryTest, ProcessTableQuestions)
{
    EXPECT_EQ(static_cast<int>(getpid()), CProcessApi::GetCurrentProcessId());
    EXPECT_TRUE(CProcessApi::ProcessIsAlive(getpid()));
    EXPECT_FALSE(CProcessApi::ProcessIsAlive(ReapedChildId()));

    char name[64];
    ASSERT_EQ(0, CProcessApi::GetProcessPathName(getpid(), name, sizeof(name)));
    EXPECT_EQ(ReadFileBytes("/proc/self/comm"), std::string(name) + "\n");
    char small[4];
    ASSERT_EQ(0, CProcessApi::GetProcessPathName(getpid(), small, sizeof(small)));
    EXPECT_EQ(std::string(name).substr(0, 3), small);
    EXPECT_EQ(PROCESS_API_ERROR_PROCESS_NOT_FOUND,
              CProcessApi::GetProcessPathName(ReapedChildId(), name, sizeof(name)));

    kinfo_proc* info = nullptr;
    ASSERT_TRUE(CProcessApi::GetProcessInfo(&info, getpid()));
    EXPECT_EQ(getpid(), info->pid);
    free(info);
    EXPECT_FALSE(CProcessApi::GetProcessInfo(&info, ReapedChildId()));

    // The WebKit networking process and its helper library are not on this system.
    EXPECT_EQ(0, CProcessApi::GetWebKitProcessForBrowser(getpid()));
}

TEST(ProcessApiQueryTest, ZombieIsNotAlive)
{
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(testwait::WaitUntil([&] { return !CProcessApi::ProcessIsAlive(child); }));
    kinfo_proc* info = nullptr;
    ASSERT_TRUE(CProcessApi::GetProcessInfo(&info, child));
    EXPECT_EQ(PROC_STATE_ZOMBIE, info->state);
    free(info);
    waitpid(child, nullptr, 0);
}

TEST(ProcessApiQueryTest, PriorityIsSetAndTheOldOneReturned)
{
    // In a child, so the test process keeps its own priority.
    pid_t child = fork();
    if (child == 0) {
        int old = getpriority(PRIO_PROCESS, 0);
        int priority = old + 1;
        bool ok = CProcessApi::SetThreadPriority(priority) == 0 && priority == old &&
                  getpriority(PRIO_PROCESS, 0) == old + 1;
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProcessApiQueryTest, TerminateProcessByNameKillsOnlyThatProgram)
{
    ScopedTempDir dir;
    std::string program = dir.file("vpn-test-sleeper");
    std::filesystem::copy_file("/bin/sleep", program);
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    CProcessApi api;
    Attributes attributes;
    std::vector<int> ids;
    for (int i = 0; i < 2; ++i) {
        std::vector<const char*> arguments = {program.c_str(), "30"};
        ASSERT_EQ(0, api.Launch(attributes, arguments));
        ids.push_back(static_cast<int>(attributes.processId));
    }
    std::vector<const char*> other = {"/bin/sleep", "30"};
    ASSERT_EQ(0, api.Launch(attributes, other));
    int otherId = static_cast<int>(attributes.processId);
    for (int id : ids) {
        ASSERT_TRUE(testwait::WaitUntil(
            [&] { return ReadFileBytes("/proc/" + std::to_string(id) + "/comm") == "vpn-test-sleepe\n"; }));
    }

    unsigned long count = 99;
    EXPECT_EQ(0, CProcessApi::TerminateProcessByName(program.c_str(), count));
    EXPECT_EQ(2u, count);
    for (int id : ids) {
        EXPECT_EQ(-1, kill(id, 0));
    }
    EXPECT_EQ(0, api.IsRunning(otherId));
    EXPECT_EQ(0, api.Terminate(otherId));
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, CProcessApi::TerminateProcessByName(nullptr, count));
    EXPECT_EQ(0u, count);
}

}  // namespace
