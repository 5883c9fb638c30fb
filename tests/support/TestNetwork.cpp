/*
 * Prepares and inspects network interfaces for tests by running outside commands. JudgeAddresses
 * and the waiting functions parse the JSON printed by the ip tool, which gives a view of the
 * interfaces separate from the code being tested. Failed commands and timeouts are reported as
 * test failures in most of these paths, as well as through the return value.
 */
#include "support/TestNetwork.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <sstream>

#include "support/ExternalTool.h"
#include "support/Namespace.h"
#include "support/WaitFor.h"

namespace testnet {

namespace {

std::string DashedMac(std::string text)
{
    // Turns "02:42:AC" into "02-42-ac".
    std::replace(text.begin(), text.end(), ':', '-');
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

bool Sh(const std::string& commandLine)
{
    // On Linux this is a wait status and not the plain exit code: a command ending with exit 1
    // shows as 256 in the message.
    int status = std::system(commandLine.c_str());
    if (status != 0) {
        ADD_FAILURE() << "command failed (" << status << "): " << commandLine;
        return false;
    }
    return true;
}

bool NoAutomaticLinkLocal()
{
    // The default entry applies to interfaces created afterwards, so call this before creating
    // them.
    return testns::WriteProcSys("/proc/sys/net/ipv6/conf/default/addr_gen_mode", "1");
}

std::vector<JudgedAddress> JudgeAddresses()
{
    std::vector<JudgedAddress> addresses;
    judge::Result run = judge::Run({"ip", "-j", "addr", "show"}, "");
    if (run.exitStatus != 0) {
        ADD_FAILURE() << "ip -j addr failed";
        return addresses;
    }
    boost::property_tree::ptree root;
    std::istringstream in(run.out);
    boost::property_tree::read_json(in, root);
    // get_child's default is returned by reference: it must outlive the loops.
    const boost::property_tree::ptree none;
    // JSON array elements are children with empty keys, so only the second part of each entry
    // matters. A link without addresses adds nothing to the result.
    for (const auto& linkEntry : root) {
        const boost::property_tree::ptree& link = linkEntry.second;
        bool up = false;
        bool loopback = false;
        bool pointToPoint = false;
        for (const auto& flag : link.get_child("flags", none)) {
            std::string name = flag.second.data();
            up = up || name == "UP";
            loopback = loopback || name == "LOOPBACK";
            pointToPoint = pointToPoint || name == "POINTOPOINT";
        }
        std::string state = link.get<std::string>("operstate", "");
        for (const auto& addressEntry : link.get_child("addr_info", none)) {
            const boost::property_tree::ptree& info = addressEntry.second;
            JudgedAddress address;
            // The reads without a default throw when the key is missing; the hardware address has
            // one, so a link without it gets an empty mac.
            address.ifname = link.get<std::string>("ifname");
            address.ifindex = link.get<unsigned int>("ifindex");
            address.mac = DashedMac(link.get<std::string>("address", ""));
            address.loopback = loopback;
            address.pointToPoint = pointToPoint;
            // UNKNOWN counts as running because some drivers, loopback among them, do not report
            // an operational state.
            address.upAndRunning = up && (state == "UP" || state == "UNKNOWN");
            address.ipv6 = info.get<std::string>("family") == "inet6";
            address.local = info.get<std::string>("local");
            address.prefixLength = info.get<unsigned int>("prefixlen");
            addresses.push_back(address);
        }
    }
    return addresses;
}

bool WaitForOperState(const std::string& ifname, const std::string& state)
{
    // Asked of the namespace itself over netlink: a sysfs not mounted in
    // the namespace would show the host's interface of that name, or none.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testwait::kGenerousMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // A failing command is not reported here: the interface may not exist yet, so the loop
        // tries again until the deadline.
        judge::Result run = judge::Run({"ip", "-j", "link", "show", "dev", ifname}, "");
        if (run.exitStatus == 0) {
            boost::property_tree::ptree root;
            std::istringstream in(run.out);
            boost::property_tree::read_json(in, root);
            seen = root.empty() ? "" : root.front().second.get<std::string>("operstate", "");
            // ip prints the state in capitals, so the state asked for must be given in lower case.
            std::transform(seen.begin(), seen.end(), seen.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (seen == state) {
                return true;
            }
        }
        usleep(20 * 1000);
    }
    ADD_FAILURE() << ifname << " never became " << state << " (last seen: " << seen << ")";
    return false;
}

bool WaitForLinksUp(const std::vector<std::string>& ifnames)
{
    // The links are waited for in turn, each with its own full deadline, and the first that fails
    // ends the wait. An empty list succeeds at once.
    for (const std::string& ifname : ifnames) {
        if (!WaitForOperState(ifname, "up")) {
            return false;
        }
    }
    return true;
}

}  // namespace testnet
