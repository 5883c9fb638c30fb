#pragma once
// An execution context for the length of a test, and a way to run its
// reactor on the test's thread until something has happened. Transports and
// events created by the test join the context's event list; the test's
// thread plays the part of the context's loop thread.

#include <cstdint>
#include <functional>

#include "Common/Utility/ExecutionContext.h"
#include "support/WaitFor.h"

class ScopedExecutionContext {
public:
    explicit ScopedExecutionContext(
        CExecutionContext::INSTANCE_ID id = CExecutionContext::INSTANCE_ID_API_IPC);
    // Gives back the creator's acquisition; objects still holding the
    // context keep it alive until they go.
    ~ScopedExecutionContext();
    ScopedExecutionContext(const ScopedExecutionContext&) = delete;
    ScopedExecutionContext& operator=(const ScopedExecutionContext&) = delete;

    // 0 when the context was made.
    long result() const { return m_result; }
    CExecutionContext::INSTANCE_ID id() const { return m_id; }
    CEventList& events() { return m_context->GetEventList(); }

    // Runs reactor steps (50 ms each at most) until condition() holds;
    // false when the generous limit passed first or a step failed.
    bool PumpUntil(const std::function<bool()>& condition, int limitMs = testwait::kGenerousMs);
    // Runs the given number of steps of at most stepMs each, whatever
    // happens: for showing that nothing more arrives.
    void PumpSteps(int steps, uint32_t stepMs);

private:
    CExecutionContext::INSTANCE_ID m_id;
    CExecutionContext* m_context;
    long m_result;
};
