package com.korval.tcl.shell;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The shell's sandbox: --safe and its limits, as a user runs them; and --java's bounds. */
class SafeShellTest {
    @TempDir
    Path dir;

    /**
     * Each case: the options, the script, the exit status, standard output, and a text that
     * standard error holds, or is when it ends in a newline (a limit's one line); \\n is a newline.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', quoteCharacter = '\'', value = {
        "--safe | puts \"$argc $argv\"; puts stderr e | 0 | 2 a b\\n | e",
        "--safe --time-limit 0.2 | puts started; while 1 {catch {while 1 {}}} | 3 | started\\n"
            + " | tcl-shell: time limit exceeded\\n",
        "--safe --command-limit 10000 | proc f {} {catch f; catch f}; f | 3 | | "
            + "tcl-shell: command count limit exceeded\\n",
        "--safe --time-limit 30 --command-limit 1000000 | puts [expr {6 * 7}] | 0 | 42\\n | ",
        "--safe | open /etc/passwd | 1 | | invalid command name \"open\"",
        "--safe | exit 0 | 1 | | invalid command name \"exit\"",
        "--safe | exec true | 1 | | invalid command name \"exec\"",
        "--safe | interp create x; interp invokehidden x exit | 1 | | invalid command name \"interp\"",
        "--time-limit 1 | puts hi | 2 | | need --safe",
        "--safe --time-limit 0 | puts hi | 2 | | needs a positive number",
        "--safe --command-limit x | puts hi | 2 | | needs a positive number",
        "--safe --java java.util | puts hi | 2 | | --safe and --java cannot be used together"})
    void scriptsRunInTheSandbox(String options, String script, int status, String out, String err)
            throws Exception {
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
        assertTrue(!o.err().contains("korval"), "the host's frames show: " + o.err());
    }

    @Test
    void helpListsTheSandboxOptions() throws Exception {
        ShellTest.Outcome o = ShellTest.run(ShellTest.shell("--help"), dir, null);
        for (String word : List.of("--safe", "--time-limit SECONDS", "--command-limit N", "status 3",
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
