#pragma once
// The user's answer: sendResponse's steps, which take the answered prompt
// screen to the gateway (the enrollment authority's answer, the screen's
// answers, the certificate password, the multiple-certificate answer), build
// the "auth-reply" document and report what went wrong. Owned by the
// connection manager and working on its state through the back reference; no
// state of its own. Connect thread (the caller's without one).

#include <list>
#include <string>

#include "Api/ConnectPromptInfoBase.h"
#include "Api/xml/AggAuth.h"

class ConnectIfcData;
class ConnectMgr;
class ConnectPromptInfo;

class ConnectMgrUserAnswer {
public:
    // The manager outlives this object: it owns it.
    explicit ConnectMgrUserAnswer(ConnectMgr& manager) : m_mgr(manager) {}
    ConnectMgrUserAnswer(const ConnectMgrUserAnswer&) = delete;
    ConnectMgrUserAnswer& operator=(const ConnectMgrUserAnswer&) = delete;

    // The fields' answers: posted as credentials, taken by the local request,
    // or appended to the action's query; a password never goes into a URL.
    void answerFormFields(ConnectIfcData& record, ConnectPromptInfo& screen,
                          const std::list<std::string>& names, bool certPassword, bool localAnswer);
    // sendResponse's steps, in the order they run.
    bool responseToEnrollmentCA();
    bool responseFromScreen(ConnectPromptInfo& screen, bool skipToken);
    void responseToCertPassword();
    bool prepareResponse(ConnectPromptInfo& screen, ConnectPromptType lastType, bool& sendNow);
    void prepareMultiCertResponse(ConnectPromptInfo& screen);
    bool deliverResponse(ConnectPromptInfo& screen, ConnectPromptType lastType, bool fromIkev2);
    void afterResponseSent(ConnectPromptInfo& screen);
    // sendResponse's config-auth answer: the "auth-reply" document in the
    // record, or false when the answer ended here.
    bool buildAuthReply(ConnectPromptInfo& screen, ConnectPromptType lastType);
    bool rvdTokenValidated(AggAuthAnswers& answers);
    void reportResponseError(ConnectPromptInfo& screen, ConnectPromptType lastType);
    static void wipeAnswers(AggAuthAnswers& answers);
    // The attempt ends failed: the client sees Disconnected.
    void failedEnd();

private:
    ConnectMgr& m_mgr;
};
