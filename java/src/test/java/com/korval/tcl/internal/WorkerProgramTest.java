package com.korval.tcl.internal;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.korval.tcl.interpreter.TestSupport;
import java.io.ByteArrayInputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.Set;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The isolated sandbox's worker program as the jar carries it: one for every platform beside the
 * library, run from the per-user cache when no file is named, and a clear error where it cannot
 * run from there.
 */
class WorkerProgramTest {
    /** The ELF machine of each platform's programs (e_machine). */
    private static final Map<String, Integer> MACHINES = Map.of("linux-amd64", 62, "linux-aarch64", 183);

    /** What a copy may need besides itself: the C library alone. */
    private static final Set<String> C_LIBRARY = Set.of("libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2",
            "ld-linux-aarch64.so.1");

    /** A child JVM running {@link WorkerFromJar} on the given jar with the given cache; prefix comes first. */
    private static List<String> workerFromJar(List<String> prefix, Path cache, Path jar, String... args) {
        String testClasses = Path.of(WorkerFromJar.class.getProtectionDomain().getCodeSource().getLocation()
                .getPath()).toString();
        List<String> command = new ArrayList<>(prefix);
        command.addAll(List.of("env", "XDG_CACHE_HOME=" + cache, TestSupport.java(), "-Xcheck:jni",
                "-D" + WorkerProgram.PATH_PROPERTY + "=",
                "-Dkorval.tcl.workerNoAddressLimit=" + Boolean.getBoolean("korval.tcl.workerNoAddressLimit"),
                "-cp", testClasses + ":" + jar, WorkerFromJar.class.getName()));
        command.addAll(List.of(args));
        return command;
    }

    /** The jar's entry of that name; null when it has none. */
    private static byte[] entry(JarFile jar, String name) throws Exception {
        JarEntry entry = jar.getJarEntry(name);
        return entry == null ? null : jar.getInputStream(entry).readAllBytes();
    }

    /**
     * Each platform the build carries has its worker beside the library: its digest and size as
     * recorded, a program of that platform's machine that needs the C library alone, of the
     * glibc the documentation names; this platform's is the build's worker.
     */
    @Test
    void jarCarriesAWorkerForEveryPlatform(@TempDir Path dir) throws Exception {
        List<String> platforms = Arrays.stream(System.getProperty("korval.test.platforms", "").split(","))
                .filter(p -> !p.isEmpty()).toList();
        assertFalse(platforms.isEmpty(), "korval.test.platforms names no platform");
        boolean sanitized = !System.getProperty("korval.test.asanRuntime", "").isEmpty();
        try (JarFile jar = new JarFile(TestSupport.jar().toFile())) {
            for (String platform : platforms) {
                String name = "native/" + platform + "/" + WorkerProgram.NAME;
                byte[] program = entry(jar, name);
                byte[] digestText = entry(jar, name + ".digest");
                assertNotNull(program, name);
                assertNotNull(digestText, name + ".digest");
                Properties digest = new Properties();
                digest.load(new ByteArrayInputStream(digestText));
                assertEquals(CacheFolder.sha256(program), digest.getProperty("sha256"), name);
                assertEquals(Integer.toString(program.length), digest.getProperty("size"), name);
                assertEquals(MACHINES.get(platform), (program[18] & 0xff) | (program[19] & 0xff) << 8, name);
                Path copy = Files.write(dir.resolve(platform), program);
                assertEquals(NativeLibraryTest.documentedGlibc(), NativeLibraryTest.neededGlibc(copy), name);
                if (!sanitized) {
                    String dynamic = TestSupport.run(List.of("readelf", "-W", "-d", copy.toString())).assertStatus(0)
                            .output;
                    dynamic.lines().filter(l -> l.contains("(NEEDED)")).map(l -> l.replaceAll(".*\\[(.*)\\].*", "$1"))
                            .forEach(needed -> assertTrue(C_LIBRARY.contains(needed), name + " needs " + needed));
                }
                if (platform.equals(BundledLibrary.platform())) {
                    assertArrayEquals(Files.readAllBytes(Path.of(System.getProperty(WorkerProgram.PATH_PROPERTY))),
                            program, "the jar carries the build's worker");
                }
            }
        }
    }

    /**
     * With no file named, the worker runs from the cache: extracted there under its digest,
     * executable by its owner alone, marked used, and an isolated sandbox evaluates with it; a
     * copy spoiled while workers run from it is written again before the next worker starts.
     */
    @Test
    void workerRunsFromTheCacheWhenNoFileIsNamed(@TempDir Path dir) throws Exception {
        byte[] program;
        try (JarFile jar = new JarFile(TestSupport.jar().toFile())) {
            program = entry(jar, "native/" + BundledLibrary.platform() + "/" + WorkerProgram.NAME);
        }
        Path folder = dir.resolve("cache/mirn-tcl-bridge");
        Path copy = folder.resolve(WorkerProgram.NAME + "-" + HexFormat.of().formatHex(
                java.security.MessageDigest.getInstance("SHA-256").digest(program)));
        TestSupport.Run run = TestSupport.run(workerFromJar(List.of(), dir.resolve("cache"), TestSupport.jar(), "spoil"))
                .assertNoJniProblem().assertStatus(0);
        assertEquals(List.of(copy + " rwx------", "42", copy + " sound", "42"), run.output.lines()
                .filter(l -> !l.startsWith("NOTE:")).toList());
        assertArrayEquals(program, Files.readAllBytes(copy));
        assertTrue(Files.isRegularFile(folder.resolve(CacheUse.FOLDER).resolve(copy.getFileName())),
                "its use is recorded");
    }

    /** Each row takes away what the worker needs to run from the cache; the error says what and what to do. */
    @ParameterizedTest
    @ValueSource(strings = {"the cache folder cannot be made", "the jar carries no worker",
        "the cache is on a file system mounted noexec"})
    void saysWhyTheWorkerCannotRun(String row, @TempDir Path dir) throws Exception {
        Path cache = dir.resolve("cache");
        Path jar = TestSupport.jar();
        List<String> prefix = List.of();
        String expected;
        switch (row) {
            case "the cache folder cannot be made":
                cache = Files.writeString(dir.resolve("a-file"), "").resolve("cache");
                expected = "error: the isolated sandbox's worker program runs from the cache folder " + cache
                        + "/mirn-tcl-bridge, which cannot be used: ";
                break;
            case "the jar carries no worker":
                jar = NativeLibraryTest.jarWithoutNative(dir);
                expected = "error: the jar carries no isolated sandbox's worker program for " + BundledLibrary.platform();
                break;
            default:
                assumeTrue(TestSupport.run(List.of("unshare", "-rm", "true")).status == 0,
                        "skipped: no user namespace (unshare -rm) here");
                Files.createDirectory(cache);
                prefix = List.of("unshare", "-rm", "sh", "-c",
                        "mount -t tmpfs -o noexec,mode=700 tmpfs \"$0\" && exec \"$@\"", cache.toString());
                expected = "error: the isolated sandbox's worker program cannot run from the cache folder " + cache
                        + "/mirn-tcl-bridge (is it on a file system mounted noexec?).";
                break;
        }
        String output = TestSupport.run(workerFromJar(prefix, cache, jar)).assertStatus(0).output;
        String line = output.lines().filter(l -> l.startsWith("error: ")).findFirst().orElse(output);
        assertTrue(line.startsWith(expected), line);
        if (!row.equals("the jar carries no worker")) {
            assertTrue(line.endsWith("or set -D" + WorkerProgram.PATH_PROPERTY + " to the program's file."), line);
        }
    }
}
