#pragma once
// Stands in for the link-layer entries that getifaddrs lists on macOS, one
// per interface, with the address family AF_LINK and a struct sockaddr_dl
// that holds the hardware address. Linux lists packet entries (AF_PACKET,
// struct sockaddr_ll) in their place.
//
// Provides: whether an entry of the list is a link-layer entry, and the
// hardware address it carries.
//
// Leaves out: the interface index, the hardware type and the link-layer
// name that such an entry also carries.

#include <ifaddrs.h>

namespace Platform {

// True when entry is its interface's link-layer entry. address then points
// into the entry (valid while the list lives) and length is the number of
// address bytes, 0 when the entry carries none that fits.
bool GetLinkLayerAddress(const ifaddrs& entry, const unsigned char*& address, unsigned int& length);

}  // namespace Platform
