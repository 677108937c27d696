/*
 * cbench.cpp --
 *
 *	The C side of the benchmarks: the same operations as the bridge's,
 *	done straight through Tcl's C API, as natives of the bench class
 *	com.korval.tcl.bench.CBench. The Java harness calls them between the
 *	bridge's repetitions, on the same thread and CPU, so both sides are
 *	measured under the same conditions. This library belongs to the
 *	benchmarks only; it is not part of the product library or its jar.
 *
 *	Every timed native converts its Java arguments before the clock starts
 *	and returns nanoseconds of CLOCK_MONOTONIC, the clock behind Java's
 *	System.nanoTime.
 */

#include <jni.h>
#include <tcl.h>

#include <pthread.h>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

inline std::int64_t
Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

/* Keeps the optimiser from dropping work whose result nobody reads. */
volatile std::uint64_t sink;

std::string
JavaText(JNIEnv *env, jstring s)
{
    const char *bytes = env->GetStringUTFChars(s, nullptr);
    std::string text(bytes);
    env->ReleaseStringUTFChars(s, bytes);
    return text;
}

/*
 * CBenchInterp --
 *
 *	One plain interpreter of the C side with its command, trace and
 *	channel.
 */

struct CBenchInterp {
    Tcl_Interp *interp;
    Tcl_Trace trace;
    Tcl_Channel channel;	/* the byte-counting channel, or null */
    std::uint64_t tracedCommands;
    std::uint64_t tracedBytes;
    std::uint64_t bytesWritten;
    std::uint64_t writes;
};

CBenchInterp *
Handle(jlong h)
{
    return reinterpret_cast<CBenchInterp *>(static_cast<std::intptr_t>(h));
}

/*
 * The C counterpart of a Java-implemented command: a string command that
 * returns its first argument, as the Java command of the benchmark does.
 */

int
EchoCmdProc(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    Tcl_SetResult(interp, const_cast<char *>(argc > 1 ? argv[1] : ""),
	    TCL_VOLATILE);
    return TCL_OK;
}

/*
 * The C counterpart of a trace that reports every command to Java: it
 * takes the command's text and the string form of every word.
 */

int
CountTraceProc(ClientData clientData, Tcl_Interp *, int level,
	const char *command, Tcl_Command, int objc, Tcl_Obj *const objv[])
{
    CBenchInterp *h = static_cast<CBenchInterp *>(clientData);
    std::uint64_t n = std::strlen(command) + static_cast<unsigned>(level);
    for (int i = 0; i < objc; i++) {
	int length;
	Tcl_GetStringFromObj(objv[i], &length);
	n += static_cast<unsigned>(length);
    }
    h->tracedCommands++;
    h->tracedBytes += n;
    return TCL_OK;
}

/*
 * A write-only channel that counts what it is given.
 */

int
CountCloseProc(ClientData, Tcl_Interp *)
{
    return 0;
}

int
CountInputProc(ClientData, char *, int, int *errorCodePtr)
{
    *errorCodePtr = 0;
    return -1;
}

int
CountOutputProc(ClientData instanceData, const char *buf, int toWrite, int *)
{
    CBenchInterp *h = static_cast<CBenchInterp *>(instanceData);
    std::uint64_t sum = 0;
    for (int i = 0; i < toWrite; i++) {	/* touch the bytes, as a consumer would */
	sum += static_cast<unsigned char>(buf[i]);
    }
    h->bytesWritten += static_cast<unsigned>(toWrite);
    h->writes++;
    sink = sink + sum;
    return toWrite;
}

void
CountWatchProc(ClientData, int)
{
}

Tcl_ChannelType countChannelType = {
    const_cast<char *>("cbenchcount"),
    TCL_CHANNEL_VERSION_5,
    CountCloseProc,
    CountInputProc,
    CountOutputProc,
    nullptr,	/* seek */
    nullptr,	/* set option */
    nullptr,	/* get option */
    CountWatchProc,
    nullptr,	/* get handle */
    nullptr,	/* close2 */
    nullptr,	/* block mode */
    nullptr,	/* flush */
    nullptr,	/* handler */
    nullptr,	/* wide seek */
    nullptr,	/* thread action */
    nullptr,	/* truncate */
};

