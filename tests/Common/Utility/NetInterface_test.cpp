// The interface enumeration and the generic queries, judged inside a private
// network namespace against "ip -j addr" and /sys/class/net.

#include "Common/Utility/NetInterface.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "Platform/DynamicStore.h"
#include "include/ResultCodes.h"
#include "support/ExternalTool.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/ScopedTempDir.h"
#include "support/TestNetwork.h"

namespace {

// Starting from -1, a constructor that never writes its result fails here just as a rejected
// literal does. The check is an EXPECT because gtest's ASSERT macros only work in functions
// returning void, so after a bad literal the test carries on with whatever address was built.
CIPAddr Addr(const char* text)
{
    long result = -1;
    CIPAddr address(result, text);
    EXPECT_EQ(0, result) << text;
    return address;
}

// stat follows symbolic links, so the "device" link of an interface counts only if its target
// exists. Every stat failure reads as "not there", not just a missing path.
bool SysExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// va (up, running) with two IPv4 prefixes and an IPv6 address, its peer vb;
// vc is up but its peer is down, so it is not running; br0 is a bridge with
// one port; vb also holds link-local addresses of both families.
void BuildTopology()
{
    // A fresh sysfs shows this namespace's interfaces; the mount stays private to the child.
    ASSERT_TRUE(testnet::Sh("mount -t sysfs none /sys"));
    // This has to come before the links exist: a link-local address the kernel added to va by
    // itself would upset the queries that expect exactly three addresses there.
    ASSERT_TRUE(testnet::NoAutomaticLinkLocal());
    ASSERT_TRUE(testnet::Sh("ip link add va type veth peer name vb"));
    ASSERT_TRUE(testnet::Sh("ip addr add 10.20.0.1/24 dev va && ip addr add 10.20.1.5/16 dev va"));
    // nodad skips duplicate address detection, so the address is usable at once instead of staying
    // tentative for a while.
    ASSERT_TRUE(testnet::Sh("ip addr add fd00:20::1/64 dev va nodad"));
    ASSERT_TRUE(testnet::Sh("ip addr add 10.20.0.2/24 dev vb"));
    // A veth end has a carrier only while its peer is up too, so both ends are raised here.
    ASSERT_TRUE(testnet::Sh("ip link set va up && ip link set vb up"));
    ASSERT_TRUE(testnet::Sh("ip link add vc type veth peer name vd"));
    ASSERT_TRUE(testnet::Sh("ip addr add 10.30.0.1/24 dev vc && ip link set vc up"));
    // With no forwarding delay and no spanning tree the port forwards at once, so br0 becomes
    // operational without the usual listening and learning wait.
    ASSERT_TRUE(testnet::Sh("ip link add br0 type bridge forward_delay 0 stp_state 0"));
    // brp1 is the bridge's port, and brp0 exists only to give that port a carrier. Without a
    // running port br0 would have no carrier either and would drop out of the enumeration.
    ASSERT_TRUE(testnet::Sh("ip link add brp0 type veth peer name brp1 && ip link set dev brp1 master br0"));
    ASSERT_TRUE(testnet::Sh("ip addr add 10.40.0.1/24 dev br0"));
    ASSERT_TRUE(testnet::Sh("ip link set brp0 up && ip link set brp1 up && ip link set br0 up"));
    // Fixed link-local addresses, one per family, let the active-interface query be checked by
    // exact value: it drops fe80::7 and keeps 169.254.7.7.
    ASSERT_TRUE(testnet::Sh("ip addr add 169.254.7.7/16 dev vb && ip addr add fe80::7/64 dev vb nodad"));
    // The kernel updates the operational state some time after "ip link set" returns. Enumerating
    // without this wait could miss interfaces that are about to run.
    ASSERT_TRUE(testnet::WaitForOperState("va", "up"));
    ASSERT_TRUE(testnet::WaitForOperState("br0", "up"));
}

using RecordKey = std::tuple<std::string, bool, std::string>;

RecordKey KeyOf(const std::string& name, const CIPAddr& address)
{
    const char* bytes = reinterpret_cast<const char*>(address.getAddressBytes());
    return RecordKey(name, address.isIPv6(), std::string(bytes, address.isIPv6() ? 16 : 4));
}

// Builds the expected set from the judge's addresses, filtered the way the enumeration should
// filter them, then looks up each returned record by its key and compares it field by field. It
// needs the sysfs mounted by BuildTopology, since the bridge and hardware flags are judged from
// there.
void ExpectEnumerationMatchesJudge(bool excludeLoopback)
{
    long result = -1;
    CNetInterface netInterface(result, nullptr);
    ASSERT_EQ(0, result);
    std::vector<CNetInterfaceBase::CInterfaceInfo> records;
    // With the second argument false the DNS fields must stay empty, which the loop below checks.
    // ServersOfTheInterfaceService passes true and expects them filled.
    ASSERT_EQ(0, netInterface.EnumerateInterfaces(records, false, excludeLoopback, true));

    std::map<RecordKey, testnet::JudgedAddress> expected;
    for (const testnet::JudgedAddress& judged : testnet::JudgeAddresses()) {
        if (judged.upAndRunning && !(excludeLoopback && judged.loopback)) {
            expected[KeyOf(judged.ifname, Addr(judged.local.c_str()))] = judged;
        }
    }
    // Comparing the sizes first catches records that are missing, which the loop over the returned
    // records could not notice.
    ASSERT_EQ(expected.size(), records.size());
    for (CNetInterfaceBase::CInterfaceInfo& record : records) {
        auto found = expected.find(KeyOf(record.m_adapterName, record.m_address));
        ASSERT_NE(expected.end(), found) << record.m_adapterName << " " << record.m_address.getIPAddrStr();
        const testnet::JudgedAddress& judged = found->second;
        SCOPED_TRACE(judged.ifname + " " + judged.local);
        // The interface index goes into the field of the record's own address family, and the
        // other family's field stays 0. A record for fd00:20::1 thus has an m_ipv6Index and a zero
        // m_ipv4Index.
        EXPECT_EQ(judged.ifindex, judged.ipv6 ? record.m_ipv6Index : record.m_ipv4Index);
        EXPECT_EQ(0U, judged.ipv6 ? record.m_ipv4Index : record.m_ipv6Index);
        EXPECT_EQ(judged.prefixLength, record.m_prefixLength);
        EXPECT_EQ(judged.mac, record.m_macAddress);
        EXPECT_EQ(judged.pointToPoint, record.m_bPointToPoint);
        EXPECT_TRUE(record.m_bUp);
        EXPECT_TRUE(record.m_dnsDomain.empty());
        EXPECT_TRUE(record.m_dnsServers.empty());
        const std::string sys = "/sys/class/net/" + judged.ifname;
        // The kernel gives a bridge a "bridge" directory in sysfs, and gives an interface a
        // "device" link when it sits on a parent device. The virtual links built here have no such
        // parent.
        EXPECT_EQ(SysExists(sys + "/bridge"), record.m_bBridge);
        EXPECT_EQ(!judged.loopback && SysExists(sys + "/device"), record.m_bPhysical);
        EXPECT_FALSE(record.m_bInternalCoprocessor);
    }
}

}  // namespace

