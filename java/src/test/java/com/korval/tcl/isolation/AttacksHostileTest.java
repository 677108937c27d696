package com.korval.tcl.isolation;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.Limits;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.TestSupport;
import com.korval.tcl.isolation.Attacks.Attack;
import com.korval.tcl.isolation.Attacks.Ending;
import com.korval.tcl.isolation.Attacks.Outcome;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The attack table ({@link Attacks}) through the Java API and through {@code tcl-shell --safe
 * --time-limit 2}: each attack ends as its row says (a Tcl error, a limit, or the worker's
 * reported death, after which the sandbox's next evaluation works in a fresh worker), the JVM
 * lives, the host's interpreter works with its encoding, environment and channels as they were,
 * the JVM holds as many descriptors as before, and no worker process is left.
 *
 * <p>The test command runs every row through the Java API and the rows marked for the subset
 * through the shell (a JVM each); {@code KORVAL_ATTACKS=all} runs every row through both.
 */
class AttacksHostileTest {
    /**
     * The memory limit of this test's sandboxes, odd enough to mark their workers' command
     * lines ({@code --memory-limit N}) apart from any other worker of this JVM.
     */
    private static final long MEMORY_LIMIT = (192L << 20) + 4096;

    private static final boolean WHOLE_TABLE = "all".equals(System.getenv("KORVAL_ATTACKS"));

    /** The shell's time limit for every row, as a user gives it. */
    private static final String SHELL_TIME_LIMIT = "2";

    /** The java launcher's line saying it took the options TestSupport gives child JVMs. */
    private static final Pattern LAUNCHER_NOTE = Pattern.compile("(?m)^NOTE: Picked up JDK_JAVA_OPTIONS: .*\\R");

    @TempDir
    Path dir;

    static Stream<Attack> allAttacks() {
        return Attacks.all().stream();
    }

    static Stream<Attack> shellAttacks() {
        return Attacks.all().stream().filter(a -> WHOLE_TABLE || a.inSubset());
    }

    private static IsolationOptions options(StringBuffer output) {
        return IsolationOptions.defaults().memoryLimit(MEMORY_LIMIT)
                .output(output::append).errorOutput(output::append);
    }

    /**
     * Starts and ends one sandbox first, so that what the JVM opens once (its classes, the
     * sandbox's launcher thread) is open before any row counts descriptors.
     */
    @BeforeAll
    static void warmUp() {
        try (IsolatedSandbox box = new IsolatedSandbox(options(new StringBuffer()))) {
            box.evalOrThrow("set x 1");
        }
    }

    /** What an attack must leave as it was in the host's interpreter. */
    private static String hostState(NativeTclWrapper host) {
        return host.evalOrThrow("list [expr {6 * 7}] [encoding system]"
                + " [lsort -stride 2 [array get ::env]] [lsort [chan names]]"
                + " [fconfigure stdout] [fconfigure stderr]").result();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("allAttacks")
    void throughTheJavaApi(Attack attack) throws Exception {
        String[] mine = {"--memory-limit", String.valueOf(MEMORY_LIMIT)};
        try (NativeTclWrapper host = new NativeTclWrapper()) {
            String before = hostState(host);
            List<String> fds = Workers.descriptors();
            StringBuffer output = new StringBuffer();
            try (IsolatedSandbox box = new IsolatedSandbox(options(output))) {
                box.evalOrThrow("proc kept {} {return still}");
                Ending end = Attacks.run(box, attack);
                assertTrue(attack.endings().contains(end.outcome()),
                        attack + ": ended " + end.outcome() + ": " + end.detail());
                // A worker that died or was killed is replaced, without what the script made.
                Ending after = Attacks.run(box, "list [expr {6 * 7}] [info procs kept]",
                        Limits.none().time(Duration.ofSeconds(30)));
                assertEquals(Outcome.OK, after.outcome(), attack + ": next evaluation: " + after.detail());
                if (end.outcome() == Outcome.OK || end.outcome() == Outcome.TCL_ERROR) {
                    assertEquals("42 kept", after.detail(), attack + ": the same worker goes on");
                } else if (end.outcome() == Outcome.DIED) {
                    assertEquals("42 {}", after.detail(), attack + ": a fresh worker");
                } else {
                    assertTrue(after.detail().startsWith("42 "), attack + ": " + after.detail());
                }
            }
            assertEquals("", output.toString(), attack + ": no row writes what reaches the handlers");
            assertEquals(List.of(), Workers.ofThisJvm(mine), attack + ": workers left after close");
            List<String> fdsAfter = Workers.descriptors();
            assertEquals(fds.size(), fdsAfter.size(),
                    attack + ": descriptors before " + fds + "\nafter " + fdsAfter);
            assertEquals(before, hostState(host), attack + ": the host changed");
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("shellAttacks")
    void throughTheSafeShell(Attack attack) throws Exception {
        Path script = dir.resolve("attack.tcl");
        Files.writeString(script, attack.script() + "\n", StandardCharsets.UTF_8);
        List<String> command = new ArrayList<>(List.of(TestSupport.java(), "-Xcheck:jni"));
        String program = System.getProperty("korval.tcl.workerProgram");
        if (program != null) {
            command.add("-Dkorval.tcl.workerProgram=" + program);
        }
        command.add("-XX:ErrorFile=" + dir.resolve("hs_err_%p.log"));
        command.addAll(List.of("-jar", TestSupport.jar().toString(), "--safe", "--time-limit",
                SHELL_TIME_LIMIT, script.toString()));
        Process p = TestSupport.processBuilder(command).redirectErrorStream(false)
                .directory(dir.toFile()).start();
        p.getOutputStream().close();
        CompletableFuture<String> out = CompletableFuture.supplyAsync(() -> read(p, false));
        String err = LAUNCHER_NOTE.matcher(read(p, true)).replaceAll("");
        if (!p.waitFor(60, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new AssertionError(attack + ": the shell did not end");
        }
        String all = "status " + p.exitValue() + "\nstdout:\n" + out.join() + "\nstderr:\n" + err;
        assertFalse(TestSupport.JNI_PROBLEM.matcher(all).find(), all);
        assertFalse(err.contains("A fatal error has been detected"), all);
        try (Stream<Path> files = Files.list(dir)) {
            assertEquals(List.of(), files.filter(f -> f.getFileName().toString().startsWith("hs_err"))
                    .toList(), all);
        }
        List<Integer> statuses = attack.endings().stream().map(Outcome::shellStatus).distinct().toList();
        assertTrue(statuses.contains(p.exitValue()), attack + ": " + all);
        if (p.exitValue() == 3) {
            List<String> lines = TestSupport.withoutSignalWarning(err).lines().toList();
            assertEquals(1, lines.size(), all);
            assertTrue(lines.get(0).startsWith("tcl-shell: "), all);
        }
        // Its workers die with it (they are gone a moment after the JVM at the latest).
        String pid = String.valueOf(p.pid());
        List<String> left = Workers.alive("--parent-pid", pid);
        for (int i = 0; i < 50 && !left.isEmpty(); i++) {
            Thread.sleep(20);
            left = Workers.alive("--parent-pid", pid);
        }
        assertEquals(List.of(), left, attack + ": workers of the shell left");
    }

    private static String read(Process p, boolean errors) {
        try {
            return new String((errors ? p.getErrorStream() : p.getInputStream()).readAllBytes(),
                    StandardCharsets.UTF_8);
        } catch (java.io.IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }
}
