#pragma once
// The connection manager's own state of one connection attempt, apart from
// the members the manager's interface names: made when the attempt starts
// and dropped when its request is cleaned up, so nothing of one attempt is
// left for the next. Connect thread (the caller's without one).

#include "Api/RoadRequest.h"

class CCEvent;

struct ConnectMgrAttempt {
    // The request whose road started this attempt: what the attempt's steps
    // outside that road (the single-sign-on poll, an automatic answer) show
    // and send belongs to it.
    RoadRequest request;
    // What one posture launch (processRVDData) holds for its steps; reset
    // when the launch ends.
    struct PostureRun {
        // Ends the waits on the programs the launch runs: the manager's
        // cancel-wait event while the launch lasts, else null.
        CCEvent* cancel = nullptr;
    };
    PostureRun postureRun;
};
