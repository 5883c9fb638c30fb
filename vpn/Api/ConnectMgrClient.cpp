// What the connect road asks of the API core: the selected headends, the
// management tunnel's host and the default host.

#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"

std::vector<std::string> ConnectMgr::clientAHSHostList() { return m_clientIfc.getAHSHostList(); }

std::string ConnectMgr::clientMgmtTunnelHostname() { return m_clientIfc.getMgmtTunnelHostname(); }

void ConnectMgr::clientSetDefaultHost(const std::string& host) { m_clientIfc.setDefaultHost(host); }
