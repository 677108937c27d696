package com.korval.tcl.internal;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.URISyntaxException;
import java.net.URL;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.CodeSource;
import java.util.EnumSet;
import java.util.Locale;
import java.util.Map;
import java.util.Properties;
import java.util.Set;
import java.util.concurrent.TimeUnit;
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
 *       by no one else, of the recorded size and with the CRC-32 that the jar records for the
 *       library. Anything else there is replaced. The copy is written to a name of its own and
 *       renamed into place, so a JVM never sees a partial file, and several JVMs may extract at
 *       once. The cache folder must be this user's and writable by no one else (it is made so),
 *       and the folder it is in writable by no one else unless sticky; otherwise it is not used.
 *       The checks guard against partial and damaged copies; against other users the folder's
 *       ownership does.</li>
 *   <li>When the cache cannot be used, into a private temporary file in {@code java.io.tmpdir},
 *       deleted as soon as it is loaded (the loaded library stays mapped), so nothing is left
 *       behind even when the JVM is killed.</li>
 * </ol>
 * Every file is created {@code rw-------} (a umask can only take bits away), and the cache folder
 * {@code rwx------}. A file being written that a killed JVM left behind is removed by the next
 * extraction into the same folder.
 *
 * <p>Temporary names come from the process id and {@link System#nanoTime} with
 * {@code CREATE_NEW}, not from {@link Files#createTempFile}, whose first use costs the JVM
 * tens of milliseconds for setting up its secure random generator.
 */
final class BundledLibrary {
    /** The cache's own folder inside the user's cache folder. */
    private static final String CACHE_FOLDER = "mirn-tcl-bridge";

    private static final String FILE_PREFIX = "lib" + NativeLibrary.NAME + "-";

    /** The end of the name of a file being written: {@code lib<name>-<pid>-<nanoTime>.tmp}. */
    private static final String WRITING_SUFFIX = ".tmp";

    /** A file being written whose process is gone is left alone this long (pid namespaces). */
    private static final long LEFTOVER_GRACE_MILLIS = TimeUnit.SECONDS.toMillis(10);

    /** A file being written is a leftover after this long whatever its process id says. */
    private static final long LEFTOVER_MAX_MILLIS = TimeUnit.DAYS.toMillis(1);

    private static final FileAttribute<Set<PosixFilePermission>> OWNER_ONLY_FILE =
            PosixFilePermissions.asFileAttribute(EnumSet.of(
                    PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE));

    private static final FileAttribute<Set<PosixFilePermission>> OWNER_ONLY_FOLDER =
            PosixFilePermissions.asFileAttribute(EnumSet.of(PosixFilePermission.OWNER_READ,
                    PosixFilePermission.OWNER_WRITE, PosixFilePermission.OWNER_EXECUTE));

    static final int S_IFMT = 0170000;
    private static final int S_IFDIR = 0040000;
    static final int S_IFREG = 0100000;
    private static final int S_ISVTX = 01000;
    static final int GROUP_OR_OTHER_WRITE = 0022;

    private final String resource;
    /** The jar file that holds the resource; null when the class loader finds it elsewhere. */
    private final Path jar;
    private final String sha256;
    private final long size;
    private final long crc;

    private BundledLibrary(String resource, Path jar, String sha256, long size, long crc) {
        this.resource = resource;
        this.jar = jar;
        this.sha256 = sha256;
        this.size = size;
        this.crc = crc;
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
        String cached = bundled.loadCached(attempts);
        if (cached != null || attempts.tclRuntimeMissing()) {
            return cached;
        }
        return bundled.loadTemporaryCopy(attempts);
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

    /** The jar file these classes come from; null when they do not come from one. */
    private static Path ownJar() {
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

    /** Reads the build's record of the library; crc is the jar's CRC-32 of it, or -1 if unknown. */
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
        BundledLibrary bundled = new BundledLibrary(resource, jar, sha256, size, crc);
        return crc != -1 ? bundled : new BundledLibrary(resource, jar, sha256, size, crc32(bundled.read()));
    }

    /** Loads the copy in the cache, writing it first when it is missing or does not match. */
    private String loadCached(LoadAttempts attempts) {
        Path folder = cacheFolder();
        String place = "bundled " + resource + " via the cache " + folder;
        try {
            checkCacheFolder(folder);
        } catch (IOException e) {
            attempts.add(place, describe(e), LoadAttempts.Cause.UNWRITABLE, folder.toString());
            return null;
        }
        Path file = folder.resolve(FILE_PREFIX + sha256 + ".so");
        try {
            if (!matches(file)) {
                removeLeftovers(folder);
                Path written = write(folder);
                try {
                    Files.move(written, file, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
                } catch (IOException e) {
                    Files.deleteIfExists(written);
                    throw e;
                }
            }
        } catch (IOException e) {
            attempts.add(place, describe(e), LoadAttempts.Cause.UNWRITABLE, folder.toString());
            return null;
        }
        return loadFile(file, "cache ", place, attempts);
    }

    /** Loads a private copy in java.io.tmpdir and deletes the file at once. */
    private String loadTemporaryCopy(LoadAttempts attempts) {
        Path folder = Path.of(System.getProperty("java.io.tmpdir"));
        String place = "bundled " + resource + " via a temporary copy in " + folder;
        Path file;
        try {
            removeLeftovers(folder);
            file = write(folder);
        } catch (IOException e) {
            attempts.add(place, describe(e), LoadAttempts.Cause.UNWRITABLE, folder.toString());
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

    /** The user's cache folder for this library: in $XDG_CACHE_HOME, else in ~/.cache. */
    static Path cacheFolder() {
        String xdg = System.getenv("XDG_CACHE_HOME");
        Path base = xdg != null && !xdg.isEmpty() && Path.of(xdg).isAbsolute()
                ? Path.of(xdg) : Path.of(System.getProperty("user.home"), ".cache");
        return base.resolve(CACHE_FOLDER);
    }

    /**
     * Makes the cache folder owner-only when it is missing, and checks that it and the folder it
     * is in are fit to hold code this process loads.
     *
     * @throws IOException when it cannot be made, or is not this user's own
     */
    static void checkCacheFolder(Path folder) throws IOException {
        Path base = folder.getParent();
        int uid = currentUid();
        if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
            Files.createDirectories(base, OWNER_ONLY_FOLDER);
            try {
                Files.createDirectory(folder, OWNER_ONLY_FOLDER);
            } catch (FileAlreadyExistsException e) {
                // Another JVM made it, or something else is there: the checks below tell.
            }
        }
        // Whoever can write the base folder can put another folder in place of ours.
        Map<String, Object> baseStat = Files.readAttributes(base, "unix:uid,mode");
        int baseMode = (Integer) baseStat.get("mode");
        int baseUid = (Integer) baseStat.get("uid");
        if ((baseMode & S_IFMT) != S_IFDIR) {
            throw new IOException(base + " is not a folder");
        }
        if (baseUid != uid && baseUid != 0) {
            throw new IOException(base + " belongs to user id " + baseUid + ", not to this user (" + uid + ")");
        }
        if ((baseMode & GROUP_OR_OTHER_WRITE) != 0 && (baseMode & S_ISVTX) == 0) {
            throw new IOException(base + " is writable by others (mode " + Integer.toOctalString(baseMode & 07777) + ")");
        }
        Map<String, Object> stat = Files.readAttributes(folder, "unix:uid,mode", LinkOption.NOFOLLOW_LINKS);
        int mode = (Integer) stat.get("mode");
        if ((mode & S_IFMT) != S_IFDIR) {
            throw new IOException(folder + " is not a folder");
        }
        if ((Integer) stat.get("uid") != uid) {
            throw new IOException(folder + " belongs to user id " + stat.get("uid") + ", not to this user (" + uid + ")");
        }
        if ((mode & GROUP_OR_OTHER_WRITE) != 0) {
            throw new IOException(folder + " is writable by others (mode " + Integer.toOctalString(mode & 07777) + ")");
        }
    }

    /**
     * This process's id, as /proc/self names it (ProcessHandle would cost the JVM a thread pool's
     * set-up on this path).
     */
    static String currentPid() {
        try {
            return Files.readSymbolicLink(Path.of("/proc/self")).toString();
        } catch (IOException | RuntimeException e) {
            return Long.toString(ProcessHandle.current().pid());
        }
    }

    /** The effective user id of this process: the owner of its /proc entry. */
    static int currentUid() throws IOException {
        try {
            return (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
        } catch (UnsupportedOperationException | IllegalArgumentException e) {
            throw new IOException("cannot tell this process's user id: " + e.getMessage());
        }
    }

    /** True when file is a complete, unchanged copy that no one else may write. */
    private boolean matches(Path file) throws IOException {
        Map<String, Object> stat;
        try {
            stat = Files.readAttributes(file, "unix:uid,mode,size", LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return false;
        }
        int mode = (Integer) stat.get("mode");
        if ((mode & S_IFMT) != S_IFREG || (mode & GROUP_OR_OTHER_WRITE) != 0
                || (Integer) stat.get("uid") != currentUid() || (Long) stat.get("size") != size) {
            return false;
        }
        try (InputStream in = new FileInputStream(file.toFile())) {
            return crc32(in.readAllBytes()) == crc;
        }
    }

    /** Writes the library to a new owner-only file in folder and returns its path. */
    private Path write(Path folder) throws IOException {
        byte[] bytes = read();
        if (crc32(bytes) != crc) {
            throw new IOException(resource + " in the jar does not match its CRC-32");
        }
        Path file = folder.resolve(FILE_PREFIX + currentPid() + "-" + System.nanoTime() + WRITING_SUFFIX);
        SeekableByteChannel out = Files.newByteChannel(file,
                EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE), OWNER_ONLY_FILE);
        try (out) {
            ByteBuffer buffer = ByteBuffer.wrap(bytes);
            while (buffer.hasRemaining()) {
                out.write(buffer);
            }
        } catch (IOException e) {
            Files.deleteIfExists(file);
            throw e;
        }
        return file;
    }

    /**
     * Deletes the files being written that killed JVMs of this user left in folder: those whose
     * process is gone (after a grace period, since a process of another pid namespace may share
     * the folder) and any older than a day.
     */
    private static void removeLeftovers(Path folder) {
        long now = System.currentTimeMillis();
        try (DirectoryStream<Path> files = Files.newDirectoryStream(folder)) {
            int uid = currentUid();
            for (Path file : files) {
                long pid = writerPid(file.getFileName().toString());
                if (pid < 0) {
                    continue;
                }
                Map<String, Object> stat = Files.readAttributes(file, "unix:uid,lastModifiedTime",
                        LinkOption.NOFOLLOW_LINKS);
                long age = now - ((FileTime) stat.get("lastModifiedTime")).toMillis();
                boolean gone = !Files.exists(Path.of("/proc", Long.toString(pid)));
                if ((Integer) stat.get("uid") == uid
                        && (age > LEFTOVER_MAX_MILLIS || (gone && age > LEFTOVER_GRACE_MILLIS))) {
                    Files.deleteIfExists(file);
                }
            }
        } catch (IOException | RuntimeException e) {
            // Tidying up is a courtesy; the extraction does not depend on it.
        }
    }

    /** The process id in the name of a file being written; -1 when name is no such name. */
    private static long writerPid(String name) {
        int dash = name.indexOf('-', FILE_PREFIX.length());
        if (!name.startsWith(FILE_PREFIX) || !name.endsWith(WRITING_SUFFIX) || dash < 0) {
            return -1;
        }
        try {
            Long.parseLong(name.substring(dash + 1, name.length() - WRITING_SUFFIX.length()));
            return Long.parseLong(name.substring(FILE_PREFIX.length(), dash));
        } catch (NumberFormatException e) {
            return -1;
        }
    }

    /** The library's bytes from the jar, of the recorded size. */
    private byte[] read() throws IOException {
        byte[] bytes;
        if (jar != null) {
            try (JarFile file = new JarFile(jar.toFile(), false)) {
                JarEntry entry = file.getJarEntry(resource.substring(1));
                if (entry == null) {
                    throw new IOException(resource + " is no longer in " + jar);
                }
                try (InputStream in = file.getInputStream(entry)) {
                    bytes = in.readAllBytes();
                }
            }
        } else {
            try (InputStream in = BundledLibrary.class.getResourceAsStream(resource)) {
                if (in == null) {
                    throw new IOException(resource + " is no longer in the class path");
                }
                bytes = in.readAllBytes();
            }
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

    /** An I/O failure in words: the exceptions of java.nio.file often carry only a path. */
    private static String describe(IOException e) {
        if (e instanceof AccessDeniedException) {
            return "cannot write " + ((AccessDeniedException) e).getFile();
        }
        if (e instanceof NoSuchFileException) {
            return ((NoSuchFileException) e).getFile() + " does not exist";
        }
        if (e instanceof NotDirectoryException) {
            return ((NotDirectoryException) e).getFile() + " is not a folder";
        }
        if (e instanceof FileSystemException && ((FileSystemException) e).getReason() == null) {
            return "cannot write " + ((FileSystemException) e).getFile();
        }
        return e.getMessage();
    }
}
