// "/sbin/ifconfig -vv" output, read for interface kinds when the system
// cannot tell them directly: any text gives a map, with at most one entry
// per header line.

#include <cstdint>
#include <map>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Utility/NetInterface.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(text, line)) {
        lines.push_back(line);
    }
    std::map<std::string, CNetInterface::IFCONFIG_INFO> infoMap;
    CNetInterface::parseIfconfigOutput(lines, infoMap);
    if (infoMap.size() > lines.size() / 2) {
        abort();
    }
    return 0;
}
