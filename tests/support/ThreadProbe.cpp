#include "support/ThreadProbe.h"

#include <sys/syscall.h>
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

bool InFutexWait(pid_t tid)
{
    // The system call number a blocked thread sits in comes first; a running
    // thread reads "running".
    const std::string call = TaskFile(tid, "syscall");
    return ThreadState(tid) == 'S' && !call.empty() && call != "running\n" &&
           std::strtol(call.c_str(), nullptr, 10) == SYS_futex;
}

bool InFutexWait(pid_t tid, const void* object, size_t size)
{
    // "number arg1 ...": a futex call's first argument is the word slept on.
    const std::string call = TaskFile(tid, "syscall");
    if (ThreadState(tid) != 'S' || call.empty() || call == "running\n") {
        return false;
    }
    char* rest = nullptr;
    if (std::strtol(call.c_str(), &rest, 10) != SYS_futex) {
        return false;
    }
    const uintptr_t word = static_cast<uintptr_t>(std::strtoull(rest, nullptr, 16));
    const uintptr_t start = reinterpret_cast<uintptr_t>(object);
    return word >= start && word < start + size;
}

bool WaitUntilAsleep(pid_t tid)
{
    return testwait::WaitUntil([tid] { return ThreadState(tid) == 'S'; });
}

}  // namespace testthreads
