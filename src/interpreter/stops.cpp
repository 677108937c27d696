/*
 * stops.cpp --
 *
 *	Stopping an interpreter's evaluations from outside the script (see
 *	stops.h): the unwinding that every stop uses, the asynchronous handler
 *	through which any thread asks for it, and the command limit.
 *
 *	Another thread may not touch an interpreter, but it may mark one of the
 *	interpreter thread's asynchronous handlers: Tcl runs the handler on
 *	that thread at its next check (between commands, within loops, and in
 *	the event loop's waits, which the mark wakes), and the handler unwinds
 *	the evaluations there. The Java side makes sure that no mark is made
 *	once the record is going (NativeTclWrapper's Stops), so the handler
 *	outlives every mark.
 *
 *	The command limit: Tcl counts the commands an interpreter invokes in
 *	a C int, which wraps, and its command limit compares against that
 *	count. Java keeps the budget, of any long (CommandBudget, the one
 *	place for that arithmetic, which the sandbox uses too); the library
 *	sets the Tcl limit Java asks for and, whenever Tcl finds it passed,
 *	hands Java the counter and sets the next one. Near the wrap Java may
 *	ask for ticks as well: Tcl's time limit then looks every millisecond.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/interp_bridge.h"
#include "interpreter/stops.h"
#include "support/command_count.h"
#include "support/pointer_field.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

/*
 * Sets or, with flags 0, clears the cancellation flags of every child of an
 * interpreter at any depth. Exported by the Tcl library, declared only among
 * its internals.
 */
extern "C" void TclSetSlaveCancelFlags(Tcl_Interp *interp, int flags,
	int force);

