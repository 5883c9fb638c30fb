#pragma once
// One candidate HTTPS proxy: the name from the proxy string, its port, the
// address it was resolved to (or given as), and whether it runs on this
// machine.

#include <cstdint>
#include <string>

#include "Common/Utility/IPAddr.h"

class CProxyServer {
public:
    CProxyServer();
    CProxyServer(const CProxyServer& other) = default;
    CProxyServer& operator=(const CProxyServer& other) = default;
    virtual ~CProxyServer() = default;

    void Clear();
    // Name, port, address and local flag all equal.
    bool operator==(const CProxyServer& other) const;

    // True when the address is not the zero (never set) IPv4 address.
    bool HasAddress() const;

    std::string m_name;
    uint16_t m_port;
    CIPAddr m_address;  // zero IPv4 when added without resolution
    bool m_bLocal;
};
