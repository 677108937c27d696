package com.korval.tcl.isolation;

import com.korval.tcl.interpreter.Limits;
import java.time.Duration;
import java.util.Objects;
import java.util.Optional;
import java.util.function.Consumer;

/**
 * How an {@link IsolatedSandbox} and its worker process are set up: the default limits of its
 * evaluations, the worker's memory, the output a script may write and where it goes, the grace a
 * long command gets before its worker is killed, and whether weaker walls are acceptable.
 * Immutable, and so safe to share between threads: every setter returns a new value.
 *
 * <pre>{@code
 * IsolationOptions options = IsolationOptions.defaults()
 *         .limits(Limits.none().time(Duration.ofSeconds(2)))
 *         .memoryLimit(64L << 20)
 *         .output(System.out::print);
 * }</pre>
 */
public final class IsolationOptions {
    /** The default memory limit: 256 MB of address space. */
    public static final long DEFAULT_MEMORY_LIMIT = 256L << 20;

    /** The default output limit: 1 MB per evaluation. */
    public static final long DEFAULT_OUTPUT_LIMIT = 1L << 20;

    /** The default grace of a cancelled evaluation before its worker is killed: 500 ms. */
    public static final Duration DEFAULT_KILL_GRACE = Duration.ofMillis(500);

    /** The smallest memory limit: below it Tcl cannot start. */
    public static final long MIN_MEMORY_LIMIT = 16L << 20;

    private static final IsolationOptions DEFAULTS = new IsolationOptions(Limits.none(), DEFAULT_MEMORY_LIMIT,
            DEFAULT_OUTPUT_LIMIT, null, null, DEFAULT_KILL_GRACE, false);

    private final Limits limits;
    private final long memoryLimit;
    private final long outputLimit;
    private final Consumer<String> output;
    private final Consumer<String> errorOutput;
    private final Duration killGrace;
    private final boolean acceptWeakerWalls;

    private IsolationOptions(Limits limits, long memoryLimit, long outputLimit, Consumer<String> output,
            Consumer<String> errorOutput, Duration killGrace, boolean acceptWeakerWalls) {
        this.limits = limits;
        this.memoryLimit = memoryLimit;
        this.outputLimit = outputLimit;
        this.output = output;
        this.errorOutput = errorOutput;
        this.killGrace = killGrace;
        this.acceptWeakerWalls = acceptWeakerWalls;
    }

    /**
     * The defaults: no limits per evaluation but those of the worker, 256 MB of memory, 1 MB of
     * output per evaluation, no {@code stdout} or {@code stderr} in the sandbox, a kill grace of
     * 500 ms, complete walls only.
     *
     * @return the default options
     */
    public static IsolationOptions defaults() {
        return DEFAULTS;
    }

    /**
     * The limits of evaluations that are given none ({@link IsolatedSandbox#eval(String)}). The
     * time limit and {@link IsolatedSandbox#cancel()} first stop the script as Tcl's own
     * cancellation does; a single C command that does not end within the
     * {@linkplain #killGrace(Duration) grace} has its worker killed.
     *
     * @param limits the default limits
     * @return these options with those limits
     * @throws NullPointerException when the limits are null
     */
    public IsolationOptions limits(Limits limits) {
        Objects.requireNonNull(limits, "limits must not be null");
        return new IsolationOptions(limits, memoryLimit, outputLimit, output, errorOutput, killGrace,
                acceptWeakerWalls);
    }

    /**
     * The address space the worker may use, in bytes, Tcl and the script's values together; an
     * evaluation that runs out ends with {@link com.korval.tcl.interpreter.TclLimitException}
     * ({@code MEMORY}) and the sandbox's next evaluation gets a fresh worker.
     *
     * @param bytes the limit, at least {@value #MIN_MEMORY_LIMIT}
     * @return these options with that limit
     * @throws IllegalArgumentException when smaller
     */
    public IsolationOptions memoryLimit(long bytes) {
        if (bytes < MIN_MEMORY_LIMIT) {
            throw new IllegalArgumentException("the memory limit must be at least " + MIN_MEMORY_LIMIT
                    + " bytes: " + bytes);
        }
        return new IsolationOptions(limits, bytes, outputLimit, output, errorOutput, killGrace,
                acceptWeakerWalls);
    }

    /**
     * The output one evaluation may write to the sandbox's {@code stdout} and {@code stderr}
     * together, in bytes of UTF-8; an evaluation that writes more ends with
     * {@link com.korval.tcl.interpreter.TclLimitException} ({@code OUTPUT}), and what passes the
     * limit does not reach the handlers.
     *
     * @param bytes the limit, 0 or more
     * @return these options with that limit
     * @throws IllegalArgumentException when negative
     */
    public IsolationOptions outputLimit(long bytes) {
        if (bytes < 0) {
            throw new IllegalArgumentException("the output limit must not be negative: " + bytes);
        }
        return new IsolationOptions(limits, memoryLimit, bytes, output, errorOutput, killGrace,
                acceptWeakerWalls);
    }

