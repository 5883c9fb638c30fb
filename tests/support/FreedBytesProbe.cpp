#include "support/FreedBytesProbe.h"

#include <malloc.h>

#include <atomic>

namespace freedprobe {

namespace {
std::atomic<const void*> g_watched{nullptr};
std::atomic<size_t> g_size{0};
std::atomic<int> g_outcome{static_cast<int>(Outcome::NotReleased)};
}  // namespace

void Watch(const void* p, size_t size)
{
    g_size = size;
    g_outcome = static_cast<int>(Outcome::NotReleased);
    g_watched = p;
}

Outcome Result() { return static_cast<Outcome>(g_outcome.load()); }

void OnRelease(void* p) noexcept
{
    // The watched bytes may lie inside the released block (a value kept in
    // a larger store); the replaced operators allocate with malloc.
    const unsigned char* watched = static_cast<const unsigned char*>(g_watched.load());
    const unsigned char* block = static_cast<const unsigned char*>(p);
    if (p == nullptr || watched == nullptr || watched < block ||
        watched + g_size.load() > block + malloc_usable_size(p)) {
        return;
    }
    const unsigned char* bytes = watched;
    bool zero = true;
    for (size_t i = 0; i < g_size.load(); ++i) {
        if (bytes[i] != 0) {
            zero = false;
            break;
        }
    }
    g_outcome = static_cast<int>(zero ? Outcome::Wiped : Outcome::NotWiped);
    g_watched = nullptr;
}

}  // namespace freedprobe
