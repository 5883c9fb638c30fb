// The profile manager on any pair of profile files: the input up to its
// first NUL byte is one file, the rest (when there is a NUL) a second, both
// in the user's profile folder under a scratch install root. Loading them
// indexes the accepted hosts by name and address and builds the sorted
// server lists; every host name and address it reports is then looked up
// again, in the case written and in upper case. An entry with an address
// and no name is listed under the empty name, which no profile lookup
// answers: only the named hosts must lead back to their profile.

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "Api/ProfileMgr.h"
#include "support/FuzzSupport.h"

namespace {

std::string g_dir;

std::string Upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietLog();
    fuzzsupport::UseScratchStorage();
    g_dir = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER);
    std::error_code failed;
    std::filesystem::create_directories(g_dir, failed);
    if (failed) {
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* split = static_cast<const uint8_t*>(memchr(data, 0, size));
    size_t first = split == nullptr ? size : static_cast<size_t>(split - data);
    if (!fuzzsupport::WriteFile(g_dir + "a.xml", data, first)) {
        abort();
    }
    if (split == nullptr) {
        unlink((g_dir + "b.xml").c_str());
    } else if (!fuzzsupport::WriteFile(g_dir + "b.xml", split + 1, size - first - 1)) {
        abort();
    }

    ProfileMgr manager(VPN_TUNNEL_SCOPE_USER);
    for (const std::string& name : manager.getHosts()) {
        std::string address = manager.GetHostAddressFromName(name);
        if (address != manager.GetHostAddressFromName(Upper(name)) ||
            (!name.empty() && manager.getProfileNameFromHost(name).empty())) {
            abort();
        }
        for (int protocol = 0; protocol < 2; ++protocol) {
            manager.GetHostNameFromAddress(Upper(address), static_cast<ConnectProtocolType>(protocol));
        }
    }
    return 0;
}
