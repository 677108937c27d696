package com.korval.tcl.interpreter;

import com.korval.tcl.internal.CommandFailures;
import com.korval.tcl.internal.NativeLibrary;
import com.korval.tcl.internal.ScriptLines;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import com.korval.tcl.internal.VirtualThreads;
import java.util.Collection;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.function.Consumer;
import java.util.function.IntPredicate;

/**
 * One Tcl 8.6 interpreter, driven from Java.
 *
 * <p>The interpreter belongs to the thread that constructed the wrapper: every method except
 * {@link #close()} on an already closed wrapper and the cross-thread posting methods must be
 * called on that thread, and throws {@link IllegalStateException} naming both threads otherwise.
 * Close the wrapper when done with it ({@code try}-with-resources); the interpreter is not
 * released by garbage collection. A wrapper still open when its thread ends is closed then, on
 * that thread, as {@link #close()} closes it. Virtual threads cannot own a wrapper (a Tcl
 * interpreter belongs to one OS thread, and a virtual thread moves between them); they use Tcl
 * through a {@link TclThread}.
 *
 * <pre>{@code
 * try (NativeTclWrapper tcl = new NativeTclWrapper()) {
 *     TclResult r = tcl.eval("set x [expr {6*7}]");
 *     System.out.println(r.result());               // 42
 *     tcl.setVar("name", "world");
 *     String greeting = tcl.evalOrThrow("string cat hello, $name").result();
 * }
 * }</pre>
 */
public final class NativeTclWrapper implements AutoCloseable {
    /** {@link #eval(String, int)} flag: reset the interpreter's result before evaluating. */
    public static final int EVAL_RESET_RESULT = 1;
    /**
     * {@link #eval(String, int)} flag: save the interpreter's result, return options and error
     * information before evaluating and restore them afterwards. The returned {@link TclResult}
     * still describes this evaluation.
     */
    public static final int EVAL_PRESERVE_STATE = 2;

    /** Tcl's completion code of a script that ended normally. */
    public static final int TCL_OK = 0;
    /** Tcl's completion code of a script that raised an error. */
    public static final int TCL_ERROR = 1;
    /** Tcl's completion code of a {@code return} outside a procedure. */
    public static final int TCL_RETURN = 2;
    /** Tcl's completion code of a {@code break} outside a loop. */
    public static final int TCL_BREAK = 3;
    /** Tcl's completion code of a {@code continue} outside a loop. */
    public static final int TCL_CONTINUE = 4;

    /** System property naming Tcl's script library folder, overriding the one the jar carries. */
    public static final String SCRIPT_LIBRARY_PROPERTY = "korval.tcl.scriptLibrary";

    /**
     * Why the class's set-up failed (the native library did not load, or is not this jar's), or
     * null: each constructor throws it again with that reason as its cause, where a failed class
     * initialisation would give later callers a bare {@link NoClassDefFoundError}.
     */
    private static final LinkageError SET_UP_FAILURE;

    static {
        LinkageError failure = null;
        try {
            NativeLibrary.load();
            initIds0();
            ScriptLibrary.setUpProcess();
        } catch (LinkageError e) {
            failure = e;
        }
        SET_UP_FAILURE = failure;
    }

    /** Throws the set-up's failure again, the first one as its cause; every later call too. */
    static void checkSetUp() {
        if (SET_UP_FAILURE != null) {
            throw NativeLibrary.again(SET_UP_FAILURE);
        }
    }

    // Start-up: what every wrapper's creation runs uses no lambda or method reference, but a
    // class of its own (marked "a class, not a lambda"): a JVM's first lambdas and method
    // references cost milliseconds of its start-up, which the shell and any program's first
    // interpreter would pay. String concatenation is compiled inline for the same reason
    // (CMakeLists.txt).

    // Fields the native library reads and writes; their names and types are its contract.
    /** Address of the native interpreter record; 0 when there is none. */
    private long interpreterPointer;
    /** Tcl's id of the thread that created the interpreter. */
    private long tclThreadPointer;
    /** Looked up by the native library and otherwise unused. */
    @SuppressWarnings("unused")
    private String resultString;

    private final Thread owner;
    /**
     * Entry calls of this wrapper, and callbacks into it, in progress on the owning thread
     * (callbacks nest them).
     */
    private int activeCalls;
    private boolean closed;

    private final CommandTable commands = new CommandTable();
    private TclTraceListener traceListener;
    /** The script's exit: the replacement command and the exit every entry call reports. */
    private final ScriptExit scriptExit = new ScriptExit();
    /** What Java commands threw, for the error codes they fail with and evalOrThrow's cause. */
    private final CommandFailures commandFailures = new CommandFailures();
    /** Cancels and limits; see {@link Stops}. */
    private final Stops stops = new Stops(this);
    /** The limits of outermost calls that are given none. */
    private Limits limits = Limits.none();
    /** Whether the outermost call in progress opened a scope of the stops. */
    private boolean callScope;

    /**
     * Tasks posted from any thread, each waiting for its event; runEvent takes them back. (A
     * class, not a lambda: see Start-up above.)
     */
    private final PostedTasks postedTasks = new PostedTasks(new IntPredicate() {
        @Override
        public boolean test(int eventId) {
            return queueEvent1(eventId);
        }
    });

    /**
     * Creates an interpreter owned by the calling thread with the default options: with Tcl's
     * script library where there is one (see {@link InterpreterOptions#initScriptLibrary}).
     */
    public NativeTclWrapper() {
        this(new InterpreterOptions());
    }

    /**
     * Creates an interpreter owned by the calling thread.
     *
     * @param options what the interpreter is given: the script library, the {@code java}
     *     command, Tcl's own {@code exit}
     * @throws TclException when the script library was asked for and could not be initialised;
     *     the interpreter is then closed again
     * @throws IllegalStateException on a virtual thread, which cannot own an interpreter; use a
     *     {@link TclThread} there
     */
    public NativeTclWrapper(InterpreterOptions options) {
        Objects.requireNonNull(options, "options must not be null");
        checkSetUp();
        VirtualThreads.requirePlatformThread("create a NativeTclWrapper");
        owner = Thread.currentThread();
        createInterpreter0();
        if (interpreterPointer == 0) {
            throw new OutOfMemoryError("cannot create a Tcl interpreter");
        }
        try {
            if (!options.allowExit) {
                scriptExit.install(this);
            }
            if (options.nameOfExecutable != null) {
                setNameOfExecutable0(options.nameOfExecutable.toString());
            }
            if (options.initScriptLibrary == null) {
                ScriptLibrary.initWhereFound(this);
            } else if (options.initScriptLibrary) {
                ScriptLibrary.init(this, options.scriptLibrary);
            }
            if (options.javaObjects != null) {
                options.javaObjects.install(this);
            }
        } catch (RuntimeException | Error e) {
            close();
            throw e;
        }
    }

    // ---------------------------------------------------------------------------------------
    // Evaluation and variables

