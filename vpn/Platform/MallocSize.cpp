#include "Platform/MallocSize.h"

#include <malloc.h>

namespace Platform {

size_t malloc_size(const void* block)
{
    if (block == nullptr) {
        return 0;
    }
    // glibc takes a non-const pointer but only reads the block's header.
    return malloc_usable_size(const_cast<void*>(block));
}

}  // namespace Platform
