/*
 * java_exceptions.h --
 *
 *	The one way native code of this library raises a Java exception: a
 *	kind from the short list of classes it ever raises, and a message made
 *	printf-style (or none). Every entry point returns to Java at once after
 *	raising, with its neutral result.
 */

#ifndef BRIDGE_SUPPORT_JAVA_EXCEPTIONS_H
#define BRIDGE_SUPPORT_JAVA_EXCEPTIONS_H

#include <jni.h>

namespace bridge {

/* The classes of java.lang that the library raises. */
enum class JavaException {
    NULL_POINTER,		/* NullPointerException */
    ILLEGAL_ARGUMENT,		/* IllegalArgumentException */
    ILLEGAL_STATE,		/* IllegalStateException */
    OUT_OF_MEMORY,		/* OutOfMemoryError */
    STACK_OVERFLOW,		/* StackOverflowError */
    NO_SUCH_METHOD,		/* NoSuchMethodError */
};

/*
 * Raises a new exception of the kind in the calling thread, with the message
 * that format and the arguments make, or without a message (getMessage()
 * null) for a null format. When the class cannot be found, the JVM's own
 * error is left pending instead.
 */
void ThrowJava(JNIEnv *env, JavaException kind, const char *format, ...)
	__attribute__((format(printf, 3, 4)));

/*
 * Returns true when ref is set. Otherwise raises a NullPointerException
 * whose message names the argument ("script must not be null") and returns
 * false, so the caller returns to Java at once.
 */
bool RequireNonNull(JNIEnv *env, jobject ref, const char *what);

/*
 * For a callback whose Java exception has nowhere to go (the caller is Tcl,
 * or the thread's end): when an exception is pending, the JVM prints it
 * (ExceptionDescribe, to System.err) and it is cleared. Nothing otherwise.
 */
void DescribeAndClearException(JNIEnv *env);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_JAVA_EXCEPTIONS_H */
