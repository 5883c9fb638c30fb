#include <openssl/rand.h>

#include "CommonCrypt/SCEP/libscep/scep.h"

int scep_init_rand()
{
    // OpenSSL seeds itself from the operating system. Feeding it a buffer
    // nobody filled would add nothing and read uninitialised memory, so the
    // generator is only asked to be ready.
    if (RAND_status() != 1 && RAND_poll() != 1) {
        scep_log(SCEP_LOG_ERROR, "random generator could not be seeded");
        return SCEP_STATUS_ERROR;
    }
    return SCEP_STATUS_SUCCESS;
}

int scep_rand_bytes(unsigned char* buffer, int count)
{
    if (buffer == nullptr || count < 0 || RAND_bytes(buffer, count) != 1) {
        scep_log(SCEP_LOG_ERROR, "could not get random bytes");
        return SCEP_STATUS_ERROR;
    }
    return SCEP_STATUS_SUCCESS;
}
