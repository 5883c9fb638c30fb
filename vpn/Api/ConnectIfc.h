#pragma once
// The gateway dialogue's HTTPS client. This file holds what turns outcomes
// into what the user is told: the user text for a failed exchange's result
// code, and the agent's verdict on the host about to be contacted, written
// into the connection record.
//
// Runs only on the connect thread and takes no lock.

#include <string>

#include "Common/TLV/NotifyAgentPreTunnelTlv.h"

class ConnectIfcData;
class IConnectIfcCB;

class ConnectIfc {
public:
    // The callback is not owned and may be null.
    explicit ConnectIfc(IConnectIfcCB* callback);
    virtual ~ConnectIfc();
    ConnectIfc(const ConnectIfc&) = delete;
    ConnectIfc& operator=(const ConnectIfc&) = delete;

    // The catalogue id of the user text for a failed exchange's code (logged
    // with it), or null for 0 and for the outcomes the dialogue handles
    // itself (proxy authentication, captive portal, HTTP error status).
    static const char* TranslateStatusCode(long code);

    // Writes the agent's answer to the connect-host notice into the record:
    // the STRAP keys always, the agent's proxy when it was asked to determine
    // one, and the peer addresses when the host is allowed. 0 when the
    // connection may go ahead, CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT with
    // the record's response type, last error and response string set on a
    // refusal, CONNECTIFC_ERROR_BAD_PARAMETER for an invalid reason, or the
    // address update's failure.
    long processNotifyAgentConnectResponse(bool allowed, CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason,
                                           const std::string& primaryAddress,
                                           const std::string& secondaryAddress, const std::string& proxy,
                                           const std::string& strapPublicKey,
                                           const std::string& strapDhPublicKey, bool, bool,
                                           bool determineProxy, ConnectIfcData& record);

private:
    IConnectIfcCB* m_pCallback;  // not owned
};
