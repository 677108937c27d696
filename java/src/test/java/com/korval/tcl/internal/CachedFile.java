package com.korval.tcl.internal;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;

/**
 * A child JVM's program for the tests of other native files in the jar: prints the cached
 * copy of the file named by its argument, and its mode, as {@code PATH MODE}, or
 * {@code none}.
 */
public final class CachedFile {
    private CachedFile() {}

    public static void main(String[] args) throws Exception {
        Path copy = BundledLibrary.cachedFile(args[0], true);
        System.out.println(copy == null ? "none"
                : copy + " " + PosixFilePermissions.toString(Files.getPosixFilePermissions(copy)));
    }
}
