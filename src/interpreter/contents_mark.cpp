/*
 * contents_mark.cpp --
 *
 *	The pool's reset between requests (resetToMark0): a mark of the
 *	interpreter's top-level contents taken when it is new, and after each
 *	request a return to it that clears the globals, commands, namespaces
 *	and channels the request made from Tcl's own records, so that a
 *	request costs no listing of names.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/interp_bridge.h"
#include "support/interp_contents.h"

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_resetToMark0 --
 *
 *	With mark true, takes the interpreter's globals, the commands and
 *	children of its global namespace and its channels as the mark;
 *	otherwise clears what was made since and tells what is left (see
 *	ReturnToMark).
 *
 * Results:
 *	0 after marking; else AT_MARK (0), FINISH_IN_TCL (1) or BEYOND_MARK
 *	(2; also without a mark). IllegalStateException without a record.
 *
 * Side effects:
 *	Marking puts unset and rename traces on the globals and commands not
 *	yet watched. The clearing runs the traces of the variables it unsets,
 *	the delete callbacks of the commands and namespaces it deletes and
 *	the close handlers of the channels it closes. The interpreter's
 *	result and error state stay as they were.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jint JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_resetToMark0(JNIEnv *env,
	jobject wrapper, jboolean mark)
{
    bridge::EntryCall call(env, wrapper);
    if (!call) {
	return 0;
    }
    Tcl_Interp *interp = call.record()->interp;
    if (!mark) {
	return bridge::ReturnToMark(interp);
    }
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    bridge::MarkContents(interp);
    (void) Tcl_RestoreInterpState(interp, state);
    return bridge::AT_MARK;
}
