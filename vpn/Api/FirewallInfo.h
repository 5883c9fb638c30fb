#pragma once
// One firewall rule that the agent enforces, as the statistics show it:
// interface, permission, protocol, port ranges and destination network,
// each with a text getter. A plain value; the statistics object that owns it
// guards it.

#include <cstdint>
#include <ostream>
#include <string>

enum FW_Interface : uint32_t
{
    FW_INTERFACE_PUBLIC = 1,
    FW_INTERFACE_PRIVATE = 2
};

enum FW_Permission : uint32_t
{
    FW_PERMISSION_ALLOW = 1,
    FW_PERMISSION_DENY = 2
};

enum FW_Protocol : uint32_t
{
    FW_PROTOCOL_TCP = 1,
    FW_PROTOCOL_UDP = 2,
    FW_PROTOCOL_ICMP = 3,
    FW_PROTOCOL_ANY = 4
};

class FirewallInfo {
public:
    FirewallInfo(FW_Interface interfaceType, FW_Permission permission, FW_Protocol protocol,
                 uint16_t srcPortLow, uint16_t srcPortHigh, uint16_t dstPortLow, uint16_t dstPortHigh,
                 std::string dstAddress, uint32_t dstPrefixLength);
    FirewallInfo(const FirewallInfo& other) = default;

    // "Public", "Private", else "Uknown" (sic: the agent's own wording).
    std::string getInterface() const;
    // "Allow", "Deny", else "Uknown".
    std::string getPermission() const;
    // "TCP", "UDP", "ICMP", "ANY", else "UKNOWN".
    std::string getProtocol() const;
    // "low-high", or "low" when both are equal.
    std::string getSrcPortRange() const;
    std::string getDstPortRange() const;
    // "address/prefix"; the suffix keeps at most 7 characters.
    std::string getDstAddr() const;

private:
    FW_Interface m_interface;
    FW_Permission m_permission;
    FW_Protocol m_protocol;
    uint32_t m_srcPortLow;
    uint32_t m_srcPortHigh;
    uint32_t m_dstPortLow;
    uint32_t m_dstPortHigh;
    std::string m_dstAddress;
    uint32_t m_dstPrefixLength;
};

// Interface, permission, protocol, source ports, destination network and
// destination ports, each followed by a blank. No line end.
std::ostream& operator<<(std::ostream& out, const FirewallInfo& rule);
