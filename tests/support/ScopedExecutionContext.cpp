/*
 * Holds one acquisition of an execution context and runs its event list on the calling thread.
 * Check result() before pumping, since both pump methods use m_context without a null check.
 */
#include "support/ScopedExecutionContext.h"

#include <chrono>

#include "include/ResultCodes.h"

ScopedExecutionContext::ScopedExecutionContext(CExecutionContext::INSTANCE_ID id)
    : m_id(id), m_context(nullptr), m_result(0)
{
    m_result = CExecutionContext::CreateMultitonInstance(m_context, id);
}

ScopedExecutionContext::~ScopedExecutionContext()
{
    if (m_context != nullptr) {
        m_context->releaseInstance();
    }
}

bool ScopedExecutionContext::PumpUntil(const std::function<bool()>& condition, int limitMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The condition is tested before the deadline, so one that already holds succeeds without a
    // step, even with a limit of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        long rc = m_context->GetEventList().WaitOnEvents(50, true);
        // A step without events is no failure.
        if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
            return false;
        }
    }
    return true;
}

void ScopedExecutionContext::PumpSteps(int steps, uint32_t stepMs)
{
    for (int i = 0; i < steps; ++i) {
        m_context->GetEventList().WaitOnEvents(stepMs, true);
    }
}
