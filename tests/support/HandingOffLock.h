#pragma once
// A fair hand-off for one CManualLock, in the test programs only: they are
// linked with CManualLock's Lock and Unlock wrapped
// (tests/CMakeLists.txt, HandingOffLock.cpp), and the wrappers run the
// library's own lock after the hand-off's bookkeeping.
//
// With the hand-off on, a thread that gives up its last hold while other
// threads wait in Lock does not take the lock again until other threads
// have taken it as many times as there were waiters. A mutex lets its
// releaser take it straight back before a woken waiter runs, so a test that
// lets a thread wait between two holds of one step would never see that
// thread run there; with the hand-off it does. Off, it costs the test
// programs one relaxed load per Lock and Unlock.

class CManualLock;

namespace testlock {

// Turns the hand-off on or off for lock. One lock hands off at a time:
// turning it on for a second lock while the first still hands off aborts.
// Threads already waiting when it is turned on are not counted as waiters;
// a thread owed a hand-off stops waiting for it once it is turned off.
void HandOff(CManualLock& lock, bool on);

}  // namespace testlock
