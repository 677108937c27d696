package com.korval.tcl.build;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.korval.tcl.interpreter.TestSupport;
import java.lang.module.ModuleDescriptor;
import java.lang.module.ModuleFinder;
import java.lang.module.ModuleReference;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.Set;
import java.util.jar.JarFile;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The jar as the named module com.korval.tcl: its descriptor; the shell, and an application's
 * module that requires the bridge (tests/module-consumer), run from the module path and from a
 * run-time image that jlink makes of both, each a child process of the JDK that runs this class,
 * printing nothing beside the program's own output. The library is extracted from the module
 * each time, into a cache folder of the run's own.
 */
class ModuleTest {
    private static final String MODULE = "com.korval.tcl";
    private static final String SHELL_CLASS = "com.korval.tcl.shell.TclShell";
    private static final String NATIVE_ACCESS = "--enable-native-access=" + MODULE;
    private static final String SHELL_OUTPUT = "hello 42\n1970\none two\n";

    /** The compiled consumer and the image, made once for the class. */
    @TempDir
    static Path work;

    private static Path consumer;
    private static Path image;
    private static String version;

    @BeforeAll
    static void compileAndLink() throws Exception {
        assumeTrue(System.getProperty("korval.test.asanRuntime", "").isEmpty(),
                "the module is the same in the sanitizer run; it is checked in the plain run");
        try (JarFile jar = new JarFile(TestSupport.jar().toFile())) {
            version = jar.getManifest().getMainAttributes().getValue("Implementation-Version");
        }
        consumer = work.resolve("consumer");
        Path sources = TestSupport.sourceDir().resolve("tests/module-consumer");
        TestSupport.run(List.of(jdkTool("javac"), "--release", "17", "-Xlint:all", "-Werror",
                "--module-path", TestSupport.jar().toString(), "-d", consumer.toString(),
                sources.resolve("module-info.java").toString(), sources.resolve("consumer/Main.java").toString()))
                .assertStatus(0);
        image = work.resolve("image");
        // The leading blank keeps jlink of JDK 17 from reading the value as an option of its own.
        TestSupport.run(List.of(jdkTool("jlink"), "--module-path", TestSupport.jar() + ":" + consumer,
                "--add-modules", MODULE + ",consumer", "--add-options", " " + NATIVE_ACCESS,
                "--no-header-files", "--no-man-pages", "--output", image.toString()))
                .assertStatus(0);
    }

    /** A program of the JDK that runs this test. */
    private static String jdkTool(String name) {
        return Path.of(TestSupport.java()).resolveSibling(name).toString();
    }

    @Test
    void descriptorNamesTheModuleAndExportsTheApiOnly() throws Exception {
        Set<ModuleReference> found = ModuleFinder.of(TestSupport.jar()).findAll();
        assertEquals(1, found.size(), found::toString);
        ModuleDescriptor d = found.iterator().next().descriptor();
        assertEquals(MODULE, d.name());
        assertTrue(!d.isAutomatic() && !d.isOpen() && d.opens().isEmpty(), d::toString);
        assertEquals(Set.of("com.korval.tcl.interpreter", "com.korval.tcl.interpreter.parser",
                "com.korval.tcl.isolation", "com.korval.tcl.objects", "com.korval.tcl.script"), d.exports().stream().map(e -> {
                    assertTrue(!e.isQualified(), e::toString);
                    return e.source();
                }).collect(Collectors.toSet()));
        assertTrue(d.packages().containsAll(Set.of("com.korval.tcl.internal", "com.korval.tcl.shell")),
                d.packages()::toString);
        assertEquals(Optional.of(SHELL_CLASS), d.mainClass());
        assertEquals(Set.of("javax.script.ScriptEngineFactory"),
                d.provides().stream().map(ModuleDescriptor.Provides::service).collect(Collectors.toSet()));
        assertEquals(Optional.of(version), d.rawVersion(), "the module's version is the jar's");
    }

    /**
     * Each row: the {@code java} of the JDK or of the image, where the bridge is (module path,
     * class path, or in the image), and what runs: the shell, by the module's main class or by
     * its own name, or the consumer.
     */
    @ParameterizedTest
    @CsvSource({
        "jdk,   module-path, " + MODULE,
        "jdk,   module-path, " + MODULE + "/" + SHELL_CLASS,
        "jdk,   class-path,  " + SHELL_CLASS,
        "jdk,   module-path, consumer/consumer.Main",
        "image, image,       " + MODULE,
        "image, image,       " + MODULE + "/" + SHELL_CLASS,
        "image, image,       consumer/consumer.Main",
    })
    void runsWithNothingElsePrinted(String java, String where, String main, @TempDir Path cache) throws Exception {
        List<String> command = command(java, where, true, main, cache);
        TestSupport.Run run = TestSupport.run(command).assertNoJniProblem().assertStatus(0);
        String expected = main.startsWith("consumer/")
                ? "A-B-C\n[x, y z]\n42\n" + version + "\n" + MODULE + " " + version + "\n"
                : SHELL_OUTPUT;
        assertEquals(expected, run.output, command::toString);
        try (Stream<Path> files = Files.list(cache.resolve("mirn-tcl-bridge"))) {
            assertEquals(1, files.filter(p -> p.getFileName().toString().endsWith(".so")).count(),
                    "the library came from the jar or the image and was extracted into the cache");
        }
    }

    /** Without the flag a JDK that warns about native access names the flag that the README gives. */
    @Test
    void jdkWithoutTheFlagNamesIt(@TempDir Path cache) throws Exception {
        assumeTrue(Runtime.version().feature() >= 24, "JDK " + Runtime.version().feature()
                + " does not warn about native access of JNI libraries");
        TestSupport.Run run = TestSupport.run(command("jdk", "module-path", false, MODULE, cache))
                .assertNoJniProblem().assertStatus(0);
        assertTrue(run.output.contains("WARNING: Use " + NATIVE_ACCESS + " to avoid a warning"), run.output);
    }

    /** The command that runs main; the shell runs tests/module-run.tcl with java.util allowed. */
    private static List<String> command(String java, String where, boolean nativeAccess, String main, Path cache) {
        List<String> command = new ArrayList<>(List.of("env", "XDG_CACHE_HOME=" + cache,
                java.equals("image") ? image.resolve("bin/java").toString() : TestSupport.java(), "-Xcheck:jni"));
        if (where.equals("module-path")) {
            command.addAll(List.of("--module-path", TestSupport.jar() + ":" + consumer));
        } else if (where.equals("class-path")) {
            command.addAll(List.of("--class-path", TestSupport.jar().toString()));
        }
        if (nativeAccess && !where.equals("image")) {
            command.add(where.equals("class-path") ? "--enable-native-access=ALL-UNNAMED" : NATIVE_ACCESS);
        }
        if (!where.equals("class-path")) {
            command.add("-m");
        }
        command.add(main);
        if (!main.startsWith("consumer/")) {
            command.addAll(List.of("--java", "java.util",
                    TestSupport.sourceDir().resolve("java/src/test/tcl/module-run.tcl").toString()));
        }
        return command;
    }
}
