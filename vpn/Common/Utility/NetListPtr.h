#pragma once
// Owning pointers to the lists the C library's network look-ups hand out,
// each released with its own free function at every exit.

#include <ifaddrs.h>
#include <netdb.h>

#include <memory>

#include "Common/Utility/FreeWith.h"

// getaddrinfo's answer, every entry of its list.
using AddrInfoPtr = std::unique_ptr<addrinfo, FreeWith<freeaddrinfo>>;

// getifaddrs's list of the host's interfaces.
using InterfaceAddrsPtr = std::unique_ptr<ifaddrs, FreeWith<freeifaddrs>>;
