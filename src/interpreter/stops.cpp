/*
 * stops.cpp --
 *
 *	Stopping an interpreter's evaluations from outside the script (see
 *	stops.h): the unwinding that every stop uses, the asynchronous handler
 *	through which any thread asks for it, and the command budget.
 *
 *	Another thread may not touch an interpreter, but it may mark one of the
 *	interpreter thread's asynchronous handlers: Tcl runs the handler on
 *	that thread at its next check (between commands, within loops, and in
 *	the event loop's waits, which the mark wakes), and the handler unwinds
 *	the evaluations there. The Java side makes sure that no mark is made
 *	once the record is going (NativeTclWrapper's Stops), so the handler
 *	outlives every mark.
 *
 *	Tcl counts the commands an interpreter invokes in a C int, and its
 *	command limit compares against that count, so a limit that lies past
 *	the counter's wrap cannot be set. The budget is therefore set in steps
 *	that end before the wrap; once none fits (the counter is about to
 *	wrap), Tcl's time limit serves as a tick that follows the counter
 *	across the wrap, counting the commands between ticks by unsigned
 *	difference, until a step fits again.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/interp_bridge.h"
#include "interpreter/stops.h"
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

/* The assoc data key of an interpreter's command budget. */
const char BUDGET_KEY[] = "korval::commandBudget";

/* How often the tick looks at the counter while it waits for the wrap. */
const long TICK_MICROS = 1000;

/*
 * CommandBudget --
 *
 *	An interpreter's command budget. Either a step is armed (Tcl's
 *	command limit at mark) or the tick runs (Tcl's time limit), never
 *	both; left counts the commands allowed beyond the step or beyond
 *	last.
 */

struct CommandBudget {
    long long left;		/* commands allowed beyond the armed step,
				 * or beyond last while ticking */
    int active;			/* 1 while a budget is set */
    int ticking;		/* 1 while the tick follows the counter */
    int mark;			/* Tcl's command limit of the armed step */
    int last;			/* the count the tick saw last */
    int spent;			/* 1 once the budget ran out */
};

/*
 * Tcl's info cmdcount, taken from the first interpreter the library makes
 * (its commands are still Tcl's own then): reads the counter of any
 * interpreter, whatever a script has renamed since.
 */
Tcl_ObjCmdProc *cmdCountProc = nullptr;
ClientData cmdCountData = nullptr;

/*
 * Reads interp's command counter without changing its result or state.
 */

int
CommandCount(Tcl_Interp *interp)
{
    if (cmdCountProc == nullptr) {
	return 0;
    }
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_Obj *name = Tcl_NewStringObj("cmdcount", -1);
    Tcl_IncrRefCount(name);
    int count = 0;
    if (cmdCountProc(cmdCountData, interp, 1, &name) == TCL_OK) {
	Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &count);
    }
    Tcl_DecrRefCount(name);
    Tcl_RestoreInterpState(interp, state);
    return count;
}

/*
 * The commands counted from "from" to "to", across a wrap of the counter.
 */

long long
CountedBetween(int from, int to)
{
    return static_cast<long long>(static_cast<std::uint32_t>(
	    static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from)));
}

void TickLater(Tcl_Interp *interp);

/*
 *----------------------------------------------------------------------
 *
 * ArmStep --
 *
 *	Arms the next step of a budget from the current count: Tcl's command
 *	limit at count plus as much of the budget as fits before the wrap,
 *	or, when none fits, the tick.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Changes Tcl's command and time limits of interp.
 *
 *----------------------------------------------------------------------
 */

