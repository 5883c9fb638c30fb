#pragma once
// The release function handed to libcurl's global initialisation, beside the
// standard malloc, realloc, strdup and calloc: every block libcurl releases
// may hold request or response data (credentials, cookies), so it is zeroed
// over its whole allocated size first.

#include <cstddef>

extern "C" void free_callback(void* block);

// The allocated size of a block from malloc, which can exceed the size
// requested; 0 for null.
size_t AllocatedBlockSize(void* block);
// Zeroes a block from malloc over its whole allocated size.
void WipeAllocatedBlock(void* block);
