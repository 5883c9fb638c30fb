/*
 * Decodes the kernel's binary form of a POSIX access ACL into the set of those who may write
 * besides the owner. The two readers differ only in how they fetch the attribute, by descriptor or
 * by path; both go through one template that turns read errors into results and hands the bytes to
 * the parser. The parser collects grants in a local and moves them out at the end, once the mask
 * is known, so a rejected value leaves the result empty.
 */
#include "Platform/FileAcl.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace Platform {

namespace {

// The kernel's layout of the attribute value.
constexpr uint32_t kAclVersion = 2;
// A value is this header plus whole entries: 28 bytes is 4 + 3 * 8, so three entries.
constexpr size_t kHeaderSize = 4;
constexpr size_t kEntrySize = 8;
constexpr uint16_t kUserObj = 0x01;
constexpr uint16_t kUser = 0x02;
constexpr uint16_t kGroupObj = 0x04;
constexpr uint16_t kGroup = 0x08;
constexpr uint16_t kMask = 0x10;
constexpr uint16_t kOther = 0x20;
constexpr uint16_t kWrite = 0x02;

const char kAccessAclAttribute[] = "system.posix_acl_access";

// No attribute value the kernel hands out is longer (XATTR_SIZE_MAX).
constexpr size_t kMaxValueSize = 65536;

uint16_t Le16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

uint32_t Le32(const unsigned char* at)
{
    // Each byte is widened first: shifting a promoted int left by 24 could reach its sign bit.
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

bool ParsePosixAccessAcl(const unsigned char* data, size_t size, AclWriters& writers)
{
    writers = AclWriters();
    if (data == nullptr || size < kHeaderSize || (size - kHeaderSize) % kEntrySize != 0 ||
        Le32(data) != kAclVersion) {
        return false;
    }
    // The mask may stand anywhere among the entries: it is applied after all
    // of them are read.
    AclWriters granted;
    // An ACL without a mask entry limits nothing, so the start value is true.
    bool maskWrites = true;
    // The single tags are distinct bits: after 0x01 and 0x04 this holds 0x05, and another 0x04 is
    // caught by the AND below.
    uint16_t singles = 0;
    for (size_t at = kHeaderSize; at < size; at += kEntrySize) {
        const uint16_t tag = Le16(data + at);
        const bool writes = (Le16(data + at + 2) & kWrite) != 0;
        const uint32_t id = Le32(data + at + 4);
        switch (tag) {
            case kUser:
                if (writes) {
                    granted.users.push_back(static_cast<uid_t>(id));
                }
                // Named entries may repeat, so they skip the duplicate check.
                continue;
            case kGroup:
                if (writes) {
                    granted.groups.push_back(static_cast<gid_t>(id));
                }
                continue;
            case kUserObj:
            case kGroupObj:
            case kMask:
            case kOther:
                break;
            default:
                return false;
        }
        if ((singles & tag) != 0) {
            return false;
        }
        singles = static_cast<uint16_t>(singles | tag);
        if (tag == kGroupObj) {
            granted.owningGroup = writes;
        } else if (tag == kMask) {
            maskWrites = writes;
        } else if (tag == kOther) {
            granted.others = writes;
        }
    }
    // A named user with rights 6 under a mask with rights 4 is dropped here, since 4 lacks the
    // write bit 2.
    if (maskWrites) {
        writers.users = std::move(granted.users);
        writers.groups = std::move(granted.groups);
        writers.owningGroup = granted.owningGroup;
    }
    writers.others = granted.others;
    return true;
}

namespace {

// Reads the attribute through read (fgetxattr or getxattr on the value's
// buffer) and parses it.
template <typename Read>
int ReadAccessAclThrough(const Read& read, AclWriters& writers)
{
    writers = AclWriters();
    std::vector<unsigned char> value(kMaxValueSize);
    const ssize_t got = read(value.data(), value.size());
    if (got < 0) {
        const int error = errno;
        // No ACL beside the mode bits, or a file system that keeps none.
        if (error == ENODATA || error == ENOTSUP) {
            return 0;
        }
        return error;
    }
    // A zero-length read fails the parser's size check and so becomes EINVAL.
    return ParsePosixAccessAcl(value.data(), static_cast<size_t>(got), writers) ? 0 : EINVAL;
}

}  // namespace

int ReadFileAclWriters(int fd, AclWriters& writers)
{
    return ReadAccessAclThrough(
        [fd](void* value, size_t size) { return fgetxattr(fd, kAccessAclAttribute, value, size); }, writers);
}

int ReadPathAclWriters(const std::string& path, AclWriters& writers)
{
    return ReadAccessAclThrough(
        [&path](void* value, size_t size) {
            return getxattr(path.c_str(), kAccessAclAttribute, value, size);
        },
        writers);
}

}  // namespace Platform
