// The readers of the gateway's posture files. The first byte picks one:
//   'V'  the rest is the version file: a version read is never empty and
//        never ends in a line end
//   else the whole input is the paths file: the library form is chosen only
//        with a location that holds no line feed.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrPostureModule.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    if (size == 0 || size > 0x10000) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (data[0] == 'V') {
        std::string version;
        long rc = ConnectMgrPostureModule::parseRvdVersion(input.substr(1), version);
        if (rc == 0 && (version.empty() || version.back() == '\r' || version.back() == '\n')) {
            abort();
        }
        if (rc != 0 && !version.empty()) {
            abort();
        }
        return 0;
    }
    std::string location = "unset";
    const std::string file = ConnectMgrPostureModule::getRvdFileFromPaths(input, location);
    if (file == "librvd.dylib") {
        if (location.find('\n') != std::string::npos || input.find("darwin_x64_appid") == std::string::npos) {
            abort();
        }
    } else if (file != "inst.sh" || location != "unset") {
        abort();
    }
    return 0;
}
