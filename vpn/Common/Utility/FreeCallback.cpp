#include "Common/Utility/FreeCallback.h"

#include <cstdlib>

#include "Common/Utility/SecureWipe.h"

#if defined(__APPLE__)
#include <malloc/malloc.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

size_t AllocatedBlockSize(void* block)
{
    if (block == nullptr) {
        return 0;
    }
#if defined(__APPLE__)
    return malloc_size(block);
#elif defined(__GLIBC__)
    return malloc_usable_size(block);
#else
#error "no way to learn the allocated size of a block on this platform"
#endif
}

void WipeAllocatedBlock(void* block) { SecureWipe(block, AllocatedBlockSize(block)); }

extern "C" void free_callback(void* block)
{
    if (block == nullptr) {
        return;
    }
    WipeAllocatedBlock(block);
    std::free(block);
}
