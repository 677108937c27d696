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

/* The counter plus n, as Tcl's int counter wraps. */

int
Ahead(int count, std::int64_t n)
{
    return static_cast<int>(static_cast<std::uint32_t>(count)
	    + static_cast<std::uint32_t>(n));
}

/*
 * Look --
 *
 *	Counts what ran since the last look and sets Tcl's limit: past the
 *	budget, a value below the counter, so that the next check strikes;
 *	else the counter plus what is left (at most 2^31-1, so the next look
 *	comes before the counter can go round). Where that value lies beyond
 *	the wrap, it is below the counter now: Tcl calls the handler at each
 *	command until the wrap, and the limit's exceeded state, which Tcl
 *	set before calling it, is cleared so the command goes on.
 */

void
Look()
{
    int count = bridge::InterpCommandCount(interp);
    used += static_cast<std::uint32_t>(count - last);
    last = count;
    if (used > budget) {
	Tcl_LimitSetCommands(interp, count == INT_MIN ? count : count - 1);
	return;
    }
    std::int64_t left = budget - used;
    int value = Ahead(count, left > INT_MAX ? INT_MAX : left);
    Tcl_LimitSetCommands(interp, value);
    if (value < count) {
	Tcl_LimitTypeReset(interp, TCL_LIMIT_COMMANDS);
	Tcl_LimitTypeSet(interp, TCL_LIMIT_COMMANDS);
    }
}

void
LimitHandler(ClientData, Tcl_Interp *)
{
    if (armed) {
	Look();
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
    last = bridge::InterpCommandCount(interp);
    Look();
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
	Look();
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
    bool struck = armed && Tcl_LimitExceeded(interp)
	    && Tcl_LimitTypeExceeded(interp, TCL_LIMIT_COMMANDS);
    armed = false;
    Tcl_LimitTypeReset(interp, TCL_LIMIT_COMMANDS);
    return struck;
}

} // namespace worker
