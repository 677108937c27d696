package com.korval.tcl.interpreter;

/**
 * Thrown by an evaluation that passed one of its {@link Limits}; {@link #limit()} names which.
 * The message is Tcl's ("time limit exceeded", "command count limit exceeded") or, for the
 * result, one that gives the result's length and the limit.
 */
public final class TclLimitException extends TclCancelledException {
    private static final long serialVersionUID = 1L;

    /** The bound that an evaluation passed. */
    public enum Limit {
        /** {@link Limits#time(java.time.Duration)}. */
        TIME,
        /** {@link Limits#commands(long)}. */
        COMMANDS,
        /** {@link Limits#resultLength(int)}. */
        RESULT_LENGTH
    }

    /** The bound that was passed. */
    private final Limit limit;

    /**
     * A limit exception for the given bound.
     *
     * @param limit the bound that was passed
     * @param message what happened
     * @throws NullPointerException when the limit is null
     */
    public TclLimitException(Limit limit, String message) {
        super(message);
        this.limit = java.util.Objects.requireNonNull(limit, "limit must not be null");
    }

    /**
     * The bound that the evaluation passed.
     *
     * @return the bound
     */
    public Limit limit() {
        return limit;
    }
}