/*
 * Texts to parse, as the modified UTF-8 bytes that the bridge hands Tcl.
 */

std::vector<std::string> parseInput;

/*
 * Wake-up latency: a thread that waits in Tcl_DoOneEvent, and events
 * queued to it from the caller's thread.
 */

struct WakeRun {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    Tcl_ThreadId waiter = nullptr;
    bool ready = false;
    bool stop = false;
    int serviced = 0;		/* events serviced so far */
    std::int64_t arrived = 0;	/* when the latest one ran */
};

struct WakeEvent {
    Tcl_Event header;
    WakeRun *run;
    int stop;
};

int
WakeEventProc(Tcl_Event *event, int)
{
    std::int64_t t = Now();
    WakeEvent *e = reinterpret_cast<WakeEvent *>(event);
    WakeRun *run = e->run;
    pthread_mutex_lock(&run->lock);
    run->arrived = t;
    run->serviced++;
    if (e->stop) {
	run->stop = true;
    }
    pthread_cond_signal(&run->cond);
    pthread_mutex_unlock(&run->lock);
    return 1;
}

void *
WaiterMain(void *arg)
{
    WakeRun *run = static_cast<WakeRun *>(arg);
    /*
     * An interpreter gives the thread its notifier, as the bridge's waiting
     * thread has one: events queued to a thread without one are dropped.
     */
    Tcl_Interp *interp = Tcl_CreateInterp();
    pthread_mutex_lock(&run->lock);
    run->waiter = Tcl_GetCurrentThread();
    run->ready = true;
    pthread_cond_signal(&run->cond);
    pthread_mutex_unlock(&run->lock);
    for (;;) {
	Tcl_DoOneEvent(TCL_ALL_EVENTS);
	pthread_mutex_lock(&run->lock);
	bool stop = run->stop;
	pthread_mutex_unlock(&run->lock);
	if (stop) {
	    break;
	}
    }
    Tcl_DeleteInterp(interp);
    Tcl_FinalizeThread();
    return nullptr;
}

void
QueueWake(WakeRun *run, int stop)
{
    WakeEvent *e = reinterpret_cast<WakeEvent *>(Tcl_Alloc(sizeof(WakeEvent)));
    e->header.proc = WakeEventProc;
    e->header.nextPtr = nullptr;
    e->run = run;
    e->stop = stop;
    Tcl_ThreadQueueEvent(run->waiter, &e->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(run->waiter);
}

/*
 * Cancel latency: a thread that evaluates "while 1 {}" again and again, and
 * Tcl_CancelEval from the caller's thread stopping each evaluation.
 */

struct CancelRun {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    Tcl_Interp *interp = nullptr;
    int wanted = 0;		/* evaluations asked for */
    int started = 0;		/* evaluations begun */
    int ended = 0;		/* evaluations stopped */
    std::int64_t endedAt = 0;	/* when the latest one returned */
};

extern "C" int TclResetCancellation(Tcl_Interp *interp, int force);

void *
RunawayMain(void *arg)
{
    CancelRun *run = static_cast<CancelRun *>(arg);
    Tcl_Interp *interp = Tcl_CreateInterp();
    pthread_mutex_lock(&run->lock);
    run->interp = interp;
    pthread_cond_broadcast(&run->cond);
    for (;;) {
	while (run->wanted == run->started) {
	    pthread_cond_wait(&run->cond, &run->lock);
	}
	if (run->wanted < 0) {
	    break;
	}
	run->started++;
	pthread_cond_broadcast(&run->cond);
	pthread_mutex_unlock(&run->lock);
	Tcl_Eval(interp, "while 1 {}");
	std::int64_t t = Now();
	TclResetCancellation(interp, 1);
	pthread_mutex_lock(&run->lock);
	run->endedAt = t;
	run->ended++;
	pthread_cond_broadcast(&run->cond);
    }
    pthread_mutex_unlock(&run->lock);
    Tcl_DeleteInterp(interp);
    Tcl_FinalizeThread();
    return nullptr;
}

} // namespace

