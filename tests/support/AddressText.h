#pragma once
// Addresses from and to their text forms, for tests that compare them.

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "Common/Utility/IPAddr.h"

namespace testaddr {

// The address of a text that must parse; a failed parse fails the calling
// test and names the text.
CIPAddr parse(const char* text);

// 127.0.0.1, which must parse like any other text.
CIPAddr loopback();

// The address's text form (read through a copy: getIPAddrStr is not const).
std::string textOf(const CIPAddr& address);

// A socket address of a text and a port, the rest zeroed: IPv6 when the text
// has a colon, else IPv4. The text must parse, as above.
sockaddr_storage socketAddress(const char* text, uint16_t port);

}  // namespace testaddr
