#pragma once
// Stands in for libproc's proc_pidpath: the path of the executable file a
// process is running. Reads the /proc/<pid>/exe link instead.
//
// Provides: the path as the kernel reports it, for any process this process
// may inspect.
//
// Leaves out: the fixed 4096-byte buffer of the original call (the path is
// returned as a string). A program whose file was removed or that runs from
// an anonymous file shows the kernel's text for it (" (deleted)" appended,
// or a "/memfd:" name), which matches no path on disk.

#include <sys/types.h>
#include <string>

// Returns 0 or an errno value (ESRCH or ENOENT when there is no such process,
// EACCES when it may not be inspected).
int ReadProcessExecutablePath(pid_t pid, std::string& path);
