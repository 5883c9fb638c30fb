/*
 * Wipes before freeing, since a block's size can be asked only while it is still allocated; null
 * skips both.
 */
#include "Common/Utility/FreeCallback.h"

#include <cstdlib>

#include "Common/Utility/SecureWipe.h"
#include "Platform/MallocSize.h"

void WipeAllocatedBlock(void* block) { SecureWipe(block, Platform::malloc_size(block)); }

extern "C" void free_callback(void* block)
{
    if (block == nullptr) {
        return;
    }
    WipeAllocatedBlock(block);
    std::free(block);
}
