package com.korval.tcl.internal;

import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

/**
 * The places {@link NativeLibrary} tried and why each failed, and the error that tells the user
 * what to do: the hint fits the likeliest cause among the failures.
 */
final class LoadAttempts {
    /** Why a place failed, most telling first: the first kind present picks the hint. */
    enum Cause {
        /** The machine's C library is not glibc (musl), which the library is built for. */
        NOT_GLIBC,
        /** The machine's glibc is older than the library needs. */
        OLD_GLIBC,
        /** The jar carries no copy of the library for this platform. */
        NO_PLATFORM_COPY,
        /** A copy was written but its folder does not allow mapping code (mounted noexec). */
        NOEXEC,
        /** No folder could take a copy of the library. */
        UNWRITABLE,
        /** Anything else, including an explicit path that does not load. */
        OTHER,
        /** The library is not in that place; telling only in the list of places. */
        NOT_THERE
    }

    private record Attempt(String place, String reason, Cause cause, String folder) {}

    private final List<Attempt> attempts = new ArrayList<>();

    /** Records a failed place; folder is the folder a copy went to or was meant to go to, or null. */
    void add(String place, String reason, Cause cause, String folder) {
        attempts.add(new Attempt(place, reason, cause, folder));
    }

    /** Records a place whose System.load failed, with the cause that the error's text shows. */
    void addLoadFailure(String place, UnsatisfiedLinkError e, String folder) {
        add(place, e.getMessage(), causeOf(e), folder);
    }

    /** The glibc the jar's copy needs, as the build recorded it; null until known. */
    private String neededGlibc;

    /** Records the glibc version the jar's copy needs (from its digest), for the hint. */
    void neededGlibc(String version) {
        neededGlibc = version;
    }

    /** True when a place failed because of the machine's C library, which no other copy mends. */
    boolean cLibraryUnfit() {
        for (Attempt a : attempts) {
            if (a.cause == Cause.NOT_GLIBC || a.cause == Cause.OLD_GLIBC) {
                return true;
            }
        }
        return false;
    }

    /**
     * The cause that the dynamic loader's message shows. glibc's loader names a symbol version
     * it lacks ("version `GLIBC_2.35' not found"); musl's says "Error loading shared library"
     * or "Error relocating" (glibc's own libc.so.6 is not there); "failed to map segment" is
     * what the loader says when the file's mount forbids executable mappings.
     */
    static Cause causeOf(UnsatisfiedLinkError e) {
        String message = String.valueOf(e.getMessage());
        if (message.contains("Error loading shared library") || message.contains("Error relocating")) {
            return Cause.NOT_GLIBC;
        }
        if (message.contains("version `GLIBC_") && message.contains("not found")) {
            return Cause.OLD_GLIBC;
        }
        if (message.contains("failed to map segment")) {
            return Cause.NOEXEC;
        }
        return Cause.OTHER;
    }

    /** The error naming every place tried, with the hint for the likeliest cause. */
    UnsatisfiedLinkError failure() {
        StringBuilder message = new StringBuilder("cannot load the native library " + NativeLibrary.NAME
                + "; tried:");
        Cause worst = Cause.NOT_THERE;
        for (Attempt a : attempts) {
            message.append("\n  ").append(a.place).append(": ").append(a.reason);
            if (a.cause.ordinal() < worst.ordinal()) {
                worst = a.cause;
            }
        }
        message.append('\n').append(hint(worst));
        return new UnsatisfiedLinkError(message.toString());
    }

    private String hint(Cause cause) {
        String property = "-D" + NativeLibrary.PATH_PROPERTY + "=/path/to/"
                + System.mapLibraryName(NativeLibrary.NAME);
        switch (cause) {
            case NOT_GLIBC:
                return "This machine's C library is not glibc (musl, as on Alpine Linux?), and the jar's library is"
                        + " built for glibc " + glibc() + ": run on a system with glibc " + glibc() + ", or build"
                        + " the library on this machine and name it with " + property + ".";
            case OLD_GLIBC:
                return "The library needs glibc " + glibc() + ", and this machine's is older: run on a newer"
                        + " system (Debian 12, Ubuntu 22.04 or later), or build the library on this machine and"
                        + " name it with " + property + ".";
            case NO_PLATFORM_COPY:
                return "This jar carries no copy of the library for " + BundledLibrary.platform()
                        + " (os.name and os.arch): build the library on this machine (see the README) and"
                        + " name it with " + property + ", or put it on java.library.path.";
            case NOEXEC:
                return "The folders the library was copied to do not allow loading code from them (mounted"
                        + " noexec?): " + folders(Cause.NOEXEC) + ". Point XDG_CACHE_HOME or java.io.tmpdir"
                        + " at a folder that does, or name a copy of the library with " + property + ".";
            case UNWRITABLE:
                return "No folder could take a copy of the library: " + folders(Cause.UNWRITABLE)
                        + ". Make XDG_CACHE_HOME (or ~/.cache) or java.io.tmpdir a writable folder of your own,"
                        + " or name a copy of the library with " + property + ".";
            default:
                return "Name a copy of the library built for this machine with " + property + ".";
        }
    }

    private String glibc() {
        return neededGlibc != null ? neededGlibc + " or later" : "newer than this machine's";
    }

    private String folders(Cause cause) {
        Set<String> folders = new LinkedHashSet<>();
        for (Attempt a : attempts) {
            if (a.cause == cause && a.folder != null) {
                folders.add(a.folder);
            }
        }
        return String.join(", ", folders);
    }
}
