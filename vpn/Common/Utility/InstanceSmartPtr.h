#pragma once

// Holds one acquisition of a process-wide, acquisition-counted instance
// (an execution context, a singleton). Giving it another pointer, or
// destroying it, gives back the acquisition it held through the class's
// releaseInstance. Empty after default construction.
template <class T>
class CInstanceSmartPtr {
public:
    CInstanceSmartPtr() : m_pInstance(nullptr) {}
    // Takes over an acquisition already made (e.g. by T::acquireInstance).
    explicit CInstanceSmartPtr(T* instance) : m_pInstance(instance) {}
    virtual ~CInstanceSmartPtr() { reset(nullptr); }

    CInstanceSmartPtr(const CInstanceSmartPtr&) = delete;
    CInstanceSmartPtr& operator=(const CInstanceSmartPtr&) = delete;

    CInstanceSmartPtr& operator=(T* instance)
    {
        reset(instance);
        return *this;
    }

    void reset(T* instance)
    {
        T* previous = m_pInstance;
        m_pInstance = instance;
        if (previous != nullptr) {
            previous->releaseInstance();
        }
    }

    T* get() const { return m_pInstance; }
    T* operator->() const { return m_pInstance; }
    T& operator*() const { return *m_pInstance; }
    explicit operator bool() const { return m_pInstance != nullptr; }

private:
    T* m_pInstance;
};
