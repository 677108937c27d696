/*
 * commands.cpp --
 *
 *	Java-implemented commands: registerProc1, unregisterProc1,
 *	JavaCommandProc, the object command procedure that hands a command's
 *	words to NativeTclWrapper.runProc, and JavaCommandDeleteProc, which
 *	releases a command's binding whenever Tcl deletes the command.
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
 *	True. False when the JVM cannot supply the text (it is more bytes
 *	than Tcl takes, or no memory is left): the result is then the JVM's
 *	message, and its exception is cleared, for the command to fail in Tcl
 *	instead of answering a shortened or empty text.
 *
 * Side effects:
 *	Sets the interpreter result (Tcl copies the text). With a string
 *	cache, the text is noted there, so that the same string answered
 *	again is not read again.
 *
 *----------------------------------------------------------------------
 */

bool
SetResultFromJava(JNIEnv *env, Tcl_Interp *interp, jstring text,
	const char *what, const char *fallback, StringCache *strings = nullptr)
{
    if (text == nullptr) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj(fallback, -1));
	return true;
    }
    UtfChars bytes(env, text, what);
    if (!bytes) {
	jthrowable failure = env->ExceptionOccurred();
	env->ExceptionClear();
	jstring message = (failure == nullptr) ? nullptr : static_cast<jstring>(
		env->CallObjectMethod(failure, wrapperIds.getMessage));
	if (env->ExceptionCheck()) {
	    env->ExceptionClear();
	    message = nullptr;
	}
	UtfChars messageBytes(env, message, "message");
	env->ExceptionClear();
	Tcl_SetObjResult(interp, Tcl_NewStringObj(messageBytes
		? messageBytes.get() : "cannot take the text of a Java string",
		-1));
	return false;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(bytes.get(),
	    static_cast<int>(bytes.length())));
    if (strings != nullptr) {
	strings->note(env, text, bytes.get(), bytes.length());
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * KnownAnswer --
 *
 *	The value of a Java command's answer whose text the string cache
 *	knew: a command that answers the same string call after call (a
 *	constant, or one of its own words) gets one shared value as its
 *	result each time, instead of a new copy of the text.
 *
 * Results:
 *	The record's answer value, holding the length bytes at text.
 *
 * Side effects:
 *	When the record's value holds another text, it is let go of and a
 *	new one made and kept.
 *
 *----------------------------------------------------------------------
 */

Tcl_Obj *
KnownAnswer(InterpRecord *record, const char *text, std::size_t length)
{
    Tcl_Obj *answer = record->answer;
    if (answer != nullptr) {
	int held;
	const char *bytes = Tcl_GetStringFromObj(answer, &held);
	if (static_cast<std::size_t>(held) == length
		&& std::memcmp(bytes, text, length) == 0) {
	    return answer;
	}
	Tcl_DecrRefCount(answer);
    }
    answer = Tcl_NewStringObj(text, static_cast<int>(length));
    Tcl_IncrRefCount(answer);
    record->answer = answer;
    return answer;
}

/*
 *----------------------------------------------------------------------
 *
 * SetErrorCodeFromJava --
 *
 *	Gives a failed Java command the error code that its exception
 *	carries: the Java class sees to it that every exception reaching
 *	Tcl from a command is a TclException whose errorCode() is a Tcl
 *	list (JAVA, the exception's class and message, or one the command
 *	chose).
 *
 * Results:
 *	None. An exception that is no TclException, or whose errorCode() is
 *	null or cannot be read, leaves Tcl's default (NONE).
 *
 * Side effects:
 *	Sets the interpreter's error code. The first call looks the class
 *	up and keeps it as a weak global reference for the process.
 *
 *----------------------------------------------------------------------
 */

void
SetErrorCodeFromJava(JNIEnv *env, Tcl_Interp *interp, jthrowable thrown)
{
    static jmethodID errorCode = nullptr;
    static const jclass tclExceptionClass = [env] {
	jclass cls = env->FindClass("com/korval/tcl/interpreter/TclException");
	if (cls == nullptr) {
	    env->ExceptionClear();
	    return static_cast<jclass>(nullptr);
	}
	errorCode = env->GetMethodID(cls, "errorCode", "()Ljava/lang/String;");
	if (errorCode == nullptr) {
	    env->ExceptionClear();
	    env->DeleteLocalRef(cls);
	    return static_cast<jclass>(nullptr);
	}
	jclass global = static_cast<jclass>(env->NewWeakGlobalRef(cls));
	env->DeleteLocalRef(cls);
	return global;
    }();
    if (tclExceptionClass == nullptr || thrown == nullptr
	    || !env->IsInstanceOf(thrown, tclExceptionClass)) {
	return;
    }
    jstring code = static_cast<jstring>(env->CallObjectMethod(thrown, errorCode));
    if (env->ExceptionCheck()) {
	env->ExceptionClear();
	return;
    }
    if (code == nullptr) {
	return;
    }
    {
	UtfChars bytes(env, code, "the error code");
	if (!bytes) {
	    env->ExceptionClear();
	} else {
	    Tcl_SetObjErrorCode(interp, Tcl_NewStringObj(bytes.get(),
		    static_cast<int>(bytes.length())));
	}
    }
    env->DeleteLocalRef(code);
}

/*
 *----------------------------------------------------------------------
 *
 * JavaCommandProc --
 *
 *	The command procedure of every Java-implemented command: calls
 *	runProc(procId, words) on the wrapper, words being the command's
 *	words with the command name as invoked first, each with its whole
 *	text (read with its length, so a raw zero byte does not end it).
 *
 * Results:
 *	TCL_OK with the returned text as the result (empty for null), or
 *	TCL_ERROR with the message of the exception that runProc threw
 *	("error" when it has none) as the result and the error code it
 *	carries (see SetErrorCodeFromJava), or with the reason why the
 *	answer cannot be Tcl's result (more bytes than Tcl takes); a
 *	TclExitException also cancels the interpreter's evaluations (see
 *	CancelIfExit).
 *
 * Side effects:
 *	Whatever the Java command does, which may include deleting this very
 *	command (through unregisterProc1 or a script's rename, releasing the
 *	binding) or evaluating scripts in the interpreter: neither the binding
 *	nor the record is read once Java has been called. The record itself,
 *	taken before, is still used for the answer (its string cache and
 *	answer value) and to let go of long words (its word arrays): a record
 *	is never deleted while one of its callbacks runs (the Java class
 *	refuses to close from inside one).
 *
 *----------------------------------------------------------------------
 */

int
JavaCommandProc(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    ProcBinding *binding = static_cast<ProcBinding *>(clientData);
    if (binding->record == nullptr) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj(
		"the Java command's interpreter is being deleted", -1));
	return TCL_ERROR;
    }
    jint procId = binding->procId;
    CallbackTarget target(binding->record);
    if (!target.ok()) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj(
		"Java is not reachable from this thread", -1));
	return TCL_ERROR;
    }
    JNIEnv *env = target.env();
    /* An event of this interpreter serviced by another wrapper's call. */
    bool outsideEntryCall = binding->record->wrapper == nullptr;

    /*
     * The call runs in a local frame of its own: the frame takes a new
     * array of words, the answer and an exception with its message when it
     * is popped, so the callback leaves no reference behind in the entry
     * call that is running. The words (see words.h) are declared after the
     * frame, so that they let go of long words before it is popped.
     */
    LocalFrame frame(env, JNI_LOCAL_FRAME);
    if (!frame.ok()) {
	env->ExceptionClear();
	Tcl_SetObjResult(interp, Tcl_NewStringObj(
		"no memory to call the Java command", -1));
	return TCL_ERROR;
    }
    InterpRecord *record = binding->record;
    StringCache *strings = record->strings;
    CommandWords words(env, record, objc, objv);
    jstring returned = nullptr;
    if (words.get() != nullptr) {
	jvalue args[2];
	args[0].i = procId;
	args[1].l = words.get();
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
	SetResultFromJava(env, interp, message, "the Java command's message",
		"error");
	SetErrorCodeFromJava(env, interp, thrown);
	CancelIfExit(env, interp, thrown, outsideEntryCall);
	return TCL_ERROR;
    }
    const char *known;
    std::size_t knownLength;
    if (returned == nullptr) {
	Tcl_ResetResult(interp);
    } else if (strings != nullptr
	    && strings->known(env, returned, &known, &knownLength)) {
	Tcl_SetObjResult(interp, KnownAnswer(record, known, knownLength));
    } else if (!SetResultFromJava(env, interp, returned,
	    "the Java command's answer", "", strings)) {
	return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * JavaCommandDeleteProc --
 *
 *	Called by Tcl whenever it deletes a Java-implemented command: by
 *	unregisterProc1, a script's rename to {} or a namespace's deletion,
 *	replacement by another command of the same name, or the deletion of
 *	the interpreter.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Unlinks the binding from its record and releases it. While the
 *	record lives, tells the Java side that the registration has ended,
 *	by commandDeleted(procId) when the class has that method, so that it
 *	lets go of the Java command; a record being deleted has detached its
 *	bindings first, and Java is not called for them.
 *
 *----------------------------------------------------------------------
 */

void
JavaCommandDeleteProc(ClientData clientData)
{
    ProcBinding *binding = static_cast<ProcBinding *>(clientData);
    InterpRecord *record = binding->record;
    if (record != nullptr) {
	if (binding->prev != nullptr) {
	    binding->prev->next = binding->next;
	} else {
	    record->procs = binding->next;
	}
	if (binding->next != nullptr) {
	    binding->next->prev = binding->prev;
	}
	if (wrapperIds.commandDeleted != nullptr) {
	    CallbackTarget target(record);
	    if (target.ok() && !target.env()->ExceptionCheck()) {
		JNIEnv *env = target.env();
		jvalue args[1];
		args[0].i = binding->procId;
		env->CallVoidMethodA(target.wrapper(),
			wrapperIds.commandDeleted, args);
		env->ExceptionClear();
	    }
	}
    }
    std::free(binding);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * DetachCommandBindings --
 *
 *	Cuts every binding of a record that is about to go loose from it.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Empties the record's procs list. The bindings stay the client data of
 *	their commands; Tcl releases each, through JavaCommandDeleteProc,
 *	when it deletes the command, without reaching the record or Java.
 *
 *----------------------------------------------------------------------
 */

void
DetachCommandBindings(InterpRecord *record)
{
    for (ProcBinding *binding = record->procs; binding != nullptr;
	    binding = binding->next) {
	binding->record = nullptr;
    }
    record->procs = nullptr;
}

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
 *	for a null name, IllegalArgumentException for one longer than Tcl
 *	takes, NoSuchMethodError when the class has no runProc; nothing is
 *	registered then, nor when no memory is left for the binding.
 *
 * Side effects:
 *	Puts a new binding at the head of the record's list, in constant time.
 *	The binding of a Java command that the new one replaces is released
 *	by Tcl's deletion of that command.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_registerProc1(JNIEnv *env,
	jobject wrapper, jstring name, jint procId)
{
    EntryCall call(env, wrapper);
    RequiredString nameBytes(call, name, "name");
    if (!call || !RequireCallback(env, wrapperIds.runProc,
	    "runProc(int, String[])", "registerProc1")) {
	return;
    }
    InterpRecord *record = call.record();

    ProcBinding *binding = static_cast<ProcBinding *>(
	    std::malloc(sizeof(ProcBinding)));
    if (binding == nullptr) {
	return;
    }
    binding->record = record;
    binding->procId = procId;
    binding->prev = nullptr;
    binding->next = record->procs;
    if (record->procs != nullptr) {
	record->procs->prev = binding;
    }
    record->procs = binding;
    Tcl_CreateObjCommand(record->interp, nameBytes.get(), JavaCommandProc,
	    binding, JavaCommandDeleteProc);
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
 *	When the command is a Java command, JavaCommandDeleteProc releases its
 *	binding. Safe from inside that very command: its procedure reads the
 *	binding only before it calls Java.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_unregisterProc1(JNIEnv *env,
	jobject wrapper, jstring name)
{
    EntryCall call(env, wrapper);
    RequiredString nameBytes(call, name, "name");
    if (!call) {
	return;
    }
    Tcl_DeleteCommand(call.record()->interp, nameBytes.get());
}
