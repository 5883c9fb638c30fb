/*
 * Lets one thread at a time use a shared connection, as a small state machine under m_lock. enter
 * moves Open to Inside and records the owner, abandonRoadInside moves Inside to Abandoned, and the
 * owner's last leave returns to Open and wakes the waiters. Abandoning only sets a mark: the owner
 * reads it through exchangeAbandoned and must still drop its leases.
 */
#include "Api/ConnectionDoor.h"

#include <chrono>

#include "Common/Logging/AppLog.h"

namespace {

// The condition's view of the door's lock: the door's callers hold it once
// (it is a leaf), so one Unlock lets it go for the wait.
struct DoorLockForWait {
    CManualLock& held;
    void lock() NO_THREAD_SAFETY_ANALYSIS { held.Lock(); }
    void unlock() NO_THREAD_SAFETY_ANALYSIS { held.Unlock(); }
};

}  // namespace

const char* ConnectionDoor::stateName(State state)
{
    switch (state) {
        case State::Open:
            return "open";
        case State::Inside:
            return "inside";
        case State::Abandoned:
            return "abandoned";
    }
    return "?";
}

ConnectionDoor::Lease::~Lease()
{
    if (m_door != nullptr) {
        m_door->leave();
    }
}

// The source is emptied so that one entry is matched by one leave.
ConnectionDoor::Lease::Lease(Lease&& other) noexcept : m_door(other.m_door) { other.m_door = nullptr; }

ConnectionDoor::Lease ConnectionDoor::enter(const char* who, uint32_t boundMs)
{
    const std::thread::id self = std::this_thread::get_id();
    // Fixed once, so repeated wakeups cannot stretch the wait past boundMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    CManualLockGuard guard(m_lock);
    DoorLockForWait forWait{m_lock};
    while (m_state != State::Open && m_owner != self) {
        // The state is checked again after a timeout, so a door that opened just then is still
        // entered.
        if (m_left.wait_until(forWait, deadline) == std::cv_status::timeout && m_state != State::Open &&
            m_owner != self) {
            APPLOG_DEBUG(
                'E', "%s: the gateway connection is still in use by another road after %u ms; not entered.",
                who, boundMs);
            return Lease();
        }
    }
    // A nested entry skips this, so an Abandoned mark survives it.
    if (m_state == State::Open) {
        m_state = State::Inside;
        m_owner = self;
        m_depth = 0;
    }
    ++m_depth;
    return Lease(this);
}

void ConnectionDoor::leave()
{
    CManualLockGuard guard(m_lock);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) {
        APPLOG_DEBUG('E', "The gateway connection left by a thread not inside it.");
        return;
    }
    // Entered twice, the depth is 2: the first leave makes it 1 and keeps the door, the second
    // opens it.
    if (--m_depth > 0) {
        return;
    }
    m_state = State::Open;
    m_owner = std::thread::id();
    m_left.notify_all();
}

bool ConnectionDoor::abandonRoadInside()
{
    CManualLockGuard guard(m_lock);
    if (m_state != State::Inside || m_owner == std::this_thread::get_id()) {
        return false;
    }
    m_state = State::Abandoned;
    APPLOG_DEBUG('I', "The road inside the gateway connection is abandoned: its exchange ends.");
    return true;
}

bool ConnectionDoor::exchangeAbandoned()
{
    CManualLockGuard guard(m_lock);
    return m_state == State::Abandoned && m_owner == std::this_thread::get_id();
}

ConnectionDoor::State ConnectionDoor::state()
{
    CManualLockGuard guard(m_lock);
    return m_state;
}
