#pragma once
// Stands in for malloc_size from the malloc zone interface on macOS
// (<malloc/malloc.h>).
//
// Provides: the usable size of a block from the C library's malloc, which can
// exceed the size that was requested (glibc's malloc_usable_size).
//
// Leaves out: malloc zones, malloc_good_size and the allocator statistics.

#include <cstddef>

namespace Platform {

// The number of usable bytes of block, a live block from malloc, calloc or
// realloc; 0 for null.
size_t malloc_size(const void* block);

}  // namespace Platform
