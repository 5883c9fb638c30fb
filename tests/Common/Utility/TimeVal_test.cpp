/*
 * Exercises CTimeVal: the += and -= operators through a table, CompareTime through literal pairs,
 * and TimeStamp against the system's monotonic clock. Times are held as seconds plus microseconds,
 * and results are expected to keep the microsecond part between 0 and 999999. Micros and
 * MonotonicMicros bring both clock sources to one microsecond count so they can be compared
 * directly.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <limits>

#include "Common/Utility/TimeVal.h"

namespace {

long long MonotonicMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
}

long long Micros(const CTimeVal& value)
{
    return static_cast<long long>(value.tv_sec) * 1000000LL + value.tv_usec;
}

struct ArithmeticCase {
    const char* name;
    long long aSec;
    long aUsec;
    long long bSec;
    long bUsec;
    bool add;
    long long wantSec;
    long wantUsec;
};

const long long kMax = std::numeric_limits<long long>::max();

// Sums stop at kMax seconds: kMax - 1 plus 5 gives kMax. In the carry row 999999 + 999999 is
// 1999998, so one second carries and 999998 stays.
const ArithmeticCase kArithmetic[] = {
    {"carry", 5, 999999, 0, 1, true, 6, 0},
    {"carry with remainder", 1, 600000, 2, 700000, true, 4, 300000},
    {"saturates near the top", kMax - 1, 0, 5, 0, true, kMax, 0},
    {"saturates on the carry", kMax - 1, 999999, 0, 999999, true, kMax, 999998},
    {"borrow", 5, 100, 2, 200, false, 2, 999900},
    {"later value gives zero", 5, 0, 6, 0, false, 0, 0},
    {"equal value gives zero", 5, 7, 5, 7, false, 0, 0},
};

TEST(TimeValTest, AdditionAndSubtraction)
{
    for (const auto& c : kArithmetic) {
        CTimeVal a(c.aSec, c.aUsec);
        CTimeVal b(c.bSec, c.bUsec);
        if (c.add) {
            a += b;
        } else {
            // A difference never goes below zero: 5 s minus 6 s gives 0 s and 0 us.
            a -= b;
        }
        EXPECT_EQ(c.wantSec, static_cast<long long>(a.tv_sec)) << c.name;
        EXPECT_EQ(c.wantUsec, static_cast<long>(a.tv_usec)) << c.name;
    }
}

TEST(TimeValTest, CompareTimeOrdersSecondsThenMicroseconds)
{
    EXPECT_EQ(0, CTimeVal(3, 5).CompareTime(CTimeVal(3, 5)));
    EXPECT_EQ(1, CTimeVal(3, 6).CompareTime(CTimeVal(3, 5)));
    EXPECT_EQ(-1, CTimeVal(3, 5).CompareTime(CTimeVal(3, 6)));
    EXPECT_EQ(1, CTimeVal(4, 0).CompareTime(CTimeVal(3, 999999)));
    EXPECT_EQ(-1, CTimeVal(2, 999999).CompareTime(CTimeVal(3, 0)));
}

// Deadlines must not follow the wall clock: TimeStamp reads the monotonic
// clock, so its value lies between two monotonic readings taken around it
// (the time of day is decades away from that).
TEST(TimeValTest, TimeStampReadsTheMonotonicClock)
{
    long long before = MonotonicMicros();
    CTimeVal stamp;
    stamp.TimeStamp();
    long long after = MonotonicMicros();
    // Equality is allowed because neighbouring readings can fall within the same microsecond.
    EXPECT_LE(before, Micros(stamp));
    EXPECT_GE(after, Micros(stamp));
    EXPECT_GE(stamp.tv_usec, 0);
    EXPECT_LT(stamp.tv_usec, 1000000);
}

}  // namespace
