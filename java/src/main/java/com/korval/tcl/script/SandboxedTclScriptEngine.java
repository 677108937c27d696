package com.korval.tcl.script;

import com.korval.tcl.interpreter.Limits;
import com.korval.tcl.interpreter.TclCancelledException;
import com.korval.tcl.interpreter.TclCommand;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.TclLimitException;
import com.korval.tcl.isolation.IsolatedSandbox;
import com.korval.tcl.isolation.IsolationOptions;
import com.korval.tcl.isolation.WorkerDiedException;
import java.lang.ref.Cleaner;
import java.time.Duration;
import java.util.Objects;
import java.util.function.Supplier;
import javax.script.ScriptContext;
import javax.script.ScriptEngineFactory;
import javax.script.ScriptException;

/**
 * A {@code javax.script} engine for scripts you do not trust: each engine's scripts run in an
 * {@link IsolatedSandbox}, Tcl's safe interpreter in a worker process of the engine's own, under
 * limits. The engine {@code tcl} ({@link TclScriptEngine}) runs full Tcl inside the application;
 * this one is found under the name {@code tcl-sandboxed}.
 *
 * <pre>{@code
 * ScriptEngine tcl = new ScriptEngineManager().getEngineByName("tcl-sandboxed");
 * tcl.put("order", List.of("apple", "pear"));
 * tcl.eval("proc total {items} { llength $items }; set n [total $order]");
 * tcl.get("n");                                           // 2
 * ((Invocable) tcl).invokeFunction("total", List.of(1, 2, 3));   // 3
 * }</pre>
 *
 * <p><b>What scripts reach.</b> What an {@link IsolatedSandbox} gives: no files, sockets,
 * {@code exec}, {@code load}, environment, {@code exit}, and no Java: there is no {@code java}
 * command, and nothing of the application but the commands it grants with
 * {@link #grant(String, TclCommand)}, which run in the application with the words the script
 * gave. A crash, a panic or memory running out ends the worker, not the JVM.
 *
 * <p><b>Limits.</b> Each evaluation and call runs under these limits; one that passes a limit
 * throws a {@link ScriptException} whose cause is a {@link TclLimitException} naming it, and no
 * {@code catch} in the script holds that up:
 *
 * <ul>
 *   <li>time: the context attribute {@link TclScriptEngine#TIME_LIMIT} (a {@link Duration} or a
 *       number of milliseconds, in any scope; not positive: none), else the time limit of the
 *       options' {@link IsolationOptions#limits(Limits) limits}, else
 *       {@link #DEFAULT_TIME_LIMIT} (10 seconds);
 *   <li>Tcl commands: the context attribute {@link #COMMAND_LIMIT} (a number; not positive:
 *       none), else the options' command limit, else none;
 *   <li>the result's length: the options' limit, else none;
 *   <li>memory: the worker's address space, {@link IsolationOptions#memoryLimit(long)} (256 MB by
 *       default), and output: {@link IsolationOptions#outputLimit(long)} per evaluation (1 MB by
 *       default).
 * </ul>
 *
 * <p>A stop that killed the worker (a time limit that Tcl's own cancellation did not meet within
 * the grace, memory, a crash, which is a {@link WorkerDiedException}) loses the scripts'
 * procedures and variables: the next evaluation runs in a fresh worker, with the grants again.
 *
 * <p><b>Bindings.</b> As for {@link TclScriptEngine}, where the values can cross as text: before
 * each evaluation the bindings of the context's global scope, then of its engine scope, become
 * global variables of the sandbox, converted as that engine converts them (a collection or an
 * array a Tcl list, a map a dict, numbers and booleans the numbers Tcl reads back as the same
 * values, any other object its {@code toString()}: no object itself crosses). Afterwards each
 * global scalar that the script created or wrote is put in the engine scope as a string, and
 * one that it unset is removed from it.
 *
 * <p><b>{@code Invocable}.</b> {@link #invokeFunction} calls a command of the sandbox (a
 * procedure a script defined, say) through an evaluation of the list of its name and the
 * arguments, each converted as a binding is and quoted as a list element, so that no argument
 * is ever taken as Tcl code; it runs at global level, with the engine's own context, its
 * bindings in and out and the limits above. {@link #invokeMethod} calls the command named by
 * {@code thiz.toString()} with the method's name first (TclOO objects). {@link #getInterface}
 * gives an implementation whose methods call the sandbox's commands of their names, null when
 * one is missing at that time; its methods may return {@code String}, {@code CharSequence},
 * {@code Object} or nothing, and a Tcl error reaches the caller as a
 * {@link java.lang.reflect.UndeclaredThrowableException} around the {@link ScriptException}
 * unless the method declares that.
 *
 * <p><b>Threads.</b> Any thread may use the engine, several at once: evaluations and calls run
 * one at a time, a second caller waiting for the first. Granted commands and the writers run on
 * the thread that called the evaluation, while it waits; a granted command cannot call this
 * engine again ({@link IllegalStateException}). The sandbox's procedures and globals stay from
 * one evaluation to the next, whatever the thread or the context. An interrupt of the waiting
 * thread does not stop an evaluation; its limits do, and so does {@link #close()} from another
 * thread.
 *
 * <p><b>Output and errors.</b> What a script writes to {@code stdout} and {@code stderr} goes to
 * the context's writer and error writer as it comes. A Tcl error is a {@link ScriptException}
 * with Tcl's message, the file name given as {@link javax.script.ScriptEngine#FILENAME} and the
 * script's line (inside a procedure that a script of this engine defined, the line within that
 * script); its cause is a {@link TclException} with Tcl's return options, whose own cause is
 * the exception a granted command threw when that made the error.
 *
 * <p><b>End.</b> {@link #close()} ends the worker; an engine that is no longer reachable is
 * closed after garbage collection. Using a closed engine throws {@link IllegalStateException}.
 */
