package com.korval.tcl.script;

import com.korval.tcl.internal.CommandFailures;
import com.korval.tcl.internal.TclScripts;
import com.korval.tcl.interpreter.Limits;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.TclCancelledException;
import com.korval.tcl.interpreter.TclCommand;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.TclValues;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import com.korval.tcl.isolation.IsolatedSandbox;
import com.korval.tcl.isolation.IsolationOptions;
import com.korval.tcl.script.ErrorLocation.Location;
import java.time.Duration;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.locks.ReentrantLock;
import javax.script.Bindings;
import javax.script.ScriptContext;
import javax.script.ScriptEngine;

/**
 * The side of a {@link SandboxedTclScriptEngine} that talks to its isolated sandbox: the
 * bindings going in and out around each evaluation (as text, in scripts and results), the
 * writers, and where the scripts' procedures are. One evaluation at a time: a caller waits for
 * the one before.
 *
 * <p>It holds no reference to the engine, so that an engine nobody uses can be collected (and
 * its sandbox closed) although the sandbox's output handlers refer to this object.
 */
final class SandboxSession {
    /** Tcl procedures of the engine in the sandbox (the two scripts say what they do). */
    private static final String HELPERS = TclScripts.text("sandboxed-engine.tcl") + "\n"
            + TclScripts.text("script-engine.tcl");

    /** The error code with which the bindings' script says the helpers are not there. */
    private static final String ABSENT = "MIRN ENGINE ABSENT";

    /** The context of the engine's own, for output that no evaluation's context takes. */
    volatile ScriptContext defaultContext;

    private final IsolatedSandbox box;
    /** The limits of the sandbox's options: time, commands and result length. */
    private final Limits optionLimits;
    private final ReentrantLock lock = new ReentrantLock();
    /** The context of the evaluation running, or null; read by the output handlers. */
    private volatile ScriptContext current;
    /** Where the bodies of the procedures that the engine's scripts defined open. */
    private final Map<String, Location> procedures = new HashMap<>();
    /** What the granted commands threw in the evaluation running (under the lock). */
    private final CommandFailures failures = new CommandFailures();

    SandboxSession(ScriptContext defaultContext, IsolationOptions options) {
        this.defaultContext = defaultContext;
        optionLimits = options.limits();
        box = new IsolatedSandbox(options
                .output(piece -> EngineState.write(context().getWriter(), piece))
                .errorOutput(piece -> EngineState.write(context().getErrorWriter(), piece)));
    }

    IsolatedSandbox sandbox() {
        return box;
    }

    /** Grants the command, noting what it throws (see {@link #noting}). */
    void grant(String name, TclCommand command) {
        box.grant(name, noting(command));
    }

    /**
     * The command as granted: what it throws is noted, so that the error it makes, when that
     * ends the evaluation, names it as its cause. It throws a {@link TclException} with the
     * message and the error code the script gets ({@code JAVA} and the class and the message,
     * unless it threw a {@code TclException} with a code of its own).
     */
    private TclCommand noting(TclCommand command) {
        return words -> {
            try {
                return command.call(words);
            } catch (Exception | Error e) {
                String message = e.getMessage() == null ? "error" : e.getMessage();
                if (e instanceof TclException && ((TclException) e).errorCode() != null) {
                    failures.note(e, message, ((TclException) e).errorCode());
                    throw e;
                }
                String code = NativeTclParser.mergeList("JAVA", e.getClass().getName(),
                        e.getMessage() == null ? "" : e.getMessage());
                failures.note(e, message, code);
                throw new TclException(message, code, e);
            }
        };
    }

    /**
     * Evaluates a script at global level with the context's bindings and writers.
     *
     * @throws TclCancelledException when a limit, a cancel or the worker's death stopped it
     */
    EngineState.Outcome eval(ScriptContext context, String script) {
        Object file = context.getAttribute(ScriptEngine.FILENAME);
        return run(context, script, script, file == null ? null : file.toString());
    }

    /** Calls a command with the given words, with the context's bindings and writers. */
    EngineState.Outcome call(ScriptContext context, String[] words) {
        return run(context, NativeTclParser.mergeList(words), null, null);
    }

    /** Whether a command of that name exists in the sandbox (the name taken as it is). */
    boolean commandExists(String name) {
        enter();
        try {
            TclResult r = box.eval(NativeTclParser.mergeList("namespace", "which", "-command", name),
                    limitsOf(defaultContext, optionLimits));
            return r.isOk() && !r.result().isEmpty();
        } finally {
            lock.unlock();
        }
    }

    /** Ends the sandbox's worker; the engine's close and its cleaner call it. */
    void close() {
        box.close();
    }

    /**
     * Takes the session for one evaluation. A granted command that calls its own engine would
     * wait for good for the evaluation it runs in: refused.
     */
    private void enter() {
        if (lock.isHeldByCurrentThread()) {
            throw new IllegalStateException("a granted command cannot use the engine whose script called it");
        }
        lock.lock();
    }

