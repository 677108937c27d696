/*
 * pre_init.h --
 *
 *	The process's pre-init script: Tcl evaluates it in every interpreter
 *	that runs Tcl_Init (each child that "interp create" makes without
 *	-safe, each interpreter that the Thread extension makes for a thread
 *	of its own), before that interpreter reads init.tcl. Tcl has one such
 *	script for the whole process; this is its one owner, which composes it
 *	from named parts that the library's modules add.
 */

#ifndef BRIDGE_SUPPORT_PRE_INIT_H
#define BRIDGE_SUPPORT_PRE_INIT_H

namespace bridge {

/*
 * Adds a part, a complete Tcl script, to the process's pre-init script under
 * a name of its own. Parts run in the order they were added, at the global
 * level of the new interpreter, each on its own lines; an error in one ends
 * Tcl_Init with that error (a failed "interp create"), so a part should not
 * fail. The script is copied. Tcl_Init runs the composition that is current
 * when it starts: add a part before the first interpreter that needs it is
 * made (a module's static initialiser, which runs as the library loads, is
 * early enough). A pre-init script that the application had set before the
 * library's first part is kept as the first part, named "application".
 *
 * Returns false, having changed nothing, when a part of that name exists
 * or no memory is left. Thread-safe.
 */
bool AddPreInitPart(const char *name, const char *script);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_PRE_INIT_H */
