package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.jar.JarOutputStream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** How the native library is found, and what it exports. */
class NativeLibraryTest {
    private static final String QUICK_START = "examples/java/QuickStart.java";

    private static List<String> javaCommand(String classpath, String... jvmArgs) {
        List<String> command = new ArrayList<>(List.of(TestSupport.java(), "-Xcheck:jni"));
        command.addAll(List.of(jvmArgs));
        command.addAll(List.of("-cp", classpath,
                TestSupport.sourceDir().resolve(QUICK_START).toString()));
        return command;
    }

    /** The jar's classes without the bundled native library. */
    private static Path jarWithoutNative(Path dir) throws IOException {
        Path stripped = dir.resolve("classes-only.jar");
        try (JarFile in = new JarFile(TestSupport.jar().toFile());
                JarOutputStream out = new JarOutputStream(Files.newOutputStream(stripped))) {
            for (Enumeration<JarEntry> e = in.entries(); e.hasMoreElements();) {
                JarEntry entry = e.nextElement();
                if (entry.getName().startsWith("native/")) {
                    continue;
                }
                out.putNextEntry(new JarEntry(entry.getName()));
                try (InputStream data = in.getInputStream(entry)) {
                    data.transferTo(out);
                }
                out.closeEntry();
            }
        }
        return stripped;
    }

    @Test
    void quickStartRunsFromTheJarAloneWithTheBundledLibrary() throws Exception {
        TestSupport.Run run = TestSupport.run(javaCommand(TestSupport.jar().toString()))
                .assertNoJniProblem().assertStatus(0);
        assertEquals(List.of("hello, world", "42", "error: no such thing (line 1)", "exit 3"),
                run.output.lines().toList());
    }

    @Test
    void javaLibraryPathIsTriedBeforeTheBundledCopy(@TempDir Path dir) throws Exception {
        Path lib = TestSupport.nativeLibrary();
        TestSupport.run(javaCommand(jarWithoutNative(dir).toString(),
                "-Djava.library.path=" + lib.getParent())).assertNoJniProblem().assertStatus(0);
    }

    @Test
    void failureNamesEveryPlaceTried(@TempDir Path dir) throws Exception {
        TestSupport.Run none = TestSupport.run(javaCommand(jarWithoutNative(dir).toString(),
                "-Djava.library.path=" + dir));
        assertNotEquals(0, none.status);
        assertTrue(none.output.contains("cannot load the native library mirn_tcl_jni_bridge"), none.output);
        assertTrue(none.output.contains("java.library.path (" + dir + ")"), none.output);
        assertTrue(none.output.contains("bundled /native/"), none.output);
        assertTrue(none.output.contains("libtcl8.6"), none.output);

        Path missing = dir.resolve("missing.so");
        TestSupport.Run explicit = TestSupport.run(javaCommand(TestSupport.jar().toString(),
                "-D" + NativeLibrary.PATH_PROPERTY + "=" + missing));
        assertNotEquals(0, explicit.status);
        assertTrue(explicit.output.contains("-D" + NativeLibrary.PATH_PROPERTY + "=" + missing), explicit.output);
    }

    @Test
    void libraryExportsItsNativesAndNothingElse() throws Exception {
        TestSupport.Run nm = TestSupport.run(List.of("nm", "-D", "--defined-only",
                TestSupport.nativeLibrary().toString())).assertStatus(0);
        List<String> exported = nm.output.lines().map(l -> l.substring(l.lastIndexOf(' ') + 1))
                .filter(s -> !s.matches("_init|_fini|_edata|_end|__bss_start")).toList();
        assertTrue(exported.size() >= 6, nm.output);
        for (String symbol : exported) {
            assertTrue(symbol.startsWith("Java_com_korval_tcl_interpreter_"), symbol);
        }
    }

    /** In the sanitizer run the runtime must really be in the JVM, or that run proves nothing. */
    @Test
    void sanitizerRunHasTheRuntimeLoaded() throws Exception {
        String asan = System.getProperty("korval.test.asanRuntime", "");
        NativeLibrary.load();
        String maps = Files.readString(Path.of("/proc/self/maps"));
        assertEquals(!asan.isEmpty(), maps.contains("libasan"), "libasan in /proc/self/maps");
    }
}
