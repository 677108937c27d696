/*
 * The worker's command limit (src/worker/command_limit.h) on both sides of
 * the wrap of Tcl's command counter: the script is stopped on the same
 * command wherever the counter stands when the limit is armed.
 */

#include "worker/command_limit.h"

#include <gtest/gtest.h>
#include <tcl.h>
#include <tclInt.h>

#include <climits>
#include <cstdint>

namespace {

struct Outcome {
    int code;
    bool stopped;		/* by the limit, as DisarmCommandLimit says */
    long calls;			/* how often the procedure ran */
};

/*
 * Runs a script that calls a procedure for ever, in a new interpreter whose
 * counter stands at start, under a limit of budget commands; spent, when
 * not 0, is spent after the tenth call (as the clock's helper does).
 */

Outcome
LimitedRun(int start, std::int64_t budget, std::int64_t spent = 0)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    worker::InitCommandLimit(interp);
    /* A limit that never strikes fails the test instead of hanging it. */
    Tcl_EvalEx(interp, "proc p {} {if {[incr ::calls] > 100000} {return -code"
	    " error runaway}}; set ::calls 0", -1, 0);
    if (spent != 0) {
	Tcl_CreateObjCommand(interp, "spend", [](ClientData data, Tcl_Interp *,
		int, Tcl_Obj *const *) {
	    worker::SpendCommands(*static_cast<std::int64_t *>(data));
	    return TCL_OK;
	}, &spent, nullptr);
    }
    reinterpret_cast<Interp *>(interp)->cmdCount = start;
    worker::ArmCommandLimit(budget);
    int code = Tcl_EvalEx(interp, spent != 0
	    ? "while 1 {p; if {$::calls == 10} spend}" : "while 1 {p}", -1, 0);
    Outcome outcome = {code, worker::DisarmCommandLimit(), 0};
    Tcl_Obj *calls = Tcl_GetVar2Ex(interp, "calls", nullptr, TCL_GLOBAL_ONLY);
    Tcl_GetLongFromObj(nullptr, calls, &outcome.calls);
    Tcl_DeleteInterp(interp);
    return outcome;
}

TEST(CommandLimit, StopsOnTheSameCommandAcrossTheWrap)
{
    const std::int64_t budgets[] = {0, 1, 2, 100, 5000};
    const int starts[] = {0, 1000, INT_MAX - 5000, INT_MAX - 100, INT_MAX - 2,
	INT_MAX - 1, INT_MAX, INT_MIN, INT_MIN + 3, -1};
    for (std::int64_t budget : budgets) {
	Outcome first = LimitedRun(0, budget);
	EXPECT_EQ(first.code, TCL_ERROR) << budget;
	EXPECT_TRUE(first.stopped) << budget;
	for (int start : starts) {
	    Outcome outcome = LimitedRun(start, budget);
	    EXPECT_EQ(outcome.code, TCL_ERROR) << budget << " from " << start;
	    EXPECT_TRUE(outcome.stopped) << budget << " from " << start;
	    EXPECT_EQ(outcome.calls, first.calls) << budget << " from " << start;
	}
    }
    EXPECT_GT(LimitedRun(0, 5000).calls, 1000);
}

TEST(CommandLimit, CommandsSpentElsewhereCount)
{
    for (int start : {0, INT_MAX - 3}) {
	Outcome all = LimitedRun(start, 100, 100);
	EXPECT_TRUE(all.stopped);
	EXPECT_EQ(all.calls, 10) << start;
	Outcome some = LimitedRun(start, 100, 50);
	EXPECT_GT(some.calls, 10) << start;
	EXPECT_LT(some.calls, LimitedRun(start, 100).calls) << start;
    }
}

} // namespace
