package com.korval.tcl.script;

import com.korval.tcl.internal.TclScripts;
import com.korval.tcl.interpreter.Limits;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.TclExitException;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import com.korval.tcl.script.ErrorLocation.Location;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.io.Writer;
import java.time.Duration;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.function.Function;
import javax.script.Bindings;
import javax.script.ScriptContext;
import javax.script.ScriptEngine;

/**
 * The side of a {@link TclScriptEngine} that lives on its Tcl thread: the interpreter's set-up,
 * the bindings going in and out around each evaluation, the writers, and where the scripts'
 * procedures are. Everything but {@link #defaultContext} is used on that thread only.
 *
 * <p>It holds no reference to the engine, so that an engine nobody uses can be collected (and
 * its thread closed) although the interpreter's commands and channels refer to this object.
 */
final class EngineState {
    /** Tcl procedures of the engine (tcl/script-engine.tcl says what they do). */
    private static final String HELPERS = TclScripts.text("script-engine.tcl");

    /** The context of the engine's own, for output that no evaluation's context takes. */
    volatile ScriptContext defaultContext;

    private NativeTclWrapper tcl;
    /** The context of the evaluation running, or null. */
    private ScriptContext current;
    /** The script running and its file name; null when a procedure is called on its own. */
    private String script;
    private String fileName;
    /** Where the bodies of the procedures that the engine's scripts defined open. */
    private final Map<String, Location> procedures = new HashMap<>();

    EngineState(ScriptContext defaultContext) {
        this.defaultContext = defaultContext;
    }

    /** Sets the interpreter up; on the Tcl thread, before anything else. */
    void install(NativeTclWrapper interpreter) {
        tcl = interpreter;
        tcl.redirectStandardOutput(piece -> write(context().getWriter(), piece));
        tcl.redirectStandardError(piece -> write(context().getErrorWriter(), piece));
        tcl.evalOrThrow("namespace eval ::mirn::engine {}");
        tcl.registerCommand("::mirn::engine::changed", w -> {
            current.getBindings(ScriptContext.ENGINE_SCOPE).put(w[1], w[2]);
            return null;
        });
        tcl.registerCommand("::mirn::engine::removed", w -> {
            current.getBindings(ScriptContext.ENGINE_SCOPE).remove(w[1]);
            return null;
        });
        tcl.registerCommand("::mirn::engine::procDefined", this::procDefined);
        tcl.evalOrThrow(HELPERS);
    }

    NativeTclWrapper interpreter() {
        return tcl;
    }

    /** Evaluates a script at global level with the context's bindings and writers. */
    Outcome eval(ScriptContext context, String text) {
        Object file = context.getAttribute(ScriptEngine.FILENAME);
        String name = file == null ? null : file.toString();
        String outerScript = script;
        String outerFile = fileName;
        script = text;
        fileName = name;
        try {
            Limits limits = limitsOf(context);
            return run(context, t -> {
                t.setVar("::mirn::engine::script", text);
                try {
                    return evaluated(t, t.eval("uplevel #0 $::mirn::engine::script", limits));
                } finally {
                    t.eval("unset -nocomplain ::mirn::engine::script");
                }
            }, true);
        } finally {
            script = outerScript;
            fileName = outerFile;
        }
    }

    /** Calls a command with the given words, with the context's bindings and writers. */
    Outcome call(ScriptContext context, String[] words) {
        String outerScript = script;
        script = null;
        try {
            // At global level also when a Java command of a procedure calls the engine.
            Limits limits = limitsOf(context);
            return run(context, t -> evaluated(t, t.eval(NativeTclParser.mergeList("uplevel", "#0",
                    NativeTclParser.mergeList(words)), limits)), false);
        } finally {
            script = outerScript;
        }
    }

    /**
     * The limits that the context's {@link TclScriptEngine#TIME_LIMIT} attribute sets: a
     * {@link Duration}, or a number of milliseconds; none when it is absent or not positive.
     */
    static Limits limitsOf(ScriptContext context) {
        Duration time = timeLimitOf(context, null);
        return time == null ? Limits.none() : Limits.none().time(time);
    }

    /**
     * The time limit that the context's {@link TclScriptEngine#TIME_LIMIT} attribute sets (a
     * {@link Duration}, or a number of milliseconds); {@code absent} without the attribute, and
     * null (no limit) when it is not positive.
     */
    static Duration timeLimitOf(ScriptContext context, Duration absent) {
        Object value = context.getAttribute(TclScriptEngine.TIME_LIMIT);
        Duration time = absent;
        if (value instanceof Duration) {
            time = (Duration) value;
        } else if (value instanceof Number) {
            time = Duration.ofMillis(((Number) value).longValue());
        }
        return time == null || time.isNegative() || time.isZero() ? null : time;
    }

