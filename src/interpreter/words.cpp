/*
 * words.cpp --
 *
 *	The String[] of a command's words that Java commands and the command
 *	trace hand to Java.
 */

#include "interpreter/interp_bridge.h"
#include "support/java_text.h"

namespace bridge {

/*
 *----------------------------------------------------------------------
 *
 * NewWordArray --
 *
 *	Makes a String[] of the words' texts. A loop hands Java the same
 *	command names and constant arguments over and over: with a string
 *	cache, short words come from it.
 *
 * Results:
 *	A local reference to the array, or null with an exception pending.
 *
 * Side effects:
 *	Notes short words in the cache.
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
	bool local = true;
	jstring word = (strings != nullptr)
		? strings->get(env, text, static_cast<std::size_t>(length), &local)
		: NewJavaString(env, text, static_cast<std::size_t>(length));
	if (word == nullptr) {
	    env->DeleteLocalRef(words);
	    return nullptr;
	}
	env->SetObjectArrayElement(words, i, word);
	if (local) {
	    env->DeleteLocalRef(word);
	}
    }
    return words;
}

} // namespace bridge
