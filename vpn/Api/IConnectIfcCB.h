#pragma once
// What the gateway dialogue (ConnectIfc) asks of its owner, the connection
// manager, besides the transport's certificate question.

#include <string>

#include "Common/IP/Transport.h"
#include "Common/Utility/IPAddr.h"

class IConnectIfcCB : public ITransportCB {
public:
    ~IConnectIfcCB() override {}
    // Tells the agent which host is about to be contacted and waits for its
    // verdict; 0, or CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT.
    virtual long NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy) = 0;
    virtual long NotifyAgentOfAcceptableServerCert(const CIPAddr& address) = 0;
    // The user text shown when the agent found a captive portal.
    virtual std::string GetCaptivePortalDetectedMsg() = 0;
};
