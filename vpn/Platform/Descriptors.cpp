/*
 * Passes each call straight to Linux with the close-on-exec or no-signal flag included, and leaves
 * the result and errno as the system call set them.
 */
#include "Platform/Descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace Platform {

int OpenSocket(int family, int type, int protocol) { return socket(family, type | SOCK_CLOEXEC, protocol); }

int AcceptSocket(int listener, sockaddr* address, socklen_t* length)
{
    return accept4(listener, address, length, SOCK_CLOEXEC);
}

int OpenPipe(int ends[2]) { return pipe2(ends, O_CLOEXEC); }

ssize_t SendWithoutSignal(int socket, const void* data, size_t length)
{
    return send(socket, data, length, MSG_NOSIGNAL);
}

}  // namespace Platform
