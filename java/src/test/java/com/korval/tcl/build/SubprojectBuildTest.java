package com.korval.tcl.build;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.korval.tcl.interpreter.TestSupport;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The project inside another CMake project, by add_subdirectory(), in a build folder of its own. */
class SubprojectBuildTest {
    /** Runs a command to its end (a build may take minutes on a small machine); its merged output. */
    private static String run(Path dir, List<String> command) throws Exception {
        Process p = new ProcessBuilder(command).directory(dir.toFile()).redirectErrorStream(true).start();
        p.getOutputStream().close();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!p.waitFor(600, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new AssertionError("did not end: " + command);
        }
        assertEquals(0, p.exitValue(), () -> command + "\n" + out);
        return out;
    }

    @Test
    void outerProjectConfiguresBuildsAndFindsTheJar(@TempDir Path dir) throws Exception {
        assumeTrue(System.getProperty("korval.test.asanRuntime", "").isEmpty(),
                "the build is the same in the sanitizer run; it is checked in the plain run");
        Path outer = Files.createDirectories(dir.resolve("outer"));
        Files.writeString(outer.resolve("CMakeLists.txt"), String.join("\n",
                "cmake_minimum_required(VERSION 3.25)",
                "project(outer LANGUAGES NONE)",
                "add_subdirectory(\"" + TestSupport.sourceDir().toAbsolutePath() + "\" bridge)",
                "get_target_property(bridge_jar jar JAR_FILE)",
                "file(WRITE \"${CMAKE_BINARY_DIR}/bridge-jar.txt\" \"${bridge_jar}\")",
                ""));
        Path build = dir.resolve("build");
        String configured = run(dir, List.of("cmake", "-S", outer.toString(), "-B", build.toString(),
                "-DCMAKE_BUILD_TYPE=Release"));
        assertTrue(!configured.contains("Tests off:"), "a subproject builds no tests unless asked:\n" + configured);
        run(dir, List.of("cmake", "--build", build.toString(), "-j", String.valueOf(
                Runtime.getRuntime().availableProcessors())));

        Path jar = Path.of(Files.readString(build.resolve("bridge-jar.txt")));
        assertTrue(jar.startsWith(build.resolve("bridge")), jar.toString());
        assertTrue(Files.isRegularFile(jar), jar.toString());
        assertTrue(Files.isRegularFile(build.resolve("bridge/maven-repo/com/korval/mirn-tcl-bridge/maven-metadata.xml")));
        TestSupport.runJava(jar.toString(), List.of(), "com.korval.tcl.shell.TclShell",
                TestSupport.sourceDir().resolve("examples/hello.tcl").toString()).assertNoJniProblem().assertStatus(0);
    }
}