// Compares the enumeration with the judge twice, with and without loopback, and then checks two
// outcomes by name.
TEST(NetInterfaceEnumeration, MatchesIpAddrRecordForRecord)
{
    RUN_ISOLATED(testns::Options(), [] {
        BuildTopology();
        for (bool excludeLoopback : {true, false}) {
            SCOPED_TRACE(excludeLoopback ? "loopback excluded" : "loopback included");
            ExpectEnumerationMatchesJudge(excludeLoopback);
        }
        // The bridge is told apart, and the link that is not running is absent.
        long result = -1;
        CNetInterface netInterface(result, nullptr);
        std::vector<CNetInterfaceBase::CInterfaceInfo> records;
        ASSERT_EQ(0, netInterface.EnumerateInterfaces(records, false, false, true));
        // The comparison above would also hold if sysfs and the records agreed that nothing is a
        // bridge, so br0 has to be seen as one explicitly.
        bool sawBridge = false;
        for (const auto& record : records) {
            EXPECT_STRNE("vc", record.m_adapterName);
            sawBridge = sawBridge || (record.m_bBridge && std::string(record.m_adapterName) == "br0");
        }
        EXPECT_TRUE(sawBridge);
    });
}

namespace {

// Attaches to a tun device so that its carrier comes up; -1 on failure.
int AttachTun(const char* name)
{
    // O_CLOEXEC keeps the descriptor out of the programs the test starts afterwards, so that
    // closing it here really detaches from the device.
    int handle = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (handle < 0) {
        return -1;
    }
    ifreq request = {};
    // The mode has to match the existing device: the kernel refuses to attach in tun mode to a tap
    // device. IFF_NO_PI leaves out the extra header in front of each packet.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    // The request was zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name always ends in
    // a zero byte. A longer name would be cut.
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(handle, TUNSETIFF, &request) != 0) {
        close(handle);
        return -1;
    }
    // The caller owns the descriptor and must keep it open for as long as it needs the link
    // running, since the device loses its carrier when nobody is attached.
    return handle;
}

}  // namespace

// Covers two tun links, one with a real peer address and one without. Both must show up in the
// enumeration as point-to-point, but only the first may come back from the point-to-point query.
TEST(NetInterfaceEnumeration, PointToPointLinksAndTheirPeers)
{
    RUN_ISOLATED(testns::Options(), [] {
        BuildTopology();
        // "ip tuntap add" creates persistent devices that have no carrier yet. They start to run
        // only when a process attaches, which AttachTun does below.
        ASSERT_TRUE(testnet::Sh("ip tuntap add dev tn0 mode tun && ip tuntap add dev tn1 mode tun"));
        ASSERT_TRUE(
            testnet::Sh("ip addr add 10.80.0.1 peer 10.80.0.2 dev tn0 && ip addr add 10.81.0.1/32 dev tn1"));
        // Both handles stay open until the last check. Closing one earlier would take its link out
        // of the running state and so out of the records.
        int tun0 = AttachTun("tn0");
        int tun1 = AttachTun("tn1");
        ASSERT_GE(tun0, 0);
        ASSERT_GE(tun1, 0);
        ASSERT_TRUE(testnet::Sh("ip link set tn0 up && ip link set tn1 up"));
        ASSERT_TRUE(testnet::WaitForOperState("tn0", "up"));

        ExpectEnumerationMatchesJudge(true);
        long result = -1;
        CNetInterface netInterface(result, nullptr);
        std::vector<CNetInterface::PPP_INTERFACE_INFO> links;
        ASSERT_EQ(0, netInterface.enumeratePPPInterfaces(links));
        // tn1 has no peer: Linux reports its own address there, which is no peer.
        ASSERT_EQ(1U, links.size());
        // Local and remote are checked separately, so an answer with the two swapped fails.
        EXPECT_TRUE(links[0].m_localAddress == Addr("10.80.0.1"));
        EXPECT_TRUE(links[0].m_remoteAddress == Addr("10.80.0.2"));
        close(tun0);
        close(tun1);
    });
}

// With kind detection switched off even br0, which is a real bridge with its own sysfs directory,
// must come back without the bridge flag.
TEST(NetInterfaceEnumeration, KindDetectionOffLeavesKindFlagsFalse)
{
    RUN_ISOLATED(testns::Options(), [] {
        BuildTopology();
        // The switch is a static member, so it applies to every CNetInterface in the process and
        // is set before the enumeration runs.
        CNetInterface::sm_bMacOSSierraOrGreater = false;
        long result = -1;
        CNetInterface netInterface(result, nullptr);
        std::vector<CNetInterfaceBase::CInterfaceInfo> records;
        ASSERT_EQ(0, netInterface.EnumerateInterfaces(records, false, true, true));
        // Without this check an empty enumeration would pass, as the loop below would have nothing
        // to look at.
        ASSERT_FALSE(records.empty());
        for (const auto& record : records) {
            EXPECT_FALSE(record.m_bBridge) << record.m_adapterName;
        }
    });
}

