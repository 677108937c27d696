package com.korval.tcl.interpreter;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Loads the native bridge library, {@code libmirn_tcl_jni_bridge}, once per class loader.
 *
 * <p>The places tried, in order:
 * <ol>
 *   <li>the file named by the system property {@value #PATH_PROPERTY}, when it is set (and
 *       only that: an explicit path that fails to load is an error, not a hint);</li>
 *   <li>{@code java.library.path}, through {@link System#loadLibrary};</li>
 *   <li>the copy bundled in the jar under {@code native/<os>-<arch>/}, extracted to a private
 *       temporary file that is removed when the JVM exits.</li>
 * </ol>
 * When nothing loads, the {@link UnsatisfiedLinkError} names every place tried and why it failed.
 *
 * <p>The library needs Tcl 8.6's runtime library ({@code libtcl8.6.so}, Debian package
 * {@code libtcl8.6}) on the machine.
 */
public final class NativeLibrary {
    /** System property naming the native library file to load instead of searching. */
    public static final String PATH_PROPERTY = "korval.tcl.nativeLibrary";

    /** The library's base name, as {@link System#loadLibrary} takes it. */
    public static final String NAME = "mirn_tcl_jni_bridge";

    private static boolean loaded;

    private NativeLibrary() {}

    /**
     * Loads the library unless this class loader has loaded it already.
     *
     * @throws UnsatisfiedLinkError naming every place tried, when none worked
     */
    public static synchronized void load() {
        if (loaded) {
            return;
        }
        List<String> tried = new ArrayList<>();
        String explicit = System.getProperty(PATH_PROPERTY);
        if (explicit != null && !explicit.isEmpty()) {
            try {
                System.load(Path.of(explicit).toAbsolutePath().toString());
                loaded = true;
                return;
            } catch (UnsatisfiedLinkError | RuntimeException e) {
                throw failure(List.of("-D" + PATH_PROPERTY + "=" + explicit + ": " + e.getMessage()));
            }
        }
        try {
            System.loadLibrary(NAME);
            loaded = true;
            return;
        } catch (UnsatisfiedLinkError e) {
            tried.add("java.library.path (" + System.getProperty("java.library.path") + "): "
                    + e.getMessage());
        }
        String resource = bundledResource();
        try {
            Path file = extract(resource);
            System.load(file.toString());
            loaded = true;
        } catch (IOException | UnsatisfiedLinkError e) {
            tried.add("bundled " + resource + ": " + e.getMessage());
            throw failure(tried);
        }
    }

    /** The jar resource that holds this platform's copy of the library. */
    static String bundledResource() {
        String os = System.getProperty("os.name", "unknown").toLowerCase(Locale.ROOT).replace(' ', '_');
        String arch = System.getProperty("os.arch", "unknown").toLowerCase(Locale.ROOT);
        return "/native/" + os + "-" + arch + "/" + System.mapLibraryName(NAME);
    }

    private static Path extract(String resource) throws IOException {
        try (InputStream in = NativeLibrary.class.getResourceAsStream(resource)) {
            if (in == null) {
                throw new IOException("not in the class path");
            }
            // createTempFile makes the file readable and writable by its owner only.
            Path file = Files.createTempFile("mirn_tcl_jni_bridge", ".so");
            file.toFile().deleteOnExit();
            Files.copy(in, file, StandardCopyOption.REPLACE_EXISTING);
            return file;
        }
    }

    private static UnsatisfiedLinkError failure(List<String> tried) {
        StringBuilder message = new StringBuilder("cannot load the native library " + NAME + "; tried:");
        for (String place : tried) {
            message.append("\n  ").append(place);
        }
        message.append("\n(it needs Tcl 8.6's runtime library, Debian package libtcl8.6)");
        return new UnsatisfiedLinkError(message.toString());
    }
}
