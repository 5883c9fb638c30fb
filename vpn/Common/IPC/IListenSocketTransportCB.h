#pragma once
// Implemented by the owner of a listening transport. Runs on the reactor
// thread of the listener's execution context.

#include "Common/IPC/ISocketTransportCB.h"

struct CAcceptedSocketInfo;

class IListenSocketTransportCB : public ISocketTransportCB {
public:
    ~IListenSocketTransportCB() override {}
    // Called for every connection the listener takes, and for every failed
    // accept (result not 0, the record's error field set). Returning 0 for
    // a successful accept takes over the socket; any other answer makes the
    // listener close it.
    virtual long OnSocketAcceptComplete(long result, CAcceptedSocketInfo& acceptedSocket) = 0;
};
