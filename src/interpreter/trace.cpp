/*
 * trace.cpp --
 *
 *	The command trace: registerTrace0, unregisterTrace0 and JavaTraceProc,
 *	which reports every traced command to NativeTclWrapper.traceCommand
 *	before it runs.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/interp_bridge.h"
#include "support/java_text.h"
#include "support/jni_scoped.h"

#include <cstring>

namespace bridge {
namespace {

/*
 *----------------------------------------------------------------------
 *
 * JavaTraceProc --
 *
 *	Reports one command about to run: traceCommand(level, command, words)
 *	with Tcl's nesting level of the command, its source text before
 *	substitution and its words after it, the command name first.
 *
 * Results:
 *	TCL_OK always: the command goes on to run.
 *
 * Side effects:
 *	Whatever the listener does; an exception it throws is cleared.
 *
 *----------------------------------------------------------------------
 */

int
JavaTraceProc(ClientData clientData, Tcl_Interp *, int level,
	const char *command, Tcl_Command, int objc, Tcl_Obj *const objv[])
{
    CallbackTarget target(static_cast<InterpRecord *>(clientData));
    if (!target.ok()) {
	return TCL_OK;
    }
    JNIEnv *env = target.env();
    /*
     * As in JavaCommandProc: a frame of its own, which takes the source
     * text (and a new array of words) when it is popped.
     */
    LocalFrame frame(env, JNI_LOCAL_FRAME);
    if (!frame.ok()) {
	env->ExceptionClear();
	return TCL_OK;
    }
    /*
     * A loop reports the same command texts and words over and over: they
     * come from the record's string cache. The source text is looked up
     * last, so that no later lookup can evict it from the cache before the
     * call.
     */
    InterpRecord *record = static_cast<InterpRecord *>(clientData);
    StringCache *strings = record->strings;
    CommandWords words(env, record, objc, objv);
    jstring source = nullptr;
    bool sourceLocal = true;
    if (words.get() != nullptr) {
	source = (strings != nullptr)
		? strings->get(env, command, std::strlen(command), &sourceLocal)
		: NewJavaString(env, command);
    }
    if (source != nullptr) {
	jvalue args[3];
	args[0].i = static_cast<jint>(level);
	args[1].l = source;
	args[2].l = words.get();
	env->CallVoidMethodA(target.wrapper(), wrapperIds.traceCommand, args);
    }
    if (env->ExceptionCheck()) {
	env->ExceptionClear();
    }
    return TCL_OK;
}

} // namespace
} // namespace bridge

using namespace bridge;

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_registerTrace0 --
 *
 *	Installs the interpreter's one command trace, reporting commands down
 *	to nesting depth level (0 or less: every depth). With
 *	allowInlineCompilation, commands that Tcl compiles inline are not
 *	reported, and scripts run faster.
 *
 * Results:
 *	None. IllegalStateException without a message when there is no
 *	interpreter or a trace is already installed; nothing changes then.
 *
 * Side effects:
 *	Stores the trace token in the record.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_registerTrace0(JNIEnv *env,
	jobject wrapper, jint level, jboolean allowInlineCompilation)
{
    EntryCall call(env, wrapper);
    if (!call) {
	return;
    }
    InterpRecord *record = call.record();
    if (record->trace != nullptr) {
	throwIllegalState(env);
	return;
    }
    int flags = allowInlineCompilation ? TCL_ALLOW_INLINE_COMPILATION : 0;
    record->trace = Tcl_CreateObjTrace(record->interp, level, flags,
	    JavaTraceProc, record, nullptr);
}

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_unregisterTrace0 --
 *
 *	Removes the interpreter's command trace, if one is installed.
 *
 * Results:
 *	None. IllegalStateException without an interpreter.
 *
 * Side effects:
 *	Clears the record's trace token.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_unregisterTrace0(JNIEnv *env,
	jobject wrapper)
{
    EntryCall call(env, wrapper);
    InterpRecord *record = call.record();
    if (!call || record->trace == nullptr) {
	return;
    }
    Tcl_DeleteTrace(record->interp, record->trace);
    record->trace = nullptr;
}
