/*
 * java_text.cpp --
 *
 *	Java strings and their bytes (see java_text.h): the JNI side of the
 *	codec in text_codec.cpp.
 */

#include "support/java_text.h"

#include "support/java_exceptions.h"
#include "support/text_codec.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

static_assert(std::is_same<jchar, bridge::Utf16Unit>::value,
	"the codec's units are JNI's jchar");

namespace bridge {

namespace {

/*
 * Each thread keeps one buffer for long strings, up to REUSED_BYTES, so that
 * converting script after script does not map, fault in and unmap fresh
 * memory each time. A conversion made while the buffer is in use (a nested
 * entry call) allocates its own.
 */

const std::size_t REUSED_BYTES = 1 << 20;
struct ReusedBuffer {
    char *bytes = nullptr;
    std::size_t size = 0;
    bool busy = false;
    ~ReusedBuffer() { std::free(bytes); }
};
thread_local ReusedBuffer reused;

/* UTF-16 units of a Java string are read this many at a time. */
const jsize CHUNK_UNITS = 4096;

/*
 * A Java string of bytes that are not modified UTF-8 as they stand, decoded
 * by the codec's rule. Null with an exception pending when no memory is
 * left.
 */

jstring
NewStringDecoded(JNIEnv *env, const unsigned char *p, std::size_t length)
{
    if (length == 0) {
	return env->NewStringUTF("");
    }
    jchar stackBuffer[512];
    jchar *buffer = stackBuffer;
    if (length > sizeof(stackBuffer) / sizeof(stackBuffer[0])) {
	buffer = static_cast<jchar *>(std::malloc(length * sizeof(jchar)));
	if (buffer == nullptr) {
	    ThrowJava(env, JavaException::OUT_OF_MEMORY,
		    "no memory to convert Tcl text");
	    return nullptr;
	}
    }
    std::size_t n = DecodeUtf8(p, length, buffer);
    jstring s = env->NewString(buffer, static_cast<jsize>(n));
    if (buffer != stackBuffer) {
	std::free(buffer);
    }
    return s;
}

} // namespace

UtfChars::UtfChars(JNIEnv *env, jstring string, const char *what)
{
    convert(env, string, what);
}

/*
 *----------------------------------------------------------------------
 *
 * UtfChars::convert --
 *
 *	Makes the string's modified UTF-8 bytes this object's: inline for a
 *	short string, else in the thread's reused buffer or on the heap.
 *
 * Results:
 *	None; get() is null for a null string, and with an exception pending
 *	for one too long for Tcl or without memory for its bytes.
 *
 *----------------------------------------------------------------------
 */

void
UtfChars::convert(JNIEnv *env, jstring string, const char *what)
{
    if (string == nullptr) {
	return;
    }
    jsize units = env->GetStringLength(string);
    if (units <= INLINE_UNITS) {
	/* The JVM writes the bytes and a terminating zero. */
	env->GetStringUTFRegion(string, 0, units, inline_);
	length_ = std::strlen(inline_);
	chars_ = inline_;
	return;
    }
    std::size_t n = static_cast<std::size_t>(units);
    std::size_t need = 3 * n + 1;
    if (need - 1 > TEXT_LIMIT) {
	/* Long enough that it may be too long for Tcl: count exactly. */
	std::size_t exact = ModifiedUtf8Length(env, string);
	if (exact > TEXT_LIMIT) {
	    ThrowTooLong(env, what, exact);
	    return;
	}
	need = exact + 1;
    }
    ReusedBuffer &r = reused;
    if (!r.busy && need <= REUSED_BYTES) {
	if (r.size < need) {
	    std::size_t size = r.size ? r.size : 4096;
	    while (size < need) {
		size *= 2;
	    }
	    char *grown = static_cast<char *>(std::realloc(r.bytes, size));
	    if (grown != nullptr) {
		r.bytes = grown;
		r.size = size;
	    }
	}
	if (r.size >= need) {
	    r.busy = true;
	    heap_ = r.bytes;
	}
    }
    if (heap_ == nullptr) {
	heap_ = static_cast<char *>(std::malloc(need));
	if (heap_ == nullptr) {
	    ThrowJava(env, JavaException::OUT_OF_MEMORY,
		    "no memory for the UTF-8 bytes of a string");
	    return;
	}
    }
    jchar chunk[CHUNK_UNITS];
    std::size_t out = 0;
    for (jsize start = 0; start < units; start += CHUNK_UNITS) {
	jsize count = (units - start < CHUNK_UNITS) ? units - start : CHUNK_UNITS;
	env->GetStringRegion(string, start, count, chunk);
	out += EncodeModifiedUtf8(chunk, static_cast<std::size_t>(count),
		heap_ + out);
    }
    heap_[out] = '\0';
    length_ = out;
    chars_ = heap_;
}

UtfChars::~UtfChars()
{
    if (heap_ != nullptr && heap_ == reused.bytes) {
	reused.busy = false;
    } else {
	std::free(heap_);
    }
}

RequiredString::RequiredString(EntryCheck &check, jstring string,
	const char *what, const char *lengthWhat)
{
    if (!check) {
	return;
    }
    if (!RequireNonNull(check.env(), string, what)) {
	check.fail();
	return;
    }
    convert(check.env(), string, lengthWhat != nullptr ? lengthWhat : what);
    if (get() == nullptr) {
	check.fail();
    }
}

std::size_t
ModifiedUtf8Length(JNIEnv *env, jstring string)
{
    jchar chunk[CHUNK_UNITS];
    jsize units = env->GetStringLength(string);
    std::size_t length = 0;
    for (jsize start = 0; start < units; start += CHUNK_UNITS) {
	jsize count = (units - start < CHUNK_UNITS) ? units - start : CHUNK_UNITS;
	env->GetStringRegion(string, start, count, chunk);
	length += ModifiedUtf8Length(chunk, static_cast<std::size_t>(count));
    }
    return length;
}

void
ThrowTooLong(JNIEnv *env, const char *what, std::size_t length)
{
    ThrowJava(env, JavaException::ILLEGAL_ARGUMENT, "%s is %zu bytes in"
	    " modified UTF-8, more than Tcl's limit of %zu bytes", what, length,
	    UtfChars::TEXT_LIMIT);
}

jstring
NewJavaString(JNIEnv *env, const char *bytes)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    std::size_t length = std::strlen(bytes);
    if (IsModifiedUtf8(p, length)) {
	return env->NewStringUTF(bytes);
    }
    return NewStringDecoded(env, p, length);
}

jstring
NewJavaString(JNIEnv *env, const char *bytes, std::size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    if (IsModifiedUtf8(p, length)) {
	char stackBuffer[1024];
	if (length < sizeof(stackBuffer)) {
	    std::memcpy(stackBuffer, bytes, length);
	    stackBuffer[length] = '\0';
	    return env->NewStringUTF(stackBuffer);
	}
    }
    return NewStringDecoded(env, p, length);
}

} // namespace bridge