    /** Whether a command of that name exists (no pattern: the name is taken as it is). */
    boolean commandExists(String name) {
        return !tcl.call("namespace", "which", "-command", name).result().isEmpty();
    }

    /** An evaluation's result with the exception of a Java command that made its error. */
    private record Evaluated(TclResult result, Throwable thrown) {}

    private static Evaluated evaluated(NativeTclWrapper t, TclResult r) {
        return new Evaluated(r, t.commandException(r));
    }

    private Outcome run(ScriptContext context, Function<NativeTclWrapper, Evaluated> work,
            boolean evaluated) {
        ScriptContext outer = current;
        current = context;
        try {
            bindIn(context);
            tcl.evalOrThrow("::mirn::engine::snapshot");
            TclResult r;
            Throwable thrown;
            try {
                Evaluated e = work.apply(tcl);
                r = e.result();
                thrown = e.thrown();
            } catch (TclExitException exit) {
                // The interpreter is going: nothing to report.
                flushWriters(context);
                throw exit;
            } catch (RuntimeException | Error e) {
                flushWriters(context);
                tcl.eval("::mirn::engine::report");
                throw e;
            }
            flushWriters(context);
            tcl.evalOrThrow("::mirn::engine::report");
            Location where = r.isError()
                    ? ErrorLocation.locate(r.errorInfo(), procedures, fileName, evaluated, script, true)
                    : new Location(fileName, -1);
            return new Outcome(r, where, thrown);
        } finally {
            current = outer;
        }
    }

    /** Sets a Tcl global for each of the context's bindings ({@link #globalsOf}). */
    private void bindIn(ScriptContext context) {
        globalsOf(context).forEach(tcl::setVar);
    }

    /**
     * The Tcl globals that the context's bindings become, by their qualified names: those of the
     * global scope, then of the engine scope (which wins), their values converted by
     * {@link TclScriptEngine#toTcl(Object)}. Null values, and names that Tcl would not take as
     * one global scalar (empty ones, ones holding {@code ::} or {@code (}), are left out.
     */
    static Map<String, String> globalsOf(ScriptContext context) {
        Map<String, Object> values = new LinkedHashMap<>();
        copyInto(values, context.getBindings(ScriptContext.GLOBAL_SCOPE));
        copyInto(values, context.getBindings(ScriptContext.ENGINE_SCOPE));
        Map<String, String> globals = new LinkedHashMap<>();
        for (Map.Entry<String, Object> e : values.entrySet()) {
            String name = e.getKey();
            if (e.getValue() != null && !name.isEmpty() && !name.contains("::")
                    && name.indexOf('(') < 0) {
                globals.put("::" + name, TclScriptEngine.toTcl(e.getValue()));
            }
        }
        return globals;
    }

    private static void copyInto(Map<String, Object> values, Bindings bindings) {
        if (bindings instanceof EngineBindings) {
            values.putAll(((EngineBindings) bindings).copy());
        } else if (bindings != null) {
            values.putAll(bindings);
        }
    }

    private String procDefined(String[] w) {
        if (script != null) {
            noteProcedure(procedures, script, fileName, w[1], w[2], w[3], w[4], w[5]);
        }
        return null;
    }

    /**
     * Notes in {@code procedures} where the body of a procedure that {@code script} defines
     * opens, from what tcl/script-engine.tcl's {@code defined} tells: the procedure's name, the
     * namespace of the {@code proc} command, its line, its text and the body; or forgets the
     * procedure when that is not known.
     */
    static void noteProcedure(Map<String, Location> procedures, String script, String fileName,
            String procName, String namespace, String line, String command, String body) {
        String name = ErrorLocation.qualify(procName, namespace);
        Location where = null;
        try {
            where = ErrorLocation.ofBody(script, fileName, Integer.parseInt(line), command, body);
        } catch (NumberFormatException e) {
            // No line from info frame: nothing known.
        }
        if (where == null) {
            procedures.remove(name);
        } else {
            procedures.put(name, where);
        }
    }

    private ScriptContext context() {
        ScriptContext c = current;
        return c != null ? c : defaultContext;
    }

    /** Writes a piece of a script's output to a context's writer (none: dropped). */
    static void write(Writer w, String piece) {
        if (w == null) {
            return;
        }
        try {
            w.write(piece);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** Flushes a context's writer and error writer; a failure is reported, not thrown. */
    static void flushWriters(ScriptContext context) {
        flush(context.getWriter());
        flush(context.getErrorWriter());
    }

    private static void flush(Writer w) {
        if (w == null) {
            return;
        }
        try {
            w.flush();
        } catch (IOException e) {
            // As a failed write: reported, and the script's outcome stands.
            new UncheckedIOException(e).printStackTrace();
        }
    }

    /**
     * What an evaluation or a call gave, where its error arose, and the exception of the Java
     * command that made it (or null).
     */
    record Outcome(TclResult result, Location where, Throwable thrown) {}
}
