/*
 * jni_scoped.h --
 *
 *	Small scoped helpers for JNI code shared by the interpreter and parser
 *	bridges: the modified UTF-8 bytes of a Java string, a local-reference
 *	frame and a single local reference, each released when it leaves scope,
 *	plus the one way both bridges raise a Java exception by class name.
 */

#ifndef BRIDGE_SUPPORT_JNI_SCOPED_H
#define BRIDGE_SUPPORT_JNI_SCOPED_H

#include <jni.h>

#include <cstddef>

namespace bridge {

/*
 * UtfChars --
 *
 *	Holds the modified UTF-8 bytes of a Java string, zero-terminated, from
 *	construction to destruction: the bytes GetStringUTFChars would give.
 *	They are made without the JVM's own conversion buffer: a short string
 *	is converted by the JVM straight into storage inside this object (no
 *	heap allocation), a long one is read in UTF-16 chunks and encoded here,
 *	which for the ASCII text Tcl scripts mostly are is several times faster
 *	than the JVM's byte-by-byte conversion. A null string, or a long one
 *	whose buffer cannot be allocated (an OutOfMemoryError is then pending),
 *	leaves get() null.
 *
 *	Tcl counts a value's bytes in an int: a string whose bytes would be
 *	more than TEXT_LIMIT is refused before anything is allocated for it,
 *	with an IllegalArgumentException that names it by what ("script",
 *	"value", ...) and gives its length and the limit; get() is null then
 *	too. Only strings of more than TEXT_LIMIT / 3 units are counted first,
 *	so the check costs nothing on the usual lengths.
 */

class UtfChars {
public:
    UtfChars(JNIEnv *env, jstring string, const char *what = "text");
    ~UtfChars();
    UtfChars(const UtfChars &) = delete;
    UtfChars &operator=(const UtfChars &) = delete;

    const char *get() const { return chars_; }
    /* Number of bytes before the terminating zero. */
    std::size_t length() const { return length_; }
    explicit operator bool() const { return chars_ != nullptr; }

    /* Strings of at most this many UTF-16 units are held inline. */
    static const jsize INLINE_UNITS = 256;

    /* The most bytes Tcl takes as one value (its lengths are ints). */
    static const std::size_t TEXT_LIMIT = 2147483647;

private:
    const char *chars_ = nullptr;
    char *heap_ = nullptr;
    std::size_t length_ = 0;
    char inline_[3 * INLINE_UNITS + 1];
};

/*
 * LocalFrame --
 *
 *	A local-reference frame pushed at construction and popped at
 *	destruction, which frees every local reference made inside it. ok() is
 *	false when the push failed (an OutOfMemoryError is then pending).
 */

class LocalFrame {
public:
    LocalFrame(JNIEnv *env, jint capacity)
	: env_(env), pushed_(env->PushLocalFrame(capacity) == 0) {}
    ~LocalFrame() {
	if (pushed_) {
	    env_->PopLocalFrame(nullptr);
	}
    }
    LocalFrame(const LocalFrame &) = delete;
    LocalFrame &operator=(const LocalFrame &) = delete;

    bool ok() const { return pushed_; }

private:
    JNIEnv *env_;
    bool pushed_;
};

/*
 * LocalRef --
 *
 *	Owns one local reference and deletes it at destruction, unless release()
 *	handed it on.
 */

template <typename T = jobject>
class LocalRef {
public:
    LocalRef(JNIEnv *env, T ref) : env_(env), ref_(ref) {}
    ~LocalRef() {
	if (ref_ != nullptr) {
	    env_->DeleteLocalRef(ref_);
	}
    }
    LocalRef(const LocalRef &) = delete;
    LocalRef &operator=(const LocalRef &) = delete;

    T get() const { return ref_; }
    T release() {
	T ref = ref_;
	ref_ = nullptr;
	return ref;
    }
    explicit operator bool() const { return ref_ != nullptr; }

private:
    JNIEnv *env_;
    T ref_;
};

/*
 * ThrowNew --
 *
 *	Raises a new exception of the named class with the given message in the
 *	calling thread. When the class cannot be found, the JVM's own
 *	NoClassDefFoundError is left pending instead.
 */

inline void
ThrowNew(JNIEnv *env, const char *className, const char *message)
{
    jclass cls = env->FindClass(className);
    if (cls != nullptr) {
	env->ThrowNew(cls, message);
	env->DeleteLocalRef(cls);
    }
}

/*
 * RequireNonNull --
 *
 *	Returns true when ref is set. Otherwise raises a NullPointerException
 *	whose message names the argument ("script must not be null") and
 *	returns false, so the caller returns to Java at once.
 */

bool RequireNonNull(JNIEnv *env, jobject ref, const char *what);

/*
 * ModifiedUtf8Length --
 *
 *	The number of bytes of the string's modified UTF-8 form, counted in
 *	64 bits (the JVM's GetStringUTFLength counts in a jint and goes wrong
 *	beyond 2^31 - 1).
 */

std::size_t ModifiedUtf8Length(JNIEnv *env, jstring string);

/*
 * ThrowTooLong --
 *
 *	Raises the IllegalArgumentException for a text of length bytes that
 *	Tcl cannot take: "<what> is N bytes in modified UTF-8, more than
 *	Tcl's limit of 2147483647 bytes".
 */

void ThrowTooLong(JNIEnv *env, const char *what, std::size_t length);

} // namespace bridge

#endif /* BRIDGE_SUPPORT_JNI_SCOPED_H */
