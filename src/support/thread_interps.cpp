/*
 * thread_interps.cpp --
 *
 *	The per-thread list of the library's interpreters and the thread
 *	finalisation that follows the last one or the thread's end (see
 *	thread_interps.h).
 */

#include "support/thread_interps.h"

#include <tcl.h>

#include <cstdlib>

#include "support/java_exceptions.h"
#include "support/jni_scoped.h"
#include "support/jvm_thread.h"
#include "support/signal_guard.h"
#include "support/thread_end.h"

namespace bridge {

namespace {

/*
 * OwnedInterp --
 *
 *	One interpreter of ours on this thread, in a list with the newest
 *	first (interpreters are mostly deleted newest first).
 */

struct OwnedInterp {
    void *item;				/* what the bridge knows it by */
    jweak object;			/* its Java object, whose close()
					 * deletes it */
    ThreadInterpDestroyProc *destroy;	/* deletes it without the object */
    OwnedInterp *next;
};

thread_local OwnedInterp *owned = nullptr;
/* Interpreters of ours on the thread: those in owned, plus those that the
 * thread-end hook could not close. */
thread_local long liveInterps = 0;
/* Whether the thread may hold Tcl data that this library made it make. */
thread_local bool usedTcl = false;
/* The procedures to run before the thread's Tcl data is finalised. */
const int MAX_FINALISERS = 4;
thread_local void (*finalisers[MAX_FINALISERS])() = {};
thread_local int finaliserCount = 0;
/* Whether the thread-end hook will run for this thread's current Java
 * thread. */
thread_local bool hookSeen = false;

/* Whether FinalizeThreadData is running its finalisers on this thread. */
thread_local bool finalising = false;

/* Rounds of finalisers in one finalisation; see FinalizeThreadData. */
const int FINALISER_ROUNDS = 4;

/*
 * FinalizeThreadData --
 *
 *	Finalises the calling thread's Tcl data: runs the finalisers, if any
 *	were added, then Tcl_FinalizeThread. The thread may use Tcl again
 *	afterwards.
 *
 *	The finalisers close the thread's channels of ours, whose close calls
 *	Java, and Java may use Tcl there (a line handler converting a value
 *	makes an interpreter): Tcl_FinalizeThread must not run while such an
 *	interpreter lives, so it waits then for the thread's last interpreter
 *	or its end. Finalisers that Java adds in that time (a channel of ours
 *	made there) run too, for a few rounds.
 *
 *	A thread that the library attached to the JVM for one call belongs to
 *	Tcl, which finalises it itself, in the middle of whatever it is doing
 *	now (a write to a channel of ours): it is never finalised here.
 *
 *	Tcl_FinalizeThread crashes in a process in which Tcl's subsystems were
 *	never initialised, as they are not when only the routines that need
 *	no interpreter have run; making one interpreter initialises them, once
 *	for the process.
 */

void
FinalizeThreadData()
{
    if (finalising || AttachedForOneCall()) {
	return;
    }
    static const bool tclInitialised = [] {
	Tcl_DeleteInterp(CreateInterpKeepingSignals());
	return true;
    }();
    (void) tclInitialised;

    finalising = true;
    for (int round = 0; round < FINALISER_ROUNDS && finaliserCount > 0;
	    round++) {
	void (*procs[MAX_FINALISERS])();
	int count = finaliserCount;
	for (int i = 0; i < count; i++) {
	    procs[i] = finalisers[i];
	}
	finaliserCount = 0;
	for (int i = 0; i < count; i++) {
	    procs[i]();
	}
    }
    finalising = false;
    if (liveInterps > 0 || finaliserCount > 0) {
	return;
    }
    Tcl_FinalizeThread();
    usedTcl = false;
}

/*
 * CloseWithJava --
 *
 *	Calls the object's close(). Whatever it throws is reported on standard
 *	error, as the JVM reports an exception that ends a thread, and cleared.
 */

void
CloseWithJava(JNIEnv *env, jobject object)
{
    LocalRef<jclass> cls(env, env->GetObjectClass(object));
    jmethodID close = cls ? env->GetMethodID(cls.get(), "close", "()V")
	    : nullptr;
    if (close != nullptr) {
	env->CallVoidMethod(object, close);
    }
    DescribeAndClearException(env);
}

/*
 * ThreadEnding --
 *
 *	The thread-end hook: closes the interpreters of ours that the ending
 *	thread left open, each through its Java object's close() while that
 *	object lives (so that the Java side closes it as it always does, posted
 *	work and all) and directly once it is gone, then finalises the
 *	thread's Tcl data. An interpreter whose close() left it open is left
 *	as it is, and so is the thread's Tcl data then.
 */

void
ThreadEnding(JNIEnv *env)
{
    /* A thread that the JVM did not make may attach again: a new Java
     * thread, whose end is to be asked for anew. */
    hookSeen = false;
    if (!usedTcl) {
	return;
    }
    LocalRef<jthrowable> pending(env, env->ExceptionOccurred());
    env->ExceptionClear();

    OwnedInterp *stuck = nullptr;
    while (owned != nullptr) {
	OwnedInterp *node = owned;
	LocalRef<jobject> object(env, env->NewLocalRef(node->object));
	if (object) {
	    CloseWithJava(env, object.get());
	} else {
	    node->destroy(env, node->item);
	}
	if (owned == node) {
	    owned = node->next;
	    node->next = stuck;
	    stuck = node;
	}
    }
    owned = stuck;
    if (liveInterps == 0 && usedTcl) {
	FinalizeThreadData();
    }

    if (pending) {
	env->Throw(pending.get());
    }
}

/*
 * HookInstalled --
 *
 *	Returns whether the thread-end hook will run for the calling thread,
 *	asking for it on first need. With an exception pending no JNI call may
 *	be made: false then until a later call can ask.
 */

bool
HookInstalled(JNIEnv *env)
{
    if (!hookSeen && !env->ExceptionCheck()) {
	hookSeen = WatchThreadEnd(env, ThreadEnding);
    }
    return hookSeen;
}

} // namespace

bool
ThreadInterpCreated(JNIEnv *env, void *item, jobject object,
	ThreadInterpDestroyProc *destroy)
{
    HookInstalled(env);
    OwnedInterp *node = static_cast<OwnedInterp *>(
	    std::malloc(sizeof(OwnedInterp)));
    jweak weak = (node != nullptr) ? env->NewWeakGlobalRef(object) : nullptr;
    if (weak == nullptr) {
	std::free(node);
	if (!env->ExceptionCheck()) {
	    ThrowJava(env, JavaException::OUT_OF_MEMORY,
		    "no memory to record a Tcl interpreter");
	}
	return false;
    }
    node->item = item;
    node->object = weak;
    node->destroy = destroy;
    node->next = owned;
    owned = node;
    liveInterps++;
    usedTcl = true;
    return true;
}

void
ThreadInterpDeleted(JNIEnv *env, void *item)
{
    for (OwnedInterp **link = &owned; *link != nullptr;
	    link = &(*link)->next) {
	OwnedInterp *node = *link;
	if (node->item == item) {
	    *link = node->next;
	    env->DeleteWeakGlobalRef(node->object);
	    std::free(node);
	    break;
	}
    }
    if (liveInterps > 0 && --liveInterps == 0) {
	FinalizeThreadData();
    }
}

void
ThreadUsedTcl(JNIEnv *env)
{
    if (liveInterps > 0) {
	return;
    }
    usedTcl = true;
    if (!HookInstalled(env)) {
	FinalizeThreadData();
    }
}

bool
AtThreadFinalize(void (*proc)())
{
    for (int i = 0; i < finaliserCount; i++) {
	if (finalisers[i] == proc) {
	    return true;
	}
    }
    if (finaliserCount == MAX_FINALISERS) {
	return false;
    }
    finalisers[finaliserCount++] = proc;
    return true;
}

} // namespace bridge