public final class SandboxedTclScriptEngine extends TclEngineBase {
    /**
     * The context attribute that bounds the Tcl commands of each evaluation and call made with
     * the context: a number.
     */
    public static final String COMMAND_LIMIT = "com.korval.tcl.commandLimit";

    /** The time limit of an evaluation where neither the context nor the options set one. */
    public static final Duration DEFAULT_TIME_LIMIT = Duration.ofSeconds(10);

    private final SandboxSession session;
    private final Cleaner.Cleanable cleanable;

    /** An engine with the default options: {@link IsolationOptions#defaults()}. */
    public SandboxedTclScriptEngine() {
        this(IsolationOptions.defaults());
    }

    /**
     * An engine whose sandbox has the given options (memory, output, the default limits, the
     * grace); its output goes to the engine's writers, whatever the options' output handlers.
     *
     * @param options the sandbox's options
     */
    public SandboxedTclScriptEngine(IsolationOptions options) {
        this(new SandboxedTclScriptEngineFactory(), options);
    }

    SandboxedTclScriptEngine(ScriptEngineFactory factory, IsolationOptions options) {
        super(factory);
        Objects.requireNonNull(options, "options must not be null");
        session = new SandboxSession(context, options);
        cleanable = CLEANER.register(this, session::close);
    }

    /**
     * Gives the engine's scripts a command that runs in the application: it is called with the
     * words the script gave ({@code words[0]} the name), on the thread that called the
     * evaluation, and its result or error goes back to the script. The command stays through a
     * fresh worker.
     *
     * @param name the command's name in the sandbox
     * @param command what it does; its words are untrusted input
     * @throws IllegalStateException when the engine is closed
     */
    public void grant(String name, TclCommand command) {
        checkOpen();
        session.grant(name, command);
    }

    @Override
    public Object eval(String script, ScriptContext context) throws ScriptException {
        Objects.requireNonNull(script, "script must not be null");
        Objects.requireNonNull(context, "context must not be null");
        return resultOf(stopsAsScriptExceptions(() -> session.eval(context, script)));
    }

    @Override
    public void setContext(ScriptContext ctxt) {
        super.setContext(ctxt);
        session.defaultContext = ctxt;
    }

    @Override
    boolean commandExists(String command) throws ScriptException {
        return stopsAsScriptExceptions(() -> session.commandExists(command));
    }

    @Override
    EngineState.Outcome call(String[] words) throws ScriptException {
        if (!commandExists(words[0])) {
            return null;
        }
        return stopsAsScriptExceptions(() -> session.call(context, words));
    }

    /**
     * Ends the engine's worker (an evaluation in progress on another thread ends with a
     * {@link ScriptException}); closing twice is quiet.
     */
    @Override
    public void close() {
        cleanable.clean();
    }

    private void checkOpen() {
        if (session.sandbox().isClosed()) {
            throw new IllegalStateException("the Tcl engine is closed");
        }
    }

    /** Runs work with the session, a stop becoming a {@link ScriptException} around it. */
    private <T> T stopsAsScriptExceptions(Supplier<T> work) throws ScriptException {
        checkOpen();
        try {
            return work.get();
        } catch (TclCancelledException stopped) {
            ScriptException e = new ScriptException(stopped.getMessage());
            e.initCause(stopped);
            throw e;
        } catch (IllegalStateException closed) {
            if (session.sandbox().isClosed()) {
                throw new IllegalStateException("the Tcl engine is closed", closed);
            }
            throw closed;
        }
    }
}
