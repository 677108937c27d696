package com.korval.tcl.internal;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.TestSupport;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The removal of copies in the cache that no JVM has used for a while, and what it never removes. */
class CacheUseTest {
    private static final long DAY = TimeUnit.DAYS.toMillis(1);

    private static String hex(char digit, int count) {
        return String.valueOf(digit).repeat(count);
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "libmirn_tcl_jni_bridge-SHA.so, file",
        "mirn_tcl_sandbox_worker-SHA, file",
        "tcl8.6.13-4a3a41e383970f6e, folder",
        "tcl8.7a5-4a3a41e383970f6e, folder",
        "tcl-shell-02c3fed871040615, file",
        // The build scripts' own folders and files, and names that are almost the cache's.
        "sysroot-arm64-5ddae8185f51, none",
        "tcl8.6-source-8.6.13+dfsg-2, none",
        ".used, none",
        ".arm64-sysroot.lock, none",
        "libmirn_tcl_jni_bridge-SHA, none",
        "libmirn_tcl_jni_bridge-123-456.tmp, none",
        "libmirn_tcl_jni_bridge-SHORT.so, none",
        "mirn_tcl_sandbox_worker-UPPER, none",
        "mirn_tcl_../x-SHA, none",
        "tcl-shell-02c3fed87104061, none",
        "notes.txt, none",
    })
    void knowsTheCachesOwnNames(String name, String kind) {
        String real = name.replace("SHA", hex('a', 64)).replace("SHORT", hex('a', 63)).replace("UPPER", hex('A', 64));
        int expected = kind.equals("file") ? CacheFolder.S_IFREG : kind.equals("folder") ? CacheFolder.S_IFDIR : 0;
        assertEquals(expected, CacheUse.kind(real), real);
    }

    /**
     * A cache with copies of every sort, swept as if two months had passed: what no JVM uses
     * goes; what a running JVM uses, what this JVM uses, what was used lately and whatever is not
     * one of the cache's copies stay, and nothing a link points at is touched. Once the other JVM
     * has ended, its copies go too.
     */
    @Test
    void removesOnlyCopiesNoJvmUsedForThirtyDays(@TempDir Path dir) throws Exception {
        Path cache = dir.resolve("cache");
        Path folder = Files.createDirectories(cache.resolve("mirn-tcl-bridge"));
        Path used = Files.createDirectory(folder.resolve(CacheUse.FOLDER));
        Path library = NativeLibraryTest.cachedFile(cache);
        FileTime tenDaysAgo = FileTime.fromMillis(System.currentTimeMillis() - 10 * DAY);
        Files.setLastModifiedTime(Files.createFile(used.resolve(library.getFileName())), tenDaysAgo);
        List<String> command = new ArrayList<>(NativeLibraryTest.loadAndWait(List.of(), cache, dir));
        command.add("wait");
        Process other = TestSupport.processBuilder(command)
                .redirectErrorStream(false).redirectError(dir.resolve("stderr").toFile()).start();
        try {
            BufferedReader out = new BufferedReader(new InputStreamReader(other.getInputStream(), StandardCharsets.UTF_8));
            String line = out.readLine();
            assertEquals("loaded 42 from cache " + library, line, Files.readString(dir.resolve("stderr")));
            Path scripts = NativeLibraryTest.scriptFolder(cache);
            long stamped = Files.getLastModifiedTime(used.resolve(library.getFileName())).toMillis();
            assertTrue(System.currentTimeMillis() - stamped < 600_000, "a use rewrites a stamp ten days old");

            Path outside = Files.writeString(dir.resolve("outside.txt"), "not the cache's");
            List<Path> gone = new ArrayList<>();
            List<Path> kept = new ArrayList<>(List.of(library, scripts, used, outside));
            // Old copies without a use: a library, a script library holding a link to a file
            // outside, a program that no JVM ever marked (as an older release left it).
            gone.add(Files.writeString(folder.resolve("libmirn_tcl_jni_bridge-" + hex('a', 64) + ".so"), "old"));
            Path oldScripts = Files.createDirectories(folder.resolve("tcl8.6.99-" + hex('b', 16) + "/library/msgs"));
            Files.writeString(oldScripts.resolve("de.msg"), "old");
            Files.createSymbolicLink(oldScripts.resolve("link"), outside);
            gone.add(oldScripts.getParent().getParent());
            Files.createFile(used.resolve(oldScripts.getParent().getParent().getFileName()));
            gone.add(Files.writeString(folder.resolve("mirn_tcl_sandbox_worker-" + hex('c', 64)), "old"));
            // A lock file whose copy is gone.
            gone.add(Files.createFile(used.resolve("libmirn_tcl_jni_bridge-" + hex('9', 64) + ".so")));
            // A copy used a day ago, and one this JVM uses.
            long now = System.currentTimeMillis() + 60 * DAY;
            Path fresh = Files.writeString(folder.resolve("mirn_tcl_sandbox_worker-" + hex('d', 64)), "fresh");
            Files.setLastModifiedTime(Files.createFile(used.resolve(fresh.getFileName())), FileTime.fromMillis(now - DAY));
            Path own = Files.writeString(folder.resolve("tcl-shell-" + hex('e', 16)), "own");
            assertTrue(CacheUse.use(own));
            kept.addAll(List.of(fresh, own));
            // Names of the cache's copies on what is not one, and what is not the cache's.
            kept.add(Files.createSymbolicLink(folder.resolve("libmirn_tcl_jni_bridge-" + hex('f', 64) + ".so"), outside));
            kept.add(Files.writeString(folder.resolve("tcl8.6.98-" + hex('f', 16)), "a file, not a folder"));
            kept.add(Files.createDirectory(folder.resolve("mirn_tcl_sandbox_worker-" + hex('f', 64))));
            Path linkedLock = Files.writeString(folder.resolve("mirn_tcl_sandbox_worker-" + hex('1', 64)), "old");
            kept.add(linkedLock);
            kept.add(Files.createSymbolicLink(used.resolve(linkedLock.getFileName()), outside));
            kept.add(Files.writeString(folder.resolve("notes.txt"), "not ours"));
            kept.add(Files.createDirectory(folder.resolve("sysroot-arm64-5ddae8185f51")));

            CacheUse.sweep(folder, now);
            for (Path path : gone) {
                assertTrue(!Files.exists(path, LinkOption.NOFOLLOW_LINKS), path + " is removed");
            }
            for (Path path : kept) {
                assertTrue(Files.exists(path, LinkOption.NOFOLLOW_LINKS), path + " is kept");
            }
            assertEquals("not the cache's", Files.readString(outside));
            assertTrue(Files.exists(scripts.resolve("library/init.tcl")));
            assertEquals(List.of(), leftovers(folder), "nothing half removed");

            other.getOutputStream().close();
            assertEquals(0, other.waitFor());
            CacheUse.sweep(folder, now + DAY / 2);
            assertTrue(Files.exists(library), "a sweep comes at most once a day");
            CacheUse.sweep(folder, now + 2 * DAY);
            for (Path path : List.of(library, scripts)) {
                assertTrue(!Files.exists(path), path + " is removed once its JVM has ended");
            }
            for (Path path : List.of(fresh, own, outside)) {
                assertTrue(Files.exists(path), path + " is still kept");
            }
        } finally {
            other.destroyForcibly();
            other.waitFor(60, TimeUnit.SECONDS);
        }
    }

    /** A link where the record of the last sweep should be: nothing it points at is touched, nothing removed. */
    @Test
    void sweepsNothingThroughALink(@TempDir Path dir) throws Exception {
        Path folder = Files.createDirectories(dir.resolve("cache/mirn-tcl-bridge"));
        Path used = Files.createDirectory(folder.resolve(CacheUse.FOLDER));
        FileTime written = FileTime.fromMillis(1_000_000_000L);
        Path outside = Files.writeString(dir.resolve("outside.txt"), "not the cache's");
        Files.setLastModifiedTime(outside, written);
        Files.createSymbolicLink(used.resolve(".swept"), outside);
        Path old = Files.writeString(folder.resolve("libmirn_tcl_jni_bridge-" + hex('a', 64) + ".so"), "old");
        CacheUse.sweep(folder, System.currentTimeMillis() + 60 * DAY);
        assertEquals(written, Files.getLastModifiedTime(outside));
        assertTrue(Files.exists(old));
    }

    private static List<Path> leftovers(Path folder) throws Exception {
        try (Stream<Path> files = Files.list(folder)) {
            return files.filter(f -> f.getFileName().toString().endsWith(CacheFolder.WRITING_SUFFIX)).toList();
        }
    }
}