// Without a sysfs of its own the namespace's interfaces are unknown to
// /sys/class/net: the kind falls back to ifconfig, which runs once for the
// whole enumeration and, knowing nothing of them either, leaves the kinds false.
// The ifconfig here is a stand-in that notes how this process holds the
// pipe it reads from: closed on exec, so that no program another thread
// starts meanwhile inherits it.
TEST(NetInterfaceEnumeration, IfconfigFallbackRunsOncePerEnumeration)
{
    ScopedTempDir dir;
    RUN_ISOLATED(testns::Options(), [&dir] {
        const std::string flags = dir.file("pipe-flags");
        // The pid is read inside the isolated body because the script has to inspect the process
        // that runs the enumeration and holds the read end of the pipe.
        const std::string self = std::to_string(getpid());
        // The script finds out which pipe its own output goes to, then searches this process's
        // descriptors for the same pipe and saves the open flags of each match. It asks for
        // /proc/$$ because inside $( ) readlink's own output is a different pipe. It does so
        // before the loop, since the redirection to the flags file replaces descriptor 1 while the
        // loop runs. Nothing is written to the pipe, so the caller reads an empty ifconfig output.
        std::string script = R"sh(#!/bin/sh
pipe=$(readlink /proc/$$/fd/1)
for fd in /proc/SELF/fd/*; do
  [ "$(readlink "$fd")" = "$pipe" ] && sed -n 's/^flags:[[:space:]]*//p' /proc/SELF/fdinfo/${fd##*/}
done > 'FLAGS'
)sh";
        // Fills in the two placeholders; with pid 4711, /proc/SELF/fd becomes /proc/4711/fd. Each
        // search resumes behind the inserted value, so a value that contains the placeholder
        // cannot loop forever. The path goes in last, so a "SELF" inside it is left alone.
        for (const auto& [name, value] : {std::make_pair("SELF", self), std::make_pair("FLAGS", flags)}) {
            for (size_t at = script.find(name); at != std::string::npos;
                 at = script.find(name, at + value.size())) {
                script.replace(at, strlen(name), value);
            }
        }
        ASSERT_TRUE(WriteFileBytes(dir.file("ifconfig"), script));
        ASSERT_EQ(0, chmod(dir.file("ifconfig").c_str(), 0755));
        // A bind mount needs an existing target, so this step fails on a host that has no
        // /sbin/ifconfig.
        ASSERT_TRUE(testnet::Sh("mount --bind '" + dir.file("ifconfig") + "' /sbin/ifconfig"));
        // BuildTopology is not used here because it mounts a sysfs that knows these interfaces,
        // and then the fallback would not be reached.
        ASSERT_TRUE(testnet::NoAutomaticLinkLocal());
        ASSERT_TRUE(
            testnet::Sh("ip link add kfa type veth peer name kfb && ip addr add 10.90.0.1/24 dev kfa"));
        ASSERT_TRUE(
            testnet::Sh("ip addr add 10.90.0.2/24 dev kfb && ip link set kfa up && ip link set kfb up"));
        // Loopback has no real operational state: once it is up, the kernel reports "unknown"
        // rather than "up".
        ASSERT_TRUE(testnet::WaitForOperState("lo", "unknown"));
        ASSERT_TRUE(testnet::WaitForLinksUp({"kfa", "kfb"}));
        ScopedLogCapture capture;
        long result = -1;
        CNetInterface netInterface(result, nullptr);
        std::vector<CNetInterfaceBase::CInterfaceInfo> records;
        ASSERT_EQ(0, netInterface.EnumerateInterfaces(records, false, true, true));
        // One record each for kfa and kfb, as loopback is excluded. The log counts below rely on
        // this number.
        ASSERT_EQ(2U, records.size());
        size_t typeFailures = 0;
        size_t missing = 0;
        for (const LogRecord& record : capture.logger().Records()) {
            // Each comparison adds 0 or 1, so the two counters hold the number of matching log
            // records.
            typeFailures += record.text.find("sock SIOCGIFTYPE") != std::string::npos;
            missing += record.text.find("via ifconfig") != std::string::npos &&
                       record.text.find("No info found") != std::string::npos;
        }
        // For two interfaces the failed type query is logged once, while the lookup in the
        // ifconfig result logs a miss for each of them. A fallback started anew for every
        // interface would raise the first count to 2.
        EXPECT_EQ(1U, typeFailures);
        EXPECT_EQ(2U, missing);
        for (const auto& record : records) {
            EXPECT_FALSE(record.m_bBridge || record.m_bInternalCoprocessor || record.m_bPhysical);
        }
        // One read end, its open flags in octal.
        const std::string held = ReadFileBytes(flags);
        // A second line would mean that this process held another descriptor of the same pipe. An
        // empty file has to stop the test here, because std::stol throws on text without digits.
        ASSERT_EQ(1, std::count(held.begin(), held.end(), '\n')) << held;
        // fdinfo prints the flags in octal, hence base 8; the conversion stops at the line break.
        // On x86 a descriptor that is closed on exec shows the bit 02000000.
        EXPECT_NE(0, std::stol(held, nullptr, 8) & O_CLOEXEC) << held;
    });
}

// Shows that the cache is really used by changing the namespace behind its back: a new address
// must stay unseen until the cache is cleared.
TEST(NetInterfaceEnumeration, CacheServesUntilCleared)
{
    RUN_ISOLATED(testns::Options(), [] {
        BuildTopology();
        long result = -1;
        CNetInterface netInterface(result, nullptr);
        netInterface.UseCachedAdapterAddresses();
        CIPAddr added = Addr("10.20.9.9");
        EXPECT_FALSE(netInterface.IsValidInterface(added));
        ASSERT_TRUE(testnet::Sh("ip addr add 10.20.9.9/24 dev va"));
        // The kernel has the address by now, so a true answer here would mean that the interfaces
        // were enumerated again.
        EXPECT_FALSE(netInterface.IsValidInterface(added));
        // Loopback comes from the same cache when asked for.
        uint32_t index = 0;
        std::string name;
        EXPECT_EQ(0, netInterface.GetLoopbackInfo(index, name));
        netInterface.ClearCachedAdapterAddresses();
        EXPECT_TRUE(netInterface.IsValidInterface(added));
    });
}

