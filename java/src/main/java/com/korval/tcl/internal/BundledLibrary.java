package com.korval.tcl.internal;

import java.io.IOException;
import java.io.InputStream;
import java.net.URISyntaxException;
import java.net.URL;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermission;
import java.security.CodeSource;
import java.util.EnumSet;
import java.util.HashMap;
import java.util.Locale;
import java.util.Map;
import java.util.Properties;
import java.util.Set;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.zip.CRC32;

/**
 * The copy of the native library that the jar carries, under {@code native/<os>-<arch>/}, with
 * a {@code .digest} resource beside it that the build writes (the library's SHA-256 and size).
 *
 * <p>A JVM cannot load a library from inside a jar, so the copy is written to a file first:
 * <ol>
 *   <li>into the per-user cache, {@code $XDG_CACHE_HOME/mirn-tcl-bridge/} (else
 *       {@code ~/.cache/mirn-tcl-bridge/}), once per build of the library: the file is named by
 *       the library's SHA-256, and is loaded only when it is a regular file of this user, writable
 *       by no one else, of the recorded size and still with the modification time the extraction
 *       gave it (see {@link #matches}). Anything else there is replaced. The copy is checked
 *       against the jar's CRC-32, written to a name of its own, synced to disk and renamed into
 *       place, so a JVM never sees a partial file, and several JVMs may extract at once. The cache folder must be this user's and writable by no one else (it is made so),
 *       and the folder it is in writable by no one else unless sticky; otherwise it is not used.
 *       The checks guard against partial and damaged copies; against other users the folder's
 *       ownership does.</li>
 *   <li>When the cache cannot be used, into a private temporary file in {@code java.io.tmpdir},
 *       deleted as soon as it is loaded (the loaded library stays mapped), so nothing is left
 *       behind even when the JVM is killed.</li>
 * </ol>
 * Every file is created {@code rw-------} (a umask can only take bits away), and the cache folder
 * {@code rwx------}. A file being written that a killed JVM left behind is removed by the next
 * extraction into the same folder, and a copy that no JVM has used for a month by a later start
 * (see {@link CacheUse}).
 *
 * <p>Temporary names come from the process id and {@link System#nanoTime} with
 * {@code CREATE_NEW}, not from {@link Files#createTempFile}, whose first use costs the JVM
 * tens of milliseconds for setting up its secure random generator.
 */
final class BundledLibrary {
    /** rwx------: the mode of an executable copy (a umask can only take bits away). */
    private static final Set<PosixFilePermission> OWNER_ONLY_EXECUTABLE = EnumSet.of(PosixFilePermission.OWNER_READ,
            PosixFilePermission.OWNER_WRITE, PosixFilePermission.OWNER_EXECUTE);

    /**
     * The other native files looked for by {@link #cachedFile}, by name, as the jar records them
     * (null for one it does not carry): read from the jar once.
     */
    private static final Map<String, BundledLibrary> FOUND = new HashMap<>();

    /** The script library's index, read along with the library; null when not or taken. */
    private static byte[] index;

    private final String resource;
    /**
     * The names of the copies: {@code <prefix><SHA-256><suffix>} in the cache and
     * {@code <prefix><pid>-<nanoTime>.tmp} while written ({@code libmirn_tcl_jni_bridge-} and
     * {@code .so} for the library).
     */
    private final String prefix;
    private final String suffix;
    /** Whether the copies are executable (a program, not a library). */
    private boolean executable;
    /** The jar file that holds the resource; null when the class loader finds it elsewhere. */
    private final Path jar;
    private final String sha256;
    private final long size;
    private final long crc;

    /** The glibc version the library needs, as the build recorded it; null when not recorded. */
    private final String glibc;

    private BundledLibrary(String resource, Path jar, String sha256, long size, long crc, String glibc) {
        this.glibc = glibc;
        this.resource = resource;
        String name = resource.substring(resource.lastIndexOf('/') + 1);
        int dot = name.lastIndexOf('.');
        this.prefix = (dot > 0 ? name.substring(0, dot) : name) + "-";
        this.suffix = dot > 0 ? name.substring(dot) : "";
        this.jar = jar;
        this.sha256 = sha256;
        this.size = size;
        this.crc = crc;
    }

