/*
 * sandbox.cpp --
 *
 *	The worker's Tcl (see sandbox.h). The trusted interpreter evaluates
 *	tcl/sandbox.tcl, embedded at build time, which makes the safe child
 *	"sandbox" and its clock's helper "sandbox_clock", as the library's
 *	in-process sandbox does. The host's scripts run in the child, called
 *	from C, so no frame of the trusted side shows in their errors; the
 *	limits, the cancel and the library's stack guard of an evaluation are
 *	set around that call.
 */

#include "worker/sandbox.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <tcl.h>

#include "embedded/sandbox_tcl.h"
#include "interpreter/child_limits.h"
#include "interpreter/stack_guard.h"
#include "worker/command_limit.h"
#include "worker/host_link.h"
#include "worker/output.h"
#include "worker/preload.h"
#include "worker/text.h"
#include "worker/walls.h"

/* Tcl's own (tclInt.h). */
extern "C" int TclResetCancellation(Tcl_Interp *interp, int force);
extern "C" const char *TclSetPreInitScript(const char *string);

namespace worker {

namespace {

Tcl_Interp *trusted = nullptr;
Tcl_Interp *sandbox = nullptr;
Tcl_Interp *clockHelper = nullptr;
std::string patchLevel;

/* The EVAL frames read whose RESULT is not sent, for the reader's cancel. */
std::mutex evaluationLock;
int outstanding = 0;


/*
 * Evaluates a script of the worker's own in the trusted interpreter.
 * Returns false with its error in *error.
 */

bool
Trusted(Tcl_Obj *script, std::string *error)
{
    Tcl_IncrRefCount(script);
    int code = Tcl_EvalObjEx(trusted, script, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(script);
    if (code != TCL_OK && error != nullptr) {
	Tcl_Obj *info = Tcl_GetVar2Ex(trusted, "errorInfo", nullptr,
		TCL_GLOBAL_ONLY);
	*error = info != nullptr ? Tcl_GetString(info)
		: Tcl_GetStringResult(trusted);
    }
    return code == TCL_OK;
}

bool
Trusted(const char *script, std::string *error)
{
    return Trusted(Tcl_NewStringObj(script, -1), error);
}

/*
 * CheckObjCmd --
 *
 *	"::korval::worker::check spent n", which tcl/sandbox.tcl's clock
 *	calls with the commands its helper ran for the sandbox.
 *
 * Results:
 *	Empty: the budget sets the sandbox's command limit itself.
 *
 * Side effects:
 *	The commands count against the running evaluation's budget.
 */

int
CheckObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Tcl_WideInt commands;
    if (objc != 3 || std::string(Tcl_GetString(objv[1])) != "spent") {
	Tcl_WrongNumArgs(interp, 1, objv, "spent commands");
	return TCL_ERROR;
    }
    if (Tcl_GetWideIntFromObj(interp, objv[2], &commands) != TCL_OK) {
	return TCL_ERROR;
    }
    SpendCommands(commands);
    return TCL_OK;
}

/*
 * GrantedObjCmd --
 *
 *	A granted command: its words go to the host as a CALL, the first
 *	one the command's name as granted, and its ANSWER is the result.
 *
 * Results:
 *	The host's answer: its result, or its error with its error code.
 *
 * Side effects:
 *	Whatever the host's command does. The evaluation waits meanwhile;
 *	a CANCEL strikes once the answer is in.
 */

int
GrantedObjCmd(ClientData data, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    if (objc > MAX_CALL_WORDS) {
	Tcl_SetObjResult(interp, Tcl_ObjPrintf("a granted command takes at"
		" most %d words, its name among them", MAX_CALL_WORDS));
	Tcl_SetErrorCode(interp, "KORVAL", "LIMIT", "CALL", nullptr);
	return TCL_ERROR;
    }
    PayloadWriter call(FRAME_CALL);
    call.u32(static_cast<std::uint32_t>(objc));
    AppendText(call, static_cast<Tcl_Obj *>(data));
    for (int i = 1; i < objc; i++) {
	AppendText(call, objv[i]);
    }
    if (call.tooLong()) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("the words of a granted"
		" command are more than the 64 MB the host takes", -1));
	Tcl_SetErrorCode(interp, "KORVAL", "LIMIT", "CALL", nullptr);
	return TCL_ERROR;
    }
    SendFrame(call);

