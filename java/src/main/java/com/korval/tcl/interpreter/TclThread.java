package com.korval.tcl.interpreter;

import com.korval.tcl.internal.Futures;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.time.Duration;
import java.util.Objects;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Function;

/**
 * A thread of its own that owns one Tcl interpreter and runs its event loop, so that any thread
 * can use the interpreter: virtual threads too, which cannot own an interpreter themselves (a
 * Tcl interpreter belongs to one OS thread, and a virtual thread moves between them). Every
 * method of this class may be called from any thread.
 *
 * <p>The thread services Tcl's events all the time: timers ({@code after}), file events, idle
 * handlers and the work handed to it. Work runs on that thread, one piece at a time, in the order
 * in which each submitting thread submitted it, and receives the interpreter's
 * {@link NativeTclWrapper}, which it may use freely while it runs (it must not keep it for use on
 * other threads, and cannot close it).
 *
 * <pre>{@code
 * try (TclThread tcl = TclThread.start()) {
 *     CompletableFuture<TclResult> r = tcl.eval("after 100; expr {6*7}");
 *     String version = tcl.submit(t -> t.eval("info patchlevel").result()).join();
 * }
 * }</pre>
 *
 * <p>{@link #close()} stops accepting work, lets the work submitted before it run to its end,
 * deletes the interpreter on its own thread and waits for the thread to end. Work that never
 * ends (a script in {@code vwait} for a variable nobody sets) therefore keeps close waiting;
 * {@link #close(Duration)} stops it after a grace time, {@link #cancel()} stops what runs now,
 * and {@code cancel(true)} on a future stops its own work.
 * A script's {@code exit} (or {@code thread::exit}) closes the thread in the same way, as it
 * would end a Tcl shell: run by the loop itself (from an {@code after} script, say) or inside
 * submitted work, whose future then fails with {@link TclExitException}.
 */
public final class TclThread implements AutoCloseable {
    private static final AtomicInteger THREAD_NUMBER = new AtomicInteger();

    /**
     * The stack of each thread this class starts, 8 MB as tclsh's: Tcl's parser, compiler and
     * the commands that evaluate from C recurse on it, and the JVM's default of 1 MB holds far
     * less nesting than scripts written for tclsh expect.
     */
    public static final long STACK_SIZE = 8L << 20;
    /** Limit of each wait of the loop; any posted work or Tcl event ends the wait at once. */
    private static final int LOOP_WAIT_MILLIS = 60_000;

    private final Thread thread;
    private final NativeTclWrapper tcl;
    private volatile boolean closeRequested;
    /** Read and written on the interpreter's thread only. */
    private boolean stopLoop;

    private TclThread(Thread thread, NativeTclWrapper tcl) {
        this.thread = thread;
        this.tcl = tcl;
    }

    /**
     * Starts a thread with a bare interpreter (no script library).
     *
     * @return the started thread, its interpreter made
     */
    public static TclThread start() {
        return start(new InterpreterOptions());
    }

    /**
     * Starts a thread whose interpreter is made with the given options, and waits until the
     * interpreter is made.
     *
     * @param options the interpreter's settings
     * @return the started thread, its interpreter made
     * @throws TclException or another exception of the interpreter's construction when it fails;
     *     the thread has then ended
     */
    public static TclThread start(InterpreterOptions options) {
        Objects.requireNonNull(options, "options must not be null");
        CompletableFuture<TclThread> started = new CompletableFuture<>();
        Thread thread = new Thread(null, () -> run(options, started),
                "tcl-thread-" + THREAD_NUMBER.incrementAndGet(), STACK_SIZE);
        thread.setDaemon(true);
        thread.start();
        return Futures.await(started, "cannot start a Tcl thread");
    }

