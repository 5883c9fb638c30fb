#pragma once
// Stands in for the BSD way of making sockets and pipes that launched
// programs do not inherit, and of writing to a socket whose peer has gone:
// on macOS a new descriptor is marked with fcntl(FD_CLOEXEC) after the call
// that made it, and the SO_NOSIGPIPE socket option keeps a write to a closed
// peer from raising SIGPIPE. Linux does both within the call itself
// (SOCK_CLOEXEC, pipe2 with O_CLOEXEC, accept4, MSG_NOSIGNAL), so a program
// launched by another thread in between cannot inherit the descriptor.
//
// Provides: socket, accept and pipe with every new descriptor close-on-exec,
// and a send that reports a vanished peer as EPIPE instead of a signal.
//
// Leaves out: non-blocking creation (callers set O_NONBLOCK themselves where
// they need it) and every other send flag.

#include <sys/socket.h>
#include <sys/types.h>
#include <cstddef>

namespace Platform {

// socket(2) with the new descriptor close-on-exec. The descriptor, or -1
// with errno set.
int OpenSocket(int family, int type, int protocol);

// accept(2) with the accepted descriptor close-on-exec. The descriptor, or
// -1 with errno set (EINTR included: the caller decides whether to retry).
int AcceptSocket(int listener, sockaddr* address, socklen_t* length);

// pipe(2) with both ends close-on-exec. 0, or -1 with errno set.
int OpenPipe(int ends[2]);

// send(2) without flags that never raises SIGPIPE: a peer that has gone
// makes it fail with EPIPE. As send(2), the count sent or -1 with errno set.
ssize_t SendWithoutSignal(int socket, const void* data, size_t length);

}  // namespace Platform