    /**
     * Runs {@code text} in the sandbox between the bindings going in and coming out.
     *
     * @param script the script as the caller gave it, whose procedures' places are noted;
     *     null for a call
     */
    private EngineState.Outcome run(ScriptContext context, String text, String script, String fileName) {
        enter();
        current = context;
        failures.clear();
        try {
            Limits limits = limitsOf(context, optionLimits);
            bindIn(context, limits);
            TclResult r;
            try {
                r = box.eval(text, limits);
            } catch (TclCancelledException e) {
                EngineState.flushWriters(context);
                reportAfterStop(context, limits);
                throw e;
            }
            EngineState.flushWriters(context);
            report(context, limits, script, fileName);
            Location where = r.isError()
                    ? ErrorLocation.locate(r.errorInfo(), procedures, fileName, script != null, script, false)
                    : new Location(fileName, -1);
            return new EngineState.Outcome(r, where, failures.causeOf(r.isError(), r.result(), r.errorCode()));
        } finally {
            current = null;
            lock.unlock();
        }
    }

    /**
     * Sets a sandbox global for each of the context's bindings and takes the snapshot of the
     * globals; first sets the helpers up where the sandbox lacks them (a new engine, or a
     * fresh worker after the last one died).
     */
    private void bindIn(ScriptContext context, Limits limits) {
        StringBuilder script = new StringBuilder("if {![namespace exists ::mirn::engine]} {")
                .append(NativeTclParser.mergeList("return", "-code", "error", "-errorcode", ABSENT, ""))
                .append("}\n");
        EngineState.globalsOf(context).forEach((name, value) ->
                script.append(NativeTclParser.mergeList("set", name, value)).append('\n'));
        script.append("::mirn::engine::snapshot");
        TclResult r = box.eval(script.toString(), limits);
        if (r.isError() && ABSENT.equals(r.errorCode())) {
            box.evalOrThrow(HELPERS);
            r = box.eval(script.toString(), limits);
        }
        if (r.isError()) {
            throw new IllegalStateException("the engine's bindings did not reach the sandbox: " + r.result());
        }
    }

    /**
     * Puts the globals that the script created or wrote into the engine scope and takes those
     * it unset out, and notes where the procedures it defined stand (see
     * tcl/sandboxed-engine.tcl). A script that broke the engine's helpers gets no report.
     */
    private void report(ScriptContext context, Limits limits, String script, String fileName) {
        TclResult r = box.eval("::mirn::engine::report\n::mirn::engine::collect", limits);
        if (!r.isOk()) {
            return;
        }
        List<String> notes;
        try {
            notes = TclValues.asList(r.result());
        } catch (IllegalArgumentException e) {
            return;
        }
        Bindings engineScope = context.getBindings(ScriptContext.ENGINE_SCOPE);
        for (int i = 0; i < notes.size(); ) {
            String kind = notes.get(i);
            if (kind.equals("changed") && i + 2 < notes.size()) {
                engineScope.put(notes.get(i + 1), notes.get(i + 2));
                i += 3;
            } else if (kind.equals("removed") && i + 1 < notes.size()) {
                engineScope.remove(notes.get(i + 1));
                i += 2;
            } else if (kind.equals("proc") && i + 5 < notes.size()) {
                if (script != null) {
                    EngineState.noteProcedure(procedures, script, fileName, notes.get(i + 1),
                            notes.get(i + 2), notes.get(i + 3), notes.get(i + 4), notes.get(i + 5));
                }
                i += 6;
            } else {
                return;
            }
        }
    }

    /**
     * After a stop, the report where the worker lives on (a command limit, a cancel that Tcl
     * handled); where it died, the next evaluation's fresh worker has no state to report.
     */
    private void reportAfterStop(ScriptContext context, Limits limits) {
        try {
            report(context, limits, null, null);
        } catch (RuntimeException e) {
            // The worker is gone, or the report was stopped too: nothing to report.
        }
    }

    /**
     * The limits of an evaluation with the context: the time of the attribute
     * {@link TclScriptEngine#TIME_LIMIT}, else of the options, else
     * {@link SandboxedTclScriptEngine#DEFAULT_TIME_LIMIT}; the commands of the attribute
     * {@link SandboxedTclScriptEngine#COMMAND_LIMIT}, else of the options; the options' result
     * length. A time or command limit that is not positive is none.
     */
    static Limits limitsOf(ScriptContext context, Limits options) {
        Limits limits = Limits.none();
        Duration time = EngineState.timeLimitOf(context,
                options.time().orElse(SandboxedTclScriptEngine.DEFAULT_TIME_LIMIT));
        if (time != null) {
            limits = limits.time(time);
        }
        Object commands = context.getAttribute(SandboxedTclScriptEngine.COMMAND_LIMIT);
        long n = commands instanceof Number ? ((Number) commands).longValue()
                : options.commands().orElse(0);
        if (n > 0) {
            limits = limits.commands(n);
        }
        if (options.resultLength().isPresent()) {
            limits = limits.resultLength(options.resultLength().getAsInt());
        }
        return limits;
    }

    private ScriptContext context() {
        ScriptContext c = current;
        return c != null ? c : defaultContext;
    }
}
