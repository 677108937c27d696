package com.korval.tcl.internal;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.korval.tcl.interpreter.TestSupport;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.function.UnaryOperator;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.jar.JarOutputStream;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** How the native library is found, extracted and cached, and what it exports. */
class NativeLibraryTest {
    private static final String QUICK_START = "examples/java/QuickStart.java";

    private static List<String> javaCommand(String classpath, String... jvmArgs) {
        List<String> command = new ArrayList<>(List.of(TestSupport.java(), "-Xcheck:jni"));
        command.addAll(List.of(jvmArgs));
        command.addAll(List.of("-cp", classpath,
                TestSupport.sourceDir().resolve(QUICK_START).toString()));
        return command;
    }

    /**
     * A child JVM running {@link LoadAndWait} on the jar's classes with the given cache and
     * temporary folders; prefix comes before it (a shell, unshare).
     */
    static List<String> loadAndWait(List<String> prefix, Path cache, Path tmp, String... args) {
        String testClasses = Path.of(LoadAndWait.class.getProtectionDomain().getCodeSource().getLocation()
                .getPath()).toString();
        List<String> command = new ArrayList<>(prefix);
        command.addAll(List.of("env", "XDG_CACHE_HOME=" + cache, TestSupport.java(), "-Xcheck:jni",
                "-XX:-UsePerfData", "-Djava.io.tmpdir=" + tmp));
        command.addAll(List.of(args));
        command.addAll(List.of("-cp", testClasses + ":" + TestSupport.jar(), LoadAndWait.class.getName()));
        return command;
    }

    static TestSupport.Run loadOnce(Path cache, Path tmp) throws Exception {
        return TestSupport.run(loadAndWait(List.of(), cache, tmp)).assertNoJniProblem().assertStatus(0);
    }

    /** The folder the cache holds Tcl's script library in: the one whose name starts with tcl. */
    static Path scriptFolder(Path cache) throws IOException {
        try (Stream<Path> files = Files.list(cache.resolve("mirn-tcl-bridge"))) {
            return files.filter(f -> f.getFileName().toString().startsWith("tcl")).findFirst().orElseThrow();
        }
    }

    /** The file the cache holds the library in: named by the SHA-256 of its content. */
    static Path cachedFile(Path cache) throws Exception {
        byte[] digest = MessageDigest.getInstance("SHA-256").digest(Files.readAllBytes(TestSupport.nativeLibrary()));
        return cache.resolve("mirn-tcl-bridge")
                .resolve("libmirn_tcl_jni_bridge-" + HexFormat.of().formatHex(digest) + ".so");
    }

    static String mode(Path file) throws IOException {
        return PosixFilePermissions.toString(Files.getPosixFilePermissions(file));
    }

    static List<Path> filesIn(Path dir) throws IOException {
        try (Stream<Path> files = Files.list(dir)) {
            return files.sorted().toList();
        }
    }

    /**
     * A copy of the jar in which each named entry is what its function makes of the jar's
     * (null when the jar has none), added when the jar has none.
     */
    static Path jarWith(Path copy, Map<String, UnaryOperator<byte[]>> changed) throws IOException {
        Map<String, UnaryOperator<byte[]>> toAdd = new HashMap<>(changed);
        try (JarFile in = new JarFile(TestSupport.jar().toFile());
                JarOutputStream out = new JarOutputStream(Files.newOutputStream(copy))) {
            for (Enumeration<JarEntry> e = in.entries(); e.hasMoreElements();) {
                JarEntry entry = e.nextElement();
                byte[] data;
                try (InputStream stream = in.getInputStream(entry)) {
                    data = stream.readAllBytes();
                }
                UnaryOperator<byte[]> change = toAdd.remove(entry.getName());
                out.putNextEntry(new JarEntry(entry.getName()));
                out.write(change == null ? data : change.apply(data));
                out.closeEntry();
            }
            for (Map.Entry<String, UnaryOperator<byte[]>> added : toAdd.entrySet()) {
                out.putNextEntry(new JarEntry(added.getKey()));
                out.write(added.getValue().apply(null));
                out.closeEntry();
            }
        }
        return copy;
    }

