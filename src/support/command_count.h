/*
 * command_count.h --
 *
 *	Reads an interpreter's count of the commands it has run.
 */

#ifndef BRIDGE_SUPPORT_COMMAND_COUNT_H
#define BRIDGE_SUPPORT_COMMAND_COUNT_H

#include <tcl.h>

namespace bridge {

/*
 * Returns the interpreter's command count, what "info cmdcount" answers
 * there, without evaluating anything in it: its result, its error state and
 * the count itself stay as they are.
 */
int InterpCommandCount(Tcl_Interp *interp);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_COMMAND_COUNT_H */
