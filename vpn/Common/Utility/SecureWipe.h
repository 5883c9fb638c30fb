#pragma once

#include <cstddef>
#include <string>

// Overwrites size bytes at data with zeros in a way the compiler may not drop
// as a dead store, even right before the memory is freed. Every wipe of a
// secret in the library goes through here. A null pointer or a zero size does
// nothing.
void SecureWipe(void* data, size_t size);

// Wipes the text's bytes as above, then empties it.
void SecureWipeText(std::string& text);
