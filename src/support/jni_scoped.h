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

namespace bridge {

/*
 * UtfChars --
 *
 *	Holds the modified UTF-8 bytes of a Java string from construction to
 *	destruction. A null string, or a JVM that cannot supply the bytes (an
 *	OutOfMemoryError is then pending), leaves get() null.
 */

class UtfChars {
public:
    UtfChars(JNIEnv *env, jstring string)
	: env_(env), string_(string),
	  chars_(string ? env->GetStringUTFChars(string, nullptr) : nullptr) {}
    ~UtfChars() {
	if (chars_ != nullptr) {
	    env_->ReleaseStringUTFChars(string_, chars_);
	}
    }
    UtfChars(const UtfChars &) = delete;
    UtfChars &operator=(const UtfChars &) = delete;

    const char *get() const { return chars_; }
    explicit operator bool() const { return chars_ != nullptr; }

private:
    JNIEnv *env_;
    jstring string_;
    const char *chars_;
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

} // namespace bridge

#endif /* BRIDGE_SUPPORT_JNI_SCOPED_H */
