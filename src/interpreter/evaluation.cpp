/*
 * evaluation.cpp --
 *
 *	Script evaluation and variables: eval1, evalFile0, recordAndEval0,
 *	getVar0, setVar0.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/interp_bridge.h"
#include "interpreter/script_memo.h"
#include "interpreter/stack_guard.h"
#include "support/java_text.h"

#include <optional>

namespace bridge {
namespace {

const int EVAL_RESET_RESULT = 1;
const int EVAL_PRESERVE_STATE = 2;

/*
 * A Java string of a Tcl value's whole text, read with its length: a raw
 * zero byte inside it (from "encoding convertfrom identity", say) becomes
 * U+0000 instead of ending the text. Null with an exception pending when the
 * JVM is out of memory.
 */

jstring
JavaStringOfObj(JNIEnv *env, Tcl_Obj *obj)
{
    int length;
    const char *bytes = Tcl_GetStringFromObj(obj, &length);
    return NewJavaString(env, bytes, static_cast<std::size_t>(length));
}

/*
 *----------------------------------------------------------------------
 *
 * ReturnOptionsArray --
 *
 *	Flattens the return options of an error into a String[] of key, value,
 *	key, value ... in the dictionary's order.
 *
 * Results:
 *	A local reference to the array; null when the options are no
 *	dictionary, or when the JVM is out of memory (then with the exception
 *	pending). If iterating fails, every element stays null.
 *
 * Side effects:
 *	Holds a reference on the options while it reads them.
 *
 *----------------------------------------------------------------------
 */

jobjectArray
ReturnOptionsArray(JNIEnv *env, Tcl_Interp *interp, int code)
{
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
    Tcl_IncrRefCount(options);

    jobjectArray array = nullptr;
    int n = 0;
    if (Tcl_DictObjSize(interp, options, &n) == TCL_OK) {
	array = env->NewObjectArray(2 * n, wrapperIds.stringClass, nullptr);
    }
    Tcl_DictSearch search;
    Tcl_Obj *key, *value;
    int done = 1;
    if (array != nullptr
	    && Tcl_DictObjFirst(interp, options, &search, &key, &value, &done)
		    == TCL_OK) {
	for (int i = 0; !done && i < 2 * n; i += 2) {
	    jstring k = JavaStringOfObj(env, key);
	    if (k == nullptr) {
		break;
	    }
	    env->SetObjectArrayElement(array, i, k);
	    env->DeleteLocalRef(k);
	    jstring v = JavaStringOfObj(env, value);
	    if (v == nullptr) {
		break;
	    }
	    env->SetObjectArrayElement(array, i + 1, v);
	    env->DeleteLocalRef(v);
	    Tcl_DictObjNext(&search, &key, &value, &done);
	}
	Tcl_DictObjDone(&search);
    }
    Tcl_DecrRefCount(options);
    if (env->ExceptionCheck() && array != nullptr) {
	env->DeleteLocalRef(array);
	array = nullptr;
    }
    return array;
}

/*
 * ScriptBytes --
 *
 *	The bytes of the script that eval1 evaluates, for the life of the
 *	object: those the record's memo keeps when the script is the string
 *	it noted (the memo is busy until destruction), else the script's own,
 *	converted as a RequiredString, which fails the call for a null script
 *	or one Tcl cannot take. depth() is the nesting bound the memo keeps,
 *	or null when it is still to be found; note() offers a converted script
 *	and its bound to the memo.
 */

class ScriptBytes {
public:
    ScriptBytes(EntryCall &call, jstring script)
	: env_(call.env()), script_(script) {
	if (call) {
	    memo_ = call.record()->scripts;
	}
	if (memo_ != nullptr && memo_->take(env_, script, &text_, &length_,
		&depth_)) {
	    taken_ = true;
	    return;
	}
	converted_.emplace(call, script, "script");
	text_ = converted_->get();
	length_ = converted_->length();
    }
    ~ScriptBytes() {
	if (taken_) {
	    memo_->release();
	}
    }
    ScriptBytes(const ScriptBytes &) = delete;
    ScriptBytes &operator=(const ScriptBytes &) = delete;

    const char *get() const { return text_; }
    std::size_t length() const { return length_; }
    const std::size_t *depth() const { return taken_ ? &depth_ : nullptr; }

    void note(std::size_t depth) {
	if (!taken_ && memo_ != nullptr && text_ != nullptr) {
	    memo_->note(env_, script_, text_, length_, depth);
	}
    }

private:
    JNIEnv *env_;
    jstring script_;
    ScriptMemo *memo_ = nullptr;
    bool taken_ = false;
    const char *text_ = nullptr;
    std::size_t length_ = 0;
    std::size_t depth_ = 0;
    std::optional<RequiredString> converted_;
};

/*
 *----------------------------------------------------------------------
 *
 * ResultObject --
 *
 *	The TclResult of an evaluation that ended with code: createResult of
 *	the code, the interpreter's result and, for TCL_ERROR, the return
 *	options. Short result texts come from the record's string cache, so a
 *	result that repeats (an empty one, most often) costs no new string.
 *
 * Results:
 *	A local reference to the TclResult, or null with an exception pending.
 *
 *----------------------------------------------------------------------
 */

