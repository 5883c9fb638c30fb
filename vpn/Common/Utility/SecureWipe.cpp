#include "Common/Utility/SecureWipe.h"

#include <string.h>

void SecureWipe(void* data, size_t size)
{
    if (data == nullptr || size == 0) {
        return;
    }
    // The C library's wipe is its vectorised memset behind a compiler
    // barrier: the store stays even right before a free, and a message's
    // values are wiped at the cost of a plain memset rather than a byte
    // or word loop.
    explicit_bzero(data, size);
}

void SecureWipeText(std::string& text)
{
    if (!text.empty()) {
        SecureWipe(&text[0], text.size());
    }
    text.clear();
}
