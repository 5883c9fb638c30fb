#include "Common/Utility/BrowserApi.h"

#include <strings.h>
#include <cstring>
#include <vector>

#include "Common/IPC/ProcessApi.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/URL.h"
#include "Common/Utility/safe_string.h"
#include "Platform/BrowserOpener.h"
#include "include/ResultCodes.h"

namespace {

// The process-wide launcher, built before main and destroyed at exit.
CProcessApi sm_browserLauncher;

// Only a web page may be opened: anything else (a file, a script scheme, an
// option for the opener) could make the opener do what the gateway wants.
bool isWebUrl(const char* text)
{
    if (text == nullptr || (strncasecmp(text, "http://", 7) != 0 && strncasecmp(text, "https://", 8) != 0)) {
        return false;
    }
    long rc = 0;
    URL parsed(rc, text);
    return rc == 0 &&
           (parsed.getProtocol() == URL::PROTOCOL_HTTP || parsed.getProtocol() == URL::PROTOCOL_HTTPS) &&
           !parsed.getHost().empty();
}

}  // namespace

long BrowserApiLaunchDefault(bool runAsUser, const std::string& userName, const char* launchText,
                             const char* url)
{
    if (!isWebUrl(url)) {
        APPLOG_RETURN_CODE_MSG('E', "BrowserApiLaunchDefault", BROWSER_API_ERROR_BAD_PARAMETER,
                               "Not an http or https URL with a host.");
        return BROWSER_API_ERROR_BAD_PARAMETER;
    }

    char directory[1024];
    safe_strlcpyA(directory, BrowserOpenerDirectory().c_str(), sizeof(directory));
    char program[1024];
    safe_strlcpyA(program, BrowserOpenerName().c_str(), sizeof(program));

    CProcessApi::ProcessAttributes attributes;
    attributes.bRunAsUser = runAsUser;
    if (runAsUser) {
        attributes.pUserName = userName.c_str();
    }
    attributes.pPathPrefix = directory;
    attributes.pWorkingDirectory = directory;
    // The browser must not be a child of this process.
    attributes.bDetach = true;
    attributes.pReservedText = launchText;
    attributes.bReservedFlag = true;
    attributes.bReservedFlag2 = true;

    std::vector<const char*> arguments = {program, url};
    long rc = sm_browserLauncher.Launch(attributes, arguments);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CProcessApi::Launch", rc, "Failed to open the default browser.");
        return BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED;
    }
    return 0;
}