// Runs the lookups by address, index and family against one topology. Output variables start with
// marker values, which shows whether a call writes its result and whether a failing call leaves it
// alone.
TEST(NetInterfaceQueries, AnswerFromTheEnumeration)
{
    RUN_ISOLATED(testns::Options(), [] {
        BuildTopology();
        long result = -1;
        CNetInterface netInterface(result, nullptr);
        const uint32_t vaIndex = if_nametoindex("va");

        EXPECT_TRUE(netInterface.IsValidInterface(Addr("10.20.1.5")));
        EXPECT_TRUE(netInterface.IsValidInterface(Addr("fd00:20::1")));
        // Loopback is up and running, yet its address does not count as a valid interface. It is
        // reached through GetLoopbackInfo instead.
        EXPECT_FALSE(netInterface.IsValidInterface(Addr("127.0.0.1")));
        EXPECT_FALSE(netInterface.IsValidInterface(Addr("10.30.0.1")));  // up, not running

        uint32_t index = 0;
        std::string name;
        ASSERT_EQ(0, netInterface.GetLoopbackInfo(index, name));
        EXPECT_EQ("lo", name);
        EXPECT_EQ(if_nametoindex("lo"), index);

        // 77 is only a marker: the successful lookup has to replace it, and the failing one
        // further down has to leave it in place.
        index = 77;
        EXPECT_EQ(0, netInterface.GetIndex(Addr("fd00:20::1"), index));
        EXPECT_EQ(vaIndex, index);
        index = 77;
        EXPECT_EQ(NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE,
                  netInterface.GetIndex(Addr("10.99.0.1"), index));
        EXPECT_EQ(77U, index);

        name = "untouched";
        EXPECT_EQ(0, netInterface.GetAssociatedInterfaceName(Addr("10.40.0.1"), name));
        EXPECT_EQ("br0", name);
        // The cast selects the overload that takes an interface index instead of an address.
        EXPECT_EQ(0, netInterface.GetAssociatedInterfaceName(static_cast<uint64_t>(vaIndex), name));
        EXPECT_EQ("va", name);
        name = "untouched";
        // The two failures differ: an address that no interface holds is "address not found",
        // whereas the index of vc, which exists but is not running, is "interface not available".
        // GetIndex above reports an unknown address with the second code, so callers cannot treat
        // the methods alike. The name stays untouched in both cases.
        EXPECT_EQ(NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND,
                  netInterface.GetAssociatedInterfaceName(Addr("10.99.0.1"), name));
        EXPECT_EQ(NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE,
                  netInterface.GetAssociatedInterfaceName(static_cast<uint64_t>(if_nametoindex("vc")), name));
        EXPECT_EQ("untouched", name);

        CIPAddr mask;
        ASSERT_EQ(0, netInterface.GetAssociatedIPMask(Addr("10.20.1.5"), mask));
        EXPECT_STREQ("255.255.0.0", mask.getIPAddrStr());
        ASSERT_EQ(0, netInterface.GetAssociatedIPMask(Addr("10.20.0.1"), mask));
        EXPECT_STREQ("255.255.255.0", mask.getIPAddrStr());
        ASSERT_EQ(0, netInterface.GetAssociatedIPMask(Addr("fd00:20::1"), mask));
        // A /64 prefix sets the first 8 of the 16 bytes to ff, which is four groups of ffff
        // followed by zeros.
        EXPECT_TRUE(mask == Addr("ffff:ffff:ffff:ffff::"));
        EXPECT_EQ(NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND,
                  netInterface.GetAssociatedIPMask(Addr("10.99.0.1"), mask));

        CIPAddrList list;
        // The same list is reused for four queries. The sizes 3, 1, 2 and 0 show that each call
        // replaces the earlier content instead of adding to it, and that ADDR_FAMILY_NONE succeeds
        // with an empty list.
        ASSERT_EQ(0, netInterface.GetAdapterAddresses(vaIndex, ADDR_FAMILY_ANY, list));
        EXPECT_EQ(3U, list.GetAddresses().size());
        EXPECT_TRUE(list.Contains(Addr("10.20.0.1")) && list.Contains(Addr("10.20.1.5")) &&
                    list.Contains(Addr("fd00:20::1")));
        ASSERT_EQ(0, netInterface.GetAdapterAddresses(vaIndex, ADDR_FAMILY_IPV6, list));
        EXPECT_EQ(1U, list.GetAddresses().size());
        ASSERT_EQ(0, netInterface.GetAdapterAddresses(vaIndex, ADDR_FAMILY_IPV4, list));
        EXPECT_EQ(2U, list.GetAddresses().size());
        ASSERT_EQ(0, netInterface.GetAdapterAddresses(vaIndex, ADDR_FAMILY_NONE, list));
        EXPECT_TRUE(list.GetAddresses().empty());

        ASSERT_EQ(0, netInterface.EnumerateInterfaceAddr(list));
        EXPECT_TRUE(list.Contains(Addr("10.40.0.1")));
        EXPECT_FALSE(list.Contains(Addr("127.0.0.1")));

        // The set starts with an unrelated index, so it can only end up empty if the call clears
        // it.
        std::set<uint32_t> physical{99};
        ASSERT_EQ(0, netInterface.EnumeratePhysicalInterfaceIndexes(physical));
        EXPECT_TRUE(physical.empty());  // nothing here sits on a hardware device

        std::vector<CNetInterfaceBase::CInterfaceInfo> active;
        ASSERT_EQ(0, netInterface.EnumerateActiveInterfaces(active));
        bool sawIPv4LinkLocal = false;
        for (const auto& record : active) {
            EXPECT_FALSE(record.m_address == Addr("fe80::7")) << "IPv6 link-local kept";
            sawIPv4LinkLocal = sawIPv4LinkLocal || record.m_address == Addr("169.254.7.7");
        }
        EXPECT_TRUE(sawIPv4LinkLocal);
    });
}

// The return value is true only if every address is local, and each map entry receives its own
// answer.
TEST(NetInterfaceQueries, AreValidInterfacesMarksEachAddress)
{
    RUN_ISOLATED(testns::Options(), [] {
        BuildTopology();
        long result = -1;
        CNetInterface netInterface(result, nullptr);
        std::map<CIPAddr, bool> none;
        // An empty map counts as all valid, as no address in it fails.
        EXPECT_TRUE(netInterface.AreValidInterfaces(none));

        // Each entry starts with the opposite of its expected answer, so a call that skipped one
        // of them would be noticed.
        std::map<CIPAddr, bool> mixed{{Addr("10.20.0.1"), false}, {Addr("192.0.2.1"), true}};
        EXPECT_FALSE(netInterface.AreValidInterfaces(mixed));
        EXPECT_TRUE(mixed[Addr("10.20.0.1")]);
        EXPECT_FALSE(mixed[Addr("192.0.2.1")]);

        std::map<CIPAddr, bool> local{{Addr("10.20.0.1"), false}, {Addr("fd00:20::1"), false}};
        EXPECT_TRUE(netInterface.AreValidInterfaces(local));
    });
}