jobject
ResultObject(JNIEnv *env, jobject wrapper, InterpRecord *record, int code)
{
    Tcl_Interp *interp = record->interp;
    int length;
    const char *text = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
    StringCache *strings = record->strings;
    bool local = true;
    jstring result = (strings != nullptr)
	    ? strings->get(env, text, static_cast<std::size_t>(length), &local)
	    : NewJavaString(env, text, static_cast<std::size_t>(length));
    if (result == nullptr) {
	return nullptr;
    }
    jobjectArray options = nullptr;
    if (code == TCL_ERROR) {
	options = ReturnOptionsArray(env, interp, code);
	if (env->ExceptionCheck()) {
	    return nullptr;
	}
    }
    jvalue args[3];
    args[0].i = static_cast<jint>(code);
    args[1].l = result;
    args[2].l = options;
    return env->CallObjectMethodA(wrapper, wrapperIds.createResult, args);
}

} // namespace
} // namespace bridge

using namespace bridge;

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_eval1 --
 *
 *	Evaluates a script in the interpreter's current call frame.
 *
 * Results:
 *	The TclResult that createResult makes of the code, the result and,
 *	for TCL_ERROR, the return options; null with an exception pending when
 *	there is no interpreter (IllegalStateException), the script is null
 *	(NullPointerException), the class has no createResult
 *	(NoSuchMethodError), the script is more bytes than Tcl takes
 *	(IllegalArgumentException) or the JVM ran out of memory; Tcl is not
 *	reached then.
 *
 * Side effects:
 *	Whatever the script does. With EVAL_PRESERVE_STATE the interpreter's
 *	result and error state are put back once the TclResult is built.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jobject JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_eval1(JNIEnv *env,
	jobject wrapper, jstring script, jint flags)
{
    EntryCall call(env, wrapper);
    ScriptBytes bytes(call, script);
    if (!call || !RequireCallback(env, wrapperIds.createResult,
	    "createResult(int, String, String[])", "eval1")) {
	return nullptr;
    }
    InterpRecord *record = call.record();
    Tcl_Interp *interp = record->interp;
    Tcl_InterpState saved = nullptr;
    if (flags & EVAL_PRESERVE_STATE) {
	saved = Tcl_SaveInterpState(interp, 0);
    }
    if (flags & EVAL_RESET_RESULT) {
	Tcl_ResetResult(interp);
    }
    int code;
    {
	EvalStackScope stack(interp, bytes.get(), bytes.length(),
		bytes.depth());
	bytes.note(stack.depth());
	code = stack.fits() ? Tcl_EvalEx(interp, bytes.get(),
		static_cast<int>(bytes.length()), 0) : stack.refuse();
    }

    jobject tclResult = ResultObject(env, wrapper, record, code);
    if (saved != nullptr) {
	Tcl_RestoreInterpState(interp, saved);
    }
    return tclResult;
}

