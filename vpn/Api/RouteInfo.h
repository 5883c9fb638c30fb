#pragma once
// One secure or non-secure route of the statistics: network text, prefix
// length as decimal text and, for a route made for named hosts, their names.
// A plain value; the statistics object that owns it guards it.

#include <cstdint>
#include <list>
#include <ostream>
#include <string>

class RouteInfo {
public:
    // A null source gives three empty texts.
    explicit RouteInfo(const RouteInfo* source);
    RouteInfo(const std::string& network, const std::string& subnet);
    RouteInfo(const std::string& network, const std::string& subnet, const std::string& hostNames);
    ~RouteInfo();

    const std::string& getNetwork() const { return m_network; }
    const std::string& getSubnet() const { return m_subnet; }
    const std::string& getHostNames() const { return m_hostNames; }

    // A 64-bit hash of the three texts, stable across runs and platforms, for
    // clients that compare route lists.
    uint64_t getHashCode() const;
    // The hashes of the non-null entries combined in order; 0 for none.
    static uint64_t HashCombine(const std::list<RouteInfo*>& routes);

private:
    std::string m_network;
    std::string m_subnet;
    std::string m_hostNames;
};

// Network padded to column 40, subnet, and "(host names)" after the subnet
// padded to 4 columns; nothing for a network of 40 characters or more or a
// subnet longer than 3. No line end.
std::ostream& operator<<(std::ostream& out, const RouteInfo& route);
