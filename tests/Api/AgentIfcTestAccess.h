#pragma once
// Changes the waits of the agent interface an API core made (the interface
// names it its friend).

#include "Api/AgentIfc.h"
#include "Api/ApiIpc.h"

struct AgentIfcTestAccess {
    static ApiIpc::Timing& Waits(AgentIfc& ifc) { return ifc.m_timing; }
};