    /**
     * Evaluates a script in the current call frame; same as {@code eval(script, 0)}.
     *
     * @param script the Tcl script
     * @return the completion code, the result and, for errors, the return options
     * @throws TclExitException when the script called {@code exit}
     * @throws IllegalArgumentException when the script is longer than Tcl takes
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public TclResult eval(String script) {
        return eval(script, 0);
    }

    /**
     * Evaluates a script in the interpreter's current call frame (the global one at top level,
     * the running procedure's when called from inside a Java command).
     *
     * <p>Tcl's parser, compiler and the commands that evaluate from C recurse on the thread's C
     * stack, which all interpreters of the thread share. The library keeps Tcl's default
     * recursion limit (1000) within what the thread's stack holds for the time of an evaluation
     * (about 350 levels on a JVM thread's default 1 MB, about 50 on 256 KB); a limit a script
     * sets with {@code interp recursionlimit} stays what it set. A script that nests deeper than
     * the stack holds, and the commands that take text made at run time or evaluate from C
     * ({@code eval}, {@code subst}, {@code uplevel}, {@code proc}, {@code interp eval},
     * {@code regexp} and others) when the rest of the stack cannot hold what they are given,
     * fail with a Tcl error whose error code is {@code TCL LIMIT STACK}. A few routes stay open
     * (docs/threads-and-exits.md, "Limits of the C stack"). Run deep scripts on a thread made
     * with a larger stack, such as a {@link TclThread}'s.
     *
     * @param script the Tcl script
     * @param flags {@link #EVAL_RESET_RESULT} and {@link #EVAL_PRESERVE_STATE}, or 0
     * @return the completion code, the result and, for errors, the return options
     * @throws TclExitException when the script called {@code exit} (unless
     *     {@link InterpreterOptions#allowExit(boolean)} gave it Tcl's own)
     * @throws IllegalArgumentException when the script is longer than Tcl takes (2147483647
     *     bytes of modified UTF-8); Tcl does not see it
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public TclResult eval(String script, int flags) {
        Objects.requireNonNull(script, "script must not be null");
        enterReportingExit();
        TclResult r;
        try {
            r = eval1(script, flags);
            r = r.locatedIn(script, null, r.errorLine(), true);
        } finally {
            leave();
        }
        throwIfExited();
        return r;
    }

    /**
     * Evaluates a script file at the interpreter's current call frame as {@code tclsh} runs its
     * script and as {@code source} does: while it runs, {@code info script} names the file and
     * {@code info frame} gives its commands as {@code source} frames with the file and line; an
     * error's stack trace ends with {@code (file "NAME" line N)}; a {@code return} at its top
     * level ends it with that result. The nesting of the file's text is held to the thread's
     * stack as for {@link #eval(String, int)}.
     *
     * @param file the file's name, as Tcl takes it (relative to the current folder)
     * @param encoding the file's encoding, or null for the system's
     * @return the completion code, the result and, for errors (a file that cannot be read
     *     too: {@code couldn't read file "NAME": REASON}), the return options
     * @throws TclExitException when the script called {@code exit} (unless
     *     {@link InterpreterOptions#allowExit(boolean)} gave it Tcl's own)
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public TclResult evalFile(String file, String encoding) {
        Objects.requireNonNull(file, "file must not be null");
        enterReportingExit();
        TclResult r;
        try {
            r = evalFile0(file, encoding);
        } finally {
            leave();
        }
        if (r.isError()) {
            r = r.locatedIn(ScriptLines.readable(file), file, -1, true);
        }
        throwIfExited();
        return r;
    }

    /**
     * The encoding that {@code tclsh} takes as its system encoding from the environment: the
     * character set of the locale that {@code LC_ALL}, {@code LC_CTYPE} or {@code LANG} names when
     * the C library knows it, else Tcl's own reading of those names ({@code japanese} gives
     * {@code euc-jp}), else Tcl's default. The library leaves the system encoding alone; a
     * program that runs scripts as {@code tclsh} does sets it with {@code encoding system}.
     *
     * @return the name of a Tcl encoding
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public String encodingFromEnvironment() {
        enter();
        try {
            return encodingFromEnvironment0();
        } finally {
            leave();
        }
    }

    /**
     * Evaluates a command as {@code tclsh} evaluates each command it reads from standard input:
     * recorded in the interpreter's {@code history}, then compiled and evaluated at the global
     * level. Compiled, its nested brackets and the bodies Tcl compiles inline ({@code catch},
     * {@code if}, loops) take no level of the recursion limit, where {@link #eval(String, int)}
     * evaluates directly and takes one for each; so a command reaches the depth of recursion it
     * reaches in {@code tclsh}. The nesting of the command is held to the thread's stack as for
     * {@link #eval(String, int)}.
     *
     * @param command the command (or script) read
     * @return the completion code, the result and, for errors, the return options
     * @throws TclExitException when the command called {@code exit} (unless
     *     {@link InterpreterOptions#allowExit(boolean)} gave it Tcl's own)
     * @throws IllegalArgumentException when the command is longer than Tcl takes; Tcl does not
     *     see it
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public TclResult recordAndEval(String command) {
        Objects.requireNonNull(command, "command must not be null");
        enterReportingExit();
        TclResult r;
        try {
            r = recordAndEval0(command);
            r = r.locatedIn(command, null, r.errorLine(), true);
        } finally {
            leave();
        }
        throwIfExited();
        return r;
    }

    /**
     * Evaluates a script as {@link #eval(String)} does, under the given limits instead of the
     * wrapper's own ({@link #setLimits(Limits)}). The limits bound this evaluation, with
     * everything it runs: its Java commands, the scripts they evaluate, and events it services
     * ({@code vwait}, {@code update}). Inside a Java command the command limit counts against
     * the one of the evaluation around it, whichever is less.
     *
     * @param script the Tcl script
     * @param limits the limits of this evaluation
     * @return the completion code, the result and, for errors, the return options
     * @throws TclLimitException when the evaluation passed one of the limits; no {@code catch}
     *     or {@code try} in the script holds it up
     * @throws TclCancelledException when {@link #cancel()} stopped it
     * @throws TclExitException when the script called {@code exit}
     * @throws IllegalArgumentException when the script is longer than Tcl takes
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public TclResult eval(String script, Limits limits) {
        Objects.requireNonNull(script, "script must not be null");
        Objects.requireNonNull(limits, "limits must not be null");
        checkUsable();
        Stops.Scope scope = stops.open(limits);
        TclResult r = null;
        TclCancelledException outerStop = null;
        Stops.Why why;
        try {
            r = eval(script, 0);
        } catch (TclCancelledException stopped) {
            outerStop = stopped;
        } finally {
            why = stops.close(scope);
        }
        if (why != null) {
            throw why.exception();
        }
        if (outerStop != null) {
            throw outerStop;            // the stop of a scope around this one goes on
        }
        if (limits.resultLength().isPresent() && r.result().length() > limits.resultLength().getAsInt()) {
            throw new TclLimitException(TclLimitException.Limit.RESULT_LENGTH, "result of "
                    + r.result().length() + " characters exceeds the limit of "
                    + limits.resultLength().getAsInt());
        }
        return r;
    }

    /**
     * Stops the evaluation in progress, from any thread: the outermost call of this wrapper
     * that is running on its thread ({@link #eval}, {@link #doOneEvent}, or another that runs
     * scripts) throws {@link TclCancelledException}, and so does every call of it inside that
     * one (from Java commands). No {@code catch} or {@code try} in the script holds it up; it
     * reaches the script's child interpreters, and a wait in {@code vwait}, {@code update},
     * {@code after} with a script, or {@code doOneEvent} ends at once ({@code after} with only a
     * time ends within half a second). Java code running in a command is not interrupted: the
     * script stops when the command returns. The wrapper is usable again afterwards.
     *
     * <p>A cancel that finds nothing running does nothing, and one that comes as the evaluation
     * ends either stops it or has no effect: it never reaches a later evaluation.
     *
     * @return whether an evaluation was in progress and was asked to stop
     */
    public boolean cancel() {
        return stops.cancel();
    }

