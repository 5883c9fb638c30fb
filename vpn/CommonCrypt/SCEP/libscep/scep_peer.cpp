// The CA's address: host, port, path, proxy, time-out and capabilities.

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CommonCrypt/SCEP/libscep/scep.h"

// Keeps the CA's address in a heap-allocated scep_peer, filled from a URL by scep_url_to_peer or
// field by field through the setters. The peer owns copies of its strings; the getters lend out
// its own pointers, which last until that field is set again or the peer is destroyed. The sending
// side asks scep_get_dest_info where to connect, which puts the proxy before the CA host, while
// scep_peer_url_get always names the CA itself.
const char SCEP_DEFAULT_CA_IDENTIFIER[] = "CAIdentifier";
const char SCEP_DEFAULT_PATH[] = "/cgi-bin/pkiclient.exe";

namespace {

// The old text is freed before the new one is copied, so text must not point into field. When the
// copy fails the field ends up null and the old value is gone.
void Replace(char*& field, const char* text)
{
    free(field);
    field = text != nullptr ? strdup(text) : nullptr;
}

// Leaves the field null, so a repeated call does nothing.
void FreeSecret(char*& field)
{
    if (field != nullptr) {
        memset(field, 0, strlen(field));
        free(field);
        field = nullptr;
    }
}

// Five digits at most keep strtoul far from overflow: 65535 passes, 65536 is refused by the range
// check and 123456 by its length. An empty text, as after a bare colon, is refused too, and port
// is written only on success.
bool ParsePort(const std::string& text, uint32_t& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long value = strtoul(text.c_str(), nullptr, 10);
    if (value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

// Zero-filled memory makes the string fields null, which Replace and scep_peer_destroy rely on.
scep_peer* scep_peer_new() { return static_cast<scep_peer*>(calloc(1, sizeof(scep_peer))); }

void scep_peer_destroy(scep_peer* peer)
{
    if (peer == nullptr) {
        return;
    }
    free(peer->host);
    free(peer->proxyHost);
    FreeSecret(peer->proxyUser);
    FreeSecret(peer->proxyPassword);
    free(peer->path);
    free(peer);
}

// After the scheme, "ca:8080/scep/x" gives host "ca", port 8080 and path "/scep/x". The caller
// owns the peer and frees it with scep_peer_destroy; null means the URL was refused or memory ran
// out.
scep_peer* scep_url_to_peer(const char* url)
{
    if (url == nullptr) {
        return nullptr;
    }
    std::string text = url;
    size_t slash = text.find('/');
    std::string scheme = text.substr(0, slash);
    uint32_t transport = SCEP_TRANSPORT_HTTP;
    if (strncasecmp(scheme.c_str(), "https:", 6) == 0) {
        transport = SCEP_TRANSPORT_HTTPS;
    } else if (strncasecmp(scheme.c_str(), "http:", 5) != 0) {
        scep_log(SCEP_LOG_ERROR, "Unknown transport %s", scheme.c_str());
        return nullptr;
    }
    if (slash == std::string::npos) {
        return nullptr;
    }
    // Skip the empty piece between the two slashes.
    size_t hostStart = text.find_first_not_of('/', slash);
    if (hostStart == std::string::npos) {
        return nullptr;
    }
    size_t hostEnd = text.find('/', hostStart);
    std::string hostPiece =
        text.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    // Only the host piece is searched, so an @ in the path is accepted.
    if (hostPiece.find('@') != std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "username and password encoding in the url is not yet supported.");
        return nullptr;
    }
    uint32_t port = 80;
    size_t colon = hostPiece.find(':');
    if (colon != std::string::npos) {
        if (!ParsePort(hostPiece.substr(colon + 1), port)) {
            scep_log(SCEP_LOG_ERROR, "bad port in url");
            return nullptr;
        }
        hostPiece.resize(colon);
    }
    // Tested after the port is cut off, so that ":8080" without a host is caught as well.
    if (hostPiece.empty()) {
        return nullptr;
    }
    scep_peer* peer = scep_peer_new();
    if (peer == nullptr) {
        return nullptr;
    }
    peer->transport = transport;
    peer->port = port;
    Replace(peer->host, hostPiece.c_str());
    // With nothing after the host, or just a slash, the path stays null and scep_peer_url_get
    // falls back to SCEP_DEFAULT_PATH.
    if (hostEnd != std::string::npos && hostEnd + 1 < text.size()) {
        Replace(peer->path, ("/" + text.substr(hostEnd + 1)).c_str());
    }
    if (peer->host == nullptr) {
        scep_peer_destroy(peer);
        return nullptr;
    }
    return peer;
}

int scep_peer_host_set(scep_peer* peer, const char* host, uint32_t port)
{
    if (peer == nullptr || host == nullptr || host[0] == '\0') {
        return SCEP_STATUS_ERROR;
    }
    Replace(peer->host, host);
    peer->port = port != 0 ? port : 80;
    return peer->host != nullptr ? SCEP_STATUS_SUCCESS : SCEP_STATUS_ERROR;
}

const char* scep_peer_host_get(scep_peer* peer, uint32_t* port)
{
    if (port != nullptr) {
        *port = peer->port;
    }
    return peer->host;
}

// An empty or null user or password keeps the one stored before. Port 0 is stored as it is and
// becomes 80 in scep_get_dest_info.
int scep_peer_proxy_set(scep_peer* peer, const char* host, uint32_t port, const char* user,
                        const char* password)
{
    if (peer == nullptr || host == nullptr || host[0] == '\0') {
        return SCEP_STATUS_ERROR;
    }
    Replace(peer->proxyHost, host);
    peer->proxyPort = port;
    if (user != nullptr && user[0] != '\0') {
        FreeSecret(peer->proxyUser);
        peer->proxyUser = strdup(user);
    }
    if (password != nullptr && password[0] != '\0') {
        FreeSecret(peer->proxyPassword);
        peer->proxyPassword = strdup(password);
    }
    return SCEP_STATUS_SUCCESS;
}

int scep_peer_transport_set(scep_peer* peer, uint32_t transport)
{
    if (peer == nullptr || transport != SCEP_TRANSPORT_HTTP) {
        return SCEP_STATUS_ERROR;
    }
    peer->transport = transport;
    return SCEP_STATUS_SUCCESS;
}

uint32_t scep_peer_transport_get(scep_peer* peer) { return peer->transport; }

int scep_peer_timeout_set(scep_peer* peer, uint32_t seconds)
{
    peer->timeout = seconds;
    return SCEP_STATUS_SUCCESS;
}

// An empty path changes nothing, and the result then tells whether a path was already set. The
// path needs its own leading slash, because scep_peer_url_get appends it directly to the host or
// port.
int scep_peer_cgi_set(scep_peer* peer, const char* path)
{
    if (peer == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    if (path != nullptr && path[0] != '\0') {
        Replace(peer->path, path);
    }
    return peer->path != nullptr ? SCEP_STATUS_SUCCESS : SCEP_STATUS_ERROR;
}

const char* scep_peer_cgi_get(scep_peer* peer) { return peer->path; }

int scep_peer_caps_add(scep_peer* peer, uint32_t bits)
{
    peer->caps |= bits;
    return SCEP_STATUS_SUCCESS;
}

uint32_t scep_peer_caps_get(scep_peer* peer) { return peer->caps; }

// Returns the size including the terminator, or 0 on failure; a null buffer just asks for the
// size. Host "ca", port 8080 and path "/x" take 7 + 2 + 5 + 2 characters, so the result is 17. A
// buffer that is too small is left untouched.
int scep_peer_url_get(scep_peer* peer, char* buffer, size_t size)
{
    if (peer == nullptr || peer->host == nullptr) {
        return 0;
    }
    std::string url = "http://" + std::string(peer->host);
    if (peer->port != 80) {
        url += ":" + std::to_string(peer->port);
    }
    url += peer->path != nullptr ? peer->path : SCEP_DEFAULT_PATH;
    if (buffer != nullptr) {
        if (size < url.size() + 1) {
            return 0;
        }
        memcpy(buffer, url.c_str(), url.size() + 1);
    }
    return static_cast<int>(url.size() + 1);
}

int scep_get_dest_info(scep_peer* peer, const char** host, uint32_t* port, uint32_t* timeout)
{
    if (peer == nullptr || host == nullptr || port == nullptr || timeout == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    // Sending an https peer's requests in clear would hand them to anyone on
    // the path while the caller believes them protected.
    if (peer->transport != SCEP_TRANSPORT_HTTP) {
        scep_log(SCEP_LOG_ERROR, "transport is not HTTP");
        return SCEP_STATUS_ERROR;
    }
    *host = peer->proxyHost != nullptr ? peer->proxyHost : peer->host;
    *port = peer->proxyHost != nullptr ? peer->proxyPort : peer->port;
    // Covers a proxy set without a port and a new peer whose port was never set.
    if (*port == 0) {
        *port = 80;
    }
    *timeout = peer->timeout;
    return *host != nullptr ? SCEP_STATUS_SUCCESS : SCEP_STATUS_ERROR;
}
