/*
 * command_procs.h --
 *
 *	Puts a procedure of the library in front of a command's own, in place
 *	and keeping what Tcl's engine knows of the command: a command that Tcl
 *	runs without recursing in C (its non-recursive procedure) stays so,
 *	and one that Tcl compiles inline keeps being compiled. Tcl's public
 *	Tcl_SetCommandInfo drops the non-recursive procedure, which makes every
 *	call of the command recurse in C and keeps coroutines from yielding
 *	through it; so this reaches the command's record itself.
 */

#ifndef BRIDGE_SUPPORT_COMMAND_PROCS_H
#define BRIDGE_SUPPORT_COMMAND_PROCS_H

#include <tcl.h>

namespace bridge {

/*
 * A command's procedures and their data, as they were before a wrapper went
 * in front of them. nreProc is null for a command that Tcl runs by objProc
 * alone.
 */
struct CommandProcs {
    Tcl_ObjCmdProc *objProc;
    Tcl_ObjCmdProc *nreProc;
    ClientData clientData;
    Tcl_CmdDeleteProc *deleteProc;
    ClientData deleteData;
};

/*
 * Replaces the procedures of the object command token with objProc and, if
 * the command had a non-recursive procedure, nreProc, both called with
 * clientData; deleteProc (with clientData) is called when the command is
 * deleted, and must call the original's. Stores the original procedures in
 * *original. Returns false, changing nothing, when the command is no object
 * command, when its procedure is objProc already, or when its record does
 * not look as this library was built to expect.
 */
bool WrapCommandProcs(Tcl_Command token, Tcl_ObjCmdProc *objProc,
	Tcl_ObjCmdProc *nreProc, ClientData clientData,
	Tcl_CmdDeleteProc *deleteProc, CommandProcs *original);

/*
 * Runs the original procedures of a wrapped command, as Tcl would have run
 * them: CallOriginal from the wrapper's objProc, CallOriginalNR from its
 * nreProc (which hands on to the original's non-recursive procedure).
 */
int CallOriginal(const CommandProcs &original, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[]);
int CallOriginalNR(const CommandProcs &original, Tcl_Interp *interp,
	int objc, Tcl_Obj *const objv[]);

/*
 * Runs the original's delete procedure, if it had one.
 */
void DeleteOriginal(const CommandProcs &original);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_COMMAND_PROCS_H */
