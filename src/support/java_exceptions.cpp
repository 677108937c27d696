/*
 * java_exceptions.cpp --
 *
 *	Raising Java exceptions from native code (see java_exceptions.h).
 */

#include "support/java_exceptions.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace bridge {

namespace {

const char *
ClassName(JavaException kind)
{
    switch (kind) {
    case JavaException::NULL_POINTER:
	return "java/lang/NullPointerException";
    case JavaException::ILLEGAL_ARGUMENT:
	return "java/lang/IllegalArgumentException";
    case JavaException::ILLEGAL_STATE:
	return "java/lang/IllegalStateException";
    case JavaException::OUT_OF_MEMORY:
	return "java/lang/OutOfMemoryError";
    case JavaException::STACK_OVERFLOW:
	return "java/lang/StackOverflowError";
    case JavaException::NO_SUCH_METHOD:
	break;
    }
    return "java/lang/NoSuchMethodError";
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * ThrowJava --
 *
 *	Raises a new exception of the kind with the formatted message. A
 *	message longer than the stack buffer is formatted on the heap; with
 *	no heap left it is cut to the buffer.
 *
 * Results:
 *	None; the exception is pending when the caller returns to Java.
 *
 *----------------------------------------------------------------------
 */

void
ThrowJava(JNIEnv *env, JavaException kind, const char *format, ...)
{
    jclass cls = env->FindClass(ClassName(kind));
    if (cls == nullptr) {
	return;				/* the JVM's error is pending */
    }
    if (format == nullptr) {
	env->ThrowNew(cls, nullptr);
	env->DeleteLocalRef(cls);
	return;
    }
    char stackMessage[256];
    va_list args;
    va_start(args, format);
    int needed = std::vsnprintf(stackMessage, sizeof(stackMessage), format, args);
    va_end(args);
    char *message = stackMessage;
    if (needed >= static_cast<int>(sizeof(stackMessage))) {
	char *heap = static_cast<char *>(
		std::malloc(static_cast<std::size_t>(needed) + 1));
	if (heap != nullptr) {
	    va_start(args, format);
	    std::vsnprintf(heap, static_cast<std::size_t>(needed) + 1, format,
		    args);
	    va_end(args);
	    message = heap;
	}
    }
    env->ThrowNew(cls, message);
    env->DeleteLocalRef(cls);
    if (message != stackMessage) {
	std::free(message);
    }
}

bool
RequireNonNull(JNIEnv *env, jobject ref, const char *what)
{
    if (ref != nullptr) {
	return true;
    }
    ThrowJava(env, JavaException::NULL_POINTER, "%s must not be null", what);
    return false;
}

void
DescribeAndClearException(JNIEnv *env)
{
    if (env->ExceptionCheck()) {
	env->ExceptionDescribe();
	env->ExceptionClear();
    }
}

} // namespace bridge
