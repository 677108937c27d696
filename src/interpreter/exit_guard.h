/*
 * exit_guard.h --
 *
 *	Every route by which a script can end the process or its thread: the
 *	process-wide exit procedure, the cancellation that a script's exit
 *	leaves behind, and the guards that give each child interpreter and the
 *	Thread extension's thread::exit the library's exit.
 */

#ifndef BRIDGE_INTERPRETER_EXIT_GUARD_H
#define BRIDGE_INTERPRETER_EXIT_GUARD_H

#include <jni.h>
#include <tcl.h>

namespace bridge {

/*
 * Called by createInterpreter0 for each new interpreter of the library.
 * Makes Tcl_Exit end the JVM through System.exit (once per process), and
 * wraps the interpreter's interp and load commands so that every child
 * interpreter made under it, and thread::exit wherever the Thread
 * extension is loaded, calls this interpreter's exit.
 */
void GuardInterpExits(JNIEnv *env, Tcl_Interp *interp);

/*
 * Called by a Java command whose call threw, once the exception's message
 * is the interpreter's result: when the exception is a TclExitException,
 * cancels the interpreter's evaluations with -unwind, that message being
 * their error. outsideEntryCall tells that no entry call of the
 * interpreter's wrapper was in progress (the command ran in an event that
 * another wrapper's call serviced): the evaluations in progress of the
 * thread's other library interpreters, which that call runs in, are
 * cancelled too.
 */
void CancelIfExit(JNIEnv *env, Tcl_Interp *interp, jthrowable thrown,
	bool outsideEntryCall);

} // namespace bridge

#endif /* BRIDGE_INTERPRETER_EXIT_GUARD_H */
