// The statistics printouts, line for line, and the export: to the log as
// the catalogued "statistics at disconnect" message, and to a file whose
// tail is what "/sbin/ifconfig -a; netstat -nr" print in the same network
// namespace.

#include "Api/VPNStatsWriter.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "Common/TLV/SessionInfoTlv.h"
#include "Common/Utility/OSVersion.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/Namespace.h"
#include "support/ScopedTempDir.h"

namespace {

// Checks each text form of a VPNStats object against strings written out in full, so a changed
// blank, heading or order fails a test. The objects are filled by hand or cleared first, then
// streamed, either directly or through a VPNStatsWriter, which exports to the log for an empty
// path and to a file otherwise. kHeader and CounterLines supply the parts the expected texts
// share. File exports are compared with the output of the system's own tools, run after the export
// in the same namespace.
const char* const kHeader = "Velmora Keystrand Farreach Client Version 5.1.00001\n\nVPN Stats\n";

// The counters as a cleared session shows them, each "0" but one, in the
// order of their keys.
std::string CounterLines(const std::string& bytesSent)
{
    // The argument lands on the "Bytes Sent" line. The two connection state lines are left out
    // because the full printout puts them around this block, while StreamStats prints the block
    // without them.
    return "    Bytes Received:  0\n"
           "    Bytes Sent:  " +
           bytesSent +
           "\n"
           "    Compressed Bytes Received:  0\n"
           "    Compressed Bytes Sent:  0\n"
           "    Compressed Packets Received:  0\n"
           "    Compressed Packets Sent:  0\n"
           "    Control Bytes Received:  0\n"
           "    Control Bytes Sent:  0\n"
           "    Control Packets Received:  0\n"
           "    Control Packets Sent:  0\n"
           "    Encrypted Bytes Received:  0\n"
           "    Encrypted Bytes Sent:  0\n"
           "    Encrypted Packets Received:  0\n"
           "    Encrypted Packets Sent:  0\n"
           "    Inbound Bypassed Packets:  0\n"
           "    Inbound Discarded Packets:  0\n"
           "    Outbound Bypassed Packets:  0\n"
           "    Outbound Discarded Packets:  0\n"
           "    Packets Received:  0\n"
           "    Packets Sent:  0\n"
           "    Session Disconnect:  None\n"
           "    Time Connected:  00:00:00\n";
}

// A connected session with every section of the printout filled.
class StatsPrintout : public ::testing::Test {
protected:
    // The counters are cleared first, as clearing would set the "10" for bytes sent back to "0".
    void SetUp() override
    {
        ASSERT_TRUE(stats.ClearConnectionStatistics());
        stats.setStatValue(VPNStats::BytesSent, "10");
        {
            // The session map is handed out by reference, so the lock is held across both writes
            // to it. The block ends that hold before the same lock is taken again for the lists
            // below.
            CManualLockGuard hold(VPNStatsBase::sm_statsLock);
            auto& session = stats.getSessionStatsMap();
            stats.setStatValue(session, VPNStats::State, "Connected");
            stats.setStatValue(session, VPNStats::TunnelingMode, "Split Include");
        }
        CManualLockGuard statsHold(VPNStatsBase::sm_statsLock);  // for the lists
        // The last argument decides the heading: true puts the entry under "Active Protocol",
        // false under "Inactive Protocol". The fixture keeps no pointer to the objects it pushes
        // and never deletes them.
        stats.getProtocolInfo().push_back(new ProtocolInfo(
            STATE_CONNECTED, PROTOCOL_VERSION_TLS_1_2, static_cast<ProtocolCipher>(0), COMPR_DEFLATE, true));
        // Zero values have texts of their own: cipher and version print as "Unknown", compression
        // as "None".
        stats.getProtocolInfo().push_back(
            new ProtocolInfo(STATE_DISCONNECTED, static_cast<ProtocolVersion>(0),
                             static_cast<ProtocolCipher>(0), static_cast<COMPR_ALGORITHM>(0), false));
        stats.getSecureRoutes().push_back(new RouteInfo("10.1.0.0", "16"));
        stats.getSecureRoutes().push_back(new RouteInfo("10.2.0.0", "16", "hostA"));
        // 1600 is out of range for an IPv4 prefix, where 32 is the most. The entry still takes a
        // line in the expected text, but one holding just the indentation.
        stats.getSecureRoutes().push_back(new RouteInfo("10.3.0.0", "1600"));
        stats.getNonsecureRoutes().push_back(new RouteInfo("192.168.1.0", "24"));
        // A port range whose ends are equal prints as one number, so 80, 80 becomes "80" and 443,
        // 443 becomes "443". The next rule has true ranges and prints "0-65535" and "1-2". The
        // first port pair stands before the address, the second after it.
        stats.getFirewallInfo().push_back(new FirewallInfo(FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW,
                                                           FW_PROTOCOL_TCP, 80, 80, 443, 443, "10.0.0.0", 8));
        stats.getFirewallInfo().push_back(new FirewallInfo(FW_INTERFACE_PRIVATE, FW_PERMISSION_DENY,
                                                           FW_PROTOCOL_ANY, 0, 65535, 1, 2, "::", 0));
    }

