#pragma once
// The connect request a road serves: a handle to the object its take made
// (ConnectRequest). The road carries it from the take to every screen it
// shows and every answer it sends, so what it makes belongs to that request,
// never to whichever request is live by then; a road whose request has ended
// shows and sends nothing. Copied into each road; an empty handle is no
// request's (a screen or an answer no road made), which no end reaches.

#include <cstdint>
#include <memory>
#include <utility>

#include "Api/ConnectRequest.h"

class RoadRequest {
public:
    RoadRequest() = default;
    explicit RoadRequest(std::shared_ptr<const ConnectRequest> request) : m_request(std::move(request)) {}

    // 0: no request's.
    uint64_t number() const { return m_request != nullptr ? m_request->number() : 0; }
    // Asked of the request itself; no request's never ends.
    bool ended() const { return m_request != nullptr && m_request->ended(); }
    bool isRequest() const { return m_request != nullptr; }
    // The same request (by identity); no request's is never the same.
    bool sameAs(const RoadRequest& other) const
    {
        return m_request != nullptr && m_request == other.m_request;
    }

private:
    // Shared by every copy: the handle is copied across threads, the object
    // is read only through its own atomic or immutable fields.
    std::shared_ptr<const ConnectRequest> m_request;
};
