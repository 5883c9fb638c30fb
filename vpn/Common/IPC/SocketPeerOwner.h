#pragma once
// Who owns the far end of a local TCP connection. The link to the agent
// service carries the session key and the user's credentials, and nothing in
// the protocol proves who listens on the agent's port: any local process
// that binds it first would receive them. The client end therefore looks up
// the account that owns the socket it is connected to before it sends
// anything.
//
// The kernel's socket table (vpn/Platform/TcpSocketTable.h) lists every
// socket of the caller's network namespace with its owner's uid. The
// accepting socket carries the uid of whoever created the listening socket,
// whatever that process became afterwards.

#include <sys/socket.h>
#include <sys/types.h>

class CSocketPeerOwner {
public:
    // Finds the socket whose local end is our remote end and whose remote
    // end is our local end. An IPv4 connection is also looked for among
    // IPv6 sockets as IPv4-mapped addresses (a dual-stack listener). Sockets
    // in TIME_WAIT carry no owner and are ignored; a connection to itself
    // has no separate peer. Not found, or a table that cannot be read:
    // SOCKETTRANSPORT_ERROR_UNEXPECTED; an address that is neither IPv4 nor
    // IPv6: SOCKETTRANSPORT_ERROR_BAD_PARAMETER.
    static long FindPeerOwner(const sockaddr_storage& localAddress, const sockaddr_storage& remoteAddress,
                              uid_t& owner);
};
