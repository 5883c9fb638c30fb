#pragma once
// The platform part of the socket support: IPv6 text conversion, the IPv6
// capability tests and closing a descriptor. Static and stateless like its
// base.

#include "Common/IPC/SocketSupportBase.h"

class CSocketSupport : public CSocketSupportBase {
public:
    CSocketSupport();
    ~CSocketSupport() override;

    using CSocketSupportBase::stringToAddress;
    static long stringToAddress(const char* text, in6_addr& address);

    // 0 when an IPv6 stream socket can be created.
    static long ipv6Installed();
    // 0 unless the kernel's disable_ipv6 switches are set or IPv6 sockets
    // cannot be created.
    static long ipv6Enabled();
    static long ipv6EnabledOnVA();

    static long CloseSocket(int descriptor);
};
