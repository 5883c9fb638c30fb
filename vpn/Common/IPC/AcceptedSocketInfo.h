#pragma once
// One connection taken off a listening transport, handed to its owner, who
// builds a transport around it (CSocketTransport's accepted-socket
// constructor) or refuses it. A plain record passed by reference.

#include <sys/socket.h>

#include <cstdint>

#include "Common/IPC/SocketTransport.h"

struct CAcceptedSocketInfo {
    // The listener's execution context; the new transport joins it.
    uint32_t m_instanceId;
    // The accepted descriptor, -1 when nothing was accepted. Until an owner
    // has taken it the listener closes it.
    int m_socket;
    SOCKTYPE m_socketType;
    sockaddr_storage m_peerAddress;
    // errno of the call that failed, 0 otherwise.
    uint32_t m_systemError;
};
