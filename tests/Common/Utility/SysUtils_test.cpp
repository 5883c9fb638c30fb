/*
 * Exercises the system helpers against the real kernel: timer signals interrupt a select, a forked
 * child sleeps, and files, sockets and links are made in temporary directories, with results
 * compared to raw system calls. Failure paths are checked twice, by return value and by the text a
 * ScopedLogCapture collects, so the capture has to exist before the failing call. The select tests
 * share one signal counter, which is zeroed before the timer that feeds it starts. The text edits
 * run from a table: ApplyEdit turns a row into one call, and the test then compares the file's
 * bytes and looks for leftovers in the directory.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ChildProcess.h"
#include "support/ExternalTool.h"
#include "support/ScopedSignal.h"
#include "support/ScopedTempDir.h"
#include "support/WaitFor.h"

namespace {

// The CLOCK_MONOTONIC deadline a process sleeps towards while it is blocked
// in an absolute clock_nanosleep, as the kernel shows it: the call and its
// arguments in /proc, the timespec read from the sleeper's memory. False
// while the process is anywhere else.
bool SleepDeadlineOf(pid_t pid, timespec& deadline)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    // For a process that is not blocked the kernel writes the word "running" here instead of a
    // call number, so the first extraction below fails and the answer is false.
    std::istringstream call(ReadFileBytes(proc + "/syscall"));
    long number = -1;
    std::string clock, flags, request;
    // Base 0 lets strtoul accept the kernel's 0x prefix: "0x1" becomes 1, which is TIMER_ABSTIME.
    // A relative sleep has flags 0 and is turned away, because its timespec is a duration and not
    // a deadline.
    if (!(call >> number >> clock >> flags >> request) || number != SYS_clock_nanosleep ||
        strtoul(clock.c_str(), nullptr, 0) != CLOCK_MONOTONIC ||
        strtoul(flags.c_str(), nullptr, 0) != TIMER_ABSTIME) {
        return false;
    }
    // The request argument is an address in the sleeper's memory and means nothing in this
    // process. In /proc/<pid>/mem the file offset is that address, so a pread there fetches the
    // timespec.
    int memory = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        return false;
    }
    ssize_t got =
        pread(memory, &deadline, sizeof(deadline), static_cast<off_t>(strtoull(request.c_str(), nullptr, 0)));
    close(memory);
    // The size is cast to signed so that a pread result of -1 compares as unequal. A short read
    // counts as failure too, and the deadline must not be used then.
    return got == static_cast<ssize_t>(sizeof(deadline));
}

// Lists the names in a directory without "." and "..", in whatever order readdir gives them. A
// directory that cannot be opened yields the same empty vector as an empty one.
std::vector<std::string> DirectoryEntries(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        // The name is copied at once, since the next readdir may reuse the entry's storage.
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

// ---- zvc_select ----

std::atomic<int> g_signalsSeen(0);
// Runs as a signal handler, so it does no more than bump an atomic. The install test also uses its
// address as a handler it can recognise.
void CountSignal(int) { ++g_signalsSeen; }

// Sends SIGUSR2 to the calling thread after firstMs, then every periodMs
// (0: once), from a kernel timer; the handler is installed with
// install_sighdlr, so select is interrupted, never restarted. The handler
// stays till the reset after the test, which puts the old one back.
class ThreadSignalTimer {
public:
    ThreadSignalTimer(int firstMs, int periodMs)
    {
        // The handler has to be in place before the timer is armed, because the default action of
        // SIGUSR2 ends the process.
        EXPECT_TRUE(install_sighdlr(SIGUSR2, &CountSignal));
        sigevent event{};
        // Aims the signal at the constructing thread. A signal sent to the process as a whole
        // could be taken by another thread and leave the select undisturbed.
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGUSR2;
        event._sigev_un._tid = gettid();
        EXPECT_EQ(0, timer_create(CLOCK_MONOTONIC, &event, &m_timer));
        itimerspec spec{};
        // tv_nsec must stay below one second, hence the split: 200 ms gives 0 s and 200 * 1000000
        // = 200000000 ns. A firstMs of 0 would leave the timer disarmed, while a zero interval
        // makes it fire once.
        spec.it_value.tv_sec = firstMs / 1000;
        spec.it_value.tv_nsec = (firstMs % 1000) * 1000000L;
        spec.it_interval.tv_sec = periodMs / 1000;
        spec.it_interval.tv_nsec = (periodMs % 1000) * 1000000L;
        EXPECT_EQ(0, timer_settime(m_timer, 0, &spec, nullptr));
    }
    // Only the timer goes. A signal still pending at this point finds CountSignal installed and is
    // merely counted.
    ~ThreadSignalTimer() { timer_delete(m_timer); }

private:
    timer_t m_timer{};
};

// Owns both ends of a pipe. The read end stays unready until a test writes, and the write end must
// stay open meanwhile, since closing it would make the read end ready with end of file.
struct QuietPipe {
    int fds[2];
    QuietPipe() { EXPECT_EQ(0, pipe(fds)); }
    ~QuietPipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

TEST(SysUtilsSelectTest, InterruptedWaitContinuesForTheRemainingTime)
{
    QuietPipe quiet;
    g_signalsSeen = 0;
    long long start = testproc::NowMs();
    int result;
    {
        // The inner scope limits the timer to the wait, so no signal is sent while the results are
        // checked. The single signal comes at 200 ms of a 1000 ms wait; a wait that gave up there
        // would return -1 or show an elapsed time near 200.
        ThreadSignalTimer timer(200, 0);
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(quiet.fds[0], &readSet);
        timeval timeout{1, 0};
        result = zvc_select(quiet.fds[0] + 1, &readSet, nullptr, nullptr, &timeout);
    }
    long long elapsed = testproc::NowMs() - start;
    EXPECT_EQ(0, result);
    EXPECT_EQ(1, g_signalsSeen.load());
    EXPECT_GE(elapsed, 999);  // the interruption did not end the wait early
}

TEST(SysUtilsSelectTest, SignalStormCannotStretchTheWaitForEver)
{
    // A signal every 20 ms: a wait restarted with the full time-out after
    // each one would never end; the deadline of the first call ends it.
    QuietPipe quiet;
    g_signalsSeen = 0;
    int result;
    {
        ThreadSignalTimer timer(20, 20);
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(quiet.fds[0], &readSet);
        // 300000 µs is 300 ms, room for about 15 signals at 20 ms each. A wait that began afresh
        // after each signal would hang here and never reach the expectations.
        timeval timeout{0, 300000};
        result = zvc_select(quiet.fds[0] + 1, &readSet, nullptr, nullptr, &timeout);
    }
    EXPECT_EQ(0, result);
    // More than one signal proves that the wait was resumed repeatedly; the exact number depends
    // on scheduling.
    EXPECT_GT(g_signalsSeen.load(), 1);
}

TEST(SysUtilsSelectTest, ReadyDescriptorAndFailure)
{
    ScopedLogCapture capture;
    QuietPipe ready;
    // The byte is never read back, so the descriptor is still ready for the second select below.
    ASSERT_EQ(1, write(ready.fds[1], "x", 1));
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(ready.fds[0], &readSet);
    timeval timeout{5, 0};
    EXPECT_EQ(1, zvc_select(ready.fds[0] + 1, &readSet, nullptr, nullptr, &timeout));
    EXPECT_TRUE(FD_ISSET(ready.fds[0], &readSet));

    // A null time-out polls.
    FD_ZERO(&readSet);
    FD_SET(ready.fds[0], &readSet);
    EXPECT_EQ(1, zvc_select(ready.fds[0] + 1, &readSet, nullptr, nullptr, nullptr));

    // Duplicating and closing gives a descriptor number that was valid a moment ago and is now
    // free. Nothing is opened before the select, so the kernel must answer EBADF.
    int closedFd = dup(ready.fds[0]);
    close(closedFd);
    FD_ZERO(&readSet);
    FD_SET(closedFd, &readSet);
    timeval shortWait{0, 1000};
    EXPECT_EQ(-1, zvc_select(closedFd + 1, &readSet, nullptr, nullptr, &shortWait));
    // errno has to survive the logging inside the failed call. EBADF is 9 on Linux, the number
    // expected in the log text.
    EXPECT_EQ(EBADF, errno);
    EXPECT_TRUE(capture.logger().Contains("zvc_select failed with errno: 9"));
}

// ---- sleeping and clocks ----

TEST(SysUtilsSleepTest, LongSleepDoesNotWrapAround)
{
    // About 71.6 minutes: a microsecond count formed in 32 bits wraps to
    // under a millisecond. The sleeper is a child process, killed afterwards.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 4294968 ms * 1000 = 4294968000 µs, which is 704 more than 2^32 = 4294967296. A count cut
        // to 32 bits would therefore sleep only 704 µs.
        milliseconds_sleep(4294968u, true);
        // _exit skips the exit handlers and stream flushing inherited from the parent, so a child
        // that wakes early does not run the test program's shutdown a second time.
        _exit(0);
    }
    // Until the child is seen asleep, or has ended (a wrapped sleep).
    timespec deadline{};
    int status = 0;
    // Stays 0 while the child lives, since waitpid with WNOHANG returns 0 then, and becomes the
    // child's pid once it has ended and been reaped.
    pid_t ended = 0;
    EXPECT_TRUE(testwait::WaitUntil([&] {
        ended = waitpid(child, &status, WNOHANG);
        return ended != 0 || SleepDeadlineOf(child, deadline);
    }));
    timespec now{};
    // The deadline is an absolute time on this same clock, which parent and child share, so
    // deadline minus now is the sleep still to come. Had no deadline been read, it would be zero
    // and the last check would fail.
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A child already reaped by the poll must not be signalled or waited for again: its pid may
    // belong to another process by now. WIFSIGNALED then confirms that the kill ended the sleep,
    // not a normal exit.
    if (ended == 0) {
        kill(child, SIGKILL);
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFSIGNALED(status));
    }
    EXPECT_EQ(0, ended) << "the sleep ended early";
    // All of the 4294.968 s lie ahead, less what the test itself took.
    EXPECT_GT(deadline.tv_sec - now.tv_sec, 4294 - 60);
}

TEST(SysUtilsSleepTest, ShortSleepLastsAtLeastItsTime)
{
    long long start = testproc::NowMs();
    milliseconds_sleep(30, true);
    EXPECT_GE(testproc::NowMs() - start, 30);
}

TEST(SysUtilsClockTest, CurrentTimeMillisIsWallClockModulo32Bits)
{
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    uint32_t reference = static_cast<uint32_t>(static_cast<uint64_t>(wall.tv_sec) * 1000ULL +
                                               static_cast<uint64_t>(wall.tv_nsec) / 1000000ULL);
    // Read after the reference, so that the unsigned difference is small. In the other order a lag
    // of 1 ms would come out as 4294967295 and fail the bound.
    uint32_t ours = GetCurrentTimeMillis();
    // Differences are taken in unsigned 32-bit arithmetic, across the wrap too.
    EXPECT_LT(static_cast<uint32_t>(ours - reference), 60000u);
    // Works the wrap through with numbers: 0xFFFFFFF0 lies 16 steps before the wrap, and 5 more
    // steps after it make 21.
    EXPECT_EQ(21u, static_cast<uint32_t>(5u - 0xFFFFFFF0u));

    time_t seconds = GetCurrentTimeSeconds();
    // Here the difference is signed and its absolute value is taken, so the two clock readings may
    // differ in either direction.
    EXPECT_LE(std::labs(static_cast<long>(seconds - wall.tv_sec)), 60L);
}

TEST(SysUtilsClockTest, TimeTexts)
{
    ScopedLogCapture capture;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, TimeNow(nullptr));
    tm now{};
    EXPECT_EQ(0, TimeNow(&now));

    char buffer[32];
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, TimeNowToString(nullptr, buffer, sizeof(buffer)));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, TimeNowToString("%Y", nullptr, 8));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, TimeNowToString("%Y", buffer, 0));

    // The old text makes the later check meaningful: the empty string can only come from the
    // failing call. A size of 1 holds the terminator alone, while a four-digit year needs 5 bytes.
    strcpy(buffer, "junk");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, TimeNowToString("%Y", buffer, 1));
    EXPECT_STREQ("", buffer);
    EXPECT_TRUE(capture.logger().Contains("_tcsftime"));

    ASSERT_EQ(0, TimeNowToString("%Y", buffer, sizeof(buffer)));
    // The comparison with the date command is made only where that tool exists. Its output ends in
    // a line feed, which is added to our text before comparing.
    if (judge::Available("date")) {
        judge::Result year = judge::Run({"date", "+%Y"}, "");
        EXPECT_EQ(year.out, std::string(buffer) + "\n");
    }

    std::string suffix = SysUtils::GetFormattedTime(SysUtils::TIME_REP_FILE_SUFFIX);
    // The suffix has underscores at positions 0 and 5, which leaves two groups of four characters:
    // 1 to 4 and 6 to 9.
    ASSERT_EQ(10u, suffix.size());
    EXPECT_EQ('_', suffix[0]);
    EXPECT_EQ('_', suffix[5]);
    std::string asctimeText = SysUtils::GetFormattedTime(SysUtils::TIME_REP_ASCTIME);
    ASSERT_FALSE(asctimeText.empty());
    EXPECT_EQ('\n', asctimeText.back());
    // A number cast to the enumeration, rather than one of its named values, must still produce
    // some text.
    EXPECT_FALSE(SysUtils::GetFormattedTime(static_cast<SysUtils::TIME_REPRESENTATION>(9)).empty());
}

// ---- files ----

int MakeUnixSocket(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroing the structure and copying one byte less than sun_path holds keeps the path
    // terminated, as strncpy adds no terminator when it fills its limit.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // bind is what creates the socket file; no listen is needed for its type to show in stat. On
    // success the caller owns the descriptor and closes it.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(SysUtilsFileTest, TypeAndReadabilityTests)
{
    ScopedTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("full"), "data"));
    ASSERT_TRUE(WriteFileBytes(dir.file("empty"), ""));
    ASSERT_TRUE(WriteFileBytes(dir.file("ownerless"), "data"));
    // 0044 lets group and others read but not the owner. A check that accepts any read bit would
    // call the file readable, where the table expects false.
    ASSERT_EQ(0, chmod(dir.file("ownerless").c_str(), 0044));
    // A socket's mode carries both type bits a bare bit test would look at.
    int sock = MakeUnixSocket(dir.file("sock"));
    ASSERT_GE(sock, 0);

    struct Case {
        std::string path;
        bool file;
        bool directory;
        bool readable;
        const char* warning;  // logged by fileIsReadable, or null
    };
    // S_IFSOCK is 0140000, the sum of S_IFREG 0100000 and S_IFDIR 0040000, so the socket row
    // passes only if the whole type field is compared. That row also expects the "is empty."
    // warning, so a size of 0 is reported ahead of the wrong type.
    const Case cases[] = {
        {dir.file("full"), true, false, true, nullptr},
        {dir.file("empty"), true, false, false, "is empty."},
        {dir.file("ownerless"), true, false, false, "is not readable or is not a regular file."},
        {dir.path(), false, true, false, "is not readable or is not a regular file."},
        {dir.file("sock"), false, false, false, "is empty."},
        {dir.file("missing"), false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        // A new capture for each row keeps earlier warnings out. With a null warning the log must
        // be empty after all three calls, so a missing path has to be silent in each of them.
        ScopedLogCapture capture;
        EXPECT_EQ(c.file, fileExists(c.path)) << c.path;
        EXPECT_EQ(c.directory, directoryExists(c.path)) << c.path;
        EXPECT_EQ(c.readable, fileIsReadable(c.path)) << c.path;
        if (c.warning != nullptr) {
            EXPECT_TRUE(capture.logger().Contains(c.warning)) << c.path;
        } else {
            EXPECT_TRUE(capture.logger().Records().empty()) << c.path;
        }
    }
    close(sock);

    // A failure other than a missing file is logged.
    ScopedLogCapture capture;
    // Going below a regular file fails with ENOTDIR, not ENOENT, which makes it an error worth
    // logging rather than a plain "does not exist".
    EXPECT_FALSE(fileExists(dir.file("full") + "/below"));
    EXPECT_TRUE(capture.logger().Contains("File: " + dir.file("full") + "/below"));
}

TEST(SysUtilsFileTest, UnlinkAndFileInfo)
{
    ScopedTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("f"), "12345"));
    struct stat info {};
    EXPECT_FALSE(SysUtils::getFileInfo(nullptr, info));
    EXPECT_TRUE(SysUtils::getFileInfo(dir.file("f").c_str(), info));
    EXPECT_EQ(5, info.st_size);
    // unlink_file returns the error number itself, not -1: 0 on success, EINVAL for null and
    // ENOENT for a name already gone.
    EXPECT_EQ(EINVAL, unlink_file(nullptr));
    EXPECT_EQ(0, unlink_file(dir.file("f").c_str()));
    EXPECT_EQ(ENOENT, unlink_file(dir.file("f").c_str()));
    EXPECT_FALSE(SysUtils::getFileInfo(dir.file("f").c_str(), info));
    EXPECT_TRUE(ReleaseMemory());
}

TEST(SysUtilsSignalTest, InstallReportsPreviousHandlerAndFailures)
{
    // Sets a known handler first, so that the next call has a definite previous one to report.
    ASSERT_TRUE(install_sighdlr(SIGUSR1, SIG_IGN));
    SignalHandlerFunc replaced = nullptr;
    ASSERT_TRUE(install_sighdlr(SIGUSR1, &CountSignal, &replaced));
    EXPECT_EQ(SIG_IGN, replaced);

    ScopedLogCapture capture;
    // Starts out non-null to show that a failed call overwrites it with null. SIGKILL, number 9,
    // cannot be caught, so the kernel refuses the installation.
    SignalHandlerFunc untouched = &CountSignal;
    EXPECT_FALSE(install_sighdlr(SIGKILL, &CountSignal, &untouched));
    EXPECT_EQ(nullptr, untouched);
    EXPECT_TRUE(capture.logger().Contains("Signal# = 9."));
}

TEST(SysUtilsProcessTest, ProcessListHoldsThisProcess)
{
    kinfo_proc* list = nullptr;
    size_t count = 0;
    EXPECT_EQ(EINVAL, GetBSDProcessList(nullptr, &count));
    EXPECT_EQ(EINVAL, GetBSDProcessList(&list, nullptr));
    // The list pointer must be null on entry. On success the caller owns the array and releases it
    // with free, as done at the end.
    ASSERT_EQ(0, GetBSDProcessList(&list, &count));
    ASSERT_NE(nullptr, list);
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
        if (list[i].pid == getpid()) {
            found = true;
            EXPECT_EQ(getuid(), list[i].ruid);
            // The process that asks is running at that moment, so its own entry has one certain
            // state.
            EXPECT_EQ(PROC_STATE_RUNNABLE, list[i].state);
        }
    }
    EXPECT_TRUE(found);
    // An array already handed out is never overwritten.
    size_t again = 0;
    // The pointer still holds the first array, so this call is refused and the free below releases
    // exactly that array.
    EXPECT_EQ(EINVAL, GetBSDProcessList(&list, &again));
    free(list);
}

// ---- text files ----

enum class Edit
{
    InsertAfter,
    InsertBefore,
    Remove,
    Append,
    Set
};

// One row of the edit table. match is used by the two insert edits and is null for the others;
// result is the expected return value. after is the file's exact content afterwards, where null
// means that the file must still not exist.
struct EditCase {
    const char* name;
    const char* before;  // null: the file does not exist
    Edit edit;
    const char* text;
    const char* match;
    bool result;
    const char* after;
};

// The rows fix the line rules. Inserts match by prefix, so "b" finds "bb", while removal needs the
// whole line. Inserting after the unterminated last line of "a\nc" gives "a\nc\nX\n", yet
// inserting before it leaves "c" unterminated. Append puts its line feed in front of the text, so
// "a\n" plus "x" becomes "a\n\nx". Rewriting drops carriage returns.
const EditCase kEdits[] = {
    {"after a middle line, no final feed", "a\nb\nc", Edit::InsertAfter, "X", "b", true, "a\nb\nX\nc"},
    {"before a prefix match", "a\nbb\nc", Edit::InsertBefore, "X", "b", true, "a\nX\nbb\nc"},
    {"no match appends", "a\nb\nc", Edit::InsertAfter, "X", "z", true, "a\nb\nc\nX\n"},
    {"no match with final feed", "a\nb\n", Edit::InsertBefore, "X", "z", true, "a\nb\nX\n"},
    {"before the last line", "a\nc", Edit::InsertBefore, "X", "c", true, "a\nX\nc"},
    {"after the last line", "a\nc", Edit::InsertAfter, "X", "c", true, "a\nc\nX\n"},
    {"first match only", "b1\nb2\n", Edit::InsertAfter, "X", "b", true, "b1\nX\nb2\n"},
    {"empty file", "", Edit::InsertAfter, "X", "b", true, "X\n"},
    {"carriage returns dropped", "a\r\nb\r\n", Edit::InsertAfter, "X", "a", true, "a\nX\nb\n"},
    {"remove with carriage returns", "a\r\nb\r\nc", Edit::Remove, "b", nullptr, true, "a\nc"},
    {"remove every copy", "b\na\nb\nc\n", Edit::Remove, "b", nullptr, true, "a\nc\n"},
    {"remove the unterminated last line", "a\nb", Edit::Remove, "b", nullptr, true, "a\n"},
    {"remove needs an exact line", "a\nbb\n", Edit::Remove, "b", nullptr, true, "a\nbb\n"},
    {"append after a final feed", "a\n", Edit::Append, "x", nullptr, true, "a\n\nx"},
    {"append creates the file", nullptr, Edit::Append, "x", nullptr, true, "\nx"},
    {"set replaces", "old\n", Edit::Set, "new", nullptr, true, "new"},
    {"set empty truncates", "old\n", Edit::Set, "", nullptr, true, ""},
    {"insert into a missing file", nullptr, Edit::InsertAfter, "X", "b", false, nullptr},
    {"insert with an empty match", "a\n", Edit::InsertAfter, "X", "", false, "a\n"},
    {"remove an empty line text", "a\n", Edit::Remove, "", nullptr, false, "a\n"},
    {"append empty text", "a\n", Edit::Append, "", nullptr, false, "a\n"},
};

bool ApplyEdit(const EditCase& c, const std::string& path)
{
    switch (c.edit) {
        case Edit::InsertAfter:
            return SysUtils::InsertIntoFileAfterMatchingLine(path, c.text, c.match);
        case Edit::InsertBefore:
            return SysUtils::InsertIntoFileBeforeMatchingLine(path, c.text, c.match);
        case Edit::Remove:
            return SysUtils::RemoveFromFileMatchingLine(path, c.text);
        case Edit::Append:
            return SysUtils::AppendLineToFile(path, c.text);
        case Edit::Set:
            return SysUtils::SetTextFileContents(path, c.text);
    }
    // No enumerator gets here; the return covers a value outside the enumeration.
    return false;
}

TEST(SysUtilsTextFileTest, EditsGiveTheExpectedContents)
{
    for (const EditCase& c : kEdits) {
        ScopedTempDir dir;
        std::string path = dir.file("f.txt");
        if (c.before != nullptr) {
            ASSERT_TRUE(WriteFileBytes(path, c.before));
        }
        // A mismatch is recorded without stopping, so the remaining rows still run, and the row's
        // name tells which one failed.
        EXPECT_EQ(c.result, ApplyEdit(c, path)) << c.name;
        if (c.after != nullptr) {
            // Refused edits are compared as well: for those rows after equals before, so a false
            // result must also mean an unchanged file.
            EXPECT_EQ(c.after, ReadFileBytes(path)) << c.name;
        } else {
            EXPECT_FALSE(fileExists(path)) << c.name;
        }
        // Nothing but the file itself is left behind.
        std::vector<std::string> entries = DirectoryEntries(dir.path());
        // The count is 0 for the row whose file never comes into being and otherwise 1. A
        // temporary file left by a rewrite would make it larger.
        EXPECT_LE(entries.size(), 1u) << c.name;
    }
}

TEST(SysUtilsTextFileTest, RemovingAnAbsentLineLeavesTheFileUntouched)
{
    ScopedTempDir dir;
    std::string path = dir.file("f");
    ASSERT_TRUE(WriteFileBytes(path, "a\nb"));
    struct stat before {};
    ASSERT_EQ(0, stat(path.c_str(), &before));
    EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(path, "z"));
    struct stat after {};
    ASSERT_EQ(0, stat(path.c_str(), &after));
    // Replacing the file by renaming a new one over it would give the path another inode number.
    EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten
    EXPECT_EQ("a\nb", ReadFileBytes(path));
}

TEST(SysUtilsTextFileTest, ReadingSearchingAndWhiteSpace)
{
    ScopedTempDir dir;
    std::string path = dir.file("f");
    ASSERT_TRUE(WriteFileBytes(path, "a\r\nb \n"));
    // The stale entry shows that reading replaces the vector's contents instead of adding to them;
    // the failing reads below must clear it as well.
    std::vector<std::string> lines{"stale"};
    ASSERT_TRUE(SysUtils::ReadTextFile(path, lines));
    EXPECT_EQ((std::vector<std::string>{"a", "b "}), lines);

    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(path, "a"));
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(path, "b "));
    EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(path, "b"));  // other blanks stay

    ScopedLogCapture capture;
    lines = {"stale"};
    EXPECT_FALSE(SysUtils::ReadTextFile(dir.file("missing"), lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(capture.logger().Contains("Failed to open file"));
    lines = {"stale"};
    EXPECT_FALSE(SysUtils::ReadTextFile("", lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(capture.logger().Contains("Invalid file name"));
    // A directory opens but cannot be read.
    EXPECT_FALSE(SysUtils::ReadTextFile(dir.path(), lines));
    // Opening a directory for reading succeeds and the first read then fails, so this reaches a
    // different error path from the missing file.
    EXPECT_TRUE(capture.logger().Contains("Failed to inspect all lines in file"));

    // An empty file counts as blank. The last entry has its only visible character after two line
    // feeds, so a check that stopped at the first line would get it wrong.
    const struct {
        const char* contents;
        bool onlyWhiteSpace;
    } blanks[] = {{"", true}, {" \t\n\r\n\v\f", true}, {" x\n", false}, {"\n\n.", false}};
    for (const auto& b : blanks) {
        ASSERT_TRUE(WriteFileBytes(path, b.contents));
        EXPECT_EQ(b.onlyWhiteSpace, SysUtils::FileHasOnlyWhiteSpace(path)) << b.contents;
    }
    // A file that cannot be read is not reported as blank, unlike an existing empty one.
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(dir.file("missing")));
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(""));
}

TEST(SysUtilsTextFileTest, FailedRewriteKeepsTheOldContents)
{
    ScopedTempDir dir;
    std::string path = dir.file("prefs");
    const std::string old = "first line\nsecond line\n";
    ASSERT_TRUE(WriteFileBytes(path, old));
    ScopedLogCapture capture;
    {
        // Each new text exceeds the limit of 8 bytes: 64 for the replacement, 34 after the
        // insertion and 12 after the removal, where the old file has 23. The file is written
        // before the limit applies, and the scope ends before the results are examined.
        ScopedFileSizeLimit limit(8);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(SysUtils::SetTextFileContents(path, std::string(64, 'n')));
        EXPECT_FALSE(SysUtils::InsertIntoFileAfterMatchingLine(path, "third line", "second"));
        EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine(path, "first line"));
    }
    EXPECT_TRUE(capture.logger().Contains("Failed to update file " + path));
    EXPECT_EQ(old, ReadFileBytes(path));
    // The directory must hold the original alone, so a half-written replacement has to be removed
    // on failure.
    EXPECT_EQ(std::vector<std::string>{"prefs"}, DirectoryEntries(dir.path()));
}

TEST(SysUtilsTextFileTest, RewriteKeepsModeAndSymbolicLink)
{
    ScopedTempDir dir;
    std::string target = dir.file("target");
    std::string link = dir.file("link");
    ASSERT_TRUE(WriteFileBytes(target, "a\n"));
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));

    ASSERT_TRUE(SysUtils::InsertIntoFileAfterMatchingLine(link, "b", "a"));
    struct stat linkInfo {};
    // lstat examines the link itself, where stat would follow it. A rename onto the link's path
    // would leave a regular file here and the target unchanged.
    ASSERT_EQ(0, lstat(link.c_str(), &linkInfo));
    EXPECT_TRUE(S_ISLNK(linkInfo.st_mode));
    EXPECT_EQ("a\nb\n", ReadFileBytes(target));
    struct stat targetInfo {};
    ASSERT_EQ(0, stat(target.c_str(), &targetInfo));
    // The mask removes the file type and keeps the permission, set-id and sticky bits for the
    // comparison.
    EXPECT_EQ(0640u, targetInfo.st_mode & 07777);
}

}  // namespace
