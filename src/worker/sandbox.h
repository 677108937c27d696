/*
 * sandbox.h --
 *
 *	The worker's Tcl: a trusted interpreter that holds the walls of
 *	tcl/sandbox.tcl, the safe child that runs the host's scripts, and the
 *	loop that serves the host's frames on the interpreter's thread.
 */

#ifndef BRIDGE_WORKER_SANDBOX_H
#define BRIDGE_WORKER_SANDBOX_H

#include <string>

namespace worker {

struct SandboxSettings {
    std::string program;	/* the worker's whole file name, or empty */
    std::string library;	/* Tcl's script library (init.tcl, tzdata/) */
    std::string locale;		/* msgcat's locale of the sandbox's clock */
};

/*
 * On the interpreter's thread: starts Tcl, makes the sandbox with its walls
 * and loads now all that Tcl would otherwise read from files later. Returns
 * false with a message when that failed.
 */
bool SetUpSandbox(const SandboxSettings &settings, std::string *error);

/*
 * The patch level of the running Tcl, as "info patchlevel" gives it, once
 * SetUpSandbox has succeeded. Any thread.
 */
std::string TclPatchLevel();

/*
 * Serves the host's frames on the interpreter's thread for the rest of the
 * process.
 */
[[noreturn]] void ServeHost();

/*
 * Counts an EVAL frame that the reader thread has queued.
 */
void EvaluationQueued();

/*
 * Cancels the evaluation of the last EVAL frame read, whether it runs or
 * waits in the queue; nothing when its RESULT has been sent. Any thread.
 */
void CancelEvaluation();

} // namespace worker

#endif /* BRIDGE_WORKER_SANDBOX_H */