    /** The jar's classes without the bundled native library. */
    static Path jarWithoutNative(Path dir) throws IOException {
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
        assertTrue(none.output.contains("cannot load the native library mirn_tcl_jni_bridge; tried:"), none.output);
        assertTrue(none.output.contains("java.library.path: no mirn_tcl_jni_bridge in java.library.path: " + dir),
                none.output);
        assertTrue(none.output.contains("bundled /native/linux-amd64/libmirn_tcl_jni_bridge.so: not in the class path"),
                none.output);

        Path missing = dir.resolve("missing.so");
        TestSupport.Run explicit = TestSupport.run(javaCommand(TestSupport.jar().toString(),
                "-D" + NativeLibrary.PATH_PROPERTY + "=" + missing));
        assertNotEquals(0, explicit.status);
        assertTrue(explicit.output.contains("-D" + NativeLibrary.PATH_PROPERTY + "=" + missing), explicit.output);
        assertFalse(explicit.output.contains("via the cache"), "an explicit path is the only place tried");
    }

    /** Whether unshare can make a user and mount namespace here, for mounts of a test's own. */
    private static boolean canUnshare() throws Exception {
        return TestSupport.run(List.of("unshare", "-rm", "true")).status == 0;
    }

    /** Each row: what goes wrong, and what the message must say about it. */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "unsupported platform | This jar carries no copy of the library for linux-sparc",
        "unwritable folders   | No folder could take a copy of the library",
        "noexec folders       | do not allow loading code from them (mounted noexec?)",
    })
    void failureGivesTheHintThatFitsItsCause(String cause, String hint, @TempDir Path dir) throws Exception {
        Path cache = dir.resolve("cache");
        Path tmp = dir.resolve("tmp");
        List<String> command;
        switch (cause) {
            case "unsupported platform":
                command = loadAndWait(List.of(), cache, dir, "-Dos.arch=sparc");
                break;
            case "unwritable folders":
                Path file = Files.writeString(dir.resolve("a-file"), "");
                cache = file.resolve("cache");
                tmp = file.resolve("tmp");
                command = loadAndWait(List.of(), cache, tmp);
                break;
            default:
                assumeTrue(canUnshare(), "unshare -rm is not allowed here");
                command = loadAndWait(List.of("unshare", "-rm", "sh", "-c",
                        "mount -t tmpfs -o noexec tmpfs \"$0\" && exec \"$@\"", dir.toString()), cache, dir);
                break;
        }
        TestSupport.Run run = TestSupport.run(command);
        assertNotEquals(0, run.status, run.output);
        assertTrue(run.output.contains("cannot load the native library mirn_tcl_jni_bridge; tried:"), run.output);
        assertTrue(run.output.contains(hint), run.output);
        assertTrue(run.output.contains("-D" + NativeLibrary.PATH_PROPERTY + "=/path/to/libmirn_tcl_jni_bridge.so"),
                run.output);
        if (cause.equals("unwritable folders") || cause.equals("noexec folders")) {
            assertTrue(run.output.contains(cache.resolve("mirn-tcl-bridge") + ", " + (cause.startsWith("noexec")
                    ? dir : tmp)), "the hint names both folders:\n" + run.output);
        }
    }

    /**
     * Each row: what the dynamic loader of a machine whose C library does not fit says, and
     * what the error must say about it (such machines are not at hand; their loaders' messages
     * are).
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "/lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.35' not found (required by /c/lib.so)"
            + " | The library needs glibc 2.35 or later, and this machine's is older",
        "Error loading shared library libc.so.6: No such file or directory (needed by /c/lib.so)"
            + " | This machine's C library is not glibc (musl, as on Alpine Linux?), and the jar's library is"
            + " built for glibc 2.35 or later",
        "Error relocating /c/lib.so: __libc_start_main: symbol not found"
            + " | This machine's C library is not glibc (musl",
    })
    void unfitCLibraryIsNamed(String loaderMessage, String hint) {
        LoadAttempts attempts = new LoadAttempts();
        attempts.neededGlibc("2.35");
        attempts.addLoadFailure("bundled via the cache", new UnsatisfiedLinkError(loaderMessage), "/c");
        assertTrue(attempts.cLibraryUnfit());
        String message = attempts.failure().getMessage();
        assertTrue(message.contains(loaderMessage), message);
        assertTrue(message.contains(hint), message);
    }

    /**
     * Twenty JVMs start at once on an empty cache (or on none), load the library and are
     * killed with SIGKILL: the temporary folder stays empty, and the cache holds one copy,
     * owner-only although the JVMs ran with umask 000.
     */
    @ParameterizedTest
    @ValueSource(booleans = {true, false})
    void killedJvmsLeaveNothingBehind(boolean cacheUsable, @TempDir Path dir) throws Exception {
        Path cache = cacheUsable ? dir.resolve("cache") : Files.writeString(dir.resolve("a-file"), "").resolve("cache");
        Path tmp = Files.createDirectory(dir.resolve("tmp"));
        List<Process> jvms = new ArrayList<>();
        try {
            // Each JVM's standard error (its own reports among them) apart from the line it
            // prints, which the JVM's reports could otherwise break into.
            List<Path> errors = new ArrayList<>();
            for (int i = 0; i < 20; i++) {
                Path err = dir.resolve("stderr-" + i);
                errors.add(err);
                jvms.add(TestSupport.processBuilder(loadAndWait(List.of("sh", "-c", "umask 000; exec \"$@\"", "sh"),
                        cache, tmp)).redirectErrorStream(false).redirectError(err.toFile()).start());
            }
            String expected = cacheUsable ? "loaded 42 from cache " + cachedFile(cache)
                    : "loaded 42 from temporary copy " + tmp + "/";
            for (int i = 0; i < jvms.size(); i++) {
                BufferedReader out = new BufferedReader(new InputStreamReader(jvms.get(i).getInputStream(),
                        StandardCharsets.UTF_8));
                String line = out.readLine();
                String err = Files.readString(errors.get(i));
                assertTrue(line != null && line.startsWith(expected), line + "\n" + err);
                assertFalse(TestSupport.JNI_PROBLEM.matcher(err).find(), err);
            }
        } finally {
            for (Process jvm : jvms) {
                jvm.destroyForcibly();
            }
            for (Process jvm : jvms) {
                jvm.waitFor(60, TimeUnit.SECONDS);
            }
        }
        assertEquals(List.of(), filesIn(tmp));
        if (cacheUsable) {
            Path folder = cache.resolve("mirn-tcl-bridge");
            assertEquals(List.of(folder.resolve(CacheUse.FOLDER), cachedFile(cache), scriptFolder(cache)), filesIn(folder));
            assertEquals(List.of(".lock", ".swept", cachedFile(cache).getFileName().toString(),
                    scriptFolder(cache).getFileName().toString()), filesIn(folder.resolve(CacheUse.FOLDER))
                    .stream().map(f -> f.getFileName().toString()).toList(), "the uses of each copy");
            assertEquals("rw-------", mode(cachedFile(cache)));
            assertEquals("rwx------", mode(cache.resolve("mirn-tcl-bridge")));
        }
    }

    /** Each row spoils the cached copy; the next JVM replaces it with a sound one and loads that. */
    @ParameterizedTest
    @ValueSource(strings = {"one byte changed", "cut short", "writable by group", "a symbolic link"})
    void spoiledCachedCopyIsReplacedBeforeLoading(String damage, @TempDir Path dir) throws Exception {
        Path cache = dir.resolve("cache");
        loadOnce(cache, dir);
        Path file = cachedFile(cache);
        byte[] sound = Files.readAllBytes(TestSupport.nativeLibrary());
        assertArrayEquals(sound, Files.readAllBytes(file));
        switch (damage) {
            case "one byte changed":
                byte[] changed = sound.clone();
                changed[changed.length / 2] ^= 1;
                Files.write(file, changed);
                break;
            case "cut short":
                Files.write(file, Arrays.copyOf(sound, sound.length / 2));
                break;
            case "writable by group":
                Files.setPosixFilePermissions(file, PosixFilePermissions.fromString("rw-rw----"));
                break;
            default:
                Path elsewhere = Files.write(dir.resolve("elsewhere.so"), sound);
                Files.delete(file);
                Files.createSymbolicLink(file, elsewhere);
                break;
        }
        TestSupport.Run run = loadOnce(cache, dir);
        assertEquals("loaded 42 from cache " + file, run.output.strip());
        assertTrue(Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS));
        assertArrayEquals(sound, Files.readAllBytes(file));
        assertEquals("rw-------", mode(file));
    }

    /** Each row makes the cache unsafe; the JVM then loads a temporary copy and leaves the cache alone. */
    @ParameterizedTest
    @ValueSource(strings = {"folder writable by others", "parent writable by others", "folder of another user",
        "folder is a symbolic link"})
    void unsafeCacheIsNotUsed(String unsafe, @TempDir Path dir) throws Exception {
        Path cache = Files.createDirectory(dir.resolve("cache"));
        Path folder = cache.resolve("mirn-tcl-bridge");
        Files.createDirectory(folder, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        switch (unsafe) {
            case "folder writable by others":
                Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("rwxrwxrwx"));
                break;
            case "parent writable by others":
                Files.setPosixFilePermissions(cache, PosixFilePermissions.fromString("rwxrwxrwx"));
                break;
            case "folder of another user":
                UserPrincipal nobody;
                try {
                    nobody = dir.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody");
                    Files.setOwner(folder, nobody);
                } catch (IOException e) {
                    assumeTrue(false, "cannot give a folder to another user here: " + e);
                }
                break;
            default:
                Files.delete(folder);
                Files.createSymbolicLink(folder, Files.createDirectory(dir.resolve("elsewhere")));
                break;
        }
        Path tmp = Files.createDirectory(dir.resolve("tmp"));
        TestSupport.Run run = loadOnce(cache, tmp);
        assertTrue(run.output.startsWith("loaded 42 from temporary copy " + tmp + "/"), run.output);
        assertEquals(List.of(), filesIn(folder));
        assertEquals(List.of(), filesIn(tmp));
    }

    /**
     * A copy being written when its JVM was killed is removed by the next extraction; a live
     * JVM's, even one already given the fixed time of a finished copy, is not.
     */
    @Test
    void leftoverOfAKilledExtractionIsRemoved(@TempDir Path dir) throws Exception {
        Path folder = Files.createDirectories(dir.resolve("cache/mirn-tcl-bridge"));
        FileTime aMinuteAgo = FileTime.fromMillis(System.currentTimeMillis() - 60_000);
        Path dead = Files.writeString(folder.resolve("libmirn_tcl_jni_bridge-999999999-1.tmp"), "half");
        Path live = Files.writeString(folder.resolve("libmirn_tcl_jni_bridge-" + ProcessHandle.current().pid()
                + "-1.tmp"), "being written");
        Path other = Files.writeString(folder.resolve("notes.txt"), "not ours");
        for (Path p : List.of(dead, live, other)) {
            Files.setLastModifiedTime(p, aMinuteAgo);
        }
        Path finishing = Files.writeString(folder.resolve("libmirn_tcl_jni_bridge-" + ProcessHandle.current().pid()
                + "-2.tmp"), "written whole");
        Files.setLastModifiedTime(finishing, CacheFolder.WRITTEN_WHOLE);
        loadOnce(dir.resolve("cache"), dir);
        assertEquals(List.of(folder.resolve(CacheUse.FOLDER), cachedFile(dir.resolve("cache")), live, finishing, other,
                scriptFolder(dir.resolve("cache")))
                .stream()
                .sorted().toList(), filesIn(folder));
    }

    /**
     * A second native file that a jar carries for this platform (a helper program) is extracted
     * into the cache and checked as the library is: named by its digest, executable by its
     * owner alone, written once, and replaced when spoiled.
     */
    @Test
    void secondNativeFileIsCarriedExtractedAndChecked(@TempDir Path dir) throws Exception {
        byte[] helper = Files.readAllBytes(Path.of("/bin/true"));
        String digest = HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(helper));
        String folder = "native/" + BundledLibrary.platform() + "/";
        Path jar = jarWith(dir.resolve("with-helper.jar"), Map.of(folder + "helper", old -> helper,
                folder + "helper.digest", old -> ("sha256=" + digest + "\nsize=" + helper.length + "\n")
                        .getBytes(StandardCharsets.US_ASCII)));
        String testClasses = Path.of(CachedFile.class.getProtectionDomain().getCodeSource().getLocation().getPath())
                .toString();
        List<String> command = List.of("env", "XDG_CACHE_HOME=" + dir.resolve("cache"), TestSupport.java(),
                "-cp", testClasses + ":" + jar, CachedFile.class.getName(), "helper");
        Path copy = dir.resolve("cache/mirn-tcl-bridge/helper-" + digest);
        assertEquals(copy + " rwx------", TestSupport.run(command).assertStatus(0).output.strip());
        Object written = Files.getAttribute(copy, "unix:ino");
        assertEquals(copy + " rwx------", TestSupport.run(command).assertStatus(0).output.strip());
        assertEquals(written, Files.getAttribute(copy, "unix:ino"), "the second JVM used the copy as it was");
        Files.write(copy, new byte[] {1});
        assertEquals(copy + " rwx------", TestSupport.run(command).assertStatus(0).output.strip());
        assertArrayEquals(helper, Files.readAllBytes(copy), "a spoiled copy is replaced");
        assertEquals("none", TestSupport.run(List.of("env", "XDG_CACHE_HOME=" + dir.resolve("cache"),
                TestSupport.java(), "-cp", testClasses + ":" + jar, CachedFile.class.getName(), "absent"))
                .assertStatus(0).output.strip());
    }

    /** The newest JDK in /usr/lib/jvm from version 24 on, where loading a library warns by default. */
    private static Path jdkWithNativeAccessWarnings() throws IOException {
        Path best = null;
        int bestVersion = 23;
        try (Stream<Path> jdks = Files.list(Path.of("/usr/lib/jvm"))) {
            for (Path jdk : jdks.toList()) {
                Path release = jdk.resolve("release");
                if (!Files.isRegularFile(release) || !Files.isExecutable(jdk.resolve("bin/java"))) {
                    continue;
                }
                for (String line : Files.readAllLines(release)) {
                    if (line.startsWith("JAVA_VERSION=\"")) {
                        int version = Integer.parseInt(line.substring(14).split("[.\"]")[0]);
                        if (version > bestVersion) {
                            best = jdk.resolve("bin/java");
                            bestVersion = version;
                        }
                    }
                }
            }
        }
        return best;
    }

    /** The shell, `java -jar`, loads the library with nothing extra on standard error on JDK 24+. */
    @Test
    void jarLoadsTheLibraryWithoutNativeAccessWarnings(@TempDir Path dir) throws Exception {
        Path java = jdkWithNativeAccessWarnings();
        assumeTrue(java != null, "no JDK 24 or later in /usr/lib/jvm");
        Path script = Files.writeString(dir.resolve("hi.tcl"), "puts hi\n");
        TestSupport.Run run = TestSupport.run(List.of("env", "XDG_CACHE_HOME=" + dir, java.toString(),
                "-jar", TestSupport.jar().toString(), script.toString())).assertStatus(0);
        assertEquals("hi\n", run.output, "standard output and error of " + java);
    }

    /** Every copy of the library that the jar carries, written into dir, by platform. */
    private static List<Path> copiesInTheJar(Path dir) throws IOException {
        List<Path> copies = new ArrayList<>();
        try (JarFile jar = new JarFile(TestSupport.jar().toFile())) {
            for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
                JarEntry entry = e.nextElement();
                if (entry.getName().matches("native/[^/]+/libmirn_tcl_jni_bridge\\.so")) {
                    Path copy = dir.resolve(entry.getName().split("/")[1] + ".so");
                    try (InputStream in = jar.getInputStream(entry)) {
                        Files.copy(in, copy);
                    }
                    copies.add(copy);
                }
            }
        }
        return copies;
    }

    /**
     * The library, the build's and each copy in the jar, exports its natives and nothing else
     * (readelf reads the ELF files of every platform).
     */
    @Test
    void libraryExportsItsNativesAndNothingElse(@TempDir Path dir) throws Exception {
        List<Path> libraries = new ArrayList<>(copiesInTheJar(dir));
        libraries.add(TestSupport.nativeLibrary());
        for (Path library : libraries) {
            TestSupport.Run symbols = TestSupport.run(List.of("readelf", "-W", "--dyn-syms", library.toString()))
                    .assertStatus(0);
            List<String> exported = symbols.output.lines().map(l -> l.trim().split("\\s+"))
                    .filter(f -> f.length >= 8 && f[0].endsWith(":") && !f[6].equals("UND") && !f[6].equals("Ndx")
                            && (f[4].equals("GLOBAL") || f[4].equals("WEAK")))
                    .map(f -> f[7].replaceFirst("@.*", "")).toList();
            assertTrue(exported.size() >= 20, library + ":\n" + symbols.output);
            for (String symbol : exported) {
                assertTrue(symbol.startsWith("Java_com_korval_tcl_interpreter_"), library + " exports " + symbol);
            }
        }
    }

    /**
     * The glibc each copy in the jar needs, the highest GLIBC_ version of the symbols it
     * binds, is the one the documentation of what the jar needs at run time names.
     */
    @Test
    void everyCopyNeedsTheGlibcTheDocumentationNames(@TempDir Path dir) throws Exception {
        String documented = documentedGlibc();
        List<Path> copies = copiesInTheJar(dir);
        // The build's platforms: both in the test command's build, this one alone in the
        // sanitizer build.
        List<String> platforms = Arrays.stream(System.getProperty("korval.test.platforms", "").split(","))
                .filter(p -> !p.isEmpty()).sorted().toList();
        assertFalse(platforms.isEmpty(), "korval.test.platforms names no platform");
        assertEquals(platforms, copies.stream().map(c -> c.getFileName().toString().replaceFirst("\\.so$", ""))
                .sorted().toList(), "the platforms the jar carries");
        for (Path copy : copies) {
            assertEquals(documented, neededGlibc(copy), copy.getFileName() + "'s glibc");
        }
    }

    /** The glibc version that docs/packaging.md says the jar's native files need ("2.35"). */
    static String documentedGlibc() throws IOException {
        String documented = Files.readString(TestSupport.sourceDir().resolve("docs/packaging.md"));
        Matcher named = Pattern.compile("glibc (2\\.\\d+) or later").matcher(documented);
        assertTrue(named.find(), "docs/packaging.md names no glibc version");
        return named.group(1);
    }

    /** The glibc an ELF file needs: the highest GLIBC_ version of the symbols it binds. */
    static String neededGlibc(Path file) throws Exception {
        TestSupport.Run symbols = TestSupport.run(List.of("readelf", "-W", "--dyn-syms", file.toString()))
                .assertStatus(0);
        return "2." + symbols.output.lines().flatMap(l -> Pattern.compile("@GLIBC_2\\.(\\d+)")
                .matcher(l).results()).mapToInt(m -> Integer.parseInt(m.group(1))).max().orElseThrow();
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
