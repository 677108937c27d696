package com.korval.tcl.interpreter;

import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.locks.StampedLock;
import java.util.function.Consumer;

/**
 * One Tcl 8.6 interpreter, driven from Java.
 *
 * <p>The interpreter belongs to the thread that constructed the wrapper: every method except
 * {@link #close()} on an already closed wrapper and the cross-thread posting methods must be
 * called on that thread, and throws {@link IllegalStateException} naming both threads otherwise.
 * Close the wrapper when done with it ({@code try}-with-resources); the interpreter is not
 * released by garbage collection. A wrapper still open when its thread ends is closed then, on
 * that thread, as {@link #close()} closes it. Virtual threads cannot own a wrapper (see
 * {@link VirtualThreads}); they use Tcl through a {@link TclThread}.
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

    /** Tcl completion codes. */
    public static final int TCL_OK = 0;
    public static final int TCL_ERROR = 1;
    public static final int TCL_RETURN = 2;
    public static final int TCL_BREAK = 3;
    public static final int TCL_CONTINUE = 4;

    /** System property naming Tcl's script library folder, overriding Tcl's compiled-in one. */
    public static final String SCRIPT_LIBRARY_PROPERTY = "korval.tcl.scriptLibrary";

    static {
        NativeLibrary.load();
        initIds0();
    }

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
    /** Ids of the named output channels this interpreter opened. */
    private final List<Integer> outputChannelIds = new ArrayList<>();
    /** Set by the replacement exit until the outermost evaluation has reported it. */
    private boolean exitPending;
    private int exitStatus;

    // Posted tasks. Each post takes the next event id, maps it to its task and queues an event
    // carrying the id; runEvent removes the mapping and runs the task. Ids wrap around after
    // 2^32 posts; an id whose task is still waiting is skipped.
    private final ConcurrentHashMap<Integer, Runnable> pendingTasks = new ConcurrentHashMap<>();
    private final AtomicInteger nextEventId = new AtomicInteger();
    /**
     * Held shared by every post while it reads the native record, and exclusively by close while
     * it shuts posting off, so that the record is never deleted under a post.
     */
    private final StampedLock postLock = new StampedLock();
    /** Set under the exclusive postLock by close: from then on posts return false. */
    private boolean postsClosed;

    /** Creates a bare interpreter (no script library) owned by the calling thread. */
    public NativeTclWrapper() {
        this(new Options());
    }

    /**
     * Creates an interpreter owned by the calling thread.
     *
     * @throws TclException when the script library was asked for and could not be initialised;
     *     the interpreter is then closed again
     * @throws IllegalStateException on a virtual thread (see {@link VirtualThreads}); use a
     *     {@link TclThread} there
     */
    public NativeTclWrapper(Options options) {
        Objects.requireNonNull(options, "options");
        VirtualThreads.requirePlatformThread("create a NativeTclWrapper");
        owner = Thread.currentThread();
        createInterpreter0();
        if (interpreterPointer == 0) {
            throw new OutOfMemoryError("cannot create a Tcl interpreter");
        }
        OutputHandlers.standard().wrappers++;
        try {
            if (!options.allowExit) {
                registerCommand("exit", this::exitCommand);
                evalOrThrow(QUIET_EXIT_IN_EVENTS);
            }
            if (options.initScriptLibrary) {
                initScriptLibrary(options.scriptLibrary);
            }
        } catch (RuntimeException | Error e) {
            close();
            throw e;
        }
    }

    /** Settings for a new interpreter. */
    public static final class Options {
        private boolean initScriptLibrary;
        private Path scriptLibrary;
        private boolean allowExit;

        /** Options with every setting at its default. */
        public Options() {}

        /**
         * Whether to initialise Tcl's script library in the new interpreter, as {@code Tcl_Init}
         * does for {@code tclsh}: {@code package require}, {@code clock}, the auto-loader and
         * the rest of {@code init.tcl}. Off by default. The library is found from Tcl's own
         * compiled-in configuration, unless {@link #scriptLibrary(Path)} or the system property
         * {@value NativeTclWrapper#SCRIPT_LIBRARY_PROPERTY} names another folder.
         */
        public Options initScriptLibrary(boolean init) {
            this.initScriptLibrary = init;
            return this;
        }

        /** The folder holding Tcl's {@code init.tcl}; implies {@code initScriptLibrary(true)}. */
        public Options scriptLibrary(Path folder) {
            this.scriptLibrary = Objects.requireNonNull(folder, "folder");
            this.initScriptLibrary = true;
            return this;
        }

        /**
         * Whether the script's {@code exit} is Tcl's own, which ends the whole process, JVM and
         * all. Off by default: {@code exit} then ends only the evaluation, which throws
         * {@link TclExitException} with the status (see there).
         *
         * <p>This covers the interpreter itself. A child interpreter that a script makes with
         * {@code interp create} has Tcl's own {@code exit}; a script that must not end the
         * process that way should give its children an alias instead
         * ({@code interp alias $child exit {} exit}), or make them safe ({@code -safe}).
         */
        public Options allowExit(boolean allow) {
            this.allowExit = allow;
            return this;
        }
    }

    // ---------------------------------------------------------------------------------------
    // Evaluation and variables

    /** Evaluates a script in the current call frame; same as {@code eval(script, 0)}. */
    public TclResult eval(String script) {
        return eval(script, 0);
    }

    /**
     * Evaluates a script in the interpreter's current call frame (the global one at top level,
     * the running procedure's when called from inside a Java command).
     *
     * @param flags {@link #EVAL_RESET_RESULT} and {@link #EVAL_PRESERVE_STATE}, or 0
     * @return the completion code, the result and, for errors, the return options
     * @throws TclExitException when the script called {@code exit} (unless
     *     {@link Options#allowExit(boolean)} gave it Tcl's own)
     */
    public TclResult eval(String script, int flags) {
        Objects.requireNonNull(script, "script");
        enterReportingExit();
        TclResult r;
        try {
            r = eval1(script, flags);
        } finally {
            leave();
        }
        throwIfExited();
        return r;
    }

    /** Begins an entry call whose end reports a script's exit. */
    private void enterReportingExit() {
        enter();
        if (activeCalls == 1) {
            exitPending = false;
        }
    }

    /**
     * Throws the exit that the replacement {@code exit} recorded during the entry call that just
     * ended: every entry call in progress reports it, down to the outermost one, which clears it.
     */
    private void throwIfExited() {
        if (exitPending) {
            if (activeCalls == 0) {
                exitPending = false;
            }
            throw new TclExitException(exitStatus);
        }
    }

    /**
     * Evaluates a script and returns its result, throwing when the code is not {@link #TCL_OK}.
     *
     * @throws TclException carrying the code, the result and the return options
     * @throws TclExitException when the script called {@code exit}
     */
    public TclResult evalOrThrow(String script) {
        TclResult r = eval(script);
        if (r.code() != TCL_OK) {
            throw new TclException(r);
        }
        return r;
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
     * @throws IllegalArgumentException when no word is given
     */
    public TclResult call(String... words) {
        Objects.requireNonNull(words, "words");
        if (words.length == 0) {
            throw new IllegalArgumentException("call needs at least the command's name");
        }
        return eval(NativeTclParser.mergeList(words));
    }

    /**
     * Reads a variable: a scalar, an array element written {@code name(key)}, or a
     * namespace-qualified name, resolved from the current call frame.
     *
     * @return its value, or {@code null} when there is no such variable or it cannot be read
     *     (an array name without an element, for example)
     */
    public String getVar(String name) {
        Objects.requireNonNull(name, "name");
        enter();
        try {
            return getVar0(name);
        } finally {
            leave();
        }
    }

    /**
     * Sets a variable (a scalar or an array element written {@code name(key)}), creating it if
     * needed. An assignment that Tcl refuses, such as to an array's name, changes nothing and
     * raises nothing; use {@link #eval(String)} with {@code set} where the error matters.
     */
    public void setVar(String name, String value) {
        Objects.requireNonNull(name, "name");
        Objects.requireNonNull(value, "value");
        enter();
        try {
            setVar0(name, value);
        } finally {
            leave();
        }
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
     * as the error's result ("error" when it has none); a {@link TclException} thus gives its own
     * message.
     */
    public void registerCommand(String name, TclCommand command) {
        Objects.requireNonNull(name, "name");
        Objects.requireNonNull(command, "command");
        enter();
        try {
            int procId = commands.add(name, command);
            registerProc1(name, procId);
        } finally {
            leave();
        }
    }

    /**
     * Deletes the command of that name, whatever made it (a Tcl built-in too). Quiet when there
     * is none.
     */
    public void unregisterCommand(String name) {
        Objects.requireNonNull(name, "name");
        enter();
        try {
            commands.remove(name);
            unregisterProc1(name);
        } finally {
            leave();
        }
    }

    /**
     * An exit in an event script ({@code after}, {@code fileevent}) ends the event loop's call
     * with {@link TclExitException}; the unwinding it leaves behind as the script's error is no
     * background error to report. The handler in place before (Tcl's own) gets every other one.
     */
    private static final String QUIET_EXIT_IN_EVENTS = String.join("\n",
            "interp bgerror {} [list ::apply {{handler message options} {",
            "    set code [dict get $options -errorcode]",
            "    if {[lrange $code 0 2] eq {TCL CANCEL IUNWIND} && [string match {exit *} [lindex $code 3]]} {",
            "        return",
            "    }",
            "    tailcall {*}$handler $message $options",
            "}} [interp bgerror {}]]");

    /** The replacement exit: records the status and unwinds every evaluation in progress. */
    private String exitCommand(String[] words) {
        if (words.length > 2) {
            throw new TclException("wrong # args: should be \"" + words[0] + " ?returnCode?\"");
        }
        int status = words.length == 2 ? parseExitStatus(words[1]) : 0;
        exitPending = true;
        exitStatus = status;
        // Cancelling with -unwind cannot be caught by catch or try: like the process exit it
        // stands for, it ends everything down to the outermost evaluation.
        eval1("interp cancel -unwind -- {} {exit " + status + "}", 0);
        throw new TclException("exit " + status);
    }

    /** Reads exit's status as Tcl reads an integer: optional sign, 0x, 0o, 0b or decimal. */
    static int parseExitStatus(String word) {
        String s = word.strip();
        boolean negative = false;
        if (s.startsWith("-") || s.startsWith("+")) {
            negative = s.charAt(0) == '-';
            s = s.substring(1);
        }
        int radix = 10;
        if (s.length() > 2 && s.charAt(0) == '0') {
            char p = Character.toLowerCase(s.charAt(1));
            radix = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
            if (radix != 10) {
                s = s.substring(2);
            }
        }
        try {
            if (s.isEmpty() || s.charAt(0) == '-' || s.charAt(0) == '+') {
                throw new NumberFormatException();
            }
            long value = Long.parseLong(s, radix);
            return (int) (negative ? -value : value);
        } catch (NumberFormatException e) {
            throw new TclException("expected integer but got \"" + word + "\"");
        }
    }

    // ---------------------------------------------------------------------------------------
    // Command trace

    /**
     * Reports every command to {@code listener} before it runs, down to nesting depth
     * {@code level} (1: the commands of scripts evaluated from Java only; 0 or less: every
     * depth).
     *
     * @param allowInlineCompilation whether Tcl may compile commands such as {@code set},
     *     {@code incr} or {@code if} inline in procedure bodies, which are then not reported;
     *     scripts run faster
     * @throws IllegalStateException when a trace is installed already
     */
    public void installTrace(int level, boolean allowInlineCompilation, TclTraceListener listener) {
        Objects.requireNonNull(listener, "listener");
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

    /** Removes the trace; quiet when there is none. */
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
     * <p>Tcl's standard channels belong to the thread, not to one interpreter: the handler serves
     * every interpreter of this thread, and a later redirection on this thread, from this
     * interpreter or another, replaces it (the channel stays, only the handler changes). An
     * interpreter of this thread that already used its channels before another one redirected
     * should redirect too. The redirection lasts while this thread has an open
     * {@code NativeTclWrapper}; when the thread's last one is closed, Tcl's data of the thread,
     * standard channels included, goes, and a later interpreter writes to the process's real
     * standard output until redirected again.
     *
     * <p>An exception thrown by the handler is printed by the JVM and otherwise ignored: the
     * script does not see it.
     */
    public void redirectStandardOutput(Consumer<String> handler) {
        redirectStandard("stdout", OutputHandlers.STDOUT_ID, handler);
    }

    /**
     * Sends what Tcl writes to standard error on this thread to {@code handler}; otherwise as
     * {@link #redirectStandardOutput(Consumer)}.
     */
    public void redirectStandardError(Consumer<String> handler) {
        redirectStandard("stderr", OutputHandlers.STDERR_ID, handler);
    }

    private void redirectStandard(String name, int id, Consumer<String> handler) {
        Objects.requireNonNull(handler, "handler");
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
     * to {@code handler}, at once and piece by piece as the script writes it. The channel's
     * encoding is utf-8, so the handler receives exactly the characters written. It lasts until
     * a script closes it or the interpreter is closed.
     *
     * @throws IllegalArgumentException when the interpreter lists a channel of that name
     *     already (Tcl's own names included: a fresh interpreter lists {@code file0} to
     *     {@code file2}); nothing changes then
     */
    public void openOutputChannel(String channelName, Consumer<String> handler) {
        Objects.requireNonNull(channelName, "channelName");
        Objects.requireNonNull(handler, "handler");
        enter();
        try {
            int id = OutputHandlers.register(handler);
            try {
                setupTclOutputChannel0(channelName, id);
            } catch (RuntimeException | Error e) {
                OutputHandlers.unregister(id);
                throw e;
            }
            outputChannelIds.add(id);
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
     * @return {@code true} when the task will run; {@code false} once the wrapper is closed or
     *     closing, or when no memory was left to queue it (the task will then not run)
     */
    public boolean post(Runnable task) {
        Objects.requireNonNull(task, "task");
        long stamp = postLock.readLock();
        try {
            if (postsClosed) {
                return false;
            }
            int id = nextEventId.getAndIncrement();
            while (pendingTasks.putIfAbsent(id, task) != null) {
                id = nextEventId.getAndIncrement();
            }
            if (queueEvent1(id)) {
                return true;
            }
            pendingTasks.remove(id);
            return false;
        } finally {
            postLock.unlockRead(stamp);
        }
    }

    /** Runs a posted task as a callback of this wrapper, reporting what it throws. */
    private void runTask(Runnable task) {
        activeCalls++;
        try {
            task.run();
        } catch (Throwable t) {
            reportTaskFailure(t);
        } finally {
            activeCalls--;
        }
    }

    static void reportTaskFailure(Throwable t) {
        Thread current = Thread.currentThread();
        try {
            current.getUncaughtExceptionHandler().uncaughtException(current, t);
        } catch (Throwable ignored) {
            // A failing handler must not stop the event loop.
        }
    }

    /** Runs the tasks that were posted but not yet run, oldest first. */
    private void runLeftoverTasks() {
        if (pendingTasks.isEmpty()) {
            return;
        }
        int newest = nextEventId.get();
        Integer[] ids = pendingTasks.keySet().toArray(new Integer[0]);
        // Older ids lie further behind the next id, counted around the wrap.
        Arrays.sort(ids, (a, b) -> Integer.compareUnsigned(newest - b, newest - a));
        for (Integer id : ids) {
            Runnable task = pendingTasks.remove(id);
            if (task != null) {
                runTask(task);
            }
        }
    }

    // ---------------------------------------------------------------------------------------
    // Life cycle and thread confinement

    /** The thread that owns this interpreter. */
    public Thread ownerThread() {
        return owner;
    }

    /** Whether {@link #close()} has run. */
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
        long stamp = postLock.writeLock();
        try {
            postsClosed = true;
        } finally {
            postLock.unlockWrite(stamp);
        }
        runLeftoverTasks();
        closed = true;
        deleteInterpreter0();
        interpreterPointer = 0;
        commands.clear();
        traceListener = null;
        for (Integer id : outputChannelIds) {
            OutputHandlers.unregister(id);
        }
        outputChannelIds.clear();
        OutputHandlers.Standard standard = OutputHandlers.standard();
        if (--standard.wrappers <= 0) {
            // The thread's last interpreter is gone, and Tcl's standard channels with it.
            standard.wrappers = 0;
            standard.out = null;
            standard.err = null;
        }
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
    }

    // ---------------------------------------------------------------------------------------
    // Script library

    private void initScriptLibrary(Path explicit) {
        Path folder = explicit;
        if (folder == null) {
            String property = System.getProperty(SCRIPT_LIBRARY_PROPERTY);
            if (property != null && !property.isEmpty()) {
                folder = Path.of(property);
            }
        }
        if (folder == null) {
            TclResult r = eval("::tcl::pkgconfig get scriptdir,runtime");
            if (r.code() != TCL_OK) {
                throw new TclException(r);
            }
            folder = Path.of(r.result());
        }
        if (!Files.isRegularFile(folder.resolve("init.tcl"))) {
            throw new IllegalStateException("Tcl's script library is not in " + folder
                    + " (no init.tcl); set " + SCRIPT_LIBRARY_PROPERTY
                    + " or Options.scriptLibrary to its folder");
        }
        setVar("tcl_library", folder.toString());
        // The same steps as Tcl_Init once tcl_library is known, with the path given as a list
        // element so that no character of it is taken as Tcl syntax.
        TclResult r = eval("encoding dirs [list [file join $tcl_library encoding]]\n"
                + "source [file join $tcl_library init.tcl]");
        if (r.code() != TCL_OK) {
            throw new TclException(r);
        }
    }

    // ---------------------------------------------------------------------------------------
    // Callbacks from the native library. Their names and signatures are its contract.

    private TclResult createResult(int code, String result, String[] returnOptions) {
        return new TclResult(code, result, returnOptions);
    }

    @SuppressWarnings("unused")
    private String runProc(int procId, String[] words) throws Exception {
        TclCommand command = commands.lookup(procId);
        if (command == null) {
            throw new TclException("Java command \"" + words[0] + "\" is no longer registered");
        }
        activeCalls++;
        try {
            return command.call(words);
        } finally {
            activeCalls--;
        }
    }

    @SuppressWarnings("unused")
    private void traceCommand(int level, String command, String[] words) {
        TclTraceListener listener = traceListener;
        if (listener != null) {
            activeCalls++;
            try {
                listener.command(level, command, words);
            } finally {
                activeCalls--;
            }
        }
    }

    @SuppressWarnings("unused")
    private void runEvent(int eventId) {
        Runnable task = pendingTasks.remove(eventId);
        if (task != null) {
            runTask(task);
        }
    }

    @SuppressWarnings("unused")
    private static void printOutput(int channelId, String text) {
        OutputHandlers.deliver(channelId, text);
    }

    // ---------------------------------------------------------------------------------------
    // Natives

    private static native void initIds0();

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

    // ---------------------------------------------------------------------------------------

    /**
     * The outcome of one evaluation: Tcl's completion code, the interpreter's result and, for
     * {@link #TCL_ERROR}, the return options in Tcl's order ({@code -code}, {@code -level},
     * {@code -errorstack}, {@code -errorcode}, {@code -errorinfo}, {@code -errorline}, after any
     * keys of the script's own).
     */
    public static final class TclResult {
        private final int code;
        private final String result;
        private final Map<String, String> returnOptions;

        TclResult(int code, String result, String[] options) {
            this.code = code;
            this.result = result == null ? "" : result;
            if (options == null) {
                this.returnOptions = Collections.emptyMap();
            } else {
                Map<String, String> map = new LinkedHashMap<>();
                for (int i = 0; i + 1 < options.length; i += 2) {
                    if (options[i] != null) {
                        map.put(options[i], options[i + 1]);
                    }
                }
                this.returnOptions = Collections.unmodifiableMap(map);
            }
        }

        /** Tcl's completion code: {@link #TCL_OK}, {@link #TCL_ERROR} or another. */
        public int code() {
            return code;
        }

        /** Whether the code is {@link #TCL_OK}. */
        public boolean isOk() {
            return code == TCL_OK;
        }

        /** Whether the code is {@link #TCL_ERROR}. */
        public boolean isError() {
            return code == TCL_ERROR;
        }

        /** The interpreter's result: the value, or the error message. */
        public String result() {
            return result;
        }

        /** The return options of an error, in Tcl's order; empty for other codes. */
        public Map<String, String> returnOptions() {
            return returnOptions;
        }

        /** The error's stack trace as Tcl wrote it ({@code -errorinfo}), or {@code null}. */
        public String errorInfo() {
            return returnOptions.get("-errorinfo");
        }

        /** The error's machine-readable code ({@code -errorcode}), or {@code null}. */
        public String errorCode() {
            return returnOptions.get("-errorcode");
        }

        /** The line of the script on which the error arose ({@code -errorline}), or -1. */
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

        @Override
        public String toString() {
            return "TclResult[code=" + code + ", result=" + result + "]";
        }
    }
}
