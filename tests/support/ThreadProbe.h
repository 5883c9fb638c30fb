#pragma once
// Where a thread of this process stands, read from /proc: so that a test
// acts once another thread is blocked in the wait or on the lock it means
// to exercise, instead of sleeping and hoping it got there.

#include <sys/types.h>

#include <cstddef>

namespace testthreads {

// The calling thread's kernel id, for the probes below.
pid_t CurrentThreadId();

// The thread's scheduling state letter ('R' running, 'S' asleep in a wait,
// 'D' ...), or '?' when it cannot be read.
char ThreadState(pid_t tid);

// Whether the thread is asleep in a futex wait (a lock or a condition
// variable), as opposed to running or waiting on a descriptor.
bool InFutexWait(pid_t tid);
// The same, asleep on a futex word inside [object, object + size): the lock
// or condition variable meant, not one the thread passes on its way to it.
bool InFutexWait(pid_t tid, const void* object, size_t size);

// Waits (bounded by the generous limit) until the thread is asleep in the
// kernel; false when the limit passed first.
bool WaitUntilAsleep(pid_t tid);

}  // namespace testthreads
