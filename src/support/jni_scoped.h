/*
 * jni_scoped.h --
 *
 *	Small scoped helpers for JNI code shared by the interpreter and parser
 *	bridges: a local-reference frame and a single local reference, each
 *	released when it leaves scope. Text is in java_text.h, exceptions in
 *	java_exceptions.h.
 */

#ifndef BRIDGE_SUPPORT_JNI_SCOPED_H
#define BRIDGE_SUPPORT_JNI_SCOPED_H

#include <jni.h>

namespace bridge {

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

} // namespace bridge

#endif /* BRIDGE_SUPPORT_JNI_SCOPED_H */
