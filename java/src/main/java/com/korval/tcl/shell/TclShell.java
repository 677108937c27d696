package com.korval.tcl.shell;

import com.korval.tcl.internal.Futures;
import com.korval.tcl.internal.ShellLauncher;
import com.korval.tcl.interpreter.InterpreterOptions;
import com.korval.tcl.interpreter.Limits;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.Sandbox;
import com.korval.tcl.interpreter.TclCancelledException;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.TclExitException;
import com.korval.tcl.interpreter.TclTraceListener;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import com.korval.tcl.isolation.IsolatedSandbox;
import com.korval.tcl.isolation.IsolationOptions;
import com.korval.tcl.objects.JavaAccess;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.Consumer;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * A Tcl shell on the JVM: the interpreter is hosted in Java through the bridge and behaves as
 * {@code tclsh} does for scripts, standard input and the interactive prompt.
 */
public final class TclShell {
    static final String USAGE = String.join("\n",
            "usage: tcl-shell [--trace] [--java ENTRIES] [-encoding NAME] [SCRIPT [ARG ...]]",
            "       tcl-shell [--trace] [--java ENTRIES] - [ARG ...]",
            "       tcl-shell --safe [--time-limit SECONDS] [--command-limit N] [--memory-limit MB]",
            "                 [--accept-weaker-walls] SCRIPT [ARG ...]",
            "       tcl-shell --safe --in-process [--time-limit SECONDS] [--command-limit N]",
            "                 SCRIPT [ARG ...]",
            "       tcl-shell --parse FILE",
            "       tcl-shell --help",
            "",
            "Runs Tcl 8.6 inside the JVM, through the native bridge, as tclsh runs it.",
            "",
            "  SCRIPT [ARG ...]  run the script file with argv0, argv and argc set as tclsh sets",
            "                    them; the exit status is the script's (exit N), or 1 with the",
            "                    error's stack trace on standard error for an uncaught error",
            "  -ARG [ARG ...]    (a first argument starting with -, \"-\" too) read the script",
            "                    from standard input, the arguments in argv as tclsh has them",
            "  (nothing)         an interactive prompt (%) when standard input is a terminal,",
            "                    else the script on standard input; end of input leaves",
            "  -encoding NAME    the encoding of the script file (default: the system's)",
            "  --trace           print every executed command with its nesting level to",
            "                    standard error",
            "  --java ENTRIES    give scripts the java command for the classes, members and",
            "                    packages listed, comma-separated",
            "                    (java.util.ArrayList,java.lang.Math#max): java new, java call,",
            "                    java field and the rest. It bounds the Java that scripts reach,",
            "                    not the Tcl: the interpreter is a full one (exec, open, load),",
            "                    and a package entry gives all of it (java.util: Timer, JVM-wide",
            "                    Locale.setDefault, Formatter writing files); not with --safe",
            "  --safe            run the script in a sandbox in a process of its own (a",
            "                    worker): Tcl's safe interpreter, with standard output and",
            "                    error but no files, sockets, exec, environment, load or",
            "                    exit; a crash, a panic or running out of memory ends the",
            "                    worker, not the shell",
            "  --time-limit SECONDS   with --safe: stop the script after that much time",
            "  --command-limit N      with --safe: stop the script after N Tcl commands",
            "  --memory-limit MB      with --safe: the worker's memory (address space);",
            "                    default 256",
            "                    (a limit, or the worker's death, ends the script with a",
            "                    one-line message on standard error and exit status 3)",
            "  --accept-weaker-walls  with --safe: run the worker where the system refuses",
            "                    some of its walls (under qemu-user: the system-call filter",
            "                    and the memory limit), with the others only",
            "  --in-process      with --safe: the sandbox inside the shell's own process,",
            "                    for scripts that need limits but are not hostile: it cannot",
            "                    stop a crash, a panic, memory running out or one long C",
            "                    command; not with --memory-limit",
            "  --parse FILE      print Tcl's parse of FILE as JSON: commands, words and tokens",
            "                    with their type names, byte and char offsets and nesting",
            "  --help            this text",
            "",
            "Exit status: the script's own (exit N), 0 when it ends without exit; 1 for an",
            "uncaught error (its stack trace on standard error), a script file that cannot",
            "be read or a sandbox that cannot start; 2 for options used wrongly; 3 with --safe",
            "for a limit that stopped the script or the death of its worker (one line on",
            "standard error).",
            "",
            "Tcl's script library is initialised (package require, clock, the auto-loader), and",
            "the event loop works as in tclsh: after, vwait, update and file events.",
            "");

