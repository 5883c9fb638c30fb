#pragma once
// Tells whether a block of memory was zeroed before it was released, for
// the tests of code that must wipe secrets. A test program that uses it
// replaces the global operators new and delete with
// FREED_BYTES_PROBE_DEFINE_OPERATORS() in exactly one of its files; the
// operators then report every release here. One block is watched at a time.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace freedprobe {

enum class Outcome
{
    NotReleased,
    Wiped,
    NotWiped
};

// Watches the size bytes at p until the block holding them (which may
// start before p) is released.
void Watch(const void* p, size_t size);
// What happened to the watched block so far.
Outcome Result();
// Called by the replaced operators before the memory goes back.
void OnRelease(void* p) noexcept;

}  // namespace freedprobe

// The replaced operators pair malloc with free themselves; GCC cannot see
// that through inlining and warns at every delete, hence the pragmas.
#define FREED_BYTES_PROBE_DEFINE_OPERATORS()                                                           \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"") void* \
    operator new(size_t n)                                                                             \
    {                                                                                                  \
        void* p = malloc(n ? n : 1);                                                                   \
        if (p == nullptr)                                                                              \
            throw std::bad_alloc();                                                                    \
        return p;                                                                                      \
    }                                                                                                  \
    void* operator new[](size_t n) { return operator new(n); }                                         \
    void* operator new(size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }         \
    void* operator new[](size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }       \
    void operator delete(void* p) noexcept                                                             \
    {                                                                                                  \
        freedprobe::OnRelease(p);                                                                      \
        free(p);                                                                                       \
    }                                                                                                  \
    void operator delete[](void* p) noexcept { operator delete(p); }                                   \
    void operator delete(void* p, size_t) noexcept { operator delete(p); }                             \
    void operator delete[](void* p, size_t) noexcept { operator delete(p); }                           \
    void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }              \
    void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }            \
    _Pragma("GCC diagnostic pop")