    /** Keeps the script library's index read along with the library, for {@link #takeIndex}. */
    private static synchronized void readIndex(byte[] bytes) {
        index = bytes;
    }

    /**
     * The script library's index if it was read along with the library, once; null otherwise.
     */
    static synchronized byte[] takeIndex() {
        byte[] bytes = index;
        index = null;
        return bytes;
    }

    /** This platform as the jar's folders name it: os.name and os.arch, lower case. */
    static String platform() {
        String os = System.getProperty("os.name", "unknown").toLowerCase(Locale.ROOT).replace(' ', '_');
        String arch = System.getProperty("os.arch", "unknown").toLowerCase(Locale.ROOT);
        return os + "-" + arch;
    }

    /** The jar resource that holds this platform's copy of the library. */
    static String resourceName() {
        return "/native/" + platform() + "/" + System.mapLibraryName(NativeLibrary.NAME);
    }

    /**
     * Loads the jar's copy of the library through the cache, else through a temporary copy.
     * Records each failure in attempts.
     *
     * @return what was loaded, for {@link NativeLibrary#loadedFrom}; null when nothing loaded
     */
    static String load(LoadAttempts attempts) {
        String resource = resourceName();
        BundledLibrary bundled;
        try {
            bundled = find(resource);
        } catch (IOException e) {
            attempts.add("bundled " + resource, e.getMessage(), LoadAttempts.Cause.OTHER, null);
            return null;
        }
        if (bundled == null) {
            attempts.add("bundled " + resource, "not in the class path", LoadAttempts.Cause.NO_PLATFORM_COPY, null);
            return null;
        }
        attempts.neededGlibc(bundled.glibc);
        String cached = bundled.loadCached(attempts);
        if (cached != null || attempts.cLibraryUnfit()) {
            return cached;
        }
        return bundled.loadTemporaryCopy(attempts);
    }

    /**
     * The copy in the cache of another native file that the jar carries for this platform, under
     * {@code native/<os>-<arch>/} with a {@code .digest} beside it as the library has (a helper
     * program, say): written, checked and replaced as the library's copy is, and executable
     * ({@code rwx------}) when asked. The jar is read for it once; the copy is checked at each
     * call.
     *
     * @return the copy; null when the jar carries no such file for this platform
     * @throws IOException when the cache cannot be used or the jar's copy does not match its
     *     digest
     */
    static Path cachedFile(String name, boolean executable) throws IOException {
        BundledLibrary bundled;
        synchronized (FOUND) {
            bundled = FOUND.get(name);
            if (bundled == null && !FOUND.containsKey(name)) {
                bundled = find("/native/" + platform() + "/" + name);
                FOUND.put(name, bundled);
            }
            if (bundled != null) {
                bundled.executable = executable;
            }
        }
        if (bundled == null) {
            return null;
        }
        Path folder = CacheFolder.path();
        CacheFolder.check(folder);
        Path file = bundled.cached(folder);
        CacheUse.sweep(folder);
        return file;
    }

    /**
     * The resource and what the build recorded about it; null when the jar does not carry it.
     * When the classes come from a jar file, the jar is read directly (it is open already, so
     * this costs no second read of its index); otherwise the class loader finds the resource,
     * which is then read once for its CRC-32.
     */
    private static BundledLibrary find(String resource) throws IOException {
        String entryName = resource.substring(1);
        Path jar = ownJar();
        if (jar != null) {
            try (JarFile file = new JarFile(jar.toFile(), false)) {
                JarEntry library = file.getJarEntry(entryName);
                JarEntry digest = file.getJarEntry(entryName + ".digest");
                if (library == null || digest == null) {
                    return null;
                }
                // The script library's index beside it, read while the jar is open: opening it
                // again costs the start-up a millisecond.
                JarEntry index = file.getJarEntry(entryName.substring(0, entryName.lastIndexOf('/') + 1)
                        + BundledTclLibrary.INDEX);
                if (index != null) {
                    try (InputStream in = file.getInputStream(index)) {
                        readIndex(in.readAllBytes());
                    }
                }
                try (InputStream in = file.getInputStream(digest)) {
                    return fromDigest(resource, jar, in, library.getCrc());
                }
            }
        }
        URL digest = BundledLibrary.class.getResource(resource + ".digest");
        if (digest == null || BundledLibrary.class.getResource(resource) == null) {
            return null;
        }
        try (InputStream in = digest.openStream()) {
            return fromDigest(resource, null, in, -1);
        }
    }

