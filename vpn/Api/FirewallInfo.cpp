/*
 * Formats one firewall rule as text. The constructor stores what it is given without checking it,
 * and the getters build a new string on each call, so no text is cached. Both port getters go
 * through PortRange, and the stream operator is built on the getters alone, so a change to a
 * getter's wording also changes the streamed line.
 */
#include "Api/FirewallInfo.h"

#include <utility>

#include "Common/Utility/safe_string.h"

namespace {

std::string PortRange(uint32_t low, uint32_t high)
{
    // Holds the longest range of 16-bit ports, "65535-65535", which is 11 characters plus the
    // terminator. The parameters are wider, but the constructor takes ports as uint16_t, so larger
    // values cannot arrive from there.
    char text[12];
    if (low != high) {
        safe_snprintfA(text, sizeof(text), "%u-%u", low, high);
    } else {
        safe_snprintfA(text, sizeof(text), "%u", low);
    }
    return text;
}

}  // namespace

FirewallInfo::FirewallInfo(FW_Interface interfaceType, FW_Permission permission, FW_Protocol protocol,
                           uint16_t srcPortLow, uint16_t srcPortHigh, uint16_t dstPortLow,
                           uint16_t dstPortHigh, std::string dstAddress, uint32_t dstPrefixLength)
    : m_interface(interfaceType),
      m_permission(permission),
      m_protocol(protocol),
      m_srcPortLow(srcPortLow),
      m_srcPortHigh(srcPortHigh),
      m_dstPortLow(dstPortLow),
      m_dstPortHigh(dstPortHigh),
      m_dstAddress(std::move(dstAddress)),
      m_dstPrefixLength(dstPrefixLength)
{}

std::string FirewallInfo::getInterface() const
{
    switch (m_interface) {
        case FW_INTERFACE_PUBLIC:
            return "Public";
        case FW_INTERFACE_PRIVATE:
            return "Private";
        default:
            // Reached when the stored number matches no enumerator, which the constructor does not
            // rule out.
            return "Uknown";
    }
}

std::string FirewallInfo::getPermission() const
{
    switch (m_permission) {
        case FW_PERMISSION_ALLOW:
            return "Allow";
        case FW_PERMISSION_DENY:
            return "Deny";
        default:
            return "Uknown";
    }
}

std::string FirewallInfo::getProtocol() const
{
    switch (m_protocol) {
        case FW_PROTOCOL_TCP:
            return "TCP";
        case FW_PROTOCOL_UDP:
            return "UDP";
        case FW_PROTOCOL_ICMP:
            return "ICMP";
        case FW_PROTOCOL_ANY:
            return "ANY";
        default:
            return "UKNOWN";
    }
}

std::string FirewallInfo::getSrcPortRange() const { return PortRange(m_srcPortLow, m_srcPortHigh); }

std::string FirewallInfo::getDstPortRange() const { return PortRange(m_dstPortLow, m_dstPortHigh); }

std::string FirewallInfo::getDstAddr() const
{
    char suffix[8];
    safe_snprintfA(suffix, sizeof(suffix), "/%u", m_dstPrefixLength);
    return m_dstAddress + suffix;
}

std::ostream& operator<<(std::ostream& out, const FirewallInfo& rule)
{
    return out << rule.getInterface() << ' ' << rule.getPermission() << ' ' << rule.getProtocol() << ' '
               << rule.getSrcPortRange() << ' ' << rule.getDstAddr() << ' ' << rule.getDstPortRange() << ' ';
}
