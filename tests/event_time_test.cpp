/*
 * Block time and elapsed-time arithmetic of doOneEvent0's limit.
 */

#include "interpreter/event_time.h"

#include <gtest/gtest.h>

namespace {

Tcl_Time
At(long sec, long usec)
{
    Tcl_Time t;
    t.sec = sec;
    t.usec = usec;
    return t;
}

// Milliseconds split by 1000, the remainder scaled to microseconds: 2500 gives 2 s and 500000 us.
// The largest int, 2147483647, must give 2147483 s and 647000 us, which multiplying the whole
// limit by 1000 in an int would overflow.
TEST(BlockTimeFor, SplitsTheWholeLimitIntoSecondsAndMicroseconds)
{
    struct Case {
	int millis;
	long sec;
	long usec;
    } cases[] = {
	{1, 0, 1000},
	{250, 0, 250000},
	{999, 0, 999000},
	{1000, 1, 0},
	{2000, 2, 0},
	{2500, 2, 500000},
	{2147483647, 2147483, 647000},
    };
    for (const Case &c : cases) {
	Tcl_Time t = bridge::BlockTimeFor(c.millis);
	EXPECT_EQ(c.sec, t.sec) << c.millis;
	EXPECT_EQ(c.usec, t.usec) << c.millis;
    }
}

// Seconds and microseconds are subtracted apart, so a borrow can round up: from 10.999999 to
// 11.099000 is 1000 ms plus -900999 us cut to -900, giving 100 though 99.001 ms passed.
TEST(ElapsedMillis, TruncatesTheMicrosecondDifferenceTowardZero)
{
    struct Case {
	Tcl_Time start;
	Tcl_Time now;
	long long millis;
    } cases[] = {
	{At(10, 999999), At(11, 0), 1},		/* -999999 us gives -999 */
	{At(10, 999999), At(11, 99000), 100},
	{At(10, 0), At(10, 999), 0},
	{At(10, 0), At(10, 1000), 1},
	{At(10, 500), At(10, 100499), 99},
	{At(10, 500), At(10, 100500), 100},
	{At(10, 250000), At(10, 250000), 0},
	{At(0, 0), At(86400L * 30, 0), 86400LL * 30 * 1000},	/* past 2^31 ms */
    };
    for (const Case &c : cases) {
	EXPECT_EQ(c.millis, bridge::ElapsedMillis(c.start, c.now))
		<< c.start.sec << "." << c.start.usec << " -> "
		<< c.now.sec << "." << c.now.usec;
    }
}

} // namespace
