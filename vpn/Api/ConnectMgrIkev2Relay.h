#pragma once
// The IKEv2 relay's own steps: how a refused host, the start parameters,
// the outcomes of a relayed gateway reply and the answers to the agent's
// user-authentication requests are carried out. Owned by the connection
// manager, whose state the steps read and change through the back
// reference; they keep no state of their own. Connect thread (the caller's
// without an event loop).

#include <functional>
#include <string>

#include "Api/ConnectMgrCollaborator.h"
#include "Api/RoadRequest.h"

class CertObj;
class ConnectPromptInfo;
class CScriptingMgr;
class HostProfile;
class PreferenceMgr;
class UserAuthenticationTlv;

class ConnectMgrIkev2Relay : private ConnectMgrCollaborator {
public:
    using ConnectMgrCollaborator::ConnectMgrCollaborator;

    // request: the refused road's, which alone its restart may hand over.
    long ikev2HostRefused(const std::string& host, long rc, RoadRequest request);
    long sendIkev2StartParams(const std::string& host, bool useRequestedHost);
    // Answers a thumbprint request with the certificate's details, or with
    // a failure when there is no certificate or its details cannot be read.
    long answerCertThumbprintRequest(CertObj* certificate, bool aggAuth);
    // processAuthCompleteRequest's steps.
    long readIkeAuthComplete(UserAuthenticationTlv& request, std::string& profileUri,
                             std::string& profileHash, std::string& primary, std::string& secondary);
    long establishAfterAuthComplete(PreferenceMgr* preferences, CScriptingMgr* scripting,
                                    const std::string& profile, const std::string& profileHash,
                                    const std::string& connectHost, const HostProfile& hostProfile);
    // processResponseStringFromSGIkev2's outcomes.
    void stopIkev2AfterRefusedReply();
    long ikev2Authenticated(std::string& response, bool& bannerAccepted);
    void ikev2SsoRefused(ConnectPromptInfo& screen);
    void ikev2NothingToAsk(ConnectPromptInfo& screen);
    void ikev2PromptUser(ConnectPromptInfo& screen);
    long sendAggAuthFailureResponseToAgent(long status);
    // Answers the kept request: builds the answer on its routing, fills it
    // with fill (the setter named for the log) and sends it. The request is
    // dropped first, so it can be answered only once.
    long sendUserAuthReply(const std::function<long(UserAuthenticationTlv&)>& fill, const char* setter);
    // The user's preferences after an authentication, stored.
    void storeUserPreferences();
};
