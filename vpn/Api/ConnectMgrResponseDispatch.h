#pragma once
// The response dispatch: processIfcData's steps, which take the outcome of
// one gateway exchange from the connection record to the next step of the
// attempt (the dialogue again, the tunnel, the posture module, a prompt or
// the failure path). Owned by the connection manager and working on its
// state through the back reference; one dispatch's working values live
// only for that dispatch. Connect thread (the caller's without one).

#include <string>

#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgrCollaborator.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/RoadRequest.h"

class ConnectMgrResponseDispatch : private ConnectMgrCollaborator {
public:
    using ConnectMgrCollaborator::ConnectMgrCollaborator;

    // The next step after one exchange; false when the attempt has ended.
    // request is the road's, whose screens the dispatch shows.
    bool dispatch(RoadRequest request);

private:
    // The working values of one processIfcData and where its steps go next.
    struct DispatchState {
        // The prompt carries the road's request, as does an automatic
        // answer made of it.
        DispatchState(const std::string& title, RoadRequest road) : prompt(title), request(road)
        {
            prompt.setConnectRequest(road);
        }
        ConnectPromptInfo prompt;
        RoadRequest request;
        bool ok = true;
        bool skipPrompt = false;
        bool suppressed = false;
        bool proceed = true;
        std::string errorText;
        ResponseType rt = ResponseType_Failed;
    };
    enum class Next
    {
        Posture,  // the posture step, then the prompt
        Finish,  // straight to the end
        Return  // the dispatch returns false at once
    };
    void noticeAttemptFailed(const char* text);
    void dispatchContent(DispatchState& d, ContentType content);
    bool fallBackToBaseDialogue(DispatchState& d);
    bool dispatchNonDocument(DispatchState& d, ContentType content, long lastError);
    void dispatchFailure(DispatchState& d, long lastError);
    void dispatchUnreachable(DispatchState& d, bool ssoLogin);
    Next dispatchOutcome(DispatchState& d);
    Next dispatchAuthenticated(DispatchState& d);
    bool bannerAccepted(DispatchState& d);
    void storeAuthenticatedPreferences();
    void afterTunnelStarted();
    Next tunnelFailed(DispatchState& d, long tunnel);
    Next dispatchPosture(DispatchState& d);
    void dispatchPrompt(DispatchState& d, bool modernOs);
};
