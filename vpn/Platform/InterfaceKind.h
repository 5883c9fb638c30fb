#pragma once
// Stands in for macOS's interface-type socket control (SIOCGIFTYPE, with its
// type, family and subfamily) and for the list of the machine's configurable
// network ports (SCNetworkInterfaceCopyAll). Reads Linux's /sys/class/net
// instead.
//
// Provides: whether an interface is a bridge (it has a "bridge" directory)
// and whether it sits on a hardware device (it has a "device" link), which is
// what makes a port configurable here. Linux has no internal-coprocessor
// link, so that kind is never reported.
//
// Leaves out: the numeric interface types and families, and every other
// kind (bond, vlan, tunnel types). Only interfaces of the caller's network
// namespace are seen.

#include <set>
#include <string>

namespace Platform {

struct InterfaceKind {
    bool bridge = false;
    bool internalCoprocessor = false;
};

// Fills kind for the named interface. Returns 0, or ENOENT (or the errno of
// the failed read) when /sys/class/net holds no such interface.
int GetInterfaceKind(const std::string& name, InterfaceKind& kind);

// The names of the interfaces backed by a hardware device; empty when
// /sys/class/net cannot be read.
std::set<std::string> ListHardwarePorts();

}  // namespace Platform