    /**
     * The limits of each outermost evaluation that is given none.
     *
     * @return the default limits; {@link Limits#none()} unless set
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public Limits limits() {
        checkUsable();
        return limits;
    }

    /**
     * Sets the limits of each later outermost call ({@link #eval}, {@link #doOneEvent} and the
     * other calls that run scripts) that is given none. Each call has the whole of them: the
     * time limit counts from its start, the command limit from its first command.
     *
     * @param limits the default limits; {@link Limits#none()} for none
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public void setLimits(Limits limits) {
        Objects.requireNonNull(limits, "limits must not be null");
        checkUsable();
        this.limits = limits;
    }

    /** The stops of this interpreter's evaluations. */
    Stops stops() {
        return stops;
    }

    /** Begins an entry call whose end reports a script's exit and what stopped the call. */
    private void enterReportingExit() {
        enter();
        scriptExit.begin(activeCalls);
        if (activeCalls == 1) {
            commandFailures.clear();
            stops.openCall(stops.isIdle() ? limits : null);
            callScope = true;
        }
    }

    /**
     * Throws the exit recorded during the entry call that just ended (see {@link ScriptExit}):
     * every entry call in progress reports it, down to the outermost one, which clears it.
     * Otherwise throws what stopped the call (see {@link Stops}).
     */
    private void throwIfExited() {
        scriptExit.report(activeCalls);
        stops.report(activeCalls == 0);
    }

    /** Whether a script's exit is being reported, for Stops. */
    boolean exitPending() {
        return scriptExit.isPending();
    }

    // The natives of the stops, for Stops.

    boolean cancelEvaluations() {
        return cancelEvaluations0();
    }

    void clearCancel() {
        clearCancel0();
    }

    int commandCount() {
        return commandCount0();
    }

    void setCommandLimit(int value, boolean ticks) {
        setCommandLimit0(value, ticks ? 2 : 1);
    }

    void clearCommandLimit() {
        setCommandLimit0(0, 0);
    }

    /**
     * For {@link TclPool}: with mark, takes what the interpreter holds at top level now as its
     * mark; without, clears the globals, commands, namespaces and channels made since and tells
     * what is left (see resetToMark0). The clearing runs scripts (traces, destructors, close
     * handlers): it is an entry call as an evaluation is.
     *
     * @return {@link #AT_MARK} after marking; else {@link #AT_MARK}, {@link #FINISH_IN_TCL} or
     *     {@link #BEYOND_MARK}
     * @throws TclExitException when a script it ran exited
     * @throws TclCancelledException when a stop of the scope around it came
     */
    int resetToMark(boolean mark) {
        enterReportingExit();
        int left;
        try {
            left = resetToMark0(mark);
        } finally {
            leave();
        }
        throwIfExited();
        return left;
    }

    /** Answers of {@link #resetToMark}; the native library's interp_contents.h knows them. */
    static final int AT_MARK = 0;
    static final int FINISH_IN_TCL = 1;
    static final int BEYOND_MARK = 2;

    /**
     * Evaluates a script and returns its result, throwing when the code is not {@link #TCL_OK}.
     *
     * @param script the Tcl script
     * @return the result, whose code is {@link #TCL_OK}
     * @throws TclException carrying the code, the result and the return options
     * @throws TclExitException when the script called {@code exit}
     * @throws IllegalArgumentException when the script is longer than Tcl takes
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public TclResult evalOrThrow(String script) {
        TclResult r = eval(script);
        if (r.code() != TCL_OK) {
            throw new TclException(r, commandFailures.causeOf(r.isError(), r.result(), r.errorCode()));
        }
        return r;
    }

    /**
     * The exception that a Java command threw and that made the error of {@code result}, as
     * {@link #evalOrThrow} gives it for the cause of its {@link TclException}. Ask right after
     * the call that gave the result: the next call of this wrapper forgets it.
     *
     * @param result the result of this wrapper's last call
     * @return the exception, or null when no Java command's exception made the error
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public Throwable commandException(TclResult result) {
        Objects.requireNonNull(result, "result must not be null");
        checkUsable();
        return commandFailures.causeOf(result.isError(), result.result(), result.errorCode());
    }

    /**
     * Evaluates one command whose words are given one by one. The words are quoted as the
     * elements of a Tcl list, so no character in them is taken as Tcl syntax: text from users
     * can be passed as it is, and stays data.
     *
     * <pre>{@code
     * tcl.call("puts", untrustedText);          // prints the text, whatever it holds
     * tcl.call("dict", "set", "d", key, value);
     * }</pre>
     *
     * @param words the command name, then its arguments
     * @return the completion code, the result and, for errors, the return options
     * @throws IllegalArgumentException when no word is given, or the words are longer than Tcl
     *     takes
     * @throws TclExitException when the command called {@code exit}
     */
    public TclResult call(String... words) {
        Objects.requireNonNull(words, "words must not be null");
        if (words.length == 0) {
            throw new IllegalArgumentException("call needs at least the command's name");
        }
        return eval(NativeTclParser.mergeList(words));
    }

    /**
     * Reads a variable: a scalar, an array element written {@code name(key)}, or a
     * namespace-qualified name, resolved from the current call frame.
     *
     * @param name the variable's name
     * @return its value, or {@code null} when there is no such variable or it cannot be read
     *     (an array name without an element, for example)
     * @throws TclExitException when a read trace of the variable called {@code exit}
     * @throws IllegalArgumentException when the name is longer than Tcl takes
     */
    public String getVar(String name) {
        Objects.requireNonNull(name, "name must not be null");
        enterReportingExit();
        String value;
        try {
            value = getVar0(name);
        } finally {
            leave();
        }
        throwIfExited();
        return value;
    }

