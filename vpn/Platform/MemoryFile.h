#pragma once
// Stands in for what macOS's code signing gives a program at run time: the
// bytes that were checked are the bytes that run, since the kernel checks
// each page of a signed file as it loads. Linux checks nothing there, so a
// file that is judged and then run, loaded or read is copied into an
// anonymous memory file (memfd_create) and sealed (F_ADD_SEALS): nobody,
// this process included, can change it after the copy. Secrets handed to a
// launched program travel the same way.
//
// Provides: making an anonymous memory file, sealing it, and a second,
// read-only descriptor to it.
//
// Leaves out: a name in the file system (the file is reached through its
// descriptors only; Platform/DescriptorPath.h names one for calls that take
// a path), single seals, and shared mappings.

namespace Platform {

// A new empty memory file open for reading and writing, close-on-exec and
// ready to be sealed; name only labels it for the kernel. executable: the
// file will hold a program or library that is run from it, which some
// kernels refuse unless told so here. The descriptor, or -1 with errno set.
int CreateMemoryFile(const char* name, bool executable);

// Seals fd for good: no more writes, growth or shrinking, and no change of
// the seals. 0, or -1 with errno set.
int SealMemoryFile(int fd);

// A read-only, close-on-exec descriptor to the same memory file: a program
// cannot be run through a descriptor open for writing. The descriptor, or -1
// with errno set.
int ReopenMemoryFileReadOnly(int fd);

}  // namespace Platform
