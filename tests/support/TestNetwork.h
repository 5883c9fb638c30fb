#pragma once
// Builds interfaces with the "ip" command inside a private network namespace
// (see Namespace.h) and reads back what "ip -j addr" says of them, so tests
// of the interface queries have a judge nobody here wrote.

#include <string>
#include <vector>

namespace testnet {

// Runs one shell command line; true when it exits with 0. Prints the line on failure.
bool Sh(const std::string& commandLine);

// Stops the kernel from adding IPv6 link-local addresses to new interfaces,
// which would otherwise appear at a moment of its choosing.
bool NoAutomaticLinkLocal();

// One address as "ip -j addr" lists it.
struct JudgedAddress {
    std::string ifname;
    unsigned int ifindex = 0;
    bool ipv6 = false;
    std::string local;
    unsigned int prefixLength = 0;
    // Link-layer address with "-" between bytes, lower case; empty when none.
    std::string mac;
    bool loopback = false;
    bool pointToPoint = false;
    // Up and running: IFF_UP set and the operational state UP or UNKNOWN.
    bool upAndRunning = false;
};

// Every address "ip -j addr" lists; empty (with a test failure) when it cannot be read.
std::vector<JudgedAddress> JudgeAddresses();

// Waits (bounded by the generous limit) until the namespace reports the
// interface's operational state as the given one, in lower case ("up",
// "unknown").
bool WaitForOperState(const std::string& ifname, const std::string& state);

// Waits until each interface is reported up: a link brought up is used only
// then, since carrier comes a moment after "ip link set ... up".
bool WaitForLinksUp(const std::vector<std::string>& ifnames);

}  // namespace testnet