    /**
     * Gives the sandbox a {@code stdout} whose text goes to {@code handler}, as it comes, in
     * the pieces that the sandbox's channel writes (whole characters; {@code stdout} is
     * line-buffered, so a partial line comes when the script flushes or the evaluation ends,
     * {@code stderr} is unbuffered). The handler runs on the
     * thread that called {@code eval}, while it waits; an exception it throws goes to that
     * thread's uncaught-exception handler and the evaluation goes on.
     *
     * @param handler what receives the text
     * @return these options with that handler
     * @throws NullPointerException when the handler is null
     */
    public IsolationOptions output(Consumer<String> handler) {
        Objects.requireNonNull(handler, "handler must not be null");
        return new IsolationOptions(limits, memoryLimit, outputLimit, handler, errorOutput, killGrace,
                acceptWeakerWalls);
    }

    /**
     * Gives the sandbox a {@code stderr} whose text goes to {@code handler}; otherwise as
     * {@link #output(Consumer)}.
     *
     * @param handler what receives the text
     * @return these options with that handler
     * @throws NullPointerException when the handler is null
     */
    public IsolationOptions errorOutput(Consumer<String> handler) {
        Objects.requireNonNull(handler, "handler must not be null");
        return new IsolationOptions(limits, memoryLimit, outputLimit, output, handler, killGrace,
                acceptWeakerWalls);
    }

    /**
     * How long an evaluation stopped by its time limit or {@link IsolatedSandbox#cancel()} may
     * take to end before its worker is killed (a single C command, such as a backtracking
     * {@code regexp}, does not see Tcl's cancellation until it returns).
     *
     * @param grace the grace, 0 or more
     * @return these options with that grace
     * @throws IllegalArgumentException when negative
     */
    public IsolationOptions killGrace(Duration grace) {
        Objects.requireNonNull(grace, "grace must not be null");
        if (grace.isNegative()) {
            throw new IllegalArgumentException("the kill grace must not be negative: " + grace);
        }
        return new IsolationOptions(limits, memoryLimit, outputLimit, output, errorOutput, grace,
                acceptWeakerWalls);
    }

    /**
     * Whether the worker may run where the kernel refuses its system call filter or
     * {@code no_new_privs} (as qemu's user-mode emulation does). Off by default: there the
     * sandbox refuses to start. A worker with weaker walls keeps its limits and its empty
     * environment and folder, but a script that breaks out of Tcl could open files and start
     * programs.
     *
     * @param accept whether weaker walls are acceptable
     * @return these options with that choice
     */
    public IsolationOptions acceptWeakerWalls(boolean accept) {
        return new IsolationOptions(limits, memoryLimit, outputLimit, output, errorOutput, killGrace, accept);
    }

    /**
     * The default limits per evaluation.
     *
     * @return the limits
     */
    public Limits limits() {
        return limits;
    }

    /**
     * The worker's memory limit.
     *
     * @return the limit in bytes
     */
    public long memoryLimit() {
        return memoryLimit;
    }

    /**
     * The output limit per evaluation.
     *
     * @return the limit in bytes
     */
    public long outputLimit() {
        return outputLimit;
    }

    /**
     * The handler of the sandbox's {@code stdout}.
     *
     * @return the handler, or empty when the sandbox has no {@code stdout}
     */
    public Optional<Consumer<String>> output() {
        return Optional.ofNullable(output);
    }

    /**
     * The handler of the sandbox's {@code stderr}.
     *
     * @return the handler, or empty when the sandbox has no {@code stderr}
     */
    public Optional<Consumer<String>> errorOutput() {
        return Optional.ofNullable(errorOutput);
    }

    /**
     * The grace before a stopped evaluation's worker is killed.
     *
     * @return the grace
     */
    public Duration killGrace() {
        return killGrace;
    }

    /**
     * Whether weaker walls are acceptable.
     *
     * @return whether the worker may run without its filter
     */
    public boolean acceptWeakerWalls() {
        return acceptWeakerWalls;
    }

    @Override
    public String toString() {
        return "IsolationOptions[limits=" + limits + ", memoryLimit=" + memoryLimit + ", outputLimit="
                + outputLimit + ", output=" + (output != null) + ", errorOutput=" + (errorOutput != null)
                + ", killGrace=" + killGrace + ", acceptWeakerWalls=" + acceptWeakerWalls + "]";
    }
}
