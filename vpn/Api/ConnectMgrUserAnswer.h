#pragma once
// The user's answer: sendResponse's steps, which take the answered prompt
// screen to the gateway (the enrollment authority's answer, the screen's
// answers, the certificate password, the multiple-certificate answer), build
// the "auth-reply" document and report what went wrong. Owned by the
// connection manager and working on its state through the back reference; no
// state of its own. Connect thread (the caller's without one).

#include <list>
#include <string>

#include "Api/ConnectMgrCollaborator.h"
#include "Api/ConnectPromptInfoBase.h"
#include "Api/RoadRequest.h"
#include "Api/xml/AggAuth.h"

class ConnectIfcData;
class ConnectPromptInfo;

class ConnectMgrUserAnswer : private ConnectMgrCollaborator {
public:
    using ConnectMgrCollaborator::ConnectMgrCollaborator;

    // The fields' answers: posted as credentials, taken by the local request,
    // or appended to the action's query; a password never goes into a URL.
    void answerFormFields(ConnectIfcData& record, ConnectPromptInfo& screen,
                          const std::list<std::string>& names, bool certPassword, bool localAnswer);
    // sendResponse's steps, in the order they run. request is the answer's
    // road's: the request its screen was shown for. A step sends nothing,
    // and shows no screen, once that request has ended.
    bool responseToEnrollmentCA();
    bool responseFromScreen(ConnectPromptInfo& screen, bool skipToken);
    void responseToCertPassword(RoadRequest request);
    bool prepareResponse(ConnectPromptInfo& screen, ConnectPromptType lastType, bool& sendNow,
                         RoadRequest request);
    void prepareMultiCertResponse(ConnectPromptInfo& screen, RoadRequest request);
    bool deliverResponse(ConnectPromptInfo& screen, ConnectPromptType lastType, bool fromIkev2,
                         RoadRequest request);
    void afterResponseSent(ConnectPromptInfo& screen, RoadRequest request);
    // sendResponse's config-auth answer: the "auth-reply" document in the
    // record, or false when the answer ended here.
    bool buildAuthReply(ConnectPromptInfo& screen, ConnectPromptType lastType, RoadRequest request);
    bool rvdTokenValidated(AggAuthAnswers& answers, RoadRequest request);
    void reportResponseError(ConnectPromptInfo& screen, ConnectPromptType lastType, RoadRequest request);
    static void wipeAnswers(AggAuthAnswers& answers);
    // The attempt ends failed: the client sees Disconnected, which completes
    // the road's own request only.
    void failedEnd(RoadRequest request);
};
