/*
 * thread_end.cpp --
 *
 *	The thread-end hook (see thread_end.h).
 */

#include "support/thread_end.h"

#include "support/jvm_thread.h"

#include <dlfcn.h>
#include <jvmti.h>

namespace bridge {

namespace {

/* Written once, by Install, before any event is asked for. */
jvmtiEnv *ourJvmti = nullptr;
void (*threadEndHook)(JNIEnv *env) = nullptr;
/* java.lang.BaseVirtualThread, the base of virtual threads (a global
 * reference), or null on a JDK without them. */
jclass virtualThreadBase = nullptr;

/* Whether this OS thread was seen carrying a virtual thread. */
thread_local bool carrier = false;

/*
 * ThreadEndEvent --
 *
 *	JVMTI's ThreadEnd callback, run by the ending thread: passes its
 *	environment to the hook, then forgets the environment kept for the
 *	thread (a thread that attached itself may attach again, with another
 *	one). The JVM also posts the event for the thread that calls
 *	System.exit, from inside that call: that thread still has Java frames,
 *	the process is what ends, and the hook is not run.
 */

void JNICALL
ThreadEndEvent(jvmtiEnv *jvmti, JNIEnv *env, jthread thread)
{
    jint frames = 0;
    if (jvmti->GetFrameCount(thread, &frames) == JVMTI_ERROR_NONE
	    && frames > 0) {
	return;
    }
    threadEndHook(env);
    ForgetThreadEnv();
}

/*
 * KeepLoaded --
 *
 *	Makes this library stay mapped for the rest of the process, even when
 *	the class loader that loaded it is collected: the JVM calls the hook
 *	for as long as it runs. Returns false when that cannot be done.
 */

bool
KeepLoaded()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&ThreadEndEvent), &info) == 0
	    || info.dli_fname == nullptr) {
	return false;
    }
    /* Takes one more reference that is never dropped; NODELETE keeps the
     * library mapped even past dlclose. */
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)
	    != nullptr;
}

/*
 * Install --
 *
 *	Makes a JVMTI environment of our own whose ThreadEnd callback runs the
 *	hook; the event is then asked for thread by thread. Returns whether
 *	that worked; on failure nothing is left behind.
 */

bool
Install(JNIEnv *env, void (*hook)(JNIEnv *env))
{
    JavaVM *vm = nullptr;
    jvmtiEnv *made = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK
	    || vm->GetEnv(reinterpret_cast<void **>(&made), JVMTI_VERSION_1_2)
		    != JNI_OK
	    || made == nullptr) {
	return false;
    }
    if (!KeepLoaded()) {
	made->DisposeEnvironment();
	return false;
    }
    jclass base = env->FindClass("java/lang/BaseVirtualThread");
    if (base == nullptr) {
	env->ExceptionClear();
    } else {
	virtualThreadBase = static_cast<jclass>(env->NewGlobalRef(base));
	env->DeleteLocalRef(base);
	if (virtualThreadBase == nullptr) {
	    env->ExceptionClear();
	    made->DisposeEnvironment();
	    return false;
	}
    }
    threadEndHook = hook;
    jvmtiEventCallbacks callbacks = {};
    callbacks.ThreadEnd = ThreadEndEvent;
    if (made->SetEventCallbacks(&callbacks,
		static_cast<jint>(sizeof(callbacks))) != JVMTI_ERROR_NONE) {
	made->DisposeEnvironment();
	return false;
    }
    ourJvmti = made;
    return true;
}

} // namespace

bool
WatchThreadEnd(JNIEnv *env, void (*hook)(JNIEnv *env))
{
    /* Initialised once, by the first caller; the others wait for it. */
    static const bool installed = Install(env, hook);
    if (!installed || carrier) {
	return false;
    }
    /*
     * The event for this thread alone: a JVM that posts thread ends keeps
     * JVMTI state for every thread it posts them for, which costs every
     * thread's start and end some microseconds. A virtual thread does not
     * end as an OS thread does, and the end of its carrier cannot be asked
     * for from it.
     */
    jthread self = nullptr;
    if (ourJvmti->GetCurrentThread(&self) != JVMTI_ERROR_NONE) {
	return false;
    }
    if (virtualThreadBase != nullptr
	    && env->IsInstanceOf(self, virtualThreadBase)) {
	carrier = true;
	env->DeleteLocalRef(self);
	return false;
    }
    jvmtiError error = ourJvmti->SetEventNotificationMode(JVMTI_ENABLE,
	    JVMTI_EVENT_THREAD_END, self);
    env->DeleteLocalRef(self);
    if (error != JVMTI_ERROR_NONE) {
	return false;
    }
    /* Its end now forgets it: the thread's own env until then. */
    RememberThreadEnv(env);
    return true;
}

} // namespace bridge
