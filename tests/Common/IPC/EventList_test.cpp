/*
 * Drives CEventList, a reactor whose WaitOnEvents() waits for the pipes and bound descriptors of
 * its events, then runs the callbacks of the ready ones in list order on the calling thread. IO
 * events wake a step only while an operation is marked pending, and that mark is cleared when they
 * run; permanent events need no mark. A step that follows one with callbacks first looks without
 * waiting, and several tests set up such a busy step on purpose. A Recorder collects the data
 * values of the callbacks, so a single vector shows which events ran and in what order.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/IPC/CEvent.h"
#include "Common/IPC/EventList.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ThreadProbe.h"
#include "support/WaitFor.h"

namespace {

// Records which events ran, in order, and on which thread.
class Recorder : public IEventCB {
public:
    void OnEventSignaled(void* context, uint64_t data) override
    {
        // Recorded before the hook runs, so the entry is there even if the hook destroys events or
        // arms them again.
        order.push_back(data);
        lastContext = context;
        thread = std::this_thread::get_id();
        if (onEvent) {
            onEvent(data);
        }
    }
    std::vector<uint64_t> order;
    void* lastContext = nullptr;
    std::thread::id thread;
    std::function<void(uint64_t)> onEvent;
};

// Creates an event whose data value identifies it in the recorder's list. A null list leaves it
// off any list, and a descriptor of 0 means that only the pipe is watched. rc starts at 1, so a
// constructor that never wrote it would be noticed.
std::unique_ptr<CCEvent> MakeEvent(CEventList* list, CCEvent::EVENT_TYPE type, Recorder& recorder,
                                   uint64_t data, int descriptor = 0,
                                   CCEvent::EVENT_HANDLE_TYPE handle = CCEvent::EVENT_HANDLE_NONE)
{
    long rc = 1;
    auto event =
        std::make_unique<CCEvent>(rc, list, type, &recorder, &recorder, data, descriptor, handle, nullptr);
    EXPECT_EQ(0, rc);
    return event;
}

TEST(EventListTest, EmptyListRefusesUnlimitedWaitAndSleepsOtherwise)
{
    ScopedLogCapture capture;
    CEventList list;
    EXPECT_EQ(EVENTLIST_ERROR_BAD_PARAMETER, list.WaitOnEvents(0xFFFFFFFF, true));
    EXPECT_TRUE(capture.logger().Contains("Cannot do an infinite wait with no events on which to wait"));
    // With a finite time the empty list just sleeps and returns 0, not the timeout code that a
    // list with events gives.
    EXPECT_EQ(0, list.WaitOnEvents(20, true));
    EXPECT_EQ(0, list.WaitOnEvents(0, true));
}

TEST(EventListTest, CallbacksRunInListOrderPermanentFirst)
{
    CEventList list;
    Recorder recorder;
    // IO events are appended, and a permanent event takes the first IO event's place, sending that
    // one to the end. Here: 11; 1, 11; 1, 11, 12; and then 2 displaces 11, giving 1, 2, 12, 11.
    auto io1 = MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, 11);
    auto p1 = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 1);
    auto io2 = MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, 12);
    auto p2 = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 2);
    EXPECT_EQ(2u, list.GetPermanentCount());

    // Signalled in the order 12, 2, 11, 1, to show that list order decides, not the order of the
    // signals.
    for (CCEvent* e : {io2.get(), p2.get(), io1.get(), p1.get()}) {
        e->SetOperationPending(true);
        ASSERT_EQ(0, e->SetEvent(true));
    }
    ASSERT_EQ(0, list.WaitOnEvents(5000, true));
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 12, 11}), recorder.order);
    EXPECT_EQ(&recorder, recorder.lastContext);
}

TEST(EventListTest, PermanentEventTakesThePlaceOfTheFirstIoEvent)
{
    CEventList list;
    Recorder recorder;
    auto p1 = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 1);
    auto io1 = MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, 11);
    auto io2 = MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, 12);
    auto p2 = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 2);
    ASSERT_EQ(4u, list.GetEventCount());
    EXPECT_EQ(p1.get(), list.GetEventAt(0));
    EXPECT_EQ(p2.get(), list.GetEventAt(1));
    EXPECT_EQ(io2.get(), list.GetEventAt(2));
    EXPECT_EQ(io1.get(), list.GetEventAt(3));
}

TEST(EventListTest, IoEventWakesTheStepOnlyWhilePending)
{
    CEventList list;
    Recorder recorder;
    auto io = MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, 5);
    // The signal alone does not wake the step, but it is not lost: once the operation is pending,
    // the same signal runs the callback.
    ASSERT_EQ(0, io->SetEvent(true));
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, list.WaitOnEvents(0, true));
    EXPECT_TRUE(recorder.order.empty());

    io->SetOperationPending(true);
    EXPECT_EQ(0, list.WaitOnEvents(5000, true));
    EXPECT_EQ(std::vector<uint64_t>{5}, recorder.order);
    EXPECT_FALSE(io->IsOperationPending());  // cleared by the reset
}

TEST(EventListTest, SignalsBeforeOneStepCollapseIntoOneCallback)
{
    CEventList list;
    Recorder recorder;
    auto p = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 1);
    ASSERT_EQ(0, p->SetEvent(true));
    ASSERT_EQ(2, p->Signal());  // "x" and its NUL
    // Both signals are in the pipe by now. One step runs the callback once and empties the pipe,
    // so callbacks must not be counted as signals.
    ASSERT_EQ(0, list.WaitOnEvents(5000, true));
    EXPECT_EQ(1u, recorder.order.size());
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, list.WaitOnEvents(0, true));  // pipe drained
    EXPECT_EQ(1u, recorder.order.size());
}

TEST(EventListTest, CallbackRemovingALaterEventStopsItsCallback)
{
    CEventList list;
    Recorder recorder;
    auto first = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 1);
    auto second = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 2);
    auto third = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 3);
    // Destroying second inside the first callback shortens the list from 1, 2, 3 to 1, 3 while the
    // step is still at work on it. The step must neither call the destroyed event nor skip the
    // third, which has moved from index 2 to 1.
    recorder.onEvent = [&](uint64_t data) {
        if (data == 1) {
            second.reset();  // leaves the list as it goes
        }
    };
    for (CCEvent* e : {first.get(), second.get(), third.get()}) {
        ASSERT_EQ(0, e->SetEvent(true));
    }
    ASSERT_EQ(0, list.WaitOnEvents(5000, true));
    EXPECT_EQ((std::vector<uint64_t>{1, 3}), recorder.order);
    EXPECT_EQ(2u, list.GetEventCount());
    EXPECT_EQ(2u, list.GetPermanentCount());
}

TEST(EventListTest, RemoveAndLimits)
{
    CEventList list;
    Recorder recorder;
    auto p = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 1);
    auto io = MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, 2);
    auto stranger = MakeEvent(nullptr, CCEvent::EVENT_TYPE_IO, recorder, 3);
    EXPECT_EQ(EVENTLIST_ERROR_EVENT_NOT_FOUND, list.RemoveEvent(stranger.get()));
    EXPECT_EQ(EVENTLIST_ERROR_BAD_PARAMETER, list.RemoveEvent(nullptr));
    EXPECT_EQ(EVENTLIST_ERROR_BAD_PARAMETER, list.AddEvent(nullptr));
    EXPECT_EQ(EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST, list.AddEvent(p.get()));

    // Removal undoes both sides: the list drops its entry and lowers its permanent count, and the
    // event forgets the list, without which it could not be added again below.
    EXPECT_EQ(0, list.RemoveEvent(p.get()));
    EXPECT_EQ(0u, list.GetPermanentCount());
    EXPECT_EQ(nullptr, p->GetEventList());
    EXPECT_EQ(io.get(), list.GetEventAt(0));
    // Off the list, it can join again.
    EXPECT_EQ(0, list.AddEvent(p.get()));
    EXPECT_EQ(1u, list.GetPermanentCount());
}

// Raises the descriptor limit for a test that needs more than 2048 of them.
bool RaiseDescriptorLimit(rlim_t wanted)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= wanted) {
        return true;
    }
    // Only the soft limit is raised, and only as far as the hard limit allows; beyond that the
    // caller skips its test.
    if (limit.rlim_max < wanted) {
        return false;
    }
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(EventListTest, ListHoldsAtMost1024EventsAndRefusesPipesBeyondSelect)
{
    // Each event needs two descriptors for its pipe, so 1024 events take 2048; 2200 leaves room
    // for what else is open.
    if (!RaiseDescriptorLimit(2200)) {
        GTEST_SKIP() << "needs 2200 descriptors";
    }
    ScopedLogCapture capture;
    CEventList list;
    Recorder recorder;
    std::vector<std::unique_ptr<CCEvent>> events;
    for (int i = 0; i < 1024; ++i) {
        events.push_back(MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, i));
    }
    long rc = 0;
    CCEvent extra(rc, &list, CCEvent::EVENT_TYPE_PERMANENT, &recorder, nullptr, 9999, 0,
                  CCEvent::EVENT_HANDLE_NONE, nullptr);
    EXPECT_EQ(EVENTLIST_ERROR_LIMIT_EXCEEDED, rc);
    EXPECT_EQ(nullptr, extra.GetEventList());
    EXPECT_EQ(1024u, list.GetEventCount());

    // 1024 pipes take descriptors past what select can hold; the step refuses
    // rather than write past its descriptor sets.
    ASSERT_GE(events.back()->GetReadPipe(), FD_SETSIZE);
    EXPECT_EQ(EVENTLIST_ERROR_BAD_EVENT_PIPE, list.WaitOnEvents(0, true));
    EXPECT_TRUE(capture.logger().Contains("beyond the select limit"));
    events.clear();
    EXPECT_EQ(0u, list.GetEventCount());
}

// The reactor step and the standalone wait build their select sets the same
// way: a bound descriptor select cannot hold is refused by both, and one of a
// handle type no wait uses is refused by the list but ignored by WaitEvent.
TEST(EventListTest, BothWaitsRefuseABoundDescriptorBeyondSelect)
{
    if (!RaiseDescriptorLimit(FD_SETSIZE + 64)) {
        GTEST_SKIP() << "needs descriptors past FD_SETSIZE";
    }
    int sockets[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
    // With an FD_SETSIZE of 1024 this is 1034, under the wanted limit of 1088. dup2() puts the
    // socket on exactly that number, without having to open a thousand descriptors first.
    const int high = FD_SETSIZE + 10;
    ASSERT_EQ(high, dup2(sockets[0], high));

    ScopedLogCapture capture;
    Recorder recorder;
    {
        CEventList list;
        auto event =
            MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 1, high, CCEvent::EVENT_HANDLE_READ);
        EXPECT_EQ(EVENTLIST_ERROR_BAD_HANDLE, list.WaitOnEvents(0, true));
        EXPECT_TRUE(
            capture.logger().Contains("Descriptor " + std::to_string(high) + " beyond the select limit"));
    }
    struct Case {
        CCEvent::EVENT_HANDLE_TYPE handle;
        long expected;
    } cases[] = {
        {CCEvent::EVENT_HANDLE_READ, EVENT_ERROR_BAD_HANDLE},
        {CCEvent::EVENT_HANDLE_WRITE, EVENT_ERROR_BAD_HANDLE},
        {CCEvent::EVENT_HANDLE_NONE, EVENT_ERROR_WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        long rc = 1;
        CCEvent standalone(rc, high, c.handle, nullptr);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(c.expected, standalone.WaitEvent(0, false, false)) << c.handle;
    }
    EXPECT_TRUE(recorder.order.empty());
    close(high);
    close(sockets[0]);
    close(sockets[1]);
}

TEST(EventListTest, SocketDescriptorsWakeTheirEvents)
{
    int sockets[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
    CEventList list;
    Recorder recorder;
    auto reader =
        MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, 1, sockets[0], CCEvent::EVENT_HANDLE_READ);
    auto writer =
        MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, 2, sockets[0], CCEvent::EVENT_HANDLE_WRITE);

    writer->SetOperationPending(true);  // a socket with room is writable at once
    ASSERT_EQ(0, list.WaitOnEvents(5000, true));
    EXPECT_EQ(std::vector<uint64_t>{2}, recorder.order);

    // The writer's mark was cleared when it ran, so a socket that is still writable no longer
    // wakes the list. The reader's mark survives the timeout and serves the next wait as well.
    reader->SetOperationPending(true);
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, list.WaitOnEvents(0, true));
    std::thread peer([&] { EXPECT_EQ(1, write(sockets[1], "z", 1)); });
    EXPECT_EQ(0, list.WaitOnEvents(30000, true));
    peer.join();
    EXPECT_EQ((std::vector<uint64_t>{2, 1}), recorder.order);
    close(sockets[0]);
    close(sockets[1]);
}

// A step after one that ran callbacks first looks without waiting; what it
// does not find at once must still reach it through the wait, from either
// set, and a failure must still be a failure.
TEST(EventListTest, StepAfterABusyStepStillWaits)
{
    int sockets[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
    CEventList list;
    Recorder recorder;
    auto signalled = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 1);
    auto reader =
        MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, 2, sockets[0], CCEvent::EVENT_HANDLE_READ);
    auto writer =
        MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, 3, sockets[0], CCEvent::EVENT_HANDLE_WRITE);
    // Signals the permanent event and runs its callback, so that the following step is one that
    // looks first. An ASSERT that fails in here leaves only the lambda.
    auto busyStep = [&] {
        ASSERT_EQ(0, signalled->SetEvent(true));
        ASSERT_EQ(0, list.WaitOnEvents(30000, true));
    };

    busyStep();
    // The look finds nothing, and the step must then go into the real wait and time out there.
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, list.WaitOnEvents(20, true));

    busyStep();
    reader->SetOperationPending(true);
    // The helpers act once this thread sleeps in the wait.
    const pid_t waiter = testthreads::CurrentThreadId();
    std::thread peer([&] {
        EXPECT_TRUE(testthreads::WaitUntilAsleep(waiter));
        EXPECT_EQ(1, write(sockets[1], "z", 1));
    });
    EXPECT_EQ(0, list.WaitOnEvents(30000, true));
    peer.join();

    busyStep();
    std::thread setter([&] {
        EXPECT_TRUE(testthreads::WaitUntilAsleep(waiter));
        EXPECT_EQ(0, signalled->SetEvent(true));
    });
    EXPECT_EQ(0, list.WaitOnEvents(30000, true));
    setter.join();

    busyStep();
    writer->SetOperationPending(true);
    EXPECT_EQ(0, list.WaitOnEvents(30000, true));
    // The four busy steps give four of the 1s; the reader's 2, the setter's signal as a fifth 1,
    // and the writer's 3 come from the steps that follow them.
    EXPECT_EQ((std::vector<uint64_t>{1, 1, 2, 1, 1, 1, 3}), recorder.order);

    busyStep();
    reader->SetOperationPending(true);
    // The bound number is now closed. The look must not take this for "nothing ready"; the step
    // has to fail rather than wait.
    close(sockets[0]);
    EXPECT_EQ(EVENT_ERROR_WAIT_FAILED, list.WaitOnEvents(30000, true));
    close(sockets[1]);
}

// The look after a busy step leaves out the pipes no signal is counted for.
// A signal must still be seen by the next step while a socket stays ready in
// every look, from this thread or another, and a drained one must not come
// back.
TEST(EventListTest, SignalsReachTheStepWhileASocketStaysReady)
{
    int sockets[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
    ASSERT_EQ(1, write(sockets[1], "z", 1));  // never read: readable for good
    CEventList list;
    Recorder recorder;
    auto signalled = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 1);
    auto reader =
        MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, 2, sockets[0], CCEvent::EVENT_HANDLE_READ);
    recorder.onEvent = [&](uint64_t data) {
        if (data == 2) {
            // The mark is cleared before the callback runs, so setting it here keeps the socket
            // watched in the next step. Since the byte is never read, every later step finds it
            // ready.
            reader->SetOperationPending(true);
        }
    };
    reader->SetOperationPending(true);
    ASSERT_EQ(0, list.WaitOnEvents(30000, true));
    ASSERT_EQ(0, list.WaitOnEvents(30000, true));
    EXPECT_EQ((std::vector<uint64_t>{2, 2}), recorder.order);

    ASSERT_EQ(0, signalled->SetEvent(true));
    ASSERT_EQ(0, list.WaitOnEvents(30000, true));
    EXPECT_EQ((std::vector<uint64_t>{2, 2, 1, 2}), recorder.order);
    // The pipe was emptied by the step before, so only the socket's event runs here; another 1
    // would mean that the signal was counted twice.
    ASSERT_EQ(0, list.WaitOnEvents(30000, true));
    EXPECT_EQ((std::vector<uint64_t>{2, 2, 1, 2, 2}), recorder.order);

    std::thread setter([&] { EXPECT_EQ(0, signalled->SetEvent(true)); });
    // Joined before the step, so the signal is certain to be there when the step looks.
    setter.join();
    ASSERT_EQ(0, list.WaitOnEvents(30000, true));
    EXPECT_EQ((std::vector<uint64_t>{2, 2, 1, 2, 2, 1, 2}), recorder.order);
    close(sockets[0]);
    close(sockets[1]);
}

// The look after a busy step hands every ready socket, readable or
// writable, to its event in that one step and in list order, however many
// there are: past what its poll array holds it looks through select.
TEST(EventListTest, LookAfterABusyStepRunsEveryReadySocket)
{
    // 3 sockets fit the poll array and 70 do not. With 70, the pairs take 140 descriptors and the
    // 71 pipes 142, together well under an FD_SETSIZE of 1024.
    for (int count : {3, 70}) {
        CEventList list;
        Recorder recorder;
        auto signalled = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 0);
        std::vector<std::array<int, 2>> pairs(count);
        std::vector<std::unique_ptr<CCEvent>> events;
        std::vector<uint64_t> expected;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pairs[i].data()));
            // The last one waits to write, which a socket with room may at once.
            CCEvent::EVENT_HANDLE_TYPE handle =
                i + 1 == count ? CCEvent::EVENT_HANDLE_WRITE : CCEvent::EVENT_HANDLE_READ;
            events.push_back(MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, i + 1, pairs[i][0], handle));
            expected.push_back(static_cast<uint64_t>(i + 1));
        }
        // No socket is marked pending yet, so this step runs only the permanent event; it makes
        // the next one a step that looks first.
        ASSERT_EQ(0, signalled->SetEvent(true));
        ASSERT_EQ(0, list.WaitOnEvents(30000, true));
        ASSERT_EQ(std::vector<uint64_t>{0}, recorder.order);

        recorder.order.clear();
        for (int i = 0; i < count; ++i) {
            events[i]->SetOperationPending(true);
            // The last event's socket also gets a byte, but that event waits to write and is ready
            // without it.
            ASSERT_EQ(1, write(pairs[i][1], "z", 1));
        }
        ASSERT_EQ(0, list.WaitOnEvents(30000, true));
        EXPECT_EQ(expected, recorder.order) << count << " sockets";
        events.clear();
        for (const auto& pair : pairs) {
            close(pair[0]);
            close(pair[1]);
        }
    }
}

// An event whose pipe and socket are both ready counts twice in the wait's
// tally; the events after it must still run in the same step.
TEST(EventListTest, EveryReadyEventRunsWhateverItsShareOfTheWait)
{
    int first[2];
    int second[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, first));
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, second));
    CEventList list;
    Recorder recorder;
    auto both =
        MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 1, first[0], CCEvent::EVENT_HANDLE_READ);
    auto pipeOnly = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 2);
    auto socketOnly =
        MakeEvent(&list, CCEvent::EVENT_TYPE_IO, recorder, 3, second[0], CCEvent::EVENT_HANDLE_READ);
    socketOnly->SetOperationPending(true);
    ASSERT_EQ(1, write(first[1], "a", 1));
    ASSERT_EQ(1, write(second[1], "b", 1));
    ASSERT_EQ(0, both->SetEvent(true));
    ASSERT_EQ(0, pipeOnly->SetEvent(true));

    // Four descriptors are ready for three events: the pipe and socket of the first, the pipe of
    // the second and the socket of the third. The first still runs only once, and the third must
    // not be missed.
    ASSERT_EQ(0, list.WaitOnEvents(30000, true));
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), recorder.order);
    for (int fd : {first[0], first[1], second[0], second[1]}) {
        close(fd);
    }
}

TEST(EventListTest, StepFailuresAreReportedWithTheirCodes)
{
    Recorder recorder;
    {
        // A bound descriptor that is no longer open makes select fail.
        int sockets[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
        CEventList list;
        auto event = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 1, sockets[0],
                               CCEvent::EVENT_HANDLE_READ);
        // Nothing opens a descriptor between this close and the wait, so the number stays invalid
        // and select() fails on it.
        close(sockets[0]);
        close(sockets[1]);
        EXPECT_EQ(EVENT_ERROR_WAIT_FAILED, list.WaitOnEvents(0, true));
    }
    {
        // A descriptor whose handle type says neither read nor write.
        CEventList list;
        // The descriptor is 1, because 0 would mean that none is bound. A permanent event needs no
        // pending mark, so the step reaches the check of the handle type.
        auto event = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 1, STDIN_FILENO + 1,
                               CCEvent::EVENT_HANDLE_NONE);
        EXPECT_EQ(EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE, list.WaitOnEvents(0, true));
    }
    EXPECT_TRUE(recorder.order.empty());
}

TEST(EventListTest, EventSetFromAnotherThreadRunsCallbackOnTheWaitingThread)
{
    CEventList list;
    Recorder recorder;
    auto event = MakeEvent(&list, CCEvent::EVENT_TYPE_PERMANENT, recorder, 7);
    std::thread setter([&] { EXPECT_EQ(0, event->SetEvent(true)); });
    // The signal may come before or during the wait and is found either way. The callback belongs
    // to the thread that calls WaitOnEvents(), not to the one that sets the event.
    EXPECT_EQ(0, list.WaitOnEvents(60000, true));
    setter.join();
    EXPECT_EQ(std::vector<uint64_t>{7}, recorder.order);
    EXPECT_EQ(std::this_thread::get_id(), recorder.thread);
}

TEST(EventListTest, ListDestroyedFirstLeavesItsEventsOff)
{
    ScopedLogCapture capture;
    Recorder recorder;
    auto list = std::make_unique<CEventList>();
    auto event = MakeEvent(list.get(), CCEvent::EVENT_TYPE_PERMANENT, recorder, 1);
    // The list goes first here, while its event is still alive. It logs how many events it held
    // and clears their pointer to it, so that the event's destructor does not reach for freed
    // memory.
    list.reset();
    EXPECT_TRUE(capture.logger().Contains("Deletion of event list containing '1' events"));
    EXPECT_EQ(nullptr, event->GetEventList());
    event.reset();  // touches no list (the sanitizer build checks)
}

}  // namespace
