/*
 * jni_scoped.cpp --
 *
 *	Out-of-line parts of the scoped JNI helpers.
 */

#include "support/jni_scoped.h"

#include <cstdio>

namespace bridge {

bool
RequireNonNull(JNIEnv *env, jobject ref, const char *what)
{
    if (ref != nullptr) {
	return true;
    }
    char message[128];
    std::snprintf(message, sizeof(message), "%s must not be null", what);
    ThrowNew(env, "java/lang/NullPointerException", message);
    return false;
}

} // namespace bridge
