/*
 * thread_end.h --
 *
 *	A hook that runs on a Java thread as it ends, while it is still a Java
 *	thread (its JNI environment usable): a JVMTI ThreadEnd event of an
 *	environment of the library's own, asked for by each thread that needs
 *	it. Virtual threads do not end this way; their carriers do.
 */

#ifndef BRIDGE_SUPPORT_THREAD_END_H
#define BRIDGE_SUPPORT_THREAD_END_H

#include <jni.h>

namespace bridge {

/*
 * Makes hook run when the calling thread ends. The hook is installed once per
 * process, by the first call; later calls only ask for it on their own thread
 * and should give the same hook. Returns whether it will run; false on a
 * virtual thread, when the JVM offers no JVMTI, or when the library cannot be
 * kept loaded for as long as the hook may run. While the hook is due, env is
 * kept as the thread's environment for JvmThread (jvm_thread.h); env must be
 * the calling thread's.
 */
bool WatchThreadEnd(JNIEnv *env, void (*hook)(JNIEnv *env));

} // namespace bridge

#endif /* BRIDGE_SUPPORT_THREAD_END_H */