    /**
     * Sets a variable (a scalar or an array element written {@code name(key)}), creating it if
     * needed. An assignment that Tcl refuses, such as to an array's name, changes nothing and
     * raises nothing; use {@link #eval(String)} with {@code set} where the error matters.
     *
     * @param name the variable's name
     * @param value its new value
     * @throws TclExitException when a write trace of the variable called {@code exit}
     * @throws IllegalArgumentException when the name or the value is longer than Tcl takes
     *     (2147483647 bytes of modified UTF-8); nothing changes then
     */
    public void setVar(String name, String value) {
        Objects.requireNonNull(name, "name must not be null");
        Objects.requireNonNull(value, "value must not be null");
        enterReportingExit();
        try {
            setVar0(name, value);
        } finally {
            leave();
        }
        throwIfExited();
    }

    // ---------------------------------------------------------------------------------------
    // Typed variables: Tcl's own reading and writing of numbers, booleans, lists and dicts (see
    // TclValues). The getters throw IllegalArgumentException naming the variable when it cannot
    // be read or its value does not convert; the setters build the value as TclValues.toTcl does.

    /**
     * Reads a variable's value as an {@code int}, as {@link TclValues#asInt(String)} reads it.
     *
     * @param name the variable's name, as for {@link #getVar(String)}
     * @return its value as an {@code int}
     * @throws IllegalArgumentException naming the variable when it cannot be read or its value
     *     does not convert
     * @throws TclExitException when a read trace of the variable called {@code exit}
     */
    public int getInt(String name) {
        return TclValues.variable(name, getVar(name), TclValues::asInt);
    }

    /**
     * Reads a variable's value as a {@code long}, as {@link TclValues#asLong(String)} reads it.
     *
     * @param name the variable's name, as for {@link #getVar(String)}
     * @return its value as a {@code long}
     * @throws IllegalArgumentException naming the variable when it cannot be read or its value
     *     does not convert
     * @throws TclExitException when a read trace of the variable called {@code exit}
     */
    public long getLong(String name) {
        return TclValues.variable(name, getVar(name), TclValues::asLong);
    }

    /**
     * Reads a variable's value as a {@code double}, as {@link TclValues#asDouble(String)} reads it.
     *
     * @param name the variable's name, as for {@link #getVar(String)}
     * @return its value as a {@code double}
     * @throws IllegalArgumentException naming the variable when it cannot be read or its value
     *     does not convert
     * @throws TclExitException when a read trace of the variable called {@code exit}
     */
    public double getDouble(String name) {
        return TclValues.variable(name, getVar(name), TclValues::asDouble);
    }

    /**
     * Reads a variable's value as a {@code boolean}, as {@link TclValues#asBoolean(String)} reads
     * it.
     *
     * @param name the variable's name, as for {@link #getVar(String)}
     * @return its value as a {@code boolean}
     * @throws IllegalArgumentException naming the variable when it cannot be read or its value
     *     does not convert
     * @throws TclExitException when a read trace of the variable called {@code exit}
     */
    public boolean getBoolean(String name) {
        return TclValues.variable(name, getVar(name), TclValues::asBoolean);
    }

    /**
     * Reads a variable's value split as a Tcl list, as {@link TclValues#asList(String)} splits
     * it.
     *
     * @param name the variable's name, as for {@link #getVar(String)}
     * @return the elements, unmodifiable
     * @throws IllegalArgumentException naming the variable when it cannot be read or its value
     *     is no well-formed list
     * @throws TclExitException when a read trace of the variable called {@code exit}
     */
    public List<String> getList(String name) {
        return TclValues.variable(name, getVar(name), TclValues::asList);
    }

    /**
     * Reads a variable's value as a Tcl dict, as {@link TclValues#asDict(String)} reads it.
     *
     * @param name the variable's name, as for {@link #getVar(String)}
     * @return the entries in Tcl's order, unmodifiable
     * @throws IllegalArgumentException naming the variable when it cannot be read or its value
     *     is no well-formed dict
     * @throws TclExitException when a read trace of the variable called {@code exit}
     */
    public Map<String, String> getDict(String name) {
        return TclValues.variable(name, getVar(name), TclValues::asDict);
    }

    /**
     * Sets a variable to an integer, creating it if needed; otherwise as
     * {@link #setVar(String, String)}.
     *
     * @param name the variable's name
     * @param value the integer
     * @throws TclExitException when a write trace of the variable called {@code exit}
     * @throws IllegalArgumentException when the name is longer than Tcl takes
     */
    public void setVar(String name, long value) {
        setVar(name, TclValues.toTcl(value));
    }

    /**
     * Sets a variable to a double in a form Tcl reads back as the same double ({@code Inf} and
     * {@code NaN} included), creating it if needed; otherwise as {@link #setVar(String, String)}.
     *
     * @param name the variable's name
     * @param value the number
     * @throws TclExitException when a write trace of the variable called {@code exit}
     * @throws IllegalArgumentException when the name is longer than Tcl takes
     */
    public void setVar(String name, double value) {
        setVar(name, TclValues.toTcl(value));
    }

    /**
     * Sets a variable to a boolean, {@code 1} or {@code 0}, creating it if needed; otherwise as
     * {@link #setVar(String, String)}.
     *
     * @param name the variable's name
     * @param value the truth
     * @throws TclExitException when a write trace of the variable called {@code exit}
     * @throws IllegalArgumentException when the name is longer than Tcl takes
     */
    public void setVar(String name, boolean value) {
        setVar(name, TclValues.toTcl(value));
    }

    /**
     * Sets a variable to a Tcl list built by {@link TclValues#list(Collection)}, creating it if
     * needed; otherwise as {@link #setVar(String, String)}.
     *
     * @param name the variable's name
     * @param elements the elements, in order; none may be null
     * @throws TclExitException when a write trace of the variable called {@code exit}
     * @throws IllegalArgumentException when the name is longer than Tcl takes, or an element has
     *     no Tcl form
     */
    public void setVar(String name, Collection<?> elements) {
        setVar(name, TclValues.list(elements));
    }

    /**
     * Sets a variable to a Tcl dict built by {@link TclValues#dict(Map)}, creating it if needed;
     * otherwise as {@link #setVar(String, String)}.
     *
     * @param name the variable's name
     * @param entries the keys and their values; none may be null
     * @throws TclExitException when a write trace of the variable called {@code exit}
     * @throws IllegalArgumentException when the name is longer than Tcl takes, or a key or value
     *     has no Tcl form, or two keys have the same Tcl form
     */
    public void setVar(String name, Map<?, ?> entries) {
        setVar(name, TclValues.dict(entries));
    }

    // ---------------------------------------------------------------------------------------
    // Java commands

