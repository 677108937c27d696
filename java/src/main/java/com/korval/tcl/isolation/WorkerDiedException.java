package com.korval.tcl.isolation;

import com.korval.tcl.interpreter.TclCancelledException;
import java.util.OptionalInt;

/**
 * Thrown by an {@link IsolatedSandbox}'s evaluation whose worker process died other than by a
 * limit: it crashed (a signal such as {@code SIGSEGV}), Tcl panicked and aborted, it exited, it
 * broke the protocol and was killed, or something outside killed it. The message names what
 * happened; {@link #diagnostics()} holds the end of what the worker wrote to its standard error
 * (Tcl's panic message, for one).
 *
 * <p>The procedures and variables of the sandbox are gone with the worker: the sandbox's next
 * evaluation runs in a fresh worker, with the grants and the time zone again.
 */
public final class WorkerDiedException extends TclCancelledException {
    private static final long serialVersionUID = 1L;

    /** The signal that ended the worker, or -1. */
    private final int signal;
    /** The worker's exit status, or -1. */
    private final int exitStatus;
    /** The end of the worker's standard error. */
    private final String diagnostics;

    /**
     * @param message what happened
     * @param signal the signal that ended the worker, or -1
     * @param exitStatus the worker's exit status, or -1
     * @param diagnostics the end of its standard error, or empty
     */
    WorkerDiedException(String message, int signal, int exitStatus, String diagnostics) {
        super(message);
        this.signal = signal;
        this.exitStatus = exitStatus;
        this.diagnostics = diagnostics;
    }

    /**
     * The signal that ended the worker.
     *
     * @return its number ({@code 11} for {@code SIGSEGV}), or empty when it exited
     */
    public OptionalInt signal() {
        return signal < 0 ? OptionalInt.empty() : OptionalInt.of(signal);
    }

    /**
     * The worker's exit status.
     *
     * @return the status, or empty when a signal ended it
     */
    public OptionalInt exitStatus() {
        return exitStatus < 0 ? OptionalInt.empty() : OptionalInt.of(exitStatus);
    }

    /**
     * The end of what the worker wrote to its standard error: Tcl's panic message, or a line
     * of the worker's own.
     *
     * @return the text (at most its last 4 KB), empty when there is none
     */
    public String diagnostics() {
        return diagnostics;
    }
}