extern "C" {

#define CB(name) Java_com_korval_tcl_bench_CBench_##name

JNIEXPORT jlong JNICALL
CB(create0)(JNIEnv *, jclass)
{
    /* As the bridge does: keep the JVM's SIGPIPE disposition. */
    struct sigaction saved;
    bool haveSaved = sigaction(SIGPIPE, nullptr, &saved) == 0;
    CBenchInterp *h = new CBenchInterp();
    h->interp = Tcl_CreateInterp();
    if (haveSaved) {
	sigaction(SIGPIPE, &saved, nullptr);
    }
    Tcl_CreateCommand(h->interp, "echo", EchoCmdProc, h, nullptr);
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(h));
}

JNIEXPORT void JNICALL
CB(delete0)(JNIEnv *, jclass, jlong handle)
{
    CBenchInterp *h = Handle(handle);
    Tcl_DeleteInterp(h->interp);
    delete h;
}

/* Untimed evaluation, for set-up: returns the code; result0 the result. */
JNIEXPORT jint JNICALL
CB(eval0)(JNIEnv *env, jclass, jlong handle, jstring script)
{
    std::string s = JavaText(env, script);
    return Tcl_Eval(Handle(handle)->interp, s.c_str());
}

JNIEXPORT jstring JNICALL
CB(result0)(JNIEnv *env, jclass, jlong handle)
{
    return env->NewStringUTF(Tcl_GetStringResult(Handle(handle)->interp));
}

/*
 * Evaluates the script n times as a careful C embedder does: Tcl_EvalEx
 * with the script's length (no strlen, and no copy of the result into the
 * legacy string result as Tcl_Eval makes), then the result object and its
 * text. Returns the time of all n.
 */
JNIEXPORT jlong JNICALL
CB(timeEvalRepeated0)(JNIEnv *env, jclass, jlong handle, jstring script,
	jint n)
{
    std::string s = JavaText(env, script);
    Tcl_Interp *interp = Handle(handle)->interp;
    std::uint64_t total = 0;
    std::int64_t start = Now();
    for (int i = 0; i < n; i++) {
	int code = Tcl_EvalEx(interp, s.data(), static_cast<int>(s.size()), 0);
	Tcl_Obj *result = Tcl_GetObjResult(interp);
	int length;
	Tcl_GetStringFromObj(result, &length);
	total += static_cast<unsigned>(code + length);
    }
    std::int64_t elapsed = Now() - start;
    sink = sink + total;
    return elapsed;
}

/* Times one evaluation of the script (a loop, say). */
JNIEXPORT jlong JNICALL
CB(timeEval0)(JNIEnv *env, jclass, jlong handle, jstring script)
{
    std::string s = JavaText(env, script);
    Tcl_Interp *interp = Handle(handle)->interp;
    std::int64_t start = Now();
    int code = Tcl_Eval(interp, s.c_str());
    std::int64_t elapsed = Now() - start;
    return code == TCL_OK ? elapsed : -1;
}

JNIEXPORT void JNICALL
CB(installTrace0)(JNIEnv *, jclass, jlong handle, jint level,
	jboolean allowInline)
{
    CBenchInterp *h = Handle(handle);
    h->trace = Tcl_CreateObjTrace(h->interp, level,
	    allowInline ? TCL_ALLOW_INLINE_COMPILATION : 0, CountTraceProc, h,
	    nullptr);
}

JNIEXPORT void JNICALL
CB(removeTrace0)(JNIEnv *, jclass, jlong handle)
{
    CBenchInterp *h = Handle(handle);
    if (h->trace != nullptr) {
	Tcl_DeleteTrace(h->interp, h->trace);
	h->trace = nullptr;
    }
}

