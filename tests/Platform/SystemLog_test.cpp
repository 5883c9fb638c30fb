/*
 * Checks how log records leave the program, in two ways. The first test reads them back through a
 * capture object and looks at names, priority limits and calls that leave no record. The second
 * sends one message through CAppLog in an isolated namespace and reads the datagram from a socket
 * bound at /dev/log.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Common/Logging/AppLog.h"
#include "Platform/SystemLog.h"
#include "support/Namespace.h"
#include "support/SystemLogCapture.h"

#include <syslog.h>

namespace {
constexpr int kEmerg = LOG_EMERG, kCrit = LOG_CRIT, kErr = LOG_ERR, kNotice = LOG_NOTICE, kInfo = LOG_INFO,
              kDebug = LOG_DEBUG;
}  // namespace

TEST(SystemLog, WriterSeamSeesConnectionNamesAndClampedPriorities)
{
    SystemLogCapture capture;
    SystemLog::Connection* c = SystemLog::Open("prog", "com.example.vpn");
    ASSERT_NE(c, nullptr);
    SystemLog::Write(c, kErr, "one");
    // A null connection still makes a record, with an empty ident; 42 lies above the range and is
    // stored as kDebug (7).
    SystemLog::Write(nullptr, 42, "two");
    // Below the range: -3 is stored as kEmerg (0).
    SystemLog::Write(c, -3, "three");
    // A null text leaves no record, so four writes give three records.
    SystemLog::Write(c, kInfo, nullptr);
    SystemLog::Close(c);
    EXPECT_EQ(SystemLog::Open(nullptr, "x"), nullptr);

    auto records = capture.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].ident, "prog");
    EXPECT_EQ(records[0].identifier, "com.example.vpn");
    EXPECT_EQ(records[0].priority, kErr);
    EXPECT_EQ(records[1].ident, "");
    EXPECT_EQ(records[1].priority, kDebug);
    EXPECT_EQ(records[2].priority, kEmerg);
    EXPECT_EQ(SystemLog::PriorityForLogType(SystemLog::kLogTypeFault), kCrit);
    EXPECT_EQ(SystemLog::PriorityForLogType(SystemLog::kLogTypeError), kErr);
    EXPECT_EQ(SystemLog::PriorityForLogType(SystemLog::kLogTypeDefault), kNotice);
}

// The real path: a program with a CAppLog object writes through syslog(3).
// In a private mount namespace a fresh /dev holds our own datagram socket
// as /dev/log, so what the C library sends is read back byte for byte.
TEST(SystemLog, CAppLogRecordsReachSyslog)
{
    testns::Options options;
    RUN_ISOLATED(options, [] {
        ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
        int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/dev/log");
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << strerror(errno);
        // Bounds the recv below, so that a record that never comes fails the test instead of
        // hanging it.
        timeval timeout{5, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        closelog();  // forget any connection made before the namespace changed

        {
            // Starts nonzero, so the check for 0 shows that the constructor set it.
            long rc = -1;
            CAppLog log(rc, "syslogtest");
            ASSERT_EQ(rc, 0);
            // 'E' must arrive as LOG_ERR: user facility 8 | 3 = 11, the number in the brackets
            // below.
            CAppLog::LogDebugMessage("fn", "f.cpp", 1, 'E', "first line\nsecond line");
        }
        char buffer[4096];
        // The datagram waits in the socket's queue, so it can be read after the log object is
        // gone. One byte stays free for the terminator.
        ssize_t n = recv(sock, buffer, sizeof(buffer) - 1, 0);
        ASSERT_GT(n, 0) << strerror(errno);
        buffer[n] = '\0';
        std::string datagram(buffer);
        // <user facility | error> and the record as one line.
        EXPECT_EQ(datagram.rfind("<11>", 0), 0u) << datagram;
        EXPECT_NE(datagram.find("com.velmora.keystrand.vpn[syslogtest] Function: "), std::string::npos)
            << datagram;
        EXPECT_NE(datagram.find("first line second line"), std::string::npos) << datagram;
        EXPECT_EQ(datagram.find('\n'), std::string::npos) << datagram;
        close(sock);
    });
}
