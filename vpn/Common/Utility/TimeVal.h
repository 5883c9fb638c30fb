#pragma once

#include <sys/time.h>

// An absolute time with microsecond resolution, laid out as the POSIX
// timeval so that it can be handed to select directly. The all-zero value
// means "not set". Microseconds stay in 0..999,999.
//
// TimeStamp reads the monotonic clock, not the time of day: every user of
// this value (timer expiries, select deadlines, time-outs) measures an
// interval, and a step of the wall clock must neither stall nor fire them.
class CTimeVal : public timeval {
public:
    CTimeVal();
    CTimeVal(long long seconds, long microseconds);

    // Adds with a carry into the seconds; the seconds saturate at the largest
    // signed 64-bit value.
    CTimeVal& operator+=(const CTimeVal& other);
    // Subtracts with a borrow; never negative: an other value that is not
    // earlier than this one gives zero.
    CTimeVal& operator-=(const CTimeVal& other);
    // 1 when this value is later, 0 when equal, -1 when earlier.
    int CompareTime(const CTimeVal& other) const;
    // Sets the value to the current reading of the monotonic clock.
    void TimeStamp();

    bool IsZero() const { return tv_sec == 0 && tv_usec == 0; }
    void Clear()
    {
        tv_sec = 0;
        tv_usec = 0;
    }
};