// These checks need neither a namespace nor a topology, because they depend only on their
// arguments.
TEST(NetInterfaceBase, MacTextAndGeneratedDnsServers)
{
    long result = -1;
    CNetInterface netInterface(result, nullptr);
    const unsigned char bytes[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // The count limits how many of the six bytes are turned into lower-case pairs joined by
    // dashes: a count of 2 gives "00-1a". A count of 0 must still replace the old text with an
    // empty one.
    struct {
        uint32_t count;
        const char* text;
    } cases[] = {{6, "00-1a-2b-3c-4d-5e"}, {1, "00"}, {2, "00-1a"}, {0, ""}};
    for (const auto& c : cases) {
        std::string text = "stale";
        netInterface.convertMacCharArrayToTstring(bytes, c.count, text);
        EXPECT_EQ(c.text, text);
    }

    // Windows assigns the site-local addresses fec0:0:0:ffff::1 to ::3 when no DNS server is
    // configured. The table tests both ends of that range, the first address past it, and fec0::1,
    // which lacks the ffff group.
    struct {
        const char* address;
        bool generated;
    } servers[] = {{"fec0:0:0:ffff::1", true},
                   {"fec0:0:0:ffff::3", true},
                   {"fec0:0:0:ffff::4", false},
                   {"fec0::1", false},
                   {"192.0.2.1", false}};
    for (const auto& s : servers) {
        EXPECT_EQ(s.generated, CNetInterfaceBase::IsOSGeneratedDnsServer(Addr(s.address))) << s.address;
    }

    CIPAddr dhcp = Addr("192.0.2.1");
    EXPECT_EQ(NETINTERFACE_ERROR_NOT_IMPLEMENTED, netInterface.GetDhcpServerAddress(Addr("10.0.0.1"), dhcp));
    std::vector<std::string> names;
    EXPECT_EQ(NETINTERFACE_ERROR_NOT_IMPLEMENTED, netInterface.GetPhysicalOrDhcpEnabledAdapterNames(names));
}

// A header line opens an interface, and the next type line that parses completes it; only then
// does it appear in the map. The fixture mixes in headers and type lines that break this pattern,
// so a change to the parser's state handling shows up as a wrong count or a wrong flag.
TEST(NetInterfaceIfconfig, ParsesKindsFromFixtureText)
{
    // For en5 the stray bridge0 header is skipped, so the type line after it belongs to en5, whose
    // family 2 and subfamily 6 mark a coprocessor. en0 has family 2 but subfamily 3 and is not
    // marked. utun0 stays open until the line with the huge family number, which saturates and so
    // does not equal 2, although its subfamily is 6.
    const std::vector<std::string> lines = {
        "lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384",
        "\toptions=1203<RXCSUM,TXCSUM,TXSTATUS,SW_TIMESTAMP>",
        "\ttype: Loopback (0x18) family: 1 subfamily: 0",
        "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500",
        "\tether 00:1a:2b:3c:4d:5e",
        "\ttype: Wi-Fi (0x6) family: 2 subfamily: 3",
        "en5: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500",
        // A header met while en5 is open is not a new interface.
        "bridge0: flags=8863<UP> mtu 1500",
        "\ttype: Ethernet (0x6) family: 2 subfamily: 6",
        "bridge0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500",
        "\ttype: Bridge (0xd1) family: 2 subfamily: 0",
        "utun0: flags=8051<UP,POINTOPOINT,RUNNING,MULTICAST> mtu 1380",
        "\ttype: Tunnel family: 2 subfamily: 0",  // no hex type: no match, utun0 stays open
        "  not-a-header: x",
        "\ttype: (0xff) family: 99999999999999999999999 subfamily: 6",
        "bad name: flags=0",
        "gif0: flags=8010<POINTOPOINT,MULTICAST> mtu 1280",
    };
    std::map<std::string, CNetInterface::IFCONFIG_INFO> infoMap;
    CNetInterface::parseIfconfigOutput(lines, infoMap);

    // The five are lo0, en0, en5, bridge0 and utun0. gif0 is the last header and no type line
    // follows it, so it is never stored.
    ASSERT_EQ(5U, infoMap.size());
    struct {
        const char* name;
        bool coprocessor;
        bool bridge;
    } expected[] = {{"lo0", false, false},
                    {"en0", false, false},
                    {"en5", true, false},
                    {"bridge0", false, true},
                    // An overlong family number saturates rather than throwing.
                    {"utun0", false, false}};
    for (const auto& e : expected) {
        // Presence is checked with count first, because operator[] would insert a default entry
        // and hide a missing interface.
        ASSERT_TRUE(infoMap.count(e.name)) << e.name;
        EXPECT_EQ(e.coprocessor, infoMap[e.name].m_bInternalCoprocessor) << e.name;
        EXPECT_EQ(e.bridge, infoMap[e.name].m_bBridge) << e.name;
    }
    EXPECT_EQ(0U, infoMap.count("gif0"));
}

namespace {

// The MTU "ip route get" reports towards a peer, 0 when it names none.
uint32_t JudgedRouteMtu(const std::string& peer)
{
    judge::Result run = judge::Run({"ip", "route", "get", peer}, "");
    EXPECT_EQ(0, run.exitStatus) << peer;
    size_t at = run.out.find(" mtu ");
    // The searched text is 5 characters long, so the number starts at offset 5; std::stoul stops
    // at the first character that is not a digit. Output containing "cache mtu 1400" therefore
    // gives 1400.
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(run.out.substr(at + 5)));
}

// Reads the value from sysfs, so it only works after BuildTopology has mounted one for this
// namespace. std::stoul ignores the line break at the end.
uint32_t JudgedLinkMtu(const std::string& ifname)
{
    judge::Result run = judge::Run({"cat", "/sys/class/net/" + ifname + "/mtu"}, "");
    EXPECT_EQ(0, run.exitStatus) << ifname;
    return static_cast<uint32_t>(std::stoul(run.out));
}

}  // namespace

