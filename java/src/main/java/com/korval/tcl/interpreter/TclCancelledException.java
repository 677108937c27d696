package com.korval.tcl.interpreter;

/**
 * Thrown by an evaluation that was stopped from outside the script: by
 * {@link NativeTclWrapper#cancel()}, {@link Sandbox#cancel()}, {@link TclThread#cancel()},
 * {@link com.korval.tcl.isolation.IsolatedSandbox#cancel()} or a
 * {@link TclThread} future's {@code cancel(true)} (this class), or by a bound of its
 * {@link Limits} (the subclass {@link TclLimitException}). No {@code catch} or {@code try} in the
 * script holds it up, and the interpreter is usable again afterwards.
 *
 * <p>Like {@link TclExitException}, and unlike a script's own error, this is no
 * {@link TclException}: the script did not fail, it was stopped.
 */
public class TclCancelledException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /** A cancellation with the default message. */
    public TclCancelledException() {
        this("the evaluation was cancelled");
    }

    /**
     * A stop with the given message, such as an isolated sandbox's when its worker had to be
     * killed.
     *
     * @param message what stopped the evaluation
     */
    public TclCancelledException(String message) {
        super(message);
    }
}
