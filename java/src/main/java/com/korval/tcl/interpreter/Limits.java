package com.korval.tcl.interpreter;

import java.time.Duration;
import java.util.Objects;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.OptionalLong;

/**
 * Bounds for one evaluation of a {@link Sandbox}: wall-clock time, the number of Tcl commands
 * run, and the length of the result handed back. Each bound is off unless set. Immutable: every
 * setter returns a new value.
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

    /** No bound at all. */
    public static Limits none() {
        return NONE;
    }

    /**
     * At most this much wall-clock time per evaluation, checked as Tcl runs the script (between
     * commands and within loops); one long command, such as a huge {@code lsort}, ends first.
     *
     * @throws IllegalArgumentException when not positive
     */
    public Limits time(Duration limit) {
        Objects.requireNonNull(limit, "limit");
        if (limit.isNegative() || limit.isZero()) {
            throw new IllegalArgumentException("the time limit must be positive: " + limit);
        }
        return new Limits(limit, commands, resultLength);
    }

    /**
     * At most this many Tcl commands per evaluation, as Tcl counts them ({@code info cmdcount}):
     * procedures and the commands in their bodies each count. A loop with an empty body runs no
     * commands, so only a time limit or a cancel stops {@code while 1 {}}.
     *
     * @throws IllegalArgumentException when not positive
     */
    public Limits commands(long limit) {
        if (limit <= 0) {
            throw new IllegalArgumentException("the command limit must be positive: " + limit);
        }
        return new Limits(time, limit, resultLength);
    }

    /**
     * At most this many characters in the evaluation's result (its value, or the error's
     * message). A longer one is not handed to Java: the evaluation ends with
     * {@link TclLimitException} instead.
     *
     * @throws IllegalArgumentException when negative
     */
    public Limits resultLength(int limit) {
        if (limit < 0) {
            throw new IllegalArgumentException("the result length limit must not be negative: " + limit);
        }
        return new Limits(time, commands, limit);
    }

    /** The time limit, if set. */
    public Optional<Duration> time() {
        return Optional.ofNullable(time);
    }

    /** The command limit, if set. */
    public OptionalLong commands() {
        return commands < 0 ? OptionalLong.empty() : OptionalLong.of(commands);
    }

    /** The result length limit, if set. */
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
