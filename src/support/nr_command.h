/*
 * nr_command.h --
 *
 *	The non-recursive half of a Tcl command. Tcl runs a command that has
 *	one (interp, eval, uplevel, ...) on its own trampoline instead of the C
 *	stack, which is what lets a coroutine yield from inside it and what
 *	keeps deep nesting off the C stack. Tcl_GetCommandInfo does not show
 *	that half and Tcl_SetCommandInfo drops it, so a wrapper that replaces
 *	a command's procedures in place takes it and gives it back here.
 */

#ifndef BRIDGE_SUPPORT_NR_COMMAND_H
#define BRIDGE_SUPPORT_NR_COMMAND_H

#include <tcl.h>

namespace bridge {

/* The command's non-recursive procedure, or null when it has none. */
Tcl_ObjCmdProc *CommandNreProc(Tcl_Command command);

/*
 * Gives the command a non-recursive procedure: run on Tcl's trampoline, it
 * may queue callbacks (Tcl_NRAddCallback) and hand on to another such
 * procedure; the command's objProc must then be one that calls it through
 * Tcl_NRCallObjProc. Call after Tcl_SetCommandInfo, which clears it.
 */
void SetCommandNreProc(Tcl_Command command, Tcl_ObjCmdProc *nreProc);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_NR_COMMAND_H */
