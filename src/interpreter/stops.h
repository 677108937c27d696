/*
 * stops.h --
 *
 *	How evaluations of an interpreter are stopped from outside the
 *	script: every stop (a cancel from any thread, a limit, a script's
 *	exit) unwinds the interpreter's evaluations through Tcl's script
 *	cancellation with -unwind, which no catch or try holds up; and a
 *	command budget of any size, kept against Tcl's command counter (a C
 *	int that wraps).
 */

#ifndef BRIDGE_INTERPRETER_STOPS_H
#define BRIDGE_INTERPRETER_STOPS_H

#include <tcl.h>

namespace bridge {

struct InterpRecord;

/*
 * Unwinds every evaluation of interp in progress, and those of its
 * children, with message as their error (Tcl copies the text and releases
 * the reference it is given); on interp's thread.
 */
void UnwindEvaluations(Tcl_Interp *interp, Tcl_Obj *message);

/*
 * The record's asynchronous handler, through which another thread asks for
 * the unwinding: made by createInterpreter0, deleted by DestroyRecord before
 * the interpreter goes, both on the interpreter's thread. False when Tcl
 * could not make it (then no cancel reaches the record).
 */
bool CreateRecordStop(InterpRecord *record);
void DeleteRecordStop(InterpRecord *record);

/*
 * Limits how many more commands interp may run: at most budget (any
 * non-negative number: the counter's wrap is taken care of), or none when
 * budget is negative. Once they are run, the next command invocation fails
 * with "command count limit exceeded" (error code TCL LIMIT COMMANDS) and so
 * does every later one, also inside catch, until the budget is changed.
 * Kept with the interpreter (assoc data); on interp's thread.
 */
void SetCommandBudget(Tcl_Interp *interp, long long budget);

/*
 * The commands interp may still run under its budget; -1 when it has none.
 * *spent (may be null) is set to whether the budget ran out.
 */
long long CommandBudgetLeft(Tcl_Interp *interp, bool *spent);

} // namespace bridge

#endif /* BRIDGE_INTERPRETER_STOPS_H */
