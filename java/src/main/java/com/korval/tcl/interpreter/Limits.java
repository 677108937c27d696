package com.korval.tcl.interpreter;

import java.time.Duration;
import java.util.Objects;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.OptionalLong;

/**
 * Bounds for one evaluation of a {@link Sandbox}, of an isolated sandbox
 * ({@link com.korval.tcl.isolation.IsolatedSandbox}) or of a {@link NativeTclWrapper} itself
 * ({@link NativeTclWrapper#eval(String, Limits)}, {@link NativeTclWrapper#setLimits}):
 * wall-clock time, the number of Tcl commands run, and the length of the result handed back. Each bound is off unless set. Immutable, and so
 * safe to share between threads: every setter returns a new value.
 *
 * <pre>{@code
 * Limits limits = Limits.none().time(Duration.ofSeconds(2)).commands(1_000_000).resultLength(65_536);
 * }</pre>
 *
 * <p>An evaluation that passes a bound ends with {@link TclLimitException} naming it; no
 * {@code catch} or {@code try} in the script holds it up.
 */
public final class Limits {
    private static final Limits NONE = new Limits(null, -1, -1);

    private final Duration time;
    private final long commands;
    private final int resultLength;

    private Limits(Duration time, long commands, int resultLength) {
        this.time = time;
        this.commands = commands;
        this.resultLength = resultLength;
    }

    /**
     * No bound at all: the start from which the setters build limits.
     *
     * @return the limits with every bound off
     */
    public static Limits none() {
        return NONE;
    }

    /**
     * At most this much wall-clock time per evaluation, checked as Tcl runs the script (between
     * commands and within loops); one long command, such as a huge {@code lsort}, ends first.
     *
     * @param limit the time an evaluation may take
     * @return these limits with that time bound
     * @throws NullPointerException when the limit is null
     * @throws IllegalArgumentException when not positive
     */
    public Limits time(Duration limit) {
        Objects.requireNonNull(limit, "limit must not be null");
        if (limit.isNegative() || limit.isZero()) {
            throw new IllegalArgumentException("the time limit must be positive: " + limit);
        }
        return new Limits(limit, commands, resultLength);
    }

    /**
     * At most this many Tcl commands per evaluation, as Tcl counts them ({@code info cmdcount}):
     * procedures and the commands in their bodies each count. A loop with an empty body runs no
     * commands, so only a time limit or a cancel stops {@code while 1 {}}. Any positive
     * {@code long} may be given; the limit holds after Tcl's own counter (a C {@code int})
     * wraps, then checked every few milliseconds rather than on the command that passes it.
     *
     * @param limit the number of commands an evaluation may run
     * @return these limits with that command bound
     * @throws IllegalArgumentException when not positive
     */
    public Limits commands(long limit) {
        if (limit <= 0) {
            throw new IllegalArgumentException("the command limit must be positive: " + limit);
        }
        return new Limits(time, limit, resultLength);
    }

    /**
     * At most this many characters in what the evaluation hands back: its result and, for an
     * error, every return option (its message, error information and error code, and options
     * the script added) counted together. A longer one is not handed to Java: the evaluation
     * ends with {@link TclLimitException} instead.
     *
     * @param limit the number of characters the result may have
     * @return these limits with that result bound
     * @throws IllegalArgumentException when negative
     */
    public Limits resultLength(int limit) {
        if (limit < 0) {
            throw new IllegalArgumentException("the result length limit must not be negative: " + limit);
        }
        return new Limits(time, commands, limit);
    }

    /**
     * The time limit.
     *
     * @return the time bound, or empty when it is off
     */
    public Optional<Duration> time() {
        return Optional.ofNullable(time);
    }

    /**
     * The command limit.
     *
     * @return the command bound, or empty when it is off
     */
    public OptionalLong commands() {
        return commands < 0 ? OptionalLong.empty() : OptionalLong.of(commands);
    }

    /**
     * The result length limit.
     *
     * @return the result bound in characters, or empty when it is off
     */
    public OptionalInt resultLength() {
        return resultLength < 0 ? OptionalInt.empty() : OptionalInt.of(resultLength);
    }

    @Override
    public String toString() {
        return "Limits[time=" + (time == null ? "none" : time) + ", commands="
                + (commands < 0 ? "none" : commands) + ", resultLength="
                + (resultLength < 0 ? "none" : resultLength) + "]";
    }
}
