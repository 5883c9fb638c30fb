#pragma once
// The single-sign-on steps of the connection manager's own: the answer to a
// sign-on screen, the refusal where this client cannot run the browser, and
// the auth-poll timer's start. Owned by the manager and working on its state
// through the back reference; no state of its own. Connect thread.

#include <string>

#include "Api/ConnectMgrCollaborator.h"
#include "Api/RoadRequest.h"
#include "Api/xml/AggAuth.h"

class ConnectPromptInfo;

class ConnectMgrSingleSignOn : private ConnectMgrCollaborator {
public:
    using ConnectMgrCollaborator::ConnectMgrCollaborator;

    // The user's answer to a single-sign-on screen (types 5 and 7, with the
    // form's answers collected): true when it was dealt with here (refused,
    // failed, or the browser opened and the poll posted); false when the
    // screen is answered like any form. request is the answered screen's:
    // its cancel and its poll are that request's alone.
    bool answerSsoLogin(ConnectPromptInfo& screen, const AggAuthAnswers& answers, RoadRequest request);
    // Single sign-on this client cannot run here (an older system, start
    // before logon, the command line): tells the user why, puts the reason on
    // the screen in place of its token field and returns true; false, with
    // nothing done, where it can run. The caller decides whether the
    // dialogue goes on.
    bool refuseSingleSignOn(ConnectPromptInfo& screen, bool modernOs);
    // Whether the screen's "group_list" field offers more than one group.
    static bool offersGroupChoice(const ConnectPromptInfo& screen);
    // Starts the auth-poll timer, when there is one, for request: the poll
    // it fires asks the gateway for that request alone.
    void startSsoPoll(RoadRequest request);
    // Stops it; a poll already due still goes out.
    void stopSsoPoll();
    // Screen type 5 where the client cannot run the browser; false when it
    // can. Its cancel is request's, the refused screen's.
    bool refuseClientBrowserLogin(RoadRequest request);
};
