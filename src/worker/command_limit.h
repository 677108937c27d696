/*
 * command_limit.h --
 *
 *	An evaluation's command limit, of any count up to 2^63, kept over
 *	Tcl's own command limit. Tcl counts the commands of an interpreter in
 *	a C int that wraps after 2^31 of them and stops the script once the
 *	count passes the limit's value; a handler of Tcl's limit adds up what
 *	ran between its calls (modulo 2^32) and sets the next value, so that
 *	the script stops on the command past the budget, also across the wrap.
 */

#ifndef BRIDGE_WORKER_COMMAND_LIMIT_H
#define BRIDGE_WORKER_COMMAND_LIMIT_H

#include <cstdint>

#include <tcl.h>

namespace worker {

/*
 * Installs the limit's handler in the sandbox's interpreter, once.
 */
void InitCommandLimit(Tcl_Interp *sandbox);

/*
 * Starts an evaluation's budget: limit commands may run (-1: no limit).
 */
void ArmCommandLimit(std::int64_t limit);

/*
 * Adds commands that ran where the sandbox's counter does not see them (the
 * clock's helper interpreter) to the running budget; past the budget, the
 * sandbox's next command stops the script.
 */
void SpendCommands(std::int64_t commands);

/*
 * Ends the evaluation's budget: returns whether the limit stopped it (Tcl's
 * limit struck), and turns Tcl's limit off.
 */
bool DisarmCommandLimit();

/*
 * Between evaluations: Tcl's limit is set where the sandbox's next command
 * fails, so that nothing of the sandbox runs outside an evaluation (a
 * command's delete trace that a GRANT of its name would fire, say).
 */
void HoldCommands();

} // namespace worker

#endif /* BRIDGE_WORKER_COMMAND_LIMIT_H */
