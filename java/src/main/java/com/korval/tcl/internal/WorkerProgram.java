package com.korval.tcl.internal;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Where the isolated sandbox's worker program, {@code mirn_tcl_sandbox_worker}, is: the file
 * named by the system property {@value #PATH_PROPERTY} when it is set (the build sets it for the
 * tests, as {@link NativeLibrary#PATH_PROPERTY} is set for the library), else the jar's copy for
 * this platform, extracted into the per-user cache and checked there as the library's copy is
 * (see {@link BundledLibrary#cachedFile}): named by its SHA-256, {@code rwx------}, replaced when
 * spoiled. The program runs from the cache alone: where the cache cannot be used, or does not let
 * programs run, the error says so and names the ways out.
 */
public final class WorkerProgram {
    /** System property naming the worker program's file. */
    public static final String PATH_PROPERTY = "korval.tcl.workerProgram";

    /** The program's file name. */
    public static final String NAME = "mirn_tcl_sandbox_worker";

    private WorkerProgram() {}

    /**
     * The worker program's file, checked at each call.
     *
     * @return its absolute path, an executable file
     * @throws IllegalStateException saying where it was looked for and what to do, when there is
     *     none that can run
     */
    public static Path path() {
        String explicit = System.getProperty(PATH_PROPERTY);
        if (explicit == null || explicit.isEmpty()) {
            return bundled();
        }
        Path file = Path.of(explicit).toAbsolutePath();
        if (!Files.isRegularFile(file) || !Files.isExecutable(file)) {
            throw new IllegalStateException("the isolated sandbox's worker program -D" + PATH_PROPERTY
                    + "=" + explicit + " is no executable file");
        }
        return file;
    }

    /** The jar's copy in the per-user cache, written there first when missing or spoiled. */
    private static Path bundled() {
        Path cache = CacheFolder.path();
        String wayOut = " Make XDG_CACHE_HOME (or ~/.cache) a folder of your own where programs may run, or set -D"
                + PATH_PROPERTY + " to the program's file.";
        Path copy;
        try {
            copy = BundledLibrary.cachedFile(NAME, true);
        } catch (IOException e) {
            throw new IllegalStateException("the isolated sandbox's worker program runs from the cache folder " + cache
                    + ", which cannot be used: " + CacheFolder.describe(e) + "." + wayOut);
        }
        if (copy == null) {
            throw new IllegalStateException("the jar carries no isolated sandbox's worker program for "
                    + BundledLibrary.platform() + ": set -D" + PATH_PROPERTY + " to a build of " + NAME
                    + " for this machine.");
        }
        // A folder on a file system mounted noexec refuses the check as it would refuse the start.
        if (!Files.isExecutable(copy)) {
            throw new IllegalStateException("the isolated sandbox's worker program cannot run from the cache folder "
                    + cache + " (is it on a file system mounted noexec?)." + wayOut);
        }
        return copy;
    }
}
