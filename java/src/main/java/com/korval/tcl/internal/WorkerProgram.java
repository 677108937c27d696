package com.korval.tcl.internal;

import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Where the isolated sandbox's worker program, {@code mirn_tcl_sandbox_worker}, is: the file
 * named by the system property {@value #PATH_PROPERTY} (the build sets it for the tests, as
 * {@link NativeLibrary#PATH_PROPERTY} is set for the library).
 */
public final class WorkerProgram {
    /** System property naming the worker program's file. */
    public static final String PATH_PROPERTY = "korval.tcl.workerProgram";

    /** The program's file name. */
    public static final String NAME = "mirn_tcl_sandbox_worker";

    private WorkerProgram() {}

    /**
     * The worker program's file.
     *
     * @return its absolute path, an executable file
     * @throws IllegalStateException saying where it was looked for, when there is none
     */
    public static Path path() {
        String explicit = System.getProperty(PATH_PROPERTY);
        if (explicit == null || explicit.isEmpty()) {
            throw new IllegalStateException("the isolated sandbox's worker program " + NAME
                    + " was not found: set -D" + PATH_PROPERTY + " to its file");
        }
        Path file = Path.of(explicit).toAbsolutePath();
        if (!Files.isRegularFile(file) || !Files.isExecutable(file)) {
            throw new IllegalStateException("the isolated sandbox's worker program -D" + PATH_PROPERTY
                    + "=" + explicit + " is no executable file");
        }
        return file;
    }
}
