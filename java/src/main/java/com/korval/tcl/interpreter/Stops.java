package com.korval.tcl.interpreter;

import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * How the evaluations of one interpreter are stopped from outside the script: a cancel from any
 * thread ({@link NativeTclWrapper#cancel()}, {@link TclThread#cancel()}, a {@link TclThread}
 * future's {@code cancel(true)}, {@link Sandbox#cancel()}) and the time and command limits of
 * an evaluation ({@link Limits}). Every stop goes one way: the native library unwinds the
 * interpreter's evaluations with Tcl's script cancellation ({@code -unwind}, which no
 * {@code catch} or {@code try} holds up; a script's {@code exit} unwinds the same way, see
 * {@link ScriptExit}), and every entry call that ends inside the stopped scope throws what
 * stopped it.
 *
 * <p>A scope is a stretch of the owner thread's work that a stop can target: each outermost
 * entry call of the wrapper is one, and a {@link Sandbox}'s evaluation, a {@link TclThread}'s
 * piece of work and an evaluation with limits open one of their own. Scopes nest; a cancel from
 * another thread reaches only a scope that is still open, and once a stopped scope has closed,
 * nothing of the stop is left for what comes after it (the request that was still on its way is
 * run and cleared).
 *
 * <p>The native request runs only while the interpreter is known to live: a cancel counts itself
 * in flight before it looks whether its scope is open, and a scope's close (and the wrapper's
 * close) marks it closed before it waits for the cancels in flight, so every request either sees
 * the scope closed or is over before the close goes on.
 */
final class Stops {
    /** What stopped a scope. */
    enum Why {
        /** A cancel. */
        CANCEL,
        /** The time limit. */
        TIME,
        /** The command limit. */
        COMMANDS;

        /** The exception an evaluation stopped this way throws. */
        TclCancelledException exception() {
            switch (this) {
                case TIME:
                    return new TclLimitException(TclLimitException.Limit.TIME, "time limit exceeded");
                case COMMANDS:
                    return new TclLimitException(TclLimitException.Limit.COMMANDS,
                            "command count limit exceeded");
                default:
                    return new TclCancelledException();
            }
        }
    }

    /** One scope; opened and closed on the owner thread, cancelled from any. */
    static final class Scope {
        final Scope outer;
        volatile boolean open = true;
        /** The first stop that reached the scope; null while none did. */
        volatile Why why;
        /** The time limit's cancel, or null. */
        ScheduledFuture<?> timer;
        /**
         * What the scope's owner must run in the interpreter as the scope closes, also when it
         * or a scope around it was stopped (a sandbox's clean-up); or null.
         */
        Runnable cleanup;
        /** The repetition of the stop's request while the scope stays open, or null. */
        volatile ScheduledFuture<?> repeat;
        /** The scope's command budget, or null; and the one in force around it, or null. */
        CommandBudget budget;
        CommandBudget outerBudget;

        Scope(Scope outer) {
            this.outer = outer;
        }
    }

    /** The one thread that fires the time limits of every interpreter. */
    private static final class Timer {
        static final ScheduledThreadPoolExecutor EXECUTOR = new ScheduledThreadPoolExecutor(1, r -> {
            Thread t = new Thread(r, "tcl-time-limits");
            t.setDaemon(true);
            return t;
        });

        static {
            EXECUTOR.setRemoveOnCancelPolicy(true);
        }
    }

    /** How often the request of a stop is made again while its scope stays open. */
    private static final long REPEAT_MILLIS = 10;

    private final NativeTclWrapper tcl;
    /** Cancels between their look at the scope and the end of their native request. */
    private final AtomicInteger inFlight = new AtomicInteger();
    private volatile Scope outermost;
    private volatile Scope innermost;
    /** Set while a scope's clean-up runs with the stops held back (see close). */
    private volatile boolean cleaning;
    /** Set once the interpreter is going: no request is made after that. */
    private volatile boolean retired;
    /** What stopped the outermost entry call's scope, until that call reports it. */
    private Why pending;
    /** The command budget in force: the innermost scope's that has one; owner thread. */
    private CommandBudget budget;

    Stops(NativeTclWrapper tcl) {
        this.tcl = tcl;
    }

    /**
     * Opens a scope inside the one open, with the given limits (their result length is the
     * caller's to check); on the owner thread.
     */
    Scope open(Limits limits) {
        Scope s = new Scope(innermost);
        innermost = s;
        if (outermost == null) {
            outermost = s;
        }
        if (limits != null && limits != Limits.none()) {
            arm(s, limits);
        }
        return s;
    }

    private void arm(Scope s, Limits limits) {
        if (limits.commands().isPresent()) {
            int count = tcl.commandCount();
            long commands = limits.commands().getAsLong();
            CommandBudget outer = budget;
            if (outer != null) {
                // Inside a scope with a command limit, that one's rest bounds this one too.
                outer.advance(count);
                commands = Math.min(commands, outer.left());
            }
            CommandBudget b = new CommandBudget(commands, CommandBudget.C_LIMIT_FLOOR);
            b.advance(count);
            s.budget = b;
            s.outerBudget = outer;
            budget = b;
            tcl.setCommandLimit(b.tclLimit(), b.needsLooks());
        }
        if (limits.time().isPresent()) {
            long nanos = limits.time().get().toNanos();
            s.timer = Timer.EXECUTOR.schedule(() -> cancel(s, Why.TIME), nanos, TimeUnit.NANOSECONDS);
        }
    }

    /**
     * Closes the innermost scope, s; on the owner thread.
     *
     * @return what stopped it, or null
     */
    Why close(Scope s) {
        s.open = false;
        innermost = s.outer;
        if (outermost == s) {
            outermost = null;
        }
        if (s.timer != null) {
            s.timer.cancel(false);
        }
        awaitCancelsInFlight();
        ScheduledFuture<?> repeat = s.repeat;
        if (repeat != null) {
            repeat.cancel(false);
        }
        if (s.budget != null) {
            int count = tcl.commandCount();
            s.budget.advance(count);
            if (s.budget.exceeded() && s.why == null) {
                s.why = Why.COMMANDS;
            }
            budget = s.outerBudget;
            if (budget != null) {
                budget.advance(count);      // the commands of this scope count there too
                tcl.setCommandLimit(budget.tclLimit(), budget.needsLooks());
            } else {
                tcl.clearCommandLimit();
            }
        }
        Why why = s.why;
        if (s.cleanup != null) {
            cleanUp(s.cleanup, why != null);
        } else if (why != null) {
            tcl.clearCancel();
            if (anyStopped(s.outer)) {
                // The scope's clearing must not swallow a stop of a scope around it.
                tcl.cancelEvaluations();
            }
        }
        return why;
    }

    /**
     * The native library's look at Tcl's command counter, on the owner thread, when Tcl's
     * command limit of the interpreter is passed or, where the budget needs them, at a tick:
     * counts what ran against the budget in force.
     *
     * @param count Tcl's command counter now
     * @return {@link #LOOK_EXCEEDED} when the budget is used up (the limit stays passed and the
     *     evaluation fails), {@link #LOOK_NONE} when no budget is in force, else the value for
     *     Tcl's command limit in the low 32 bits and {@link #LOOK_TICKS} when looks must also
     *     come at ticks
     */
    long commandLook(int count) {
        CommandBudget b = budget;
        if (b == null) {
            return LOOK_NONE;
        }
        b.advance(count);
        if (b.exceeded()) {
            return LOOK_EXCEEDED;
        }
        return (b.tclLimit() & 0xFFFF_FFFFL) | (b.needsLooks() ? LOOK_TICKS : 0);
    }

    /** Answers of {@link #commandLook}; the native library's stops.cpp knows them. */
    static final long LOOK_EXCEEDED = -1;
    static final long LOOK_NONE = -2;
    static final long LOOK_TICKS = 1L << 32;

    /**
     * Runs clean-up work in the interpreter (a sandbox's) that must run also while a stop
     * unwinds it, on the owner thread: when a scope that is open was stopped, or stoppedHere
     * says that the one just closed was, the clean-up runs with the stops held back (no request
     * is made meanwhile, and the calls in it report none) and what stopped an open scope is
     * asked for again afterwards. While a script's exit unwinds the interpreter, the clean-up
     * runs as it is, and fails.
     */
    void cleanUp(Runnable work, boolean stoppedHere) {
        if (!(stoppedHere || anyStopped(innermost)) || tcl.exitPending()) {
            work.run();
            return;
        }
        cleaning = true;
        awaitCancelsInFlight();
        tcl.clearCancel();
        try {
            work.run();
        } finally {
            cleaning = false;
        }
        if (anyStopped(innermost)) {
            tcl.cancelEvaluations();
        }
    }

    /** Whether scope s or one around it was stopped. */
    private static boolean anyStopped(Scope s) {
        for (Scope o = s; o != null; o = o.outer) {
            if (o.why != null) {
                return true;
            }
        }
        return false;
    }

    /** Whether no scope is open. */
    boolean isIdle() {
        return innermost == null;
    }

    /** Opens the scope of an outermost entry call. */
    void openCall(Limits limits) {
        pending = null;
        open(limits);
    }

    /** Closes the scope of the outermost entry call that ends, keeping what stopped it. */
    void closeCall() {
        Scope s = innermost;
        if (s != null) {
            pending = close(s);
        }
    }

    /**
     * Throws what stopped the entry call that just ended: the stop of its own scope, when it is
     * the outermost call, or of a scope still open around it.
     */
    void report(boolean outermostCall) {
        if (cleaning) {
            return;                         // a clean-up runs; the stops go on after it
        }
        if (outermostCall) {
            Why why = pending;
            if (why != null) {
                pending = null;
                throw why.exception();
            }
        }
        for (Scope o = innermost; o != null; o = o.outer) {
            Why why = o.why;
            if (why != null) {
                throw why.exception();
            }
        }
    }

    /** Cancels whatever runs in the interpreter now, from any thread. */
    boolean cancel() {
        return cancel(outermost, Why.CANCEL);
    }

    /**
     * Stops scope s, from any thread, if it is still open.
     *
     * @return whether the request was made
     */
    boolean cancel(Scope s, Why why) {
        if (s == null) {
            return false;
        }
        inFlight.incrementAndGet();
        try {
            if (retired || !s.open) {
                return false;
            }
            synchronized (s) {
                if (s.why == null) {
                    s.why = why;
                    // The interpreter may let a request pass (while Tcl makes a child
                    // interpreter it cannot unwind safely): it is made again until the scope
                    // has closed, which waits for this call and then ends the repetition.
                    s.repeat = Timer.EXECUTOR.scheduleWithFixedDelay(() -> repeat(s),
                            REPEAT_MILLIS, REPEAT_MILLIS, TimeUnit.MILLISECONDS);
                }
            }
            // While a scope's clean-up runs, its close makes the request again afterwards.
            return cleaning || tcl.cancelEvaluations();
        } finally {
            inFlight.decrementAndGet();
        }
    }

    /** Repeats the request of a stopped scope, on the timer's thread. */
    private void repeat(Scope s) {
        inFlight.incrementAndGet();
        try {
            if (!retired && s.open && !cleaning) {
                tcl.cancelEvaluations();
            }
        } finally {
            inFlight.decrementAndGet();
        }
    }

    /** No request is made after this returns; on the owner thread, before the interpreter goes. */
    void retire() {
        retired = true;
        awaitCancelsInFlight();
    }

    private void awaitCancelsInFlight() {
        while (inFlight.get() != 0) {
            Thread.onSpinWait();
        }
    }
}
