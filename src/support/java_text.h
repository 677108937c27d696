/*
 * java_text.h --
 *
 *	Java strings from the bytes Tcl hands out. Tcl's strings are, like JNI's
 *	modified UTF-8, UTF-8 with U+0000 written as the two bytes C0 80, so
 *	they normally go to NewStringUTF unchanged. Bytes that are not modified
 *	UTF-8 (a raw zero byte inside a counted piece, a four-byte sequence, a
 *	stray continuation byte) are decoded leniently instead of being handed
 *	to the JVM, which does not accept them.
 */

#ifndef BRIDGE_SUPPORT_JAVA_TEXT_H
#define BRIDGE_SUPPORT_JAVA_TEXT_H

#include <jni.h>

#include <cstddef>

namespace bridge {

/*
 * Returns a new local reference to a Java string holding the text of the
 * zero-terminated bytes, or null with an OutOfMemoryError pending.
 */
jstring NewJavaString(JNIEnv *env, const char *bytes);

/*
 * Same for a counted piece of length bytes, which need not be terminated
 * and may contain zero bytes (each becomes U+0000).
 */
jstring NewJavaString(JNIEnv *env, const char *bytes, std::size_t length);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_JAVA_TEXT_H */
