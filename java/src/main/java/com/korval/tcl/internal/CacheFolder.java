package com.korval.tcl.internal;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.EnumSet;
import java.util.HexFormat;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.TimeUnit;

/**
 * The per-user cache that the jar's native files and script library are extracted into,
 * {@code $XDG_CACHE_HOME/mirn-tcl-bridge/} (else {@code ~/.cache/mirn-tcl-bridge/}), and what
 * extracting into it and into the temporary folder share: the checks that a folder is fit to
 * hold code this process loads, the names of files and folders being written, and the removal
 * of those that killed JVMs left behind.
 *
 * <p>Everything being written is named {@code <prefix><pid>-<nanoTime>.tmp} and renamed into
 * place when complete. Temporary names come from the process id and {@link System#nanoTime}
 * with {@code CREATE_NEW}, not from {@link Files#createTempFile}, whose first use costs the JVM
 * tens of milliseconds for setting up its secure random generator.
 */
final class CacheFolder {
    /** The cache's own folder inside the user's cache folder. */
    private static final String FOLDER = "mirn-tcl-bridge";

    /** The end of the name of a file or folder being written. */
    static final String WRITING_SUFFIX = ".tmp";

    /** What is being written whose process is gone is left alone this long (pid namespaces). */
    private static final long LEFTOVER_GRACE_MILLIS = TimeUnit.SECONDS.toMillis(10);

    /** What is being written is a leftover after this long whatever its process id says. */
    private static final long LEFTOVER_MAX_MILLIS = TimeUnit.DAYS.toMillis(1);

    static final FileAttribute<Set<PosixFilePermission>> OWNER_ONLY_FILE =
            PosixFilePermissions.asFileAttribute(EnumSet.of(
                    PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE));

    static final FileAttribute<Set<PosixFilePermission>> OWNER_ONLY_FOLDER =
            PosixFilePermissions.asFileAttribute(EnumSet.of(PosixFilePermission.OWNER_READ,
                    PosixFilePermission.OWNER_WRITE, PosixFilePermission.OWNER_EXECUTE));

    /**
     * The modification time of a cached file written whole and synced (see
     * {@link BundledLibrary}): a time that no write made since can give a file, in whole seconds,
     * which every file system keeps: 2000-01-01T00:00:00Z (given in milliseconds, as parsing
     * the date would cost a start-up the classes of java.time.format).
     */
    static final FileTime WRITTEN_WHOLE = FileTime.fromMillis(946_684_800_000L);

    /**
     * Whether time, as a stat gives it, is {@link #WRITTEN_WHOLE}. (By its milliseconds:
     * FileTime.equals on times of different units goes through java.time.Instant, whose classes
     * a start-up would pay for.)
     */
    static boolean writtenWhole(Object time) {
        return time instanceof FileTime && ((FileTime) time).toMillis() == WRITTEN_WHOLE.toMillis();
    }

    static final int S_IFMT = 0170000;
    static final int S_IFDIR = 0040000;
    static final int S_IFREG = 0100000;
    private static final int S_ISVTX = 01000;
    static final int GROUP_OR_OTHER_WRITE = 0022;

    private CacheFolder() {}

    /** The user's cache folder for this library: in $XDG_CACHE_HOME, else in ~/.cache. */
    static Path path() {
        String xdg = System.getenv("XDG_CACHE_HOME");
        Path base = xdg != null && !xdg.isEmpty() && Path.of(xdg).isAbsolute()
                ? Path.of(xdg) : Path.of(System.getProperty("user.home"), ".cache");
        return base.resolve(FOLDER);
    }

