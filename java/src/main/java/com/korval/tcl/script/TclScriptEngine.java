package com.korval.tcl.script;

import com.korval.tcl.internal.Futures;
import com.korval.tcl.interpreter.InterpreterOptions;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.TclCancelledException;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.TclExitException;
import com.korval.tcl.interpreter.TclThread;
import com.korval.tcl.interpreter.TclValues;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.lang.ref.Cleaner;
import java.lang.reflect.Array;
import java.math.BigInteger;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collection;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.ExecutionException;
import java.util.function.Function;
import javax.script.ScriptContext;
import javax.script.ScriptEngineFactory;
import javax.script.ScriptException;

/**
 * A {@code javax.script} engine for Tcl: one Tcl interpreter (with Tcl's script library) on a
 * {@link TclThread} of the engine's own.
 *
 * <p><b>It runs full Tcl.</b> The interpreter is a normal one, inside the application's process:
 * its scripts read and write files, open sockets, run programs ({@code exec}), load libraries,
 * read the environment and end the JVM with {@code exit} (which this engine turns into a
 * {@link ScriptException}, see <i>End</i>). Give it only scripts you would run yourself. For
 * scripts from anyone else, use the engine {@code tcl-sandboxed}, whose scripts run in a sandbox
 * of a process of their own under limits.
 *
 * <pre>{@code
 * ScriptEngine tcl = new ScriptEngineManager().getEngineByName("tcl");
 * tcl.put("who", "world");
 * tcl.eval("proc greet {name} { return \"hello, $name\" }; set greeting [greet $who]");
 * tcl.get("greeting");                                    // hello, world
 * ((Invocable) tcl).invokeFunction("greet", "you");       // hello, you
 * }</pre>
 *
 * <p><b>Threads.</b> Any thread may use the engine, several at once: each evaluation and call
 * runs on the engine's thread, one at a time, while the calling thread waits for it. An
 * interrupt of the waiting thread stops the evaluation (as a cancel does, see
 * {@link com.korval.tcl.interpreter.NativeTclWrapper#cancel()}): the call throws a
 * {@link ScriptException} whose cause is a {@link TclCancelledException}, with the thread's
 * interrupt status set again. All of them share the one
 * interpreter, so procedures and globals that one script defines stay for later ones, whatever
 * the thread or the context. A script's Java commands that call the engine again run at once,
 * inside the running script.
 *
 * <p><b>Bindings.</b> Before each evaluation the bindings of the context's global scope, then of
 * its engine scope, become Tcl global variables, as the typed forms of
 * {@link com.korval.tcl.interpreter.NativeTclWrapper#setVar(String, java.util.Collection)} make
 * them: a collection or an array is a Tcl list and a map a dict (in its order), their elements
 * converted alike, nested ones too (a null element is the empty string); an {@code Integer},
 * {@code Long}, {@code Short}, {@code Byte}, {@code BigInteger}, {@code Double}, {@code Float}
 * or {@code Boolean} is the number Tcl reads back as the same value ({@code true} is {@code 1});
 * any other object, strings included, is its {@code toString()}. Arguments of
 * {@link #invokeFunction} are converted the same way. Null values, and names that do not name
 * one global scalar (empty, or holding {@code ::} or {@code (}), are left out. Afterwards each
 * global scalar that the script created or wrote (also with the value it had) is put in the
 * engine scope as a string (Tcl's values are strings: a list comes back as its text),
 * and one that it unset is removed from it; bindings it did not write keep their Java values.
 * (The engine finds the writes through a variable trace that it sets on each global scalar for
 * the time of the evaluation, until its first write.) Arrays and the interpreter's own globals
 * ({@code tcl_platform}, {@code auto_path}, {@code errorInfo} and the like) are not reported.
 * The engine's own bindings ({@link #createBindings()}) are safe to use from several threads.
 * The engine keeps its Tcl helpers in the namespace {@code ::mirn::engine}, and an execution
 * trace on {@code proc} tells it where each procedure's body stands in its script.
 *
 * <p><b>Output.</b> What a script writes to {@code stdout} and {@code stderr} goes to the
 * context's writer and error writer, at once, piece by piece as Tcl writes it; both are flushed
 * when the evaluation ends. Output from outside an evaluation (an {@code after} script) goes to
 * the engine's own context. The context's reader is not Tcl's {@code stdin}, which stays the
 * process's.
 *
 * <p><b>Errors.</b> A Tcl error is a {@link ScriptException} with Tcl's message, the file name
 * given as {@link javax.script.ScriptEngine#FILENAME} and the line of the script on which the
 * failing command stands: in a procedure that a script of this engine defined, the line within
 * the script that defined it (with that script's file name). Its cause is a {@link TclException}
 * with Tcl's return options ({@code -errorinfo}, {@code -errorcode}) and the same line
 * ({@link TclException#scriptLine()}), whose own cause is the exception a Java command threw
 * when that made the error. A {@code return} at top
 * level gives its value as the result; {@code break} or {@code continue} outside a loop is an
 * error.
 *
 * <p><b>Not {@code Compilable}.</b> The engine hands each script to Tcl as text, and Tcl compiles
 * a script's procedures on their first call and keeps that; a compiled script object could only
 * keep the text, which would save nothing. Define a procedure and call it with
 * {@link #invokeFunction} to run code again without parsing it again.
 *
 * <p><b>Limits.</b> A context whose attribute {@link #TIME_LIMIT} (in any scope) is a
 * {@link java.time.Duration} or a number of milliseconds bounds each evaluation and call made
 * with it to that time: one that takes longer stops, and throws a {@link ScriptException}
 * whose cause is a {@link com.korval.tcl.interpreter.TclLimitException}; no {@code catch} in the
 * script holds it up.
 *
 * <pre>{@code
 * engine.getContext().setAttribute(TclScriptEngine.TIME_LIMIT, Duration.ofSeconds(2),
 *         ScriptContext.ENGINE_SCOPE);
 * }</pre>
 *
 * <p><b>End.</b> {@link #close()} closes the engine's thread and its interpreter, after the work
 * already handed to it, stopping what still runs then; an engine that is no longer reachable is
 * closed in the same way after
 * garbage collection. The thread is a daemon, so an engine left open does not keep the JVM
 * alive. A script's {@code exit} ends the evaluation with a {@link ScriptException} (its cause a
 * {@link TclExitException} with the status) and closes the engine, as it would end a Tcl shell.
 * Using a closed engine throws {@link IllegalStateException}.
 */
