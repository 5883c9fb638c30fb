// Proxy strings and proxy exception lists as the agent and the system
// settings hand them over: the list keeps only candidates with a host name
// and a port from 1 to 65535, the cursor walks exactly that many, and the
// bypass rules and the exception-list conversion end on any text. The same
// text as an agent's proxy server name: stored credentials answer it only
// for their own host (any case) and, when it names one, their own port.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Api/ProxyIfc.h"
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

bool SameHostAnyCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

void CheckAgentRequestMatch(const std::string& server)
{
    ProxyIfc stored(Proxy_NTLM, false);
    stored.setProxyHost("proxy.example.com");
    stored.setProxyPort("3128");
    if (!stored.mayAnswerAgentRequest(server, "Negotiate")) {
        return;
    }
    const std::string host = server.substr(0, server.find(':'));
    const std::string rest = server.substr(host.size());
    if (!SameHostAnyCase(host, "proxy.example.com") || !(rest.empty() || rest == ":3128")) {
        abort();
    }
    // Typed for NTLM: never sent under a weaker scheme.
    if (stored.mayAnswerAgentRequest(server, "Basic")) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckAgentRequestMatch(input);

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
