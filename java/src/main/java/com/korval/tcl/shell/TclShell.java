package com.korval.tcl.shell;

import com.korval.tcl.interpreter.Limits;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.Sandbox;
import com.korval.tcl.interpreter.TclCancelledException;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.TclExitException;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * A Tcl shell on the JVM: the interpreter is hosted in Java through the bridge and behaves as
 * {@code tclsh} does for scripts, standard input and the interactive prompt.
 */
public final class TclShell {
    static final String USAGE = String.join("\n",
            "usage: tcl-shell [--trace] [-encoding NAME] [SCRIPT [ARG ...]]",
            "       tcl-shell [--trace] - [ARG ...]",
            "       tcl-shell --safe [--time-limit SECONDS] [--command-limit N] SCRIPT [ARG ...]",
            "       tcl-shell --parse FILE",
            "       tcl-shell --help",
            "",
            "Runs Tcl 8.6 inside the JVM, through the native bridge, as tclsh runs it.",
            "",
            "  SCRIPT [ARG ...]  run the script file with argv0, argv and argc set as tclsh sets",
            "                    them; the exit status is the script's (exit N), or 1 with the",
            "                    error's stack trace on standard error for an uncaught error",
            "  - [ARG ...]       read the script from standard input",
            "  (nothing)         an interactive prompt (%) when standard input is a terminal,",
            "                    else the script on standard input; end of input leaves",
            "  -encoding NAME    the encoding of the script file (default: the system's)",
            "  --trace           print every executed command with its nesting level to",
            "                    standard error",
            "  --safe            run the script in a sandbox: Tcl's safe interpreter, with",
            "                    standard output and error but no files, sockets, exec,",
            "                    environment, load or exit",
            "  --time-limit SECONDS   with --safe: stop the script after that much time",
            "  --command-limit N      with --safe: stop the script after N Tcl commands",
            "                    (a limit ends the script with a one-line message on",
            "                    standard error and exit status 3)",
            "  --parse FILE      print Tcl's parse of FILE as JSON: commands, words and tokens",
            "                    with their type names, byte and char offsets and nesting",
            "  --help            this text",
            "",
            "Tcl's script library is initialised (package require, clock, the auto-loader), and",
            "the event loop works as in tclsh: after, vwait, update and file events.",
            "");

    static final String TERMINAL_PROPERTY = "korval.shell.stdinIsTerminal";

    private final PrintStream out;
    private final PrintStream err;
    private final boolean flushEachWrite;
    /** The command by which the shell runs a script file, which the trace leaves out. */
    private String ownCommand;

    private TclShell(PrintStream out, PrintStream err, boolean flushEachWrite) {
        this.out = out;
        this.err = err;
        this.flushEachWrite = flushEachWrite;
    }

