/*
 * event_time.h --
 *
 *	The time arithmetic of doOneEvent0's limit, kept apart from the event
 *	source so that its values can be checked without a JVM: the block time
 *	that bounds one wait of the notifier, and the whole milliseconds that
 *	have passed since a wait began.
 */

#ifndef BRIDGE_INTERPRETER_EVENT_TIME_H
#define BRIDGE_INTERPRETER_EVENT_TIME_H

#include <tcl.h>

namespace bridge {

/*
 *----------------------------------------------------------------------
 *
 * BlockTimeFor --
 *
 *	The longest time the notifier may block for a limit of waitMillis
 *	milliseconds: the whole limit, split into seconds and microseconds.
 *
 * Results:
 *	waitMillis / 1000 seconds and (waitMillis mod 1000) * 1000
 *	microseconds; meant for positive limits only.
 *
 *----------------------------------------------------------------------
 */

inline Tcl_Time
BlockTimeFor(int waitMillis)
{
    Tcl_Time t;
    t.sec = waitMillis / 1000;
    t.usec = (waitMillis % 1000) * 1000;
    return t;
}

/*
 *----------------------------------------------------------------------
 *
 * ElapsedMillis --
 *
 *	Whole milliseconds from start to now, counted as the microsecond
 *	difference divided by 1000 (truncating toward zero) plus the second
 *	difference times 1000. When now's microseconds are below start's the
 *	count runs up to 1 ms ahead of the clock, otherwise it lags by less
 *	than 1 ms.
 *
 * Results:
 *	The count, computed in 64 bits so that it does not wrap where
 *	Tcl_Time's fields are 32 bits wide.
 *
 *----------------------------------------------------------------------
 */

inline long long
ElapsedMillis(const Tcl_Time &start, const Tcl_Time &now)
{
    return (static_cast<long long>(now.usec) - start.usec) / 1000
	    + (static_cast<long long>(now.sec) - start.sec) * 1000;
}

} // namespace bridge

#endif /* BRIDGE_INTERPRETER_EVENT_TIME_H */
