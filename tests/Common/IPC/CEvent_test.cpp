/*
 * Checks CCEvent on its own and on a CEventList. An event carries a pipe that SetEvent() signals
 * and may also have a bound descriptor; WaitEvent() waits on these, and a callback, either a
 * function or an IEventCB, can run once the event is signalled. Events bound to a file work
 * through a watcher thread that signals the event when the file changes. Tests that change the
 * file therefore follow an order: note the existing threads, create the event, wait until the new
 * thread sleeps, and only then touch the file.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <cstdlib>
#include <string>
#include <thread>

#include "Common/IPC/CEvent.h"
#include "Common/IPC/EventList.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ScopedSignal.h"
#include "support/ScopedTempDir.h"
#include "support/ThreadProbe.h"
#include "support/WaitFor.h"

namespace {

struct Calls {
    int count = 0;
    void* context = nullptr;
    int data = 0;
};

void CountCall(void* context, int data)
{
    auto* calls = static_cast<Calls*>(context);
    ++calls->count;
    calls->context = context;
    calls->data = data;
}

class Interface : public IEventCB {
public:
    void OnEventSignaled(void* context, uint64_t data) override
    {
        ++count;
        lastContext = context;
        lastData = data;
    }
    int count = 0;
    void* lastContext = nullptr;
    uint64_t lastData = 0;
};

TEST(CEventTest, StandaloneWaitTimesOutOrConsumesTheSignal)
{
    long rc = 1;
    CCEvent event(rc, 0, CCEvent::EVENT_HANDLE_NONE, "AgentIfc - Attach Event");
    ASSERT_EQ(0, rc);
    EXPECT_EQ(CCEvent::EVENT_TYPE_STANDALONE, event.GetEventType());
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event.WaitEvent(0, false, false));

    ASSERT_EQ(0, event.SetEvent(true));
    EXPECT_EQ(0, event.WaitEvent(0, false, false));
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event.WaitEvent(0, false, false));  // left unsignalled

    // Without a callback there is nothing to run.
    ASSERT_EQ(0, event.SetEvent(true));
    // Here the third argument is true, which asks for the callback. The signal is there, but a
    // standalone event made without a callback can only report that it has none.
    EXPECT_EQ(EVENT_ERROR_NO_CALLBACK, event.WaitEvent(0, false, true));
}

TEST(CEventTest, StandaloneWaitEndsWhenAnotherThreadSetsIt)
{
    long rc = 1;
    CCEvent event(rc, 0, CCEvent::EVENT_HANDLE_NONE, "ConnectMgr - User Response Event");
    ASSERT_EQ(0, rc);
    std::thread setter([&] { EXPECT_EQ(0, event.SetEvent(true)); });
    // Either thread may go first: a signal sent before the wait begins is kept in the pipe. The
    // minute is only a ceiling.
    EXPECT_EQ(0, event.WaitEvent(60000, false, false));
    setter.join();
}

TEST(CEventTest, WaitEventHonoursBoundSocketAndRunsCallback)
{
    int sockets[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
    Calls calls;
    long rc = 1;
    // The high half of the 64-bit data is set on purpose, to tell the two callback forms apart:
    // 0x100000002 arrives here as 2, its low 32 bits, whereas an IEventCB gets the full value.
    CCEvent event(rc, nullptr, CCEvent::EVENT_TYPE_IO, &CountCall, &calls, 0x100000002ULL, sockets[0],
                  CCEvent::EVENT_HANDLE_READ, nullptr);
    ASSERT_EQ(0, rc);
    // Nothing to read yet, so the wait times out, and the count of 1 below shows that no callback
    // ran for it.
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event.WaitEvent(0, false, true));
    ASSERT_EQ(1, write(sockets[1], "d", 1));
    EXPECT_EQ(0, event.WaitEvent(5000, false, true));
    EXPECT_EQ(1, calls.count);
    EXPECT_EQ(&calls, calls.context);
    EXPECT_EQ(2, calls.data);  // the function callback gets the data as int
    close(sockets[0]);
    close(sockets[1]);
}

TEST(CEventTest, InterfaceCallbackGetsContextAndFullData)
{
    Interface target;
    int marker = 0;
    long rc = 1;
    CCEvent event(rc, nullptr, CCEvent::EVENT_TYPE_PERMANENT, &target, &marker, 0x100000002ULL, 0,
                  CCEvent::EVENT_HANDLE_NONE, nullptr);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, event.SetEvent(true));
    EXPECT_EQ(0, event.processSignaledEvent(true));
    EXPECT_EQ(1, target.count);
    EXPECT_EQ(&marker, target.lastContext);
    EXPECT_EQ(0x100000002ULL, target.lastData);
    EXPECT_EQ(0, event.processSignaledEvent(false));
    EXPECT_EQ(1, target.count);
}

TEST(CEventTest, ConstructionRefusals)
{
    ScopedLogCapture capture;
    CEventList list;
    Interface target;
    long rc = 0;

    // A type outside the enumeration is refused and leaves the event without a pipe, hence the -1
    // for its read end.
    CCEvent badType(rc, nullptr, static_cast<CCEvent::EVENT_TYPE>(3), &target, nullptr, 0, 0,
                    CCEvent::EVENT_HANDLE_NONE, nullptr);
    EXPECT_EQ(EVENT_ERROR_BAD_PARAMETER, rc);
    EXPECT_EQ(-1, badType.GetReadPipe());

    CCEvent standaloneOnList(rc, &list, CCEvent::EVENT_TYPE_STANDALONE, &target, nullptr, 0, 0,
                             CCEvent::EVENT_HANDLE_NONE, nullptr);
    EXPECT_EQ(EVENT_ERROR_BAD_PARAMETER, rc);
    EXPECT_TRUE(capture.logger().Contains("CCEvent::basicConstructor"));

    // The list refuses an event without a callback before the constructor's
    // own check would.
    CCEvent noCallbackOnList(rc, &list, CCEvent::EVENT_TYPE_PERMANENT, static_cast<IEventCB*>(nullptr),
                             nullptr, 0, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    EXPECT_EQ(EVENT_ERROR_NO_CALLBACK, rc);
    EXPECT_EQ(0u, list.GetEventCount());

    // Without a list the constructor's own check applies and gives another code for the same
    // missing callback: BAD_PARAMETER here, NO_CALLBACK above.
    CCEvent noCallback(rc, nullptr, CCEvent::EVENT_TYPE_PERMANENT, static_cast<EventCallbackFunc>(nullptr),
                       nullptr, 0, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    EXPECT_EQ(EVENT_ERROR_BAD_PARAMETER, rc);
    EXPECT_GE(noCallback.GetReadPipe(), 0);  // built all the same

    EXPECT_EQ(0u, list.GetEventCount());
}

TEST(CEventTest, SetEventListChecksInOrder)
{
    CEventList a;
    CEventList b;
    Interface target;
    long rc = 0;
    // Each event below fails one check further on. This one has a valid type and callback and
    // fails only because it is already on a list.
    CCEvent onA(rc, &a, CCEvent::EVENT_TYPE_IO, &target, nullptr, 0, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST, onA.setEventList(&b));

    // Lacks a callback and also has a type that lists refuse; the code returned shows that the
    // callback is checked first.
    CCEvent standalone(rc, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    EXPECT_EQ(EVENT_ERROR_NO_CALLBACK, standalone.setEventList(&b));

    CCEvent wrongType(rc, nullptr, CCEvent::EVENT_TYPE_STANDALONE, &target, nullptr, 0, 0,
                      CCEvent::EVENT_HANDLE_NONE, nullptr);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(EVENT_ERROR_EVENT_TYPE_INVALID_FOR_LISTS, wrongType.setEventList(&b));
    // A null list is accepted even for a type that no list would take.
    EXPECT_EQ(0, wrongType.setEventList(nullptr));
}

TEST(CEventTest, SetDescriptorValidates)
{
    long rc = 0;
    CCEvent event(rc, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    EXPECT_EQ(EVENT_ERROR_BAD_PARAMETER, event.SetDescriptor(0, CCEvent::EVENT_HANDLE_READ));
    // File watching is refused here; the file tests below set it up through the constructor. After
    // both refusals the descriptor is still 0, meaning none.
    EXPECT_EQ(EVENT_ERROR_BAD_PARAMETER, event.SetDescriptor(5, CCEvent::EVENT_HANDLE_FILE));
    EXPECT_EQ(0, event.GetDescriptor());
    EXPECT_EQ(0, event.SetDescriptor(5, CCEvent::EVENT_HANDLE_WRITE));
    EXPECT_EQ(5, event.GetDescriptor());
    EXPECT_EQ(CCEvent::EVENT_HANDLE_WRITE, event.GetHandleType());
}

TEST(CEventTest, PipeEndsAreKeptFromLaunchedPrograms)
{
    long rc = 0;
    CCEvent event(rc, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    ASSERT_EQ(0, rc);
    EXPECT_TRUE(fcntl(event.GetReadPipe(), F_GETFD) & FD_CLOEXEC);
    // Non-blocking, so that reading the pipe until it is empty ends at once instead of hanging.
    EXPECT_TRUE(fcntl(event.GetReadPipe(), F_GETFL) & O_NONBLOCK);
}

// ---- file watch ----

std::set<pid_t> ThreadIds()
{
    // Each entry in this directory is named after a thread id. "." and ".." come out of atoi() as
    // 0 and are skipped; if the directory cannot be opened, the set stays empty.
    std::set<pid_t> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return ids;
    }
    while (dirent* entry = readdir(dir)) {
        pid_t tid = static_cast<pid_t>(atoi(entry->d_name));
        if (tid > 0) {
            ids.insert(tid);
        }
    }
    closedir(dir);
    return ids;
}

class FileEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_dir.file("profile.xml");
        ASSERT_TRUE(WriteFileBytes(m_path, "<profile/>\n"));
        m_fd = open(m_path.c_str(), O_RDONLY);
        ASSERT_GE(m_fd, 0);
    }
    // Runs after the test body, whose local events are gone by then, so the descriptor outlives
    // them.
    void TearDown() override { close(m_fd); }

    // Call before creating the event: remembers the threads that exist. A
    // first thread is started and joined beforehand, so that any helper
    // thread a sanitizer runtime starts with it is already counted.
    void NoteThreads()
    {
        std::thread([] {}).join();
        m_before = ThreadIds();
    }

    // Waits until the event's watcher thread is blocked in its wait, which
    // it enters only with the watch armed. Returns its thread id.
    pid_t WaitForArmedWatcher()
    {
        pid_t watcher = 0;
        // The watcher is the first thread that NoteThreads() did not record. Without that call the
        // set is empty and the main thread itself could be taken for it.
        EXPECT_TRUE(testwait::WaitUntil([&] {
            for (pid_t tid : ThreadIds()) {
                if (m_before.count(tid) == 0) {
                    watcher = tid;
                    return true;
                }
            }
            return false;
        }));
        // Existing is not enough: a change made before the thread sleeps in its wait could be
        // missed.
        EXPECT_TRUE(testthreads::WaitUntilAsleep(watcher));
        return watcher;
    }

    std::set<pid_t> m_before;

    ScopedTempDir m_dir;
    std::string m_path;
    int m_fd = -1;
};

TEST_F(FileEventTest, WriteAndDeleteSignalTheEvent)
{
    NoteThreads();
    long rc = 1;
    CCEvent event(rc, m_fd, CCEvent::EVENT_HANDLE_FILE, "file watch");
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, event.GetDescriptor());  // the file itself is not waited on

    WaitForArmedWatcher();
    ASSERT_TRUE(WriteFileBytes(m_path, "<profile>1</profile>\n"));
    EXPECT_EQ(0, event.WaitEvent(30000, false, false));

    // Re-armed after each notification: a second write signals again.
    WaitForArmedWatcher();
    ASSERT_TRUE(WriteFileBytes(m_path, "<profile>2</profile>\n"));
    EXPECT_EQ(0, event.WaitEvent(30000, false, false));

    WaitForArmedWatcher();
    // m_fd still holds the file open, so it is the removal of the name that has to be noticed.
    ASSERT_EQ(0, unlink(m_path.c_str()));
    EXPECT_EQ(0, event.WaitEvent(30000, false, false));
}

TEST_F(FileEventTest, FileEventOnAListRunsItsCallback)
{
    NoteThreads();
    CEventList list;
    Calls calls;
    long rc = 1;
    CCEvent event(rc, &list, CCEvent::EVENT_TYPE_PERMANENT, &CountCall, &calls, 3, m_fd,
                  CCEvent::EVENT_HANDLE_FILE, nullptr);
    ASSERT_EQ(0, rc);
    WaitForArmedWatcher();
    ASSERT_TRUE(WriteFileBytes(m_path, "changed\n"));
    EXPECT_EQ(0, list.WaitOnEvents(30000, true));
    EXPECT_EQ(1, calls.count);
}

// Atomic because the handler runs on the watcher thread while the test thread reads the count.
std::atomic<int> g_strays(0);
void CountStray(int) { ++g_strays; }

TEST_F(FileEventTest, StraySignalDoesNotEndTheWatch)
{
    // Installed without SA_RESTART, as the system's handlers are: the
    // watcher's wait is interrupted, and the watch must go on.
    ScopedSignalAction stray(SIGUSR1, &CountStray);
    ASSERT_TRUE(stray.ok());

    NoteThreads();
    long rc = 1;
    CCEvent event(rc, m_fd, CCEvent::EVENT_HANDLE_FILE, "file watch");
    ASSERT_EQ(0, rc);
    // Blocked in its wait, so that the signal interrupts it.
    pid_t watcher = WaitForArmedWatcher();
    g_strays = 0;
    // tgkill() aims at one thread; kill() would let the kernel pick any thread of the process, and
    // the watcher's wait might not be interrupted.
    ASSERT_EQ(0, syscall(SYS_tgkill, getpid(), watcher, SIGUSR1));
    // Wait for the handler first. Otherwise the next check could see the watcher still asleep in
    // the wait from before the signal.
    ASSERT_TRUE(testwait::WaitUntil([&] { return g_strays.load() == 1; }));

    WaitForArmedWatcher();
    ASSERT_TRUE(WriteFileBytes(m_path, "after the signal\n"));
    EXPECT_EQ(0, event.WaitEvent(30000, false, false));
}

TEST_F(FileEventTest, DescriptorThatIsNotAFileEndsTheWatch)
{
    int sockets[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
    {
        long rc = 1;
        // Construction succeeds, because the unsuitable descriptor is noticed only on the watcher
        // thread, which ends without signalling the event.
        CCEvent event(rc, sockets[0], CCEvent::EVENT_HANDLE_FILE, nullptr);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, event.WaitEvent(0, false, false));
    }  // the destructor joins the watcher, which ended on its own
    close(sockets[0]);
    close(sockets[1]);
}

}  // namespace
