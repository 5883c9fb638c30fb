// Address texts (gateways, DNS servers, split-tunnel lists): an address that
// parses prints a text that parses to the same address, and the scope and
// mask helpers accept whatever parsed.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Utility/IPAddr.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    CIPAddr::IsIPv4Address(text.c_str());
    CIPAddr::IsIPv6Address(text.c_str());
    long result = 0;
    CIPAddr address(result, text.c_str());
    if (result != 0) {
        return 0;
    }
    const std::string printed = address.getIPAddrStr();
    CIPAddr again(result, printed.c_str());
    if (result != 0 || !(again == address) || printed != again.getIPAddrStr()) {
        abort();
    }
    address.getPrefixLength();
    address.IsLoopbackAddress();
    address.IsMulticastAddress();
    address.IsLinkLocalAddress();
    address.IsIPv6GlobalAddress();
    address.HasSameScope(again);
    CIPAddr embedded;
    address.Is6in4IsatapAddress(embedded);
    std::string mac;
    address.ExtractMacAddress(mac);
    if (address.IsKameMangledAddress()) {
        address.FixKameMangledAddress();
    }
    CIPAddr mask;
    if (address.isIPv6()) {
        address.getIPv6PrefixMask(mask);
    }
    return 0;
}
