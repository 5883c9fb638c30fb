#pragma once
// The reply reader: processResponseStringFromSG's steps, one per kind of
// gateway reply (a legacy form, a complete document, an authentication
// request, a posture request, a certificate request and the request for a
// second certificate). Owned by the connection manager and working on its
// state through the back reference; no state of its own. Connect thread.

#include <string>

#include "Api/ConnectMgrCollaborator.h"
#include "Api/RoadRequest.h"

class ConnectPromptInfo;
class XmlAggAuthMgr;

class ConnectMgrReplyReader : private ConnectMgrCollaborator {
public:
    using ConnectMgrCollaborator::ConnectMgrCollaborator;

    // processResponseStringFromSG's steps: one per kind of reply.
    bool processLegacyForm(const std::string& response, ConnectPromptInfo& screen);
    // The session's cookie is request's: it authenticates no other.
    bool processCompleteDocument(XmlAggAuthMgr& document, ConnectPromptInfo& screen, std::string& reply,
                                 RoadRequest request);
    bool processAuthRequestDocument(const std::string& response, XmlAggAuthMgr& document,
                                    ConnectPromptInfo& screen, std::string& reply, bool& clearCert,
                                    bool& clearAggAuthCert, RoadRequest request);
    bool processScoutletRequest(XmlAggAuthMgr& document, bool& done);
    bool processCertRequestDocument(XmlAggAuthMgr& document, std::string& reply, bool& clearCert);
    bool mapAuthRequestForm(XmlAggAuthMgr& document, ConnectPromptInfo& screen);
    bool multiCertFailed(const char* text, ConnectPromptInfo& screen, std::string& reply);
    bool sendSecondClientCert(ConnectPromptInfo& screen, std::string& reply, bool accepted, bool& clearCert,
                              bool& clearAggAuthCert, RoadRequest request);
    // The multiple-certificate request of an "auth-request".
    bool processMultiCertRequest(const std::string& response, XmlAggAuthMgr& document,
                                 ConnectPromptInfo& screen, std::string& reply, bool& clearCert,
                                 bool& clearAggAuthCert, RoadRequest request);
};