    /**
     * Makes the cache folder owner-only when it is missing, and checks that it and the folder it
     * is in are fit to hold code this process loads.
     *
     * @throws IOException when it cannot be made, or is not this user's own
     */
    static void check(Path folder) throws IOException {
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

    /** A new name in folder for something being written, starting with prefix. */
    static Path writingName(Path folder, String prefix) {
        return folder.resolve(prefix + currentPid() + "-" + System.nanoTime() + WRITING_SUFFIX);
    }

    /**
     * This process's id, as /proc/self names it (ProcessHandle would cost the JVM a thread pool's
     * set-up on this path).
     */
    private static String currentPid() {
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

    /**
     * Deletes what killed JVMs of this user left in folder while writing under one of the
     * prefixes: files and folders whose process is gone (after a grace period, since a process
     * of another pid namespace may share the folder) and any older than a day.
     */
    static void removeLeftovers(Path folder, String... prefixes) {
        long now = System.currentTimeMillis();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(folder)) {
            int uid = currentUid();
            for (Path entry : entries) {
                long pid = writerPid(entry.getFileName().toString(), prefixes);
                if (pid < 0) {
                    continue;
                }
                // The day is counted from the change time: a live JVM's copy being finished has
                // the modification time WRITTEN_WHOLE, decades ago, until it is renamed.
                Map<String, Object> stat = Files.readAttributes(entry, "unix:uid,lastModifiedTime,ctime",
                        LinkOption.NOFOLLOW_LINKS);
                long age = now - ((FileTime) stat.get("lastModifiedTime")).toMillis();
                long changed = now - ((FileTime) stat.get("ctime")).toMillis();
                boolean gone = !Files.exists(Path.of("/proc", Long.toString(pid)));
                if ((Integer) stat.get("uid") == uid
                        && (changed > LEFTOVER_MAX_MILLIS || (gone && age > LEFTOVER_GRACE_MILLIS))) {
                    deleteTree(entry);
                }
            }
        } catch (IOException | RuntimeException e) {
            // Tidying up is a courtesy; the extraction does not depend on it.
        }
    }

    /** Deletes a file, or a folder with everything in it; links are deleted, not followed. */
    static void deleteTree(Path top) throws IOException {
        if (!Files.isDirectory(top, LinkOption.NOFOLLOW_LINKS)) {
            Files.deleteIfExists(top);
            return;
        }
        Files.walkFileTree(top, new SimpleFileVisitor<Path>() {
            @Override
            public FileVisitResult visitFile(Path file, BasicFileAttributes attrs) throws IOException {
                Files.delete(file);
                return FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult postVisitDirectory(Path dir, IOException e) throws IOException {
                if (e != null) {
                    throw e;
                }
                Files.delete(dir);
                return FileVisitResult.CONTINUE;
            }
        });
    }

    /**
     * The process id in the name of something being written under one of the prefixes,
     * {@code <prefix>[...-]<pid>-<nanoTime>.tmp}; -1 when name is no such name.
     */
    static long writerPid(String name, String... prefixes) {
        boolean ours = false;
        for (String prefix : prefixes) {
            ours |= name.startsWith(prefix);
        }
        if (!ours || !name.endsWith(WRITING_SUFFIX)) {
            return -1;
        }
        int end = name.length() - WRITING_SUFFIX.length();
        int last = name.lastIndexOf('-', end);
        int before = last > 0 ? name.lastIndexOf('-', last - 1) : -1;
        if (before < 0) {
            return -1;
        }
        try {
            Long.parseLong(name.substring(last + 1, end));
            return Long.parseLong(name.substring(before + 1, last));
        } catch (NumberFormatException e) {
            return -1;
        }
    }

    /**
     * Writes bytes to a new owner-only file, with the permissions mode when not null; durable:
     * synced to disk and then given the modification time {@link #WRITTEN_WHOLE}.
     */
    static void writeNew(Path file, byte[] bytes, boolean durable, Set<PosixFilePermission> mode)
            throws IOException {
        try (FileChannel out = FileChannel.open(file, EnumSet.of(StandardOpenOption.CREATE_NEW,
                StandardOpenOption.WRITE), OWNER_ONLY_FILE)) {
            ByteBuffer buffer = ByteBuffer.wrap(bytes);
            while (buffer.hasRemaining()) {
                out.write(buffer);
            }
            if (durable) {
                out.force(true);
            }
        }
        if (mode != null) {
            Files.setPosixFilePermissions(file, mode);
        }
        if (durable) {
            Files.setLastModifiedTime(file, WRITTEN_WHOLE);
        }
    }

    /** The SHA-256 digest of bytes, in lower-case hexadecimal. */
    static String sha256(byte[] bytes) throws IOException {
        try {
            return HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(bytes));
        } catch (NoSuchAlgorithmException e) {
            throw new IOException("this JVM has no SHA-256: " + e.getMessage());
        }
    }

    /** An I/O failure in words: the exceptions of java.nio.file often carry only a path. */
    static String describe(IOException e) {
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