    /**
     * A resource of the jar, by its entry name: read from the jar file itself when the classes
     * come from one (the class loader's lookup would cost a start-up milliseconds), else through
     * the class loader.
     *
     * @return its bytes; null when there is no such resource
     */
    static byte[] readResource(String name) throws IOException {
        Path jar = ownJar();
        if (jar != null) {
            try (JarFile file = new JarFile(jar.toFile(), false)) {
                JarEntry entry = file.getJarEntry(name);
                if (entry == null) {
                    return null;
                }
                try (InputStream in = file.getInputStream(entry)) {
                    return in.readAllBytes();
                }
            }
        }
        try (InputStream in = BundledLibrary.class.getResourceAsStream("/" + name)) {
            return in == null ? null : in.readAllBytes();
        }
    }

    /** The jar file these classes come from; null when they do not come from one. */
    static Path ownJar() {
        try {
            CodeSource source = BundledLibrary.class.getProtectionDomain().getCodeSource();
            URL location = source == null ? null : source.getLocation();
            if (location == null || !"file".equals(location.getProtocol())) {
                return null;
            }
            Path path = Path.of(location.toURI());
            return Files.isRegularFile(path) ? path : null;
        } catch (URISyntaxException | RuntimeException e) {
            return null;
        }
    }

    /**
     * Reads the build's record of the library; crc is the jar's CRC-32 of it, or -1 when the
     * resource is no jar entry (a copy is then checked against the SHA-256 as it is written).
     */
    private static BundledLibrary fromDigest(String resource, Path jar, InputStream in, long crc)
            throws IOException {
        Properties digest = new Properties();
        digest.load(in);
        String sha256 = digest.getProperty("sha256", "");
        long size;
        try {
            size = Long.parseLong(digest.getProperty("size", ""));
        } catch (NumberFormatException e) {
            throw new IOException(resource + ".digest has no size");
        }
        boolean hex = sha256.length() == 64;
        for (int i = 0; hex && i < sha256.length(); i++) {
            hex = Character.digit(sha256.charAt(i), 16) >= 0;
        }
        if (!hex) {
            throw new IOException(resource + ".digest has no SHA-256 digest");
        }
        return new BundledLibrary(resource, jar, sha256, size, crc, digest.getProperty("glibc"));
    }

    /** Loads the copy in the cache, writing it first when it is missing or does not match. */
    private String loadCached(LoadAttempts attempts) {
        Path folder = CacheFolder.path();
        String place = "bundled " + resource + " via the cache " + folder;
        try {
            CacheFolder.check(folder);
        } catch (IOException e) {
            attempts.add(place, CacheFolder.describe(e), LoadAttempts.Cause.UNWRITABLE, folder.toString());
            return null;
        }
        Path file;
        try {
            file = cached(folder);
        } catch (IOException e) {
            attempts.add(place, CacheFolder.describe(e), LoadAttempts.Cause.UNWRITABLE, folder.toString());
            return null;
        }
        String loaded = loadFile(file, "cache ", place, attempts);
        CacheUse.sweep(folder);
        return loaded;
    }

