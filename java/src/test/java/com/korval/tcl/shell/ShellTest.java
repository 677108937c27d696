package com.korval.tcl.shell;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.korval.tcl.interpreter.TestSupport;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The shell as a user meets it: each case runs the same script under tclsh and under the shell
 * and compares standard output, standard error and the exit status.
 */
class ShellTest {

    /**
     * What a process printed and how it ended; {@code rawOut} holds standard output's bytes one
     * char each (ISO-8859-1), {@code out} the same bytes read as UTF-8.
     */
    record Outcome(String out, String err, int status, String rawOut) {}

    static final String ASAN_RUNTIME = System.getProperty("korval.test.asanRuntime", "");

    static Outcome run(List<String> command, Path dir, String input) throws IOException, InterruptedException {
        return run(command, dir, input, Map.of());
    }

    /**
     * Runs a command to its end. Under -Xcheck:jni the JVM may report Tcl's moment of changed
     * SIGPIPE handler on standard output, from a thread of its own and in pieces that can fall
     * inside the script's own lines, where no filter can take them out again; such a run is
     * repeated (at most twice).
     */
    static Outcome run(List<String> command, Path dir, String input, Map<String, String> env)
            throws IOException, InterruptedException {
        for (int attempt = 1; ; attempt++) {
            Process p = start(command, dir, env);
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
            byte[] bytes = out.join();
            if (attempt == 3 || !new String(bytes, StandardCharsets.ISO_8859_1).contains(SIGNAL_REPORT)) {
                return outcome(bytes, err.join(), p.exitValue());
            }
        }
    }

    private static final String SIGNAL_REPORT = "SIGPIPE handler modified!";

    static Process start(List<String> command, Path dir, Map<String, String> env) throws IOException {
        ProcessBuilder pb = new ProcessBuilder(command).directory(dir.toFile());
        pb.environment().putAll(env);
        if (!ASAN_RUNTIME.isEmpty() && command.get(0).equals(TestSupport.java())) {
            pb.environment().put("LD_PRELOAD", ASAN_RUNTIME);
        }
        return pb.start();
    }

    static Outcome outcome(byte[] out, byte[] err, int status) {
        String raw = TestSupport.withoutSignalWarning(new String(out, StandardCharsets.ISO_8859_1));
        return new Outcome(new String(raw.getBytes(StandardCharsets.ISO_8859_1), StandardCharsets.UTF_8),
                new String(err, StandardCharsets.UTF_8), status, raw);
    }