void
ArmStep(Tcl_Interp *interp, CommandBudget *budget, int count)
{
    long long room = static_cast<long long>(INT_MAX) - 1 - count;
    if (room >= 1) {
	long long step = budget->left < room ? budget->left : room;
	budget->mark = static_cast<int>(count + step);
	budget->left -= step;
	budget->ticking = 0;
	Tcl_LimitTypeReset(interp, TCL_LIMIT_TIME);
	Tcl_LimitSetCommands(interp, budget->mark);
	Tcl_LimitSetGranularity(interp, TCL_LIMIT_COMMANDS, 1);
	Tcl_LimitTypeSet(interp, TCL_LIMIT_COMMANDS);
	return;
    }
    budget->ticking = 1;
    budget->last = count;
    /* A limit above every count until the wrap: never exceeded. */
    Tcl_LimitSetCommands(interp, INT_MAX);
    Tcl_LimitTypeReset(interp, TCL_LIMIT_COMMANDS);
    TickLater(interp);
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
 * A look at the counter from a limit handler: charges the commands counted
 * since "from" to the budget and arms the next step or tick, or, when they
 * are more than is left, marks the budget spent and leaves the limit that
 * called exceeded.
 */

void
Look(Tcl_Interp *interp, CommandBudget *budget, int from)
{
    int count = CommandCount(interp);
    long long counted = CountedBetween(from, count);
    if (counted > budget->left) {
	budget->left = 0;
	budget->spent = 1;
	return;
    }
    budget->left -= counted;
    ArmStep(interp, budget, count);
}

/*
 *----------------------------------------------------------------------
 *
 * StepPassed --
 *
 *	Tcl's command limit handler: the armed step is used up. Arms the
 *	next one while the budget lasts.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Leaves the limit exceeded, and marks the budget spent, when the
 *	commands counted beyond the step exceed what is left.
 *
 *----------------------------------------------------------------------
 */

void
StepPassed(ClientData clientData, Tcl_Interp *interp)
{
    CommandBudget *budget = static_cast<CommandBudget *>(clientData);
    if (budget->active && !budget->ticking) {
	Look(interp, budget, budget->mark);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Tick --
 *
 *	Tcl's time limit handler while the budget waits for the counter to
 *	wrap: counts the commands since the last tick.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Arms a step once one fits, else the next tick. When the budget is
 *	used up, the time limit is left exceeded, which fails the evaluation
 *	as the command limit would ("time limit exceeded"), and the budget is
 *	marked spent.
 *
 *----------------------------------------------------------------------
 */

void
Tick(ClientData clientData, Tcl_Interp *interp)
{
    CommandBudget *budget = static_cast<CommandBudget *>(clientData);
    if (budget->active && budget->ticking) {
	Look(interp, budget, budget->last);
    }
}

void
FreeBudget(ClientData clientData, Tcl_Interp *)
{
    std::free(clientData);
}

/*
 * The budget record of interp, made (inactive, with its handlers) when
 * create is set and there is none; null otherwise or without memory.
 */

CommandBudget *
BudgetOf(Tcl_Interp *interp, bool create)
{
    CommandBudget *budget = static_cast<CommandBudget *>(
	    Tcl_GetAssocData(interp, BUDGET_KEY, nullptr));
    if (budget != nullptr || !create) {
	return budget;
    }
    budget = static_cast<CommandBudget *>(std::calloc(1, sizeof(CommandBudget)));
    if (budget == nullptr) {
	return nullptr;
    }
    Tcl_SetAssocData(interp, BUDGET_KEY, FreeBudget, budget);
    Tcl_LimitAddHandler(interp, TCL_LIMIT_COMMANDS, StepPassed, budget, nullptr);
    Tcl_LimitAddHandler(interp, TCL_LIMIT_TIME, Tick, budget, nullptr);
    return budget;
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
    if (cmdCountProc == nullptr) {
	Tcl_CmdInfo info;
	if (Tcl_GetCommandInfo(record->interp, "::tcl::info::cmdcount", &info)
		&& info.isNativeObjectProc) {
	    cmdCountData = info.objClientData;
	    cmdCountProc = info.objProc;
	}
    }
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

void
SetCommandBudget(Tcl_Interp *interp, long long budget)
{
    CommandBudget *state = BudgetOf(interp, budget >= 0);
    if (state == nullptr) {
	return;
    }
    Tcl_LimitTypeReset(interp, TCL_LIMIT_COMMANDS);
    Tcl_LimitTypeReset(interp, TCL_LIMIT_TIME);
    state->active = 0;
    state->ticking = 0;
    state->spent = 0;
    if (budget < 0) {
	return;
    }
    state->active = 1;
    state->left = budget;
    ArmStep(interp, state, CommandCount(interp));
}

long long
CommandBudgetLeft(Tcl_Interp *interp, bool *spent)
{
    CommandBudget *budget = BudgetOf(interp, false);
    if (spent != nullptr) {
	*spent = budget != nullptr && budget->spent;
    }
    if (budget == nullptr || !budget->active) {
	return -1;
    }
    if (budget->spent) {
	return 0;
    }
    int count = CommandCount(interp);
    if (budget->ticking) {
	long long left = budget->left - CountedBetween(budget->last, count);
	return left < 0 ? 0 : left;
    }
    long long left = budget->left + (static_cast<long long>(budget->mark) - count);
    return left < 0 ? 0 : left;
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
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_setCommandLimit0 --
 *
 *	Sets how many more commands the interpreter may invoke (see
 *	SetCommandBudget); negative: no limit.
 *
 * Results:
 *	What was left of the budget before (-1 when there was none); a
 *	budget that ran out leaves 0. IllegalStateException without a
 *	record.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jlong JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_setCommandLimit0(JNIEnv *env,
	jobject wrapper, jlong budget)
{
    EntryCall call(env, wrapper);
    if (!call) {
	return -1;
    }
    Tcl_Interp *interp = call.record()->interp;
    long long before = CommandBudgetLeft(interp, nullptr);
    SetCommandBudget(interp, budget);
    return static_cast<jlong>(before);
}

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_commandLimitSpent0 --
 *
 *	Whether the interpreter's command budget ran out.
 *
 * Results:
 *	True when it did; false otherwise and without a record.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jboolean JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_commandLimitSpent0(
	JNIEnv *env, jobject wrapper)
{
    InterpRecord *record = RecordOf(env, wrapper);
    if (record == nullptr || record->interp == nullptr) {
	return JNI_FALSE;
    }
    bool spent = false;
    CommandBudgetLeft(record->interp, &spent);
    return spent ? JNI_TRUE : JNI_FALSE;
}