    Frame answer = NextFrame();
    if (answer.type != FRAME_ANSWER) {
	ProtocolError("frame " + std::to_string(answer.type)
		+ " while a CALL waits for its ANSWER");
    }
    PayloadReader read(answer.payload);
    std::uint8_t ok = read.u8();
    Bytes result = read.str();
    Bytes errorCode = read.str();
    if (!read.atEnd() || ok > 1) {
	ProtocolError("a malformed ANSWER frame");
    }
    Tcl_SetObjResult(interp, NewTextObj(result));
    if (ok) {
	return TCL_OK;
    }
    if (errorCode.size > 0) {
	Tcl_SetObjErrorCode(interp, NewTextObj(errorCode));
    }
    return TCL_ERROR;
}

void
DeleteGranted(ClientData data)
{
    Tcl_DecrRefCount(static_cast<Tcl_Obj *>(data));
}

/*
 * The characters an evaluation hands out, as the in-process sandbox counts:
 * the result, and an error's options. RESULT carries the options of every
 * code, so those of another code count too, but for -code and -level,
 * which every result has.
 */

std::int64_t
OutcomeSize(int code, Tcl_Obj *result, Tcl_Obj *options)
{
    std::int64_t size = Tcl_GetCharLength(result);
    int n;
    Tcl_Obj **words;
    Tcl_ListObjGetElements(nullptr, options, &n, &words);
    for (int i = 0; i + 1 < n; i += 2) {
	const char *key = Tcl_GetString(words[i]);
	if (code != TCL_ERROR && (std::strcmp(key, "-code") == 0
		|| std::strcmp(key, "-level") == 0)) {
	    continue;
	}
	size += Tcl_GetCharLength(words[i]) + Tcl_GetCharLength(words[i + 1]);
    }
    return size;
}

/* The return options of a stop the worker reports itself. */

Tcl_Obj *
StopOptions(const char *errorCode)
{
    Tcl_Obj *options = Tcl_NewObj();
    Tcl_Obj *words[] = {
	Tcl_NewStringObj("-code", -1), Tcl_NewIntObj(TCL_ERROR),
	Tcl_NewStringObj("-level", -1), Tcl_NewIntObj(0),
	Tcl_NewStringObj("-errorcode", -1), Tcl_NewStringObj(errorCode, -1)
    };
    Tcl_ListObjReplace(nullptr, options, 0, 0, 6, words);
    return options;
}

/* Whether the evaluation ended by a cancel that struck. */

bool
CancelStruck(int code, Tcl_Obj *options)
{
    if (code != TCL_ERROR) {
	return false;
    }
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_Obj *errorCode = nullptr;
    Tcl_IncrRefCount(key);
    Tcl_DictObjGet(nullptr, options, key, &errorCode);
    Tcl_DecrRefCount(key);
    Tcl_Obj *first = nullptr;
    Tcl_Obj *second = nullptr;
    return errorCode != nullptr
	    && Tcl_ListObjIndex(nullptr, errorCode, 0, &first) == TCL_OK
	    && Tcl_ListObjIndex(nullptr, errorCode, 1, &second) == TCL_OK
	    && first != nullptr && second != nullptr
	    && std::string(Tcl_GetString(first)) == "TCL"
	    && std::string(Tcl_GetString(second)) == "CANCEL";
}

/*
 * After an evaluation: the timers it left are dropped, as in-process, by
 * the sandbox's hidden after (tcl/sandbox.tcl hides it as korval_after),
 * called from the trusted interpreter without a script to compile.
 */

