package com.korval.tcl.internal;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.FileTime;
import java.util.HashMap;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.TimeUnit;

/**
 * Which copies in the per-user cache running JVMs use, and the removal of those that no JVM
 * has used for {@value #KEEP_DAYS} days: the copies of other builds of the library, of its
 * script library and programs, and shell launchers that are no longer run.
 *
 * <p>The cache holds, beside each copy, a file of the same name in {@code .used/}: a JVM that
 * uses a copy holds a shared lock on that file for as long as it runs (the system drops the
 * lock when the process ends, however it ends) and gives the file the time of that use as its
 * modification time (rewritten at most once a day). Removal takes the file's lock exclusively,
 * so a copy that a running JVM uses is never removed; it removes a copy only when that lock is
 * free and its last use is {@value #KEEP_DAYS} days old. The last use is the newest of that
 * file's time and the copy's own access and change times, so that a copy that a release before
 * this used (which took no lock) counts as used when it was last read or written.
 *
 * <p>A cache-wide lock, {@code .used/.lock}, keeps a removal and the start of a use apart: a
 * JVM takes it shared while it takes a copy's lock, a removal takes it exclusively. Removal runs
 * at most once a day ({@code .used/.swept} tells when it last did), from a JVM that has just
 * taken its own copies, and removes only what has one of the cache's own names, is this user's,
 * and is a regular file or a folder as its name says (never what a link points at): each copy
 * is first renamed to a name of its own, so that no JVM ever sees one half removed, and then
 * removed.
 *
 * <p>The locks are the system's record locks, which the system keeps per process: the lock
 * files are opened by this class alone, once each, and kept open, since closing any descriptor of
 * a file drops every lock the process holds on it. Setting a file's times through
 * {@link Files#setLastModifiedTime} opens and closes it too, so a use is stamped by a write
 * through the held channel instead.
 */
final class CacheUse {
    /** How long a copy that no JVM uses is kept after its last use. */
    static final int KEEP_DAYS = 30;

    /** The folder of the cache that holds the lock files. */
    static final String FOLDER = ".used";

    private static final String LOCK = ".lock";
    private static final String SWEPT = ".swept";

    private static final long KEEP_MILLIS = TimeUnit.DAYS.toMillis(KEEP_DAYS);

    /** A use's time is rewritten, and the cache swept, when the last time is older than this. */
    private static final long STAMP_MILLIS = TimeUnit.DAYS.toMillis(1);

    /** How long a JVM waits for another JVM's removal to end before it goes on without a lock. */
    private static final long WAIT_MILLIS = 5_000;

    /** The copies this JVM uses, by path, with the open channel of each one's lock file. */
    private static final Map<Path, FileChannel> HELD = new HashMap<>();

    /**
     * The cache-wide lock file of each lock files' folder this JVM has checked, open for as long
     * as the JVM runs (its lock is taken and released, the channel never closed).
     */
    private static final Map<Path, FileChannel> CACHE_LOCKS = new HashMap<>();

    /** When this JVM last looked whether a cache folder was due to be swept. */
    private static final Map<Path, Long> LOOKED = new HashMap<>();

    private CacheUse() {}

    /**
     * Marks entry, a copy in the cache folder about to be used, as used by this JVM from now on:
     * takes its lock file's shared lock and keeps it, and stamps the use. Call it before checking
     * or writing the copy, so that no removal can come in between.
     *
     * @return true when the copy is marked; false when the lock files cannot be used (the copy
     *     is then used unmarked: a removal may take it once its last use is old)
     */
    static synchronized boolean use(Path entry) {
        Path key = entry.toAbsolutePath();
        if (HELD.containsKey(key)) {
            return true;
        }
        try {
            Path used = key.getParent().resolve(FOLDER);
            FileLock removals = waitForLock(cacheLock(used));
            if (removals == null) {
                return false;
            }
            try {
                Path lockFile = used.resolve(key.getFileName());
                FileChannel channel = open(lockFile);
                try {
                    if (channel.tryLock(0, Long.MAX_VALUE, true) == null) {
                        channel.close();
                        return false;
                    }
                    // A write through the channel stamps the use; setting the file's time would
                    // open and close the file, and so drop the lock.
                    long last = Files.getLastModifiedTime(lockFile, LinkOption.NOFOLLOW_LINKS).toMillis();
                    if (Math.abs(System.currentTimeMillis() - last) > STAMP_MILLIS) {
                        channel.write(ByteBuffer.wrap(new byte[] {'\n'}), 0);
                    }
                } catch (IOException | RuntimeException e) {
                    channel.close();
                    throw e;
                }
                HELD.put(key, channel);
                return true;
            } finally {
                removals.release();
            }
        } catch (IOException | RuntimeException e) {
            // OverlappingFileLockException among them: another class loader of this JVM holds the
            // lock; the copy is used unmarked.
            return false;
        }
    }

