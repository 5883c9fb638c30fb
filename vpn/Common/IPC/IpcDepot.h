#pragma once
// The listening end of the local IPC link. So far only the port lookup that
// the client end needs.

#include <cstdint>

enum IPCDEPOT_ID {
    IPCDEPOT_ID_AGENT = 1  // the agent service's depot
};

class CIpcDepot {
public:
    // Depot 1 listens on 29754; any other id is IPCDEPOT_ERROR_BAD_PARAMETER
    // with the port untouched.
    static long GetDepotPort(IPCDEPOT_ID depotId, uint16_t& port);
};
