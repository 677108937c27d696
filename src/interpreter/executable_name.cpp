/*
 * executable_name.cpp --
 *
 *	The program that "info nameofexecutable" names (setNameOfExecutable0).
 *	Tcl keeps one such name for the whole process, which a program hosting
 *	Tcl sets from its argv[0] through Tcl_FindExecutable; a JVM has no
 *	argv[0] that runs Tcl again, so the name stays empty unless the Java
 *	side supplies a program that does (the shell's launcher).
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/interp_bridge.h"
#include "support/java_text.h"

/* Tcl's own (tclInt.h): sets the name; Tcl keeps the encoding given. */
extern "C" void TclSetObjNameOfExecutable(Tcl_Obj *name, Tcl_Encoding encoding);

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_setNameOfExecutable0 --
 *
 *	Makes path, an absolute file name, what "info nameofexecutable"
 *	answers in every interpreter of the process. Unlike
 *	Tcl_FindExecutable it neither searches PATH nor sets the system
 *	encoding from the environment again; it needs Tcl to be initialised,
 *	which the wrapper's interpreter proves.
 *
 * Results:
 *	None; IllegalStateException or NullPointerException pending on
 *	misuse, as for every entry call.
 *
 * Side effects:
 *	Replaces Tcl's process-wide name of the executable.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_setNameOfExecutable0(
	JNIEnv *env, jobject wrapper, jstring jpath)
{
    bridge::EntryCall call(env, wrapper);
    bridge::RequiredString path(call, jpath, "path");
    if (!call) {
	return;
    }
    Tcl_Obj *name = Tcl_NewStringObj(path.get(), static_cast<int>(path.length()));
    Tcl_IncrRefCount(name);
    /* The encoding that Tcl converts the name with when the system
     * encoding changes; Tcl takes over this reference to it. */
    TclSetObjNameOfExecutable(name, Tcl_GetEncoding(nullptr, nullptr));
    Tcl_DecrRefCount(name);
}
