/*
 * Does arithmetic, comparison and clock reading on a seconds-and-microseconds value, with sums
 * capped at the largest time_t and differences at zero. The operators rely on both operands having
 * their microseconds in range and then keep the result in range. The constructor does not
 * normalise its arguments, so that range is the caller's duty.
 */
#include "Common/Utility/TimeVal.h"

#include <ctime>
#include <limits>

namespace {
const long kMicrosPerSecond = 1000000;
}

CTimeVal::CTimeVal()
{
    tv_sec = 0;
    tv_usec = 0;
}

CTimeVal::CTimeVal(long long seconds, long microseconds)
{
    tv_sec = static_cast<time_t>(seconds);
    tv_usec = static_cast<suseconds_t>(microseconds);
}

CTimeVal& CTimeVal::operator+=(const CTimeVal& other)
{
    const long long maxSeconds = std::numeric_limits<time_t>::max();
    long long micros = static_cast<long long>(tv_usec) + other.tv_usec;
    // 700,000 + 600,000 gives 1,300,000, so the carry is 1 and 300,000 microseconds stay.
    long long carry = micros / kMicrosPerSecond;
    micros %= kMicrosPerSecond;

    long long seconds = tv_sec;
    // Saturate instead of wrapping: a far deadline must stay far.
    if (other.tv_sec > 0 && seconds > maxSeconds - other.tv_sec) {
        seconds = maxSeconds;
    } else {
        seconds += other.tv_sec;
    }
    if (seconds >= maxSeconds - carry) {
        seconds = maxSeconds;
    } else {
        seconds += carry;
    }
    tv_sec = static_cast<time_t>(seconds);
    tv_usec = static_cast<suseconds_t>(micros);
    return *this;
}

CTimeVal& CTimeVal::operator-=(const CTimeVal& other)
{
    if (CompareTime(other) <= 0) {
        Clear();
        return *this;
    }
    long long seconds = static_cast<long long>(tv_sec) - other.tv_sec;
    long long micros = static_cast<long long>(tv_usec) - other.tv_usec;
    // 5 s 200,000 minus 3 s 900,000 first gives 2 s and -700,000, then 1 s 300,000. Because of the
    // early return above, the borrow cannot take the seconds below zero.
    if (micros < 0) {
        micros += kMicrosPerSecond;
        --seconds;
    }
    tv_sec = static_cast<time_t>(seconds);
    tv_usec = static_cast<suseconds_t>(micros);
    return *this;
}

int CTimeVal::CompareTime(const CTimeVal& other) const
{
    if (tv_sec != other.tv_sec) {
        return tv_sec > other.tv_sec ? 1 : -1;
    }
    if (tv_usec != other.tv_usec) {
        return tv_usec > other.tv_usec ? 1 : -1;
    }
    return 0;
}

void CTimeVal::TimeStamp()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    tv_sec = now.tv_sec;
    tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
}
