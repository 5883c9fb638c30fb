#pragma once
// Access ACLs built by hand for tests, in the layout the kernel keeps in the
// "system.posix_acl_access" extended attribute (setfacl may be absent): a
// little-endian header holding the version, then one entry of eight bytes
// per holder (tag, rights, id).

#include <cstdint>
#include <string>
#include <vector>

namespace testacl {

enum Tag : uint16_t
{
    kUserObj = 0x01,
    kUser = 0x02,
    kGroupObj = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOther = 0x20,
};

// Rights bits.
constexpr uint16_t kR = 4;
constexpr uint16_t kW = 2;
constexpr uint16_t kX = 1;

// The id the kernel writes for entries that name nobody.
constexpr uint32_t kNoId = 0xFFFFFFFFu;

struct Entry {
    uint16_t tag;
    uint16_t rights;
    uint32_t id;
};

// The attribute value holding the entries in the order given.
std::string Value(const std::vector<Entry>& entries, uint32_t version = 2);

// Sets path's access ACL through the attribute; the kernel wants the
// entries in tag order, named ones by id, with a mask where any is named.
// 0, or the errno of setxattr (ENOTSUP on a file system without ACLs).
int SetAccessAcl(const std::string& path, const std::vector<Entry>& entries);

}  // namespace testacl
