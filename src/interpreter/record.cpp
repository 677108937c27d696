/*
 * record.cpp --
 *
 *	The interpreter record: its creation and deletion, the entry sequence
 *	that every interpreter entry point begins with, and the choice of JNI
 *	environment and wrapper reference for callbacks.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/child_limits.h"
#include "interpreter/exit_guard.h"
#include "interpreter/interp_bridge.h"
#include "interpreter/script_memo.h"
#include "interpreter/stack_guard.h"
#include "interpreter/stops.h"
#include "support/java_exceptions.h"
#include "support/pointer_field.h"
#include "support/signal_guard.h"
#include "support/thread_interps.h"

#include <cstdlib>
#include <new>

namespace bridge {

/*
 *----------------------------------------------------------------------
 *
 * fetchInterpRecord --
 *
 *	Reads the record of a wrapper and makes the call its running entry
 *	call.
 *
 * Results:
 *	The record, or null with an IllegalStateException pending when the
 *	wrapper has none. The values the record held before are handed back
 *	through savedEnv and savedWrapper.
 *
 * Side effects:
 *	Stores env and wrapper into the record.
 *
 *----------------------------------------------------------------------
 */

InterpRecord *
fetchInterpRecord(JNIEnv *env, jobject wrapper, JNIEnv **savedEnv,
	jobject *savedWrapper)
{
    InterpRecord *record = GetPointerField<InterpRecord>(env, wrapper,
	    wrapperIds.interpreterPointer);
    if (record == nullptr) {
	throwIllegalState(env);
	return nullptr;
    }
    *savedEnv = record->env;
    *savedWrapper = record->wrapper;
    record->env = env;
    record->wrapper = wrapper;
    return record;
}

/*
 *----------------------------------------------------------------------
 *
 * CallbackTarget --
 *
 *	Picks the environment and wrapper reference with which a callback of
 *	the record calls Java: those of the record's running entry call, or
 *	else the current thread's environment and a local reference to the
 *	record's wrapper, which the destructor deletes.
 *
 *----------------------------------------------------------------------
 */

CallbackTarget::CallbackTarget(InterpRecord *record)
{
    if (record->wrapper != nullptr) {
	env_ = record->env;
	wrapper_ = record->wrapper;
	return;
    }
    void *env = nullptr;
    if (record->vm == nullptr
	    || record->vm->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK) {
	return;
    }
    env_ = static_cast<JNIEnv *>(env);
    wrapper_ = env_->NewLocalRef(record->wrapperRef);
    ownsLocal_ = wrapper_ != nullptr;
}

CallbackTarget::~CallbackTarget()
{
    if (ownsLocal_) {
	env_->DeleteLocalRef(wrapper_);
    }
}

namespace {

/*
 *----------------------------------------------------------------------
 *
 * DestroyRecord --
 *
 *	Deletes a record's interpreter and releases the record: for
 *	deleteInterpreter0, and at the end of the record's thread when its
 *	wrapper was collected without being closed.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Deletes the record's cancel handler, removes its event source and
 *	queued events, deletes the
 *	interpreter (Tcl removes its commands, trace and ordinary channels
 *	with it, and frees the detached ProcBindings as it deletes their
 *	commands) and releases the record. After the
 *	thread's last interpreter of this library, the thread's Tcl data is
 *	finalised.
 *
 *----------------------------------------------------------------------
 */

void
DestroyRecord(JNIEnv *env, void *item)
{
    InterpRecord *record = static_cast<InterpRecord *>(item);
    DeleteRecordStop(record);
    ForgetRecordEvents(record);
    DetachCommandBindings(record);
    if (record->answer != nullptr) {
	Tcl_DecrRefCount(record->answer);
	record->answer = nullptr;
    }
    if (record->interp != nullptr) {
	Tcl_DeleteInterp(record->interp);
	record->interp = nullptr;
    }
    if (record->wrapperRef != nullptr) {
	env->DeleteWeakGlobalRef(record->wrapperRef);
    }
    if (record->strings != nullptr) {
	record->strings->clear(env);
	delete record->strings;
    }
    if (record->words != nullptr) {
	record->words->clear(env);
	delete record->words;
    }
    if (record->scripts != nullptr) {
	record->scripts->clear(env);
	delete record->scripts;
    }
    ThreadInterpDeleted(env, record);
    std::free(record);
}

} // namespace

} // namespace bridge

using namespace bridge;


/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_createInterpreter0 --
 *
 *	Creates a plain Tcl interpreter on the calling thread and a record for
 *	it, and stores the record's address and the thread's Tcl id in the
 *	wrapper's interpreterPointer and tclThreadPointer fields.
 *
 * Results:
 *	None. When no memory is left for the record, the interpreter is deleted
 *	again and an OutOfMemoryError is pending.
 *
 * Side effects:
 *	The wrapper's earlier record, if any, is not looked at. The exit
 *	guards are set up for the interpreter (see exit_guard.h).
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_createInterpreter0(
	JNIEnv *env, jobject wrapper)
{
    Tcl_Interp *interp = CreateInterpKeepingSignals();
    FitRecursionLimit(interp);
    AddChildLimitCommand(interp);

    InterpRecord *record = static_cast<InterpRecord *>(
	    std::calloc(1, sizeof(InterpRecord)));
    jweak wrapperRef = env->NewWeakGlobalRef(wrapper);
    if (record == nullptr || wrapperRef == nullptr
	    || !ThreadInterpCreated(env, record, wrapper, DestroyRecord)) {
	std::free(record);
	if (wrapperRef != nullptr) {
	    env->DeleteWeakGlobalRef(wrapperRef);
	}
	Tcl_DeleteInterp(interp);
	ThreadUsedTcl(env);
	if (!env->ExceptionCheck()) {
	    ThrowJava(env, JavaException::OUT_OF_MEMORY,
		    "no memory for a Tcl interpreter record");
	}
	return;
    }
    record->env = env;
    record->wrapper = wrapper;
    record->interp = interp;
    record->thread = Tcl_GetCurrentThread();
    env->GetJavaVM(&record->vm);
    record->wrapperRef = wrapperRef;
    record->strings = new (std::nothrow) StringCache();
    record->words = new (std::nothrow) WordArrays();
    record->scripts = new (std::nothrow) ScriptMemo();
    CreateRecordStop(record);
    GuardInterpExits(env, interp);

    SetPointerField(env, wrapper, wrapperIds.interpreterPointer, record);
    SetPointerField(env, wrapper, wrapperIds.tclThreadPointer, record->thread);

    /* The wrapper reference is this call's; it ends when the call does. */
    record->env = nullptr;
    record->wrapper = nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_deleteInterpreter0 --
 *
 *	Deletes the wrapper's interpreter and releases its record. Quiet when
 *	the wrapper has none.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Removes the record's event source and queued events, deletes the
 *	interpreter (Tcl removes its commands, releasing their bindings, its
 *	trace and its ordinary channels with it), releases the record, and sets
 *	interpreterPointer to 0 so that later calls find no record. After the
 *	thread's last interpreter of this library, the thread's Tcl data is
 *	finalised.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_deleteInterpreter0(
	JNIEnv *env, jobject wrapper)
{
    InterpRecord *record = GetPointerField<InterpRecord>(env, wrapper,
	    wrapperIds.interpreterPointer);
    if (record == nullptr) {
	return;
    }
    SetPointerField(env, wrapper, wrapperIds.interpreterPointer, nullptr);

    DestroyRecord(env, record);
}
