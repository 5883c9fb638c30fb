// The reading of a file's access ACL as the kernel keeps it in the
// "system.posix_acl_access" attribute: the input is the attribute's value.

#include <cstdint>
#include <cstdlib>

#include "Platform/FileAcl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Platform::AclWriters writers;
    const bool parsed = Platform::ParsePosixAccessAcl(data, size, writers);
    const size_t named = writers.users.size() + writers.groups.size();
    if (!parsed && (named != 0 || writers.owningGroup || writers.others)) {
        abort();  // a refused value names no writer
    }
    if (parsed && ((size - 4) % 8 != 0 || named > (size - 4) / 8)) {
        abort();  // every writer comes from an entry of its own
    }
    return 0;
}
