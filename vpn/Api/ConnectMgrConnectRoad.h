#pragma once
// The connect road's own steps: the start and failure of one attempt, the
// passes of the gateway exchange and the next target after a fresh start,
// the stop check, the agent-side outcome, and setConnectionData's steps (the
// record's reset, the previous connection's release, the host profile, the
// init request, the first client certificate, the API core's hosts). Owned
// by the connection manager and working on its state through the back
// reference; no state of its own. Connect thread (the caller's without one).
// Each step is defined beside the manager's operation it serves: the
// attempt's start and failure, the preference files and the API core's
// hosts in ConnectMgrRequest.cpp; setConnectionData's record steps (the
// default host among them), the passes and the stop check in
// ConnectMgrConnection.cpp; the first client certificate in
// ConnectMgrClientCert.cpp; the agent-side outcome in
// ConnectMgrAgentConnect.cpp; the start parameters and their wait in
// ConnectMgrTunnel.cpp.

#include <string>
#include <vector>

#include "Api/ConnectMgrCollaborator.h"
#include "Api/PreferenceBase.h"
#include "Api/PreferenceMgr.h"
#include "Api/RoadRequest.h"
#include "Api/xml/AggAuth.h"

class CertObj;
class ConnectIfcData;
class PreferenceMgr;
class UserPreferences;

class ConnectMgrConnectRoad : private ConnectMgrCollaborator {
public:
    using ConnectMgrCollaborator::ConnectMgrCollaborator;

    bool startConnectAttempt(const std::string& host, const std::string& target, bool forceNotify,
                             RoadRequest request);
    long connectAttemptFailed(const std::string& host, RoadRequest request);
    // One exchange from its start. restart: the dispatch asked for a fresh
    // start, on host (and notify) as updated here.
    bool connectPass(std::string& host, bool& notify, AGGAUTH_VERSION version, bool& restart,
                     RoadRequest request);
    void nextConnectTarget(std::string& host, bool& notify);
    static constexpr unsigned int kMaxConnectRestarts = 5;
    // What the user is told when an attempt cannot start for a fault here.
    static constexpr const char* kUnexpectedError = "Unable to proceed. Unexpected error occurred.";
    // Whether stopEventLoop was called and the loop has not yet taken it.
    bool isStopPending();
    void takeAgentConnectOutcome(ConnectIfcData& from);
    // The parsed preference file of the scope under the manager's lock;
    // empty (logged, error notice) without it.
    PreferenceFileHold getPreferenceFile(PreferenceScope scope);
    // What the API core gives the connect road: the headend-selection hosts
    // (best first), the management tunnel's host and the default host.
    std::vector<std::string> clientAHSHostList();
    std::string clientMgmtTunnelHostname();
    void clientSetDefaultHost(const std::string& host);
    // The first client certificate of an attempt (setConnectionData).
    void chooseFirstClientCert(UserPreferences* preferences);
    CertObj* storedClientCert(UserPreferences& preferences);
    void chooseStoredSecondCert(UserPreferences& preferences);
    // setConnectionData's steps.
    void resetConnectionRecord(const std::string& host);
    void releasePreviousConnection();
    void applyHostProfile(const std::string& host, const std::string& convertedHost, PreferenceMgr& manager);
    void prepareInitRequest();
    // The direct road of initiateTunnel: start parameters and the wait.
    long sendStartParamsAndWait(const std::string& profile, const std::string& connectHost,
                                RoadRequest request);
};