    std::string Expected() const
    {
        // These two names come from the translator itself, so the comparison checks where they
        // stand in the printout, not their wording.
        const std::string compression = CProtocolTranslator::CompressionToString(COMPR_DEFLATE);
        const std::string tls12 = CProtocolTranslator::ProtocolVersionToString(PROTOCOL_VERSION_TLS_1_2);
        // Values that SetUp leaves unset are expected as "Not Available", such as the IPv6 tunnel
        // mode. Both firewall rules share one line: each ends in a blank, and the second follows
        // after its own indentation.
        return std::string(kHeader) + "    Connection State:  Connected\n" + CounterLines("10") +
               "    Management Connection State:  Not Available\n"
               "\n"
               "Protocol Info\n"
               "    Active Protocol\n"
               "        Protocol Cipher:  Unknown\n"
               "        Protocol Compression:  " +
               compression +
               "\n"
               "        Protocol State:  Connected\n"
               "        Protocol:  " +
               tls12 +
               "\n"
               "    Inactive Protocol\n"
               "        Protocol Cipher:  Unknown\n"
               "        Protocol Compression:  None\n"
               "        Protocol State:  Disconnected\n"
               "        Protocol:  Unknown\n"
               "\n"
               "Tunnel Mode (IPv4): Split Include\n"
               "Tunnel Mode (IPv6): Not Available\n"
               "Dynamic Tunnel Exclusion: Not Available\n"
               "Dynamic Tunnel Inclusion: Not Available\n"
               "\n"
               "Routes\n"
               "    Secure Routes\n"
               "        10.1.0.0                                16\n"
               "        10.2.0.0                                16  (hostA)\n"
               "        \n"
               "\n"
               "    Non-tunneled Routes\n"
               "        192.168.1.0                             24\n"
               "\n"
               "Firewall Rules\n"
               "    Firewall Rules\n"
               "        Public Allow TCP 80 10.0.0.0/8 443         Private Deny ANY 0-65535 ::/0 1-2 \n";
    }

    // GoogleTest builds a new fixture object for each test, so SetUp starts from empty lists each
    // time.
    VPNStats stats;
};

TEST_F(StatsPrintout, FullPrintoutLineForLine)
{
    std::ostringstream out;
    out << stats;
    EXPECT_EQ(Expected(), out.str());
}

TEST(StatsPrintoutNote, NoteWhenTheAgentAppliedMoreRoutesThanListed)
{
    // The note depends on the sum of both families against the three routes listed. 2 + 2 = 4
    // exceeds 3 and gives the note; 2 + 1 = 3 equals it and gives none, nor does 0 + 0.
    struct Case {
        unsigned short v4;
        unsigned short v6;
        bool note;
    } cases[] = {{2, 2, true}, {2, 1, false}, {0, 0, false}};
    for (const Case& c : cases) {
        long rc = 0;
        CSessionInfoTlv info(rc);
        ROUTE route{};
        route.prefixLength = 8;
        for (int i = 1; i <= 3; ++i) {
            route.address[0] = static_cast<uint8_t>(i);
            info.AddSecureRoute(ADDR_FAMILY_IPV4, route, false);
        }
        info.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, c.v4);
        info.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV6, c.v6);
        // Declared after info, so it is destroyed first and the pointer it is given stays valid
        // for its whole life.
        VPNStats session;
        session.setSessionInfo(&info);
        std::ostringstream out;
        out << session;
        // In the first case this reads "Note: 3 of 4 routes shown".
        const std::string note = "\n    Note: 3 of " + std::to_string(c.v4 + c.v6) + " routes shown\n\n";
        EXPECT_EQ(c.note, out.str().find(note) != std::string::npos) << c.v4 << "+" << c.v6 << "\n"
                                                                     << out.str();
    }
}

