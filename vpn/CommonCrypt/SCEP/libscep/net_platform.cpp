// The socket layer under the library's HTTP transport.

#include "CommonCrypt/SCEP/libscep/scep.h"

int scep_socketlib_init() { return SCEP_STATUS_SUCCESS; }

int scep_socketlib_cleanup() { return SCEP_STATUS_SUCCESS; }
