/*
 * interp_bridge.h --
 *
 *	Declarations shared by the interpreter bridge: the process-wide cache of
 *	JNI identifiers of NativeTclWrapper (WrapperIds), the per-interpreter
 *	record (InterpRecord), the binding of one Java-implemented command
 *	(ProcBinding), and the entry sequence every interpreter entry point
 *	begins with.
 */

#ifndef BRIDGE_INTERPRETER_INTERP_BRIDGE_H
#define BRIDGE_INTERPRETER_INTERP_BRIDGE_H

#include <jni.h>
#include <tcl.h>

#include "interpreter/words.h"
#include "support/java_text.h"
#include "support/string_cache.h"

/*
 * Clears an interpreter's script cancellation once no evaluation of it is in
 * progress (or at once with force). Exported by the Tcl library, declared
 * only among its internals. A cancellation with -unwind (the replacement
 * exit uses one) is otherwise never cleared when the evaluation that it
 * unwound returns to the embedder, and would cancel every later one.
 */
extern "C" int TclResetCancellation(Tcl_Interp *interp, int force);

namespace bridge {

/*
 * Capacity of the local-reference frame in which Java commands and the trace
 * call Java.
 */
const jint JNI_LOCAL_FRAME = 16;

/*
 * WrapperIds --
 *
 *	Identifiers of the NativeTclWrapper class and of java.lang classes,
 *	written once by initIds0 and only read afterwards. A member whose lookup
 *	failed stays null. Nothing ever releases them.
 */

struct WrapperIds {
    jclass stringClass;		/* weak global: element class of String[] */
    jmethodID printOutput;	/* static (ILjava/lang/String;)V */
    jmethodID createResult;	/* (ILjava/lang/String;[Ljava/lang/String;)TclResult */
    jmethodID runProc;		/* (I[Ljava/lang/String;)Ljava/lang/String; */
    jmethodID runEvent;		/* (I)V, or null: queued events are dropped */
    jmethodID traceCommand;	/* (ILjava/lang/String;[Ljava/lang/String;)V */
    jmethodID channelClosed;	/* static (I)V, or null: closes unreported */
    jmethodID commandDeleted;	/* (I)V, or null: deletions unreported */
    jmethodID commandLook;	/* (I)J, or null: no command limit */
    jmethodID getMessage;	/* Throwable.getMessage()Ljava/lang/String; */
    jfieldID interpreterPointer;	/* J */
    jfieldID tclThreadPointer;	/* J */
    jfieldID resultString;	/* Ljava/lang/String; looked up, never used */
};

extern WrapperIds wrapperIds;

struct ProcBinding;
class ScriptMemo;

/*
 * InterpRecord --
 *
 *	One per NativeTclWrapper that has an interpreter; its address lives in
 *	the object's interpreterPointer field. The record owns the interpreter
 *	and lists the ProcBindings of its Java commands.
 *
 *	env and wrapper are those of the entry call of this record that is
 *	running on the interpreter's thread, or null outside any entry call:
 *	each entry call stores its own and puts back the outer call's when it
 *	returns (see EntryCall), so callbacks always find a live reference.
 */

struct InterpRecord {
    JNIEnv *env;		/* environment of the running entry call */
    jobject wrapper;		/* wrapper reference of the running entry call */
    Tcl_Interp *interp;		/* the interpreter; null once deleted */
    Tcl_ThreadId thread;	/* the thread that created the interpreter */
    int waitMillis;		/* limit of the latest positive-limit
				 * doOneEvent0; non-zero once the event
				 * source is registered */
    Tcl_Time waitStart;		/* when that wait began */
    int timedOut;		/* 1 once a TimeoutEvent of the record was
				 * serviced during the current wait */
    Tcl_Trace trace;		/* the one command trace, or null */
    ProcBinding *procs;		/* Java-implemented commands, the latest
				 * registered first */
    JavaVM *vm;			/* for the environment of the current thread */
    jweak wrapperRef;		/* the wrapper, valid from creation to
				 * deletion: reaches Java from callbacks that
				 * run outside this record's entry calls */
    int waiting;		/* 1 while a positive-limit doOneEvent0 of
				 * this record is inside Tcl_DoOneEvent */
    int timeoutQueued;		/* 1 once the current wait queued its
				 * TimeoutEvent */
    StringCache *strings;	/* Java strings of short texts that the
				 * record's callbacks and results hand to
				 * Java again and again; may be null */
    WordArrays *words;		/* the String[] arrays that the record's
				 * Java commands and trace hand to Java,
				 * kept for reuse; may be null */
    Tcl_Obj *answer;		/* a reference to the value of the text
				 * that a Java command answered last with a
				 * string the cache knew, made the result
				 * again while that text repeats; or null */
    ScriptMemo *scripts;	/* the bytes of the script Java evaluates
				 * again and again; may be null */
    Tcl_AsyncHandler stop;	/* marked by another thread to unwind the
				 * evaluations (stops.h); may be null */
    int limitHandlers;		/* 1 once the command limit's handlers are
				 * registered (stops.cpp) */
    int ticking;		/* 1 while the time limit ticks for the
				 * command limit */
};

/*
 * ProcBinding --
 *
 *	The client data of one Java-implemented command. It lives as long as
 *	its Tcl command: Tcl's delete callback for the command unlinks it from
 *	the record's procs list and releases it, however the command goes.
 */

struct ProcBinding {
    InterpRecord *record;	/* the record the command belongs to; null
				 * once the record is being deleted */
    jint procId;		/* the number passed to runProc */
    ProcBinding *next;		/* next binding in the list, or null */
    ProcBinding *prev;		/* previous binding, or null at the head */
};

/*
 * Raises java.lang.IllegalStateException without a message (through
 * ThrowJava); the caller returns to Java at once with its neutral result.
 */
void throwIllegalState(JNIEnv *env);

/*
 * Returns true when the identifier of a callback method was found by
 * initIds0. Otherwise raises NoSuchMethodError naming the method and the
 * entry point that needs it, and returns false: the caller returns to Java
 * at once, before Tcl is reached, instead of calling Java through a missing
 * identifier (which the JVM answers by aborting).
 */
bool RequireCallback(JNIEnv *env, jmethodID id, const char *method,
	const char *entryPoint);

/*
 * Reads the wrapper's record. None: raises IllegalStateException and
 * returns null. Otherwise hands back the env and wrapper the record held
 * (through savedEnv and savedWrapper), stores the call's own into it and
 * returns it. Entry points use it through EntryCall, which puts the previous
 * values back when the call ends.
 */
InterpRecord *fetchInterpRecord(JNIEnv *env, jobject wrapper,
	JNIEnv **savedEnv, jobject *savedWrapper);

/*
 * EntryCall --
 *
 *	The entry sequence of an interpreter entry point as a scope: runs
 *	fetchInterpRecord at construction and, at destruction, restores the
 *	env and wrapper that the record held before, so an entry call made
 *	from inside a callback leaves the outer call's values in place. An
 *	entry call that ends while no evaluation of the interpreter is in
 *	progress also clears a script cancellation left over from it.
 *
 *	As an EntryCheck it is good while there is a record and every
 *	argument taken through it (RequiredString) was good:
 *
 *	    EntryCall call(env, wrapper);
 *	    RequiredString name(call, jname, "name");
 *	    if (!call) return;
 *	    ... call.record() ...
 */

class EntryCall : public EntryCheck {
public:
    EntryCall(JNIEnv *env, jobject wrapper)
	: EntryCheck(env),
	  record_(fetchInterpRecord(env, wrapper, &savedEnv_, &savedWrapper_)) {
	if (record_ == nullptr) {
	    fail();
	}
    }
    ~EntryCall() {
	if (record_ != nullptr) {
	    if (record_->interp != nullptr) {
		/* Only when no evaluation of the interpreter is in progress:
		 * an inner call leaves an unwinding to go on outwards. */
		TclResetCancellation(record_->interp, 0);
	    }
	    record_->env = savedEnv_;
	    record_->wrapper = savedWrapper_;
	}
    }
    EntryCall(const EntryCall &) = delete;
    EntryCall &operator=(const EntryCall &) = delete;

