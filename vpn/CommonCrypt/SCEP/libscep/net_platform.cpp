// The socket layer under the library's HTTP transport: IPv4 TCP, blocking,
// with the peer's send and receive time-outs.

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CommonCrypt/SCEP/libscep/scep.h"

int scep_socketlib_init() { return SCEP_STATUS_SUCCESS; }

int scep_socketlib_cleanup() { return SCEP_STATUS_SUCCESS; }

int scep_open_connection(const char* host, uint32_t port, uint32_t timeout)
{
    if (host == nullptr) {
        return -1;
    }
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host, service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        scep_log(SCEP_LOG_ERROR, "unknown host '%s' getaddrinfo %s", host, gai_strerror(rc));
        return -1;
    }
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        scep_log(SCEP_LOG_ERROR, "cannot open socket: %s", strerror(errno));
        freeaddrinfo(found);
        return -1;
    }
    if (timeout >= 1) {
        timeval tv = {static_cast<time_t>(timeout), 0};
        if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
            scep_log(SCEP_LOG_ERROR, "Error setting Snd Timeout for Blocking: %s", strerror(errno));
            scep_close_connection(&sock);
            freeaddrinfo(found);
            return -1;
        }
        if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
            scep_log(SCEP_LOG_ERROR, "Error setting Timeout for Blocking: %s", strerror(errno));
            scep_close_connection(&sock);
            freeaddrinfo(found);
            return -1;
        }
    }
    if (connect(sock, found->ai_addr, found->ai_addrlen) != 0) {
        scep_log(SCEP_LOG_ERROR, "cannot connect socket: %s", strerror(errno));
        scep_close_connection(&sock);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    return sock;
}

void scep_close_connection(int* sock)
{
    if (sock == nullptr || *sock < 0) {
        return;
    }
    if (close(*sock) != 0) {
        scep_log(SCEP_LOG_ERROR, "%s", strerror(errno));
    }
    *sock = -1;
}

int scep_send_message(int sock, const unsigned char* bytes, int length)
{
    int sent = 0;
    while (sent < length) {
        ssize_t n = send(sock, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            scep_log(SCEP_LOG_ERROR, "cannot send: %s", strerror(errno));
            return 0;
        }
        sent += static_cast<int>(n);
    }
    return sent;
}

int scep_read_response(int sock, char** out)
{
    if (out == nullptr) {
        return 0;
    }
    std::string data;
    char piece[1024];
    for (int emptyReads = 0;;) {
        ssize_t n = read(sock, piece, sizeof(piece));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        if (n == 0) {
            // A peer that closes before sending anything is asked four times in all.
            if (!data.empty() || ++emptyReads >= 4) {
                break;
            }
            continue;
        }
        data.append(piece, static_cast<size_t>(n));
    }
    char* buffer = static_cast<char*>(malloc(data.size() + 1));
    if (buffer == nullptr) {
        return 0;
    }
    memcpy(buffer, data.data(), data.size());
    buffer[data.size()] = '\0';
    *out = buffer;
    return static_cast<int>(data.size());
}

int scep_wait_for_data(int sock, int timeout)
{
    // poll rather than select: a descriptor above FD_SETSIZE would overrun an fd_set.
    pollfd entry = {sock, POLLIN, 0};
    int rc;
    do {
        rc = poll(&entry, 1, timeout < 1 ? -1 : timeout * 1000);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        scep_log(SCEP_LOG_ERROR, "select failed: %s", strerror(errno));
        return -1;
    }
    if (rc == 0) {
        scep_log(SCEP_LOG_ERROR, "select timed out");
        return 0;
    }
    if ((entry.revents & (POLLIN | POLLHUP)) == 0) {
        scep_log(SCEP_LOG_ERROR, "select said we have data, but we don't?");
        return -1;
    }
    return 1;
}

void scep_sleep(unsigned int seconds) { sleep(seconds); }
