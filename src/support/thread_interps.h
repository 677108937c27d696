/*
 * thread_interps.h --
 *
 *	The Tcl interpreters that this library has made on each thread, for
 *	both bridges together, and the end of the thread's Tcl data.
 *
 *	Tcl keeps a notifier record per thread in a process-wide list keyed by
 *	thread id, removed only by Tcl_FinalizeThread on that thread. A thread
 *	that ends without it spoils its id: the next thread that gets the same
 *	id (ids are reused all the time) finds the dead record in place of its
 *	own, and events queued to it from other threads land there and are
 *	lost. Tcl's other per-thread data (some 30 KB) is lost with it.
 *
 *	So the thread's Tcl data is finalised when its last interpreter of ours
 *	is deleted, and, for a thread that ends with interpreters still open or
 *	that used Tcl without one (the static list and script routines), as it
 *	ends: a JVMTI ThreadEnd hook runs on the ending thread while it is
 *	still a Java thread, closes the interpreters still registered here
 *	(through the Java object's own close(), or directly once the object is
 *	gone) and finalises. Without JVMTI (a JVM that offers none) the static
 *	routines finalise after each call instead, which is slower, and
 *	interpreters left open at a thread's end stay as they are.
 */

#ifndef BRIDGE_SUPPORT_THREAD_INTERPS_H
#define BRIDGE_SUPPORT_THREAD_INTERPS_H

#include <jni.h>

namespace bridge {

/*
 * Deletes an interpreter of ours whose Java object is gone; called on the
 * ending thread with its environment. It must end with ThreadInterpDeleted.
 */
typedef void (ThreadInterpDestroyProc)(JNIEnv *env, void *item);

/*
 * Records that the calling thread has made one more interpreter, identified
 * by item. object is the Java object that owns it, whose close() deletes it;
 * it is held weakly until the interpreter is deleted. destroy deletes the
 * interpreter when that object is gone. Returns false, with an
 * OutOfMemoryError pending and nothing recorded, when no memory is left.
 */
bool ThreadInterpCreated(JNIEnv *env, void *item, jobject object,
	ThreadInterpDestroyProc *destroy);

/*
 * Records that the calling thread has deleted the interpreter item; after
 * its last one, calls the thread's finaliser (if one was set) and then
 * Tcl_FinalizeThread. This closes the thread's standard channels too.
 */
void ThreadInterpDeleted(JNIEnv *env, void *item);

/*
 * Records that the calling thread has just used Tcl without an interpreter
 * of ours (its per-thread data may now exist). Its data is then finalised
 * when the thread ends, or at once when the thread has no interpreter of
 * ours and no thread-end hook could be installed.
 */
void ThreadUsedTcl(JNIEnv *env);

/*
 * UsesTclWithoutInterp --
 *
 *	The scope of a call that uses Tcl without an interpreter of ours:
 *	ThreadUsedTcl runs when it ends.
 */

class UsesTclWithoutInterp {
public:
    explicit UsesTclWithoutInterp(JNIEnv *env) : env_(env) {}
    ~UsesTclWithoutInterp() { ThreadUsedTcl(env_); }
    UsesTclWithoutInterp(const UsesTclWithoutInterp &) = delete;
    UsesTclWithoutInterp &operator=(const UsesTclWithoutInterp &) = delete;

private:
    JNIEnv *env_;
};

/*
 * Adds a procedure that runs on the calling thread just before its Tcl data
 * is finalised, once, after which it is cleared. Procedures run in the order
 * added; adding one that is there already changes nothing. Returns false,
 * having added nothing, when the thread has as many as it can hold (four).
 */
bool AtThreadFinalize(void (*proc)());

} // namespace bridge

#endif /* BRIDGE_SUPPORT_THREAD_INTERPS_H */
