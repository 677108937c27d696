/*
 * pre_init.h --
 *
 *	The script that Tcl evaluates, process-wide, at the start of every
 *	Tcl_Init: in each child interpreter that "interp create" makes, in each
 *	interpreter of a thread that the Thread extension starts, and in any
 *	other interpreter Tcl itself initialises. Tcl has one such slot for the
 *	whole process; several parts of this library need it, so each one owns
 *	a part of the script and this module composes them, in the order of
 *	PreInitPart, into the script Tcl is given.
 */

#ifndef BRIDGE_SUPPORT_PRE_INIT_H
#define BRIDGE_SUPPORT_PRE_INIT_H

namespace bridge {

/* The parts of the script, in the order they run. */
enum class PreInitPart {
    SCRIPT_LIBRARY,	/* Sets tcl_library to the library's script folder. */
    THREAD_EXIT,	/* The exit of the Thread extension's interpreters. */
    COUNT
};

/*
 * Sets one part of the script (nullptr or "" removes it) and gives Tcl the
 * composed script. Safe from any thread; the composed scripts that Tcl was
 * given stay valid for the life of the process, as an interpreter being
 * initialised on another thread may still be reading one. Returns false when
 * no memory was left; the earlier script then stays in force.
 */
bool SetPreInitPart(PreInitPart part, const char *script);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_PRE_INIT_H */
