#pragma once
// Stands in for the system program "open" in "/usr/bin", which opens a URL in
// the user's default browser. On Linux the desktop's opener, "xdg-open" in
// "/usr/bin", does the same.
//
// Provides: the opener's directory and program name, and a seam through
// which tests point them at a program of their own.
//
// Leaves out: finding out whether a desktop session (and so a browser) is
// there at all; the opener reports that itself when it runs.

#include <string>

// The directory holding the opener, without a trailing '/'.
std::string BrowserOpenerDirectory();
// The opener's file name in that directory.
std::string BrowserOpenerName();

// Tests only, before any launch and on one thread: use the program name in
// directory instead. Empty texts restore the platform's opener.
void SetBrowserOpenerForTesting(const std::string& directory, const std::string& name);
