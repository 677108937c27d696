/*
 * child_limits.cpp --
 *
 *	The commands that set a child's command limit past the wrap of Tcl's
 *	counter and read its count (see child_limits.h).
 */

#include "interpreter/child_limits.h"

#include <climits>

#include "support/command_count.h"

namespace bridge {

namespace {

/*
 * LimitCommandsObjCmd --
 *
 *	"::korval::limitCommands path value".
 *
 * Results:
 *	A standard Tcl result, empty on success; an error when the words are
 *	wrong, there is no child at the path, or the value is no integer in
 *	the range of an int.
 *
 * Side effects:
 *	The child's command limit is on, with that value (its granularity and
 *	handlers stay as they were).
 */

int
LimitCommandsObjCmd(ClientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    if (objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "path value");
	return TCL_ERROR;
    }
    Tcl_Interp *child = Tcl_GetChild(interp, Tcl_GetString(objv[1]));
    if (child == nullptr) {
	return TCL_ERROR;
    }
    /*
     * Tcl_GetIntFromObj takes 2^31 to 2^32-1 too, as the ints they wrap to.
     */
    Tcl_WideInt value;
    if (Tcl_GetWideIntFromObj(interp, objv[2], &value) != TCL_OK) {
	return TCL_ERROR;
    }
    if (value < INT_MIN || value > INT_MAX) {
	Tcl_SetObjResult(interp, Tcl_ObjPrintf(
		"command limit value must be an int: %s", Tcl_GetString(objv[2])));
	Tcl_SetErrorCode(interp, "TCL", "VALUE", "NUMBER", nullptr);
	return TCL_ERROR;
    }
    Tcl_LimitSetCommands(child, static_cast<int>(value));
    Tcl_LimitTypeSet(child, TCL_LIMIT_COMMANDS);
    return TCL_OK;
}

/*
 * CommandCountObjCmd --
 *
 *	"::korval::commandCount path".
 *
 * Results:
 *	A standard Tcl result: the command count of the child at the path,
 *	what "info cmdcount" answers there; an error when the words are wrong
 *	or there is no child at the path.
 *
 * Side effects:
 *	None in the child: nothing is evaluated there, so a script it is
 *	running keeps its result and its count.
 */

int
CommandCountObjCmd(ClientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "path");
	return TCL_ERROR;
    }
    Tcl_Interp *child = Tcl_GetChild(interp, Tcl_GetString(objv[1]));
    if (child == nullptr) {
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(InterpCommandCount(child)));
    return TCL_OK;
}

} // namespace

/*
 * AddChildLimitCommand --
 *
 *	See child_limits.h.
 */

void
AddChildLimitCommand(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::korval::limitCommands",
	    LimitCommandsObjCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::korval::commandCount",
	    CommandCountObjCmd, nullptr, nullptr);
}

} // namespace bridge
