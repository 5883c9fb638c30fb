// Start-up of the library.

#include <openssl/objects.h>

#include "CommonCrypt/SCEP/libscep/scep.h"

namespace {

// Process-wide and unlocked: scep_init is called once, before any other use.
int s_scepInitted = 0;

int s_oidNids[SCEP_OID_COUNT] = {NID_undef, NID_undef, NID_undef, NID_undef, NID_undef,
                                 NID_undef, NID_undef, NID_undef, NID_undef};

struct OidRow {
    const char* oid;
    const char* shortName;
    const char* longName;
};

const OidRow kOids[SCEP_OID_COUNT] = {
    {"2.16.840.1.113733.1.9.2", "messageType", "messageType"},
    {"2.16.840.1.113733.1.9.3", "pkiStatus", "pkiStatus"},
    {"2.16.840.1.113733.1.9.4", "failInfo", "failInfo"},
    {"2.16.840.1.113733.1.9.5", "senderNonce", "senderNonce"},
    {"2.16.840.1.113733.1.9.6", "recipientNonce", "recipientNonce"},
    {"2.16.840.1.113733.1.9.7", "transId", "transId"},
    {"2.16.840.1.113733.1.9.8", "extensionReq", "extensionReq"},
    {"1.3.6.1.4.1.32473.21.1.255.1.2.3.4.5", "authzBlob", "authorization Blob"},
    {"1.3.6.1.4.1.32473.21.1.254.1.2.3.4.6", "validity", "validity Period"},
};

}  // namespace

int init_oids()
{
    for (int i = 0; i < SCEP_OID_COUNT; ++i) {
        // An identifier OpenSSL already knows (another user registered it)
        // is used as it stands; registering it twice would fail.
        int nid = OBJ_txt2nid(kOids[i].oid);
        if (nid == NID_undef) {
            nid = OBJ_create(kOids[i].oid, kOids[i].shortName, kOids[i].longName);
        }
        if (nid == NID_undef) {
            scep_log(SCEP_LOG_ERROR, "cannot create OIDs");
            scep_log_openssl_err();
            return SCEP_STATUS_ERROR;
        }
        s_oidNids[i] = nid;
    }
    return SCEP_STATUS_SUCCESS;
}

int scep_oid_nid(int index)
{
    if (index < 0 || index >= SCEP_OID_COUNT) {
        return NID_undef;
    }
    return s_oidNids[index];
}

int scep_init()
{
    if (s_scepInitted != 0) {
        return SCEP_STATUS_SUCCESS;
    }
    int status = init_oids();
    if (status != SCEP_STATUS_SUCCESS) {
        return status;
    }
    status = scep_init_rand();
    if (status != SCEP_STATUS_SUCCESS) {
        return status;
    }
    status = scep_socketlib_init();
    if (status != SCEP_STATUS_SUCCESS) {
        return status;
    }
    ++s_scepInitted;
    return SCEP_STATUS_SUCCESS;
}

int scep_cleanup()
{
    scep_socketlib_cleanup();
    return SCEP_STATUS_SUCCESS;
}