JNIEXPORT jlong JNICALL
CB(tracedCommands0)(JNIEnv *, jclass, jlong handle)
{
    return static_cast<jlong>(Handle(handle)->tracedCommands);
}

/*
 * Creates the counting channel, unbuffered and UTF-8 like the bridge's
 * output channels, and registers it in the interpreter.
 */
JNIEXPORT void JNICALL
CB(openCountingChannel0)(JNIEnv *, jclass, jlong handle)
{
    CBenchInterp *h = Handle(handle);
    h->channel = Tcl_CreateChannel(&countChannelType, "cbenchout", h,
	    TCL_WRITABLE | 0x20);
    /* UTF-8 like the bridge's channels, so both convert the same way. */
    Tcl_SetChannelOption(nullptr, h->channel, "-encoding", "utf-8");
    Tcl_RegisterChannel(h->interp, h->channel);
}

/*
 * Times one evaluation of the script with the counting channel as the
 * thread's standard output, which it is only for that time: the thread's
 * standard output outside belongs to the bridge's interpreter.
 */
JNIEXPORT jlong JNICALL
CB(timeEvalWithStdout0)(JNIEnv *env, jclass, jlong handle, jstring script)
{
    std::string s = JavaText(env, script);
    CBenchInterp *h = Handle(handle);
    Tcl_Channel saved = Tcl_GetStdChannel(TCL_STDOUT);
    Tcl_SetStdChannel(h->channel, TCL_STDOUT);
    std::int64_t start = Now();
    int code = Tcl_Eval(h->interp, s.c_str());
    std::int64_t elapsed = Now() - start;
    Tcl_SetStdChannel(saved, TCL_STDOUT);
    return code == TCL_OK ? elapsed : -1;
}

JNIEXPORT jlong JNICALL
CB(bytesWritten0)(JNIEnv *, jclass, jlong handle)
{
    return static_cast<jlong>(Handle(handle)->bytesWritten);
}

/* Keeps the texts to parse, as the modified UTF-8 the bridge gives Tcl. */
JNIEXPORT void JNICALL
CB(setParseInput0)(JNIEnv *env, jclass, jobjectArray texts)
{
    parseInput.clear();
    jsize n = env->GetArrayLength(texts);
    for (jsize i = 0; i < n; i++) {
	jstring s = static_cast<jstring>(env->GetObjectArrayElement(texts, i));
	parseInput.push_back(JavaText(env, s));
	env->DeleteLocalRef(s);
    }
}

/*
 * Parses every text with Tcl_ParseCommand, command after command until the
 * end or the first error, as the bridge's script parser does, and reads
 * every field of every token. Returns the time; counts[0] gets the number
 * of commands, counts[1] the number of tokens.
 */
JNIEXPORT jlong JNICALL
CB(timeParseAll0)(JNIEnv *env, jclass, jlongArray counts)
{
    std::uint64_t commands = 0, tokens = 0, sum = 0;
    Tcl_Parse parse;
    std::int64_t start = Now();
    for (const std::string &text : parseInput) {
	const char *base = text.c_str();
	const char *p = base;
	const char *end = base + text.size();
	do {
	    if (Tcl_ParseCommand(nullptr, p, static_cast<int>(end - p), 0,
		    &parse) != TCL_OK) {
		break;
	    }
	    p = parse.commandStart + parse.commandSize;
	    sum += static_cast<unsigned>(parse.commentStart - base)
		    + static_cast<unsigned>(parse.commentSize)
		    + static_cast<unsigned>(parse.commandStart - base)
		    + static_cast<unsigned>(parse.commandSize)
		    + static_cast<unsigned>(parse.numWords);
	    for (int i = 0; i < parse.numTokens; i++) {
		const Tcl_Token &t = parse.tokenPtr[i];
		sum += static_cast<unsigned>(t.type)
			+ static_cast<unsigned>(t.start - base)
			+ static_cast<unsigned>(t.size)
			+ static_cast<unsigned>(t.numComponents);
	    }
	    tokens += static_cast<unsigned>(parse.numTokens);
	    commands++;
	    Tcl_FreeParse(&parse);
	} while (*p != '\0');
    }
    std::int64_t elapsed = Now() - start;
    sink = sink + sum;
    jlong c[2] = {static_cast<jlong>(commands), static_cast<jlong>(tokens)};
    env->SetLongArrayRegion(counts, 0, 2, c);
    return elapsed;
}

