/*
 * jvm_thread.h --
 *
 *	The JNI environment of whatever thread a Tcl callback runs on. Tcl may
 *	call a procedure on a thread other than the one that set it up (a
 *	script can move a channel to another Tcl thread), and a JNI environment
 *	belongs to one thread: such procedures keep the JavaVM and ask it for
 *	the calling thread's environment on each call.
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
 *	attaching failed (the JVM is shutting down).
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

} // namespace bridge

#endif /* BRIDGE_SUPPORT_JVM_THREAD_H */