    private static void run(InterpreterOptions options, CompletableFuture<TclThread> started) {
        NativeTclWrapper tcl;
        try {
            tcl = new NativeTclWrapper(options);
        } catch (Throwable t) {
            started.completeExceptionally(t);
            return;
        }
        TclThread self = new TclThread(Thread.currentThread(), tcl);
        started.complete(self);
        try {
            while (!self.stopLoop) {
                try {
                    tcl.doOneEvent(LOOP_WAIT_MILLIS);
                } catch (TclCancelledException stopped) {
                    // A cancel stopped what the loop ran (an event's script); the loop goes on.
                }
            }
        } catch (TclExitException exit) {
            // A script's exit, from an event of the loop, ends the thread as close() would.
            self.closeRequested = true;
        } finally {
            // Runs the work posted after the stop, then deletes the interpreter.
            tcl.close();
        }
    }

    /**
     * Runs work on the interpreter's thread.
     *
     * @param <T> the type of the work's result
     * @param work what to run; it receives the interpreter's wrapper
     * @return a future completed with the work's result, or exceptionally with what it threw;
     *     failed with {@link IllegalStateException} when this thread is closed or closing.
     *     Cancelling the future before the work has begun keeps it from running;
     *     {@code cancel(true)} while it runs stops its evaluations as {@link #cancel()} does
     *     (Java code of the work runs on to its end; an evaluation it makes after that throws
     *     too). Waiting for
     *     it (or a stage made from it) on this Tcl thread itself before it is done throws
     *     {@link IllegalStateException} at once, as that wait could never end.
     */
    public <T> CompletableFuture<T> submit(Function<NativeTclWrapper, T> work) {
        Objects.requireNonNull(work, "work must not be null");
        TclThreadFuture<T> future = new TclThreadFuture<>(thread);
        if (closeRequested || !tcl.post(() -> runWork(work, future))) {
            future.completeExceptionally(new IllegalStateException("the Tcl thread is closed"));
        }
        return future;
    }

    /**
     * Runs a piece of work in a scope of the interpreter's stops of its own, which the future's
     * {@code cancel(true)} stops; a stop of the scope fails the future with what stopped it,
     * whatever the work did with the exception.
     */
    private <T> void runWork(Function<NativeTclWrapper, T> work, TclThreadFuture<T> future) {
        if (future.isDone()) {
            return;
        }
        if (pastGrace) {
            // close(Duration)'s grace time is over: work that had not begun does not begin.
            future.completeExceptionally(Stops.Why.CANCEL.exception());
            return;
        }
        Stops stops = tcl.stops();
        Stops.Scope scope = stops.open(null);
        future.running(stops, scope);
        if (future.isCancelled()) {
            stops.cancel(scope, Stops.Why.CANCEL);  // cancelled as it began
        }
        T value = null;
        Throwable failure = null;
        try {
            value = work.apply(tcl);
        } catch (Throwable t) {
            failure = t;
        } finally {
            future.running(null, null);
        }
        Stops.Why why = stops.close(scope);
        if (why != null && !(failure instanceof TclCancelledException)) {
            failure = why.exception();
        }
        if (failure != null) {
            future.completeExceptionally(failure);
        } else {
            future.complete(value);
        }
    }

    /**
     * Evaluates a script on the interpreter's thread; see {@link NativeTclWrapper#eval(String)}.
     *
     * @param script the Tcl script
     * @return a future of the evaluation's result (a Tcl error is a result, not a failure); it
     *     fails with {@link TclExitException} when the script called {@code exit}, and with
     *     {@link IllegalStateException} when this thread is closed
     */
    public CompletableFuture<TclResult> eval(String script) {
        Objects.requireNonNull(script, "script must not be null");
        return submit(t -> t.eval(script));
    }

