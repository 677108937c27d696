package com.korval.tcl.internal;

import java.nio.file.Path;

/**
 * Loads the native bridge library, {@code libmirn_tcl_jni_bridge}, once per class loader.
 *
 * <p>The places tried, in order:
 * <ol>
 *   <li>the file named by the system property {@value #PATH_PROPERTY}, when it is set (and
 *       only that: an explicit path that fails to load is an error, not a hint);</li>
 *   <li>{@code java.library.path}, through {@link System#loadLibrary};</li>
 *   <li>the copy bundled in the jar under {@code native/<os>-<arch>/}, through a per-user
 *       cache ({@code $XDG_CACHE_HOME/mirn-tcl-bridge/}, else {@code ~/.cache/mirn-tcl-bridge/})
 *       that holds one owner-only file ({@code rw-------}) per build of the library, checked
 *       before each load; when the cache cannot be used, through a private temporary file in
 *       {@code java.io.tmpdir} that is deleted as soon as it is loaded (see
 *       {@link BundledLibrary}).</li>
 * </ol>
 * When nothing loads, the {@link UnsatisfiedLinkError} names every place tried and why it
 * failed, and says what to do about the likeliest cause (a C library that does not fit among
 * them); {@value #PATH_PROPERTY} naming a copy of the library built for the machine is a way
 * around.
 *
 * <p>The jar's library has Tcl linked in and needs only the C library (glibc, of the version
 * its {@code .digest} records); Tcl's script library comes from the jar too (see
 * {@link BundledTclLibrary}).
 */
public final class NativeLibrary {
    /** System property naming the native library file to load instead of searching. */
    public static final String PATH_PROPERTY = "korval.tcl.nativeLibrary";

    /** The library's base name, as {@link System#loadLibrary} takes it. */
    public static final String NAME = "mirn_tcl_jni_bridge";

    /** What was loaded; null until then. */
    private static String loadedFrom;

    private NativeLibrary() {}

    /**
     * A set-up failure given again to a later caller: an error of the same kind and message,
     * whose cause is the first (with its stack), so that every call says why.
     *
     * @param first the failure of the class's set-up
     * @return the error to throw
     */
    public static LinkageError again(LinkageError first) {
        LinkageError again = first instanceof UnsatisfiedLinkError
                ? new UnsatisfiedLinkError(first.getMessage()) : new LinkageError(first.getMessage());
        again.initCause(first);
        return again;
    }

    /**
     * Loads the library unless this class loader has loaded it already.
     *
     * @throws UnsatisfiedLinkError naming every place tried, when none worked
     */
    public static synchronized void load() {
        if (loadedFrom != null) {
            return;
        }
        LoadAttempts attempts = new LoadAttempts();
        String explicit = System.getProperty(PATH_PROPERTY);
        if (explicit != null && !explicit.isEmpty()) {
            String place = "-D" + PATH_PROPERTY + "=" + explicit;
            try {
                Path file = Path.of(explicit).toAbsolutePath();
                System.load(file.toString());
                loadedFrom = place;
                return;
            } catch (UnsatisfiedLinkError e) {
                attempts.addLoadFailure(place, e, null);
            } catch (RuntimeException e) {
                attempts.add(place, e.toString(), LoadAttempts.Cause.OTHER, null);
            }
            throw attempts.failure();
        }
        try {
            System.loadLibrary(NAME);
            loadedFrom = "java.library.path";
            return;
        } catch (UnsatisfiedLinkError e) {
            String place = "java.library.path";
            if (String.valueOf(e.getMessage()).startsWith("no " + NAME + " in ")) {
                attempts.add(place, e.getMessage(), LoadAttempts.Cause.NOT_THERE, null);
            } else {
                attempts.addLoadFailure(place, e, null);
            }
        }
        String bundled = BundledLibrary.load(attempts);
        if (bundled == null) {
            throw attempts.failure();
        }
        loadedFrom = bundled;
    }

    /**
     * Where the library came from, once loaded: the explicit path, {@code java.library.path},
     * {@code cache FILE} or {@code temporary copy FILE}; null before.
     */
    static synchronized String loadedFrom() {
        return loadedFrom;
    }
}
