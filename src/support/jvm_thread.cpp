/*
 * jvm_thread.cpp --
 *
 *	The calling thread's JNI environment, attaching the thread for the
 *	length of a call when the JVM does not know it (see jvm_thread.h).
 */

#include "support/jvm_thread.h"

namespace bridge {

namespace {

/*
 * The calling thread's environment while the thread-end hook watches it
 * (RememberThreadEnv), else null. A JVM thread's environment stays the same
 * from its start to its end, so the kept one is right for as long as the
 * hook has not run.
 */
thread_local JNIEnv *threadEnv = nullptr;

/* Whether a JvmThread of this thread attached it, until it has detached. */
thread_local bool attachedForCall = false;

} // namespace

bool
AttachedForOneCall()
{
    return attachedForCall;
}

void
RememberThreadEnv(JNIEnv *env)
{
    threadEnv = env;
}

void
ForgetThreadEnv()
{
    threadEnv = nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * JvmThread::JvmThread --
 *
 *	Takes the calling thread's kept environment, else asks the JVM for
 *	it, attaching the thread as a daemon when the JVM does not know it.
 *
 * Results:
 *	None; env() tells whether Java can be called.
 *
 * Side effects:
 *	May attach the calling thread to the JVM (a new Java thread object).
 *
 *----------------------------------------------------------------------
 */

JvmThread::JvmThread(JavaVM *vm)
    : vm_(vm)
{
    if (vm_ == nullptr) {
	return;
    }
    if (threadEnv != nullptr) {
	env_ = threadEnv;
	return;
    }
    void *env = nullptr;
    jint status = vm_->GetEnv(&env, JNI_VERSION_1_6);
    if (status == JNI_OK) {
	env_ = static_cast<JNIEnv *>(env);
	return;
    }
    if (status != JNI_EDETACHED) {
	return;
    }
    JavaVMAttachArgs args;
    args.version = JNI_VERSION_1_6;
    args.name = nullptr;
    args.group = nullptr;
    if (vm_->AttachCurrentThreadAsDaemon(&env, &args) == JNI_OK) {
	env_ = static_cast<JNIEnv *>(env);
	attached_ = true;
	attachedForCall = true;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * JvmThread::~JvmThread --
 *
 *	Detaches the calling thread again when the constructor attached it;
 *	the JVM runs the thread-end hooks then, AttachedForOneCall still true.
 *
 *----------------------------------------------------------------------
 */

JvmThread::~JvmThread()
{
    if (attached_) {
	vm_->DetachCurrentThread();
	attachedForCall = false;
    }
}

} // namespace bridge