    private static byte[] readAll(java.io.InputStream in) {
        try {
            return in.readAllBytes();
        } catch (IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }

    static List<String> shell(String... args) {
        List<String> command = new ArrayList<>(List.of(TestSupport.java(), "-Xcheck:jni"));
        // The isolated sandbox's worker as the test's own JVM has it (--safe).
        for (String property : List.of("korval.tcl.workerProgram", "korval.tcl.workerNoAddressLimit")) {
            String value = System.getProperty(property, "");
            if (!value.isEmpty()) {
                command.add("-D" + property + "=" + value);
            }
        }
        command.addAll(List.of("-jar", TestSupport.jar().toString()));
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
        assertSame(run(tclsh(args), dir, input), run(shell(args), dir, input));
    }

    static void assertSame(Outcome expected, Outcome actual) {
        assertFalse(TestSupport.JNI_PROBLEM.matcher(actual.out + actual.err).find(), actual.toString());
        assertEquals(expected.out, actual.out, "standard output");
        assertEquals(expected.rawOut, actual.rawOut, "standard output's bytes");
        assertEquals(expected.err, actual.err, "standard error");
        assertEquals(expected.status, actual.status, "exit status");
    }

    @ParameterizedTest
    @CsvSource({"hello.tcl", "events.tcl", "errors.tcl", "unicode.tcl"})
    void examplesRunAsUnderTclsh(String script) throws Exception {
        assertSameAsTclsh(examples(), null, script);
    }

    /** The stdout-* scripts use standard output as tclsh gives it: Tcl's channel on file 1. */
    @ParameterizedTest
    @CsvSource({"uncaught.tcl", "args.tcl", "eventloop.tcl", "exit-nested.tcl", "stdin-script.tcl",
        "vwait-forever.tcl", "stdout-binary.tcl", "stdout-exec.tcl", "stdout-events.tcl",
        "stdout-eofchar.tcl", "toplevel-loop.tcl"})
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

    /** Commands on a pipe: what is left incomplete at the end, or cannot be read, is dropped. */
    @ParameterizedTest
    @ValueSource(strings = {
        "puts a\nputs {b\n",
        "puts a\nputs b",
        "puts a\nproc p {} {\n",
        "puts a\nclose stdin\nputs b\n",
        "puts -nonewline x\nexit 3\nputs y\n",
        "puts \"a\nb\"\nputs [expr {\n1 + 2}]\n",
    })
    void scriptOnAPipeEndsAsUnderTclsh(String input) throws Exception {
        assertSameAsTclsh(fixtures(), input);
    }

    /**
     * The reader of the shell's output goes away: the next write fails with Tcl's broken-pipe
     * error, which ends the script as under tclsh (the JVM ignores SIGPIPE, so the write
     * returns EPIPE).
     */
    @Test
    void closedPipeEndsTheScriptAsUnderTclsh() throws Exception {
        Outcome expected = readFirstLineThenClose(tclsh("pipe-writer.tcl"));
        Outcome actual = readFirstLineThenClose(shell("pipe-writer.tcl"));
        assertEquals("line 0\n", expected.out);
        assertSame(expected, actual);
    }

    private static Outcome readFirstLineThenClose(List<String> command) throws Exception {
        Process p = start(command, fixtures(), Map.of());
        p.getOutputStream().close();
        CompletableFuture<byte[]> err = CompletableFuture.supplyAsync(() -> readAll(p.getErrorStream()));
        // The first line of the script's own: a report of the JVM's may come before it.
        java.io.ByteArrayOutputStream line = new java.io.ByteArrayOutputStream();
        try (var out = p.getInputStream()) {
            for (int b = out.read(); b >= 0; b = out.read()) {
                line.write(b);
                if (b == '\n' && TestSupport.withoutSignalWarning(
                        line.toString(StandardCharsets.ISO_8859_1)).endsWith("\n")) {
                    break;
                }
            }
        }
        if (!p.waitFor(60, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new AssertionError("did not end after its reader went away: " + command);
        }
        return outcome(line.toByteArray(), err.join(), p.exitValue());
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

    /** Nesting that needs more stack than the JVM's default thread has: tclsh parses it. */
    @Test
    void parseTakesNestingTclshTakes(@TempDir Path dir) throws Exception {
        Path file = dir.resolve("deep.tcl");
        Files.writeString(file, "set x " + "[".repeat(5000) + "list a" + "]".repeat(5000) + "\n");
        Outcome o = run(shell("--parse", file.toString()), dir, null);
        assertEquals(0, o.status, o.err);
        assertTrue(o.out.contains("\"complete\": true"), o.out);
        assertEquals(1, count(o.out, "\"numWords\": 3"), o.out);
    }

    /** The same nesting evaluated: Tcl's own limit stops it, with tclsh's stack trace. */
    @Test
    void deepNestingFailsAsUnderTclsh(@TempDir Path dir) throws Exception {
        Files.writeString(dir.resolve("deep.tcl"), "set x " + "[".repeat(5000) + "list a" + "]".repeat(5000) + "\n");
        assertSameAsTclsh(dir, null, "deep.tcl");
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

    /** JDK 22 and later warn about native access unless the jar's manifest allows it. */
    @Test
    void runsOnJdk25AsUnderTclsh() throws Exception {
        Path java25 = Path.of("/usr/lib/jvm/temurin-25-jdk-amd64/bin/java");
        assumeTrue(Files.isExecutable(java25), "no JDK 25 at " + java25);
        List<String> command = List.of(java25.toString(), "-Xcheck:jni", "-jar", TestSupport.jar().toString(),
                "hello.tcl");
        assertSame(run(tclsh("hello.tcl"), examples(), null), run(command, examples(), null));
    }

    // ---------------------------------------------------------------------------------------
    // The launcher, scripts/tcl-shell, on a build folder of its own holding a copy of the jar

    static List<String> launcher(String... args) {
        List<String> command = new ArrayList<>(List.of(TestSupport.sourceDir().resolve("scripts/tcl-shell").toString()));
        command.addAll(List.of(args));
        return command;
    }

    /** The launcher's environment: the tests' JDK first on PATH, the JVM options given. */
    static Map<String, String> launcherEnv(Path build, String javaOptions) {
        Path javaDir = Path.of(TestSupport.java()).toAbsolutePath().getParent();
        return Map.of("BUILD_DIR", build.toString(), "TCL_SHELL_JAVA_OPTS", "-Xcheck:jni " + javaOptions,
                "PATH", javaDir + ":" + System.getenv("PATH"));
    }

    static Path copyJar(Path build) throws IOException {
        return Files.copy(TestSupport.jar(), build.resolve("mirn-tcl-bridge.jar"));
    }

    @Test
    void launcherMakesAClassArchiveOnceAndStartsFromIt(@TempDir Path build) throws Exception {
        Path jar = copyJar(build);
        FileTime made = runFromArchive(build);
        assertEquals(made, runFromArchive(build), "the second run made the archive again");
        Files.setLastModifiedTime(jar, FileTime.fromMillis(made.toMillis() + 2000));
        FileTime remade = runFromArchive(build);
        assertTrue(remade.compareTo(made) > 0, "a newer jar kept the old archive");
        // The JDK updated in place: its class image has another time than the archive noted.
        Path noted = archives(build).get(0).resolveSibling("modules.time");
        Files.setLastModifiedTime(noted, FileTime.fromMillis(0));
        assertTrue(runFromArchive(build).compareTo(remade) > 0, "an updated JDK kept the old archive");
    }

    /**
     * Runs hello.tcl through the launcher, checks that it prints what tclsh prints and that the
     * shell's classes came from the one archive; returns the archive's time.
     */
    private static FileTime runFromArchive(Path build) throws Exception {
        Path log = build.resolve("classes.log");
        Map<String, String> env = launcherEnv(build, "-Xlog:class+load:file=" + log);
        assertSame(run(tclsh("hello.tcl"), examples(), null), run(launcher("hello.tcl"), examples(), null, env));
        assertTrue(Files.readString(log).contains("com.korval.tcl.shell.TclShell source: shared objects file"),
                "the shell's classes were loaded from the jar");
        List<Path> archives = archives(build);
        assertEquals(1, archives.size(), archives.toString());
        return Files.getLastModifiedTime(archives.get(0));
    }

    private static List<Path> archives(Path build) throws IOException {
        try (var files = Files.find(build.resolve("tcl-shell-cds"), 2,
                (path, attributes) -> path.getFileName().toString().endsWith(".jsa"))) {
            return files.toList();
        }
    }

    /** A bogus build cache makes the build fail at once, which shows that one was started. */
    @Test
    void launcherBuildsWhenTheJarIsOlderThanASource(@TempDir Path build) throws Exception {
        Path jar = copyJar(build);
        Files.writeString(build.resolve("CMakeCache.txt"), "not a cache\n");
        Map<String, String> env = launcherEnv(build, "");
        Outcome fresh = run(launcher("hello.tcl"), examples(), null, env);
        assertEquals(run(tclsh("hello.tcl"), examples(), null).out, fresh.out);
        assertFalse(fresh.err.contains("building"), fresh.err);

        Files.setLastModifiedTime(jar, FileTime.from(Instant.parse("2000-01-01T00:00:00Z")));
        Outcome stale = run(launcher("hello.tcl"), examples(), null, env);
        assertTrue(stale.err.contains("tcl-shell: building " + jar), stale.err);
        assertEquals(1, stale.status, stale.err);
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