void
DropTimers()
{
    const char *const prefix[] = {
	"interp", "invokehidden", "sandbox", "korval_after", "info"
    };
    Tcl_Obj *words[6];
    for (int i = 0; i < 5; i++) {
	words[i] = Tcl_NewStringObj(prefix[i], -1);
	Tcl_IncrRefCount(words[i]);
    }
    if (Tcl_EvalObjv(trusted, 5, words, TCL_EVAL_GLOBAL) == TCL_OK) {
	Tcl_Obj *ids = Tcl_GetObjResult(trusted);
	Tcl_IncrRefCount(ids);
	int n = 0;
	Tcl_Obj **id;
	Tcl_ListObjGetElements(nullptr, ids, &n, &id);
	Tcl_DecrRefCount(words[4]);
	words[4] = Tcl_NewStringObj("cancel", -1);
	Tcl_IncrRefCount(words[4]);
	for (int i = 0; i < n; i++) {
	    words[5] = id[i];
	    Tcl_EvalObjv(trusted, 6, words, TCL_EVAL_GLOBAL);
	}
	Tcl_DecrRefCount(ids);
    }
    for (int i = 0; i < 5; i++) {
	Tcl_DecrRefCount(words[i]);
    }
    Tcl_ResetResult(trusted);
    Tcl_ResetResult(sandbox);
}

/*
 * Sends a RESULT frame: the return options as key and value pairs. One
 * longer than the host takes is replaced by a stop at the result limit.
 */

void
SendResult(Stop stop, int code, Tcl_Obj *result, Tcl_Obj *options)
{
    PayloadWriter outcome(FRAME_RESULT);
    outcome.u8(stop).i32(code);
    AppendText(outcome, result);
    int pairs = 0;
    Tcl_DictObjSize(nullptr, options, &pairs);
    outcome.u32(static_cast<std::uint32_t>(pairs));
    Tcl_DictSearch search;
    Tcl_Obj *key;
    Tcl_Obj *value;
    int done;
    Tcl_DictObjFirst(nullptr, options, &search, &key, &value, &done);
    for (; !done; Tcl_DictObjNext(&search, &key, &value, &done)) {
	AppendText(outcome, key);
	AppendText(outcome, value);
    }
    Tcl_DictObjDone(&search);
    if (outcome.tooLong()) {
	Tcl_Obj *message = Tcl_NewStringObj("the result is more than the 64 MB"
		" the host takes", -1);
	Tcl_Obj *stopped = StopOptions("KORVAL LIMIT RESULT");
	Tcl_IncrRefCount(message);
	Tcl_IncrRefCount(stopped);
	SendResult(STOP_RESULT, TCL_ERROR, message, stopped);
	Tcl_DecrRefCount(message);
	Tcl_DecrRefCount(stopped);
	return;
    }
    SendFrame(outcome);
}

/*
 * LendReadingSoon, LendHandler --
 *
 *	While the script runs, the reader thread must read the host's frames
 *	so that a CANCEL acts at once; but lending it the reading costs two
 *	thread wake-ups more per evaluation, which a short script does not
 *	need: a CANCEL that comes meanwhile is read once the script has ended
 *	(and is then too late to matter). So the reading is lent only once
 *	the script has run for LEND_AFTER_US, by a time limit of the sandbox
 *	whose handler lends it and lifts the limit (Tcl looks at it between
 *	commands, and in its sleeps and event waits); the clock's helper,
 *	which runs for the sandbox's clock, has the same limit. A script in
 *	one long C command is lent it when the command returns: a CANCEL
 *	could not act earlier either.
 */

const long LEND_AFTER_US = 200;

void
LendReadingSoon()
{
    Tcl_Time at;
    Tcl_GetTime(&at);
    at.usec += LEND_AFTER_US;
    if (at.usec >= 1000000) {
	at.sec += 1;
	at.usec -= 1000000;
    }
    for (Tcl_Interp *interp : {sandbox, clockHelper}) {
	Tcl_LimitSetTime(interp, &at);
	Tcl_LimitTypeSet(interp, TCL_LIMIT_TIME);
    }
}