    /**
     * The open channel of the cache-wide lock file in the lock files' folder used, which is
     * checked, and made when missing, at the first call for it.
     */
    private static FileChannel cacheLock(Path used) throws IOException {
        FileChannel channel = CACHE_LOCKS.get(used);
        if (channel == null) {
            checkFolder(used);
            channel = open(used.resolve(LOCK));
            CACHE_LOCKS.put(used, channel);
        }
        return channel;
    }

    /** The shared lock on the cache-wide lock file, once no removal holds it; null after the wait. */
    private static FileLock waitForLock(FileChannel cacheLock) throws IOException {
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(WAIT_MILLIS);
        while (true) {
            FileLock lock = cacheLock.tryLock(0, Long.MAX_VALUE, true);
            if (lock != null || System.nanoTime() - deadline > 0) {
                return lock;
            }
            try {
                Thread.sleep(10);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return null;
            }
        }
    }

    /**
     * Removes from the cache folder the copies of other builds that no JVM has used for
     * {@value #KEEP_DAYS} days, unless the cache was swept less than a day ago (or this JVM
     * looked less than a day ago). A courtesy: what cannot be removed is left, and nothing here
     * fails.
     */
    static synchronized void sweep(Path folder) {
        Path cache = folder.toAbsolutePath();
        long now = System.currentTimeMillis();
        Long looked = LOOKED.get(cache);
        if (looked == null || Math.abs(now - looked) > STAMP_MILLIS) {
            LOOKED.put(cache, now);
            sweep(cache, now);
        }
    }

    /** {@link #sweep(Path)} as at the time now (in milliseconds since the epoch). */
    static synchronized void sweep(Path folder, long now) {
        Path cache = folder.toAbsolutePath();
        try {
            Path used = cache.resolve(FOLDER);
            FileChannel cacheLock = cacheLock(used);
            Path swept = used.resolve(SWEPT);
            FileTime last = modified(swept);
            if (last != null && now - last.toMillis() < STAMP_MILLIS && last.toMillis() <= now) {
                return;
            }
            FileLock lock = cacheLock.tryLock();
            if (lock == null) {
                return;
            }
            try {
                // Made, and its time set, without following a link.
                open(swept).close();
                Files.getFileAttributeView(swept, BasicFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                        .setTimes(FileTime.fromMillis(now), null, null);
                removeUnused(cache, used, now);
                removeOrphanLockFiles(cache, used, now);
            } finally {
                lock.release();
            }
            CacheFolder.removeLeftovers(cache, "libmirn_tcl_", "mirn_tcl_", "tcl8.", "tcl-shell-");
        } catch (IOException | RuntimeException e) {
            // Removal is a courtesy; what is left is tried again a day later.
        }
    }

    /** Removes the copies in cache whose lock is free and whose last use is old at now. */
    private static void removeUnused(Path cache, Path used, long now) throws IOException {
        int uid = CacheFolder.currentUid();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(cache)) {
            for (Path entry : entries) {
                try {
                    removeIfUnused(entry, used, uid, now);
                } catch (IOException | OverlappingFileLockException e) {
                    // Left as it is: a lock file that is not one, a copy that cannot be moved, or
                    // a lock that another class loader of this JVM holds.
                }
            }
        }
    }

    /**
     * Removes entry when it is one of the cache's copies, of user uid, of the type its name
     * says, not used by this JVM, with its lock free and its last use old at now.
     */
    private static void removeIfUnused(Path entry, Path used, int uid, long now) throws IOException {
        String name = entry.getFileName().toString();
        int kind = kind(name);
        if (kind == 0 || HELD.containsKey(entry)) {
            return;
        }
        Map<String, Object> stat = Files.readAttributes(entry, "unix:uid,mode,ctime,lastAccessTime",
                LinkOption.NOFOLLOW_LINKS);
        if ((Integer) stat.get("uid") != uid || ((Integer) stat.get("mode") & CacheFolder.S_IFMT) != kind) {
            return;
        }
        Path lockFile = used.resolve(name);
        long lastUse = Math.max(millis(stat.get("ctime")), millis(stat.get("lastAccessTime")));
        FileTime stamp = modified(lockFile);
        if (stamp != null) {
            lastUse = Math.max(lastUse, stamp.toMillis());
        }
        if (now - lastUse < KEEP_MILLIS) {
            return;
        }
        try (FileChannel channel = open(lockFile)) {
            if (channel.tryLock() == null) {
                return;
            }
            Path aside = CacheFolder.writingName(entry.getParent(), name + "-");
            Files.move(entry, aside, StandardCopyOption.ATOMIC_MOVE);
            Files.delete(lockFile);
            CacheFolder.deleteTree(aside);
        }
    }

