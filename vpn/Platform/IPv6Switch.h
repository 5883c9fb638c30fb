#pragma once
// Stands in for the system-wide switch that turns IPv6 off. macOS has no
// such switch (its IPv6 settings are per network service), so there the
// answer is always that IPv6 is not switched off. Reads Linux's
// disable_ipv6 settings under /proc/sys/net/ipv6/conf instead.
//
// Provides: whether the "all" or the "default" setting switches IPv6 off.
//
// Leaves out: the settings of single interfaces, those of other network
// namespaces than the caller's, and whether IPv6 sockets can actually be
// made (the socket layer answers that).

namespace Platform {

// True when either setting can be read and starts with the digit 1; a
// setting that does not exist (no IPv6 in the kernel) switches nothing off.
bool IsIPv6SwitchedOff();

}  // namespace Platform
