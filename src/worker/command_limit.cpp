/*
 * command_limit.cpp --
 *
 *	The budget of command_limit.h. It lives on the interpreter's thread
 *	only: Tcl calls the handler there, between two commands of the
 *	script.
 */

#include "worker/command_limit.h"

#include <climits>

#include "support/command_count.h"

namespace worker {

namespace {

Tcl_Interp *interp = nullptr;
bool armed = false;
std::int64_t budget = 0;
std::int64_t used = 0;
/* The counter at the last look. */
int last = 0;
/* Whether the budget stopped the evaluation. */
bool struck = false;

/* The counter plus n, as Tcl's int counter wraps. */

int
Ahead(int count, std::int64_t n)
{
    return static_cast<int>(static_cast<std::uint32_t>(count)
	    + static_cast<std::uint32_t>(n));
}

/*
 * Strike --
 *
 *	Stops the script: it has passed the budget, or the next command does
 *	so where Tcl's limit cannot say it. The evaluation is cancelled too,
 *	so that a script that catches the limit's error cannot go on where no
 *	command is counted (a sleep, a vwait, a loop of inline commands).
 */

void
Strike()
{
    struck = true;
    Tcl_CancelEval(interp, Tcl_NewStringObj("command count limit exceeded", -1),
	    nullptr, TCL_CANCEL_UNWIND);
}

/*
 * Look --
 *
 *	Counts what ran since the last look and sets Tcl's limit to the
 *	counter plus what is left (at most 2^31-1, so that the next look comes
 *	before the counter can go round). Setting it also clears the limit's
 *	exceeded state, which Tcl set before calling the handler: the command
 *	goes on, also where the value lies beyond the wrap and so below the
 *	counter (Tcl then calls the handler at each command until the wrap).
 *	The counter's highest value stops nothing (no count is above it), so
 *	the value below it is set instead, and the look there, where the next
 *	command would pass the budget, strikes at once.
 *
 *	Past the budget, from the handler, the limit is left as it is and Tcl
 *	stops the script; from elsewhere, a value below the counter makes the
 *	next check strike.
 */

void
Look(bool inHandler)
{
    int count = bridge::InterpCommandCount(interp);
    used += static_cast<std::uint32_t>(count - last);
    last = count;
    if (used > budget) {
	if (inHandler) {
	    Strike();
	} else {
	    Tcl_LimitSetCommands(interp, count == INT_MIN ? count : count - 1);
	}
	return;
    }
    std::int64_t left = budget - used;
    if (left == 0 && count == INT_MAX) {
	Tcl_LimitSetCommands(interp, count);
	Strike();
	return;
    }
    int value = Ahead(count, left > INT_MAX ? INT_MAX : left);
    Tcl_LimitSetCommands(interp, value == INT_MAX ? INT_MAX - 1 : value);
}

void
LimitHandler(ClientData, Tcl_Interp *)
{
    if (armed) {
	Look(true);
    }
}

} // namespace

void
InitCommandLimit(Tcl_Interp *sandbox)
{
    interp = sandbox;
    Tcl_LimitSetGranularity(interp, TCL_LIMIT_COMMANDS, 1);
    Tcl_LimitAddHandler(interp, TCL_LIMIT_COMMANDS, LimitHandler, nullptr,
	    nullptr);
}

/*
 * ArmCommandLimit --
 *
 *	See command_limit.h.
 */

void
ArmCommandLimit(std::int64_t limit)
{
    Tcl_LimitTypeReset(interp, TCL_LIMIT_COMMANDS);
    armed = limit >= 0;
    if (!armed) {
	return;
    }
    budget = limit;
    used = 0;
    struck = false;
    last = bridge::InterpCommandCount(interp);
    Look(false);
    Tcl_LimitTypeSet(interp, TCL_LIMIT_COMMANDS);
}

/*
 * SpendCommands --
 *
 *	See command_limit.h.
 */

void
SpendCommands(std::int64_t commands)
{
    if (armed && commands > 0) {
	used += commands;
	Look(false);
    }
}

/*
 * DisarmCommandLimit --
 *
 *	See command_limit.h.
 */

bool
DisarmCommandLimit()
{
    bool stopped = armed && struck;
    armed = false;
    Tcl_LimitTypeReset(interp, TCL_LIMIT_COMMANDS);
    return stopped;
}

/*
 * HoldCommands --
 *
 *	See command_limit.h. The handler does nothing while no budget is
 *	armed, so the check strikes.
 */

void
HoldCommands()
{
    armed = false;
    Tcl_LimitTypeReset(interp, TCL_LIMIT_COMMANDS);
    Tcl_LimitSetCommands(interp, bridge::InterpCommandCount(interp));
    Tcl_LimitTypeSet(interp, TCL_LIMIT_COMMANDS);
}

} // namespace worker
