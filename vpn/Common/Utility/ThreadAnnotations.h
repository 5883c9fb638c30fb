#pragma once
// Clang's thread-safety annotations: a lock is a capability, the data it
// guards says so, and a function that expects a lock held (or taken, or
// released) says that too, so that the strict build (-Wthread-safety)
// rejects a wrong holding at compile time. Other compilers see empty macros.
//
// NO_THREAD_SAFETY_ANALYSIS switches the check off for one function; every
// use carries a comment saying why the holding there is right.

#if defined(__clang__)
#define VPN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VPN_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(name) VPN_THREAD_ANNOTATION(capability(name))
// A class that takes a lock for its own lifetime (a guard).
#define SCOPED_CAPABILITY VPN_THREAD_ANNOTATION(scoped_lockable)
// Data that may be touched only with the lock held.
#define GUARDED_BY(lock) VPN_THREAD_ANNOTATION(guarded_by(lock))
// A pointer whose target may be touched only with the lock held.
#define PT_GUARDED_BY(lock) VPN_THREAD_ANNOTATION(pt_guarded_by(lock))
// A function the caller must enter with the locks held.
#define REQUIRES(...) VPN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that returns with the locks held (taken by it).
#define ACQUIRE(...) VPN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that releases locks the caller held.
#define RELEASE(...) VPN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that returns the given value exactly when it took the lock.
#define TRY_ACQUIRE(...) VPN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function the caller must enter without the locks (it takes them itself
// and their order forbids nesting, or it calls out and must not hold them).
#define EXCLUDES(...) VPN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VPN_THREAD_ANNOTATION(no_thread_safety_analysis)