    static final String TERMINAL_PROPERTY = "korval.shell.stdinIsTerminal";

    /**
     * The stack of the thread that runs Tcl: what tclsh's main thread has by default. Tcl's
     * parser and evaluator recurse on the C stack, and the JVM's default of 1 MB holds far less
     * nesting than tclsh does.
     */
    static final long TCL_STACK_SIZE = 8L << 20;

    /** Java's standard output and error: for --help, --parse and the trace only. */
    private final PrintStream out;
    private final PrintStream err;
    private NativeTclWrapper tcl;
    /** Set while the shell evaluates a command of its own, which the trace leaves out too. */
    private boolean inOwnCommand;

    private TclShell(PrintStream out, PrintStream err) {
        this.out = out;
        this.err = err;
    }

    /**
     * Runs the shell as {@code tclsh} runs, on a thread of its own with an 8 MB stack, and ends
     * the JVM with the script's exit status (returning from {@code main} for a status of 0).
     * Called by the JVM as the jar's and the module's main class.
     *
     * @param args the options and the script with its arguments; {@code --help} lists them
     */
    public static void main(String[] args) {
        Charset charset = consoleCharset();
        PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), false, charset);
        PrintStream err = new PrintStream(new FileOutputStream(FileDescriptor.err), true, charset);
        // Started by its launcher, the shell finds the launcher's own path as its first argument.
        Path launcher = ShellLauncher.launchedAs(args);
        List<String> words = Arrays.asList(args);
        if (launcher != null) {
            words = words.subList(1, words.size());
            startedByLauncher = true;
        } else {
            launcher = ShellLauncher.write(args.length);
        }
        Runner runner = new Runner(words, launcher, out, err);
        Thread thread = new Thread(null, runner, "tcl-shell", TCL_STACK_SIZE);
        thread.start();
        Futures.join(thread);
        out.flush();
        err.flush();
        // A status of 0 is main's own return: from JDK 21 on, System.exit first sets up the
        // JDK's logging to report the call, which costs milliseconds. Threads that the script's
        // Java objects started (a Timer) would keep the JVM alive after that return, where
        // tclsh ends when its script ends: then it is System.exit after all.
        if (runner.status != 0 || otherThreadsWouldKeepAlive()) {
            System.exit(runner.status);
        }
    }

    /** Whether a thread besides the calling one would keep the JVM running after main returns. */
    static boolean otherThreadsWouldKeepAlive() {
        Thread self = Thread.currentThread();
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            if (t != self && t.isAlive() && !t.isDaemon() && !t.getName().equals("DestroyJavaVM")) {
                return true;
            }
        }
        return false;
    }

    /** Runs the shell on the thread that owns its interpreter. */
    private static final class Runner implements Runnable {
        private final List<String> args;
        private final Path launcher;
        private final PrintStream out;
        private final PrintStream err;
        /** The exit status; stays 1 when the shell ends with an exception. */
        volatile int status = 1;

        Runner(List<String> args, Path launcher, PrintStream out, PrintStream err) {
            this.args = args;
            this.launcher = launcher;
            this.out = out;
            this.err = err;
        }

        @Override
        public void run() {
            try {
                status = TclShell.run(args, launcher, out, err);
            } catch (UnsatisfiedLinkError e) {
                // The native library cannot load: its reason (the places tried, the way out),
                // without a Java stack trace.
                err.println("error: " + e.getMessage());
                status = 1;
            }
        }
    }

    private static Charset consoleCharset() {
        String name = System.getProperty("native.encoding");
        try {
            return name == null ? Charset.defaultCharset() : Charset.forName(name);
        } catch (RuntimeException e) {
            return Charset.defaultCharset();
        }
    }

    /**
     * Whether standard input is a terminal. scripts/tcl-shell knows and says so in the system
     * property {@value #TERMINAL_PROPERTY}; started by the launcher that names the shell as Tcl's
     * executable, the device on file descriptor 0 tells; otherwise the JVM's console (which also
     * needs standard output to be a terminal) decides.
     */
    private static boolean stdinIsTerminal() {
        String said = System.getProperty(TERMINAL_PROPERTY);
        if (said != null) {
            return said.equals("1");
        }
        if (startedByLauncher) {
            try {
                String device = Files.readSymbolicLink(Path.of("/proc/self/fd/0")).toString();
                return device.startsWith("/dev/pts/") || device.startsWith("/dev/tty");
            } catch (IOException | RuntimeException e) {
                return false;
            }
        }
        return System.console() != null;
    }

    /**
     * Set when the shell's launcher started it: standard input is then a terminal when its file
     * descriptor names one, as tclsh decides.
     */
    private static boolean startedByLauncher;

    /**
     * Runs the shell with the given arguments and returns its exit status. The launcher, when
     * there is one, is what {@code info nameofexecutable} names: a program that runs the shell
     * again.
     */
    static int run(List<String> args, Path launcher, PrintStream out, PrintStream err) {
        List<String> rest = new ArrayList<>(args);
        boolean trace = false;
        String encoding = null;
        JavaAccess javaAccess = null;
        boolean safe = false;
        /** The first option that needs --safe, or null. */
        String needsSafe = null;
        Limits limits = Limits.none();
        long memoryLimit = 0;
        boolean inProcess = false;
        boolean weakerWalls = false;
        while (!rest.isEmpty()) {
            String a = rest.get(0);
            if (a.equals("--help") || a.equals("-help") || a.equals("-h")) {
                out.print(USAGE);
                return 0;
            } else if (a.equals("--parse")) {
                if (rest.size() != 2) {
                    err.print(USAGE);
                    return 2;
                }
                return ParseCommand.print(Path.of(rest.get(1)), out, err);
            } else if (a.equals("--trace")) {
                trace = true;
                rest.remove(0);
            } else if (a.equals("--java") && rest.size() >= 2) {
                try {
                    javaAccess = JavaAccess.parse(rest.get(1));
                } catch (IllegalArgumentException e) {
                    err.println("tcl-shell: --java: " + e.getMessage());
                    return 2;
                }
                rest.subList(0, 2).clear();
            } else if (a.equals("--safe")) {
                safe = true;
                rest.remove(0);
            } else if ((a.equals("--time-limit") || a.equals("--command-limit")
                    || a.equals("--memory-limit")) && rest.size() >= 2) {
                try {
                    if (a.equals("--memory-limit")) {
                        memoryLimit = megabytes(rest.get(1));
                    } else {
                        limits = a.equals("--time-limit") ? limits.time(seconds(rest.get(1)))
                                : limits.commands(Long.parseLong(rest.get(1)));
                    }
                } catch (IllegalArgumentException e) {
                    err.println("tcl-shell: " + a + " needs a positive number, not \"" + rest.get(1) + "\"");
                    return 2;
                }
                if (a.equals("--memory-limit") && memoryLimit < IsolationOptions.MIN_MEMORY_LIMIT) {
                    err.println("tcl-shell: --memory-limit needs at least "
                            + (IsolationOptions.MIN_MEMORY_LIMIT >> 20) + " (MB), not \"" + rest.get(1) + "\"");
                    return 2;
                }
                needsSafe = needsSafe != null ? needsSafe : a;
                rest.subList(0, 2).clear();
            } else if (a.equals("--in-process") || a.equals("--accept-weaker-walls")) {
                inProcess |= a.equals("--in-process");
                weakerWalls |= a.equals("--accept-weaker-walls");
                needsSafe = needsSafe != null ? needsSafe : a;
                rest.remove(0);
            } else if (a.equals("-encoding") && rest.size() >= 3 && !rest.get(2).startsWith("-")) {
                encoding = rest.get(1);
                rest.subList(0, 2).clear();
            } else {
                break;
            }
        }
        // As tclsh: a first argument starting with "-" is no script; all of them go to argv.
        boolean fromStdin = rest.isEmpty() || rest.get(0).startsWith("-");
        if (safe && fromStdin || !safe && needsSafe != null) {
            err.println("tcl-shell: " + (safe ? "--safe needs a script file" : needsSafe + " needs --safe"));
            err.print(USAGE);
            return 2;
        }
        if (inProcess && (memoryLimit != 0 || weakerWalls)) {
            // Both bound the worker's process, which the sandbox in the shell's process has not.
            err.println("tcl-shell: --in-process cannot be used with "
                    + (memoryLimit != 0 ? "--memory-limit" : "--accept-weaker-walls")
                    + ": the sandbox runs in the shell's own process");
            return 2;
        }
        if (safe && javaAccess != null) {
            // The java command runs in the process it is given to: inside a sandbox of this
            // process, an allowed class's code would be outside the sandbox's walls.
            err.println("tcl-shell: --safe and --java cannot be used together: a sandbox offers no Java access");
            return 2;
        }
        if (safe) {
            String script = readScript(rest.get(0), encoding, err);
            if (script == null) {
                return 1;
            }
            TclShell shell = new TclShell(out, err);
            return inProcess ? shell.startInProcess(rest, script, limits)
                    : shell.startIsolated(rest, script, limits, memoryLimit, weakerWalls);
        }
        boolean interactive = fromStdin && stdinIsTerminal();
        return new TclShell(out, err).start(rest, fromStdin, interactive, encoding, trace, javaAccess, launcher);
    }

    /**
     * Runs the interpreter. Its standard channels are Tcl's own, on the process's file
     * descriptors, as tclsh has them: output is buffered and translated by Tcl, a write to a
     * closed pipe fails the script with Tcl's message, and exec and file events can use them.
     * The shell's own messages go through them as well, so that they come in the order tclsh
     * writes them.
     */
    private int start(List<String> rest, boolean fromStdin, boolean interactive, String encoding,
            boolean trace, JavaAccess javaAccess, Path launcher) {
        InterpreterOptions options = new InterpreterOptions().initScriptLibrary(true);
        if (launcher != null) {
            options.nameOfExecutable(launcher);
        }
        if (javaAccess != null) {
            options.javaObjects(javaAccess);
        }
        try (NativeTclWrapper interp = new NativeTclWrapper(options)) {
            tcl = interp;
            setUp(rest, fromStdin, interactive, trace, launcher);
            int status = fromStdin ? readLoop(interactive) : runScript(rest.get(0), encoding);
            finish();
            return status;
        } catch (TclException e) {
            err.println(e.errorInfo() != null ? e.errorInfo() : e.getMessage());
            return 1;
        }
    }

    /** A number of seconds, fractions allowed, as a duration; refuses what is not positive. */
    static Duration seconds(String text) {
        double value = Double.parseDouble(text);
        if (!(value > 0) || value > Long.MAX_VALUE / 1e9) {
            throw new IllegalArgumentException(text);
        }
        return Duration.ofNanos(Math.max(1, (long) (value * 1e9)));
    }

    /** A number of megabytes, a positive whole number, in bytes. */
    static long megabytes(String text) {
        long value = Long.parseLong(text);
        if (value <= 0 || value > Long.MAX_VALUE >> 20) {
            throw new IllegalArgumentException(text);
        }
        return value << 20;
    }

    /**
     * The text of a script file for --safe, in the given encoding (null: the system's); null
     * after a message on standard error when it cannot be read.
     */
    private static String readScript(String file, String encoding, PrintStream err) {
        try {
            return Files.readString(Path.of(file), encoding == null ? consoleCharset() : Charset.forName(encoding));
        } catch (IOException | RuntimeException e) {
            err.println("couldn't read file \"" + file + "\": " + e.getMessage());
            return null;
        }
    }

    /**
     * The script that gives a sandbox argv0, argv, argc and tcl_interactive as tclsh sets them
     * for a script file.
     */
    private static String argumentsScript(List<String> rest) {
        List<String> argv = rest.subList(1, rest.size());
        return NativeTclParser.mergeList("set", "argv0", rest.get(0)) + "\n"
                + NativeTclParser.mergeList("set", "argv", NativeTclParser.mergeList(argv)) + "\n"
                + NativeTclParser.mergeList("set", "argc", String.valueOf(argv.size())) + "\n"
                + "set tcl_interactive 0";
    }

    /**
     * Runs a script file in an isolated sandbox, a worker process, with the given limits and
     * memory limit (0: the default); returns the exit status: 0, 1 with the stack trace for an
     * uncaught error or with the reason when the worker cannot start, 3 with a one-line message
     * for a limit or the worker's death. What the script writes to its stdout and stderr is
     * written to the shell's, piece by piece as it comes, without a bound of its own: a reader
     * that takes it slowly slows the script down.
     */
    private int startIsolated(List<String> rest, String script, Limits limits, long memoryLimit,
            boolean weakerWalls) {
        // One sandbox, then the end: no spare workers, which would cost their starts and hold
        // the JVM's exit up (unless the JVM was started with a number of its own).
        if (System.getProperty(SPARES_PROPERTY) == null) {
            System.setProperty(SPARES_PROPERTY, "0");
        }
        // The shell reports a worker's death in its own one line; the sandbox's log of it would
        // be more lines on the same standard error.
        isolationLog = Logger.getLogger(ISOLATION_LOGGER);
        isolationLog.setLevel(Level.OFF);
        Forward stdout = new Forward(out);
        Forward stderr = new Forward(err);
        IsolationOptions options = IsolationOptions.defaults()
                .output(stdout)
                .errorOutput(stderr)
                .outputLimit(Long.MAX_VALUE);
        if (memoryLimit != 0) {
            options = options.memoryLimit(memoryLimit);
        }
        if (weakerWalls) {
            options = options.acceptWeakerWalls(true);
        }
        TclResult r;
        try (IsolatedSandbox box = new IsolatedSandbox(options)) {
            stdout.box = box;
            stderr.box = box;
            box.evalOrThrow(argumentsScript(rest));
            r = box.eval(script, limits);
        } catch (TclCancelledException e) {
            if (writeFailed(stdout, stderr)) {
                return 1;
            }
            out.flush();
            err.println("tcl-shell: " + firstLine(e.getMessage()));
            return 3;
        } catch (IllegalStateException e) {
            // No worker program, or one that refuses to start (its walls): the reason.
            out.flush();
            err.println("tcl-shell: the sandbox cannot start: " + firstLine(e.getMessage()));
            return 1;
        } catch (IllegalArgumentException e) {
            // A script longer than the worker takes.
            err.println("tcl-shell: " + firstLine(e.getMessage()));
            return 1;
        }
        return writeFailed(stdout, stderr) ? 1 : reportResult(r);
    }

    /**
     * Whether the script's output could not be written (the reader of a pipe gone), which ends
     * it as an error, as tclsh's failing puts does; says so on standard error.
     */
    private boolean writeFailed(Forward stdout, Forward stderr) {
        String failed = stdout.failed ? "stdout" : stderr.failed ? "stderr" : null;
        if (failed != null) {
            err.println("error writing \"" + failed + "\"");
        }
        return failed != null;
    }

    /** The system property that says how many spare workers the isolated sandboxes keep. */
    static final String SPARES_PROPERTY = "korval.tcl.sandboxSpares";

    /** The logger through which the isolated sandbox reports its workers' deaths. */
    static final String ISOLATION_LOGGER = "com.korval.tcl.isolation";

    /** That logger, silenced: held, since the logging keeps loggers only weakly. */
    private static Logger isolationLog;

    /**
     * Writes what the isolated sandbox's script writes to one of its standard channels to the
     * shell's, at once (the stream is flushed after each piece, so that the two streams come in
     * the script's order). When a write fails (the reader of a pipe is gone) the script is
     * stopped, where it would otherwise go on writing into nothing.
     */
    private static final class Forward implements Consumer<String> {
        private final PrintStream stream;
        volatile IsolatedSandbox box;
        volatile boolean failed;

        Forward(PrintStream stream) {
            this.stream = stream;
        }

        @Override
        public void accept(String text) {
            if (failed) {
                return;
            }
            stream.print(text);
            stream.flush();
            if (stream.checkError()) {
                failed = true;
                IsolatedSandbox b = box;
                if (b != null) {
                    b.cancel();
                }
            }
        }
    }

    /** The first line of a message, so that the shell's report of a stop is one line. */
    static String firstLine(String message) {
        if (message == null) {
            return "stopped";
        }
        int end = message.indexOf('\n');
        return end < 0 ? message : message.substring(0, end);
    }

    /** Prints an uncaught error's stack trace; the exit status of a script's result. */
    private int reportResult(TclResult r) {
        if (r.isError()) {
            out.flush();
            err.println(r.errorInfo() != null ? r.errorInfo() : r.result());
            return 1;
        }
        return 0;
    }

    /**
     * Runs a script file in a sandbox inside the shell's process (--in-process) with the given
     * limits; returns the exit status: 0, 1 with the stack trace for an uncaught error, 3 with
     * a one-line message for a limit.
     */
    private int startInProcess(List<String> rest, String script, Limits limits) {
        // The sandbox writes to Tcl's own standard output and error, shared with it; as in
        // setUp, the system encoding is set before anything makes those channels. The host needs
        // no script library of its own.
        InterpreterOptions bare = new InterpreterOptions().initScriptLibrary(false);
        try (NativeTclWrapper host = new NativeTclWrapper(bare)) {
            setSystemEncoding(host);
            return runSafe(host, rest, script, limits);
        }
    }

    private int runSafe(NativeTclWrapper host, List<String> rest, String script, Limits limits) {
        try (Sandbox box = new Sandbox(host, limits)) {
            box.shareChannel("stdout");
            box.shareChannel("stderr");
            box.evalOrThrow(argumentsScript(rest));
            TclResult r = box.eval(script);
            if (r.isError()) {
                host.eval("::tcl::chan::flush stdout");
            }
            return reportResult(r);
        } catch (TclCancelledException e) {
            host.eval("::tcl::chan::flush stdout");
            err.println("tcl-shell: " + firstLine(e.getMessage()));
            return 3;
        }
    }

    /**
     * Sets Tcl's system encoding from the environment as tclsh does: the locale's character set,
     * else what Tcl reads in LC_ALL, LC_CTYPE and LANG, else Tcl's default.
     */
    private static void setSystemEncoding(NativeTclWrapper interp) {
        interp.eval(NativeTclParser.mergeList("encoding", "system", interp.encodingFromEnvironment()));
    }

    private void setUp(List<String> rest, boolean fromStdin, boolean interactive, boolean trace, Path launcher) {
        // Before anything makes the standard channels, which take the system encoding.
        setSystemEncoding(tcl);
        List<String> argv = fromStdin ? rest : rest.subList(1, rest.size());
        // Without a script, tclsh's argv0 is the program that runs it.
        tcl.setVar("argv0", !fromStdin ? rest.get(0) : launcher != null ? launcher.toString() : "tcl-shell");
        tcl.setVar("argv", NativeTclParser.mergeList(argv));
        tcl.setVar("argc", String.valueOf(argv.size()));
        tcl.setVar("tcl_interactive", interactive ? "1" : "0");
        if (trace) {
            tcl.installTrace(0, false, new Tracer());
        }
    }

    /**
     * Evaluates one of the shell's own commands, its words quoted, leaving the interpreter's
     * result as it was. The commands are named in the ::tcl namespace, where Tcl keeps its
     * channel and info commands apart from the global names a script may redefine. The words
     * reach Tcl as a list in a variable, expanded: never parsed as a script, so that a text of
     * any nesting (an error's stack trace of deeply nested brackets, say) is printed as it is.
     */
    private TclResult own(String... words) {
        boolean outer = inOwnCommand;
        inOwnCommand = true;
        try {
            tcl.setVar(OWN_WORDS, NativeTclParser.mergeList(words));
            return tcl.eval("{*}$" + OWN_WORDS, NativeTclWrapper.EVAL_PRESERVE_STATE);
        } finally {
            inOwnCommand = outer;
        }
    }

    /** The variable through which {@link #own} hands its words to Tcl. */
    private static final String OWN_WORDS = "::tcl::shellWords";

    /** Writes a line to Tcl's standard error, as tclsh reports errors; quiet when it is closed. */
    private void printError(String text) {
        own("::tcl::chan::puts", "stderr", text);
    }

    /**
     * Prints each traced command on Java's standard error, after flushing Tcl's standard output
     * so that the two come in order where they meet.
     */
    private final class Tracer implements TclTraceListener {
        @Override
        public void command(int level, String command, String[] words) {
            if (inOwnCommand) {
                return;
            }
            own("::tcl::chan::flush", "stdout");
            err.println("trace " + level + ": " + command);
        }
    }

    /**
     * Prepares the end as tclsh's exit ends: that flushes the channels without closing them, so
     * they write no end-of-file character, and does not wait for the processes of command
     * pipelines. Closing the interpreter next flushes and closes them:
     * their end-of-file characters are cleared first, and a channel writes one only on a close
     * that the script itself made.
     */
    private void finish() {
        TclResult names = own("::tcl::chan::names");
        if (!names.isOk()) {
            return;
        }
        for (String name : names.result().split(" ")) {
            if (name.isEmpty()) {
                continue;
            }
            own("::fconfigure", name, "-eofchar", "");
            dropPendingIfNonBlocking(name);
            // tclsh's exit flushes a command pipeline and leaves its processes running, where
            // closing it would wait for them: flushed, a non-blocking close leaves them too.
            if (!own("::pid", name).result().isEmpty()) {
                own("::tcl::chan::flush", name);
                own("::fconfigure", name, "-blocking", "0");
                own("::tcl::chan::close", name);
            }
        }
    }

    /**
     * Leaves a non-blocking channel's pending output to be dropped at the end, as tclsh's exit
     * drops it: there Tcl writes what the channel takes at once and discards the rest, where the
     * end of a thread (the shell's) writes it all, waiting for the reader (TIP 398). A transform
     * pushed here passes its writes down unchanged; once the interpreter is gone, a write through
     * it fails, and Tcl then discards the output queued. Blocking channels are left alone: their
     * output is written at the end, as tclsh writes it.
     */
    private void dropPendingIfNonBlocking(String name) {
        if ("0".equals(own("::fconfigure", name, "-blocking").result())
                && !"0".equals(own("::tcl::chan::pending", "output", name).result())) {
            own("::tcl::chan::push", name, PASS_DOWN);
        }
    }

    /** A channel transform that passes what is read and written unchanged. */
    static final String PASS_DOWN = "::apply {{method channel args} {"
            + "switch -- $method initialize {return {initialize finalize read write}}"
            + " read - write {return [lindex $args 0]}}}";

    /**
     * Runs a script file as tclsh does, through Tcl's own evaluation of a file: its text is
     * evaluated command by command (so that loops at its top level report their bodies in an
     * error's stack trace), {@code info script} names the file and {@code info frame} gives its
     * commands as the file's lines. Returns the exit status.
     */
    private int runScript(String file, String encoding) {
        try {
            TclResult r = tcl.evalFile(file, encoding);
            if (r.isError()) {
                printError(r.errorInfo() != null ? r.errorInfo() : r.result());
                return 1;
            }
            return 0;
        } catch (TclExitException e) {
            return e.status();
        }
    }

    /**
     * Reads commands from Tcl's standard input as tclsh does: line by line, each command
     * evaluated once it is complete (recorded in the history and evaluated at the global level,
     * compiled, as tclsh evaluates it), an incomplete one at the end of input dropped. While
     * {@code tcl_interactive} is true (at first: when standard input is a terminal) it prompts
     * and prints results; errors print their message on standard error either way. As in
     * tclsh, {@code tcl_interactive} is a boolean that the loop reads after each command: a
     * script may turn the prompt on or off, and setting it to another value fails. Input that
     * cannot be read ends the loop as its end does.
     */
    private int readLoop(boolean interactive) {
        StringBuilder pending = new StringBuilder();
        tcl.eval(LINK_INTERACTIVE, NativeTclWrapper.EVAL_PRESERVE_STATE);
        try {
            while (true) {
                // A script that closed standard input ends the loop, with no prompt after.
                if (own("::tcl::chan::names", "stdin").result().isEmpty()) {
                    return 0;
                }
                if (interactive) {
                    prompt(pending.length() == 0);
                }
                TclResult line = own("::tcl::chan::gets", "stdin");
                if (line.isError() || line.result().isEmpty()
                        && "1".equals(own("::tcl::chan::eof", "stdin").result())) {
                    return 0;
                }
                pending.append(line.result()).append('\n');
                if (!"1".equals(own("::tcl::info::complete", pending.toString()).result())) {
                    continue;
                }
                String script = pending.substring(0, pending.length() - 1);
                pending.setLength(0);
                TclResult r = tcl.recordAndEval(script);
                interactive = interactiveNow(interactive);
                if (r.code() != NativeTclWrapper.TCL_OK) {
                    printError(r.result());
                } else if (interactive && !r.result().isEmpty()) {
                    own("::tcl::chan::puts", "stdout", r.result());
                }
            }
        } catch (TclExitException e) {
            return e.status();
        }
    }

    /**
     * Keeps tcl_interactive a boolean as tclsh's link to its loop does: a write of another value
     * fails with tclsh's message ("can't set ...: variable must have boolean value") and leaves
     * the value before.
     */
    static final String LINK_INTERACTIVE = String.join("\n",
            "set ::tcl::shellInteractive $::tcl_interactive",
            "::trace add variable ::tcl_interactive write {::apply {args {",
            "    if {[::string is boolean -strict $::tcl_interactive]} {",
            "        set ::tcl::shellInteractive $::tcl_interactive",
            "    } else {",
            "        set ::tcl_interactive $::tcl::shellInteractive",
            "        return -code error {variable must have boolean value}",
            "    }",
            "}}}");

    /** Whether tcl_interactive is true now; was, when it cannot be read. */
    private boolean interactiveNow(boolean was) {
        TclResult now = own("::tcl::mathfunc::bool", String.valueOf(tcl.getVar("::tcl_interactive")));
        return now.isOk() ? "1".equals(now.result()) : was;
    }

    /**
     * Prints the prompt as tclsh does: the script in tcl_prompt1 or tcl_prompt2, evaluated at the
     * global level, or "% ". A failing script's error is printed, and its stack trace ends as
     * tclsh's does.
     */
    private void prompt(boolean first) {
        String script = tcl.getVar("::" + (first ? "tcl_prompt1" : "tcl_prompt2"));
        boolean printed = false;
        if (script != null) {
            TclResult r = tcl.eval(script);
            printed = r.code() == NativeTclWrapper.TCL_OK;
            if (!printed) {
                own("::append", "::errorInfo", "\n    (script that generates prompt)");
                printError(r.result());
            }
        }
        if (!printed && first) {
            own("::tcl::chan::puts", "-nonewline", "stdout", "% ");
        }
        own("::tcl::chan::flush", "stdout");
    }
}