    /**
     * Creates a Tcl command whose work {@code command} does, replacing any command of that name
     * (Tcl's own included). The command runs on this thread whenever a script invokes it and may
     * use this wrapper, evaluating scripts (which may call Java commands in turn) and even
     * unregistering itself.
     *
     * <p>The words it receives are the command's words after substitution, the command name as
     * invoked first; any number of them. Its result becomes the command's result ({@code null}
     * an empty one). An exception it throws makes the command fail with the exception's message
     * as the error's result ("error" when it has none) and the error code
     * {@code JAVA <exception class> <message>}; a {@link TclException} gives its own message and
     * the error code it carries (see there). When such an error ends an {@link #evalOrThrow},
     * the exception thrown there has the command's exception as its cause. A
     * {@link TclExitException} it throws ends the evaluation as {@code exit} does.
     *
     * <p>The registration ends, and the wrapper lets go of {@code command}, when the command is
     * unregistered, when the name is registered again, and when Tcl deletes the command: a
     * script's {@code rename name {}}, the deletion of its namespace, another command defined
     * under its name. A script's {@code rename name other} keeps it registered under the new
     * name.
     *
     * @param name the command's name, namespace-qualified or not
     * @param command the command's work, called on this thread
     * @throws IllegalArgumentException when the name is longer than Tcl takes (2147483647 bytes
     *     of modified UTF-8)
     * @throws TclExitException when a trace on the replaced command called {@code exit}
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public void registerCommand(String name, TclCommand command) {
        Objects.requireNonNull(name, "name must not be null");
        Objects.requireNonNull(command, "command must not be null");
        enterReportingExit();
        try {
            int procId = commands.add(name, command);
            try {
                registerProc1(name, procId);
            } catch (RuntimeException | Error e) {
                commands.forget(procId);
                throw e;
            }
        } finally {
            leave();
        }
        throwIfExited();
    }

    /**
     * Deletes the command of that name, whatever made it (a Tcl built-in too). Quiet when there
     * is none.
     *
     * @param name the command's name
     * @throws TclExitException when a trace on the deleted command called {@code exit}
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public void unregisterCommand(String name) {
        Objects.requireNonNull(name, "name must not be null");
        enterReportingExit();
        try {
            commands.remove(name);
            unregisterProc1(name);
        } finally {
            leave();
        }
        throwIfExited();
    }

    // ---------------------------------------------------------------------------------------
    // Command trace

    /**
     * Reports every command to {@code listener} before it runs, down to nesting depth
     * {@code level} (1: the commands of scripts evaluated from Java only; 0 or less: every
     * depth).
     *
     * <p>The listener is called on this thread, before each reported command runs.
     *
     * @param level the deepest nesting level reported; 0 or less for every level
     * @param allowInlineCompilation whether Tcl may compile commands such as {@code set},
     *     {@code incr} or {@code if} inline in procedure bodies, which are then not reported;
     *     scripts run faster
     * @param listener what receives the reports
     * @throws IllegalStateException when a trace is installed already, the wrapper is closed or
     *     it is called from another thread
     */
    public void installTrace(int level, boolean allowInlineCompilation, TclTraceListener listener) {
        Objects.requireNonNull(listener, "listener must not be null");
        enter();
        try {
            if (traceListener != null) {
                throw new IllegalStateException("a trace is installed already");
            }
            registerTrace0(level, allowInlineCompilation);
            traceListener = listener;
        } finally {
            leave();
        }
    }

    /**
     * Removes the trace; quiet when there is none.
     *
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public void removeTrace() {
        enter();
        try {
            unregisterTrace0();
            traceListener = null;
        } finally {
            leave();
        }
    }

    // ---------------------------------------------------------------------------------------
    // Output channels

    /**
     * Sends what Tcl writes to standard output on this thread to {@code handler}, piece by piece
     * as it is written and at once ({@code puts} gives the text, then the line end).
     *
     * <p>Tcl's standard channels belong to the thread, not to one interpreter: the thread has one
     * redirected standard output, which every interpreter of the thread that redirects lists, as
     * interpreters list Tcl's own. The handler serves every interpreter of this thread, and a
     * later redirection on this thread, from this interpreter or another, replaces it (the
     * channel stays, only the handler changes). An interpreter of this thread that already used
     * its channels before another one redirected should redirect too.
     *
     * <p>The redirection lasts as long as the channel: a script's {@code close stdout} ends it in
     * that interpreter (the channel closes once no interpreter lists it, and a later redirection
     * makes a new one), and so does the end of the thread's Tcl data, which goes when the
     * thread's last interpreter of this library is closed ({@code NativeTclWrapper}s and
     * {@link com.korval.tcl.interpreter.parser.NativeTclParser}s together). A later interpreter
     * then writes to the process's real standard output until redirected again. The handler is
     * let go when the channel closes.
     *
     * <p>Text and bytes: see {@link #openOutputChannel(String, Consumer)}. An exception thrown by
     * the handler is printed by the JVM and otherwise ignored: the script does not see it.
     *
     * @param handler what receives the text, called on the thread that writes it
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public void redirectStandardOutput(Consumer<String> handler) {
        redirectStandard("stdout", OutputHandlers.STDOUT_ID, handler);
    }

    /**
     * Sends what Tcl writes to standard error on this thread to {@code handler}; otherwise as
     * {@link #redirectStandardOutput(Consumer)}.
     *
     * @param handler what receives the text, called on the thread that writes it
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public void redirectStandardError(Consumer<String> handler) {
        redirectStandard("stderr", OutputHandlers.STDERR_ID, handler);
    }

    private void redirectStandard(String name, int id, Consumer<String> handler) {
        Objects.requireNonNull(handler, "handler must not be null");
        enter();
        try {
            OutputHandlers.Standard standard = OutputHandlers.standard();
            Consumer<String> previous = id == OutputHandlers.STDOUT_ID ? standard.out : standard.err;
            setStandardHandler(standard, id, handler);
            try {
                setupTclOutputChannel0(name, id);
            } catch (IllegalArgumentException listed) {
                // This interpreter lists a channel of that name already: one of this thread's
                // redirections, so the new handler is all that changes.
            } catch (RuntimeException | Error e) {
                setStandardHandler(standard, id, previous);
                OutputHandlers.forgetIfUnused();
                throw e;
            }
        } finally {
            leave();
        }
    }

    private static void setStandardHandler(OutputHandlers.Standard standard, int id,
            Consumer<String> handler) {
        if (id == OutputHandlers.STDOUT_ID) {
            standard.out = handler;
        } else {
            standard.err = handler;
        }
    }

    /**
     * Opens a write-only channel named {@code channelName} in this interpreter whose text goes
     * to {@code handler}, at once and piece by piece as the script writes it. It lasts until it
     * closes: a script's {@code close}, or the closing of this interpreter. The handler is let go
     * then.
     *
     * <p><b>Text and bytes.</b> The channel's encoding is utf-8, so the handler receives exactly
     * the characters written. A script may configure the channel otherwise ({@code fconfigure $ch
     * -translation binary}, or an {@code -encoding} other than utf-8): the handler then receives
     * the bytes that Tcl writes, one {@code char} per byte ({@code U+0000} to {@code U+00FF}), so
     * {@code text.getBytes(StandardCharsets.ISO_8859_1)} gives them back exactly. A
     * transformation stacked on the channel ({@code zlib push}) hands down bytes of its own:
     * make the channel binary first to receive them whole.
     *
     * <p><b>Threads.</b> A script can move the channel to another Tcl thread (the Thread
     * extension's {@code thread::transfer}); the handler is then called on that thread, which is
     * attached to the JVM as a daemon for each call, so a handler of such a channel must be safe
     * to call from another thread. When the JVM cannot be reached from there (it is shutting
     * down), the text is dropped.
     *
     * @param channelName the channel's name in Tcl
     * @param handler what receives the text, called on the thread that writes it
     * @throws IllegalArgumentException when the interpreter lists a channel of that name
     *     already (Tcl's own names included: a fresh interpreter lists {@code file0} to
     *     {@code file2}); nothing changes then
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public void openOutputChannel(String channelName, Consumer<String> handler) {
        Objects.requireNonNull(channelName, "channelName must not be null");
        Objects.requireNonNull(handler, "handler must not be null");
        enter();
        try {
            int id = OutputHandlers.register(handler);
            try {
                setupTclOutputChannel0(channelName, id);
            } catch (RuntimeException | Error e) {
                OutputHandlers.unregister(id);
                throw e;
            }
        } finally {
            leave();
        }
    }

    // ---------------------------------------------------------------------------------------
    // Event loop and posted work

    /**
     * Services one event of this thread's Tcl event loop: a Tcl timer ({@code after}), a file
     * event, an idle handler, or a task posted with {@link #post(Runnable)} to any interpreter of
     * this thread. All interpreters of one thread share its event loop, so this call services the
     * events of the others too (their tasks run on their own wrappers).
     *
     * @param timeoutMillis zero or less: service at most one event that is ready, without
     *     waiting; positive: wait at most about that many milliseconds for one
     * @return whether an event was serviced; {@code false} when the limit passed first
     * @throws TclExitException when the event's script called {@code exit}
     * @throws IllegalStateException when the wrapper is closed or called from another thread
     */
    public boolean doOneEvent(int timeoutMillis) {
        enterReportingExit();
        boolean serviced;
        try {
            serviced = doOneEvent0(timeoutMillis);
        } finally {
            leave();
        }
        throwIfExited();
        return serviced;
    }

