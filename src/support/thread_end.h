/*
 * thread_end.h --
 *
 *	A hook that runs on every Java thread as it ends, while it is still a
 *	Java thread (its JNI environment usable): a JVMTI ThreadEnd event of an
 *	environment of the library's own. Virtual threads do not end this way;
 *	their carriers do.
 */

#ifndef BRIDGE_SUPPORT_THREAD_END_H
#define BRIDGE_SUPPORT_THREAD_END_H

#include <jni.h>

namespace bridge {

/*
 * Installs hook, once per process: the first call installs the hook it is
 * given, later calls only report the outcome. Returns whether the hook is
 * in place; false when the JVM offers no JVMTI, or the library cannot be
 * kept loaded for as long as the hook may run.
 */
bool InstallThreadEndHook(JNIEnv *env, void (*hook)(JNIEnv *env));

} // namespace bridge

#endif /* BRIDGE_SUPPORT_THREAD_END_H */
