/*
 * script_library.cpp --
 *
 *	useScriptLibrary0: points the process's Tcl at a script library of the
 *	caller's choosing (the copy the jar carries) before the first
 *	interpreter that needs one. The library links Tcl in, whose compiled-in
 *	library folder is the build machine's; every interpreter that Tcl
 *	initialises itself (a child of "interp create", an interpreter of the
 *	Thread extension) has to be told where the library is, and so do the
 *	encodings, which Tcl loads process-wide.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "support/java_exceptions.h"
#include "support/java_text.h"
#include "support/pre_init.h"
#include "support/signal_guard.h"
#include "support/thread_interps.h"

#include <tcl.h>

#include <cstdio>
#include <cstring>

using namespace bridge;

namespace {

/*
 *----------------------------------------------------------------------
 *
 * TclPatchLevel --
 *
 *	Writes the running Tcl's version, as "info patchlevel" gives it, into
 *	buffer.
 *
 *----------------------------------------------------------------------
 */

void
TclPatchLevel(char *buffer, std::size_t size)
{
    int major, minor, patch, type;
    Tcl_GetVersion(&major, &minor, &patch, &type);
    static const char *const kinds[] = {"a", "b", "."};
    const char *kind = type >= 0 && type < 3 ? kinds[type] : ".";
    std::snprintf(buffer, size, "%d.%d%s%d", major, minor, kind, patch);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_useScriptLibrary0 --
 *
 *	When patchLevel is null or the running Tcl's version, and folder is
 *	not null, makes folder the script library of every interpreter that
 *	Tcl initialises from now on (a pre-init script that sets tcl_library),
 *	and folder/encoding the process's encoding folder.
 *
 * Results:
 *	Null; the running Tcl's patch level, and nothing changed, when it is
 *	not patchLevel. Null with an IllegalStateException pending when a
 *	folder was set before or no memory was left for the pre-init script.
 *
 * Side effects:
 *	Initialises Tcl's subsystems (keeping the JVM's signal handlers) when
 *	no interpreter has yet; adds the part "script library" to the pre-init
 *	script (once per process: a second folder is refused).
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jstring JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_useScriptLibrary0(
	JNIEnv *env, jclass, jstring jfolder, jstring jpatchLevel)
{
    UtfChars folder(env, jfolder, "folder");
    UtfChars patchLevel(env, jpatchLevel, "patchLevel");
    if (env->ExceptionCheck()) {
	return nullptr;
    }
    char running[64];
    TclPatchLevel(running, sizeof(running));
    if (patchLevel && std::strcmp(running, patchLevel.get()) != 0) {
	return NewJavaString(env, running);
    }
    if (!folder) {
	return nullptr;
    }

    /*
     * Tcl's objects need Tcl's subsystems, which its first interpreter sets
     * up; this one is made for that alone.
     */
    UsesTclWithoutInterp scope(env);
    Tcl_DeleteInterp(CreateInterpKeepingSignals());

    const char *words[] = {"set", "tcl_library", folder.get()};
    char *command = Tcl_Merge(3, words);
    bool set = AddPreInitPart("script library", command);
    Tcl_Free(command);
    if (!set) {
	ThrowJava(env, JavaException::ILLEGAL_STATE, "Tcl's script library"
		" is set already, or no memory was left for the pre-init script");
	return nullptr;
    }

    Tcl_Obj *encodings = Tcl_NewStringObj(folder.get(),
	    static_cast<int>(folder.length()));
    Tcl_AppendToObj(encodings, "/encoding", -1);
    Tcl_Obj *path = Tcl_NewListObj(1, &encodings);
    Tcl_IncrRefCount(path);
    Tcl_SetEncodingSearchPath(path);
    Tcl_DecrRefCount(path);
    return nullptr;
}
