// The connection record filled from an agent's connect-data answer (values
// under the fixed session key), then written back into a new message: every
// field the answer can carry, the proxy credentials decrypted and stored
// again, and a record that stopped part-way must still write out cleanly.

#include <cstdint>
#include <cstdlib>

#include "Api/ConnectIfcData.h"
#include "Api/ProxyIfc.h"
#include "Common/TLV/ConnectIfcDataTLV.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/ResultCodes.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    fuzzsupport::InstallFixedSessionKey();
    fuzzsupport::FramePtr frame =
        fuzzsupport::FrameOf(MESSAGE_ID_CONNECT_DATA, MESSAGE_TYPE_TUNNEL_START, data, size);
    if (frame == nullptr) {
        return 0;
    }
    long result = 0;
    CConnectIfcDataTLV in(result, *frame, &CDataCrypt::CreateDataCrypt);
    if (result != 0) {
        return 0;
    }
    ConnectIfcData record;
    record.populateDataFromTlv(in);
    ConnectIfcData copy(record);
    CConnectIfcDataTLV out(result, CIpcResponseInfo::MainCallbackToken(), &CDataCrypt::CreateDataCrypt);
    if (result != 0) {
        abort();
    }
    long rc = copy.populateTlvFromData(out);
    // Everything read fits again: bytes below 64 KiB, at most 65535 names.
    if (rc != 0 && rc != TLV_ERROR_MAX_VALUE_LEN_EXCEEDED) {
        abort();
    }
    return 0;
}
