package com.korval.tcl.interpreter;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.locks.StampedLock;

/**
 * One Tcl 8.6 interpreter, driven from Java.
 *
 * <p>The interpreter belongs to the thread that constructed the wrapper: every method except
 * {@link #close()} on an already closed wrapper and the cross-thread posting methods must be
 * called on that thread, and throws {@link IllegalStateException} naming both threads otherwise.
 * Close the wrapper when done with it ({@code try}-with-resources); the interpreter is not
 * released by garbage collection.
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
    /** Entry calls and posted tasks of this wrapper in progress on the owning thread. */
    private int activeCalls;
    private boolean closed;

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
     */
    public NativeTclWrapper(Options options) {
        Objects.requireNonNull(options, "options");
        owner = Thread.currentThread();
        createInterpreter0();
        if (interpreterPointer == 0) {
            throw new OutOfMemoryError("cannot create a Tcl interpreter");
        }
        try {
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
     */
    public TclResult eval(String script, int flags) {
        Objects.requireNonNull(script, "script");
        enter();
        try {
            return eval1(script, flags);
        } finally {
            leave();
        }
    }

    /**
     * Evaluates a script and returns its result, throwing when the code is not {@link #TCL_OK}.
     *
     * @throws TclException carrying the code, the result and the return options
     */
    public TclResult evalOrThrow(String script) {
        TclResult r = eval(script);
        if (r.code() != TCL_OK) {
            throw new TclException(r);
        }
        return r;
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
     */
    public boolean doOneEvent(int timeoutMillis) {
        enter();
        try {
            return doOneEvent0(timeoutMillis);
        } finally {
            leave();
        }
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
        return null;
    }

    @SuppressWarnings("unused")
    private void traceCommand(int level, String command, String[] words) {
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
