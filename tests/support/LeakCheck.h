#pragma once
// Forked children of the tests (isolated bodies, stand-in peers) end with
// _exit, which skips LeakSanitizer's check at exit. Sanitizer builds run the
// check here instead, so what a child ran is checked for leaks like the rest
// of the test; a leak ends the child with LeakSanitizer's report and a
// failing status. Elsewhere this does nothing.
//
// Call it once the child's own objects are gone, just before _exit.
// VPN_TEST_LEAK_CHECK is defined in the builds that have LeakSanitizer, for
// tests that ask it for leaks themselves.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VPN_TEST_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VPN_TEST_LEAK_CHECK)
#define VPN_TEST_LEAK_CHECK 1
#endif

#ifdef VPN_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace testsupport {

inline void CheckLeaksBeforeExit()
{
#ifdef VPN_TEST_LEAK_CHECK
    __lsan_do_leak_check();
#endif
}

}  // namespace testsupport
