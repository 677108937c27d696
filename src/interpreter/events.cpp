/*
 * events.cpp --
 *
 *	The event loop with a time limit (doOneEvent0 with the record's event
 *	source and its TimeoutEvent) and events that any thread may post to
 *	the interpreter's thread (queueEvent0, queueEvent1, QueuedJavaEvent).
 *
 *	The limit is kept by an event source of the record's own: while a
 *	positive-limit doOneEvent0 of the record is inside Tcl_DoOneEvent, its
 *	setup procedure bounds the notifier's wait by the limit and its check
 *	procedure, once the limit has passed, queues one TimeoutEvent whose
 *	servicing ends the wait. Outside such a wait the source does nothing,
 *	so later waits and loops of the thread (a script's update) are not
 *	disturbed. Waiting itself is Tcl's: no polling, no timer, no thread.
 */

#include "com_korval_tcl_interpreter_NativeTclWrapper.h"
#include "interpreter/event_time.h"
#include "interpreter/interp_bridge.h"
#include "support/pointer_field.h"

namespace bridge {
namespace {

/*
 * TimeoutEvent --
 *
 *	Marks that the limit of a wait of its record has passed. Tcl owns it
 *	once queued and releases it after servicing.
 */

struct TimeoutEvent {
    Tcl_Event header;		/* proc TimeoutEventProc */
    InterpRecord *record;	/* the record whose timedOut it sets */
};

/*
 * QueuedJavaEvent --
 *
 *	An event that runs runEvent(eventId) on its record's wrapper. Tcl owns
 *	it once queued and releases it after servicing.
 */

struct QueuedJavaEvent {
    Tcl_Event header;		/* proc QueuedEventProc */
    InterpRecord *record;	/* the record it is for */
    jint eventId;		/* the number passed to runEvent */
};

/*
 * The wait fields of a record, saved by a positive-limit doOneEvent0 and
 * put back when it returns, so that a wait nested in a callback of an outer
 * wait of the same record leaves the outer one as it was.
 */

struct WaitState {
    int waitMillis;
    Tcl_Time waitStart;
    int timedOut;
    int waiting;
    int timeoutQueued;
};

/*
 *----------------------------------------------------------------------
 *
 * TimeoutEventProc --
 *
 *	Services a TimeoutEvent, whatever the flags.
 *
 * Results:
 *	1: serviced; Tcl releases the event.
 *
 * Side effects:
 *	Sets the record's timedOut, which makes the running positive-limit
 *	doOneEvent0 of the record return false.
 *
 *----------------------------------------------------------------------
 */

int
TimeoutEventProc(Tcl_Event *event, int)
{
    reinterpret_cast<TimeoutEvent *>(event)->record->timedOut = 1;
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * QueuedEventProc --
 *
 *	Services a QueuedJavaEvent on the interpreter's thread, whatever the
 *	flags: calls runEvent(eventId) on the record's wrapper, through the
 *	running entry call of the record when there is one, else through the
 *	current thread's environment and the record's lasting reference (when
 *	another record's entry call services the event).
 *
 * Results:
 *	1: serviced; Tcl releases the event. Without runEvent in the class,
 *	or without a live wrapper, the event is dropped.
 *
 * Side effects:
 *	Whatever runEvent does. Its exception is cleared. An exception that
 *	was already pending in the thread (left by the code that is servicing
 *	events) is set aside for the call and raised again afterwards. The
 *	record is not touched after runEvent has been called.
 *
 *----------------------------------------------------------------------
 */

int
QueuedEventProc(Tcl_Event *event, int)
{
    if (wrapperIds.runEvent == nullptr) {
	return 1;
    }
    QueuedJavaEvent *queued = reinterpret_cast<QueuedJavaEvent *>(event);
    CallbackTarget target(queued->record);
    if (!target.ok()) {
	return 1;
    }
    JNIEnv *env = target.env();
    jthrowable pending = env->ExceptionOccurred();
    if (pending != nullptr) {
	env->ExceptionClear();
    }
    env->CallVoidMethod(target.wrapper(), wrapperIds.runEvent, queued->eventId);
    if (env->ExceptionCheck()) {
	env->ExceptionClear();
    }
    if (pending != nullptr) {
	env->Throw(pending);
	env->DeleteLocalRef(pending);
    }
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * EventSetupProc --
 *
 *	Setup procedure of the record's event source, called by Tcl before
 *	the notifier waits.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	While a positive-limit doOneEvent0 of the record is waiting and has
 *	not yet queued its TimeoutEvent, bounds the wait by the whole limit.
 *
 *----------------------------------------------------------------------
 */

void
EventSetupProc(ClientData clientData, int)
{
    InterpRecord *record = static_cast<InterpRecord *>(clientData);
    if (record == nullptr || !record->waiting || record->timeoutQueued
	    || record->waitMillis <= 0) {
	return;
    }
    Tcl_Time blockTime = BlockTimeFor(record->waitMillis);
    Tcl_SetMaxBlockTime(&blockTime);
}

/*
 *----------------------------------------------------------------------
 *
 * EventCheckProc --
 *
 *	Check procedure of the record's event source, called by Tcl after the
 *	notifier's wait.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	While a positive-limit doOneEvent0 of the record is waiting, once its
 *	limit has passed, queues one TimeoutEvent at the tail of the thread's
 *	queue; at most one per wait. When no memory is left for the event,
 *	nothing is queued and a later check tries again.
 *
 *----------------------------------------------------------------------
 */

void
EventCheckProc(ClientData clientData, int)
{
    InterpRecord *record = static_cast<InterpRecord *>(clientData);
    if (record == nullptr || !record->waiting || record->timeoutQueued
	    || record->waitMillis <= 0) {
	return;
    }
    Tcl_Time now;
    Tcl_GetTime(&now);
    if (ElapsedMillis(record->waitStart, now) < record->waitMillis) {
	return;
    }
    TimeoutEvent *event = reinterpret_cast<TimeoutEvent *>(
	    Tcl_AttemptAlloc(sizeof(TimeoutEvent)));
    if (event == nullptr) {
	return;
    }
    event->header.proc = TimeoutEventProc;
    event->header.nextPtr = nullptr;
    event->record = record;
    record->timeoutQueued = 1;
    Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
}

/*
 * Tcl_DeleteEvents predicates: the record's TimeoutEvents, and all of its
 * events. An event being serviced has its proc cleared by Tcl and so never
 * matches.
 */

int
IsRecordTimeout(Tcl_Event *event, ClientData clientData)
{
    return event->proc == TimeoutEventProc
	    && reinterpret_cast<TimeoutEvent *>(event)->record == clientData;
}

int
IsRecordEvent(Tcl_Event *event, ClientData clientData)
{
    if (event->proc == QueuedEventProc) {
	return reinterpret_cast<QueuedJavaEvent *>(event)->record == clientData;
    }
    return IsRecordTimeout(event, clientData);
}

/*
 *----------------------------------------------------------------------
 *
 * WaitOneEvent --
 *
 *	The positive-limit path of doOneEvent0: services one event of the
 *	thread, waiting at most about timeoutMillis for one to come.
 *
 * Results:
 *	True when Tcl serviced an event and no TimeoutEvent of the record was
 *	serviced meanwhile (by this pass or by event servicing nested in it);
 *	false otherwise.
 *
 * Side effects:
 *	Registers the record's event source on the first such call. Arms the
 *	source for the time of Tcl_DoOneEvent and disarms it afterwards; a
 *	TimeoutEvent of this wait still queued then (behind the event the
 *	pass serviced) is deleted, so that it cannot end a later wait. The
 *	wait fields are put back as an outer wait of the record had them.
 *
 *----------------------------------------------------------------------
 */

bool
WaitOneEvent(InterpRecord *record, int timeoutMillis)
{
    if (record->waitMillis == 0) {
	Tcl_CreateEventSource(EventSetupProc, EventCheckProc, record);
    }
    WaitState outer = {record->waitMillis, record->waitStart,
	    record->timedOut, record->waiting, record->timeoutQueued};

    record->waitMillis = timeoutMillis;
    Tcl_GetTime(&record->waitStart);
    record->timedOut = 0;
    record->timeoutQueued = 0;
    record->waiting = 1;

    int serviced = Tcl_DoOneEvent(0);

    bool timedOut = record->timedOut != 0;
    if (record->timeoutQueued && !timedOut) {
	Tcl_DeleteEvents(IsRecordTimeout, record);
    }
    record->waitStart = outer.waitStart;
    record->timedOut = outer.timedOut;
    record->waiting = outer.waiting;
    record->timeoutQueued = outer.timeoutQueued;
    if (outer.waitMillis != 0) {
	record->waitMillis = outer.waitMillis;
    }
    return serviced != 0 && !timedOut;
}

/*
 *----------------------------------------------------------------------
 *
 * QueueJavaEvent --
 *
 *	queueEvent0 and queueEvent1, on any thread: queues a QueuedJavaEvent
 *	carrying eventId on the Tcl queue of the record's thread and wakes
 *	that thread.
 *
 * Results:
 *	True once the event is handed to Tcl; false, with no exception, when
 *	the wrapper has no record or no memory is left for the event.
 *
 * Side effects:
 *	Reads the record's thread only; nothing in the record is written. The
 *	caller keeps the record alive for the length of the call.
 *
 *----------------------------------------------------------------------
 */

jboolean
QueueJavaEvent(JNIEnv *env, jobject wrapper, jint eventId)
{
    InterpRecord *record = GetPointerField<InterpRecord>(env, wrapper,
	    wrapperIds.interpreterPointer);
    if (record == nullptr) {
	return JNI_FALSE;
    }
    QueuedJavaEvent *event = reinterpret_cast<QueuedJavaEvent *>(
	    Tcl_AttemptAlloc(sizeof(QueuedJavaEvent)));
    if (event == nullptr) {
	return JNI_FALSE;
    }
    event->header.proc = QueuedEventProc;
    event->header.nextPtr = nullptr;
    event->record = record;
    event->eventId = eventId;
    Tcl_ThreadId thread = record->thread;
    Tcl_ThreadQueueEvent(thread, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(thread);
    return JNI_TRUE;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * ForgetRecordEvents --
 *
 *	Called on the record's thread before its interpreter is deleted.
 *
 * Results:
 *	None.
 *
 * Side effects:
 *	Removes the record's event source when one was registered, and
 *	deletes the record's TimeoutEvents and QueuedJavaEvents still queued
 *	on the thread, so that nothing refers to the record once released.
 *
 *----------------------------------------------------------------------
 */

void
ForgetRecordEvents(InterpRecord *record)
{
    if (record->waitMillis != 0) {
	Tcl_DeleteEventSource(EventSetupProc, EventCheckProc, record);
    }
    Tcl_DeleteEvents(IsRecordEvent, record);
}

} // namespace bridge

using namespace bridge;

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_doOneEvent0 --
 *
 *	Services one event of the interpreter's thread: timers, file events,
 *	idle handlers and queued events of every interpreter of the thread.
 *	A limit of zero or less waits for nothing; a positive limit waits at
 *	most about that many milliseconds for an event.
 *
 * Results:
 *	True when an event was serviced (for a positive limit: and the limit
 *	did not pass first); false otherwise, and false with an
 *	IllegalStateException pending when the wrapper has no interpreter.
 *
 * Side effects:
 *	Whatever the serviced event does.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jboolean JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_doOneEvent0(JNIEnv *env,
	jobject wrapper, jint timeoutMillis)
{
    EntryCall call(env, wrapper);
    if (!call) {
	return JNI_FALSE;
    }
    InterpRecord *record = call.record();
    if (timeoutMillis <= 0) {
	return Tcl_DoOneEvent(TCL_DONT_WAIT) != 0 ? JNI_TRUE : JNI_FALSE;
    }
    return WaitOneEvent(record, timeoutMillis) ? JNI_TRUE : JNI_FALSE;
}

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_queueEvent0 --
 *
 *	queueEvent1 with event number 0.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jboolean JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_queueEvent0(JNIEnv *env,
	jobject wrapper)
{
    return QueueJavaEvent(env, wrapper, 0);
}

/*
 *----------------------------------------------------------------------
 *
 * Java_com_korval_tcl_interpreter_NativeTclWrapper_queueEvent1 --
 *
 *	Asks the interpreter's thread, from any thread, to call
 *	runEvent(eventId) at its next chance to service events.
 *
 * Results:
 *	True once the event is queued; false, raising nothing, without an
 *	interpreter or without memory for the event.
 *
 * Side effects:
 *	Wakes the interpreter's thread if it waits for events.
 *
 *----------------------------------------------------------------------
 */

JNIEXPORT jboolean JNICALL
Java_com_korval_tcl_interpreter_NativeTclWrapper_queueEvent1(JNIEnv *env,
	jobject wrapper, jint eventId)
{
    return QueueJavaEvent(env, wrapper, eventId);
}