    public static void main(String[] args) {
        Charset charset = consoleCharset();
        PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), false, charset);
        PrintStream err = new PrintStream(new FileOutputStream(FileDescriptor.err), true, charset);
        int[] status = {1};
        // The shell's interpreter and parser run on a thread with the stack tclsh's main
        // thread has, so that scripts nest as deep as they do under tclsh.
        Thread shell = new Thread(null, () -> {
            try {
                status[0] = run(Arrays.asList(args), out, err);
            } finally {
                out.flush();
                err.flush();
            }
        }, "tcl-shell", SHELL_STACK_BYTES);
        shell.start();
        try {
            shell.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        System.exit(status[0]);
    }

    /** The stack of the shell's thread: that of tclsh's main thread here (8 MB). */
    private static final long SHELL_STACK_BYTES = 8L << 20;

    private static Charset consoleCharset() {
        String name = System.getProperty("native.encoding");
        try {
            return name == null ? Charset.defaultCharset() : Charset.forName(name);
        } catch (RuntimeException e) {
            return Charset.defaultCharset();
        }
    }

    /**
     * Whether standard input is a terminal. The launcher script knows and says so in the
     * system property {@value #TERMINAL_PROPERTY}; without it, the JVM's console (which also
     * needs standard output to be a terminal) decides.
     */
    private static boolean stdinIsTerminal() {
        String said = System.getProperty(TERMINAL_PROPERTY);
        return said != null ? said.equals("1") : System.console() != null;
    }

    /** Runs the shell with the given arguments and returns its exit status. */
    static int run(List<String> args, PrintStream out, PrintStream err) {
        List<String> rest = new ArrayList<>(args);
        boolean trace = false;
        String encoding = null;
        boolean safe = false;
        boolean limited = false;
        Limits limits = Limits.none();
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
            } else if (a.equals("--safe")) {
                safe = true;
                rest.remove(0);
            } else if ((a.equals("--time-limit") || a.equals("--command-limit")) && rest.size() >= 2) {
                try {
                    limits = a.equals("--time-limit") ? limits.time(seconds(rest.get(1)))
                            : limits.commands(Long.parseLong(rest.get(1)));
                } catch (IllegalArgumentException e) {
                    err.println("tcl-shell: " + a + " needs a positive number, not \"" + rest.get(1) + "\"");
                    return 2;
                }
                limited = true;
                rest.subList(0, 2).clear();
            } else if (a.equals("-encoding") && rest.size() >= 3) {
                encoding = rest.get(1);
                rest.subList(0, 2).clear();
            } else {
                break;
            }
        }
        boolean fromStdin = rest.isEmpty() || rest.get(0).equals("-");
        if (safe && fromStdin || !safe && limited) {
            err.println("tcl-shell: " + (safe ? "--safe needs a script file"
                    : "--time-limit and --command-limit need --safe"));
            err.print(USAGE);
            return 2;
        }
        if (safe) {
            return new TclShell(out, err, false).startSafe(rest, encoding, limits);
        }
        boolean interactive = rest.isEmpty() && stdinIsTerminal();
        TclShell shell = new TclShell(out, err, interactive);
        return shell.start(rest, fromStdin, interactive, encoding, trace);
    }

    private int start(List<String> rest, boolean fromStdin, boolean interactive, String encoding,
            boolean trace) {
        try (NativeTclWrapper tcl = new NativeTclWrapper(
                new NativeTclWrapper.Options().initScriptLibrary(true))) {
            setUp(tcl, rest, fromStdin, interactive, trace);
            if (fromStdin) {
                return readLoop(tcl, interactive);
            }
            return runScript(tcl, rest.get(0), encoding);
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

    /**
     * Runs a script file in a sandbox with the given limits; returns the exit status: 0, 1
     * with the stack trace for an uncaught error, 3 with a one-line message for a limit.
     */
    private int startSafe(List<String> rest, String encoding, Limits limits) {
        String script;
        try {
            script = Files.readString(Path.of(rest.get(0)),
                    encoding == null ? consoleCharset() : Charset.forName(encoding));
        } catch (IOException | RuntimeException e) {
            err.println("couldn't read file \"" + rest.get(0) + "\": " + e.getMessage());
            return 1;
        }
        try (NativeTclWrapper tcl = new NativeTclWrapper();
                Sandbox box = new Sandbox(tcl, limits)) {
            tcl.redirectStandardOutput(this::writeOut);
            tcl.redirectStandardError(this::writeErr);
            box.shareChannel("stdout");
            box.shareChannel("stderr");
            List<String> argv = rest.subList(1, rest.size());
            box.evalOrThrow(NativeTclParser.mergeList("set", "argv0", rest.get(0)) + "\n"
                    + NativeTclParser.mergeList("set", "argv", NativeTclParser.mergeList(argv)) + "\n"
                    + NativeTclParser.mergeList("set", "argc", String.valueOf(argv.size())) + "\n"
                    + "set tcl_interactive 0");
            TclResult r = box.eval(script);
            if (r.isError()) {
                err.println(r.errorInfo() != null ? r.errorInfo() : r.result());
                return 1;
            }
            return 0;
        } catch (TclCancelledException e) {
            out.flush();
            err.println("tcl-shell: " + e.getMessage());
            return 3;
        }
    }

    private void setUp(NativeTclWrapper tcl, List<String> rest, boolean fromStdin, boolean interactive,
            boolean trace) {
        if (StandardCharsets.UTF_8.equals(consoleCharset())) {
            tcl.evalOrThrow("encoding system utf-8");
        }
        tcl.redirectStandardOutput(this::writeOut);
        tcl.redirectStandardError(this::writeErr);
        List<String> argv = fromStdin ? rest.subList(Math.min(1, rest.size()), rest.size())
                : rest.subList(1, rest.size());
        tcl.setVar("argv0", fromStdin ? "tcl-shell" : rest.get(0));
        tcl.setVar("argv", NativeTclParser.mergeList(argv));
        tcl.setVar("argc", String.valueOf(argv.size()));
        tcl.setVar("tcl_interactive", interactive ? "1" : "0");
        if (trace) {
            tcl.installTrace(0, false, this::traced);
        }
    }

    /**
     * Prints a traced command. A script file runs inside the shell's own {@code source}
     * command: that one is left out and the levels count from the script's own top level.
     */
    private void traced(int level, String command, String[] words) {
        int shift = ownCommand == null ? 0 : 1;
        if (level <= shift) {
            return;
        }
        out.flush();
        err.println("trace " + (level - shift) + ": " + command);
    }

    private void writeOut(String text) {
        out.print(text);
        if (flushEachWrite) {
            out.flush();
        }
    }

    private void writeErr(String text) {
        out.flush();
        err.print(text);
        err.flush();
    }

    /** Runs a script file as tclsh does; returns the exit status. */
    private int runScript(NativeTclWrapper tcl, String file, String encoding) {
        String command = encoding == null ? NativeTclParser.mergeList("source", file)
                : NativeTclParser.mergeList("source", "-encoding", encoding, file);
        ownCommand = command;
        try {
            TclResult r = tcl.eval(command);
            if (r.isError()) {
                err.println(withoutOwnFrame(r.errorInfo(), command));
                return 1;
            }
            return 0;
        } catch (TclExitException e) {
            return e.status();
        }
    }

    /**
     * The error's stack trace without the last frame, which is the shell's own call of
     * {@code source}: tclsh reports the script's frames only.
     */
    static String withoutOwnFrame(String errorInfo, String command) {
        if (errorInfo == null) {
            return "";
        }
        for (String how : new String[] {"invoked from within", "while executing"}) {
            String frame = "\n    " + how + "\n\"" + command + "\"";
            if (errorInfo.endsWith(frame)) {
                return errorInfo.substring(0, errorInfo.length() - frame.length());
            }
        }
        return errorInfo;
    }

    /**
     * Reads commands from standard input through Tcl's own stdin channel, evaluating each once
     * it is complete. At a terminal it prompts and prints results; errors print their message
     * on standard error either way.
     */
    private int readLoop(NativeTclWrapper tcl, boolean interactive) {
        StringBuilder pending = new StringBuilder();
        try {
            while (true) {
                if (interactive) {
                    prompt(tcl, pending.length() == 0);
                }
                TclResult line = tcl.eval("gets stdin");
                if (line.isError()) {
                    err.println(line.result());
                    return 1;
                }
                boolean eof = line.result().isEmpty() && "1".equals(tcl.eval("eof stdin").result());
                if (eof && pending.length() == 0) {
                    return 0;
                }
                pending.append(line.result());
                if (!eof) {
                    pending.append('\n');
                }
                String script = pending.toString();
                if (!eof && !"1".equals(tcl.eval(NativeTclParser.mergeList("info", "complete", script)).result())) {
                    continue;
                }
                pending.setLength(0);
                TclResult r = tcl.eval(script);
                if (r.code() != NativeTclWrapper.TCL_OK) {
                    writeErr(r.result() + "\n");
                } else if (interactive && !r.result().isEmpty()) {
                    writeOut(r.result() + "\n");
                }
                if (eof) {
                    return 0;
                }
            }
        } catch (TclExitException e) {
            return e.status();
        }
    }

    private void prompt(NativeTclWrapper tcl, boolean first) {
        String var = first ? "tcl_prompt1" : "tcl_prompt2";
        if ("1".equals(tcl.eval(NativeTclParser.mergeList("info", "exists", var)).result())) {
            TclResult r = tcl.eval("eval $::" + var);
            if (r.isError()) {
                writeErr(r.result() + "\n");
            }
        } else if (first) {
            writeOut("% ");
        }
        out.flush();
    }
}