void
LiftLendLimit()
{
    Tcl_LimitTypeReset(sandbox, TCL_LIMIT_TIME);
    Tcl_LimitTypeReset(clockHelper, TCL_LIMIT_TIME);
}

void
LendHandler(ClientData, Tcl_Interp *)
{
    LendReading();
    LiftLendLimit();
}

/*
 * Evaluate --
 *
 *	EVAL: runs the script in the sandbox under the frame's limits and
 *	sends its RESULT.
 */

void
Evaluate(Frame &frame)
{
    PayloadReader read(frame.payload);
    Bytes text = read.str();
    std::int64_t commandLimit = read.i64();
    std::int32_t resultLimit = read.i32();
    std::int64_t outputLimit = read.i64();
    if (!read.atEnd()) {
	ProtocolError("a malformed EVAL frame");
    }
    Tcl_Obj *script = NewTextObj(text);
    Tcl_IncrRefCount(script);
    frame.payload.clear();		/* the script is in Tcl's value now */
    frame.payload.shrink_to_fit();

    ArmCpuBackstop();
    ArmCommandLimit(commandLimit);
    BeginOutput(sandbox, outputLimit);
    int length;
    const char *bytes = Tcl_GetStringFromObj(script, &length);
    int code;
    LendReadingSoon();
    {
	bridge::EvalStackScope stack(sandbox, bytes,
		static_cast<std::size_t>(length));
	code = stack.fits() ? Tcl_EvalObjEx(sandbox, script, TCL_EVAL_GLOBAL)
		: stack.refuse();
    }
    Tcl_DecrRefCount(script);
    Tcl_Obj *result = Tcl_GetObjResult(sandbox);
    Tcl_IncrRefCount(result);
    Tcl_Obj *options = Tcl_GetReturnOptions(sandbox, code);
    Tcl_IncrRefCount(options);
    /*
     * After an error, the first reset of the sandbox's result copies
     * errorInfo and errorCode into their variables, whose traces run the
     * script's code: it happens here, while the evaluation's limits and
     * cancel still hold, and not in a later reset outside them.
     */
    Tcl_ResetResult(sandbox);
    LiftLendLimit();
    bool outputPassed = EndOutput();
    {
	/*
	 * A cancel takes effect through Tcl's asynchronous handler, which
	 * may not have run yet (one made by the last command, or by the
	 * reader as the script ended): it runs now, and its flags are
	 * cleared, so that it cannot end the next evaluation.
	 */
	std::lock_guard<std::mutex> hold(evaluationLock);
	outstanding--;
	if (Tcl_AsyncReady()) {
	    Tcl_AsyncInvoke(nullptr, TCL_OK);
	}
	TclResetCancellation(sandbox, 1);
	TclResetCancellation(clockHelper, 1);
    }
    bool commandsPassed = DisarmCommandLimit();
    DropTimers();
    HoldCommands();

    std::string message;
    const char *errorCode = nullptr;
    Stop stop = STOP_NONE;
    if (outputPassed) {
	stop = STOP_OUTPUT;
	message = "output exceeds the limit of " + std::to_string(OutputLimit())
		+ " bytes";
	errorCode = "KORVAL LIMIT OUTPUT";
    } else if (commandsPassed) {
	stop = STOP_COMMANDS;
	message = "command count limit exceeded";
	errorCode = "TCL LIMIT COMMANDS";
    } else if (CancelStruck(code, options)) {
	stop = STOP_CANCELLED;
    } else if (resultLimit >= 0) {
	std::int64_t size = OutcomeSize(code, result, options);
	if (size > resultLimit) {
	    stop = STOP_RESULT;
	    message = "result of " + std::to_string(size)
		    + " characters exceeds the limit of "
		    + std::to_string(resultLimit);
	    errorCode = "KORVAL LIMIT RESULT";
	}
    }
    if (errorCode != nullptr) {
	Tcl_DecrRefCount(result);
	Tcl_DecrRefCount(options);
	result = Tcl_NewStringObj(message.data(), static_cast<int>(message.size()));
	Tcl_IncrRefCount(result);
	options = StopOptions(errorCode);
	Tcl_IncrRefCount(options);
	code = TCL_ERROR;
    }
    SendResult(stop, code, result, options);
    Tcl_DecrRefCount(result);
    Tcl_DecrRefCount(options);
    /*
     * Only now, while the host reads the RESULT: the next EVAL then wakes
     * this thread alone.
     */
    TakeReading();
}

