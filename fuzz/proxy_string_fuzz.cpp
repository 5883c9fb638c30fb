// Proxy strings and proxy exception lists as the agent and the system
// settings hand them over: the list keeps only candidates with a host name
// and a port from 1 to 65535, the cursor walks exactly that many, and the
// bypass rules and the exception-list conversion end on any text.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Proxy/IPublicProxiesCB.h"
#include "Common/Proxy/PublicProxies.h"
#include "Common/Utility/HostLocator.h"
#include "Common/Utility/IPAddrList.h"
#include "support/FuzzSupport.h"

namespace {

class AnyFamily : public IPublicProxiesCB {
public:
    long GetDnsServersForNameResolution(CIPAddrList&) override { return 0; }
    bool IsProxyConnectionFeasible(const CIPAddr&) override { return true; }
    long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override
    {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_IPV6;
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);

    AnyFamily creator;
    CPublicProxies* proxies = nullptr;
    if (CPublicProxies::CreateSingletonInstance(proxies, &creator) != 0) {
        abort();
    }
    // No name resolution: only the text is under test.
    if (proxies->AddProxyServersToList(input, false) != 0) {
        abort();
    }
    for (const CProxyServer& server : proxies->GetProxyServers()) {
        if (server.m_name.empty() || server.m_port == 0) {
            abort();
        }
    }
    size_t walked = 0;
    bool first = true;
    while (proxies->NextProxyServer(first)) {
        ++walked;
    }
    if (walked != proxies->GetProxyServers().size()) {
        abort();
    }
    proxies->GetProxyServerList();

    std::string exceptions = input;
    CProxyCommonInfo::convertNoProxyStringFormat(exceptions);
    long rc = 0;
    CHostLocator gateway(rc, "https://vpn.example.com:443", nullptr, nullptr, false, nullptr, ADDR_FAMILY_ANY,
                         5000);
    if (rc == 0 && !exceptions.empty()) {
        proxies->determineSGProxyBypass(gateway, exceptions);
    }
    proxies->releaseInstance();
    return 0;
}
