/*
 * signal_guard.h --
 *
 *	Interpreter creation that leaves the JVM's signal handlers as they
 *	were: Tcl's first interpreter sets SIGPIPE to be ignored, and a JVM run
 *	with -Xcheck:jni reports any handler of its own that was changed.
 */

#ifndef BRIDGE_SUPPORT_SIGNAL_GUARD_H
#define BRIDGE_SUPPORT_SIGNAL_GUARD_H

#include <tcl.h>

namespace bridge {

/*
 * Returns a new interpreter from Tcl_CreateInterp, with the process's
 * SIGPIPE handler as it was before the call.
 */
Tcl_Interp *CreateInterpKeepingSignals();

} // namespace bridge

#endif /* BRIDGE_SUPPORT_SIGNAL_GUARD_H */
