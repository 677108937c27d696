/*
 * parser_ids.cpp --
 *
 *	The parser class's identifier cache (ParserIds), filled by initIds0.
 */

#include "parser/parser.h"

#include "com_korval_tcl_interpreter_parser_NativeTclParser.h"
#include "support/java_exceptions.h"
#include "support/jni_scoped.h"

namespace parser {

ParserIds parserIds;

namespace {

/*
 * CacheClass --
 *
 *	Looks up the named class and stores a weak global reference to it in
 *	*slot. Returns false, with the JVM's exception pending, when the class
 *	cannot be found or the reference cannot be made; *slot is then left
 *	unchanged.
 */

bool
CacheClass(JNIEnv *env, const char *name, jclass *slot)
{
    bridge::LocalRef<jclass> cls(env, env->FindClass(name));
    if (!cls) {
	return false;
    }
    jclass weak = static_cast<jclass>(env->NewWeakGlobalRef(cls.get()));
    if (weak == nullptr) {
	if (!env->ExceptionCheck()) {
	    bridge::ThrowJava(env, bridge::JavaException::OUT_OF_MEMORY,
		    "cannot make a weak global reference");
	}
	return false;
    }
    *slot = weak;
    return true;
}

} // namespace
} // namespace parser

using parser::parserIds;

/*
 * NativeTclParser.initIds0 --
 *
 *	Fills ParserIds: the String class and the two nested result classes
 *	(as weak global references), then the interpPointer field and the
 *	makeCommand and makeToken methods of the class passed in. Stops at the
 *	first lookup that fails and leaves its exception pending for Java; the
 *	entries not yet looked up stay null.
 */

extern "C" JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_parser_NativeTclParser_initIds0(JNIEnv *env,
	jclass cls)
{
    if (!parser::CacheClass(env, "java/lang/String", &parserIds.stringClass)
	    || !parser::CacheClass(env,
		"com/korval/tcl/interpreter/parser/NativeTclParser$ParsedCommand",
		&parserIds.parsedCommandClass)
	    || !parser::CacheClass(env,
		"com/korval/tcl/interpreter/parser/NativeTclParser$ParsedToken",
		&parserIds.parsedTokenClass)) {
	return;
    }
    parserIds.interpPointer = env->GetFieldID(cls, "interpPointer", "J");
    if (parserIds.interpPointer == nullptr) {
	return;
    }
    parserIds.makeCommand = env->GetMethodID(cls, "makeCommand",
	    "(IIIII[Lcom/korval/tcl/interpreter/parser/NativeTclParser$ParsedToken;)"
	    "Lcom/korval/tcl/interpreter/parser/NativeTclParser$ParsedCommand;");
    if (parserIds.makeCommand == nullptr) {
	return;
    }
    parserIds.makeToken = env->GetMethodID(cls, "makeToken",
	    "(IIII)Lcom/korval/tcl/interpreter/parser/NativeTclParser$ParsedToken;");
}