/* GRANT: a command in the sandbox that calls the host. */

void
Grant(const Frame &frame)
{
    PayloadReader read(frame.payload);
    Bytes name = read.str();
    if (!read.atEnd() || name.size == 0) {
	ProtocolError("a malformed GRANT frame");
    }
    Tcl_Obj *granted = NewTextObj(name);
    Tcl_IncrRefCount(granted);
    Tcl_CreateObjCommand(sandbox, Tcl_GetString(granted), GrantedObjCmd,
	    granted, DeleteGranted);
}

/* ZONE: the time zone of the sandbox's clock. */

void
SetZone(const Frame &frame)
{
    PayloadReader read(frame.payload);
    Bytes zone = read.str();
    if (!read.atEnd()) {
	ProtocolError("a malformed ZONE frame");
    }
    Tcl_Obj *words[] = {
	Tcl_NewStringObj("::korval::sandbox::setZone", -1),
	Tcl_NewStringObj("sandbox", -1), NewTextObj(zone)
    };
    std::string error;
    if (!Trusted(Tcl_NewListObj(3, words), &error)) {
	ProtocolError("the time zone could not be set: " + error);
    }
}

/* CHANNEL: a standard channel for the sandbox. */

void
GiveChannel(const Frame &frame)
{
    PayloadReader read(frame.payload);
    std::uint8_t stream = read.u8();
    if (!read.atEnd() || (stream != STREAM_STDOUT && stream != STREAM_STDERR)) {
	ProtocolError("a malformed CHANNEL frame");
    }
    OpenOutput(sandbox, static_cast<Stream>(stream));
}

} // namespace

/*
 * SetUpSandbox --
 *
 *	See sandbox.h.
 */

