/*
 * interp_contents.h --
 *
 *	A mark of what an interpreter holds at top level, and a cheap return
 *	to it: a pool's reset after each request, which clears the globals and
 *	commands a request made and says whether anything else needs the
 *	(costly) removal by listing.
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
 * Unsets the global variables and deletes the commands of the global
 * namespace made since the mark (when nothing marked was removed), then
 * returns whether the interpreter may still hold something beyond its mark:
 * a global variable or command of the global namespace more than then (one
 * that could not go) or one removed since, a child namespace made since, a
 * channel not in the mark, or a pending "after" event. True without a mark.
 * It never says false where something was added; it may say true where
 * nothing was (an element of a marked array unset, say). The variables'
 * unset traces and the commands' delete callbacks run; the interpreter's
 * result and error state stay as they were.
 */
bool ClearToMark(Tcl_Interp *interp);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_INTERP_CONTENTS_H */