// The MTU of the route to the remote address applies only if that route leaves through the
// interface holding the local address; otherwise the MTU of that interface is the answer.
TEST(NetInterfacePathMtu, RouteMtuOnTheLocalInterfaceElseTheInterfaceMtu)
{
    RUN_ISOLATED(testns::Options(), [] {
        BuildTopology();
        // Each possible source gets its own number: 1450 for the link, 1400 and 1300 for va's
        // routes, 1200 for the route through br0. A value taken from the wrong place is thus
        // recognisable. The IPv6 route stays above 1280, the smallest MTU IPv6 allows.
        ASSERT_TRUE(testnet::Sh("ip link set va mtu 1450"));
        ASSERT_TRUE(testnet::Sh("ip route add 10.9.0.0/24 via 10.20.0.2 dev va mtu 1400"));
        ASSERT_TRUE(testnet::Sh("ip -6 route add fd00:99::/64 via fd00:20::2 dev va mtu 1300"));
        // A route with an MTU that leaves through another interface than va.
        ASSERT_TRUE(testnet::Sh("ip route add 10.8.0.0/24 via 10.40.0.2 mtu 1200"));

        // A single unconnected IPv4 datagram socket is passed for all the cases, including the
        // IPv6 pair.
        int handle = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(handle, 0);
        long result = -1;
        CNetInterface netInterface(result, nullptr);
        struct {
            const char* local;
            const char* remote;
            uint32_t expected;
        } cases[] = {
            {"10.20.0.1", "10.9.0.7", JudgedRouteMtu("10.9.0.7")},
            {"fd00:20::1", "fd00:99::5", JudgedRouteMtu("fd00:99::5")},
            {"10.20.0.1", "10.20.0.77", JudgedLinkMtu("va")},  // no MTU on the route
            {"10.20.0.1", "10.8.0.5", JudgedLinkMtu("va")},  // route MTU of br0 not taken
        };
        // The expected values come from the judge, so they are pinned here first; a judge that
        // found no MTU would return 0. The 1200 shows that the route through br0 does carry an
        // MTU, without which the fourth case would prove nothing.
        EXPECT_EQ(1400U, cases[0].expected);
        EXPECT_EQ(1300U, cases[1].expected);
        EXPECT_EQ(1200U, JudgedRouteMtu("10.8.0.5"));
        for (const auto& c : cases) {
            uint32_t mtu = 7;
            EXPECT_EQ(0, netInterface.GetPathMTU(Addr(c.local), Addr(c.remote), handle, mtu)) << c.remote;
            EXPECT_EQ(c.expected, mtu) << c.remote;
        }
        uint32_t mtu = 7;
        EXPECT_EQ(NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND,
                  netInterface.GetPathMTU(Addr("10.99.0.1"), Addr("10.9.0.7"), handle, mtu));
        // An unknown local address resets the MTU to 0 instead of leaving the caller's 7 in place,
        // unlike the index and name lookups, which keep the old value on failure.
        EXPECT_EQ(0U, mtu);
        // The interface MTU is asked through the caller's socket.
        EXPECT_EQ(NETINTERFACE_ERROR_GETADAPTERINFO_FAILED,
                  netInterface.GetPathMTU(Addr("10.20.0.1"), Addr("10.20.0.77"), -1, mtu));
        close(handle);
    });
}

namespace {

// va is service S1 (found by its setup entry), br0 is S2 (found only by its
// IPv4 state entry), vb has no service.
const char kServices[] = R"({
  "Setup:/Network/Service/S1/Interface": {"DeviceName": "va"},
  "Setup:/Network/Service/S1/DNS": {"ServerAddresses": ["192.0.2.53"]},
  "State:/Network/Service/S1/DNS": {"DomainName": "corp.example", "ServerAddresses": ["2001:db8::1", "192.0.2.53"]},
  "State:/Network/Service/S1/IPv4": {"InterfaceName": "va", "Router": "10.20.0.254"},
  "State:/Network/Service/S1/IPv6": {"InterfaceName": "va"},
  "Setup:/Network/Service/S9/Interface": {"DeviceName": "VA"},
  "State:/Network/Service/S2/IPv4": {"InterfaceName": "br0", "Router": "not-a-router"},
  "State:/Network/Service/S2/DNS": {"ServerAddresses": ["192.0.2.9", "bogus", "192.0.2.10"]},
  "State:/Network/Global/DNS": {"DomainName": "global.example", "ServerAddresses": [
      "198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4", "198.51.100.5", "198.51.100.6",
      "198.51.100.7", "198.51.100.8", "198.51.100.9", "198.51.100.10", "198.51.100.11", "198.51.100.12"]},
  "State:/Network/Global/IPv4": {"PrimaryService": "S1", "PrimaryInterface": "va", "Router": "10.20.0.254"},
  "State:/Network/Global/IPv6": {"PrimaryService": "S1", "PrimaryInterface": "va"}
})";

// Takes the vector by value and reads the texts from its own copies, leaving the caller's
// addresses alone. Order and duplicates are kept, and the DNS tests rely on both.
std::vector<std::string> Texts(std::vector<CIPAddr> addresses)
{
    std::vector<std::string> texts;
    for (CIPAddr& address : addresses) {
        texts.push_back(address.getIPAddrStr());
    }
    return texts;
}

// The expected literals pass through CIPAddr as well, so both sides of a comparison are spelled
// the same way whatever form the literal has.
std::vector<std::string> Texts(std::initializer_list<const char*> literals)
{
    std::vector<CIPAddr> addresses;
    for (const char* literal : literals) {
        addresses.push_back(Addr(literal));
    }
    return Texts(addresses);
}

// Runs the body in a namespace with the topology and the store file above.
void WithServices(const char* document, const std::function<void(CNetInterface&)>& body)
{
    RUN_ISOLATED(testns::Options(), [&] {
        BuildTopology();
        ScopedTempDir dir;
        std::string path = dir.file("store.json");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before UseFile is given its path.
        std::ofstream(path) << document;
        Platform::CDynamicStore::UseFile(path);
        long result = -1;
        CNetInterface netInterface(result, nullptr);
        body(netInterface);
    });
}

}  // namespace