bool
SetUpSandbox(const SandboxSettings &settings, std::string *error)
{
    /*
     * The program's whole name: the working folder is gone (walls.h), so
     * Tcl's library, which makes folders of the program's name, must not
     * be given a name relative to it.
     */
    Tcl_FindExecutable(settings.program.empty() ? nullptr
	    : settings.program.c_str());

    /*
     * Tcl is linked in, so its compiled-in library folder is the build
     * machine's: every interpreter that Tcl initialises (this one, the
     * clock's helper) is pointed at the host's copy by the pre-init
     * script, which Tcl keeps for the process.
     */
    const char *words[] = {"set", "tcl_library", settings.library.c_str()};
    TclSetPreInitScript(Tcl_Merge(3, words));
    Tcl_Obj *encodings = Tcl_NewStringObj(settings.library.c_str(), -1);
    Tcl_AppendToObj(encodings, "/encoding", -1);
    Tcl_Obj *path = Tcl_NewListObj(1, &encodings);
    Tcl_IncrRefCount(path);
    Tcl_SetEncodingSearchPath(path);
    Tcl_DecrRefCount(path);

    /*
     * No standard channels for Tcl, whose stderr would be the host's report
     * of the worker's death: only those the host gives the sandbox
     * (output.h). Made before the first interpreter, which would take them
     * into its channel table.
     */
    Tcl_SetStdChannel(nullptr, TCL_STDIN);
    Tcl_SetStdChannel(nullptr, TCL_STDOUT);
    Tcl_SetStdChannel(nullptr, TCL_STDERR);
    trusted = Tcl_CreateInterp();
    if (Tcl_Init(trusted) != TCL_OK) {
	*error = std::string("Tcl's script library in ") + settings.library
		+ ": " + Tcl_GetStringResult(trusted);
	return false;
    }
    /*
     * The commands that recurse in C check the stack first, in the
     * children that "interp create" makes too (the sandbox, the clock's
     * helper): deep nesting is a Tcl error (TCL LIMIT STACK).
     */
    bridge::FitRecursionLimit(trusted);
    bridge::AddChildLimitCommand(trusted);
    Tcl_CreateObjCommand(trusted, "::korval::worker::check", CheckObjCmd,
	    nullptr, nullptr);
    if (!Trusted(SANDBOX_TCL, error)) {
	return false;
    }
    Tcl_Obj *create = Tcl_NewStringObj(
	    "::korval::sandbox::create sandbox [lindex $argv 0]\n"
	    "::korval::sandbox::setZone sandbox :UTC\n"
	    "set ::korval::sandbox::sandbox::check ::korval::worker::check\n"
	    "::korval::sandbox::makeClock sandbox sandbox_clock\n", -1);
    Tcl_Obj *locale = Tcl_NewStringObj(settings.locale.c_str(), -1);
    Tcl_SetVar2Ex(trusted, "argv", nullptr, Tcl_NewListObj(1, &locale),
	    TCL_GLOBAL_ONLY);
    if (!Trusted(create, error)) {
	return false;
    }
    sandbox = Tcl_GetChild(trusted, "sandbox");
    clockHelper = Tcl_GetChild(trusted, "sandbox_clock");
    InitCommandLimit(sandbox);
    HoldCommands();
    for (Tcl_Interp *interp : {sandbox, clockHelper}) {
	Tcl_LimitSetGranularity(interp, TCL_LIMIT_TIME, 1);
	Tcl_LimitAddHandler(interp, TCL_LIMIT_TIME, LendHandler, nullptr,
		nullptr);
    }
    if (!Preload(trusted, clockHelper, settings.library, error)) {
	return false;
    }
    patchLevel = Tcl_GetVar2(trusted, "tcl_patchLevel", nullptr,
	    TCL_GLOBAL_ONLY);
    SetReaderHooks(EvaluationQueued, CancelEvaluation);
    return true;
}

std::string
TclPatchLevel()
{
    return patchLevel;
}

/*
 * ServeHost --
 *
 *	See sandbox.h.
 */

void
ServeHost()
{
    for (;;) {
	Frame frame = NextFrame();
	switch (frame.type) {
	case FRAME_EVAL:
	    Evaluate(frame);
	    break;
	case FRAME_GRANT:
	    Grant(frame);
	    break;
	case FRAME_ZONE:
	    SetZone(frame);
	    break;
	case FRAME_CHANNEL:
	    GiveChannel(frame);
	    break;
	case FRAME_ANSWER:
	    ProtocolError("an ANSWER frame while no CALL waits");
	default:
	    ProtocolError("a frame of unknown type "
		    + std::to_string(frame.type));
	}
    }
}

void
EvaluationQueued()
{
    std::lock_guard<std::mutex> hold(evaluationLock);
    outstanding++;
}

/*
 * CancelEvaluation --
 *
 *	See sandbox.h. A cancel made before the evaluation begins ends it at
 *	its first command. Under the lock the evaluation cannot end
 *	meanwhile, so a cancel never outlives the evaluation it was meant
 *	for: the end of one resets both interpreters' cancellation under the
 *	same lock.
 */

void
CancelEvaluation()
{
    std::lock_guard<std::mutex> hold(evaluationLock);
    if (outstanding > 0) {
	Tcl_CancelEval(sandbox, nullptr, nullptr, TCL_CANCEL_UNWIND);
	Tcl_CancelEval(clockHelper, nullptr, nullptr, TCL_CANCEL_UNWIND);
    }
}

} // namespace worker
