/*
 * parse.cpp --
 *
 *	The parsing natives. parseScript0 splits a whole script into commands
 *	with Tcl_ParseCommand; parseExpr0, parseQuotedString0 and parseBraces0
 *	parse one fragment with the matching Tcl routine through parseFragment.
 *	Nothing is evaluated. Tcl's parse failures are not exceptions: a script
 *	yields the commands before its error, a fragment yields what Tcl had
 *	completed.
 */

#include "parser/parser.h"

#include <cstdlib>
#include <cstring>

#include "com_korval_tcl_interpreter_parser_NativeTclParser.h"
#include "support/java_exceptions.h"
#include "support/java_text.h"
#include "support/jni_scoped.h"
#include "support/stack_room.h"
#include "support/thread_interps.h"

namespace parser {

namespace {

/*
 * CommandList --
 *
 *	The commands parseScript0 has made so far, in a heap array that
 *	starts with room for 8 and doubles when full. The first LOCAL_COMMANDS
 *	are the local references makeCommand returned, kept as they are (the
 *	entry's frame is made room for in steps of LOCAL_STEP); the rest are
 *	global references, so that a script of any length holds a bounded
 *	number of local references. The first few thousand, which is every
 *	command of nearly every script, thus cost no global reference's
 *	making and deletion. The destructor deletes the global references
 *	still held; the local ones end when the entry returns.
 */

class CommandList {
public:
    explicit CommandList(JNIEnv *env) : env_(env) {}
    ~CommandList() {
	for (int i = LOCAL_COMMANDS; i < count_; i++) {
	    if (items_[i] != nullptr) {
		env_->DeleteGlobalRef(items_[i]);
	    }
	}
	std::free(items_);
    }
    CommandList(const CommandList &) = delete;
    CommandList &operator=(const CommandList &) = delete;

    /*
     * Appends the command, taking over the local reference (which the
     * caller no longer uses). Returns false with an OutOfMemoryError
     * pending when the array cannot grow or the reference cannot be kept.
     */
    bool append(jobject command);

    /*
     * Returns a new ParsedCommand[] of the commands in order, or null with
     * an exception pending.
     */
    jobjectArray toArray();

private:
    static const int LOCAL_COMMANDS = 4096;
    static const int LOCAL_STEP = 256;

    JNIEnv *env_;
    jobject *items_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
    int localRoom_ = 0;		/* local references the frame was made
				 * room for */
};

bool
CommandList::append(jobject command)
{
    if (count_ == capacity_) {
	int capacity = (capacity_ == 0) ? 8 : capacity_ * 2;
	void *grown = (capacity > 0)
		? std::realloc(items_, sizeof(jobject) * static_cast<size_t>(capacity))
		: nullptr;
	if (grown == nullptr) {
	    if (command != nullptr) {
		env_->DeleteLocalRef(command);
	    }
	    bridge::ThrowJava(env_, bridge::JavaException::OUT_OF_MEMORY,
		    "cannot grow the list of parsed commands");
	    return false;
	}
	items_ = static_cast<jobject *>(grown);
	capacity_ = capacity;
    }
    if (count_ < LOCAL_COMMANDS) {
	if (count_ == localRoom_) {
	    /*
	     * Room for the commands so far, the next step and the few a
	     * command needs (the JVM's check counts the whole).
	     */
	    if (env_->EnsureLocalCapacity(localRoom_ + LOCAL_STEP + 8) != 0) {
		if (command != nullptr) {
		    env_->DeleteLocalRef(command);
		}
		if (!env_->ExceptionCheck()) {
		    bridge::ThrowJava(env_, bridge::JavaException::OUT_OF_MEMORY,
			    "cannot hold the parsed commands");
		}
		return false;
	    }
	    localRoom_ += LOCAL_STEP;
	}
	items_[count_++] = command;
	return true;
    }
    jobject global = nullptr;
    if (command != nullptr) {
	global = env_->NewGlobalRef(command);
	env_->DeleteLocalRef(command);
	if (global == nullptr) {
	    bridge::ThrowJava(env_, bridge::JavaException::OUT_OF_MEMORY,
		    "cannot hold a parsed command");
	    return false;
	}
    }
    items_[count_++] = global;
    return true;
}

jobjectArray
CommandList::toArray()
{
    jobjectArray array = env_->NewObjectArray(count_,
	    parserIds.parsedCommandClass, nullptr);
    if (array == nullptr) {
	return nullptr;
    }
    for (int i = 0; i < count_; i++) {
	env_->SetObjectArrayElement(array, i, items_[i]);
	if (env_->ExceptionCheck()) {
	    env_->DeleteLocalRef(array);
	    return nullptr;
	}
    }
    return array;
}

/*
 * RequireStackFor --
 *
 *	Returns whether Tcl's parser can go as deep as the text nests on what
 *	is left of the calling thread's stack (Tcl's parser recurses once per
 *	level and never looks at the stack). Otherwise raises
 *	StackOverflowError naming the depth and the room, and returns false:
 *	such a text parses on a thread with a larger stack.
 */

bool
RequireStackFor(JNIEnv *env, const char *text, std::size_t length,
	bridge::NestingStart start)
{
    std::size_t room = bridge::StackRoom() / bridge::PARSE_LEVEL_BYTES;
    std::size_t depth = bridge::StackNestingBound(text, length, start, room);
    if (depth == static_cast<std::size_t>(-1)) {
	bridge::ThrowJava(env, bridge::JavaException::OUT_OF_MEMORY,
		"cannot measure how deep the text nests");
	return false;
    }
    if (depth <= room) {
	return true;
    }
    bridge::ThrowJava(env, bridge::JavaException::STACK_OVERFLOW,
	    "Tcl text nests %zu levels deep; the rest of this thread's stack"
	    " holds about %zu", depth, room);
    return false;
}

/*
 * parseFragment --
 *
 *	Parses one fragment of the given kind with the parser interpreter and
 *	returns the ParsedCommand holding its tokens: 'B' a braced word
 *	(Tcl_ParseBraces), 'E' an expression (Tcl_ParseExpr), 'Q' a double-
 *	quoted word (Tcl_ParseQuotedString). Tcl takes the first byte of 'B'
 *	and 'Q' text as the opening brace or quote without looking at it.
 *
 *	A failed parse still returns a ParsedCommand, with the tokens Tcl had
 *	completed; its message stays in the parser interpreter's result. An
 *	empty 'B' or 'Q' text has no opening character at all and gives a
 *	ParsedCommand without tokens without calling Tcl. Returns null with an
 *	exception pending for a null text or a failed callback, and with
 *	StackOverflowError for a text that nests deeper than the rest of the
 *	thread's stack holds; creates the parser interpreter when there is none.
 */

jobject
parseFragment(JNIEnv *env, jobject self, jstring text, char kind)
{
    bridge::EntryCheck check(env);
    bridge::RequiredString base(check, text, "text");
    if (!check) {
	return nullptr;
    }
    if (kind != 'B' && !RequireStackFor(env, base.get(), base.length(),
	    kind == 'Q' ? bridge::NestingStart::QUOTED
		    : bridge::NestingStart::SCRIPT)) {
	return nullptr;
    }
    Tcl_Interp *interp = parserInterp(env, self);
    if (interp == nullptr) {
	return nullptr;
    }

    Tcl_Parse parse;
    std::memset(&parse, 0, sizeof(parse));
    const char *bytes = base.get();
    int code = TCL_ERROR;
    switch (kind) {
    case 'B':
	if (bytes[0] != '\0') {
	    code = Tcl_ParseBraces(interp, bytes, -1, &parse, 0, nullptr);
	}
	break;
    case 'E':
	code = Tcl_ParseExpr(interp, bytes,
		static_cast<int>(std::strlen(bytes)), &parse);
	break;
    case 'Q':
	if (bytes[0] != '\0') {
	    code = Tcl_ParseQuotedString(interp, bytes, -1, &parse, 0, nullptr);
	}
	break;
    }

    jobject result = convertParse(env, self, &parse, bytes);
    if (code == TCL_OK) {
	Tcl_FreeParse(&parse);
    }
    return result;
}

} // namespace

} // namespace parser

