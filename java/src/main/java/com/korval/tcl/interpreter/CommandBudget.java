package com.korval.tcl.interpreter;

/**
 * A command limit of any {@code long} kept over Tcl's command counter, a C {@code int} that
 * wraps after 2³¹ commands (about 80 s of a busy script). The owner reads Tcl's counter at the
 * start and at each look (a limit handler's call, a periodic check) and hands it to
 * {@link #advance}; the budget adds up what ran in between, modulo 2³², and says which value to
 * give Tcl's own command limit ({@link #tclLimit}) so that Tcl stops the script on the command
 * that passes the budget, or, where no value can say that before the counter wraps, one that
 * does not stop it early: then the looks stop it, {@link #exceeded()} telling when. A limit set
 * through Tcl's C call, which takes values below 0, uses {@link #C_LIMIT_FLOOR} and needs such
 * looks only in the few commands before the wrap; one set by {@code interp limit} uses
 * {@link #INTERP_LIMIT_FLOOR} and needs them for the whole half of the counter below 0.
 *
 * <p>Looks must come at least every 2³¹ commands (a tick of a few milliseconds does). Not safe
 * for use by several threads at once.
 */
final class CommandBudget {
    /** The least value {@code interp limit ... commands -value} takes. */
    static final int INTERP_LIMIT_FLOOR = 0;
    /** The least value Tcl's C call for the command limit takes. */
    static final int C_LIMIT_FLOOR = Integer.MIN_VALUE;

    private final long limit;
    private final int floor;
    private long used;
    private int last;
    private boolean started;

    /**
     * A budget of {@code limit} commands.
     *
     * @param limit the number of commands that may run, at least 0
     * @param floor the least limit value the Tcl call that sets it takes:
     *     {@link #INTERP_LIMIT_FLOOR} or {@link #C_LIMIT_FLOOR}
     */
    CommandBudget(long limit, int floor) {
        if (limit < 0) {
            throw new IllegalArgumentException("a command budget cannot be negative: " + limit);
        }
        this.limit = limit;
        this.floor = floor;
    }

    /** Counts what ran since the last look; the first call sets where counting starts. */
    void advance(int count) {
        if (started) {
            used += Integer.toUnsignedLong(count - last);
        }
        started = true;
        last = count;
    }

    /** Adds commands that ran where Tcl's counter does not see them (a helper interpreter). */
    void spend(long commands) {
        used += Math.max(0, commands);
    }

    /** The number of commands counted so far. */
    long used() {
        return used;
    }

    /** The number of commands that may still run. */
    long left() {
        return Math.max(0, limit - used);
    }

    /** Whether more commands ran than the budget allows. */
    boolean exceeded() {
        return used > limit;
    }

    /**
     * The value for Tcl's command limit at the counter value of the last look: Tcl stops the
     * script (or calls the limit's handler, which looks) once its counter passes it. That is
     * the counter's value at the command that passes the budget when the counter reaches it
     * without wrapping; else a value just below the counter's highest, so that the handler
     * looks once more before the wrap; else the highest value, which stops nothing, and the
     * owner's periodic looks must read the counter ({@link #needsLooks()}).
     */
    int tclLimit() {
        if (last < floor) {
            return Integer.MAX_VALUE;
        }
        long remaining = Math.max(0, limit - used);
        if (remaining <= (long) Integer.MAX_VALUE - last) {
            return (int) (last + remaining);
        }
        return last < Integer.MAX_VALUE - 1 ? Integer.MAX_VALUE - 1 : Integer.MAX_VALUE;
    }

    /**
     * Whether Tcl's command limit cannot hold the budget where the counter is now (past the
     * wrap, below the floor), so that the owner's periodic looks must read the counter.
     */
    boolean needsLooks() {
        return tclLimit() == Integer.MAX_VALUE;
    }
}
