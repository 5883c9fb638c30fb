#include "Common/Utility/FreeCallback.h"

#include <cstdlib>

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

void WipeAllocatedBlock(void* block)
{
    size_t size = AllocatedBlockSize(block);
    // Volatile so that the stores right before free cannot be dropped.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
    for (size_t i = 0; i < size; ++i) {
        p[i] = 0;
    }
}

extern "C" void free_callback(void* block)
{
    if (block == nullptr) {
        return;
    }
    WipeAllocatedBlock(block);
    std::free(block);
}
