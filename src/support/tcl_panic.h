/*
 * tcl_panic.h --
 *
 *	What the process says when Tcl panics. Tcl cannot go on after a panic
 *	(one comes, for one, when a script grows a value past the 2147483647
 *	bytes a Tcl value may hold) and aborts the process, the JVM with it,
 *	as tclsh is aborted; the line it leaves on standard error should say
 *	that this is what happened and why.
 */

#ifndef BRIDGE_SUPPORT_TCL_PANIC_H
#define BRIDGE_SUPPORT_TCL_PANIC_H

namespace bridge {

/*
 * Makes Tcl's panics, process-wide, print one line naming Tcl's reason and
 * that the process ends, then abort. Calling it again changes nothing.
 */
void InstallPanicProc();

} // namespace bridge

#endif /* BRIDGE_SUPPORT_TCL_PANIC_H */