    /**
     * Asks the owning thread to run a task at its next chance to service events: in
     * {@link #doOneEvent(int)}, or in a script's {@code update} or {@code vwait}. May be called
     * from any thread, the owner's too. Tasks posted from one thread run in the order posted.
     *
     * <p>A task that throws is reported to the owning thread's uncaught-exception handler and
     * the loop goes on. A task may use this wrapper but cannot close it.
     *
     * <p>Every task for which this method returned {@code true} runs exactly once: if the wrapper
     * is closed before the loop has come to it, {@link #close()} runs it, oldest first, just
     * before the interpreter is deleted.
     *
     * @param task the work, run on the owning thread
     * @return {@code true} when the task will run; {@code false} once the wrapper is closed or
     *     closing, or when no memory was left to queue it (the task will then not run)
     */
    public boolean post(Runnable task) {
        Objects.requireNonNull(task, "task must not be null");
        return postedTasks.post(task);
    }

    /** The tasks posted to this wrapper and not yet run. */
    PostedTasks postedTasks() {
        return postedTasks;
    }

    /** Runs a posted task as a callback of this wrapper, reporting what it throws. */
    private void runTask(Runnable task, boolean asEvent) {
        activeCalls++;
        try {
            task.run();
        } catch (TclExitException exit) {
            // No failure of the task but an exit, which the entry call running the loop reports,
            // also when that call is another wrapper's.
            scriptExit.record(exit, asEvent && activeCalls == 1);
        } catch (TclCancelledException stopped) {
            // No failure either: the entry call running the loop reports the stop.
        } catch (Throwable t) {
            reportTaskFailure(t);
        } finally {
            activeCalls--;
        }
    }

    static void reportTaskFailure(Throwable t) {
        Thread current = Thread.currentThread();
        try {
            // A thread that is ending (its wrapper closed by the end of the thread) has no
            // handler of its own any more: the JVM's default one, or standard error, as the JVM
            // reports an exception that ends a thread.
            Thread.UncaughtExceptionHandler handler = current.getUncaughtExceptionHandler();
            if (handler == null) {
                handler = Thread.getDefaultUncaughtExceptionHandler();
            }
            if (handler != null) {
                handler.uncaughtException(current, t);
            } else {
                System.err.print("Exception in thread \"" + current.getName() + "\" ");
                t.printStackTrace();
            }
        } catch (Throwable ignored) {
            // A failing handler must not stop the event loop.
        }
    }

    // ---------------------------------------------------------------------------------------
    // Life cycle and thread confinement

    /**
     * The thread that owns this interpreter; any thread may ask.
     *
     * @return the thread that constructed this wrapper
     */
    public Thread ownerThread() {
        return owner;
    }

    /**
     * Whether {@link #close()} has run; any thread may ask, the owner's answer is the current one.
     *
     * @return {@code true} once the wrapper is closed
     */
    public boolean isClosed() {
        return closed;
    }

    /**
     * Deletes the interpreter. Closing a closed wrapper does nothing.
     *
     * <p>Posting is shut off first (later posts return {@code false}); then tasks posted earlier
     * that have not run yet are run here, oldest first, while the interpreter still exists; then
     * the interpreter is deleted together with whatever is still queued for it (Tcl timers and
     * idle handlers of its scripts are dropped).
     *
     * @throws IllegalStateException on another thread than the owner, or from inside a callback
     *     of this interpreter (a Java command, trace or posted task that it is running)
     */
    @Override
    public void close() {
        if (closed) {
            return;
        }
        checkThread();
        if (activeCalls > 0) {
            throw new IllegalStateException(
                    "cannot close the interpreter from inside one of its own callbacks");
        }
        postedTasks.shutOff();
        postedTasks.drain(new Consumer<Runnable>() {    // a class, as above
            @Override
            public void accept(Runnable task) {
                runTask(task, false);
            }
        });
        closed = true;
        stops.retire();
        deleteInterpreter0();
        interpreterPointer = 0;
        commands.clear();
        traceListener = null;
    }

    /** Checks that the wrapper is open and that the caller is its owner. */
    void checkUsable() {
        checkThread();
        if (closed) {
            throw new IllegalStateException("the interpreter is closed");
        }
    }

    private void checkThread() {
        Thread current = Thread.currentThread();
        if (current != owner) {
            if (VirtualThreads.isVirtual(current)) {
                throw VirtualThreads.refusal("use a NativeTclWrapper", current);
            }
            throw new IllegalStateException("this interpreter is owned by thread \"" + owner.getName()
                    + "\" (id " + owner.getId() + ") but was called from thread \"" + current.getName()
                    + "\" (id " + current.getId() + ")");
        }
    }

