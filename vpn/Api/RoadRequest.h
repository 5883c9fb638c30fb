#pragma once
// The connect request a road serves: the number its take handed out
// (ConnectRequestLife::take, requestNumber). The road carries it from the
// take to every screen it shows and every answer it sends, so what it makes
// belongs to that request, never to whichever request is live by then; a
// road whose request has ended shows and sends nothing. A plain value,
// copied into each road; 0 is no request's (a screen or an answer no road
// made), which no end reaches.

#include <cstdint>

struct RoadRequest {
    uint64_t number = 0;
};
