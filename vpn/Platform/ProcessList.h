#pragma once
// Stands in for the BSD kernel process table read through sysctl
// (CTL_KERN / KERN_PROC / KERN_PROC_ALL and KERN_PROC_PID) and its
// kinfo_proc record. Reads Linux's /proc instead.
//
// Provides: a snapshot of every process as an array of small records, and
// the record of one process by id. Each record carries what our callers read
// of the kernel's entry: the process id, the short command name, the run
// state (in the BSD numbering) and the real user id.
//
// Leaves out: every other field of the kernel's record (parent, process
// group, terminal, credentials beyond the real user id, times, flags).
// Processes that exit while the table is read are left out of the snapshot
// rather than reported as failures.

#include <sys/types.h>
#include <cstddef>

// Run states, numbered as the BSD process table numbers them.
enum ProcessRunState
{
    PROC_STATE_UNKNOWN = 0,
    PROC_STATE_CREATED = 1,  // being created
    PROC_STATE_RUNNABLE = 2,
    PROC_STATE_SLEEPING = 3,  // includes uninterruptible and idle waits
    PROC_STATE_STOPPED = 4,  // stopped or traced
    PROC_STATE_ZOMBIE = 5  // exited, not yet reaped
};

// Short command names are at most 15 characters on Linux.
const size_t PROC_COMM_SIZE = 17;

struct kinfo_proc {
    pid_t pid;
    char comm[PROC_COMM_SIZE];  // NUL-terminated
    int state;  // a ProcessRunState
    uid_t ruid;  // real user id
};

// Fills *processes with a malloc'd array (the caller frees it) of one record
// per process, and *count with their number. Returns 0 or an errno value;
// on failure *processes stays null and *count 0.
int ReadProcessTable(kinfo_proc** processes, size_t* count);

// The record of one process. Returns 0, ESRCH when there is no such
// process, or another errno value.
int ReadProcessRecord(pid_t pid, kinfo_proc& record);
