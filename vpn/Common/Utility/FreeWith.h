#pragma once
// A std::unique_ptr deleter that calls a C library's own free function:
// std::unique_ptr<X509, FreeWith<X509_free>>, or an object's own release
// member: FreeWith<&CIpcMessage::destroyIpcMessage>. One template for every
// type, instead of a one-line deleter struct per type and file. unique_ptr never
// calls it with null, so free functions that refuse null are safe too.
// Each C type freed so has one named alias, written where its library's
// types are: OpenSSLPtr.h (X509Ptr ...), CurlShared.h, scep.h, and the C
// library's own texts here.

#include <cstdlib>
#include <functional>
#include <memory>

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const
    {
        std::invoke(Free, p);
    }
};

// A text the C library allocated for the caller (strdup, realpath ...).
using MallocTextPtr = std::unique_ptr<char, FreeWith<free>>;
