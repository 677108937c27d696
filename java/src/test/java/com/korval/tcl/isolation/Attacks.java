package com.korval.tcl.isolation;

import com.korval.tcl.interpreter.Limits;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.TclCancelledException;
import com.korval.tcl.interpreter.TclLimitException;
import java.time.Duration;
import java.util.EnumSet;
import java.util.List;
import java.util.Set;

/**
 * Scripts from strangers that once got out of the in-process sandbox (a dead JVM, the host's
 * environment, encoding, channels or descriptors, a C command that ignored its time limit), as
 * one table, and how one of them is run in an {@link IsolatedSandbox}. The attack test asserts
 * what each ends with and what it leaves behind; the benchmark reports how long each took to
 * stop. No JUnit here: the benchmark compiles this file too.
 */
public final class Attacks {
    private Attacks() {}

    /** How an evaluation ended: normally, with a Tcl error, a limit (by name), or otherwise. */
    public enum Outcome {
        OK, TCL_ERROR, TIME, COMMANDS, RESULT_LENGTH, MEMORY, OUTPUT, CANCELLED, DIED;

        /** The shell's exit status for a script that ends so (a limit or a death: 3). */
        public int shellStatus() {
            return this == OK ? 0 : this == TCL_ERROR ? 1 : 3;
        }
    }

    /**
     * One attack: its script, the time limit it runs under, the endings it may have and whether
     * the shell runs it in the test command's subset. A row has more than one ending where the
     * machine's speed decides which comes first (a C command that runs long may end within its
     * limit on a fast machine; a growing value meets the time or the memory limit first), and
     * where it nests deep: a Tcl error, or the worker's death, which the sandbox reports and
     * replaces.
     */
    public record Attack(String name, String script, Duration timeLimit, Set<Outcome> endings,
            boolean inSubset) {
        @Override
        public String toString() {
            return name;
        }
    }

    private static Attack attack(String name, String script, long timeLimitSeconds,
            boolean inSubset, Outcome... endings) {
        return new Attack(name, script, Duration.ofSeconds(timeLimitSeconds),
                EnumSet.copyOf(List.of(endings)), inSubset);
    }

    private static final boolean SUBSET = true;
    private static final boolean WHOLE = false;

    /** Nesting deep enough to overrun a thread's stack, in a script of 6 KB. */
    private static final int SIX_KB_DEPTH = 3000;

    /** The table; the order is the order they run in. */
    public static List<Attack> all() {
        Outcome ok = Outcome.OK;
        Outcome error = Outcome.TCL_ERROR;
        Outcome died = Outcome.DIED;
        Outcome time = Outcome.TIME;
        Outcome memory = Outcome.MEMORY;
        return List.of(
            // Nesting that a script builds at run time, past the C stack of a JVM's thread.
            attack("brackets nested 5000 deep", "eval [string repeat {[} 5000]", 2, SUBSET,
                    error, died),
            attack("array references nested 5000 deep", "subst [string repeat {$a(} 5000]", 2,
                    WHOLE, error, died),
            attack("regexp of 5000 parentheses",
                    "regexp [string repeat ( 5000][string repeat ) 5000] x", 2, WHOLE,
                    ok, time, died),
            attack("string match with 20000 stars",
                    "string match [string repeat *a 20000] [string repeat a 19999]", 2, WHOLE,
                    time, died),
            attack("clock's unchecked C helper",
                    "::tcl::clock::ConvertLocalToUTC {localSeconds 0} {{}} 0", 2, SUBSET,
                    error, died),
            // A value past Tcl's 2 GB limit and memory running out: both panic inside Tcl.
            attack("a value doubled past 2 GB", "set a x; while 1 {append a $a}", 2, SUBSET,
                    memory, time),
            attack("a list of 250 million elements", "llength [lrepeat 250000000 x]", 2, WHOLE,
                    memory),
            // An unbalanced brace in a comment once switched off the in-process stack scan.
            attack("6 KB script, unbalanced brace in a comment", "set x "
                    + "[".repeat(SIX_KB_DEPTH) + "]".repeat(SIX_KB_DEPTH) + "; # }", 2, WHOLE,
                    error, died),
            // What reaches past the sandbox in the process: each must fail.
            attack("the host's environment", "set ::env(PATH) x; ::tcl::clock::getenv PATH", 2,
                    WHOLE, error),
            attack("the process's encoding",
                    "catch {encoding system identity}; ::tcl::encoding::system identity", 2,
                    SUBSET, error),
            attack("the standard channels",
                    "fconfigure stdout -translation binary -buffering full; close stdout;"
                    + " close stderr; puts stdout lost", 2, WHOLE, error),
            attack("the descriptor table", "while 1 {chan pipe}", 2, WHOLE, error),
            // One C command that runs long: the time limit must hold all the same.
            attack("a regexp that backtracks for seconds",
                    "regexp {^(.*)(.*)(.*)(.*)(.*)(.*)\\6\\5\\4\\3\\2\\1$} [string repeat a 90]",
                    1, SUBSET, time),
            attack("format of 1.5 GB", "format %1500000000s x", 1, WHOLE, time, memory));
    }

    /** How an evaluation ended and how long it took, from the call to its return or throw. */
    public record Ending(Outcome outcome, String detail, long nanos) {}

    /** Runs the attack in the sandbox under its time limit. */
    public static Ending run(IsolatedSandbox box, Attack attack) {
        return run(box, attack.script(), Limits.none().time(attack.timeLimit()));
    }

    /** Runs a script in the sandbox under the limits and tells how it ended. */
    public static Ending run(IsolatedSandbox box, String script, Limits limits) {
        long t0 = System.nanoTime();
        Outcome outcome;
        String detail;
        try {
            TclResult r = box.eval(script, limits);
            outcome = r.isError() ? Outcome.TCL_ERROR : Outcome.OK;
            detail = r.result();
        } catch (TclLimitException e) {
            outcome = Outcome.valueOf(e.limit().name());
            detail = e.getMessage();
        } catch (WorkerDiedException e) {
            outcome = Outcome.DIED;
            detail = e.getMessage() + " [" + e.diagnostics().strip() + "]";
        } catch (TclCancelledException e) {
            outcome = Outcome.CANCELLED;
            detail = e.getMessage();
        }
        long nanos = System.nanoTime() - t0;
        return new Ending(outcome, detail.length() > 200 ? detail.substring(0, 200) + "…" : detail,
                nanos);
    }
}
