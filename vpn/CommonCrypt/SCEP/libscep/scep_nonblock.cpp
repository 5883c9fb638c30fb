// Sending a wrapped request and polling the CA while it answers PENDING.

#include <cstdlib>
#include <cstring>

#include "CommonCrypt/SCEP/libscep/scep.h"

// Sends a wrapped request to the CA and polls until there is a final answer or the attempts run
// out. scep_send_p7_nonblock turns the request's PKCS#7 bytes into a message and hands back the
// socket it went out on, or a negative value. The poll waits on that socket, ReadVerifiedReply
// checks the answer into the request, and replyPkiStatus then decides between stopping and another
// round. The request must already be wrapped on entry, because the loop wraps again only after a
// PENDING answer.
int scep_send_p7_nonblock(scep_request_t* request, scep_peer* peer)
{
    if (request == nullptr || request->p7Out == nullptr || request->p7OutLength == 0) {
        return -1;
    }
    int length = 0;
    ScepTextPtr text(
        scep_pkcs_create_msg(peer, request->p7Out, static_cast<int>(request->p7OutLength), &length));
    if (text == nullptr) {
        return -1;
    }
    return scep_send_msg(peer, reinterpret_cast<const unsigned char*>(text.get()), length);
}

// Reads the CA's reply on sock (closed here) and verifies it into the
// request; SCEP_STATUS_SUCCESS, or the status the poll ends with (result
// when nothing could be read).
static int ReadVerifiedReply(int& sock, scep_request_t* request, scep_peer* peer, int result)
{
    http_reply reply;
    memset(&reply, 0, sizeof(reply));
    // Starts at a value other than 200, so a status that is never filled in ends as an error.
    reply.status = -1;
    size_t rawLength = scep_read_response(sock, &reply.raw);
    // Within uint32_t: scep_read_response refuses answers above SCEP_MAX_REPLY_BYTES.
    reply.rawLength = static_cast<uint32_t>(rawLength);
    scep_close_connection(&sock);
    // An empty read gives back the caller's result: a transport error before the first PENDING
    // answer, SCEP_STATUS_PENDING after it.
    if (rawLength == 0) {
        scep_log(SCEP_LOG_ERROR, "No response read.");
        char url[1024];
        // The length test comes first because url is left unfilled when the address does not fit.
        if (scep_peer_url_get(peer, url, sizeof(url)) > 0 && strstr(url, "mscep.dll") != nullptr) {
            scep_log(SCEP_LOG_WARN, "The MS SCEP server has a problem with large requests.");
        }
        http_reply_cleanup(&reply);
        return result;
    }
    if (scep_analyze_http_response(&reply, request->operation) < 0) {
        scep_log(SCEP_LOG_ERROR, "Analyzing http reply failed.");
        http_reply_cleanup(&reply);
        return SCEP_STATUS_ERROR;
    }
    if (reply.status != 200) {
        scep_log(SCEP_LOG_ERROR, "Server returned %d", reply.status);
        http_reply_cleanup(&reply);
        return SCEP_STATUS_ERROR;
    }
    scep_log(SCEP_LOG_INFO, "valid response from server");
    int status = pkcs7_unwrap_and_verify(reply.payload, reply.payloadLength, request);
    http_reply_cleanup(&reply);
    return status;
}

// With maxAttempts 3, three PENDING answers mean three requests and two sleeps, then
// SCEP_STATUS_PENDING. With 0 or 1 the first PENDING answer already ends the poll.
int scep_request_send_and_poll(scep_request_t* request, scep_peer* peer, int pollInterval, int maxAttempts,
                               int receiveTimeout)
{
    if (request == nullptr || request->operation == 0 || peer == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    int result = SCEP_STATUS_TRANSPORT_ERROR;
    bool pendingSeen = false;
    for (int attempt = 1;;) {
        int sock = scep_send_p7_nonblock(request, peer);
        int ready = sock >= 0 ? scep_wait_for_data(sock, receiveTimeout) : -1;
        if (sock < 0 || ready < 0) {
            scep_log(SCEP_LOG_ERROR, "Could not open connection or send data.");
            scep_close_connection(&sock);
            return result;
        }
        if (ready == 0) {
            scep_close_connection(&sock);
            // Silence is retried only once the CA has answered PENDING. The same message then goes
            // out again at once, without a sleep, and the silent round counts as an attempt.
            if (attempt <= maxAttempts && pendingSeen) {
                ++attempt;
                continue;
            }
            return result;
        }
        const int status = ReadVerifiedReply(sock, request, peer, result);
        if (status != SCEP_STATUS_SUCCESS) {
            return status;
        }
        if (request->replyPkiStatus == SCEP_PKISTATUS_SUCCESS) {
            return SCEP_STATUS_SUCCESS;
        }
        if (request->replyPkiStatus == SCEP_PKISTATUS_FAILURE) {
            // Only a known reason counts as a refusal by the CA: 2 gives SCEP_STATUS_FAILURE,
            // while -1 or 5 gives SCEP_STATUS_ERROR.
            return request->replyFailInfo >= 0 && request->replyFailInfo <= 4 ? SCEP_STATUS_FAILURE
                                                                              : SCEP_STATUS_ERROR;
        }
        if (request->replyPkiStatus != SCEP_PKISTATUS_PENDING) {
            scep_log(SCEP_LOG_ERROR, "unknown pkiStatus");
            return SCEP_STATUS_ERROR;
        }
        pendingSeen = true;
        if (attempt >= maxAttempts) {
            return SCEP_STATUS_PENDING;
        }
        // A pending enrollment is continued by asking for its result, not by enrolling again.
        // Other message types are resent as they are.
        bool rewrapped =
            request->messageType == SCEP_MSG_PKCSREQ || request->messageType == SCEP_MSG_GETCERTINITIAL
                ? scep_request_p7_wrap(request, SCEP_MSG_GETCERTINITIAL) == SCEP_STATUS_SUCCESS
                : true;
        if (!rewrapped) {
            scep_log(SCEP_LOG_ERROR, "Recreating pkcs7 inside send_and_poll failed.");
        }
        scep_log(SCEP_LOG_ERROR, "waiting for %d secs", pollInterval);
        scep_sleep(static_cast<unsigned int>(pollInterval > 0 ? pollInterval : 0));
        if (!rewrapped) {
            return SCEP_STATUS_ERROR;
        }
        scep_log(SCEP_LOG_ERROR, "requesting certificate attempt #%d", attempt);
        ++attempt;
        // From here on a lost connection or silence is reported as PENDING, since the CA does hold
        // the request.
        result = SCEP_STATUS_PENDING;
    }
}
