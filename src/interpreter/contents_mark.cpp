/*
 * contents_mark.cpp --
 *
 *	The pool's reset between requests (resetToMark0): a mark of the
 *	interpreter's top-level contents taken when it is new, and after each
 *	request a return to it that clears the globals and commands the request
 *	made from Tcl's own records, so that a request which added only those
 *	costs no listing of names.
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
 *	otherwise unsets the globals and deletes the commands of the global
 *	namespace made since the mark and tells whether anything else may be
 *	left beyond it (see ClearToMark).
 *
 * Results:
 *	False after marking; else whether the interpreter may still hold
 *	anything beyond the mark (true without one). IllegalStateException
 *	without a record.
 *
 * Side effects:
 *	Marking puts unset and rename traces on the globals and commands not
 *	yet watched. The clearing runs the traces of the variables it unsets
 *	and the delete callbacks of the commands it deletes. The
 *	interpreter's result and error state stay as they were.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jboolean JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_resetToMark0(JNIEnv *env,
	jobject wrapper, jboolean mark)
{
    bridge::EntryCall call(env, wrapper);
    if (!call) {
	return JNI_FALSE;
    }
    Tcl_Interp *interp = call.record()->interp;
    if (!mark) {
	return bridge::ClearToMark(interp) ? JNI_TRUE : JNI_FALSE;
    }
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    bridge::MarkContents(interp);
    (void) Tcl_RestoreInterpState(interp, state);
    return JNI_FALSE;
}
