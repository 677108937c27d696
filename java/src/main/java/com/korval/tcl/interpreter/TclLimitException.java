package com.korval.tcl.interpreter;

/**
 * Thrown by an evaluation that passed one of its {@link Limits}, or one of the bounds of an
 * isolated sandbox's worker ({@link com.korval.tcl.isolation.IsolationOptions}); {@link #limit()}
 * names which. The message is Tcl's ("time limit exceeded", "command count limit exceeded") or,
 * for the others, one that gives the amount and the limit.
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
        RESULT_LENGTH,
        /**
         * The memory of an isolated sandbox's worker process
         * ({@link com.korval.tcl.isolation.IsolationOptions#memoryLimit(long)}).
         */
        MEMORY,
        /**
         * The output an isolated sandbox's evaluation may write
         * ({@link com.korval.tcl.isolation.IsolationOptions#outputLimit(long)}).
         */
        OUTPUT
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
