#include "Platform/MachineIdentity.h"

#include <fstream>

#include "Common/Utility/ManualLock.h"

namespace Platform {
namespace {
// A serial number is a short line; anything past this is not one.
constexpr std::streamsize kMaxSerialBytes = 256;

CManualLock g_sourcesLock;
std::vector<std::string> g_sources;

std::vector<std::string> Sources()
{
    CManualLockGuard hold(g_sourcesLock);
    if (!g_sources.empty()) {
        return g_sources;
    }
    return {"/sys/class/dmi/id/product_serial", "/etc/machine-id"};
}

std::string ReadTrimmed(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::string();
    }
    std::string text(static_cast<size_t>(kMaxSerialBytes), '\0');
    in.read(&text[0], kMaxSerialBytes);
    text.resize(static_cast<size_t>(in.gcount()));
    const char* blanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    size_t last = text.find_last_not_of(blanks);
    text = text.substr(first, last - first + 1);
    // A NUL inside would cut the id wherever it is handed on as C text.
    if (text.find('\0') != std::string::npos) {
        return std::string();
    }
    return text;
}
}  // namespace

bool CopyPlatformSerialNumber(std::string& serial)
{
    serial.clear();
    for (const std::string& path : Sources()) {
        serial = ReadTrimmed(path);
        if (!serial.empty()) {
            return true;
        }
    }
    return false;
}

void SetSerialNumberSourcesForTesting(const std::vector<std::string>& paths)
{
    CManualLockGuard hold(g_sourcesLock);
    g_sources = paths;
}

}  // namespace Platform
