package com.korval.tcl.internal;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * Tcl's script library and the Thread extension that the jar carries for the native library,
 * which links Tcl in: the script library under {@code tcl/library/}, the platform's extension
 * under {@code native/<os>-<arch>/}, and the index that the build writes beside it
 * ({@code tcl-library.index}: Tcl's version, the SHA-256 digest of the whole, and every file).
 *
 * <p>Tcl reads these as files, so they are extracted into the per-user cache (see
 * {@link CacheFolder}), once per build: into {@code tcl<version>-<digest>/}, holding
 * {@code library/} (what {@code info library} names) and the extension's folder beside it,
 * where Tcl's package search finds it. The folder is written under a name of its own, checked
 * against the digest, marked complete by a last file of its own ({@code .complete}) and renamed
 * into place, so a JVM sees a complete folder or none; a JVM that finds the marker uses the
 * folder without reading it. Unlike the native library, the script library cannot be deleted
 * once in use, so there is no temporary copy: when the cache cannot be used, the error names the
 * folder and the ways out.
 */
public final class BundledTclLibrary {
    static final String INDEX = "tcl-library.index";

    /** The file written last into an extracted folder; its content is the digest. */
    private static final String MARKER = ".complete";

    /** The extracted folder's files under this folder are the script library. */
    private static final String LIBRARY = "library/";

    private final String platformFolder;
    private final String patchLevel;
    private final String sha256;
    /** The index's lines after its header: the files, one a line. */
    private final String listing;

    private BundledTclLibrary(String platformFolder, String patchLevel, String sha256, String listing) {
        this.platformFolder = platformFolder;
        this.patchLevel = patchLevel;
        this.sha256 = sha256;
        this.listing = listing;
    }

    /**
     * The jar's script library for this platform, from its index.
     *
     * @return the library; null when the jar carries none for this platform
     * @throws IllegalStateException when the index cannot be read or is damaged
     */
    public static BundledTclLibrary find() {
        String platformFolder = "native/" + BundledLibrary.platform() + "/";
        try {
            byte[] index = BundledLibrary.takeIndex();
            if (index == null) {
                index = BundledLibrary.readResource(platformFolder + INDEX);
            }
            if (index == null) {
                return null;
            }
            String text = new String(index, StandardCharsets.UTF_8);
            int end = text.indexOf("\n\n");
            String patchLevel = null;
            String sha256 = null;
            for (String line : text.substring(0, Math.max(end, 0)).split("\n")) {
                if (line.startsWith("tcl=")) {
                    patchLevel = line.substring(4);
                } else if (line.startsWith("sha256=")) {
                    sha256 = line.substring(7);
                }
            }
            if (end < 0 || patchLevel == null || sha256 == null || sha256.length() != 64) {
                throw new IOException("its header is incomplete");
            }
            return new BundledTclLibrary(platformFolder, patchLevel, sha256, text.substring(end + 2));
        } catch (IOException | RuntimeException e) {
            throw new IllegalStateException("cannot read /" + platformFolder + INDEX + " of the jar: " + e.getMessage());
        }
    }

    /** The index's list of files. */
    private List<String> paths() throws IOException {
        List<String> paths = new ArrayList<>();
        for (String line : listing.split("\n")) {
            if (line.isEmpty() || line.startsWith("/") || line.contains("..")) {
                throw new IOException("the jar's index names the file \"" + line + "\"");
            }
            paths.add(line);
        }
        return paths;
    }

    /**
     * The version of Tcl whose script library this is.
     *
     * @return the version as {@code info patchlevel} gives it
     */
    public String patchLevel() {
        return patchLevel;
    }

    /**
     * The script library's folder in the cache, extracted first unless a complete copy is
     * there.
     *
     * @return the folder holding {@code init.tcl}
     * @throws IllegalStateException naming the cache folder and the ways out, when it cannot be
     *     used, or the jar's copy is damaged
     */
    public Path libraryFolder() {
        Path cache = CacheFolder.path();
        try {
            CacheFolder.check(cache);
            String name = "tcl" + patchLevel + "-" + sha256.substring(0, 16);
            Path top = cache.resolve(name);
            CacheUse.use(top);
            if (!complete(top)) {
                extract(cache, name, top);
            }
            CacheUse.sweep(cache);
            return top.resolve(LIBRARY);
        } catch (IOException e) {
            throw new IllegalStateException("cannot extract Tcl's script library into the cache folder " + cache
                    + ": " + CacheFolder.describe(e) + ". Make XDG_CACHE_HOME (or ~/.cache) a writable folder of"
                    + " your own, or name an unpacked Tcl " + patchLevel + " script library with"
                    + " -Dkorval.tcl.scriptLibrary=FOLDER.");
        }
    }

    /**
     * The error for a native library whose Tcl is not this script library's: one named by the
     * system property or found on {@code java.library.path}, built against another Tcl.
     *
     * @param running the version of the Tcl that the library runs
     * @param bundled the version of the jar's script library
     * @return the error, which names where the library came from and what to do
     */
    public static UnsatisfiedLinkError versionMismatch(String running, String bundled) {
        return new UnsatisfiedLinkError("the native library " + NativeLibrary.NAME + " loaded from "
                + NativeLibrary.loadedFrom() + " runs Tcl " + running + ", but the jar's script library is Tcl "
                + bundled + "'s. Use the jar's own copy of the library (leave -D" + NativeLibrary.PATH_PROPERTY
                + " unset and the library off java.library.path), or one built with Tcl " + bundled + ".");
    }

    /**
     * True when folder is a complete extracted copy: its marker, written last and synced, is
     * there as the extraction left it.
     */
    private boolean complete(Path folder) throws IOException {
        Map<String, Object> stat;
        try {
            stat = Files.readAttributes(folder.resolve(MARKER), "unix:uid,mode,size,lastModifiedTime",
                    LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return false;
        }
        int mode = (Integer) stat.get("mode");
        return (mode & CacheFolder.S_IFMT) == CacheFolder.S_IFREG && (mode & CacheFolder.GROUP_OR_OTHER_WRITE) == 0
                && (Integer) stat.get("uid") == CacheFolder.currentUid() && (Long) stat.get("size") == sha256.length()
                && CacheFolder.writtenWhole(stat.get("lastModifiedTime"));
    }

    /**
     * Writes every file into a new folder of the cache, checks the whole against the digest,
     * writes the marker and renames the folder to top. A folder another JVM renamed there first
     * is kept; one without its marker is replaced.
     */
    private void extract(Path cache, String name, Path top) throws IOException {
        String prefix = name + "-";
        CacheFolder.removeLeftovers(cache, "tcl" + patchLevel.substring(0, patchLevel.indexOf('.') + 1));
        Path writing = CacheFolder.writingName(cache, prefix);
        Files.createDirectory(writing, CacheFolder.OWNER_ONLY_FOLDER);
        try {
            writeFiles(writing);
            CacheFolder.writeNew(writing.resolve(MARKER), sha256.getBytes(StandardCharsets.US_ASCII), true, null);
            try {
                Files.move(writing, top, StandardCopyOption.ATOMIC_MOVE);
            } catch (IOException e) {
                if (complete(top)) {
                    return;
                }
                if (!Files.exists(top, LinkOption.NOFOLLOW_LINKS)) {
                    throw e;
                }
                Path aside = CacheFolder.writingName(cache, prefix);
                Files.move(top, aside, StandardCopyOption.ATOMIC_MOVE);
                CacheFolder.deleteTree(aside);
                Files.move(writing, top, StandardCopyOption.ATOMIC_MOVE);
            }
        } finally {
            if (Files.exists(writing, LinkOption.NOFOLLOW_LINKS)) {
                CacheFolder.deleteTree(writing);
            }
        }
    }

    /** Writes every file of the index into folder and checks them against the digest. */
    private void writeFiles(Path folder) throws IOException {
        StringBuilder listed = new StringBuilder();
        for (String path : paths()) {
            String resource = (path.startsWith(LIBRARY) ? "tcl/" : platformFolder) + path;
            byte[] bytes = BundledLibrary.readResource(resource);
            if (bytes == null) {
                throw new IOException(resource + " is missing from the jar");
            }
            listed.append(path).append('\n').append(CacheFolder.sha256(bytes)).append('\n');
            Path target = folder.resolve(path);
            Files.createDirectories(target.getParent(), CacheFolder.OWNER_ONLY_FOLDER);
            CacheFolder.writeNew(target, bytes, false, null);
        }
        if (!CacheFolder.sha256(listed.toString().getBytes(StandardCharsets.UTF_8)).equals(sha256)) {
            throw new IOException("the jar's script library does not match its digest");
        }
    }
}
