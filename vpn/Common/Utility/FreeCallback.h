#pragma once
// The release function handed to libcurl's global initialisation, beside the
// standard malloc, realloc, strdup and calloc: every block libcurl releases
// may hold request or response data (credentials, cookies), so it is zeroed
// over its whole allocated size first.

extern "C" void free_callback(void* block);

// Zeroes a block from malloc over its whole allocated size (as
// Platform::malloc_size reports it).
void WipeAllocatedBlock(void* block);