// Follows a local address to its interface, from there to the service of that interface, and on to
// the service's DNS entries. Only servers of the local address's own family are returned.
TEST(NetInterfaceDns, ServersOfTheInterfaceService)
{
    WithServices(kServices, [](CNetInterface& netInterface) {
        // The server put in beforehand must be gone afterwards: results replace the vector's
        // content.
        std::vector<CIPAddr> servers{Addr("192.0.2.99")};
        // Setup and state entries both list 192.0.2.53: it comes twice.
        ASSERT_EQ(0, netInterface.GetDnsServers(Addr("10.20.0.1"), servers));
        EXPECT_EQ(Texts({"192.0.2.53", "192.0.2.53"}), Texts(servers));
        ASSERT_EQ(0, netInterface.GetDnsServers(Addr("fd00:20::1"), servers));
        EXPECT_EQ(Texts({"2001:db8::1"}), Texts(servers));
        // An interface without a service and an address without an interface both count as success
        // with no servers, so callers cannot tell the two apart by the return code.
        ASSERT_EQ(0, netInterface.GetDnsServers(Addr("10.20.0.2"), servers));  // vb: no service
        EXPECT_TRUE(servers.empty());
        ASSERT_EQ(0, netInterface.GetDnsServers(Addr("10.99.0.1"), servers));  // no interface
        EXPECT_TRUE(servers.empty());

        CIPAddrList both;
        both.AddAddress(Addr("10.20.0.1"));
        both.AddAddress(Addr("10.20.1.5"));
        ASSERT_EQ(0, netInterface.GetDnsServers(both, servers));
        // Both addresses belong to va, and each contributes its two IPv4 servers; duplicates are
        // not merged across addresses either.
        EXPECT_EQ(4U, servers.size());

        // The enumeration carries the service's DNS data, both families, on every record.
        std::vector<CNetInterfaceBase::CInterfaceInfo> records;
        ASSERT_EQ(0, netInterface.EnumerateInterfaces(records, true, true, true));
        for (const auto& record : records) {
            std::string name = record.m_adapterName;
            if (name == "va") {
                EXPECT_EQ("corp.example", record.m_dnsDomain);
                // The order is that of the entries read: the setup entry's server first, then the
                // two from the state entry. No family filter applies here, so the IPv6 server is
                // kept.
                EXPECT_EQ(Texts({"192.0.2.53", "2001:db8::1", "192.0.2.53"}), Texts(record.m_dnsServers));
            } else if (name == "br0") {
                // A malformed server stops the read; what came before stays.
                EXPECT_EQ(Texts({"192.0.2.9"}), Texts(record.m_dnsServers));
            } else {
                EXPECT_TRUE(record.m_dnsServers.empty()) << name;
                EXPECT_TRUE(record.m_dnsDomain.empty()) << name;
            }
        }
    });
}

// Looks the DNS data up by interface name, where "Global" selects the system-wide entry instead of
// an interface.
TEST(NetInterfaceDns, ConfigurationByName)
{
    WithServices(kServices, [](CNetInterface& netInterface) {
        std::string domain = "stale";
        std::vector<CIPAddr> servers;
        ASSERT_EQ(0, netInterface.getDnsConfiguration("Global", ADDR_FAMILY_ANY, domain, servers));
        EXPECT_EQ("global.example", domain);
        ASSERT_EQ(10U, servers.size());  // the first ten of twelve
        // The last server kept is the tenth in the list, so the cut drops the tail and leaves the
        // order as it was.
        EXPECT_EQ(Texts({"198.51.100.10"}).front(), Texts(servers).back());

        // Names compare case-sensitively: "global" and "VA"'s service are not these.
        ASSERT_EQ(0, netInterface.getDnsConfiguration("global", ADDR_FAMILY_ANY, domain, servers));
        // An unknown name is no error, but it must clear the domain and servers left from the call
        // before.
        EXPECT_TRUE(domain.empty() && servers.empty());
        ASSERT_EQ(0, netInterface.getDnsConfiguration("va", ADDR_FAMILY_IPV4, domain, servers));
        EXPECT_EQ(Texts({"192.0.2.53", "192.0.2.53"}), Texts(servers));
        // With ADDR_FAMILY_NONE every server is filtered out, while the domain, which belongs to
        // no family, is still returned.
        ASSERT_EQ(0, netInterface.getDnsConfiguration("va", ADDR_FAMILY_NONE, domain, servers));
        EXPECT_TRUE(servers.empty());
        EXPECT_EQ("corp.example", domain);
        // The malformed second server makes this call fail, yet the server read before it is
        // handed back. EnumerateInterfaces meets the same entry in the test above and still
        // returns 0.
        EXPECT_NE(0, netInterface.getDnsConfiguration("br0", ADDR_FAMILY_ANY, domain, servers));
        EXPECT_EQ(Texts({"192.0.2.9"}), Texts(servers));

        auto_cfref<CFStringRef> serviceId;
        // S2 has no setup entry naming br0, so this succeeds only through the InterfaceName in its
        // state entry.
        ASSERT_EQ(0, netInterface.GetServiceIdForInterface(Addr("10.40.0.1"), serviceId));
        EXPECT_STREQ("S2", CFStringGetCStringPtr(serviceId.get(), kCFStringEncodingUTF8));
        EXPECT_EQ(NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND,
                  netInterface.GetServiceIdForInterface(Addr("10.20.0.2"), serviceId));
        ASSERT_EQ(0, netInterface.GetPrimaryServiceID(ADDR_FAMILY_ANY, serviceId));  // reads the IPv6 entry
        EXPECT_STREQ("S1", CFStringGetCStringPtr(serviceId.get(), kCFStringEncodingUTF8));
        EXPECT_FALSE(CNetInterface::IsBackToMyMacEnabled());
    });
}

