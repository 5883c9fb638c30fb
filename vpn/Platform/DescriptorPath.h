#pragma once
// Stands in for the two ways macOS names the file behind an open descriptor:
// fcntl's F_GETPATH (where the file lies) and a "/dev/fd/N" name that opens
// it again for a call that takes a path. Uses Linux's /proc/self/fd links.
//
// Provides: the path of the file a descriptor holds, every link followed,
// and a name that reaches the file through the descriptor itself, so that
// a loader or a signature check taking a path reads exactly that file.
//
// Leaves out: descriptors of other processes, and paths of sockets, pipes
// and anonymous files (the kernel names those in its own words, which match
// no file).

#include <string>

namespace Platform {

// A path that opens the file fd holds while fd stays open. The name is
// only valid in this process.
std::string DescriptorOpenPath(int fd);

// The path where the file fd holds lies, every link followed. 0, or an
// errno value (ENAMETOOLONG when it does not fit a path buffer).
int ReadDescriptorPath(int fd, std::string& path);

}  // namespace Platform
