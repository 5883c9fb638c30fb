#pragma once
// Stands in for two things a launcher gets from macOS: posix_spawn's
// POSIX_SPAWN_CLOEXEC_DEFAULT, which lets a child inherit only the
// descriptors it is given, and the kernel's code-signature check of each
// page a program loads, which makes running a judged program by its path
// safe. On Linux the child marks its descriptors itself (close_range, or one
// by one on a kernel without it) and runs the judged file through its open
// descriptor (fexecve), so a file swapped in at the path never runs.
//
// Provides: both steps, for a forked child between fork and exec. Both are
// async-signal-safe.
//
// Leaves out: the rest of posix_spawn (file actions, attributes, signal
// masks); the launcher forks and sets its child up itself.

namespace Platform {

// Marks every descriptor from lowest up close-on-exec, so that the exec
// closes them.
void SetCloseOnExecFrom(int lowest);

// Runs the program file open at fd with argv and envp. A program with an
// interpreter line is read by its interpreter through /dev/fd, so its
// descriptor is then kept open across the exec. Returns only on failure,
// with errno set.
void ExecuteDescriptor(int fd, char* const argv[], char* const envp[]);

}  // namespace Platform
