package com.korval.tcl.internal;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.korval.tcl.interpreter.InterpreterOptions;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.TestSupport;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Tcl's script library and Thread extension that the jar carries: what the interpreters Tcl
 * initialises itself use, how the copy in the cache is made and checked, and what the library
 * refuses to load.
 */
class BundledTclLibraryTest {
    private static String eval(NativeTclWrapper tcl, String script) {
        return tcl.evalOrThrow(script).result();
    }

    /**
     * The interpreter's library is the jar's copy in the cache, and so is that of a child
     * interpreter and of a Thread extension's thread, with the jar's modules, time-zone data and
     * Thread extension; the system's packages (tcllib) still load where installed.
     */
    @Test
    void everyInterpreterUsesTheJarsLibrary() throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(true))) {
            Path cache = Path.of(System.getenv("XDG_CACHE_HOME"), "mirn-tcl-bridge").toRealPath();
            Path library = Path.of(eval(tcl, "info library"));
            assertEquals(cache, library.getParent().getParent(), "info library");
            assertTrue(library.getParent().getFileName().toString().startsWith("tcl" + eval(tcl, "info patchlevel")));
            assertEquals(library.toString(), eval(tcl, "interp create child; child eval {info library}"));
            assertTrue(eval(tcl, "child eval {package require msgcat}").matches("1\\.[0-9.]+"));
            assertEquals(library.resolve("tcl8").toString(), eval(tcl, "lindex [tcl::tm::path list] end"));
            assertEquals("1970-01-01 01:00:00 CET", eval(tcl,
                    "clock format 0 -timezone :Europe/Berlin -format {%Y-%m-%d %H:%M:%S %Z}"));
            assertEquals("Donnerstag", eval(tcl, "clock format 0 -format %A -locale de -gmt 1"));
            assertEquals(library.resolve("tzdata").toString(), eval(tcl, "set ::tcl::clock::DataDir"));

            assertEquals("2.8.8", eval(tcl, "package require Thread"));
            assertTrue(eval(tcl, "package ifneeded Thread 2.8.8")
                    .contains(library.getParent().resolve("thread2.8.8").toString()), "the jar's Thread extension");
            assertEquals(library.toString(), eval(tcl,
                    "set t [thread::create]; set l [thread::send $t {info library}]; thread::release $t; set l"));
            // Asked of Tcl: under an emulator its view of the file system may differ from Java's.
            if (eval(tcl, "file isdirectory /usr/share/tcltk/tcllib1.21").equals("1")) {
                assertTrue(eval(tcl, "package require struct::list").matches("1\\.[0-9.]+"));
            }
        }
    }

    /** An extension linked to a shared Tcl would bring a second Tcl into the process. */
    @Test
    void extensionLinkedToASharedTclIsRefused() throws Exception {
        Path fixture = TestSupport.nativeLibrary().getParent().resolve("libbridge_linked_fixture.so");
        assumeTrue(Files.isRegularFile(fixture), "skipped: no " + fixture);
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            tcl.setVar("file", fixture.toString());
            String message = eval(tcl, "list [catch {load $file Linked} m] $m");
            assertTrue(message.startsWith("1 {couldn't load file \"" + fixture + "\": it is linked to a shared Tcl"
                    + " (libtcl8.6.so) instead of Tcl's stubs"), message);
            assertEquals("-1", eval(tcl, "lsearch -index 0 [info loaded] $file"), "nothing was loaded");
        }
    }

    /** The script library's folder in a fresh cache: made once, owner-only, marked complete. */
    @Test
    void scriptLibraryIsExtractedOnceAndOwnerOnly(@TempDir Path dir) throws Exception {
        Path cache = dir.resolve("cache");
        NativeLibraryTest.loadOnce(cache, dir);
        Path folder = NativeLibraryTest.scriptFolder(cache);
        Path marker = folder.resolve(".complete");
        assertEquals("rwx------", NativeLibraryTest.mode(folder));
        assertEquals("rwx------", NativeLibraryTest.mode(folder.resolve("library")));
        assertEquals("rw-------", NativeLibraryTest.mode(folder.resolve("library/init.tcl")));
        assertEquals("rw-------", NativeLibraryTest.mode(marker));
        Object written = Files.getAttribute(folder.resolve("library/init.tcl"), "unix:ino");

        NativeLibraryTest.loadOnce(cache, dir);
        assertEquals(written, Files.getAttribute(folder.resolve("library/init.tcl"), "unix:ino"),
                "the second JVM used the folder as it was");
    }

    /**
     * A folder without its marker (its files may be damaged) is replaced; what a killed JVM left
     * while writing one is removed; a live JVM's is left alone.
     */
    @Test
    void incompleteFoldersAreReplacedAndLeftoversRemoved(@TempDir Path dir) throws Exception {
        Path cache = dir.resolve("cache");
        NativeLibraryTest.loadOnce(cache, dir);
        Path folder = NativeLibraryTest.scriptFolder(cache);
        Files.delete(folder.resolve(".complete"));
        Files.writeString(folder.resolve("library/init.tcl"), "error damaged\n");
        String name = folder.getFileName().toString();
        Path dead = Files.createDirectories(folder.resolveSibling(name + "-999999999-1.tmp/library"));
        Path live = Files.createDirectory(folder.resolveSibling(name + "-" + ProcessHandle.current().pid() + "-1.tmp"));
        FileTime aMinuteAgo = FileTime.fromMillis(System.currentTimeMillis() - 60_000);
        Files.setLastModifiedTime(dead.getParent(), aMinuteAgo);
        Files.setLastModifiedTime(live, aMinuteAgo);

        TestSupport.Run run = TestSupport.run(List.of("env", "XDG_CACHE_HOME=" + cache, TestSupport.java(),
                "-jar", TestSupport.jar().toString(), TestSupport.sourceDir().resolve("examples/hello.tcl").toString()));
        run.assertStatus(0);
        assertTrue(run.output.startsWith("Hello, Tcl on the JVM!"), run.output);
        assertTrue(Files.isRegularFile(folder.resolve(".complete")));
        assertFalse(Files.readString(folder.resolve("library/init.tcl")).contains("damaged"));
        assertFalse(Files.exists(dead.getParent()), "a killed JVM's folder");
        assertTrue(Files.exists(live), "a live JVM's folder");
    }

    /**
     * Where the cache cannot be used, interpreters without the script library still work (the
     * native library loads from a temporary copy; by default they are made so, with a logged
     * line); one that asks for it fails with an error naming
     * the folder and the ways out, and nothing is left in the temporary folder.
     */
    @Test
    void unusableCacheGivesAClearError(@TempDir Path dir) throws Exception {
        Path cache = Files.writeString(dir.resolve("a-file"), "").resolve("cache");
        Path tmp = Files.createDirectory(dir.resolve("tmp"));
        TestSupport.Run bare = NativeLibraryTest.loadOnce(cache, tmp);
        assertTrue(bare.output.startsWith("loaded 42 from temporary copy " + tmp + "/"), bare.output);
        // An interpreter made with the default options is made without the library, with one
        // logged line that says why.
        assertEquals(1, bare.output.split("interpreters are made without Tcl's script library", -1).length - 1,
                bare.output);

        TestSupport.Run shell = TestSupport.run(List.of("env", "XDG_CACHE_HOME=" + cache, TestSupport.java(),
                "-Djava.io.tmpdir=" + tmp, "-jar", TestSupport.jar().toString(),
                TestSupport.sourceDir().resolve("examples/hello.tcl").toString()));
        assertNotEquals(0, shell.status);
        assertTrue(shell.output.contains("cannot extract Tcl's script library into the cache folder "
                + cache.resolve("mirn-tcl-bridge")), shell.output);
        assertTrue(shell.output.contains("Make XDG_CACHE_HOME (or ~/.cache) a writable folder of your own, or name an"
                + " unpacked Tcl"), shell.output);
        assertEquals(List.of(), NativeLibraryTest.filesIn(tmp));
    }

    /** A copy of the jar whose index claims another version of Tcl than the library's. */
    private static Path jarClaimingTcl(Path dir, String version) throws IOException {
        String index = "native/" + BundledLibrary.platform() + "/tcl-library.index";
        return NativeLibraryTest.jarWith(dir.resolve("other-tcl.jar"), Map.of(index, old ->
                new String(old, StandardCharsets.UTF_8).replaceFirst("(?m)^tcl=.*$", "tcl=" + version)
                        .getBytes(StandardCharsets.UTF_8)));
    }

    /**
     * A library named by the system property or found on java.library.path must run the Tcl
     * whose script library the jar carries.
     */
    @ParameterizedTest
    @ValueSource(strings = {"property", "java.library.path"})
    void libraryOfAnotherTclIsRefused(String how, @TempDir Path dir) throws Exception {
        Path jar = jarClaimingTcl(dir, "8.6.99");
        Path lib = TestSupport.nativeLibrary();
        String option = how.equals("property") ? "-D" + NativeLibrary.PATH_PROPERTY + "=" + lib
                : "-Djava.library.path=" + lib.getParent();
        TestSupport.Run run = TestSupport.run(List.of("env", "XDG_CACHE_HOME=" + dir, TestSupport.java(), option,
                "-cp", jar.toString(), "com.korval.tcl.shell.TclShell",
                TestSupport.sourceDir().resolve("examples/hello.tcl").toString()));
        String running;
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            running = eval(tcl, "info patchlevel");
        }
        assertNotEquals(0, run.status);
        assertTrue(run.output.contains("runs Tcl " + running + ", but the jar's script library is Tcl 8.6.99's"), run.output);
        assertTrue(run.output.contains("Use the jar's own copy of the library"), run.output);
    }
}
