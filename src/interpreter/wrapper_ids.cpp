/*
 * wrapper_ids.cpp --
 *
 *	The contract with the Java class NativeTclWrapper: the identifier cache
 *	(WrapperIds) filled by initIds0, and throwIllegalState, the subsystem's
 *	one report of misuse.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/interp_bridge.h"
#include "support/java_exceptions.h"
#include "support/tcl_panic.h"

namespace bridge {

WrapperIds wrapperIds;

/*
 *----------------------------------------------------------------------
 *
 * throwIllegalState --
 *
 *	Raises a new java.lang.IllegalStateException without a message.
 *
 * Results:
 *	None; the exception is pending when the caller returns to Java.
 *
 *----------------------------------------------------------------------
 */

void
throwIllegalState(JNIEnv *env)
{
    ThrowJava(env, JavaException::ILLEGAL_STATE, nullptr);
}

/*
 *----------------------------------------------------------------------
 *
 * RequireCallback --
 *
 *	Checks that initIds0 found a callback method an entry point is about
 *	to use.
 *
 * Results:
 *	True when it did; false with a NoSuchMethodError pending that names
 *	the method and the entry point.
 *
 *----------------------------------------------------------------------
 */

bool
RequireCallback(JNIEnv *env, jmethodID id, const char *method,
	const char *entryPoint)
{
    if (id != nullptr) {
	return true;
    }
    ThrowJava(env, JavaException::NO_SUCH_METHOD, "the class that initialised"
	    " the library has no method %s, which %s needs", method, entryPoint);
    return false;
}

namespace {

/*
 * Looks up a method and, when it is missing, clears the lookup's exception
 * and records that one of the lookups of the first group failed.
 */

jmethodID
OptionalMethod(JNIEnv *env, jclass cls, const char *name, const char *sig,
	bool isStatic, bool *failed)
{
    jmethodID id = isStatic ? env->GetStaticMethodID(cls, name, sig)
	    : env->GetMethodID(cls, name, sig);
    if (env->ExceptionCheck()) {
	env->ExceptionClear();
	*failed = true;
	return nullptr;
    }
    return id;
}

/*
 * Looks up a method that the library calls only when the class declares it,
 * beyond the members it must or may have. Called with no exception pending.
 * A missing method leaves null and no exception; only the NoSuchMethodError
 * of this lookup is cleared, so an exception of another kind (the JVM out of
 * memory) stays pending for the caller to return with.
 */

jmethodID
ExtraMethod(JNIEnv *env, jclass cls, const char *name, const char *sig,
	bool isStatic)
{
    jmethodID id = isStatic ? env->GetStaticMethodID(cls, name, sig)
	    : env->GetMethodID(cls, name, sig);
    jthrowable thrown = env->ExceptionOccurred();
    if (thrown == nullptr) {
	return id;
    }
    env->ExceptionClear();
    jclass missing = env->FindClass("java/lang/NoSuchMethodError");
    bool isMissing = missing != nullptr && env->IsInstanceOf(thrown, missing);
    if (missing == nullptr) {
	env->ExceptionClear();
    } else {
	env->DeleteLocalRef(missing);
    }
    if (!isMissing) {
	env->Throw(thrown);
    }
    env->DeleteLocalRef(thrown);
    return nullptr;
}

} // namespace

} // namespace bridge

using namespace bridge;

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_initIds0 --
 *
 *	Fills wrapperIds from the class it is called on. The String class and
 *	the methods printOutput, createResult, runProc and runEvent may be
 *	missing: a failed lookup among them is cleared, leaves that identifier
 *	null and makes runEvent null as well, so that the class's queued events
 *	reach no Java code. The entry points that would call a missing
 *	createResult or runProc refuse instead (see RequireCallback).
 *	Then come methods that a class may add, channelClosed (static, (I)V),
 *	commandDeleted ((I)V) and commandLook ((I)J): the library reports a
 *	channel's close and a Java command's deletion through the first two
 *	when they are there, and not at all otherwise, and asks commandLook
 *	for the next command limit (stops.cpp); a missing one raises nothing. traceCommand,
 *	Throwable.getMessage and the three fields are required: the first of
 *	them that is missing ends the call with the JVM's NoSuchMethodError or
 *	NoSuchFieldError pending.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Writes wrapperIds. Gives Tcl the library's panic procedure, which
 *	names the cause when Tcl aborts the process.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_initIds0(JNIEnv *env,
	jclass cls)
{
    WrapperIds &ids = wrapperIds;
    bool failed = false;

    InstallPanicProc();

    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) {
	env->ExceptionClear();
	failed = true;
    } else {
	ids.stringClass = static_cast<jclass>(env->NewWeakGlobalRef(stringClass));
	env->DeleteLocalRef(stringClass);
    }
    ids.printOutput = OptionalMethod(env, cls, "printOutput",
	    "(ILjava/lang/String;)V", true, &failed);
    ids.createResult = OptionalMethod(env, cls, "createResult",
	    "(ILjava/lang/String;[Ljava/lang/String;)"
	    "Lcom/korval/tcl/interpreter/NativeTclWrapper$TclResult;",
	    false, &failed);
    ids.runProc = OptionalMethod(env, cls, "runProc",
	    "(I[Ljava/lang/String;)Ljava/lang/String;", false, &failed);
    ids.runEvent = OptionalMethod(env, cls, "runEvent", "(I)V", false, &failed);
    if (failed) {
	ids.runEvent = nullptr;
    }

    /* No exception is pending here: each failed lookup above was cleared. */
    ids.channelClosed = ExtraMethod(env, cls, "channelClosed", "(I)V", true);
    if (!env->ExceptionCheck()) {
	ids.commandDeleted = ExtraMethod(env, cls, "commandDeleted", "(I)V",
		false);
    }
    if (!env->ExceptionCheck()) {
	ids.commandLook = ExtraMethod(env, cls, "commandLook", "(I)J", false);
    }
    if (env->ExceptionCheck()) {
	return;
    }

    ids.traceCommand = env->GetMethodID(cls, "traceCommand",
	    "(ILjava/lang/String;[Ljava/lang/String;)V");
    if (ids.traceCommand == nullptr) {
	return;
    }
    jclass throwable = env->FindClass("java/lang/Throwable");
    if (throwable == nullptr) {
	return;
    }
    ids.getMessage = env->GetMethodID(throwable, "getMessage",
	    "()Ljava/lang/String;");
    env->DeleteLocalRef(throwable);
    if (ids.getMessage == nullptr) {
	return;
    }
    ids.interpreterPointer = env->GetFieldID(cls, "interpreterPointer", "J");
    if (ids.interpreterPointer == nullptr) {
	return;
    }
    ids.tclThreadPointer = env->GetFieldID(cls, "tclThreadPointer", "J");
    if (ids.tclThreadPointer == nullptr) {
	return;
    }
    ids.resultString = env->GetFieldID(cls, "resultString",
	    "Ljava/lang/String;");
}
