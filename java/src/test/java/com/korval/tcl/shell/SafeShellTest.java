package com.korval.tcl.shell;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Optional;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The shell's sandboxes: --safe (a worker process) and --safe --in-process, their limits and
 * exit statuses, as a user runs them; and --java's bounds.
 */
class SafeShellTest {
    @TempDir
    Path dir;

    /** Whether workers run without their address-space limit (the sanitizer build's tests). */
    static final boolean NO_ADDRESS_LIMIT = Boolean.getBoolean("korval.tcl.workerNoAddressLimit");

    /**
     * Each case: the options, the script, the exit status, standard output, and a text that
     * standard error holds, or is when it ends in a newline; \\n is a newline. A stop (status
     * 3) is always one line on standard error, "tcl-shell: " and what stopped the script.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', quoteCharacter = '\'', value = {
        // In a worker process (the isolated sandbox).
        "--safe | puts \"$argc $argv\"; puts stderr e | 0 | 2 a b\\n | e\\n",
        "--safe | puts -nonewline a; puts stderr b; puts c | 0 | ac\\n | b\\n",
        // (On a loaded machine the worker may miss the grace and be killed: the line says so.)
        "--safe --time-limit 0.2 | puts started; while 1 {catch {while 1 {}}} | 3 | started\\n"
            + " | tcl-shell: time limit exceeded",
        "--safe --command-limit 10000 | proc f {} {catch f; catch f}; f | 3 | | "
            + "tcl-shell: command count limit exceeded\\n",
        "--safe --time-limit 30 --command-limit 1000000 | puts [expr {6 * 7}] | 0 | 42\\n | ",
        // One C command that ignores Tcl's cancellation: the worker is killed after the grace.
        "--safe --time-limit 0.5 | regexp {^(.*)(.*)(.*)(.*)(.*)(.*)\\6\\5\\4\\3\\2\\1$} [string repeat a 90]"
            + " | 3 | | time limit",
        "--safe --memory-limit 64 --time-limit 20 | set a x; while 1 {append a $a} | 3 | | memory",
        "--safe | open /etc/passwd | 1 | | invalid command name \"open\"",
        "--safe | exit 0 | 1 | | invalid command name \"exit\"",
        "--safe | exec true | 1 | | invalid command name \"exec\"",
        "--safe | interp create x; interp invokehidden x exit | 1 | | invalid command name \"interp\"",
        "--safe | java new java.util.Timer | 1 | | invalid command name \"java\"",
        "--safe | gets stdin | 1 | | can not find channel named \"stdin\"",
        "--safe | puts [lsort [info globals]] | 0 | argc argv argv0 tcl_interactive tcl_patchLevel"
            + " tcl_platform tcl_version\\n | ",
        // In the shell's process, by the explicit option.
        "--safe --in-process | puts \"$argc $argv\"; puts stderr e | 0 | 2 a b\\n | e\\n",
        "--safe --in-process --time-limit 0.2 | puts started; while 1 {catch {while 1 {}}} | 3 | started\\n"
            + " | tcl-shell: time limit exceeded\\n",
        "--safe --in-process --command-limit 10000 | proc f {} {catch f; catch f}; f | 3 | | "
            + "tcl-shell: command count limit exceeded\\n",
        "--safe --in-process | open /etc/passwd | 1 | | invalid command name \"open\"",
        "--safe --in-process | puts [lsort [info globals]] | 0 | argc argv argv0 tcl_interactive"
            + " tcl_patchLevel tcl_platform tcl_version\\n | ",
        // Options used wrongly.
        "--time-limit 1 | puts hi | 2 | | tcl-shell: --time-limit needs --safe",
        "--memory-limit 64 | puts hi | 2 | | tcl-shell: --memory-limit needs --safe",
        "--in-process | puts hi | 2 | | tcl-shell: --in-process needs --safe",
        "--safe --time-limit 0 | puts hi | 2 | | needs a positive number",
        "--safe --command-limit x | puts hi | 2 | | needs a positive number",
        "--safe --memory-limit 0 | puts hi | 2 | | needs a positive number",
        "--safe --memory-limit 8 | puts hi | 2 | | tcl-shell: --memory-limit needs at least 16 (MB), not \"8\"",
        "--safe --in-process --memory-limit 64 | puts hi | 2 | | --in-process cannot be used with --memory-limit",
        "--safe --java java.util | puts hi | 2 | | --safe and --java cannot be used together"})
    void scriptsRunInTheSandbox(String options, String script, int status, String out, String err)
            throws Exception {
        assumeFalse(options.contains("--memory-limit ") && status == 3 && NO_ADDRESS_LIMIT,
                "this build's workers have no address limit (the sanitizer's)");
        Path file = dir.resolve("script.tcl");
        Files.writeString(file, script.strip() + "\n");
        List<String> args = new ArrayList<>(Arrays.asList(options.strip().split(" ")));
        args.addAll(List.of(file.toString(), "a", "b"));
        ShellTest.Outcome o = ShellTest.run(ShellTest.shell(args.toArray(new String[0])), dir, null);
        assertEquals(status, o.status(), o.err());
        assertEquals(out == null ? "" : out.replace("\\n", "\n"), o.out());
        String expected = err == null ? "" : err.replace("\\n", "\n");
        if (expected.endsWith("\n")) {
            assertEquals(expected, o.err());
        } else {
            assertTrue(o.err().contains(expected), o.err());
        }
        if (status == 3) {
            assertTrue(o.err().matches("tcl-shell: [^\n]+\n"), "one line: " + o.err());
        }
        assertTrue(!o.err().contains("korval"), "the host's frames show: " + o.err());
    }

    /**
     * The worker killed from outside while the script runs: one line and status 3; and no worker
     * is left when the shell has ended (neither the script's nor a spare of the pool).
     */
    @Test
    void aWorkersDeathEndsTheShellWithStatusThree() throws Exception {
        Process shell = safeShell("puts ready; flush stdout; while 1 {}");
        try (BufferedReader out = new BufferedReader(new InputStreamReader(shell.getInputStream(), UTF_8))) {
            assertEquals("ready", out.readLine());
            List<ProcessHandle> workers = workersStartedBy(shell.pid()).stream()
                    .map(w -> ProcessHandle.of(Long.parseLong(w.split(" ")[0])))
                    .flatMap(Optional::stream).collect(Collectors.toList());
            assertFalse(workers.isEmpty(), "the shell has a worker");
            workers.forEach(ProcessHandle::destroyForcibly);
            assertTrue(shell.waitFor(30, TimeUnit.SECONDS), "the shell ended");
            String err = new String(shell.getErrorStream().readAllBytes(), UTF_8);
            assertEquals(3, shell.exitValue(), err);
            assertTrue(err.matches("tcl-shell: [^\n]+\n"), "one line: " + err);
            for (ProcessHandle w : workers) {
                assertTrue(w.onExit().get(10, TimeUnit.SECONDS) != null && !w.isAlive());
            }
            // Spares the pool started later die with the shell's JVM, a moment after it.
            List<String> left = workersStartedBy(shell.pid());
            for (int i = 0; i < 50 && !left.isEmpty(); i++) {
                Thread.sleep(20);
                left = workersStartedBy(shell.pid());
            }
            assertEquals(List.of(), left, "workers of the shell left");
        } finally {
            shell.destroyForcibly();
        }
    }

