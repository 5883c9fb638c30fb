#include "Common/Utility/SecureWipe.h"

#include <openssl/crypto.h>

void SecureWipe(void* data, size_t size)
{
    if (data == nullptr || size == 0) {
        return;
    }
    OPENSSL_cleanse(data, size);
}