namespace bridge {
namespace {

/* The error of evaluations unwound by a cancel. */
const char CANCEL_MESSAGE[] = "evaluation cancelled";

/* How often the tick looks at the counter while Java asks for ticks. */
const long TICK_MICROS = 1000;

/* Java's answers of commandLook (Stops.LOOK_*). */
const jlong LOOK_EXCEEDED = -1;
const jlong LOOK_NONE = -2;
const jlong LOOK_TICKS = jlong(1) << 32;

/*
 * Reads the command counter of the record's interpreter without changing
 * its result or state (whatever a script has renamed of info cmdcount).
 */

int
CommandCount(InterpRecord *record)
{
    return InterpCommandCount(record->interp);
}

/*
 * Sets Tcl's time limit of interp a tick from now.
 */

void
TickLater(Tcl_Interp *interp)
{
    Tcl_Time when;
    Tcl_GetTime(&when);
    when.usec += TICK_MICROS;
    if (when.usec >= 1000000) {
	when.sec += 1;
	when.usec -= 1000000;
    }
    Tcl_LimitSetTime(interp, &when);
    Tcl_LimitSetGranularity(interp, TCL_LIMIT_TIME, 1);
    Tcl_LimitTypeSet(interp, TCL_LIMIT_TIME);
}

/*
 * Sets Tcl's command limit of the record's interpreter to value, with the
 * tick when ticks is set, or takes both away when active is not set.
 */

void
SetLimit(InterpRecord *record, bool active, int value, bool ticks)
{
    Tcl_Interp *interp = record->interp;
    record->ticking = active && ticks;
    if (!active) {
	Tcl_LimitTypeReset(interp, TCL_LIMIT_COMMANDS);
	Tcl_LimitTypeReset(interp, TCL_LIMIT_TIME);
	return;
    }
    Tcl_LimitSetCommands(interp, value);
    Tcl_LimitSetGranularity(interp, TCL_LIMIT_COMMANDS, 1);
    Tcl_LimitTypeSet(interp, TCL_LIMIT_COMMANDS);
    if (ticks) {
	TickLater(interp);
    } else {
	Tcl_LimitTypeReset(interp, TCL_LIMIT_TIME);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * LookAtCounter --
 *
 *	Tcl's command limit handler, and its time limit handler while Java
 *	asks for ticks: hands the command counter to Java's commandLook,
 *	which keeps the budget (CommandBudget), and sets what it answers.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Sets the next command limit (and tick), or takes the limits away
 *	when Java has no budget. When the budget is used up, or Java cannot
 *	be asked, the limit that called stays exceeded, which fails the
 *	evaluation ("command count limit exceeded", or at a tick "time limit
 *	exceeded"); Java tells the two apart by its budget.
 *
 *----------------------------------------------------------------------
 */

void
LookAtCounter(ClientData clientData, Tcl_Interp *)
{
    InterpRecord *record = static_cast<InterpRecord *>(clientData);
    if (wrapperIds.commandLook == nullptr) {
	return;
    }
    CallbackTarget target(record);
    if (!target.ok() || target.env()->ExceptionCheck()) {
	return;
    }
    JNIEnv *env = target.env();
    jvalue args[1];
    args[0].i = CommandCount(record);
    jlong answer = env->CallLongMethodA(target.wrapper(), wrapperIds.commandLook,
	    args);
    if (env->ExceptionCheck()) {
	env->ExceptionClear();
	return;
    }
    if (answer == LOOK_EXCEEDED) {
	return;
    }
    SetLimit(record, answer != LOOK_NONE, static_cast<int>(
	    static_cast<std::uint32_t>(answer & 0xFFFFFFFF)),
	    (answer & LOOK_TICKS) != 0);
}

/*
 * The time limit handler: looks while Java asks for ticks.
 */

void
TickPassed(ClientData clientData, Tcl_Interp *interp)
{
    InterpRecord *record = static_cast<InterpRecord *>(clientData);
    if (record->ticking) {
	LookAtCounter(clientData, interp);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * CancelAsyncProc --
 *
 *	The record's asynchronous handler, run on the interpreter's thread
 *	after another thread marked it: unwinds the evaluations.
 *
 *	Tcl's unwinding walks the tables of child interpreters, and a table
 *	holds an empty entry for a child while Tcl makes it (Tcl_CreateInterp
 *	evaluates scripts in the new interpreter, where the handler may run):
 *	reading that entry would crash. A handler run in an interpreter that
 *	is neither the record's nor anyone's child (one being made, most
 *	likely) therefore does nothing: the Java side repeats its request
 *	until the evaluation has ended (Stops), and a later one comes when
 *	the child is made.
 *
 * Results:
 *	code, unchanged: the unwinding takes effect at Tcl's next check,
 *	which follows at once.
 *
 *----------------------------------------------------------------------
 */

int
CancelAsyncProc(ClientData clientData, Tcl_Interp *current, int code)
{
    InterpRecord *record = static_cast<InterpRecord *>(clientData);
    Tcl_Interp *interp = record->interp;
    if (interp == nullptr) {
	return code;
    }
    if (current != nullptr && current != interp
	    && Tcl_GetParent(current) == nullptr) {
	return code;
    }
    Tcl_Obj *message = Tcl_NewStringObj(CANCEL_MESSAGE, -1);
    Tcl_IncrRefCount(message);
    UnwindEvaluations(interp, message);
    return code;
}

/*
 * The record behind a wrapper's interpreterPointer; null when it has none.
 */

InterpRecord *
RecordOf(JNIEnv *env, jobject wrapper)
{
    return GetPointerField<InterpRecord>(env, wrapper,
	    wrapperIds.interpreterPointer);
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * UnwindEvaluations --
 *
 *	See stops.h.
 *
 *----------------------------------------------------------------------
 */

void
UnwindEvaluations(Tcl_Interp *interp, Tcl_Obj *message)
{
    Tcl_CancelEval(interp, message, nullptr, TCL_CANCEL_UNWIND);
}

bool
CreateRecordStop(InterpRecord *record)
{
    record->stop = Tcl_AsyncCreate(CancelAsyncProc, record);
    return record->stop != nullptr;
}

void
DeleteRecordStop(InterpRecord *record)
{
    if (record->stop != nullptr) {
	Tcl_AsyncDelete(record->stop);
	record->stop = nullptr;
    }
}

} // namespace bridge

using namespace bridge;

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_cancelEvaluations0 --
 *
 *	Asks the wrapper's interpreter, from any thread, to unwind the
 *	evaluations it has in progress. The caller guarantees that the
 *	record is not deleted during the call (NativeTclWrapper's Stops).
 *
 * Results:
 *	Whether the request was made: false when the wrapper has no record
 *	or the record no handler. Nothing is raised.
 *
 * Side effects:
 *	Marks the record's asynchronous handler and wakes the interpreter's
 *	thread if it waits for events. Whatever evaluation runs there when
 *	the handler runs is unwound, and a cancel made while none runs stops
 *	the next one: the Java side clears a request that came too late
 *	(clearCancel0).
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jboolean JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_cancelEvaluations0(
	JNIEnv *env, jobject wrapper)
{
    InterpRecord *record = RecordOf(env, wrapper);
    if (record == nullptr || record->stop == nullptr) {
	return JNI_FALSE;
    }
    Tcl_AsyncMark(record->stop);
    return JNI_TRUE;
}

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_clearCancel0 --
 *
 *	On the interpreter's thread, once an evaluation that was asked to
 *	stop has ended: runs what asynchronous handlers are marked (a cancel
 *	still on its way) and clears the interpreter's cancellation, so that
 *	nothing of the stop reaches a later evaluation.
 *
 * Results:
 *	None; quiet without a record.
 *
 * Side effects:
 *	Runs the thread's marked asynchronous handlers; clears the
 *	cancellation flags of the interpreter and of its children at any
 *	depth (the unwinding reached them too), whatever evaluation of them
 *	is in progress.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_clearCancel0(JNIEnv *env,
	jobject wrapper)
{
    InterpRecord *record = RecordOf(env, wrapper);
    if (record == nullptr || record->interp == nullptr) {
	return;
    }
    if (Tcl_AsyncReady()) {
	Tcl_AsyncInvoke(nullptr, TCL_OK);
    }
    TclResetCancellation(record->interp, 1);
    TclSetSlaveCancelFlags(record->interp, 0, 1);
}

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_commandCount0 --
 *
 *	Reads Tcl's command counter of the wrapper's interpreter.
 *
 * Results:
 *	The counter (a C int, which wraps). IllegalStateException without a
 *	record.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jint JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_commandCount0(JNIEnv *env,
	jobject wrapper)
{
    EntryCall call(env, wrapper);
    if (!call) {
	return 0;
    }
    return CommandCount(call.record());
}

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_setCommandLimit0 --
 *
 *	Sets Tcl's command limit of the wrapper's interpreter to value (mode
 *	1), also with a tick every millisecond (mode 2), or takes the limit
 *	away (mode 0). Whenever the limit is passed, and at each tick, the
 *	library asks Java's commandLook what comes next (LookAtCounter).
 *
 * Results:
 *	None. IllegalStateException without a record; an unknown mode is
 *	taken as 0.
 *
 * Side effects:
 *	Changes Tcl's command and time limits of the interpreter; registers
 *	the limit handlers once.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT void JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_setCommandLimit0(JNIEnv *env,
	jobject wrapper, jint value, jint mode)
{
    EntryCall call(env, wrapper);
    if (!call) {
	return;
    }
    InterpRecord *record = call.record();
    if (!record->limitHandlers && (mode == 1 || mode == 2)) {
	Tcl_LimitAddHandler(record->interp, TCL_LIMIT_COMMANDS, LookAtCounter,
		record, nullptr);
	Tcl_LimitAddHandler(record->interp, TCL_LIMIT_TIME, TickPassed,
		record, nullptr);
	record->limitHandlers = 1;
    }
    SetLimit(record, mode == 1 || mode == 2, value, mode == 2);
}
