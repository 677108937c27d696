/*
 * jvm_thread.h --
 *
 *	The JNI environment of whatever thread a Tcl callback runs on. Tcl may
 *	call a procedure on a thread other than the one that set it up (a
 *	script can move a channel to another Tcl thread), and a JNI environment
 *	belongs to one thread: such procedures keep the JavaVM and ask it for
 *	the calling thread's environment on each call. A thread whose end the
 *	library watches (thread_end.h) has its environment kept, so that the
 *	common case, a Java thread writing to its own channels, asks nothing
 *	of the JVM.
 */

#ifndef BRIDGE_SUPPORT_JVM_THREAD_H
#define BRIDGE_SUPPORT_JVM_THREAD_H

#include <jni.h>

namespace bridge {

/*
 * JvmThread --
 *
 *	The calling thread's JNI environment for the length of a scope. A
 *	thread that the JVM knows uses its own environment and is left as it
 *	is. A thread that the JVM does not know is attached as a daemon at
 *	construction and detached at destruction, so it never keeps the JVM
 *	from ending; a thread that something else attached is never detached.
 *	env() is null when the JVM cannot be reached: no JavaVM was given, or
 *	attaching failed (the JVM is shutting down). On a thread with a kept
 *	environment (RememberThreadEnv) that environment is used as it is.
 */

class JvmThread {
public:
    explicit JvmThread(JavaVM *vm);
    ~JvmThread();
    JvmThread(const JvmThread &) = delete;
    JvmThread &operator=(const JvmThread &) = delete;

    JNIEnv *env() const { return env_; }

private:
    JavaVM *vm_;
    JNIEnv *env_ = nullptr;
    bool attached_ = false;	/* attached here, so detached here */
};

/*
 * Keeps env as the calling thread's environment for JvmThread, until
 * ForgetThreadEnv. Only for a thread whose end is watched, so that the
 * environment is forgotten before it stops being the thread's: the JVM
 * gives a thread a new one each time it attaches.
 */
void RememberThreadEnv(JNIEnv *env);

/* Forgets the calling thread's kept environment; its end is near. */
void ForgetThreadEnv();

/*
 * Whether the calling thread is attached to the JVM by a JvmThread for the
 * length of one call: a thread of Tcl's (the Thread extension's), which Tcl
 * owns and finalises itself. True also while it detaches, when the JVM runs
 * its thread-end hooks.
 */
bool AttachedForOneCall();

} // namespace bridge

#endif /* BRIDGE_SUPPORT_JVM_THREAD_H */
