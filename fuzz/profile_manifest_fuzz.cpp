// The profile the gateway names, from its configuration document or its
// configuration cookie, and the configured modules and server-certificate
// hash the tunnel start takes from the same sources. Whatever the input,
// the profile name that comes out is empty or a bare file name ending in
// ".xml": it can never lead out of the profile directory.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Api/AgentIfc.h"
#include "Api/ConnectMgrProfileSync.h"
#include "Api/ConnectMgrTunnel.h"
#include "support/FuzzSupport.h"

namespace {
void CheckProfile(const std::string& profile)
{
    if (profile.empty()) {
        return;
    }
    if (profile.find('/') != std::string::npos || profile.find('\\') != std::string::npos ||
        profile.find('\0') != std::string::npos || profile.size() <= 4 ||
        profile.compare(profile.size() - 4, 4, ".xml") != 0) {
        abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const char* serviceType : {"user", "vpn-mgmt"}) {
        std::string profile, hash, uri;
        ConnectMgrProfileSync::ReadProfileManifest(true, input, "", serviceType, profile, hash, uri);
        CheckProfile(profile);
    }
    std::string profile, hash, uri;
    ConnectMgrProfileSync::ReadProfileManifest(false, "", input, "user", profile, hash, uri);
    CheckProfile(profile);
    for (bool aggAuth : {true, false}) {
        AgentIfc::START_PARAMS params;
        ConnectMgrTunnel::FillFromConfiguration(aggAuth, input, input, params);
        AgentIfc::ClearStartParams(params);
    }
    std::string base;
    if (ConnectMgrProfileSync::ReduceProfileName(input, base)) {
        CheckProfile(base);
    }
    return 0;
}
