/*
 * Packs ACL entries byte by byte, so the result does not depend on the host's byte order or struct
 * padding, and stores it with setxattr.
 */
#include "support/PosixAcl.h"

#include <sys/xattr.h>

#include <cerrno>

namespace testacl {

namespace {

void PutLe(std::string& out, uint32_t value, int bytes)
{
    // Lowest byte first: version 2 over 4 bytes gives 02 00 00 00. With three entries the value is
    // 4 + 3 * 8 = 28 bytes.
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace

std::string Value(const std::vector<Entry>& entries, uint32_t version)
{
    std::string value;
    PutLe(value, version, 4);
    for (const Entry& entry : entries) {
        PutLe(value, entry.tag, 2);
        PutLe(value, entry.rights, 2);
        PutLe(value, entry.id, 4);
    }
    return value;
}

int SetAccessAcl(const std::string& path, const std::vector<Entry>& entries)
{
    const std::string value = Value(entries);
    return setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0 ? 0 : errno;
}

}  // namespace testacl