    /**
     * A reader that goes away (a pipe to head, say) stops the script, which would otherwise
     * write into nothing until its limit: status 1, as tclsh's failing puts gives.
     */
    @Test
    void aClosedStandardOutputStopsTheScript() throws Exception {
        Process shell = safeShell("while 1 {puts x}");
        try {
            InputStream out = shell.getInputStream();
            assertEquals('x', out.read());
            out.close();
            assertTrue(shell.waitFor(30, TimeUnit.SECONDS), "the shell ended");
            String err = new String(shell.getErrorStream().readAllBytes(), UTF_8);
            assertEquals(1, shell.exitValue(), err);
            assertEquals("error writing \"stdout\"\n", err);
        } finally {
            shell.destroyForcibly();
        }
    }

    /** A shell that runs the script with --safe and a time limit of a minute, started. */
    private Process safeShell(String script) throws Exception {
        Path file = dir.resolve("script.tcl");
        Files.writeString(file, script + "\n");
        return new ProcessBuilder(ShellTest.shell("--safe", "--time-limit", "60", file.toString()))
                .directory(dir.toFile()).start();
    }

    /**
     * The live worker processes started by the given process (their command line names it as
     * the parent), read from /proc: ProcessHandle's info of every process would have the JDK
     * warn under -Xcheck:jni about a process with many arguments.
     */
    static List<String> workersStartedBy(long pid) throws IOException {
        String wanted = "\0--parent-pid\0" + pid + "\0";
        List<String> found = new ArrayList<>();
        try (DirectoryStream<Path> procs = Files.newDirectoryStream(Path.of("/proc"), "[0-9]*")) {
            for (Path proc : procs) {
                String cmdline;
                try {
                    cmdline = Files.readString(proc.resolve("cmdline"), StandardCharsets.ISO_8859_1);
                } catch (IOException gone) {
                    continue;
                }
                if (cmdline.contains(wanted)) {
                    found.add(proc.getFileName() + " " + cmdline.replace('\0', ' ').strip());
                }
            }
        }
        return found;
    }

    @Test
    void helpListsTheSandboxOptions() throws Exception {
        ShellTest.Outcome o = ShellTest.run(ShellTest.shell("--help"), dir, null);
        for (String word : List.of("--safe", "--time-limit SECONDS", "--command-limit N", "status 3",
                "--memory-limit MB", "--in-process", "--accept-weaker-walls", "the death of its worker",
                "bounds the Java that scripts reach,\n                    not the Tcl", "not with --safe")) {
            assertTrue(o.out().contains(word), word);
        }
    }

    /** As tclsh, the shell ends when its script does, whatever threads its Java objects started. */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "java new java.util.Timer; puts made | 0",
        "java new java.util.Timer; puts made; exit 0 | 0",
        "java new java.util.Timer; puts made; exit 4 | 4"})
    void theShellEndsWithItsScript(String script, int status) throws Exception {
        Path file = dir.resolve("timer.tcl");
        Files.writeString(file, script + "\n");
        ShellTest.Outcome o = ShellTest.run(ShellTest.shell("--java", "java.util.Timer", file.toString()), dir, null);
        assertEquals(status, o.status(), o.err());
        assertEquals("made\n", o.out());
    }
}