// Contrasts the gateway of one interface's service with the primary gateway from the global
// entries. The two treat a missing router differently, and the error codes tell callers which step
// failed.
TEST(NetInterfaceGateways, FromTheServiceAndGlobalEntries)
{
    WithServices(kServices, [](CNetInterface& netInterface) {
        CIPAddr gateway = Addr("192.0.2.99");
        ASSERT_EQ(0, netInterface.GetGatewayAddress(Addr("10.20.0.1"), gateway));
        EXPECT_TRUE(gateway == Addr("10.20.0.254"));
        ASSERT_EQ(0, netInterface.GetGatewayAddress(Addr("fd00:20::1"), gateway));  // no router: default
        EXPECT_TRUE(gateway == 0U);
        gateway = Addr("192.0.2.99");
        ASSERT_EQ(0, netInterface.GetGatewayAddress(Addr("169.254.7.7"), gateway));
        EXPECT_TRUE(gateway == 0U);
        EXPECT_EQ(NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND,
                  netInterface.GetGatewayAddress(Addr("10.20.0.2"), gateway));
        EXPECT_NE(0, netInterface.GetGatewayAddress(Addr("10.40.0.1"), gateway));  // malformed router
        EXPECT_EQ(NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND,
                  netInterface.GetGatewayAddress(Addr("10.99.0.1"), gateway));

        ASSERT_EQ(0, netInterface.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV4, gateway));
        EXPECT_TRUE(gateway == Addr("10.20.0.254"));
        // The global IPv6 entry exists but has no router, which is an error here, whereas
        // GetGatewayAddress returns 0 and a default address for S1's IPv6 entry.
        EXPECT_EQ(NETINTERFACE_ERROR_GATEWAY_NOT_FOUND,
                  netInterface.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV6, gateway));
        // A primary gateway belongs to exactly one family, so ADDR_FAMILY_ANY is rejected rather
        // than resolved to one of them.
        EXPECT_EQ(NETINTERFACE_ERROR_BAD_PARAMETER,
                  netInterface.GetPrimaryGatewayAddress(ADDR_FAMILY_ANY, gateway));

        uint32_t index = 0;
        ASSERT_EQ(0, netInterface.GetPrimaryInterfaceIndex(ADDR_FAMILY_IPV4, index));
        EXPECT_EQ(if_nametoindex("va"), index);
        ASSERT_EQ(0, netInterface.GetPrimaryInterfaceIndex(ADDR_FAMILY_IPV6, index));
        EXPECT_EQ(if_nametoindex("va"), index);
        EXPECT_EQ(NETINTERFACE_ERROR_BAD_PARAMETER,
                  netInterface.GetPrimaryInterfaceIndex(ADDR_FAMILY_NONE, index));
    });
    // This store has only a global IPv4 entry, and that one names no interface. An absent entry
    // gives "global configuration not found", while an entry lacking the needed key gives
    // "unexpected". The index is reset to 0 on failure.
    WithServices(R"({"State:/Network/Global/IPv4": {"PrimaryService": "S1"}})",
                 [](CNetInterface& netInterface) {
                     uint32_t index = 5;
                     CIPAddr gateway;
                     EXPECT_EQ(NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND,
                               netInterface.GetPrimaryInterfaceIndex(ADDR_FAMILY_IPV6, index));
                     EXPECT_EQ(0U, index);
                     EXPECT_EQ(NETINTERFACE_ERROR_UNEXPECTED,
                               netInterface.GetPrimaryInterfaceIndex(ADDR_FAMILY_IPV4, index));
                     EXPECT_EQ(NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND,
                               netInterface.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV6, gateway));
                     auto_cfref<CFStringRef> serviceId;
                     // GetPrimaryServiceID answers "unexpected" even though the whole IPv6 entry
                     // is absent, and it does not fall back to the S1 named in the IPv4 entry.
                     EXPECT_EQ(NETINTERFACE_ERROR_UNEXPECTED,
                               netInterface.GetPrimaryServiceID(ADDR_FAMILY_IPV6, serviceId));
                 });
}

// The live back-end, judged by the routes and resolv.conf of the namespace.
TEST(NetInterfaceGateways, LiveStoreFollowsTheHost)
{
    testns::Options options;
    options.hasHosts = true;
    // One server of each family, so the checks below can tell a filtered answer from a complete
    // one.
    options.resolvConf = "search corp.example\nnameserver 192.0.2.53\nnameserver 2001:db8::1\n";
    RUN_ISOLATED(options, [] {
        BuildTopology();
        // Two default routes on different interfaces separate the primary gateway, chosen by
        // metric, from the gateway of a single interface.
        ASSERT_TRUE(testnet::Sh("ip route add default via 10.20.0.254 dev va metric 100"));
        ASSERT_TRUE(testnet::Sh("ip route add default via 10.40.0.254 dev br0 metric 50"));
        long result = -1;
        CNetInterface netInterface(result, nullptr);
        CIPAddr gateway;
        ASSERT_EQ(0, netInterface.GetPrimaryGatewayAddress(ADDR_FAMILY_IPV4, gateway));
        EXPECT_TRUE(gateway == Addr("10.40.0.254"));  // the lower metric wins
        judge::Result route = judge::Run({"ip", "route", "get", "192.0.2.200"}, "");
        EXPECT_NE(std::string::npos, route.out.find("via 10.40.0.254 dev br0")) << route.out;
        uint32_t index = 0;
        ASSERT_EQ(0, netInterface.GetPrimaryInterfaceIndex(ADDR_FAMILY_IPV4, index));
        EXPECT_EQ(if_nametoindex("br0"), index);
        // va is not the primary interface here, but its own default route still supplies the
        // gateway for its addresses.
        ASSERT_EQ(0, netInterface.GetGatewayAddress(Addr("10.20.0.1"), gateway));
        EXPECT_TRUE(gateway == Addr("10.20.0.254"));
        // With the live store vb succeeds with an empty gateway, while the file store above, which
        // has no service for vb, gives an error for the same address.
        ASSERT_EQ(0, netInterface.GetGatewayAddress(Addr("10.20.0.2"), gateway));  // vb: no default route
        EXPECT_TRUE(gateway == 0U);
        // No IPv6 default route was added, so there is no global IPv6 entry to read.
        EXPECT_EQ(NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND,
                  netInterface.GetPrimaryInterfaceIndex(ADDR_FAMILY_IPV6, index));

        // The resolver's servers belong to the primary service.
        std::vector<CIPAddr> servers;
        // br0 holds the primary route and so gets the resolver's servers, reduced to IPv4 because
        // the local address is IPv4. va, asked next, gets none.
        ASSERT_EQ(0, netInterface.GetDnsServers(Addr("10.40.0.1"), servers));
        EXPECT_EQ(Texts({"192.0.2.53"}), Texts(servers));
        ASSERT_EQ(0, netInterface.GetDnsServers(Addr("10.20.0.1"), servers));
        EXPECT_TRUE(servers.empty());
        std::string domain;
        // The global entry returns both families in the order of resolv.conf, with the search
        // domain as the domain.
        ASSERT_EQ(0, netInterface.getDnsConfiguration("Global", ADDR_FAMILY_ANY, domain, servers));
        EXPECT_EQ("corp.example", domain);
        EXPECT_EQ(Texts({"192.0.2.53", "2001:db8::1"}), Texts(servers));
    });
}
