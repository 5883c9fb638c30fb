// Network lists from address and mask texts, one "address mask" pair per
// line: every network added is then contained, and a copy compares equal.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Common/Utility/IPAddr.h"
#include "Common/Utility/NetworkList.h"
#include "support/FuzzSupport.h"

// Lines run in order against one list, so a later line can remove what an earlier one added; the
// copy and replace steps work on whatever is left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    CNetworkList list;
    CNetworkList removed;
    unsigned int count = 0;
    // Lines past the 64th are ignored, which bounds the work for one input.
    while (std::getline(lines, line) && ++count <= 64) {
        std::string address = line;
        std::string mask;
        size_t blank = line.find(' ');
        // Only the first blank splits: without one the mask stays empty, and further blanks stay
        // in the mask.
        if (blank != std::string::npos) {
            address = line.substr(0, blank);
            mask = line.substr(blank + 1);
        }
        if (address.size() > 1 && address[0] == '-') {
            list.RemoveNetwork(address.c_str() + 1, mask.c_str());
            continue;
        }
        long rc = list.AddNetwork(address.c_str(), mask.c_str());
        if (rc == 0) {
            long result = 0;
            NETWORK network{CIPAddr(result, address.c_str()), CIPAddr(result, mask.c_str())};
            // Checked right after the add, before another line can remove it.
            if (!list.ContainsNetwork(network)) {
                abort();
            }
        }
    }
    list.ToString();
    list.ContainsLocalLanSplitExcludeNetwork();
    list.CountMatching(ADDR_FAMILY_IPV4);
    list.CountMatching(ADDR_FAMILY_IPV6);
    CNetworkList copy(list);
    if (!(copy == list) || !copy.ContainsNetworkList(list)) {
        abort();
    }
    CNetworkList replacement;
    // Cleared only after the comparison above, which needs the copy still whole.
    copy.ClearMatching(ADDR_FAMILY_IPV6);
    list.ReplaceWith(copy, removed);
    return 0;
}
