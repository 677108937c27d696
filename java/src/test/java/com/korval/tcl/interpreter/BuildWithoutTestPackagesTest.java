package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * A machine with the JDK, CMake, g++ and Tcl's development files but none of the packages that
 * only the tests need: CMake hints hide JUnit, GoogleTest and tcllib from a fresh build folder.
 */
class BuildWithoutTestPackagesTest {
    private static final String HIDE_JUNIT_AND_TCLLIB =
            "-DCMAKE_IGNORE_PATH=/usr/share/java;/usr/share/tcltk/tcllib1.21";
    private static final String HIDE_GTEST = "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON";

    record Outcome(String out, String err, int status) {}

    /** Runs a command in the source folder, standard output and error apart, without preloads. */
    private static Outcome run(Path dir, Map<String, String> env, List<String> command)
            throws IOException, InterruptedException {
        Path err = dir.resolve("stderr.txt");
        ProcessBuilder pb = new ProcessBuilder(command).directory(TestSupport.sourceDir().toFile())
                .redirectError(err.toFile());
        pb.environment().putAll(env);
        Process p = pb.start();
        p.getOutputStream().close();
        byte[] out = p.getInputStream().readAllBytes();
        if (!p.waitFor(240, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new AssertionError("did not end: " + command);
        }
        return new Outcome(new String(out, StandardCharsets.UTF_8), Files.readString(err), p.exitValue());
    }

    private static Outcome configure(Path build, String... hints) throws Exception {
        // Without the aarch64 copy, which tests/aarch64-qemu.sh covers: this build is about packages.
        List<String> command = new ArrayList<>(List.of("cmake", "-S", ".", "-B", build.toString(),
                "-DCMAKE_BUILD_TYPE=Release", "-DBRIDGE_CROSS_AARCH64=OFF"));
        command.addAll(List.of(hints));
        return run(build.getParent(), Map.of(), command);
    }

    private static List<String> testsOffLines(Outcome configured) {
        return (configured.out + configured.err).lines().filter(l -> l.contains("Tests off:")).toList();
    }

    /** The build itself is the same in the sanitizer run; checking it once is enough. */
    private static void assumePlainRun() {
        assumeTrue(System.getProperty("korval.test.asanRuntime", "").isEmpty(),
                "the build without test packages is checked in the plain run");
    }

    @Test
    void firstCommandOfTheReadmePrintsWhatTclshPrints(@TempDir Path dir) throws Exception {
        assumePlainRun();
        Path build = dir.resolve("build");
        Outcome configured = configure(build, HIDE_JUNIT_AND_TCLLIB, HIDE_GTEST);
        assertEquals(0, configured.status, configured.out + configured.err);
        List<String> off = testsOffLines(configured);
        assertEquals(1, off.size(), configured.out);
        assertTrue(off.get(0).contains("Java tests") && off.get(0).contains("native tests"), off.get(0));

        Outcome shell = run(dir, Map.of("BUILD_DIR", build.toString()),
                List.of("bash", "scripts/tcl-shell", "examples/hello.tcl"));
        Outcome tclsh = run(dir, Map.of(), List.of("tclsh", "examples/hello.tcl"));
        assertEquals(tclsh.out, TestSupport.withoutSignalWarning(shell.out), shell.err);
        assertEquals(tclsh.status, shell.status, shell.err);
        assertTrue(Files.isRegularFile(build.resolve("mirn-tcl-bridge.jar")));
    }

    /** Each row: the hints, and what the one line must name (empty: no such line). */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "-DCMAKE_IGNORE_PATH=/usr/share/tcltk/tcllib1.21 | TcllibCrossCheckTest",
        "-DCMAKE_IGNORE_PATH=/usr/share/maven-repo       | MavenArtifactTest (Maven or its plugins not found",
        "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON           | native tests (GoogleTest not found",
        "-DCMAKE_IGNORE_PATH=/nowhere                    | ''",
    })
    void configureSaysInOneLineWhichTestsAreOff(String hint, String named, @TempDir Path dir) throws Exception {
        assumePlainRun();
        Outcome configured = configure(dir.resolve("build"), hint);
        assertEquals(0, configured.status, configured.out + configured.err);
        List<String> off = testsOffLines(configured);
        if (named.isEmpty()) {
            assertEquals(List.of(), off);
        } else {
            assertEquals(1, off.size(), configured.out);
            assertTrue(off.get(0).contains(named), off.get(0));
        }
    }

    /** scripts/test asks for every test package, so that no test is left out unseen. */
    @Test
    void requiringTheTestPackagesFailsWhenOneIsMissing(@TempDir Path dir) throws Exception {
        assumePlainRun();
        Outcome configured = configure(dir.resolve("build"), HIDE_GTEST, "-DBRIDGE_REQUIRE_TEST_PACKAGES=ON");
        assertNotEquals(0, configured.status);
        assertTrue(configured.err.contains("Tests off: native tests"), configured.err);
    }
}
