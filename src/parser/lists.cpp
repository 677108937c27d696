/*
 * lists.cpp --
 *
 *	Tcl's list syntax for Java: splitList0 splits a Tcl list into its
 *	elements with Tcl_SplitList, mergeList0 quotes and joins strings into a
 *	well-formed list with Tcl_Merge. No script runs.
 */

#include "parser/parser.h"

#include <cstdio>
#include <cstdlib>

#include "com_korval_tcl_interpreter_parser_NativeTclParser.h"
#include "support/jni_scoped.h"
#include "support/thread_interps.h"

using parser::parserIds;

namespace {

/*
 * TclBlock --
 *
 *	Memory that Tcl allocated for us, released with Tcl_Free.
 */

class TclBlock {
public:
    explicit TclBlock(void *block) : block_(block) {}
    ~TclBlock() {
	if (block_ != nullptr) {
	    Tcl_Free(static_cast<char *>(block_));
	}
    }
    TclBlock(const TclBlock &) = delete;
    TclBlock &operator=(const TclBlock &) = delete;

private:
    void *block_;
};

/*
 * TextArray --
 *
 *	The element texts of mergeList0: n heap copies of modified UTF-8, each
 *	zero-terminated, released with the array.
 */

class TextArray {
public:
    explicit TextArray(jsize n)
	: texts_(static_cast<char **>(std::calloc(n > 0 ? n : 1, sizeof(char *)))),
	  n_(n) {}
    ~TextArray() {
	if (texts_ != nullptr) {
	    for (jsize i = 0; i < n_; i++) {
		std::free(texts_[i]);
	    }
	    std::free(texts_);
	}
    }
    TextArray(const TextArray &) = delete;
    TextArray &operator=(const TextArray &) = delete;

    bool ok() const { return texts_ != nullptr; }
    char **get() const { return texts_; }

private:
    char **texts_;
    jsize n_;
};

/*
 * CopyText --
 *
 *	Returns a heap copy of the string's modified UTF-8 bytes, zero-
 *	terminated, or null with an OutOfMemoryError pending.
 */

char *
CopyText(JNIEnv *env, jstring string)
{
    jsize bytes = env->GetStringUTFLength(string);
    char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(bytes) + 1));
    if (copy == nullptr) {
	parser::throwOutOfMemory(env, "cannot copy a list element");
	return nullptr;
    }
    env->GetStringUTFRegion(string, 0, env->GetStringLength(string), copy);
    copy[bytes] = '\0';
    return copy;
}

} // namespace

/*
 * NativeTclParser.splitList0 --
 *
 *	Returns the elements of the Tcl list as a String[], or null when the
 *	text is no well-formed list (Tcl's message then stays in the parser
 *	interpreter's result). Creates the parser interpreter when there is
 *	none. Returns null with an exception pending for a null list or when
 *	memory runs out.
 */

extern "C" JNIEXPORT jobjectArray JNICALL
Java_com_korval_tcl_interpreter_parser_NativeTclParser_splitList0(JNIEnv *env,
	jobject self, jstring list)
{
    if (!bridge::RequireNonNull(env, list, "list")) {
	return nullptr;
    }
    bridge::UtfChars bytes(env, list);
    if (!bytes) {
	return nullptr;
    }
    Tcl_Interp *interp = parser::parserInterp(env, self);
    if (interp == nullptr) {
	return nullptr;
    }

    int count = 0;
    const char **elements = nullptr;
    if (Tcl_SplitList(interp, bytes.get(), &count, &elements) != TCL_OK) {
	return nullptr;
    }
    TclBlock block(elements);

    jobjectArray array = env->NewObjectArray(count, parserIds.stringClass,
	    nullptr);
    if (array == nullptr) {
	return nullptr;
    }
    for (int i = 0; i < count; i++) {
	jstring element = env->NewStringUTF(elements[i]);
	if (element == nullptr) {
	    env->DeleteLocalRef(array);
	    return nullptr;
	}
	env->SetObjectArrayElement(array, i, element);
	env->DeleteLocalRef(element);
    }
    return array;
}

/*
 * NativeTclParser.mergeList0 --
 *
 *	Returns the Tcl list whose elements are the given strings, each quoted
 *	as Tcl_Merge quotes it, or null when Tcl gives no result. Uses no
 *	interpreter and neither its class nor any object. Each element's text
 *	is copied out at once, so the call holds only a few local references.
 *	A null array or element raises NullPointerException naming it.
 */

extern "C" JNIEXPORT jstring JNICALL
Java_com_korval_tcl_interpreter_parser_NativeTclParser_mergeList0(JNIEnv *env,
	jclass, jobjectArray elements)
{
    if (!bridge::RequireNonNull(env, elements, "elements")) {
	return nullptr;
    }
    jsize n = env->GetArrayLength(elements);
    TextArray texts(n);
    if (!texts.ok()) {
	parser::throwOutOfMemory(env, "cannot hold the list elements");
	return nullptr;
    }
    for (jsize i = 0; i < n; i++) {
	bridge::LocalRef<jstring> element(env,
		static_cast<jstring>(env->GetObjectArrayElement(elements, i)));
	if (env->ExceptionCheck()) {
	    return nullptr;
	}
	if (!element) {
	    char what[40];
	    std::snprintf(what, sizeof(what), "elements[%d]", static_cast<int>(i));
	    bridge::RequireNonNull(env, nullptr, what);
	    return nullptr;
	}
	texts.get()[i] = CopyText(env, element.get());
	if (texts.get()[i] == nullptr) {
	    return nullptr;
	}
    }

    bridge::UsesTclWithoutInterp tclUse(env);
    char *merged = Tcl_Merge(static_cast<int>(n), texts.get());
    if (merged == nullptr) {
	return nullptr;
    }
    TclBlock block(merged);
    return env->NewStringUTF(merged);
}
