/*
 * convert.cpp --
 *
 *	Turns a filled Tcl_Parse into Java objects: one ParsedToken per Tcl
 *	token, made by the parser object's makeToken, and one ParsedCommand
 *	holding them, made by makeCommand. Every position becomes a byte offset
 *	from the start of the whole text given to the entry point, in the
 *	modified UTF-8 that the JVM handed over.
 */

#include "parser/parser.h"

#include "support/java_exceptions.h"

namespace parser {

namespace {

/*
 * The most tokens whose local references a command's frame holds at once.
 */
const int FRAME_TOKENS = 1024;

/*
 * Offset --
 *
 *	Returns the offset of position from base, or 0 for a position the
 *	record does not hold (null).
 */

jint
Offset(const char *position, const char *base)
{
    return position == nullptr ? 0 : static_cast<jint>(position - base);
}

/*
 * ReadableTokens --
 *
 *	Returns how many of the record's tokens may be read. A failed braced
 *	or quoted-string parse that had grown the token array has freed it and
 *	pointed the record back at its built-in tokens, while the count still
 *	covers every token made. What the built-in tokens then hold is a
 *	snapshot from the moment the array grew, which may include a token Tcl
 *	had not finished or not even begun (all zero), so no token of such a
 *	record is read. Tcl grows the array before it is full, so the count
 *	alone does not tell: 20 tokens fit the built-in room and yet the last
 *	of them may live only in the freed array. The room Tcl last had
 *	(tokensAvailable, which the clean-up leaves as it was) does tell.
 */

int
ReadableTokens(const Tcl_Parse *parsePtr)
{
    if (parsePtr->numTokens <= 0) {
	return 0;
    }
    if (parsePtr->tokenPtr == parsePtr->staticTokens
	    && (parsePtr->numTokens > NUM_STATIC_TOKENS
		|| parsePtr->tokensAvailable > NUM_STATIC_TOKENS)) {
	return 0;
    }
    return parsePtr->numTokens;
}

/*
 * MakeCommand --
 *
 *	The body of convertParse, run inside its local frame: makes the token
 *	array and the tokens, then the command. Returns the command, or null
 *	with the exception pending as soon as a call fails; no further JNI call
 *	is made then.
 */

jobject
MakeCommand(JNIEnv *env, jobject parser, const Tcl_Parse *parsePtr,
	const char *base, int count, bool deleteEach)
{
    jobjectArray tokens = env->NewObjectArray(count, parserIds.parsedTokenClass,
	    nullptr);
    if (tokens == nullptr) {
	return nullptr;
    }
    /*
     * The hot loop of parsing: one upcall per token. Arguments go as a
     * jvalue array, which the JVM copies more cheaply than a va_list, and
     * the store needs no check of its own: the index is in range and the
     * element is a ParsedToken or null. The tokens' local references end
     * with the frame, or one by one in a command too large for it.
     */
    jvalue args[4];
    for (int i = 0; i < count; i++) {
	const Tcl_Token *tokenPtr = &parsePtr->tokenPtr[i];
	args[0].i = static_cast<jint>(tokenPtr->type);
	args[1].i = Offset(tokenPtr->start, base);
	args[2].i = static_cast<jint>(tokenPtr->size);
	args[3].i = static_cast<jint>(tokenPtr->numComponents);
	jobject token = env->CallObjectMethodA(parser, parserIds.makeToken, args);
	if (env->ExceptionCheck()) {
	    return nullptr;
	}
	env->SetObjectArrayElement(tokens, i, token);
	if (deleteEach && token != nullptr) {
	    env->DeleteLocalRef(token);
	}
    }

    jint commandStart = Offset(parsePtr->commandStart, base);
    jint commentStart = (parsePtr->commentSize > 0)
	    ? Offset(parsePtr->commentStart, base) : commandStart;
    return env->CallObjectMethod(parser, parserIds.makeCommand,
	    commentStart, static_cast<jint>(parsePtr->commentSize),
	    commandStart, static_cast<jint>(parsePtr->commandSize),
	    static_cast<jint>(parsePtr->numWords), tokens);
}

} // namespace

/*
 * convertParse --
 *
 *	Returns what makeCommand returns for the record: its comment and
 *	command offsets and sizes, its word count and a ParsedToken[] with one
 *	element per readable token (ReadableTokens), each made by makeToken in
 *	the record's order. A record without a comment reports the command's
 *	offset as commentStart.
 *
 *	Returns null with the exception pending as soon as makeToken,
 *	makeCommand or an allocation fails. The tokens and their array live in
 *	a local frame of their own, popped with the command as its result: one
 *	push and one pop per command in place of a deletion per token. A
 *	command of more than FRAME_TOKENS tokens deletes each token's reference
 *	once it is stored instead: the JVM refuses a frame of more than 65536
 *	references (without an exception), and so many held at once would cost
 *	more than the deletions save.
 */

jobject
convertParse(JNIEnv *env, jobject parser, const Tcl_Parse *parsePtr,
	const char *base)
{
    int count = ReadableTokens(parsePtr);
    bool deleteEach = count > FRAME_TOKENS;
    /* The array, the tokens (or one at a time) and the command. */
    if (env->PushLocalFrame((deleteEach ? 1 : count) + 2) != 0) {
	if (!env->ExceptionCheck()) {
	    bridge::ThrowJava(env, bridge::JavaException::OUT_OF_MEMORY,
		    "cannot make a local frame for a parsed command");
	}
	return nullptr;
    }
    return env->PopLocalFrame(MakeCommand(env, parser, parsePtr, base, count,
	    deleteEach));
}

} // namespace parser