    /** Begins an entry call into the native library. */
    private void enter() {
        checkUsable();
        activeCalls++;
    }

    private void leave() {
        activeCalls--;
        if (activeCalls == 0 && callScope) {
            callScope = false;
            stops.closeCall();
        }
    }

    // ---------------------------------------------------------------------------------------
    // Callbacks from the native library. Their names and signatures are its contract.

    private TclResult createResult(int code, String result, String[] returnOptions) {
        return TclResult.of(code, result, returnOptions);
    }

    /**
     * Runs the Java command of a procId.
     *
     * <p>The native library hands the same array again with the next call of as many words (it
     * changes only the elements whose words differ), so the command gets a copy of its own.
     */
    @SuppressWarnings("unused")
    private String runProc(int procId, String[] words) throws Exception {
        TclCommand command = commands.lookup(procId);
        if (command == null) {
            throw new TclException("Java command \"" + words[0] + "\" is no longer registered");
        }
        activeCalls++;
        try {
            return command.call(words.clone());
        } catch (TclExitException exit) {
            // The native library cancels the evaluations when it sees the exit leave; here the
            // entry calls in progress learn to report it, those of another wrapper whose call
            // serviced this interpreter's event when none of this one's is in progress.
            scriptExit.record(exit, activeCalls == 1);
            throw exit;
        } catch (Throwable t) {
            TclException failure = TclException.ofCommand(t);
            commandFailures.note(t, failure.getMessage() == null ? "error" : failure.getMessage(),
                    failure.errorCode());
            throw failure;
        } finally {
            activeCalls--;
        }
    }

    /**
     * Called by the native library when Tcl has deleted the command of a procId (it reports
     * every deletion while the interpreter lives): its registration ends.
     */
    @SuppressWarnings("unused")
    private void commandDeleted(int procId) {
        commands.forget(procId);
    }

    /**
     * Called by the native library when Tcl's command limit of this interpreter is passed, and
     * at ticks where the limit needs them; see {@link Stops#commandLook}.
     */
    @SuppressWarnings("unused")
    private long commandLook(int count) {
        return stops.commandLook(count);
    }

    /** Reports a traced command; the words are copied as {@link #runProc} copies them. */
    @SuppressWarnings("unused")
    private void traceCommand(int level, String command, String[] words) {
        TclTraceListener listener = traceListener;
        if (listener != null) {
            activeCalls++;
            try {
                listener.command(level, command, words.clone());
            } finally {
                activeCalls--;
            }
        }
    }

    @SuppressWarnings("unused")
    private void runEvent(int eventId) {
        Runnable task = postedTasks.take(eventId);
        if (task != null) {
            runTask(task, true);
        }
    }

    /**
     * Called by the native library with each piece a channel writes, on the thread that writes
     * it.
     */
    @SuppressWarnings("unused")
    private static void printOutput(int channelId, String text) {
        OutputHandlers.deliver(channelId, text);
    }

    /**
     * Called by the native library when a channel closes, on the thread that closes it, after
     * its last text: the channel's handler is let go.
     */
    @SuppressWarnings("unused")
    private static void channelClosed(int channelId) {
        OutputHandlers.closed(channelId);
    }

    // ---------------------------------------------------------------------------------------
    // Natives

    private static native void initIds0();

    /**
     * Makes folder (unless null) the script library of the interpreters Tcl initialises itself
     * and its encoding folder the process's, when Tcl is of version patchLevel (or patchLevel is
     * null); returns null, or Tcl's own version when it is not patchLevel (nothing changed).
     */
    static native String useScriptLibrary0(String folder, String patchLevel);

    private native void createInterpreter0();

    private native void deleteInterpreter0();

    private native TclResult eval1(String script, int flags);

    private native String getVar0(String name);

    private native void setVar0(String name, String value);

    private native void registerProc1(String name, int procId);

    private native void unregisterProc1(String name);

    private native void registerTrace0(int level, boolean allowInlineCompilation);

    private native void unregisterTrace0();

    private native void setupTclOutputChannel0(String channelName, int channelId);

    private native boolean doOneEvent0(int timeoutMillis);

    private native boolean queueEvent0();

    private native boolean queueEvent1(int eventId);

    // Natives beyond the specified ones: stopping evaluations (see Stops).

    /** Any thread: asks the interpreter to unwind its evaluations; false without a record. */
    private native boolean cancelEvaluations0();

    /** Owner thread: runs a cancel still on its way and clears the interpreter's cancellation. */
    private native void clearCancel0();

    /** Owner thread: Tcl's command counter of the interpreter. */
    private native int commandCount0();

    /**
     * Owner thread: sets Tcl's command limit of the interpreter to value (mode 1), with ticks
     * that call {@link #commandLook} too (mode 2), or takes it away (mode 0).
     */
    private native void setCommandLimit0(int value, int mode);

    // Natives beyond the specified ones: the pool's reset (see TclPool).

    /**
     * Owner thread: with mark, takes the globals, the commands and children of the global
     * namespace and the channels as the mark (watching the globals and commands for their
     * removal) and returns 0; without, clears the globals, commands, namespaces and channels
     * made since and returns what is left: 0, at the mark; 1, at the mark but for pending
     * {@code after} events and packages whose commands went, for Tcl to finish; 2, something
     * only a reset by listing removes (after a removal of what was marked).
     */
    private native int resetToMark0(boolean mark);

    // Natives beyond the specified ones: the shell's needs.

    private native void setNameOfExecutable0(String path);

    private native TclResult evalFile0(String file, String encoding);

    private native TclResult recordAndEval0(String command);

    private native String encodingFromEnvironment0();

    // ---------------------------------------------------------------------------------------