/*
 * Measures n wake-ups: a new thread waits in Tcl_DoOneEvent; this thread
 * sleeps gapMicros, takes the time, queues an event to the waiter with
 * Tcl_ThreadQueueEvent and wakes it with Tcl_ThreadAlert, then waits until
 * the event has run. latencies[i] gets the nanoseconds from before the
 * queueing to the start of the event's procedure.
 */
JNIEXPORT void JNICALL
CB(wakeLatencies0)(JNIEnv *env, jclass, jlongArray latencies, jint gapMicros)
{
    jsize n = env->GetArrayLength(latencies);
    std::vector<jlong> out(static_cast<std::size_t>(n));
    WakeRun run;
    pthread_t thread;
    pthread_create(&thread, nullptr, WaiterMain, &run);
    pthread_mutex_lock(&run.lock);
    while (!run.ready) {
	pthread_cond_wait(&run.cond, &run.lock);
    }
    pthread_mutex_unlock(&run.lock);

    struct timespec gap = {gapMicros / 1000000, (gapMicros % 1000000) * 1000L};
    for (jsize i = 0; i < n; i++) {
	nanosleep(&gap, nullptr);
	std::int64_t t0 = Now();
	QueueWake(&run, 0);
	pthread_mutex_lock(&run.lock);
	while (run.serviced <= i) {
	    pthread_cond_wait(&run.cond, &run.lock);
	}
	out[static_cast<std::size_t>(i)] = run.arrived - t0;
	pthread_mutex_unlock(&run.lock);
    }
    QueueWake(&run, 1);
    pthread_join(thread, nullptr);
    env->SetLongArrayRegion(latencies, 0, n, out.data());
}

/*
 * Fills latencies with the time from Tcl_CancelEval on this thread to the
 * return of the runaway evaluation it stops on another, each evaluation
 * cancelled delayMicros after it began.
 */
JNIEXPORT void JNICALL
CB(cancelLatencies0)(JNIEnv *env, jclass, jlongArray latencies,
	jint delayMicros)
{
    jsize n = env->GetArrayLength(latencies);
    std::vector<jlong> out(static_cast<std::size_t>(n));
    CancelRun run;
    pthread_t thread;
    pthread_create(&thread, nullptr, RunawayMain, &run);
    struct timespec delay = {delayMicros / 1000000, (delayMicros % 1000000) * 1000L};
    pthread_mutex_lock(&run.lock);
    while (run.interp == nullptr) {
	pthread_cond_wait(&run.cond, &run.lock);
    }
    for (jsize i = 0; i < n; i++) {
	run.wanted++;
	pthread_cond_broadcast(&run.cond);
	while (run.started <= i) {
	    pthread_cond_wait(&run.cond, &run.lock);
	}
	pthread_mutex_unlock(&run.lock);
	nanosleep(&delay, nullptr);
	std::int64_t t0 = Now();
	Tcl_CancelEval(run.interp, nullptr, nullptr, TCL_CANCEL_UNWIND);
	pthread_mutex_lock(&run.lock);
	while (run.ended <= i) {
	    pthread_cond_wait(&run.cond, &run.lock);
	}
	out[static_cast<std::size_t>(i)] = run.endedAt - t0;
    }
    run.wanted = -1;
    pthread_cond_broadcast(&run.cond);
    pthread_mutex_unlock(&run.lock);
    pthread_join(thread, nullptr);
    env->SetLongArrayRegion(latencies, 0, n, out.data());
}

} // extern "C"
