#pragma once
// One connect request, made by its take (ConnectRequestLife::take and
// handOver) and held by its road: the road, every screen it shows, every
// answer to them, its cancel and its clean-up carry it, so each asks the
// request itself whether it has ended, never the manager's live record.

#include <atomic>
#include <cstdint>

class ConnectRequestLife;

class ConnectRequest {
public:
    explicit ConnectRequest(uint64_t number) : m_number(number) {}
    ConnectRequest(const ConnectRequest&) = delete;
    ConnectRequest& operator=(const ConnectRequest&) = delete;

    // The number its take handed out: unique within its manager, never 0.
    uint64_t number() const { return m_number; }
    // Ended by a completion (the agent's end, or a failure reported as one),
    // a failure of its attempt, a cancel or a restart's hand-over: what was
    // typed for it goes nowhere. A request cleared for its started tunnel
    // keeps its answers until the agent's next completion ends it.
    bool ended() const { return m_ended.load(std::memory_order_acquire); }

private:
    // Only the life's steps end a request, in their owner's hold.
    friend class ConnectRequestLife;
    void end() { m_ended.store(true, std::memory_order_release); }

    const uint64_t m_number;
    // Set by the life under the manager's lock; asked by roads, answers and
    // the relay on their own threads without it, so atomic. Never cleared.
    std::atomic<bool> m_ended{false};
};
