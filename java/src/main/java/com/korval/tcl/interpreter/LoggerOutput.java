package com.korval.tcl.interpreter;

import java.lang.System.Logger;
import java.lang.System.Logger.Level;
import java.util.Objects;

/**
 * Tcl output to a {@link System.Logger}, one record per line (see {@link LineOutput}), so that a
 * logging framework behind the logger receives whole lines and no blank records.
 *
 * <pre>{@code
 * LoggerOutput.redirectStandardChannels(tcl, System.getLogger("tcl"));
 * tcl.eval("puts {started}; puts stderr {disk almost full}");   // INFO, then WARNING
 * }</pre>
 *
 * <p>The handlers are {@link LineOutput}s, safe to call from any thread; the logger is called on
 * the thread that writes the output.
 */
public final class LoggerOutput {
    private LoggerOutput() {}

    /**
     * Sends the calling thread's Tcl standard output to {@code logger} at {@link Level#INFO} and
     * its standard error at {@link Level#WARNING}, a record per line; see
     * {@link NativeTclWrapper#redirectStandardOutput(java.util.function.Consumer)} for how long
     * the redirection lasts. Must be called on the interpreter's thread.
     *
     * @param tcl the interpreter, whose thread's standard channels are redirected
     * @param logger what receives the records
     * @throws IllegalStateException when the interpreter is closed or called from another thread
     */
    public static void redirectStandardChannels(NativeTclWrapper tcl, Logger logger) {
        Objects.requireNonNull(tcl, "tcl must not be null");
        Objects.requireNonNull(logger, "logger must not be null");
        tcl.redirectStandardOutput(lines(logger, Level.INFO));
        tcl.redirectStandardError(lines(logger, Level.WARNING));
    }

    /**
     * A channel handler that logs each line at {@code level}. The line is the record's message
     * as it is: no parameters are given, so braces in it are not taken as a message format.
     * Any thread may make one.
     *
     * @param logger what receives the records
     * @param level the level of every record
     * @return the handler, to give where a channel handler goes
     */
    public static LineOutput lines(Logger logger, Level level) {
        Objects.requireNonNull(logger, "logger must not be null");
        Objects.requireNonNull(level, "level must not be null");
        return new LineOutput(line -> logger.log(level, line));
    }
}
