/*
 * command_procs.cpp --
 *
 *	Wrapping a command's procedures in its own record (see
 *	command_procs.h). Tcl's record of a command (Command, in Tcl's
 *	internal header) is the one place that holds the non-recursive
 *	procedure; this file alone reads it.
 */

#include "support/command_procs.h"

/* Tcl's internal header uses C's zero-length arrays, which pedantic C++ rejects. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <tclInt.h>
#pragma GCC diagnostic pop

namespace bridge {

/*
 * WrapCommandProcs --
 *
 *	See command_procs.h. The record is checked against what Tcl's public
 *	Tcl_GetCommandInfoFromToken reports before anything is written, so a
 *	Tcl whose record differs from the header this was built with is left
 *	alone.
 */

bool
WrapCommandProcs(Tcl_Command token, Tcl_ObjCmdProc *objProc,
	Tcl_ObjCmdProc *nreProc, ClientData clientData,
	Tcl_CmdDeleteProc *deleteProc, CommandProcs *original)
{
    Tcl_CmdInfo info;
    if (token == nullptr || !Tcl_GetCommandInfoFromToken(token, &info)
	    || !info.isNativeObjectProc || info.objProc == objProc) {
	return false;
    }
    Command *command = reinterpret_cast<Command *>(token);
    if (command->objProc != info.objProc
	    || command->objClientData != info.objClientData
	    || command->deleteProc != info.deleteProc
	    || command->deleteData != info.deleteData) {
	return false;
    }
    original->objProc = command->objProc;
    original->nreProc = command->nreProc;
    original->clientData = command->objClientData;
    original->deleteProc = command->deleteProc;
    original->deleteData = command->deleteData;
    command->objProc = objProc;
    command->objClientData = clientData;
    if (command->nreProc != nullptr) {
	command->nreProc = nreProc;
    }
    command->deleteProc = deleteProc;
    command->deleteData = clientData;
    return true;
}

/*
 * CallOriginal, CallOriginalNR, DeleteOriginal --
 *
 *	See command_procs.h.
 */

int
CallOriginal(const CommandProcs &original, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    return original.objProc(original.clientData, interp, objc, objv);
}

int
CallOriginalNR(const CommandProcs &original, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    Tcl_ObjCmdProc *proc = (original.nreProc != nullptr) ? original.nreProc
	    : original.objProc;
    return proc(original.clientData, interp, objc, objv);
}

void
DeleteOriginal(const CommandProcs &original)
{
    if (original.deleteProc != nullptr) {
	original.deleteProc(original.deleteData);
    }
}

} // namespace bridge
