/*
 * Builds process records from the text files under /proc. The table walk takes each numeric
 * directory name as a pid and fills one record from that process's stat and status files, read one
 * after the other, so the result is not a snapshot of a single moment. Functions return 0 or an
 * errno value, and the finished table is a single malloc block that passes to the caller, to be
 * released with free.
 */
#include "Platform/ProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/Utility/DirPtr.h"

namespace {

int stateFromLetter(char letter)
{
    switch (letter) {
        case 'R':
            return PROC_STATE_RUNNABLE;
        case 'S':
        case 'D':
        case 'I':
        case 'W':
        case 'P':
        case 'K':
            return PROC_STATE_SLEEPING;
        case 'T':
        case 't':
            return PROC_STATE_STOPPED;
        case 'Z':
        case 'X':
        case 'x':
            return PROC_STATE_ZOMBIE;
        default:
            return PROC_STATE_UNKNOWN;
    }
}

// Reads a small /proc file whole. Returns 0 or an errno value.
int readSmallFile(const std::string& path, std::string& out)
{
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // errno is saved before close, which may overwrite it.
        int err = (n < 0) ? errno : 0;
        close(fd);
        return err;
    }
}

}  // namespace

int ReadProcessRecord(pid_t pid, kinfo_proc& record)
{
    memset(&record, 0, sizeof(record));
    const std::string base = "/proc/" + std::to_string(pid);

    // "pid (comm) state ...": the name may itself hold ')' and blanks, so it
    // ends at the last ')'.
    std::string stat;
    int err = readSmallFile(base + "/stat", stat);
    if (err != 0) {
        // A missing file means the process is gone, so callers see ESRCH as for a dead pid.
        return err == ENOENT ? ESRCH : err;
    }
    size_t open = stat.find('(');
    size_t close = stat.rfind(')');
    // For "7 (a) b) S 1" the last ')' is at index 7, so the name is "a) b" and the state letter
    // sits at index 9; close + 2 must therefore lie inside the text.
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size()) {
        return EIO;
    }
    std::string comm = stat.substr(open + 1, close - open - 1);
    snprintf(record.comm, sizeof(record.comm), "%s", comm.c_str());
    record.pid = pid;
    record.state = stateFromLetter(stat[close + 2]);

    std::string status;
    err = readSmallFile(base + "/status", status);
    if (err != 0) {
        return err == ENOENT ? ESRCH : err;
    }
    size_t uidLine = status.find("\nUid:");
    if (uidLine == std::string::npos) {
        return EIO;
    }
    // Skips the 5 characters of "\nUid:"; strtoul then passes the blank and stops after the first
    // number, the real uid.
    record.ruid = static_cast<uid_t>(strtoul(status.c_str() + uidLine + 5, nullptr, 10));
    return 0;
}

int ReadProcessTable(kinfo_proc** processes, size_t* count)
{
    if (processes == nullptr || count == nullptr) {
        return EINVAL;
    }
    *processes = nullptr;
    *count = 0;

    DirPtr dir(opendir("/proc"));
    if (dir == nullptr) {
        return errno;
    }
    std::vector<kinfo_proc> records;
    for (;;) {
        // readdir returns null both at the end and on error, and only a cleared errno tells them
        // apart.
        errno = 0;
        dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return errno;
            }
            break;
        }
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0) {
            continue;
        }
        kinfo_proc record;
        // A process that exits during the walk is left out instead of failing the whole table.
        if (ReadProcessRecord(static_cast<pid_t>(pid), record) == 0) {
            records.push_back(record);
        }
    }

    // At least the caller exists, so the array is never empty.
    kinfo_proc* array = static_cast<kinfo_proc*>(malloc(records.size() * sizeof(kinfo_proc)));
    if (array == nullptr) {
        return ENOMEM;
    }
    memcpy(array, records.data(), records.size() * sizeof(kinfo_proc));
    *processes = array;
    *count = records.size();
    return 0;
}
