package com.korval.tcl.interpreter;

import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * The future of work submitted to a {@link TclThread}, and of every stage made from it. Waiting
 * for it on the Tcl thread itself while it is not done would wait forever, since the work can
 * only run on that thread once the waiting ends: such a wait throws
 * {@link IllegalStateException} at once instead.
 */
final class TclThreadFuture<T> extends CompletableFuture<T> {
    private final Thread loop;
    /** The stops and scope of the future's work while it runs; null otherwise. */
    private volatile Stops stops;
    private volatile Stops.Scope scope;

    TclThreadFuture(Thread loop) {
        this.loop = loop;
    }

    /** Notes the scope of the work as it begins to run (null, null: it has ended). */
    void running(Stops stops, Stops.Scope scope) {
        this.scope = scope;
        this.stops = stops;
    }

    /**
     * Cancels the future; with {@code mayInterruptIfRunning}, work that runs is stopped as
     * {@link TclThread#cancel()} stops it.
     */
    @Override
    public boolean cancel(boolean mayInterruptIfRunning) {
        boolean cancelled = super.cancel(mayInterruptIfRunning);
        Stops s = stops;
        Stops.Scope running = scope;
        if (cancelled && mayInterruptIfRunning && s != null && running != null) {
            s.cancel(running, Stops.Why.CANCEL);
        }
        return cancelled;
    }

    @Override
    public <U> CompletableFuture<U> newIncompleteFuture() {
        return new TclThreadFuture<>(loop);
    }

    @Override
    public T get() throws InterruptedException, ExecutionException {
        checkNotOnLoop();
        return super.get();
    }

    @Override
    public T get(long timeout, TimeUnit unit)
            throws InterruptedException, ExecutionException, TimeoutException {
        checkNotOnLoop();
        return super.get(timeout, unit);
    }

    @Override
    public T join() {
        checkNotOnLoop();
        return super.join();
    }

    private void checkNotOnLoop() {
        if (!isDone() && Thread.currentThread() == loop) {
            throw new IllegalStateException("waiting on the Tcl thread \"" + loop.getName()
                    + "\" for work queued to that same thread would never end; chain a stage"
                    + " (thenAccept) or use the wrapper directly instead");
        }
    }
}
