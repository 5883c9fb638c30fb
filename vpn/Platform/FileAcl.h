#pragma once
// Stands in for the access control list a file system keeps beside a file's
// mode bits (macOS's acl_get_fd): reads Linux's POSIX access ACL, which the
// kernel hands out as the "system.posix_acl_access" extended attribute.
//
// Provides: who besides the file's owner the access ACL lets write the file
// (or the folder), after the mask; and the same reading of one attribute
// value, for tests and fuzzing.
//
// Leaves out: the default ACL of directories, read and execute rights, and
// ACLs of other models (a file system that keeps none of the POSIX kind
// shows as one without an ACL: its mode bits tell the whole story).

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Platform {

// The holders of write access an access ACL grants beside the owner's own
// entry. Named users and groups and the owning group count only where the
// mask grants write too; the mask does not limit the others' entry.
struct AclWriters {
    std::vector<uid_t> users;  // named users
    std::vector<gid_t> groups;  // named groups
    bool owningGroup = false;
    bool others = false;
};

// Reads one attribute value: a little-endian header holding version 2, then
// entries of eight bytes (tag and rights, 16 bits each, and an id of 32).
// False, with writers left empty, for a value of another size or version,
// an unknown tag, or a second entry of the owner, the owning group, the mask
// or the others. Any bytes are safe.
bool ParsePosixAccessAcl(const unsigned char* data, size_t size, AclWriters& writers);

// The writers that fd's access ACL grants: 0 with writers set (empty for a
// file without an ACL, or on a file system that keeps none), EINVAL for a
// value that does not parse, or the errno of the read.
int ReadFileAclWriters(int fd, AclWriters& writers);

// The same for what path names, every link followed: a folder on the way
// to a file may be searched without being readable, so it is named rather
// than opened.
int ReadPathAclWriters(const std::string& path, AclWriters& writers);

}  // namespace Platform
