/*
 * signal_guard.cpp --
 *
 *	Creating Tcl interpreters without disturbing the JVM's SIGPIPE handler.
 *
 *	Tcl's one-time initialisation, run by the first interpreter of the
 *	process, sets SIGPIPE to be ignored. The JVM checks its signal handlers
 *	from another thread every few tens of milliseconds and reports a changed
 *	one ("SIGPIPE handler modified!"). Putting the old handler back after
 *	Tcl_CreateInterp returns leaves a window of a millisecond or more in
 *	which that check can see Tcl's setting; so while the interpreter is
 *	being made, a helper thread watches the handler and puts the old one
 *	back the moment it changes, shrinking the window to microseconds. The
 *	old handler is put back once more afterwards in any case. Tcl changes
 *	the handler during its one-time initialisation only, so later
 *	interpreters need no watcher.
 */

#include "support/signal_guard.h"

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace bridge {

namespace {

struct PipeWatch {
    struct sigaction saved;		/* The handler to keep. */
    std::atomic<bool> watching{false};	/* Set once the watcher runs. */
    std::atomic<bool> done{false};	/* Set when the interpreter exists. */
};

/*
 * SameHandler --
 *
 *	Returns whether two sigaction records name the same handler with the
 *	same flags.
 */

bool
SameHandler(const struct sigaction &a, const struct sigaction &b)
{
    return a.sa_flags == b.sa_flags
	    && ((a.sa_flags & SA_SIGINFO)
		? a.sa_sigaction == b.sa_sigaction
		: a.sa_handler == b.sa_handler);
}

/*
 * RestorePipeHandler --
 *
 *	Puts the saved SIGPIPE handler back when the current one differs.
 */

void
RestorePipeHandler(const struct sigaction &saved)
{
    struct sigaction current;
    if (sigaction(SIGPIPE, nullptr, &current) == 0
	    && !SameHandler(current, saved)) {
	sigaction(SIGPIPE, &saved, nullptr);
    }
}

/*
 * WatchPipeProc --
 *
 *	Thread body: restores the saved SIGPIPE handler whenever it changes,
 *	until told to stop. Returns null.
 */

void *
WatchPipeProc(void *clientData)
{
    PipeWatch *watch = static_cast<PipeWatch *>(clientData);
    watch->watching.store(true, std::memory_order_release);
    while (!watch->done.load(std::memory_order_acquire)) {
	RestorePipeHandler(watch->saved);
    }
    return nullptr;
}

} // namespace

/*
 * CreateInterpKeepingSignals --
 *
 *	Returns a new interpreter from Tcl_CreateInterp. The SIGPIPE handler in
 *	place before the call is in place afterwards as well, and was replaced
 *	for as short a time as the watching thread allows. When no thread can
 *	be started, the handler is still restored after the call.
 */

Tcl_Interp *
CreateInterpKeepingSignals()
{
    static std::atomic<bool> tclInitialised{false};
    if (tclInitialised.load(std::memory_order_acquire)) {
	return Tcl_CreateInterp();
    }
    PipeWatch watch;
    if (sigaction(SIGPIPE, nullptr, &watch.saved) != 0) {
	return Tcl_CreateInterp();
    }
    pthread_t watcher;
    bool watching = (pthread_create(&watcher, nullptr, WatchPipeProc, &watch) == 0);
    /*
     * Tcl changes the handler among the first things Tcl_CreateInterp does,
     * sooner than a new thread is scheduled: wait until the watcher runs
     * (a few tens of microseconds; at most about a tenth of a second on a
     * machine too busy to run it, and then go on without it).
     */
    for (int spins = 0; watching && spins < 100000
	    && !watch.watching.load(std::memory_order_acquire); spins++) {
	sched_yield();
    }
    Tcl_Interp *interp = Tcl_CreateInterp();
    watch.done.store(true, std::memory_order_release);
    if (watching) {
	pthread_join(watcher, nullptr);
    }
    RestorePipeHandler(watch.saved);
    tclInitialised.store(true, std::memory_order_release);
    return interp;
}

} // namespace bridge
