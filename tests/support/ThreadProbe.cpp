#include "support/ThreadProbe.h"

#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/WaitFor.h"

namespace testthreads {

namespace {

std::string TaskFile(pid_t tid, const char* name)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The system call a sleeping thread sits in, with its first arguments,
// from /proc ("number arg1 ... arg6 sp pc", the arguments in hex); false
// while it runs or is not asleep.
struct BlockedCall {
    long number = -1;
    unsigned long args[6] = {};
};

bool AsleepInCall(pid_t tid, BlockedCall& call)
{
    std::istringstream text(TaskFile(tid, "syscall"));
    if (!(text >> call.number)) {
        return false;  // "running"
    }
    for (unsigned long& arg : call.args) {
        std::string word;
        if (!(text >> word)) {
            return false;
        }
        arg = std::strtoul(word.c_str(), nullptr, 16);
    }
    return ThreadState(tid) == 'S';
}

bool IsSelect(long number)
{
#ifdef SYS_select
    if (number == SYS_select) {
        return true;
    }
#endif
    return number == SYS_pselect6;
}

}  // namespace

pid_t CurrentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

char ThreadState(pid_t tid)
{
    // The command name in brackets may hold anything; the state follows it.
    const std::string stat = TaskFile(tid, "stat");
    const size_t close = stat.rfind(')');
    return (close == std::string::npos || close + 2 >= stat.size()) ? '?' : stat[close + 2];
}

bool InFutexWait(pid_t tid, const void* object, size_t size)
{
    BlockedCall call;
    if (!AsleepInCall(tid, call) || call.number != SYS_futex) {
        return false;
    }
    const uintptr_t begin = reinterpret_cast<uintptr_t>(object);
    return call.args[0] >= begin && call.args[0] < begin + size;
}

bool InDescriptorWait(pid_t tid, int fd)
{
    BlockedCall call;
    if (fd < 0 || fd >= FD_SETSIZE || !AsleepInCall(tid, call) || !IsSelect(call.number) ||
        static_cast<unsigned long>(fd) >= call.args[0] || call.args[1] == 0) {
        return false;
    }
    // The read set lies in the sleeping thread's memory. The kernel copies
    // it, so a thread that has moved on meanwhile yields a failed read
    // instead of a fault or a race on its stack.
    fd_set set;
    iovec local = {&set, sizeof(set)};
    iovec remote = {reinterpret_cast<void*>(call.args[1]), sizeof(set)};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof(set)) &&
           FD_ISSET(fd, &set);
}

bool WaitUntilAsleep(pid_t tid)
{
    return testwait::WaitUntil([tid] { return ThreadState(tid) == 'S'; });
}

}  // namespace testthreads
