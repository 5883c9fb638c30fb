#pragma once
// Opens a URL in the user's default browser by starting the platform's
// opener program, detached, with the URL as its single argument (never
// through a shell). Only http and https URLs with a host are opened: the URL
// comes from the gateway.
//
// May be called from any thread; it does not wait for the browser.

#include <string>

// runAsUser and userName: start the opener as that user (refused without a
// name). launchText is kept in the launch settings; no launch here reads it.
// 0 when the opener was started; BROWSER_API_ERROR_BAD_PARAMETER for a URL
// that is not an http or https URL with a host;
// BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED when the launch failed.
long BrowserApiLaunchDefault(bool runAsUser, const std::string& userName, const char* launchText,
                             const char* url);
