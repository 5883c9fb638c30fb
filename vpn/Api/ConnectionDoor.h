#pragma once
// The door of the manager's one gateway connection (its ConnectIfc, the
// transport inside it and the connection record): one road at a time is
// inside. A road is a thread's run that uses or resets the connection (a
// connect attempt, the processing of the user's answers, a cancel's
// logout, a turn of the connect loop). It enters through a Lease, held for
// its whole run; a nested entry on the thread already inside is the same
// road. Another thread waits, within a bound, for the road inside to leave,
// so a new request never frees or resets the connection under an earlier
// road. A cancel abandons the road inside: the exchange it waits in is
// aborted at the transport's next progress call (about once a second while
// the gateway is silent), and the road, whose request has ended, leaves at
// its next step.
//
// Threads: any. The lock is a leaf; the waits hold no other lock of ours.

#include <condition_variable>
#include <cstdint>
#include <thread>

#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ThreadAnnotations.h"

class ConnectionDoor {
public:
    // Whole state of the door; the owner and depth only say whose and how
    // deep while a road is inside.
    enum class State
    {
        Open,  // no road inside
        Inside,  // a road inside, its exchanges go on
        Abandoned,  // a road inside whose request a cancel ended
    };
    static const char* stateName(State state);

    // How long a road waits for the road inside to leave, which may be in its
    // longest exchange (a client certificate's, up to four and a half
    // minutes: ConnectMgr.cpp checks the bound against the transport's
    // limits), and a user's answer waiting behind it must not be dropped
    // before that exchange can end.
    static constexpr uint32_t kEnterBoundMs = 300000;
    // How long a cancel waits for the road it abandoned: that road's
    // exchange ends at the transport's next progress call.
    static constexpr uint32_t kAbandonedRoadBoundMs = 30000;
    // How long a message the agent relays waits, on the thread that serves
    // the agent: a road inside may be waiting for the agent's next message,
    // which must not be held up for that road's longest exchange. A message
    // that gives up is refused as one of an ended request.
    static constexpr uint32_t kRelayedMessageBoundMs = 30000;

    // A road's stay inside; leaves as it goes. Moved, never copied.
    class Lease {
    public:
        Lease() = default;
        ~Lease();
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        bool entered() const { return m_door != nullptr; }
        explicit operator bool() const { return entered(); }

    private:
        friend class ConnectionDoor;
        explicit Lease(ConnectionDoor* door) : m_door(door) {}
        ConnectionDoor* m_door = nullptr;
    };

    ConnectionDoor() = default;
    ConnectionDoor(const ConnectionDoor&) = delete;
    ConnectionDoor& operator=(const ConnectionDoor&) = delete;

    // Enters once no other thread's road is inside, waiting at most boundMs;
    // an empty lease (logged, with who) when the bound passed first.
    Lease enter(const char* who, uint32_t boundMs = kEnterBoundMs) EXCLUDES(m_lock);

    // The road inside, unless it is the caller's own (which is between two
    // steps, not in an exchange), is abandoned: its exchanges end. False
    // (nothing changed) when no other road is inside.
    bool abandonRoadInside() EXCLUDES(m_lock);

    // True on the thread inside once its road was abandoned. The
    // transport's progress callback asks it, on the road's thread.
    bool exchangeAbandoned() EXCLUDES(m_lock);

    State state() EXCLUDES(m_lock);

private:
    void leave() EXCLUDES(m_lock);

    // Guards every field below: any thread enters, leaves and abandons. A
    // leaf (see the lock order in EventMgr.h).
    CManualLock m_lock;
    State m_state GUARDED_BY(m_lock) = State::Open;
    std::thread::id m_owner GUARDED_BY(m_lock);
    // The owner's nested entries.
    unsigned int m_depth GUARDED_BY(m_lock) = 0;
    // Told, under m_lock, when the road inside leaves; waited on by enter
    // with m_lock held (the wait lets it go).
    std::condition_variable_any m_left;
};
