#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Common/Utility/FreeCallback.h"
#include "Platform/MallocSize.h"

namespace {

TEST(FreeCallbackTest, WipesTheWholeAllocatedBlockNotOnlyTheRequestedBytes)
{
    unsigned char* block = static_cast<unsigned char*>(std::malloc(13));
    ASSERT_NE(nullptr, block);
    size_t size = Platform::malloc_size(block);
    ASSERT_GE(size, 13u);
    // Fill what the allocator really gave, beyond the 13 bytes asked for.
    std::memset(block, 0x5A, size);

    WipeAllocatedBlock(block);

    for (size_t i = 0; i < size; ++i) {
        ASSERT_EQ(0, block[i]) << "byte " << i << " of " << size;
    }
    std::free(block);
}

TEST(FreeCallbackTest, ReleasesBlocksAndAcceptsNull)
{
    free_callback(nullptr);
    EXPECT_EQ(0u, Platform::malloc_size(nullptr));
    for (size_t n : {1, 13, 100, 4096, 1 << 20}) {
        void* block = std::malloc(n);
        ASSERT_NE(nullptr, block);
        std::memset(block, 0x5A, n);
        free_callback(block);  // a double release or overrun shows under the sanitizer
    }
}

}  // namespace
