/*
 * Supplies the directory and name of the program that opens URLs, with each falling back to its
 * default separately when its override is empty.
 */
#include "Platform/BrowserOpener.h"

namespace {
// Built on first use, so initialization order does not matter.
std::string& overrideDirectory()
{
    static std::string directory;
    return directory;
}
std::string& overrideName()
{
    static std::string name;
    return name;
}
}  // namespace

std::string BrowserOpenerDirectory()
{
    return overrideDirectory().empty() ? std::string("/usr/bin") : overrideDirectory();
}

std::string BrowserOpenerName() { return overrideName().empty() ? std::string("xdg-open") : overrideName(); }

void SetBrowserOpenerForTesting(const std::string& directory, const std::string& name)
{
    overrideDirectory() = directory;
    overrideName() = name;
}