TEST(StatsPrintoutEmpty, EmptySectionsCollapse)
{
    // Nothing is cleared or set here, so there are no counters at all, which is not the same as
    // counters at zero. The route and firewall headings remain, but their subheadings go.
    VPNStats stats;
    std::ostringstream full;
    full << stats;
    EXPECT_EQ(std::string(kHeader) +
                  "    Connection State:  Not Available\n"
                  "    Management Connection State:  Not Available\n"
                  "\n"
                  "Protocol Info\n"
                  "\n"
                  "Tunnel Mode (IPv4): Not Available\n"
                  "Tunnel Mode (IPv6): Not Available\n"
                  "Dynamic Tunnel Exclusion: Not Available\n"
                  "Dynamic Tunnel Inclusion: Not Available\n"
                  "\n"
                  "Routes\n"
                  "Firewall Rules\n",
              full.str());

    std::ostringstream counters;
    stats.StreamStats(counters);
    EXPECT_EQ(std::string(kHeader) + "\n", counters.str());
    ASSERT_TRUE(stats.ClearConnectionStatistics());
    // Empties the stream, or the second printout would be appended to the first.
    counters.str("");
    stats.StreamStats(counters);
    EXPECT_EQ(std::string(kHeader) + CounterLines("0") + "\n", counters.str());
}

TEST(VPNStatsWriterTest, LogExportNeedsTheTrafficCounters)
{
    VPNStats stats;
    {
        ScopedLogCapture log;
        VPNStatsWriter writer(stats);
        // Having no counters is not an error: the export returns 0 and logs nothing.
        EXPECT_EQ(0, writer.ExportStats(""));
        EXPECT_TRUE(log.logger().Records().empty());
    }

    ASSERT_TRUE(stats.ClearConnectionStatistics());
    stats.setStatValue(VPNStats::BytesSent, "77");
    ScopedLogCapture log;
    VPNStatsWriter writer(stats);
    stats.setStatValue(VPNStats::BytesSent, "78");  // the writer keeps its own copy
    EXPECT_EQ(0, writer.ExportStats(""));
    bool found = false;
    // Other records are passed over. The found flag is needed because the text comparison would
    // otherwise pass unrun if the message were never logged.
    for (const LogRecord& record : log.logger().Records()) {
        if (record.id == 3027) {
            found = true;
            EXPECT_EQ("Velmora Keystrand Farreach Client Statistics at Disconnect:\n\n " +
                          std::string(kHeader) + CounterLines("77") + "\n",
                      record.text);
        }
    }
    EXPECT_TRUE(found);
}

TEST(VPNStatsWriterTest, FileExportEndsWithTheMachinesInterfacesAndRoutes)
{
    IN_NAMESPACE([] {
        ScopedTempDir dir;
        VPNStats stats;
        ASSERT_TRUE(stats.ClearConnectionStatistics());
        VPNStatsWriter writer(stats);
        const std::string path = dir.file("stats.txt");
        ASSERT_EQ(0, writer.ExportStats(path));

        std::ostringstream printout;
        // Streams the original object, which matches the writer's copy because nothing changes it
        // after the writer is built.
        printout << stats;
        const OsVersionInfo os = GetOsVersion();
        const std::string head =
            printout.str() + "\nOS Version\n    " + os.name + " " + os.versionText + "\nInterfaces\n";
        // With ";" the shell returns the status of netstat alone, so a failing ifconfig would not
        // show in exitStatus. The search for "lo" below makes sure an interface listing is there.
        judge::Result machine = judge::Run({"sh", "-c", "/sbin/ifconfig -a; netstat -nr"}, "");
        ASSERT_EQ(0, machine.exitStatus);
        EXPECT_NE(std::string::npos, machine.out.find("lo"));
        // Compared byte for byte with plain line feeds, so the file export must not turn them into
        // CR LF.
        EXPECT_EQ(head + machine.out, ReadFileBytes(path));
    });
}

