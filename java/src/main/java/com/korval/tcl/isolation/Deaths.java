package com.korval.tcl.isolation;

import com.korval.tcl.interpreter.TclCancelledException;
import com.korval.tcl.interpreter.TclLimitException;
import java.util.Map;
import java.util.regex.Pattern;

/**
 * What a worker's end during an evaluation means: the exception for the evaluation, from why the
 * host killed it (if it did), Tcl's panic message, the exit and the end of its standard error.
 */
final class Deaths {
    private static final System.Logger LOG = System.getLogger("com.korval.tcl.isolation");

    /** Tcl's messages when an allocation fails or a value would pass its largest size. */
    private static final Pattern OUT_OF_MEMORY = Pattern.compile(
            "unable to (?:re)?alloc|max size for a Tcl value|out of memory|std::bad_alloc");

    /** The names of the signals a worker may die of (the same numbers on x86-64 and AArch64). */
    private static final Map<Integer, String> SIGNALS = Map.ofEntries(Map.entry(1, "SIGHUP"),
            Map.entry(2, "SIGINT"), Map.entry(4, "SIGILL"), Map.entry(5, "SIGTRAP"), Map.entry(6, "SIGABRT"),
            Map.entry(7, "SIGBUS"), Map.entry(8, "SIGFPE"), Map.entry(9, "SIGKILL"), Map.entry(11, "SIGSEGV"),
            Map.entry(13, "SIGPIPE"), Map.entry(15, "SIGTERM"), Map.entry(24, "SIGXCPU"),
            Map.entry(25, "SIGXFSZ"), Map.entry(31, "SIGSYS"));

    /** Why the host killed a worker. */
    enum Kill {
        /** A stopped evaluation did not end within the grace. */
        GRACE,
        /** It sent output past the limit. */
        OUTPUT,
        /** It broke the protocol. */
        BREACH
    }

    /** Why the host stopped an evaluation. */
    enum Stop {
        TIME,
        CANCEL
    }

    private Deaths() {}

    /**
     * The exception for an evaluation whose worker ended, logged.
     *
     * @param kill why the host killed it, or null
     * @param stop why the host had stopped the evaluation, or null
     * @param breach the protocol breach, for {@link Kill#BREACH}
     * @param panic Tcl's panic message, or null
     * @param status the exit value as Java gives it (128 + the signal for a signal)
     * @param diagnostics the end of its standard error
     * @param options the sandbox's options
     * @param pid the worker's process id
     */
    static RuntimeException exception(Kill kill, Stop stop, String breach, String panic, int status,
            String diagnostics, IsolationOptions options, long pid) {
        int signal = status > 128 ? status - 128 : -1;
        int exit = signal < 0 ? status : -1;
        String ended = ended(status);
        String worker = "the sandbox's worker (process " + pid + ")";
        RuntimeException e;
        if (kill == Kill.GRACE) {
            String why = "the evaluation did not end within the kill grace of " + options.killGrace().toMillis()
                    + " ms, so " + worker + " was killed";
            e = stop == Stop.TIME ? new TclLimitException(TclLimitException.Limit.TIME, "time limit exceeded: " + why)
                    : new TclCancelledException("the evaluation was cancelled: " + why);
        } else if (kill == Kill.OUTPUT) {
            e = new TclLimitException(TclLimitException.Limit.OUTPUT, "output limit of " + options.outputLimit()
                    + " bytes exceeded: " + worker + " sent more and was killed");
        } else if (kill == Kill.BREACH) {
            e = new WorkerDiedException(worker + " broke the protocol (" + breach + ") and was killed", signal,
                    exit, diagnostics);
        } else if (OUT_OF_MEMORY.matcher(panic != null ? panic : diagnostics).find()) {
            e = new TclLimitException(TclLimitException.Limit.MEMORY, "memory limit of " + options.memoryLimit()
                    + " bytes exceeded: " + worker + " " + ended + " after \"" + firstLine(panic != null ? panic
                    : diagnostics) + "\"");
        } else {
            String what = panic != null ? "Tcl panicked (\"" + firstLine(panic) + "\") and " + worker + " " + ended
                    : worker + " " + ended + (diagnostics.isEmpty() ? "" : " (\"" + firstLine(diagnostics) + "\")");
            e = new WorkerDiedException(what, signal, exit, diagnostics);
        }
        log(e, diagnostics);
        return e;
    }

    /** Logs a worker's death: a limit's as information, any other as a warning. */
    static void log(RuntimeException e, String diagnostics) {
        boolean limit = !(e instanceof WorkerDiedException);
        LOG.log(limit ? System.Logger.Level.INFO : System.Logger.Level.WARNING, e.getMessage()
                + (diagnostics.isEmpty() || limit ? "" : "; its standard error ended with:\n" + diagnostics));
    }

    /**
     * The description of a worker's end outside an evaluation (one that did not start).
     *
     * @param status the exit value as Java gives it
     * @return "exited with status N" or "died of signal N (NAME)"
     */
    static String ended(int status) {
        int signal = status > 128 ? status - 128 : -1;
        return signal >= 0 ? "died of signal " + signal + " (" + SIGNALS.getOrDefault(signal, "?") + ")"
                : "exited with status " + status;
    }

    private static String firstLine(String text) {
        String line = text.strip();
        int end = line.indexOf('\n');
        return end < 0 ? line : line.substring(0, end);
    }
}