    InterpRecord *record() const { return record_; }

private:
    JNIEnv *savedEnv_ = nullptr;
    jobject savedWrapper_ = nullptr;
    InterpRecord *record_;
};

/*
 * CallbackTarget --
 *
 *	Where a Tcl callback of a record calls Java: the running entry call's
 *	env and wrapper when one of the record's entry calls is running,
 *	otherwise the current thread's environment and a local reference made
 *	from the record's wrapperRef (deleted at destruction). ok() is false
 *	when neither is to be had (a thread the JVM does not know, or a wrapper
 *	already collected): the callback then skips Java.
 */

class CallbackTarget {
public:
    explicit CallbackTarget(InterpRecord *record);
    ~CallbackTarget();
    CallbackTarget(const CallbackTarget &) = delete;
    CallbackTarget &operator=(const CallbackTarget &) = delete;

    bool ok() const { return env_ != nullptr && wrapper_ != nullptr; }
    JNIEnv *env() const { return env_; }
    jobject wrapper() const { return wrapper_; }

private:
    JNIEnv *env_ = nullptr;
    jobject wrapper_ = nullptr;
    bool ownsLocal_ = false;
};

/*
 * Per-concern clean-up that deleteInterpreter0 runs before the interpreter
 * goes: the record's event source and its events still queued; the bindings
 * of its Java commands, cut loose from the record (Tcl releases each when it
 * deletes the command with the interpreter).
 */
void ForgetRecordEvents(InterpRecord *record);
void DetachCommandBindings(InterpRecord *record);

} // namespace bridge

#endif /* BRIDGE_INTERPRETER_INTERP_BRIDGE_H */
