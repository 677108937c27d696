/*
 * commands.cpp --
 *
 *	Java-implemented commands: registerProc1, unregisterProc1 and
 *	JavaCommandProc, the string-based Tcl command procedure that hands a
 *	command's words to NativeTclWrapper.runProc.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/interp_bridge.h"
#include "support/java_text.h"
#include "support/jni_scoped.h"

#include <cstdlib>

namespace bridge {
namespace {

/* The local-reference frame in which a callback into Java runs. */
const jint JNI_LOCAL_FRAME = 16;

/*
 *----------------------------------------------------------------------
 *
 * SetResultFromJava --
 *
 *	Makes the text of a Java string the interpreter's result; a null
 *	string gives the fallback text instead.
 *
 * Results:
 *	None. When the JVM cannot supply the bytes, the fallback is used and
 *	the JVM's exception is cleared (the command then fails in Tcl).
 *
 * Side effects:
 *	Sets the interpreter result (Tcl copies the text).
 *
 *----------------------------------------------------------------------
 */

void
SetResultFromJava(JNIEnv *env, Tcl_Interp *interp, jstring text,
	const char *fallback)
{
    if (text == nullptr) {
	Tcl_SetResult(interp, const_cast<char *>(fallback), TCL_VOLATILE);
	return;
    }
    UtfChars bytes(env, text);
    if (!bytes) {
	env->ExceptionClear();
	Tcl_SetResult(interp, const_cast<char *>(fallback), TCL_VOLATILE);
	return;
    }
    Tcl_SetResult(interp, const_cast<char *>(bytes.get()), TCL_VOLATILE);
}

/*
 *----------------------------------------------------------------------
 *
 * JavaCommandProc --
 *
 *	The command procedure of every Java-implemented command: calls
 *	runProc(procId, words) on the wrapper, words being the command's
 *	words with the command name as invoked first.
 *
 * Results:
 *	TCL_OK with the returned text as the result (empty for null), or
 *	TCL_ERROR with the message of the exception that runProc threw
 *	("error" when it has none) as the result.
 *
 * Side effects:
 *	Whatever the Java command does, which may include unregistering this
 *	very command (releasing the binding) or evaluating scripts in the
 *	interpreter: neither the binding nor the record is read once Java has
 *	been called.
 *
 *----------------------------------------------------------------------
 */

int
JavaCommandProc(ClientData clientData, Tcl_Interp *interp, int argc,
	const char *argv[])
{
    ProcBinding *binding = static_cast<ProcBinding *>(clientData);
    jint procId = binding->procId;
    CallbackTarget target(binding->record);
    if (!target.ok()) {
	Tcl_SetResult(interp, const_cast<char *>(
		"Java is not reachable from this thread"), TCL_STATIC);
	return TCL_ERROR;
    }
    JNIEnv *env = target.env();

    LocalFrame frame(env, JNI_LOCAL_FRAME);
    if (!frame.ok()) {
	env->ExceptionClear();
	Tcl_SetResult(interp, const_cast<char *>("out of Java memory"),
		TCL_STATIC);
	return TCL_ERROR;
    }
    jobjectArray words = env->NewObjectArray(argc, wrapperIds.stringClass,
	    nullptr);
    for (int i = 0; words != nullptr && i < argc; i++) {
	jstring word = NewJavaString(env, argv[i]);
	if (word == nullptr) {
	    words = nullptr;
	    break;
	}
	env->SetObjectArrayElement(words, i, word);
	env->DeleteLocalRef(word);
    }
    jstring answer = nullptr;
    if (words != nullptr) {
	answer = static_cast<jstring>(env->CallObjectMethod(target.wrapper(),
		wrapperIds.runProc, procId, words));
    }

    jthrowable thrown = env->ExceptionOccurred();
    if (thrown != nullptr) {
	env->ExceptionClear();
	jstring message = static_cast<jstring>(
		env->CallObjectMethod(thrown, wrapperIds.getMessage));
	if (env->ExceptionCheck()) {
	    env->ExceptionClear();
	    message = nullptr;
	}
	SetResultFromJava(env, interp, message, "error");
	return TCL_ERROR;
    }
    if (answer == nullptr) {
	Tcl_ResetResult(interp);
    } else {
	SetResultFromJava(env, interp, answer, "");
    }
    return TCL_OK;
}