namespace {

/*
 *----------------------------------------------------------------------
 *
 * ReadScriptFile --
 *
 *	Reads a script file's text as Tcl_FSEvalFileEx will read it (in the
 *	encoding named, else the system's, up to a ^Z), for the stack scope's
 *	scan of its nesting.
 *
 * Results:
 *	A new value holding the text with a reference count of 1; null when
 *	the file cannot be opened or read, which Tcl_FSEvalFileEx then
 *	reports in its own words.
 *
 * Side effects:
 *	None; nothing is left in the interpreter.
 *
 *----------------------------------------------------------------------
 */

Tcl_Obj *
ReadScriptFile(Tcl_Obj *path, const char *encoding)
{
    Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, path, "r", 0644);
    if (chan == nullptr) {
	return nullptr;
    }
    Tcl_Obj *text = Tcl_NewObj();
    Tcl_IncrRefCount(text);
    if (Tcl_SetChannelOption(nullptr, chan, "-eofchar", "\x1a {}") != TCL_OK
	    || (encoding != nullptr && Tcl_SetChannelOption(nullptr, chan,
		    "-encoding", encoding) != TCL_OK)
	    || Tcl_ReadChars(chan, text, -1, 0) < 0) {
	Tcl_DecrRefCount(text);
	text = nullptr;
    }
    Tcl_Close(nullptr, chan);
    return text;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_evalFile0 --
 *
 *	Evaluates a script file as tclsh runs its script and as "source"
 *	does, through Tcl_FSEvalFileEx: "info script" names the file while
 *	it runs, "info frame" gives its commands as "source" frames with the
 *	file and line, an error's stack trace ends with the file's line, and
 *	a file that cannot be read fails with Tcl's message. The file's
 *	nesting is checked against the thread's stack as eval1 checks a
 *	script's.
 *
 * Results:
 *	The TclResult of the evaluation, as for eval1; null with an exception
 *	pending for a missing interpreter, a null file, an argument longer
 *	than Tcl takes, a missing createResult, or no memory.
 *
 * Side effects:
 *	Whatever the script does.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jobject JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_evalFile0(JNIEnv *env,
	jobject wrapper, jstring file, jstring encoding)
{
    EntryCall call(env, wrapper);
    RequiredString path(call, file, "file");
    if (!call) {
	return nullptr;
    }
    UtfChars encodingName(env, encoding, "encoding");
    if (env->ExceptionCheck() || !RequireCallback(env,
	    wrapperIds.createResult, "createResult(int, String, String[])",
	    "evalFile0")) {
	return nullptr;
    }
    InterpRecord *record = call.record();
    Tcl_Interp *interp = record->interp;
    Tcl_Obj *pathObj = Tcl_NewStringObj(path.get(),
	    static_cast<int>(path.length()));
    Tcl_IncrRefCount(pathObj);
    int code;
    Tcl_Obj *text = ReadScriptFile(pathObj, encodingName.get());
    if (text == nullptr) {
	code = Tcl_FSEvalFileEx(interp, pathObj, encodingName.get());
    } else {
	int length;
	const char *bytes = Tcl_GetStringFromObj(text, &length);
	EvalStackScope stack(interp, bytes, static_cast<std::size_t>(length));
	code = stack.fits() ? Tcl_FSEvalFileEx(interp, pathObj,
		encodingName.get()) : stack.refuse();
	Tcl_DecrRefCount(text);
    }
    Tcl_DecrRefCount(pathObj);
    return ResultObject(env, wrapper, record, code);
}

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_recordAndEval0 --
 *
 *	Evaluates a command read by the shell's loop as tclsh's loop does,
 *	through Tcl_RecordAndEvalObj: recorded in the history, then compiled
 *	and evaluated at the global level. Compiled, its nested brackets and
 *	inline-compiled bodies take no level of Tcl's recursion limit, where a
 *	direct evaluation (eval1) takes one for each. The command's nesting is
 *	checked against the thread's stack as eval1 checks a script's.
 *
 * Results:
 *	The TclResult of the evaluation, as for eval1; null with an exception
 *	pending for a missing interpreter, a null command, one longer than
 *	Tcl takes, a missing createResult, or no memory.
 *
 * Side effects:
 *	Whatever the command does; the history holds it.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jobject JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_recordAndEval0(JNIEnv *env,
	jobject wrapper, jstring command)
{
    EntryCall call(env, wrapper);
    RequiredString text(call, command, "command");
    if (!call || !RequireCallback(env, wrapperIds.createResult,
	    "createResult(int, String, String[])", "recordAndEval0")) {
	return nullptr;
    }
    InterpRecord *record = call.record();
    Tcl_Interp *interp = record->interp;
    int code;
    {
	EvalStackScope stack(interp, text.get(), text.length());
	if (stack.fits()) {
	    Tcl_Obj *commandObj = Tcl_NewStringObj(text.get(),
		    static_cast<int>(text.length()));
	    Tcl_IncrRefCount(commandObj);
	    code = Tcl_RecordAndEvalObj(interp, commandObj, TCL_EVAL_GLOBAL);
	    Tcl_DecrRefCount(commandObj);
	} else {
	    code = stack.refuse();
	}
    }
    return ResultObject(env, wrapper, record, code);
}

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_getVar0 --
 *
 *	Reads one variable, resolved from the current call frame; the name may
 *	name an array element or carry namespace qualifiers.
 *
 * Results:
 *	Its whole value, or null when it does not exist or cannot be read. Null
 *	with an exception pending for a missing interpreter, a null name or one
 *	longer than Tcl takes.
 *
 * Side effects:
 *	None; no error message is left in the interpreter.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jstring JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_getVar0(JNIEnv *env,
	jobject wrapper, jstring name)
{
    EntryCall call(env, wrapper);
    RequiredString nameBytes(call, name, "name");
    if (!call) {
	return nullptr;
    }
    Tcl_Obj *value = Tcl_GetVar2Ex(call.record()->interp, nameBytes.get(),
	    nullptr, 0);
    return value == nullptr ? nullptr : JavaStringOfObj(env, value);
}

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_setVar0 --
 *
 *	Sets one variable, resolved as for getVar0.
 *
 * Results:
 *	None. An assignment that Tcl refuses is silent and changes nothing.
 *	NullPointerException for a null name or value, IllegalArgumentException
 *	for one longer than Tcl takes, before Tcl is reached.
 *
 * Side effects:
 *	Creates or changes the variable; runs its write traces.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_setVar0(JNIEnv *env,
	jobject wrapper, jstring name, jstring value)
{
    EntryCall call(env, wrapper);
    RequiredString nameBytes(call, name, "name");
    RequiredString valueBytes(call, value, "value");
    if (!call) {
	return;
    }
    Tcl_Obj *valueObj = Tcl_NewStringObj(valueBytes.get(),
	    static_cast<int>(valueBytes.length()));
    Tcl_IncrRefCount(valueObj);
    Tcl_SetVar2Ex(call.record()->interp, nameBytes.get(), nullptr, valueObj, 0);
    Tcl_DecrRefCount(valueObj);
}
