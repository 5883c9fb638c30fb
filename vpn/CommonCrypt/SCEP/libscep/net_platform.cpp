// The socket layer under the library's HTTP transport: IPv4 TCP, blocking,
// with the peer's send and receive time-outs (a default when it has none)
// and a size limit on answers.

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CommonCrypt/SCEP/libscep/scep.h"
#include "Common/Utility/NetListPtr.h"

namespace {

std::atomic<uint32_t> s_defaultTimeout{SCEP_DEFAULT_TIMEOUT_SECONDS};

}  // namespace

void scep_default_timeout_set_for_testing(uint32_t seconds)
{
    s_defaultTimeout = seconds != 0 ? seconds : SCEP_DEFAULT_TIMEOUT_SECONDS;
}

uint32_t scep_default_timeout_get() { return s_defaultTimeout; }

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
    addrinfo* answer = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host, service.c_str(), &hints, &answer);
    AddrInfoPtr found(answer);
    if (rc != 0 || found == nullptr) {
        scep_log(SCEP_LOG_ERROR, "unknown host '%s' getaddrinfo %s", host, gai_strerror(rc));
        return -1;
    }
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        scep_log(SCEP_LOG_ERROR, "cannot open socket: %s", strerror(errno));
        return -1;
    }
    // Every connection has a time-out: a CA that accepts and never answers
    // must not hold the enrolling thread. On Linux the send time-out also
    // bounds a blocking connect.
    timeval tv = {static_cast<time_t>(timeout >= 1 ? timeout : scep_default_timeout_get()), 0};
    if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
        scep_log(SCEP_LOG_ERROR, "Error setting Snd Timeout for Blocking: %s", strerror(errno));
        scep_close_connection(&sock);
        return -1;
    }
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        scep_log(SCEP_LOG_ERROR, "Error setting Timeout for Blocking: %s", strerror(errno));
        scep_close_connection(&sock);
        return -1;
    }
    if (connect(sock, found->ai_addr, found->ai_addrlen) != 0) {
        scep_log(SCEP_LOG_ERROR, "cannot connect socket: %s",
                 errno == EINPROGRESS ? "timed out" : strerror(errno));
        scep_close_connection(&sock);
        return -1;
    }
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

size_t scep_read_response(int sock, char** out)
{
    if (out == nullptr) {
        return 0;
    }
    // The whole answer must arrive within the socket's receive time-out, not
    // only each piece of it: a CA sending a byte at a time would otherwise
    // keep the reader for ever.
    timeval tv = {0, 0};
    socklen_t tvLength = sizeof(tv);
    long long limitMs = scep_default_timeout_get() * 1000LL;
    if (getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, &tvLength) == 0 && (tv.tv_sec > 0 || tv.tv_usec > 0)) {
        limitMs = tv.tv_sec * 1000LL + tv.tv_usec / 1000;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::string data;
    char piece[1024];
    for (int emptyReads = 0;;) {
        long long leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count();
        if (leftMs <= 0) {
            scep_log(SCEP_LOG_ERROR, "No complete answer within %lld ms (%zu bytes read)", limitMs,
                     data.size());
            return 0;
        }
        pollfd entry = {sock, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(leftMs, INT_MAX)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            break;
        }
        if (ready == 0) {
            continue;  // the deadline above ends the reading
        }
        ssize_t n = read(sock, piece, sizeof(piece));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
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
        if (static_cast<size_t>(n) > SCEP_MAX_REPLY_BYTES - data.size()) {
            scep_log(SCEP_LOG_ERROR, "Answer larger than %zu bytes refused", SCEP_MAX_REPLY_BYTES);
            return 0;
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
    return data.size();
}

int scep_wait_for_data(int sock, int timeout)
{
    // poll rather than select: a descriptor above FD_SETSIZE would overrun an fd_set.
    pollfd entry = {sock, POLLIN, 0};
    int rc;
    do {
        rc = poll(&entry, 1, static_cast<int>(timeout < 1 ? scep_default_timeout_get() : timeout) * 1000);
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
