/*
 * stops.h --
 *
 *	How evaluations of an interpreter are stopped from outside the
 *	script: every stop (a cancel from any thread, a limit, a script's
 *	exit) unwinds the interpreter's evaluations through Tcl's script
 *	cancellation with -unwind, which no catch or try holds up. The
 *	command limit's natives are in stops.cpp too.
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

} // namespace bridge

#endif /* BRIDGE_INTERPRETER_STOPS_H */
