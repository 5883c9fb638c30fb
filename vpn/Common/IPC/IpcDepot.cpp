#include "Common/IPC/IpcDepot.h"

#include "include/ResultCodes.h"

namespace {
const uint16_t kAgentDepotPort = 29754;
}

long CIpcDepot::GetDepotPort(IPCDEPOT_ID depotId, uint16_t& port)
{
    if (depotId != IPCDEPOT_ID_AGENT) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }
    port = kAgentDepotPort;
    return 0;
}
