/*
 * Keeps one route as three texts, hashes it and prints it as one line of columns. The constructors
 * pass each text through UpToNul, so hash and print work on the same cut texts. getHashCode mixes
 * the three text hashes in a fixed order, and HashCombine mixes whole routes the same way, so the
 * order of a list counts.
 */
#include "Api/RouteInfo.h"

#include "Common/Utility/StringUtils.h"

namespace {

const uint64_t kHashConstant = 0x9E3779B9ull;

// The unsigned sums wrap by definition. From seed 0 a value of 0 still gives 0x9E3779B9, so an
// empty text changes the hash.
void Combine(uint64_t& seed, uint64_t value) { seed ^= value + kHashConstant + (seed << 6) + (seed >> 2); }

// Bytes count as signed chars, so a byte above 0x7F adds a negative amount.
uint64_t TextHash(const std::string& text)
{
    uint64_t seed = 0;
    for (char c : text) {
        // Byte 0xFF becomes -1 and then 2^64 - 1. Without the signed char step the result would
        // depend on whether the platform's char is signed.
        Combine(seed, static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c))));
    }
    return seed;
}

const size_t kNetworkColumn = 40;
const size_t kSubnetColumns = 4;

}  // namespace

RouteInfo::RouteInfo(const RouteInfo* source)
{
    if (source != nullptr) {
        m_network = UpToNul(source->m_network);
        m_subnet = UpToNul(source->m_subnet);
        m_hostNames = UpToNul(source->m_hostNames);
    }
}

RouteInfo::RouteInfo(const std::string& network, const std::string& subnet)
    : m_network(UpToNul(network)), m_subnet(UpToNul(subnet))
{}

RouteInfo::RouteInfo(const std::string& network, const std::string& subnet, const std::string& hostNames)
    : m_network(UpToNul(network)), m_subnet(UpToNul(subnet)), m_hostNames(UpToNul(hostNames))
{}

RouteInfo::~RouteInfo() {}

uint64_t RouteInfo::getHashCode() const
{
    uint64_t seed = 0;
    Combine(seed, TextHash(m_network));
    Combine(seed, TextHash(m_subnet));
    Combine(seed, TextHash(m_hostNames));
    return seed;
}

uint64_t RouteInfo::HashCombine(const std::list<RouteInfo*>& routes)
{
    uint64_t seed = 0;
    for (const RouteInfo* route : routes) {
        if (route != nullptr) {
            Combine(seed, route->getHashCode());
        }
    }
    return seed;
}

std::ostream& operator<<(std::ostream& out, const RouteInfo& route)
{
    const std::string& network = route.getNetwork();
    const std::string& subnet = route.getSubnet();
    // Checked before the subtractions below, which are unsigned: a network of 41 characters would
    // ask for a huge padding.
    if (subnet.size() > 3 || network.size() >= kNetworkColumn) {
        return out;
    }
    out << network << std::string(kNetworkColumn - network.size(), ' ') << subnet;
    if (!route.getHostNames().empty()) {
        out << std::string(kSubnetColumns - subnet.size(), ' ') << "(" << route.getHostNames() << ")";
    }
    return out;
}
