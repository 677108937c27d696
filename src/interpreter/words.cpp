/*
 * words.cpp --
 *
 *	The String[] of a command's words that Java commands and the command
 *	trace hand to Java (see words.h).
 */

#include "interpreter/words.h"

#include "interpreter/interp_bridge.h"
#include "support/java_text.h"

#include <cstring>

namespace bridge {

namespace {

/*
 *----------------------------------------------------------------------
 *
 * StoreWord --
 *
 *	Stores the Java string of one word into an array: the string cache's
 *	when there is a cache, else a new one.
 *
 * Results:
 *	False, with an exception pending, when the JVM is out of memory; the
 *	element is then unchanged. *made tells whether the string is a new
 *	one rather than the cache's.
 *
 * Side effects:
 *	Deletes the string's local reference once stored.
 *
 *----------------------------------------------------------------------
 */

bool
StoreWord(JNIEnv *env, StringCache *strings, jobjectArray array, int i,
	const char *text, int length, bool *made)
{
    std::size_t n = static_cast<std::size_t>(length);
    *made = true;
    jstring word = (strings != nullptr) ? strings->get(env, text, n, made)
	    : NewJavaString(env, text, n);
    if (word == nullptr) {
	return false;
    }
    env->SetObjectArrayElement(array, i, word);
    if (*made) {
	env->DeleteLocalRef(word);
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * NewWordArray --
 *
 *	Makes a new String[] of the words' texts.
 *
 * Results:
 *	A local reference to the array, or null with an exception pending.
 *
 *----------------------------------------------------------------------
 */

jobjectArray
NewWordArray(JNIEnv *env, StringCache *strings, int objc,
	Tcl_Obj *const objv[])
{
    jobjectArray words = env->NewObjectArray(objc, wrapperIds.stringClass,
	    nullptr);
    for (int i = 0; words != nullptr && i < objc; i++) {
	int length;
	const char *text = Tcl_GetStringFromObj(objv[i], &length);
	bool made;
	if (!StoreWord(env, strings, words, i, text, length, &made)) {
	    env->DeleteLocalRef(words);
	    return nullptr;
	}
    }
    return words;
}

} // namespace

void
WordArrays::clear(JNIEnv *env)
{
    for (Reused &reused : arrays_) {
	if (reused.array != nullptr) {
	    env->DeleteGlobalRef(reused.array);
	}
	reused = Reused();
    }
}

/*
 *----------------------------------------------------------------------
 *
 * CommandWords::CommandWords --
 *
 *	Makes the String[] of a callback's words: brings the record's reused
 *	array of that many words up to date, element by element, or makes a
 *	new one when there is none (more than MAX_WORDS words, no memory for
 *	the record's arrays or for a global reference).
 *
 * Results:
 *	None; get() is the array, or null with an exception pending.
 *
 * Side effects:
 *	Notes short words in the string cache, and in the reused array what
 *	text each element now holds.
 *
 *----------------------------------------------------------------------
 */

CommandWords::CommandWords(JNIEnv *env, InterpRecord *record, int objc,
	Tcl_Obj *const objv[])
    : env_(env)
{
    StringCache *strings = record->strings;
    WordArrays *arrays = record->words;
    if (arrays == nullptr || objc < 1 || objc > WordArrays::MAX_WORDS) {
	array_ = NewWordArray(env, strings, objc, objv);
	return;
    }
    WordArrays::Reused &reused = arrays->arrays_[objc - 1];
    if (reused.array == nullptr) {
	jobjectArray made = env->NewObjectArray(objc, wrapperIds.stringClass,
		nullptr);
	if (made == nullptr) {
	    return;
	}
	reused.array = static_cast<jobjectArray>(env->NewGlobalRef(made));
	env->DeleteLocalRef(made);
	if (reused.array == nullptr) {
	    array_ = NewWordArray(env, strings, objc, objv);
	    return;
	}
    }
    for (int i = 0; i < objc; i++) {
	int length;
	const char *text = Tcl_GetStringFromObj(objv[i], &length);
	WordArrays::Word &word = reused.words[i];
	std::size_t n = static_cast<std::size_t>(length);
	if (word.held && word.length == n
		&& std::memcmp(word.bytes, text, n) == 0) {
	    continue;
	}
	bool made;
	if (!StoreWord(env, strings, reused.array, i, text, length, &made)) {
	    reused_ = &reused;	/* long words stored so far are let go of */
	    return;
	}
	if (n > StringCache::MAX_BYTES) {
	    word.held = false;
	    unheld_ |= 1u << i;
	} else if (made && strings != nullptr) {
	    /*
	     * A new string that the cache did not keep (a text seen for the
	     * first time): the next call asks the cache again, and holds the
	     * string the cache keeps from then on. Every call with that text
	     * then hands Java the same object, which is what lets an answer
	     * that is one of the words be known (StringCache::known), also
	     * after other words have been in the element meanwhile.
	     */
	    word.held = false;
	} else {
	    word.held = true;
	    word.length = static_cast<std::uint8_t>(n);
	    std::memcpy(word.bytes, text, n);
	}
    }
    reused_ = &reused;
    array_ = reused.array;
}

/*
 *----------------------------------------------------------------------
 *
 * CommandWords::~CommandWords --
 *
 *	Lets go of the long words this callback stored in a reused array.
 *	The elements are marked as holding nothing known even when they cannot
 *	be cleared (an exception pending), so a later call stores its own.
 *
 *----------------------------------------------------------------------
 */

CommandWords::~CommandWords()
{
    if (unheld_ == 0) {
	return;
    }
    bool clear = !env_->ExceptionCheck();
    for (int i = 0; i < WordArrays::MAX_WORDS; i++) {
	if (unheld_ & (1u << i)) {
	    reused_->words[i].held = false;
	    if (clear) {
		env_->SetObjectArrayElement(reused_->array, i, nullptr);
	    }
	}
    }
}

} // namespace bridge
