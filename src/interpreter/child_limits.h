/*
 * child_limits.h --
 *
 *	The commands by which a host's Tcl code sets a child interpreter's
 *	command limit to any value Tcl's counter takes and reads its count.
 */

#ifndef BRIDGE_INTERPRETER_CHILD_LIMITS_H
#define BRIDGE_INTERPRETER_CHILD_LIMITS_H

#include <tcl.h>

namespace bridge {

/*
 * Creates the command "::korval::limitCommands path value" in the
 * interpreter: it sets the command limit of the child at that path (as
 * "interp limit path commands -value" does, turning the limit on) to the
 * value, which may be below 0. Tcl's counter of commands is a C int that
 * wraps to below 0 after 2^31 commands, and "interp limit" takes no value
 * below 0, so past the wrap only this command can set a limit that holds.
 * Creates "::korval::commandCount path" too, which answers that child's
 * command count without evaluating anything in it ("info cmdcount" run there
 * from a timer would replace the result of the command that has just run).
 */
void AddChildLimitCommand(Tcl_Interp *interp);

} // namespace bridge

#endif /* BRIDGE_INTERPRETER_CHILD_LIMITS_H */
