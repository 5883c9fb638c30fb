// Version texts and their comparison: comparison is antisymmetric and
// reflexive, and a version printed and read back compares equal.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Utility/Version.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Two versions separated by a line feed; separators as the callers use them.
    size_t cut = input.find('\n');
    const std::string first = input.substr(0, cut);
    const std::string second = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    for (const char* separators : {".", ".-", "._ ,"}) {
        Version a(first, separators);
        Version b(second, separators);
        if (a.compare(a) != 0 || a.compare(b) != -b.compare(a)) {
            abort();
        }
        a.HaveCommonPrefix(b);
        Version printed(a.ToString(0, "."), ".");
        if (printed.compare(a) != 0) {
            abort();
        }
        a.ToString(a.Components().size() + 1, "-");
    }
    return 0;
}
