/*
 * Classifies network interfaces by probing which entries sysfs shows under each one's directory.
 * Both functions only test for existence and share the name check that keeps a built path inside
 * that directory.
 */
#include "Platform/InterfaceKind.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "Common/Utility/DirPtr.h"

namespace Platform {

namespace {

const char kSysClassNet[] = "/sys/class/net/";

// stat follows links, so a dangling one counts as absent.
bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Interface names never hold a '/', and "." or ".." would climb out of the directory.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

int GetInterfaceKind(const std::string& name, InterfaceKind& kind)
{
    if (!IsPlainName(name)) {
        return ENOENT;
    }
    const std::string base = kSysClassNet + name;
    struct stat info;
    // Checked first, so a missing interface gives an error and kind stays untouched.
    if (stat(base.c_str(), &info) != 0) {
        return errno;
    }
    kind.bridge = Exists(base + "/bridge");
    kind.internalCoprocessor = false;
    return 0;
}

std::set<std::string> ListHardwarePorts()
{
    std::set<std::string> ports;
    DirPtr dir(opendir(kSysClassNet));
    if (dir == nullptr) {
        return ports;
    }
    while (const dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        // The name check also drops the directory's own "." and ".." entries.
        if (IsPlainName(name) && Exists(kSysClassNet + name + "/device")) {
            ports.insert(name);
        }
    }
    return ports;
}

}  // namespace Platform