using parser::parserIds;

/*
 * NativeTclParser.parseScript0 --
 *
 *	Returns one ParsedCommand per command of the script, parsed with
 *	Tcl_ParseCommand without an interpreter; with nested set a close
 *	bracket also ends a command. Parsing goes on to the script's end, so
 *	whatever follows the last terminator (blanks, blank lines, a comment)
 *	becomes a last command without words. A syntax error ends the list
 *	silently with the commands before it.
 *
 *	Returns null with an exception pending for a null script, a failed
 *	callback or memory that runs out, and with StackOverflowError for a
 *	script that nests deeper than the rest of the thread's stack holds.
 */

extern "C" JNIEXPORT jobjectArray JNICALL
Java_com_korval_tcl_interpreter_parser_NativeTclParser_parseScript0(
	JNIEnv *env, jobject self, jstring script, jboolean nested)
{
    bridge::EntryCheck check(env);
    bridge::RequiredString base(check, script, "script", "text");
    if (!check) {
	return nullptr;
    }
    if (!parser::RequireStackFor(env, base.get(), base.length(), nested
	    ? bridge::NestingStart::NESTED_SCRIPT : bridge::NestingStart::SCRIPT)) {
	return nullptr;
    }
    bridge::UsesTclWithoutInterp tclUse(env);
    parser::CommandList commands(env);
    const char *p = base.get();
    const char *end = p + base.length();

    do {
	Tcl_Parse parse;
	std::memset(&parse, 0, sizeof(parse));
	/*
	 * The length of the rest, which Tcl would otherwise find with
	 * strlen for every command: the text has no zero byte inside.
	 */
	if (Tcl_ParseCommand(nullptr, p, static_cast<int>(end - p),
		nested ? 1 : 0, &parse)
		!= TCL_OK) {
	    break;		/* Tcl has cleaned the record already. */
	}
	const char *next = parse.commandStart + parse.commandSize;
	jobject command = parser::convertParse(env, self, &parse, base.get());
	Tcl_FreeParse(&parse);
	if (env->ExceptionCheck()) {
	    if (command != nullptr) {
		env->DeleteLocalRef(command);
	    }
	    return nullptr;
	}
	if (!commands.append(command)) {
	    return nullptr;
	}
	if (next <= p) {
	    break;		/* No progress: never loop forever. */
	}
	p = next;
    } while (*p != '\0');

    return commands.toArray();
}

/*
 * NativeTclParser.parseExpr0, parseQuotedString0, parseBraces0 --
 *
 *	Fragment parsers; see parseFragment.
 */

extern "C" JNIEXPORT jobject JNICALL
Java_com_korval_tcl_interpreter_parser_NativeTclParser_parseExpr0(JNIEnv *env,
	jobject self, jstring text)
{
    return parser::parseFragment(env, self, text, 'E');
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_korval_tcl_interpreter_parser_NativeTclParser_parseQuotedString0(
	JNIEnv *env, jobject self, jstring text)
{
    return parser::parseFragment(env, self, text, 'Q');
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_korval_tcl_interpreter_parser_NativeTclParser_parseBraces0(
	JNIEnv *env, jobject self, jstring text)
{
    return parser::parseFragment(env, self, text, 'B');
}
