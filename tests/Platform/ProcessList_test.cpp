/*
 * Checks process records, read singly by pid or as a whole table, against this process, the ps
 * command and children whose name and state the tests control. Sleeper supplies such a child and
 * kills it at the end unless the test has reaped it. States are polled for, because a signal may
 * take effect only after kill returns.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/ProcessList.h"
#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"
#include "support/WaitFor.h"

extern char** environ;

namespace {

// A child process running a copy of sleep under a chosen program name.
class Sleeper {
public:
    Sleeper(const ScopedTempDir& dir, const std::string& name)
    {
        std::string program = dir.file(name);
        std::filesystem::copy_file("/bin/sleep", program);
        chmod(program.c_str(), 0755);
        // The 600 seconds keep the child alive for the length of a test; it is meant to end by a
        // signal.
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
        // A failed spawn only leaves m_started false, so tests check started() before they use the
        // pid.
        m_started = (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) == 0);
    }
    ~Sleeper()
    {
        // Once reaped, the pid may belong to another process, which must not be killed.
        if (m_started && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Blocks until the child ends, so the test has to kill it first.
    void Reap()
    {
        waitpid(m_pid, nullptr, 0);
        m_reaped = true;
    }
    pid_t pid() const { return m_pid; }
    bool started() const { return m_started; }

private:
    pid_t m_pid = -1;
    bool m_started = false;
    bool m_reaped = false;
};

int StateOf(pid_t pid)
{
    kinfo_proc record{};
    return ReadProcessRecord(pid, record) == 0 ? record.state : -1;
}

TEST(ProcessListTest, RecordOfThisProcessAgreesWithPs)
{
    kinfo_proc record{};
    ASSERT_EQ(0, ReadProcessRecord(getpid(), record));
    EXPECT_EQ(getpid(), record.pid);
    EXPECT_EQ(getuid(), record.ruid);
    if (judge::Available("ps")) {
        judge::Result ps = judge::Run({"ps", "-o", "comm=", "-p", std::to_string(getpid())}, "");
        EXPECT_EQ(ps.out, std::string(record.comm) + "\n");
    }
}

TEST(ProcessListTest, NameWithBlanksAndParenthesesIsKeptWhole)
{
    ScopedTempDir dir;
    // Linux's stat line in /proc puts the name in parentheses; reading it only up to the first
    // closing one would give "a (b".
    Sleeper child(dir, "a (b) c");
    ASSERT_TRUE(child.started());
    // The short name is what the kernel kept of the program name.
    ASSERT_TRUE(testwait::WaitUntil([&] {
        kinfo_proc record{};
        return ReadProcessRecord(child.pid(), record) == 0 && std::string(record.comm) == "a (b) c";
    }));
    EXPECT_TRUE(testwait::WaitUntil([&] { return StateOf(child.pid()) == PROC_STATE_SLEEPING; }));
}

TEST(ProcessListTest, StoppedAndZombieStates)
{
    ScopedTempDir dir;
    Sleeper child(dir, "stateprobe");
    ASSERT_TRUE(child.started());
    ASSERT_EQ(0, kill(child.pid(), SIGSTOP));
    EXPECT_TRUE(testwait::WaitUntil([&] { return StateOf(child.pid()) == PROC_STATE_STOPPED; }));
    ASSERT_EQ(0, kill(child.pid(), SIGKILL));
    // A killed child stays a zombie until its parent waits for it, so the record can still be read
    // here and is gone only after Reap.
    EXPECT_TRUE(testwait::WaitUntil([&] { return StateOf(child.pid()) == PROC_STATE_ZOMBIE; }));
    child.Reap();
    kinfo_proc record{};
    EXPECT_EQ(ESRCH, ReadProcessRecord(child.pid(), record));
}

TEST(ProcessListTest, TableHoldsEveryProcessOnce)
{
    ScopedTempDir dir;
    Sleeper child(dir, "tableprobe");
    ASSERT_TRUE(child.started());
    kinfo_proc* table = nullptr;
    size_t count = 0;
    ASSERT_EQ(0, ReadProcessTable(&table, &count));
    ASSERT_NE(nullptr, table);
    int self = 0;
    int probe = 0;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_GT(table[i].pid, 0);
        self += (table[i].pid == getpid());
        probe += (table[i].pid == child.pid());
    }
    EXPECT_EQ(1, self);
    EXPECT_EQ(1, probe);
    // The table was allocated for the caller, who releases it with free.
    free(table);
    EXPECT_EQ(EINVAL, ReadProcessTable(nullptr, &count));
}

}  // namespace