public final class TclScriptEngine extends TclEngineBase {
    /**
     * The context attribute that bounds the time of each evaluation and call made with the
     * context: a {@link java.time.Duration} or a number of milliseconds.
     */
    public static final String TIME_LIMIT = "com.korval.tcl.timeLimit";

    private final TclThread tclThread;
    private final Thread thread;
    private final EngineState state;
    private final Cleaner.Cleanable cleanable;

    /** An engine of a {@link TclScriptEngineFactory}. */
    public TclScriptEngine() {
        this(new TclScriptEngineFactory());
    }

    TclScriptEngine(ScriptEngineFactory factory) {
        super(factory);
        state = new EngineState(context);
        tclThread = TclThread.start(new InterpreterOptions().initScriptLibrary(true));
        try {
            thread = tclThread.submit(tcl -> {
                state.install(tcl);
                return Thread.currentThread();
            }).join();
        } catch (CompletionException e) {
            tclThread.close();
            Throwable cause = e.getCause();
            if (cause instanceof RuntimeException) {
                throw (RuntimeException) cause;
            }
            if (cause instanceof Error) {
                throw (Error) cause;
            }
            throw e;
        }
        cleanable = CLEANER.register(this, new Closer(tclThread));
    }

    /** Closes the Tcl thread of an engine that is closed or has become unreachable. */
    private static final class Closer implements Runnable {
        private final TclThread tclThread;

        Closer(TclThread tclThread) {
            this.tclThread = tclThread;
        }

        @Override
        public void run() {
            // What the queue holds runs; what still runs then is stopped.
            tclThread.close(Duration.ZERO);
        }
    }

    @Override
    public Object eval(String script, ScriptContext context) throws ScriptException {
        Objects.requireNonNull(script, "script must not be null");
        Objects.requireNonNull(context, "context must not be null");
        return resultOf(onTclThread(t -> state.eval(context, script)));
    }

    @Override
    public void setContext(ScriptContext ctxt) {
        super.setContext(ctxt);
        state.defaultContext = ctxt;
    }

    @Override
    boolean commandExists(String command) throws ScriptException {
        return onTclThread(t -> state.commandExists(command));
    }

    @Override
    EngineState.Outcome call(String[] words) throws ScriptException {
        // One hop to the engine's thread for the look-up and the call.
        return onTclThread(t -> state.commandExists(words[0]) ? state.call(state.defaultContext, words) : null);
    }