TEST(VPNStatsWriterTest, FileExportFailures)
{
    VPNStats stats;
    ScopedTempDir dir;
    VPNStatsWriter writer(stats);

    const std::string missing = dir.path() + "/no/such/dir/stats.txt";
    EXPECT_EQ(VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE, writer.ExportStats(missing));
    // The failed export must not have created the file or its missing directories.
    EXPECT_NE(0, access(missing.c_str(), F_OK));

    // The device takes the open but not the bytes: the export must say so.
    EXPECT_EQ(VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE, writer.ExportStatisticsToFile("/dev/full"));
}

// A failing or missing interface or route listing leaves its part of the
// file empty; the statistics are written all the same.
TEST(VPNStatsWriterTest, FileExportWithoutInterfacesOrRoutesKeepsTheStatistics)
{
    VPNStats stats;
    ASSERT_TRUE(stats.ClearConnectionStatistics());
    std::ostringstream printout;
    printout << stats;
    const OsVersionInfo os = GetOsVersion();
    // The "Interfaces" heading belongs to the part that stays even when ifconfig gives nothing.
    const std::string head =
        printout.str() + "\nOS Version\n    " + os.name + " " + os.versionText + "\nInterfaces\n";
    // A bind mount needs the path of an existing file, so the shell is asked where netstat is. The
    // line feed after the path is cut off; if netstat is not found the result is empty and the
    // test stops.
    std::string netstat = judge::Run({"sh", "-c", "command -v netstat"}, "").out;
    netstat = netstat.substr(0, netstat.find('\n'));
    ASSERT_FALSE(netstat.empty());
    const struct {
        std::string broken;  // bound over by /bin/false
        const char* working;  // the command whose output stays
    } cases[] = {
        {"/sbin/ifconfig", "netstat -nr"},
        {netstat, "/sbin/ifconfig -a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.broken);
        IN_NAMESPACE([&] {
            ScopedTempDir dir;
            // /bin/false prints nothing and exits with a failure status. The mount must not
            // outlast its round, since the second case needs a working ifconfig again.
            ASSERT_EQ(0, mount("/bin/false", c.broken.c_str(), nullptr, MS_BIND, nullptr));
            VPNStatsWriter writer(stats);
            const std::string path = dir.file("stats.txt");
            EXPECT_EQ(0, writer.ExportStats(path));
            judge::Result machine = judge::Run({"sh", "-c", c.working}, "");
            ASSERT_EQ(0, machine.exitStatus);
            // The output of the working command follows the head directly, with no text in place
            // of the failed one.
            EXPECT_EQ(head + machine.out, ReadFileBytes(path));
        });
    }
}

TEST(VPNStatsWriterTest, ReplacesLineFeedsWithCrLf)
{
    // Output runs only up to the last line feed: "a\nb" gives "a\r\n" without the "b", and "abc"
    // gives nothing. A carriage return already there is kept and another added, so "a\r\n" becomes
    // "a\r\r\n".
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n"}, {"a\nb", "a\r\n"},    {"abc", ""}, {"", ""},
        {"\n\n", "\r\n\r\n"},     {"a\r\n", "a\r\r\n"},
    };
    for (const Case& c : cases) {
        // The old content shows that the result replaces what the string held, even when the input
        // is empty.
        std::string out = "stale";
        VPNStatsWriter::replaceLFWithCRLF(c.in, out);
        EXPECT_EQ(c.out, out);
    }
}

}  // namespace
