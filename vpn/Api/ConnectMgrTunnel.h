#pragma once
// The pieces of the start parameters that come from the connection record
// and the gateway's configuration, shared by the SSL tunnel start and the
// IKEv2 road of the connection manager, and their wiping holder. Connect
// thread; no lock.

#include <string>

#include "Api/AgentIfc.h"

class CIPAddr;
class ConnectIfcData;

namespace ConnectMgrTunnel {

// The address as text, empty for the all-zero (unset) address.
std::string AddressText(const CIPAddr& address);

// Gateway URL, the two gateway addresses (exchanged when the record does not
// use its primary one), VPN type, the proxy string and the proxy's fields
// with its plain credentials, and the percent-decoded session cookie. 0, or
// the cookie decoder's code.
long FillFromRecord(const ConnectIfcData& record, AgentIfc::START_PARAMS& params);

// Configured modules and server-certificate thumbprint: with aggregate
// authentication from the configuration's "vpn-base-config", else from the
// configuration cookie ("m", "sh"), else both empty.
// CONNECTMGR_ERROR_UNEXPECTED without "vpn-base-config",
// CONNECTMGR_ERROR_PARSING_CONFIG_XML without a server-certificate hash, or
// the parser's code.
long FillFromConfiguration(bool aggAuth, const std::string& configXml, const std::string& configCookie,
                           AgentIfc::START_PARAMS& params);

// The start parameters of one sending; every text (the session cookie and
// the proxy credentials among them) is wiped on every way out.
struct ScopedStartParams : AgentIfc::START_PARAMS {
    ScopedStartParams() { AgentIfc::ClearStartParams(*this); }
    ~ScopedStartParams() { AgentIfc::ClearStartParams(*this); }
    ScopedStartParams(const ScopedStartParams&) = delete;
    ScopedStartParams& operator=(const ScopedStartParams&) = delete;
};

}  // namespace ConnectMgrTunnel