    /**
     * Runs work on the engine's thread with its interpreter, and waits for it: to register Java
     * commands, open channels, or use anything else of {@link NativeTclWrapper}. The work must not
     * keep the wrapper for use on other threads, nor close it; it runs at once when called from
     * the engine's thread (from a Java command of a running script). Any thread may call it.
     *
     * @param <T> the type of the work's result
     * @param work what to run; it receives the engine's interpreter
     * @return what the work returned
     * @throws IllegalStateException when the engine is closed
     * @throws ScriptException when the work's Tcl script called {@code exit}; see the class comment
     */
    public <T> T withInterpreter(Function<NativeTclWrapper, T> work) throws ScriptException {
        Objects.requireNonNull(work, "work must not be null");
        return onTclThread(work);
    }

    /**
     * Closes the engine's Tcl thread and interpreter: the work handed to it before runs, and what
     * still runs then is stopped (an evaluation waiting for it on another thread throws a
     * {@link ScriptException} whose cause is a {@link TclCancelledException}); waits for the
     * thread to end, unless Java code of a script's command keeps it (for about a second at
     * most, after which the thread ends on its own once that code returns). Closing twice is
     * quiet.
     */
    @Override
    public void close() {
        cleanable.clean();
    }

    /**
     * The Tcl value of a binding or an argument: collections and arrays as lists, maps as dicts,
     * numbers and booleans as {@link TclValues#toTcl(Object)} writes them, each element alike
     * (a null element is the empty string); anything else its {@code toString()}.
     */
    static String toTcl(Object value) {
        if (value == null) {
            return "";
        }
        if (value instanceof Collection) {
            List<String> words = new ArrayList<>();
            for (Object element : (Collection<?>) value) {
                words.add(toTcl(element));
            }
            return NativeTclParser.mergeList(words);
        }
        if (value instanceof Map) {
            // As a dict: a key given twice (1 and "1") keeps its last value, as Tcl's dict does.
            Map<String, String> entries = new LinkedHashMap<>();
            for (Map.Entry<?, ?> e : ((Map<?, ?>) value).entrySet()) {
                entries.put(toTcl(e.getKey()), toTcl(e.getValue()));
            }
            List<String> words = new ArrayList<>(2 * entries.size());
            entries.forEach((k, v) -> {
                words.add(k);
                words.add(v);
            });
            return NativeTclParser.mergeList(words);
        }
        if (value.getClass().isArray() && !(value instanceof char[])) {
            int n = Array.getLength(value);
            List<String> words = new ArrayList<>(n);
            for (int i = 0; i < n; i++) {
                words.add(toTcl(Array.get(value, i)));
            }
            return NativeTclParser.mergeList(words);
        }
        if (value instanceof char[]) {
            return new String((char[]) value);
        }
        if (value instanceof Integer || value instanceof Long || value instanceof Short
                || value instanceof Byte || value instanceof BigInteger || value instanceof Double
                || value instanceof Float || value instanceof Boolean) {
            return TclValues.toTcl(value);
        }
        return value.toString();
    }

    /** Runs work on the engine's thread, at once when called there, and waits for it. */
    private <T> T onTclThread(Function<NativeTclWrapper, T> work) throws ScriptException {
        if (tclThread.isClosed()) {
            throw new IllegalStateException("the Tcl engine is closed");
        }
        try {
            if (Thread.currentThread() == thread) {
                return work.apply(state.interpreter());
            }
            return join(tclThread.submit(work));
        } catch (TclExitException exit) {
            // The Tcl thread ends after an exit; closing here keeps work submitted meanwhile
            // from reaching an interpreter that is going.
            close();
            ScriptException e = new ScriptException("the script called exit " + exit.status()
                    + "; the engine is closed");
            e.initCause(exit);
            throw e;
        } catch (TclCancelledException stopped) {
            ScriptException e = new ScriptException(stopped.getMessage());
            e.initCause(stopped);
            throw e;
        } catch (IllegalStateException closed) {
            if (tclThread.isClosed()) {
                throw new IllegalStateException("the Tcl engine is closed", closed);
            }
            throw closed;
        }
    }

    /**
     * Waits for work on the engine's thread; an interrupt stops the work (its future's
     * cancel(true)) and throws what stopped it, the interrupt status set again.
     */
    private static <T> T join(CompletableFuture<T> future) {
        try {
            return future.get();
        } catch (InterruptedException e) {
            future.cancel(true);
            Thread.currentThread().interrupt();
            TclCancelledException stopped = new TclCancelledException();
            stopped.initCause(e);
            throw stopped;
        } catch (ExecutionException e) {
            throw Futures.unwrap(e, null);
        }
    }
}
