/*
 * commands.cpp --
 *
 *	Java-implemented commands: registerProc1, unregisterProc1 and
 *	JavaCommandProc, the string-based Tcl command procedure that hands a
 *	command's words to NativeTclWrapper.runProc.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/exit_guard.h"
#include "interpreter/interp_bridge.h"
#include "support/java_text.h"
#include "support/jni_scoped.h"

#include <cstdlib>
#include <cstring>

namespace bridge {
namespace {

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
 *	Sets the interpreter result (Tcl copies the text). With a string
 *	cache, the text is noted there, so that the same string answered
 *	again is not read again.
 *
 *----------------------------------------------------------------------
 */

void
SetResultFromJava(JNIEnv *env, Tcl_Interp *interp, jstring text,
	const char *fallback, StringCache *strings = nullptr)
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
    if (strings != nullptr) {
	strings->note(env, text, bytes.get(), bytes.length());
    }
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
 *	("error" when it has none) as the result; a TclExitException also
 *	cancels the interpreter's evaluations (see CancelIfExit).
 *
 * Side effects:
 *	Whatever the Java command does, which may include unregistering this
 *	very command (releasing the binding) or evaluating scripts in the
 *	interpreter: neither the binding nor the record is read once Java has
 *	been called. The record's string cache, taken before, is still used
 *	for the answer: a record is never deleted while one of its callbacks
 *	runs (the Java class refuses to close from inside one).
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

    /*
     * The call runs in a local frame of its own: each word's reference is
     * deleted once stored, and the frame takes the array, the answer and
     * an exception with its message when it is popped, so the callback
     * leaves no reference behind in the entry call that is running.
     */
    LocalFrame frame(env, JNI_LOCAL_FRAME);
    if (!frame.ok()) {
	env->ExceptionClear();
	Tcl_SetResult(interp, const_cast<char *>(
		"no memory to call the Java command"), TCL_STATIC);
	return TCL_ERROR;
    }
    jobjectArray words = env->NewObjectArray(argc, wrapperIds.stringClass,
	    nullptr);
    bool complete = words != nullptr;
    StringCache *strings = binding->record->strings;
    for (int i = 0; complete && i < argc; i++) {
	/* The command name and constant arguments repeat call after call. */
	bool local = true;
	jstring word = (strings != nullptr)
		? strings->get(env, argv[i], std::strlen(argv[i]), &local)
		: NewJavaString(env, argv[i]);
	if (word == nullptr) {
	    complete = false;
	    break;
	}
	env->SetObjectArrayElement(words, i, word);
	if (local) {
	    env->DeleteLocalRef(word);
	}
    }
    jstring returned = nullptr;
    if (complete) {
	jvalue args[2];
	args[0].i = procId;
	args[1].l = words;
	returned = static_cast<jstring>(env->CallObjectMethodA(target.wrapper(),
		wrapperIds.runProc, args));
    }

    if (env->ExceptionCheck()) {
	jthrowable thrown = env->ExceptionOccurred();
	env->ExceptionClear();
	jstring message = static_cast<jstring>(
		env->CallObjectMethod(thrown, wrapperIds.getMessage));
	if (env->ExceptionCheck()) {
	    env->ExceptionClear();
	    message = nullptr;
	}
	SetResultFromJava(env, interp, message, "error");
	CancelIfExit(env, interp, thrown);
	return TCL_ERROR;
    }
    const char *known;
    std::size_t knownLength;
    if (returned == nullptr) {
	Tcl_ResetResult(interp);
    } else if (strings != nullptr
	    && strings->known(env, returned, &known, &knownLength)) {
	Tcl_SetResult(interp, const_cast<char *>(known), TCL_VOLATILE);
    } else {
	SetResultFromJava(env, interp, returned, "", strings);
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