    /**
     * The copy in the cache folder, marked used by this JVM (see {@link CacheUse}), written
     * first when it is missing or does not match.
     */
    private Path cached(Path folder) throws IOException {
        Path file = folder.resolve(prefix + sha256 + suffix);
        CacheUse.use(file);
        if (!matches(file)) {
            CacheFolder.removeLeftovers(folder, prefix);
            Path written = write(folder, true);
            try {
                Files.move(written, file, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            } catch (IOException e) {
                Files.deleteIfExists(written);
                throw e;
            }
        }
        return file;
    }

    /** Loads a private copy in java.io.tmpdir and deletes the file at once. */
    private String loadTemporaryCopy(LoadAttempts attempts) {
        Path folder = Path.of(System.getProperty("java.io.tmpdir"));
        String place = "bundled " + resource + " via a temporary copy in " + folder;
        Path file;
        try {
            CacheFolder.removeLeftovers(folder, prefix);
            file = write(folder, false);
        } catch (IOException e) {
            attempts.add(place, CacheFolder.describe(e), LoadAttempts.Cause.UNWRITABLE, folder.toString());
            return null;
        }
        try {
            return loadFile(file, "temporary copy ", place, attempts);
        } finally {
            try {
                Files.delete(file);
            } catch (IOException e) {
                file.toFile().deleteOnExit();
            }
        }
    }

    /**
     * Loads file, a copy in a folder of the cache or the temporary folder.
     *
     * @return kind followed by the file's path; null when the load failed (recorded in attempts)
     */
    private static String loadFile(Path file, String kind, String place, LoadAttempts attempts) {
        try {
            System.load(file.toString());
            return kind + file;
        } catch (UnsatisfiedLinkError e) {
            attempts.addLoadFailure(place, e, file.getParent().toString());
            return null;
        }
    }

    /**
     * True when file is a complete, unchanged copy that no one else may write: a regular file
     * of this user, writable by no one else, of the recorded size, and with the modification
     * time that the extraction gave it after writing it whole and syncing it to disk, which any
     * later write to the file replaces with the time of that write. One stat, where reading the
     * file for its CRC-32 would cost a start-up milliseconds.
     */
    private boolean matches(Path file) throws IOException {
        Map<String, Object> stat;
        try {
            stat = Files.readAttributes(file, "unix:uid,mode,size,lastModifiedTime", LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return false;
        }
        int mode = (Integer) stat.get("mode");
        return (mode & CacheFolder.S_IFMT) == CacheFolder.S_IFREG && (mode & CacheFolder.GROUP_OR_OTHER_WRITE) == 0
                && (!executable || (mode & 0100) != 0)
                && (Integer) stat.get("uid") == CacheFolder.currentUid() && (Long) stat.get("size") == size
                && CacheFolder.writtenWhole(stat.get("lastModifiedTime"));
    }

    /**
     * Writes the library to a new owner-only file in folder and returns its path. A copy for
     * the cache is synced to disk and marked written whole (see {@link #matches}) before it is
     * renamed into place, so that not even a crash of the machine leaves a partial copy there.
     */
    private Path write(Path folder, boolean forCache) throws IOException {
        byte[] bytes = read();
        if (crc != -1 ? crc32(bytes) != crc : !CacheFolder.sha256(bytes).equals(sha256)) {
            throw new IOException(resource + " in the jar does not match its digest");
        }
        Path file = CacheFolder.writingName(folder, prefix);
        try {
            CacheFolder.writeNew(file, bytes, forCache, executable ? OWNER_ONLY_EXECUTABLE : null);
        } catch (IOException e) {
            Files.deleteIfExists(file);
            throw e;
        }
        return file;
    }

    /** The library's bytes from the jar, of the recorded size. */
    private byte[] read() throws IOException {
        byte[] bytes = readResource(resource.substring(1));
        if (bytes == null) {
            throw new IOException(resource + " is no longer in " + (jar != null ? jar : "the class path"));
        }
        if (bytes.length != size) {
            throw new IOException(resource + " in the jar has " + bytes.length + " bytes, not the recorded " + size);
        }
        return bytes;
    }

    private static long crc32(byte[] bytes) {
        CRC32 crc = new CRC32();
        crc.update(bytes, 0, bytes.length);
        return crc.getValue();
    }
}