    /** Removes the lock files whose copy is gone, once free and old at now. */
    private static void removeOrphanLockFiles(Path cache, Path used, long now) throws IOException {
        try (DirectoryStream<Path> files = Files.newDirectoryStream(used)) {
            for (Path lockFile : files) {
                String name = lockFile.getFileName().toString();
                Path entry = cache.resolve(name);
                try {
                    FileTime stamp = modified(lockFile);
                    if (kind(name) == 0 || HELD.containsKey(entry) || stamp == null
                            || now - stamp.toMillis() < KEEP_MILLIS || Files.exists(entry, LinkOption.NOFOLLOW_LINKS)) {
                        continue;
                    }
                    try (FileChannel channel = open(lockFile)) {
                        if (channel.tryLock() != null) {
                            Files.delete(lockFile);
                        }
                    }
                } catch (IOException | OverlappingFileLockException e) {
                    // Left as it is.
                }
            }
        }
    }

    /**
     * What a name of the cache folder holds when it is one of the cache's own copies:
     * {@link CacheFolder#S_IFREG} for a native file ({@code libmirn_tcl_<name>-<SHA-256>.so},
     * {@code mirn_tcl_<name>-<SHA-256>}) or a shell launcher ({@code tcl-shell-<digest>}),
     * {@link CacheFolder#S_IFDIR} for a script library ({@code tcl<version>-<digest>}); 0 for
     * any other name, which is never removed.
     */
    static int kind(String name) {
        if (name.startsWith("tcl-shell-")) {
            return hex(name, "tcl-shell-".length(), name.length(), 16) ? CacheFolder.S_IFREG : 0;
        }
        if (name.startsWith("tcl8.")) {
            int dash = name.lastIndexOf('-');
            boolean version = dash > 5;
            for (int i = 5; i < dash; i++) {
                char c = name.charAt(i);
                version &= c >= '0' && c <= '9' || c == '.' || c == 'a' || c == 'b';
            }
            return version && hex(name, dash + 1, name.length(), 16) ? CacheFolder.S_IFDIR : 0;
        }
        String base = name.endsWith(".so") && name.startsWith("libmirn_tcl_")
                ? name.substring(3, name.length() - 3) : name;
        int dash = base.lastIndexOf('-');
        if (!base.startsWith("mirn_tcl_") || dash <= "mirn_tcl_".length() || !hex(base, dash + 1, base.length(), 64)) {
            return 0;
        }
        for (int i = "mirn_tcl_".length(); i < dash; i++) {
            char c = base.charAt(i);
            if (!(c >= 'a' && c <= 'z' || c >= '0' && c <= '9' || c == '_')) {
                return 0;
            }
        }
        return CacheFolder.S_IFREG;
    }

    /** True when name's characters from start to end are count lower-case hexadecimal digits. */
    private static boolean hex(String name, int start, int end, int count) {
        if (end - start != count) {
            return false;
        }
        for (int i = start; i < end; i++) {
            char c = name.charAt(i);
            if (!(c >= '0' && c <= '9' || c >= 'a' && c <= 'f')) {
                return false;
            }
        }
        return true;
    }

    /** Checks that used is an owner-only folder of this user, made so when missing. */
    private static void checkFolder(Path used) throws IOException {
        Map<String, Object> stat;
        try {
            stat = Files.readAttributes(used, "unix:uid,mode", LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            try {
                Files.createDirectory(used, CacheFolder.OWNER_ONLY_FOLDER);
            } catch (FileAlreadyExistsException again) {
                // Another JVM made it, or something else is there: the check below tells.
            }
            stat = Files.readAttributes(used, "unix:uid,mode", LinkOption.NOFOLLOW_LINKS);
        }
        int mode = (Integer) stat.get("mode");
        if ((mode & CacheFolder.S_IFMT) != CacheFolder.S_IFDIR || (Integer) stat.get("uid") != CacheFolder.currentUid()
                || (mode & CacheFolder.GROUP_OR_OTHER_WRITE) != 0) {
            throw new IOException(used + " is not an owner-only folder of this user");
        }
    }

    /** A lock file, opened for reading and writing, made owner-only when missing; links refused. */
    private static FileChannel open(Path lockFile) throws IOException {
        return FileChannel.open(lockFile, Set.<OpenOption>of(StandardOpenOption.CREATE, StandardOpenOption.READ,
                StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS), CacheFolder.OWNER_ONLY_FILE);
    }

    /** The modification time of a regular file; null when there is none by that name. */
    private static FileTime modified(Path file) throws IOException {
        try {
            Map<String, Object> stat = Files.readAttributes(file, "unix:mode,lastModifiedTime",
                    LinkOption.NOFOLLOW_LINKS);
            return ((Integer) stat.get("mode") & CacheFolder.S_IFMT) == CacheFolder.S_IFREG
                    ? (FileTime) stat.get("lastModifiedTime") : null;
        } catch (NoSuchFileException e) {
            return null;
        }
    }

    private static long millis(Object time) {
        return ((FileTime) time).toMillis();
    }
}
