/*
 * interp_contents.h --
 *
 *	A mark of what an interpreter holds at top level, and a cheap return
 *	to it: a pool's reset after each request, which clears the globals,
 *	commands, namespaces and channels a request made and says whether
 *	anything needs Tcl to finish, or the (costly) removal by listing.
 */

#ifndef BRIDGE_SUPPORT_INTERP_CONTENTS_H
#define BRIDGE_SUPPORT_INTERP_CONTENTS_H

#include <tcl.h>

namespace bridge {

/*
 * Takes what the interpreter holds now as its mark: the global variables,
 * the commands of the global namespace, the children of the global
 * namespace and the channels. The variables and commands are watched for
 * their removal (an unset or a rename), which a later look reports as a
 * change. Marking again replaces the mark.
 */
void MarkContents(Tcl_Interp *interp);

/*
 * What ReturnToMark leaves: the interpreter back at its mark; back at it
 * but for what Tcl finishes ("after" events to cancel; packages the request
 * loaded, whose commands or namespaces went, to forget); or something beyond
 * the mark that only a reset by listing removes (after a marked variable or
 * command was removed, or what could not go).
 */
enum { AT_MARK = 0, FINISH_IN_TCL = 1, BEYOND_MARK = 2 };

/*
 * Unsets the global variables, deletes the commands and the children of the
 * global namespace and closes the channels made since the mark (when
 * nothing marked was removed), then returns what is left: AT_MARK,
 * FINISH_IN_TCL or BEYOND_MARK. It never says AT_MARK where something
 * was added and is still there; it may say more than there is (an element
 * of a marked array unset, say). The variables' unset traces, the
 * commands' delete callbacks and the channels' close handlers run; the
 * interpreter's result and error state stay as they were.
 */
int ReturnToMark(Tcl_Interp *interp);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_INTERP_CONTENTS_H */