    /**
     * The outcome of one evaluation: Tcl's completion code, the interpreter's result and, for
     * {@link #TCL_ERROR}, the return options in Tcl's order ({@code -code}, {@code -level},
     * {@code -errorstack}, {@code -errorcode}, {@code -errorinfo}, {@code -errorline}, after any
     * keys of the script's own). Two results are equal when their codes, results and return
     * options are.
     *
     * @param code Tcl's completion code: {@link #TCL_OK}, {@link #TCL_ERROR} or another
     * @param result the interpreter's result: the value, or the error message; never null
     * @param returnOptions the return options of an error, in Tcl's order and unmodifiable;
     *     empty for other codes
     * @param scriptLine the line of the evaluated script on which the failing command stands
     *     (see {@link #scriptLine()}), or -1
     * @param scriptFile the file the line is in when the command stands in a sourced file, or
     *     null
     */
    public record TclResult(int code, String result, Map<String, String> returnOptions,
            int scriptLine, String scriptFile) {
        /**
         * Takes a null result as empty and null options as none; keeps an unmodifiable copy of
         * the options in their order.
         *
         * @param code Tcl's completion code
         * @param result the interpreter's result; {@code null} is taken as empty
         * @param returnOptions the return options; {@code null} is taken as none
         * @param scriptLine the line in the evaluated script, or -1 (any value below 1 is -1)
         * @param scriptFile the file of that line, or null
         */
        public TclResult {
            result = result == null ? "" : result;
            returnOptions = returnOptions == null || returnOptions.isEmpty() ? Map.of()
                    : Collections.unmodifiableMap(new LinkedHashMap<>(returnOptions));
            scriptLine = scriptLine < 1 ? -1 : scriptLine;
        }

        /**
         * A result whose place in a script is not known.
         *
         * @param code Tcl's completion code
         * @param result the interpreter's result; {@code null} is taken as empty
         * @param returnOptions the return options; {@code null} is taken as none
         */
        public TclResult(int code, String result, Map<String, String> returnOptions) {
            this(code, result, returnOptions, -1, null);
        }

        /**
         * This result with the place of its error in {@code script}, the text of {@code file}
         * (or null); {@code errorLine} and {@code trusted} (whether files may be read) are as
         * {@link ScriptLines#locate} takes them.
         */
        TclResult locatedIn(String script, String file, int errorLine, boolean trusted) {
            if (code != TCL_ERROR) {
                return this;
            }
            ScriptLines.Place p = ScriptLines.locate(script, file, errorInfo(), errorLine, trusted);
            return new TclResult(code, result, returnOptions, p.line(), p.file());
        }

        /**
         * Two results are equal when their codes, results and return options are.
         *
         * @param other the other object
         * @return whether it is a result with the same code, result and options
         */
        @Override
        public boolean equals(Object other) {
            return other instanceof TclResult r && r.code == code && r.result.equals(result)
                    && r.returnOptions.equals(returnOptions);
        }

        @Override
        public int hashCode() {
            return Objects.hash(code, result, returnOptions);
        }

        /**
         * The result the native library reports: options as key, value, key, value; a key that
         * is null is left out, as is a last key without its value.
         */
        static TclResult of(int code, String result, String[] options) {
            if (options == null) {
                return new TclResult(code, result, null);
            }
            Map<String, String> map = new LinkedHashMap<>();
            for (int i = 0; i + 1 < options.length; i += 2) {
                if (options[i] != null) {
                    map.put(options[i], options[i + 1]);
                }
            }
            return new TclResult(code, result, map);
        }

        /**
         * Whether the evaluation ended normally.
         *
         * @return whether the code is {@link #TCL_OK}
         */
        public boolean isOk() {
            return code == TCL_OK;
        }

        /**
         * Whether the evaluation raised an error.
         *
         * @return whether the code is {@link #TCL_ERROR}
         */
        public boolean isError() {
            return code == TCL_ERROR;
        }

        /**
         * The error's stack trace as Tcl wrote it.
         *
         * @return the {@code -errorinfo} option, or {@code null} when there is none
         */
        public String errorInfo() {
            return returnOptions.get("-errorinfo");
        }

        /**
         * The error's machine-readable code.
         *
         * @return the {@code -errorcode} option, or {@code null} when there is none
         */
        public String errorCode() {
            return returnOptions.get("-errorcode");
        }

        /**
         * Tcl's own line of the error: it counts from the start of the innermost body that
         * logged it (the body of an {@code if} evaluated directly, a procedure's body), so it
         * is often not the line of the evaluated script; see {@link #scriptLine()} for that.
         *
         * @return the {@code -errorline} option, or -1 when there is none or it is no number
         */
        public int errorLine() {
            String line = returnOptions.get("-errorline");
            if (line == null) {
                return -1;
            }
            try {
                return Integer.parseInt(line.trim());
            } catch (NumberFormatException e) {
                return -1;
            }
        }

        /**
         * The line of the evaluated script on which the failing command stands: inside the
         * bodies of {@code if}, {@code foreach}, {@code while}, {@code switch} and of procedures
         * the script itself defined, the line of the command inside; for a procedure defined
         * elsewhere, or code the script made at run time, the line of the command that called
         * it. When that command stands in a file the script sourced, the line is the file's
         * and {@link #scriptFile()} names it. Worked out from {@code -errorinfo}: when the same
         * command text stands more than once where the error could have arisen, the first on
         * a line that fits is taken.
         *
         * @return the line, counted from 1, or -1 when unknown or the code is not
         *     {@link #TCL_ERROR}
         */
        public int scriptLine() {
            return scriptLine;
        }

        // Typed views of the result, by Tcl's own rules (see TclValues); any thread, also after
        // the interpreter was closed. Each throws IllegalArgumentException when the result does
        // not convert, and the evaluation's TclException when it failed (code TCL_ERROR).

        /**
         * Reads the result as an {@code int}, as {@link TclValues#asInt(String)} reads it.
         *
         * @return the integer
         * @throws IllegalArgumentException naming the value when the result does not convert
         * @throws TclException the evaluation's error when its code is {@link #TCL_ERROR}
         */
        public int asInt() {
            return TclValues.result(this, TclValues::asInt);
        }

        /**
         * Reads the result as a {@code long}, as {@link TclValues#asLong(String)} reads it.
         *
         * @return the integer
         * @throws IllegalArgumentException naming the value when the result does not convert
         * @throws TclException the evaluation's error when its code is {@link #TCL_ERROR}
         */
        public long asLong() {
            return TclValues.result(this, TclValues::asLong);
        }

        /**
         * Reads the result as a {@code double}, as {@link TclValues#asDouble(String)} reads it.
         *
         * @return the number
         * @throws IllegalArgumentException naming the value when the result does not convert
         * @throws TclException the evaluation's error when its code is {@link #TCL_ERROR}
         */
        public double asDouble() {
            return TclValues.result(this, TclValues::asDouble);
        }

        /**
         * Reads the result as a {@code boolean}, as {@link TclValues#asBoolean(String)} reads it.
         *
         * @return its truth
         * @throws IllegalArgumentException naming the value when the result does not convert
         * @throws TclException the evaluation's error when its code is {@link #TCL_ERROR}
         */
        public boolean asBoolean() {
            return TclValues.result(this, TclValues::asBoolean);
        }

        /**
         * Reads the result split as a Tcl list, as {@link TclValues#asList(String)} reads it.
         *
         * @return the elements, unmodifiable
         * @throws IllegalArgumentException naming the value when the result does not convert
         * @throws TclException the evaluation's error when its code is {@link #TCL_ERROR}
         */
        public List<String> asList() {
            return TclValues.result(this, TclValues::asList);
        }

        /**
         * Reads the result as a Tcl dict, as {@link TclValues#asDict(String)} reads it.
         *
         * @return the entries in Tcl's order, unmodifiable
         * @throws IllegalArgumentException naming the value when the result does not convert
         * @throws TclException the evaluation's error when its code is {@link #TCL_ERROR}
         */
        public Map<String, String> asDict() {
            return TclValues.result(this, TclValues::asDict);
        }

        @Override
        public String toString() {
            return "TclResult[code=" + code + ", result=" + result + "]";
        }
    }
}
