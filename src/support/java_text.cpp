/*
 * java_text.cpp --
 *
 *	Conversion of Tcl's text to Java strings (see java_text.h).
 */

#include "support/java_text.h"

#include <cstdlib>
#include <cstring>

namespace bridge {

namespace {

/*
 * Returns the length of the longest prefix of bytes that NewStringUTF takes
 * as it stands: well-formed modified UTF-8 of one to three bytes per
 * character, with no zero byte.
 */

std::size_t
ModifiedUtf8Prefix(const unsigned char *p, std::size_t length)
{
    std::size_t i = 0;
    while (i < length) {
	unsigned char c = p[i];
	if (c >= 0x01 && c < 0x80) {
	    i++;
	} else if ((c & 0xE0) == 0xC0 && i + 1 < length
		&& (p[i + 1] & 0xC0) == 0x80 && (c >= 0xC2 || c == 0xC0)
		&& !(c == 0xC0 && p[i + 1] != 0x80)) {
	    i += 2;
	} else if ((c & 0xF0) == 0xE0 && i + 2 < length
		&& (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80
		&& !(c == 0xE0 && p[i + 1] < 0xA0)) {
	    i += 3;
	} else {
	    break;
	}
    }
    return i;
}

/*
 * Decodes length bytes leniently into UTF-16 at out, which has room for
 * length units; returns the number of units written. Modified and standard
 * UTF-8 are both accepted (a four-byte sequence becomes a surrogate pair, a
 * zero byte U+0000); any other byte becomes U+FFFD.
 */

std::size_t
DecodeLenient(const unsigned char *p, std::size_t length, jchar *out)
{
    std::size_t i = 0, n = 0;
    while (i < length) {
	unsigned char c = p[i];
	std::size_t left = length - i;
	if (c < 0x80) {
	    out[n++] = c;
	    i++;
	} else if ((c & 0xE0) == 0xC0 && left >= 2 && (p[i + 1] & 0xC0) == 0x80) {
	    out[n++] = static_cast<jchar>(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
	    i += 2;
	} else if ((c & 0xF0) == 0xE0 && left >= 3 && (p[i + 1] & 0xC0) == 0x80
		&& (p[i + 2] & 0xC0) == 0x80) {
	    out[n++] = static_cast<jchar>(((c & 0x0F) << 12)
		    | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
	    i += 3;
	} else if ((c & 0xF8) == 0xF0 && left >= 4 && (p[i + 1] & 0xC0) == 0x80
		&& (p[i + 2] & 0xC0) == 0x80 && (p[i + 3] & 0xC0) == 0x80) {
	    unsigned long cp = ((c & 0x07UL) << 18) | ((p[i + 1] & 0x3FUL) << 12)
		    | ((p[i + 2] & 0x3FUL) << 6) | (p[i + 3] & 0x3FUL);
	    if (cp >= 0x10000 && cp <= 0x10FFFF) {
		cp -= 0x10000;
		out[n++] = static_cast<jchar>(0xD800 + (cp >> 10));
		out[n++] = static_cast<jchar>(0xDC00 + (cp & 0x3FF));
	    } else {
		out[n++] = 0xFFFD;
	    }
	    i += 4;
	} else {
	    out[n++] = 0xFFFD;
	    i++;
	}
    }
    return n;
}

jstring
NewStringLenient(JNIEnv *env, const unsigned char *p, std::size_t length)
{
    if (length == 0) {
	return env->NewStringUTF("");
    }
    jchar stackBuffer[512] = {};
    jchar *buffer = stackBuffer;
    if (length > sizeof(stackBuffer) / sizeof(stackBuffer[0])) {
	buffer = static_cast<jchar *>(std::malloc(length * sizeof(jchar)));
	if (buffer == nullptr) {
	    jclass oom = env->FindClass("java/lang/OutOfMemoryError");
	    if (oom != nullptr) {
		env->ThrowNew(oom, "no memory to convert Tcl text");
	    }
	    return nullptr;
	}
    }
    std::size_t n = DecodeLenient(p, length, buffer);
    jstring s = env->NewString(buffer, static_cast<jsize>(n));
    if (buffer != stackBuffer) {
	std::free(buffer);
    }
    return s;
}

} // namespace

jstring
NewJavaString(JNIEnv *env, const char *bytes)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    std::size_t length = std::strlen(bytes);
    if (ModifiedUtf8Prefix(p, length) == length) {
	return env->NewStringUTF(bytes);
    }
    return NewStringLenient(env, p, length);
}

jstring
NewJavaString(JNIEnv *env, const char *bytes, std::size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    if (ModifiedUtf8Prefix(p, length) == length) {
	char stackBuffer[1024];
	if (length < sizeof(stackBuffer)) {
	    std::memcpy(stackBuffer, bytes, length);
	    stackBuffer[length] = '\0';
	    return env->NewStringUTF(stackBuffer);
	}
    }
    return NewStringLenient(env, p, length);
}

} // namespace bridge
