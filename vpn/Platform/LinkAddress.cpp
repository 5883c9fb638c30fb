/*
 * Picks the hardware address out of one getifaddrs entry, without copying it.
 */
#include "Platform/LinkAddress.h"

#include <netpacket/packet.h>
#include <sys/socket.h>

namespace Platform {

bool GetLinkLayerAddress(const ifaddrs& entry, const unsigned char*& address, unsigned int& length)
{
    if (entry.ifa_addr == nullptr || entry.ifa_addr->sa_family != AF_PACKET) {
        return false;
    }
    const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
    address = link->sll_addr;
    // sll_addr holds 8 bytes, so a 20-byte address gives 0, not a read past the field.
    length = link->sll_halen <= sizeof(link->sll_addr) ? link->sll_halen : 0;
    return true;
}

}  // namespace Platform
