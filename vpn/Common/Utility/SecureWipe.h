#pragma once

#include <cstddef>

// Overwrites size bytes at data with zeros in a way the compiler may not drop
// as a dead store, even right before the memory is freed. Every wipe of a
// secret in the library goes through here. A null pointer or a zero size does
// nothing.
void SecureWipe(void* data, size_t size);
