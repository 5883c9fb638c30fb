#pragma once
// Owning holder of one CoreFoundation reference: putting a new reference in
// releases the one held before, and destruction releases the held one.

#include "Platform/CoreFoundationLite.h"

template <typename T>
class auto_cfref {
public:
    auto_cfref() : m_ref(nullptr) {}
    // Takes over ref (which the caller owned).
    explicit auto_cfref(T ref) : m_ref(ref) {}
    ~auto_cfref() { reset(); }
    auto_cfref(const auto_cfref&) = delete;
    auto_cfref& operator=(const auto_cfref&) = delete;

    auto_cfref& operator=(T ref)
    {
        reset(ref);
        return *this;
    }
    void reset(T ref = nullptr)
    {
        if (ref == m_ref) {
            return;
        }
        T old = m_ref;
        m_ref = ref;
        if (old != nullptr) {
            CFRelease(old);
        }
    }
    // Gives up ownership without releasing.
    T release()
    {
        T ref = m_ref;
        m_ref = nullptr;
        return ref;
    }
    T get() const { return m_ref; }
    operator T() const { return m_ref; }
    explicit operator bool() const { return m_ref != nullptr; }

private:
    T m_ref;
};