    /**
     * Evaluates a script on the interpreter's thread; the future fails with {@link TclException}
     * when the code is not {@link NativeTclWrapper#TCL_OK}. See
     * {@link NativeTclWrapper#evalOrThrow(String)}.
     *
     * @param script the Tcl script
     * @return a future of the evaluation's result; it fails with {@link TclException},
     *     {@link TclExitException}, or {@link IllegalStateException} when this thread is closed
     */
    public CompletableFuture<TclResult> evalOrThrow(String script) {
        Objects.requireNonNull(script, "script must not be null");
        return submit(t -> t.evalOrThrow(script));
    }

    /**
     * Stops what the thread runs now, as {@link NativeTclWrapper#cancel()} stops an evaluation:
     * the work in progress (its evaluations, and those of its {@link Sandbox sandboxes}, throw
     * {@link TclCancelledException}, and so its future fails with that), or an event's script
     * that the loop runs. Work still queued stays queued and runs afterwards. May be called
     * from any thread; a thread that waits for work goes on waiting.
     */
    public void cancel() {
        tcl.cancel();
    }

    /**
     * Whether the thread was asked to close.
     *
     * @return whether {@link #close()} or {@link #close(Duration)} has been called, or a script
     *     called {@code exit}
     */
    public boolean isClosed() {
        return closeRequested;
    }

    /**
     * Closes the thread as {@link #close()} does, but waits at most {@code grace} for the work
     * submitted earlier; after that it {@link #cancel() cancels} what runs (an event's script
     * too, as it comes, for up to one more second), and work that has not begun by then does not
     * run: its future fails with {@link TclCancelledException}.
     *
     * @param grace how long to wait for the submitted work before cancelling it
     * @return whether the thread has ended; {@code false} when work that a cancel does not stop
     *     (Java code that does not return) still runs (the thread then ends once it has
     *     finished), and when called from work running on the thread itself
     */
    public boolean close(Duration grace) {
        Objects.requireNonNull(grace, "grace must not be null");
        requestClose();
        if (Thread.currentThread() == thread) {
            return false;
        }
        boolean interrupted = false;
        long end = System.nanoTime() + grace.toNanos();
        long cancelEnd = end + CANCEL_NANOS;
        try {
            while (thread.isAlive()) {
                long now = System.nanoTime();
                if (now - cancelEnd >= 0) {
                    return false;
                }
                long until = end;
                if (now - end >= 0) {
                    pastGrace = true;
                    cancel();
                    until = Math.min(now + CANCEL_AGAIN_NANOS, cancelEnd);
                }
                try {
                    thread.join(Math.max(1, (until - now) / 1_000_000));
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
            return true;
        } finally {
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
        }
    }

    /** Set once close(Duration)'s grace time is over; work that begins after it fails. */
    private volatile boolean pastGrace;
    /** How long close(Duration) goes on cancelling after the grace time. */
    private static final long CANCEL_NANOS = 1_000_000_000L;
    /** How often close(Duration) cancels again after the grace time. */
    private static final long CANCEL_AGAIN_NANOS = 10_000_000L;

    private void requestClose() {
        if (!closeRequested) {
            closeRequested = true;
            // Ends the loop once the work posted before it has run. If posting fails the
            // interpreter is already being closed and the thread is ending anyway.
            tcl.post(() -> stopLoop = true);
        }
    }

    /**
     * Stops accepting work, lets the work submitted earlier finish, deletes the interpreter and
     * waits for the thread to end. Called from work running on the thread itself, it returns at
     * once and the thread ends after that work. Closing twice is quiet. It does not wait for a
     * thread whose script's exit is ending the JVM, and from a shutdown hook it waits at most
     * half the exit grace time (see {@link InterpreterOptions#allowExit(boolean)}).
     */
    @Override
    public void close() {
        requestClose();
        if (Thread.currentThread() == thread || ProcessExit.isExiting(thread)) {
            return;
        }
        if (ProcessExit.shuttingDown()) {
            // From a shutdown hook: the thread may wait for one that the JVM's end holds.
            ProcessExit.joinForGrace(thread);
            return;
        }
        Futures.join(thread);
    }
}
