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
#include "support/java_exceptions.h"
#include "support/java_text.h"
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
 *	zero-terminated, with their lengths, released with the array.
 */

class TextArray {
public:
    explicit TextArray(jsize n)
	: texts_(static_cast<char **>(std::calloc(n > 0 ? n : 1, sizeof(char *)))),
	  lengths_(static_cast<std::size_t *>(
		  std::calloc(n > 0 ? n : 1, sizeof(std::size_t)))),
	  n_(n) {}
    ~TextArray() {
	if (texts_ != nullptr) {
	    for (jsize i = 0; i < n_; i++) {
		std::free(texts_[i]);
	    }
	    std::free(texts_);
	}
	std::free(lengths_);
    }
    TextArray(const TextArray &) = delete;
    TextArray &operator=(const TextArray &) = delete;

    bool ok() const { return texts_ != nullptr && lengths_ != nullptr; }
    char **get() const { return texts_; }
    std::size_t *lengths() const { return lengths_; }

private:
    char **texts_;
    std::size_t *lengths_;
    jsize n_;
};

/*
 * CopyText --
 *
 *	Returns a heap copy of the string's modified UTF-8 bytes, zero-
 *	terminated, their number at *length; or null with an exception
 *	pending: IllegalArgumentException naming the element by what when it
 *	is more bytes than Tcl takes, OutOfMemoryError.
 */

char *
CopyText(JNIEnv *env, jstring string, const char *what, std::size_t *length)
{
    jsize units = env->GetStringLength(string);
    /* The JVM's own count is a jint, right only while it cannot overflow. */
    std::size_t bytes =
	    (3 * static_cast<std::size_t>(units) <= bridge::UtfChars::TEXT_LIMIT)
	    ? static_cast<std::size_t>(env->GetStringUTFLength(string))
	    : bridge::ModifiedUtf8Length(env, string);
    if (bytes > bridge::UtfChars::TEXT_LIMIT) {
	bridge::ThrowTooLong(env, what, bytes);
	return nullptr;
    }
    char *copy = static_cast<char *>(std::malloc(bytes + 1));
    if (copy == nullptr) {
	bridge::ThrowJava(env, bridge::JavaException::OUT_OF_MEMORY,
		"cannot copy a list element");
	return nullptr;
    }
    env->GetStringUTFRegion(string, 0, units, copy);
    copy[bytes] = '\0';
    *length = bytes;
    return copy;
}

/*
 * MergedBound --
 *
 *	An upper bound on the bytes Tcl_Merge needs for the n texts (it
 *	panics, aborting the process, when they are more than an int holds):
 *	each element may be enclosed in braces, or have a backslash put
 *	before each character that is special in a list, and is followed by
 *	a separator. Each text is read only when the coarse bound, every
 *	character escaped, is beyond Tcl's limit.
 */

std::size_t
MergedBound(char *const *texts, const std::size_t *lengths, jsize n)
{
    std::size_t coarse = 0;
    for (jsize i = 0; i < n; i++) {
	coarse += 2 * lengths[i] + 3;
    }
    if (coarse <= bridge::UtfChars::TEXT_LIMIT) {
	return coarse;
    }
    std::size_t bound = 0;
    for (jsize i = 0; i < n; i++) {
	std::size_t specials = 0;
	const char *text = texts[i];
	for (std::size_t j = 0; j < lengths[i]; j++) {
	    switch (text[j]) {
	    case '{': case '}': case '[': case ']': case '$': case ';':
	    case '\\': case '"': case ' ': case '\t': case '\n': case '\r':
	    case '\v': case '\f': case '#':
		specials++;
		break;
	    default:
		break;
	    }
	}
	bound += lengths[i] + specials + 3;
    }
    return bound;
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
    bridge::EntryCheck check(env);
    bridge::RequiredString bytes(check, list, "list");
    if (!check) {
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
	jstring element = bridge::NewJavaString(env, elements[i]);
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
 *	A null array or element raises NullPointerException naming it; an
 *	element, or a whole list, of more bytes than Tcl takes raises
 *	IllegalArgumentException, before Tcl sees it.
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
	bridge::ThrowJava(env, bridge::JavaException::OUT_OF_MEMORY,
		"cannot hold the list elements");
	return nullptr;
    }
    for (jsize i = 0; i < n; i++) {
	bridge::LocalRef<jstring> element(env,
		static_cast<jstring>(env->GetObjectArrayElement(elements, i)));
	if (env->ExceptionCheck()) {
	    return nullptr;
	}
	char what[40];
	std::snprintf(what, sizeof(what), "elements[%d]", static_cast<int>(i));
	if (!bridge::RequireNonNull(env, element.get(), what)) {
	    return nullptr;
	}
	texts.get()[i] = CopyText(env, element.get(), what, &texts.lengths()[i]);
	if (texts.get()[i] == nullptr) {
	    return nullptr;
	}
    }
    std::size_t bound = MergedBound(texts.get(), texts.lengths(), n);
    if (bound > bridge::UtfChars::TEXT_LIMIT) {
	bridge::ThrowJava(env, bridge::JavaException::ILLEGAL_ARGUMENT,
		"the merged list may need up to %zu bytes, more than Tcl's limit"
		" of %zu bytes", bound, bridge::UtfChars::TEXT_LIMIT);
	return nullptr;
    }

    bridge::UsesTclWithoutInterp tclUse(env);
    char *merged = Tcl_Merge(static_cast<int>(n), texts.get());
    if (merged == nullptr) {
	return nullptr;
    }
    TclBlock block(merged);
    return bridge::NewJavaString(env, merged);
}