/*
 * Finds the binding of the record that a command's client data names, or
 * null when the command is not one of the record's Java commands. The
 * predecessor's link (or the list head) is handed back through linkPtr.
 */

ProcBinding *
FindBinding(InterpRecord *record, const Tcl_CmdInfo &info,
	ProcBinding ***linkPtr)
{
    if (info.isNativeObjectProc || info.proc != JavaCommandProc) {
	return nullptr;
    }
    for (ProcBinding **link = &record->procs; *link != nullptr;
	    link = &(*link)->next) {
	if (*link == info.clientData) {
	    *linkPtr = link;
	    return *link;
	}
    }
    return nullptr;
}

} // namespace
} // namespace bridge

using namespace bridge;

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_registerProc1 --
 *
 *	Creates a Tcl command of the given name whose work runProc does with
 *	the given procId. A command of that name, whatever made it, is
 *	replaced.
 *
 * Results:
 *	None. IllegalStateException without an interpreter, NullPointerException
 *	for a null name; nothing is registered then, nor when no memory is left
 *	for the binding.
 *
 * Side effects:
 *	When the name is already one of this record's Java commands, its
 *	binding is given the new procId and kept, so that registering a name
 *	again and again does not grow the binding list. Otherwise a binding is
 *	appended to the record's list and the command created.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_registerProc1(JNIEnv *env,
	jobject wrapper, jstring name, jint procId)
{
    EntryCall call(env, wrapper);
    InterpRecord *record = call.record();
    if (record == nullptr || !RequireNonNull(env, name, "name")) {
	return;
    }
    UtfChars nameBytes(env, name);
    if (!nameBytes) {
	return;
    }

    Tcl_CmdInfo info;
    ProcBinding **link = nullptr;
    if (Tcl_GetCommandInfo(record->interp, nameBytes.get(), &info)) {
	ProcBinding *existing = FindBinding(record, info, &link);
	if (existing != nullptr) {
	    existing->procId = procId;
	    return;
	}
    }

    ProcBinding *binding = static_cast<ProcBinding *>(
	    std::malloc(sizeof(ProcBinding)));
    if (binding == nullptr) {
	return;
    }
    binding->record = record;
    binding->procId = procId;
    binding->next = nullptr;
    link = &record->procs;
    while (*link != nullptr) {
	link = &(*link)->next;
    }
    *link = binding;
    Tcl_CreateCommand(record->interp, nameBytes.get(), JavaCommandProc,
	    binding, nullptr);
}

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_unregisterProc1 --
 *
 *	Deletes the command of the given name, whatever made it.
 *
 * Results:
 *	None; silent when there is no such command. IllegalStateException
 *	without an interpreter, NullPointerException for a null name.
 *
 * Side effects:
 *	When the command is one of this record's Java commands, its binding is
 *	unlinked and released. Safe from inside that very command: its
 *	procedure reads the binding only before it calls Java.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_unregisterProc1(JNIEnv *env,
	jobject wrapper, jstring name)
{
    EntryCall call(env, wrapper);
    InterpRecord *record = call.record();
    if (record == nullptr || !RequireNonNull(env, name, "name")) {
	return;
    }
    UtfChars nameBytes(env, name);
    if (!nameBytes) {
	return;
    }
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(record->interp, nameBytes.get(), &info)) {
	return;
    }
    ProcBinding **link = nullptr;
    ProcBinding *binding = FindBinding(record, info, &link);
    if (binding != nullptr) {
	*link = binding->next;
	std::free(binding);
    }
    Tcl_DeleteCommand(record->interp, nameBytes.get());
}
