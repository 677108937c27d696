package com.korval.tcl.shell;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.TestSupport;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The shell as a user meets it: each case runs the same script under tclsh and under the shell
 * and compares standard output, standard error and the exit status.
 */
class ShellTest {

    /** What a process printed and how it ended. */
    record Outcome(String out, String err, int status) {}

    static Outcome run(List<String> command, Path dir, String input) throws IOException, InterruptedException {
        ProcessBuilder pb = new ProcessBuilder(command).directory(dir.toFile());
        String asan = System.getProperty("korval.test.asanRuntime", "");
        if (!asan.isEmpty() && command.get(0).equals(TestSupport.java())) {
            pb.environment().put("LD_PRELOAD", asan);
        }
        Process p = pb.start();
        CompletableFuture<byte[]> out = CompletableFuture.supplyAsync(() -> readAll(p.getInputStream()));
        CompletableFuture<byte[]> err = CompletableFuture.supplyAsync(() -> readAll(p.getErrorStream()));
        try (var stdin = p.getOutputStream()) {
            if (input != null) {
                stdin.write(input.getBytes(StandardCharsets.UTF_8));
            }
        }
        if (!p.waitFor(60, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new AssertionError("did not end: " + command);
        }
        return new Outcome(
                TestSupport.withoutSignalWarning(new String(out.join(), StandardCharsets.UTF_8)),
                new String(err.join(), StandardCharsets.UTF_8), p.exitValue());
    }

    private static byte[] readAll(java.io.InputStream in) {
        try {
            return in.readAllBytes();
        } catch (IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }

    static List<String> shell(String... args) {
        List<String> command = new ArrayList<>(List.of(TestSupport.java(), "-Xcheck:jni", "-jar",
                TestSupport.jar().toString()));
        command.addAll(List.of(args));
        return command;
    }

    static List<String> tclsh(String... args) {
        List<String> command = new ArrayList<>(List.of("tclsh"));
        command.addAll(List.of(args));
        return command;
    }

    static Path examples() {
        return TestSupport.sourceDir().resolve("examples");
    }

    static Path fixtures() {
        return TestSupport.sourceDir().resolve("java/src/test/tcl");
    }

    static void assertSameAsTclsh(Path dir, String input, String... args) throws Exception {
        Outcome expected = run(tclsh(args), dir, input);
        Outcome actual = run(shell(args), dir, input);
        assertFalse(TestSupport.JNI_PROBLEM.matcher(actual.out + actual.err).find(), actual.toString());
        assertEquals(expected.out, actual.out, "standard output");
        assertEquals(expected.err, actual.err, "standard error");
        assertEquals(expected.status, actual.status, "exit status");
    }

    @ParameterizedTest
    @CsvSource({"hello.tcl", "events.tcl", "errors.tcl", "unicode.tcl"})
    void examplesRunAsUnderTclsh(String script) throws Exception {
        assertSameAsTclsh(examples(), null, script);
    }

    @ParameterizedTest
    @CsvSource({"uncaught.tcl", "args.tcl", "eventloop.tcl", "exit-nested.tcl", "stdin-script.tcl",
        "vwait-forever.tcl"})
    void scriptsRunAsUnderTclsh(String script) throws Exception {
        assertSameAsTclsh(fixtures(), null, script, "one", "two words", "{braced}", "$dollar");
    }

    @Test
    void missingScriptFileFailsAsUnderTclsh() throws Exception {
        assertSameAsTclsh(fixtures(), null, "no-such-file.tcl");
    }

    @Test
    void scriptOnAPipeRunsCommandByCommand() throws Exception {
        String script = Files.readString(fixtures().resolve("stdin-script.tcl"));
        assertSameAsTclsh(fixtures(), script);
        Outcome dash = run(shell("-"), fixtures(), script);
        Outcome tclsh = run(tclsh(), fixtures(), script);
        assertEquals(tclsh.out, dash.out);
        assertEquals(tclsh.status, dash.status);
    }

    @Test
    void tcltestFileGivesTheSameTotals() throws Exception {
        Path dir = examples().resolve("tcltest");
        Outcome expected = run(tclsh("arith.test"), dir, null);
        Outcome actual = run(shell("arith.test"), dir, null);
        Pattern totals = Pattern.compile("Total\\s+\\d+\\s+Passed\\s+\\d+\\s+Skipped\\s+\\d+\\s+Failed\\s+\\d+");
        Matcher e = totals.matcher(expected.out);
        Matcher a = totals.matcher(actual.out);
        assertTrue(e.find(), expected.out);
        assertTrue(a.find(), actual.out + actual.err);
        assertEquals(e.group(), a.group());
        assertEquals(expected.out, actual.out);
        assertEquals(expected.status, actual.status);
    }

    /** The interactive prompt needs a terminal: util-linux's script(1) gives the shell one. */
    @Test
    void promptReadsMultiLineCommandsAndPrintsResultsAndErrors() throws Exception {
        String input = "set x 6\nexpr {$x * 7}\nproc twice {a} {\n  return $a$a\n}\ntwice ab\nnosuch\n";
        String command = String.join(" ", shell().stream().map(ShellTest::quote).toList());
        Outcome o = run(List.of("script", "-qec", command, "/dev/null"), fixtures(), input);
        String screen = o.out.replace("\r", "");
        assertTrue(screen.contains("% "), screen);
        assertTrue(screen.contains("% 42\n"), screen);
        assertTrue(screen.contains("% abab\n"), screen);
        assertTrue(screen.contains("invalid command name \"nosuch\""), screen);
        assertFalse(TestSupport.JNI_PROBLEM.matcher(screen).find(), screen);
        assertEquals(0, o.status, screen);
    }

    private static String quote(String word) {
        return "'" + word.replace("'", "'\\''") + "'";
    }

    @Test
    void parsePrintsTclsOwnViewAsJson() throws Exception {
        Path file = fixtures().resolve("args.tcl");
        Outcome o = run(shell("--parse", file.toString()), fixtures(), null);
        assertEquals(0, o.status, o.err);
        String source = Files.readString(file);
        int commands = new NativeTclParser().parseScript(source).commands().size();
        assertTrue(o.out.startsWith("{\"file\": "), o.out);
        assertTrue(o.out.contains("\"complete\": true"), o.out);
        assertEquals(commands, count(o.out, "\"numWords\": "));
        assertTrue(o.out.contains("{\"type\": \"SIMPLE_WORD\", \"start\": 54, "), o.out);
        assertTrue(o.out.contains("\"type\": \"VARIABLE\""), o.out);
        assertTrue(o.out.contains("\"type\": \"COMMAND\""), o.out);
    }

    @Test
    void parseOffsetsCountBytesAndChars() throws Exception {
        Path file = Files.createTempFile("parse", ".tcl");
        try {
            Files.writeString(file, "set é 日本\n");
            Outcome o = run(shell("--parse", file.toString()), fixtures(), null);
            assertTrue(o.out.contains("{\"type\": \"SIMPLE_WORD\", \"start\": 7, \"size\": 6, "
                    + "\"charStart\": 6, \"charEnd\": 8, \"text\": \"日本\""), o.out);
        } finally {
            Files.delete(file);
        }
    }

    /** tclsh parses 5000 nested brackets on its 8 MB main thread; so does the shell. */
    @Test
    void parseOfDeepNestingGivesTheWholeCommand() throws Exception {
        Path file = Files.createTempFile("deep", ".tcl");
        try {
            Files.writeString(file, "set x " + "[".repeat(5000) + "]".repeat(5000) + "\n");
            Outcome o = run(shell("--parse", file.toString()), fixtures(), null);
            assertEquals(0, o.status, o.err);
            assertTrue(o.out.startsWith("{\"file\": ") && o.out.contains("\"complete\": true"),
                    o.out.substring(0, Math.min(300, o.out.length())));
            assertTrue(o.out.contains("\"size\": 10007,"), o.err);
        } finally {
            Files.delete(file);
        }
    }

    private static int count(String text, String what) {
        int n = 0;
        for (int i = text.indexOf(what); i >= 0; i = text.indexOf(what, i + 1)) {
            n++;
        }
        return n;
    }

    @Test
    void traceReportsEveryCommandWithItsLevel() throws Exception {
        Path file = Files.createTempFile("trace", ".tcl");
        try {
            Files.writeString(file, "proc p {} { set y 2 }\nset x 1\np\n");
            Outcome o = run(shell("--trace", file.toString()), fixtures(), null);
            assertEquals(0, o.status, o.err);
            assertTrue(o.err.contains("trace 1: set x 1\n"), o.err);
            assertTrue(o.err.contains("trace 1: p\n"), o.err);
            assertTrue(o.err.contains("trace 2: set y 2"), o.err);
        } finally {
            Files.delete(file);
        }
    }

    @Test
    void javaOptionGivesScriptsTheAllowedClasses() throws Exception {
        Path file = Files.createTempFile("java", ".tcl");
        try {
            Files.writeString(file, "set l [java new java.util.ArrayList]\n"
                    + "java call $l add [java call java.lang.Math max 3 4]\n"
                    + "puts [java call $l toString]\n"
                    + "puts [catch {java call java.lang.System exit 0} m]\n"
                    + "puts $m\n");
            Outcome o = run(shell("--java", "java.util,java.lang.Math", file.toString()), fixtures(), null);
            assertEquals("[4]\n1\nclass java.lang.System is not allowed to scripts\n", o.out, o.err);
            assertEquals(0, o.status, o.err);
            o = run(shell(file.toString()), fixtures(), null);
            assertEquals(1, o.status);
            assertTrue(o.err.startsWith("invalid command name \"java\""), o.err);
            o = run(shell("--java", "java.util,no good", file.toString()), fixtures(), null);
            assertEquals(2, o.status);
            assertTrue(o.err.contains("not a class or package name: \"no good\""), o.err);
        } finally {
            Files.delete(file);
        }
    }

    @Test
    void helpSaysWhatTheShellDoes() throws Exception {
        Outcome o = run(shell("--help"), fixtures(), null);
        assertEquals(0, o.status);
        for (String word : List.of("--parse", "--trace", "--java", "SCRIPT", "interactive", "exit status")) {
            assertTrue(o.out.contains(word), word);
        }
    }
}
