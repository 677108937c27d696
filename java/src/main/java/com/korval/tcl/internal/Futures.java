package com.korval.tcl.internal;

import java.util.concurrent.ExecutionException;
import java.util.concurrent.Future;

/** Waiting for work handed to another thread, and for a thread to end. */
public final class Futures {
    private Futures() {}

    /**
     * Waits for the future's outcome, through interrupts (the work is short or must end anyway;
     * an interrupt is kept for the caller and set again on return).
     *
     * @param future the work's future
     * @param failure the message of the {@link IllegalStateException} that wraps a checked
     *     exception the work threw, or null to use the exception's own text
     * @param <T> the work's result type
     * @return the work's result
     * @throws RuntimeException what the work threw, when unchecked
     * @throws Error what the work threw, when an error
     * @throws IllegalStateException wrapping what the work threw, when checked
     */
    public static <T> T await(Future<T> future, String failure) {
        boolean interrupted = false;
        try {
            while (true) {
                try {
                    return future.get();
                } catch (InterruptedException e) {
                    interrupted = true;
                } catch (ExecutionException e) {
                    throw unwrap(e, failure);
                }
            }
        } finally {
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
        }
    }

    /**
     * What work that failed threw, to be thrown again: the exception itself when unchecked (an
     * error is thrown here), else an {@link IllegalStateException} wrapping it.
     *
     * @param e the failure of the work's future
     * @param failure the message of the wrapping exception, or null to use the cause's own text
     * @return the exception to throw
     */
    public static RuntimeException unwrap(ExecutionException e, String failure) {
        Throwable cause = e.getCause();
        if (cause instanceof RuntimeException) {
            return (RuntimeException) cause;
        }
        if (cause instanceof Error) {
            throw (Error) cause;
        }
        return failure == null ? new IllegalStateException(cause)
                : new IllegalStateException(failure, cause);
    }

    /**
     * Waits for the thread to end, through interrupts (an interrupt is kept for the caller and
     * set again on return).
     *
     * @param thread the thread to wait for
     */
    public static void join(Thread thread) {
        boolean interrupted = false;
        while (thread.isAlive()) {
            try {
                thread.join();
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
    }
}
