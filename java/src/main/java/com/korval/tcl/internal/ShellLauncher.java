package com.korval.tcl.internal;

import java.io.IOException;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;

/**
 * A program that runs this JVM's program again: a file in the per-user cache that starts the same
 * {@code java} with the same JVM options and the same jar, module or main class, followed by its
 * own arguments. The shell names it as Tcl's {@code info nameofexecutable}, so that scripts can
 * run their interpreter again as they do with {@code tclsh}
 * ({@code exec [info nameofexecutable] worker.tcl}, {@code open "|[info nameofexecutable]" r+}).
 *
 * <p>The file is at once a script whose first line ({@code #!JAVA @FILE}) has the system run
 * {@code java} with the file itself as an argument file, and that argument file: comments, then
 * the options, each on a line of its own, quoted. No shell runs in between, so the environment,
 * the working folder and standard input reach the JVM as the caller left them. The system hands
 * the file's own path on as the program's first argument; an option in the file names it,
 * {@code -D}{@value #PROPERTY}, so that the shell can take it off again
 * ({@link #launchedAs}).
 *
 * <p>What the JVM was started with comes from {@code /proc/self/cmdline}, whose words are
 * kept as bytes (read as ISO-8859-1, one char a byte): the JVM's options, then the jar
 * ({@code -jar}), module ({@code -m}) or main class, then the program's own arguments, whose
 * number the caller knows. A command line of another form writes no launcher, nor does a
 * {@code java} whose path has blanks, or a first line longer than the system takes. Paths of the
 * jar, class path, module path and argument files are made absolute, since the launcher runs in
 * whatever folder its caller is in. Left out: the shell's own word on whether standard input is
 * a terminal and the options that make a class-data archive.
 *
 * <p>The file is named by a digest of what it runs, {@code tcl-shell-<digest>}, written
 * owner-only ({@code rwx------}) under a name of its own and renamed into place, so that a JVM
 * never runs a partial file and any number of shells can write it at once. A file of that name is
 * used only when it is a regular file of this user, writable by no one else, with the very text
 * wanted; anything else there is replaced.
 */
public final class ShellLauncher {
    private static final String PREFIX = "tcl-shell-";

    /**
     * The option by which scripts/tcl-shell tells the shell whether its standard input is a
     * terminal; a shell that the launcher starts decides that afresh.
     */
    private static final String TERMINAL_PROPERTY = "-Dkorval.shell.stdinIsTerminal=";

    /** The system property by which a launcher names itself to the program it starts. */
    public static final String PROPERTY = "korval.shell.launcher";

    /** The longest first line of a script that the system runs (Linux reads 256 bytes). */
    private static final int FIRST_LINE_LIMIT = 255;

    /** Options that make a class-data archive rather than run with one: not for the launcher. */
    private static final List<String> DUMP_OPTIONS = List.of(
            "-XX:DumpLoadedClassList=", "-XX:ArchiveClassesAtExit=", "-Xshare:dump");

    /** The java launcher's options that take the next word as their value. */
    private static final List<String> WITH_VALUE = List.of(
            "-cp", "-classpath", "--class-path", "-p", "--module-path", "--upgrade-module-path",
            "--add-modules", "--enable-native-access", "--limit-modules", "--add-reads",
            "--add-exports", "--add-opens", "--patch-module", "--source");

    /** Of those, the ones whose value is a list of paths. */
    private static final List<String> PATH_LISTS = List.of(
            "-cp", "-classpath", "--class-path", "-p", "--module-path", "--upgrade-module-path");

    private ShellLauncher() {}

    /**
     * Writes the launcher into the cache when it is not there yet.
     *
     * @param programArgs the number of arguments the program's {@code main} was given
     * @return the launcher; null when the command line has another form or the cache cannot be
     *     used (nothing is reported: the name stays as it was)
     */
    public static Path write(int programArgs) {
        try {
            List<String> words = words(readCommandLine(), programArgs, nativeText(System.getProperty("user.dir")));
            String java = nativeText(Files.readSymbolicLink(Path.of("/proc/self/exe")).toString());
            return words == null ? null : place(CacheFolder.path(), java, words);
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    /**
     * The launcher that started this JVM.
     *
     * @param args the arguments the program's {@code main} was given
     * @return the launcher, when the first argument is the one that the launcher's
     *     {@value #PROPERTY} names; else null
     */
    public static Path launchedAs(String[] args) {
        String self = System.getProperty(PROPERTY);
        return self != null && args.length > 0 && args[0].equals(self) ? Path.of(self) : null;
    }

    /**
     * The words a launcher hands the JVM for a JVM started with the given command line, from the
     * folder cwd (all as ISO-8859-1 text of their bytes): the options, then the jar, module or
     * main class; null when the command line does not end with the program's arguments after
     * one of those.
     */
    static List<String> words(List<String> words, int programArgs, String cwd) {
        int end = words.size() - programArgs;
        List<String> options = new ArrayList<>();
        int i = 1;
        while (i < end) {
            String word = words.get(i);
            if (word.equals("-jar") || word.equals("-m") || word.equals("--module")) {
                if (i + 2 != end) {
                    return null;
                }
                String what = words.get(i + 1);
                options.add(word);
                options.add(word.equals("-jar") ? absolute(what, cwd) : what);
                return options;
            }
            if (word.startsWith("--module=") || !word.startsWith("-") && !word.startsWith("@")) {
                options.add(word);
                return i + 1 == end ? options : null;
            }
            if (WITH_VALUE.contains(word)) {
                if (i + 1 >= end) {
                    return null;
                }
                String value = words.get(i + 1);
                options.add(word);
                options.add(PATH_LISTS.contains(word) ? absoluteList(value, cwd) : value);
                i += 2;
                continue;
            }
            int eq = word.indexOf('=');
            if (eq > 0 && PATH_LISTS.contains(word.substring(0, eq))) {
                options.add(word.substring(0, eq + 1) + absoluteList(word.substring(eq + 1), cwd));
            } else if (word.startsWith("@")) {
                options.add("@" + absolute(word.substring(1), cwd));
            } else if (!word.startsWith(TERMINAL_PROPERTY) && !word.startsWith("-D" + PROPERTY + "=")
                    && !startsWithAny(word, DUMP_OPTIONS)) {
                options.add(word);
            }
            i++;
        }
        return null;
    }

    /**
     * Whether text holds a blank, tab, line end or other whitespace. (A loop: a regular
     * expression would cost every shell's start the set-up of java.util.regex, milliseconds.)
     */
    private static boolean hasWhitespace(String text) {
        for (int i = 0; i < text.length(); i++) {
            if (Character.isWhitespace(text.charAt(i))) {
                return true;
            }
        }
        return false;
    }

    /**
     * Whether word starts with one of the prefixes. (A loop: a stream and a method reference
     * would cost every shell's start the JVM's set-up of its first lambda, milliseconds.)
     */
    private static boolean startsWithAny(String word, List<String> prefixes) {
        for (String prefix : prefixes) {
            if (word.startsWith(prefix)) {
                return true;
            }
        }
        return false;
    }

    /**
     * The launcher's text: the line that runs java with the file as its argument file, then the
     * words, the property naming the file before the jar, module or main class.
     */
    static String text(String java, List<String> words, Path file) {
        int main = words.size() >= 2 && isMainWord(words.get(words.size() - 2)) ? words.size() - 2 : words.size() - 1;
        StringBuilder text = new StringBuilder("#!").append(java).append(" @").append(file).append('\n')
                .append("# Runs the Tcl shell again as it was started: the same java, JVM options and jar,\n")
                .append("# module or main class. The shell wrote it for info nameofexecutable; java reads\n")
                .append("# the lines below as its arguments.\n");
        for (int i = 0; i < words.size(); i++) {
            if (i == main) {
                text.append(quote("-D" + PROPERTY + "=" + file)).append('\n');
            }
            text.append(quote(words.get(i))).append('\n');
        }
        return text.toString();
    }

    private static boolean isMainWord(String word) {
        return word.equals("-jar") || word.equals("-m") || word.equals("--module");
    }

    /** A word quoted for java's argument files: in double quotes, \ " and line ends escaped. */
    static String quote(String word) {
        return "\"" + word.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n")
                .replace("\r", "\\r") + "\"";
    }

    private static String absolute(String path, String cwd) {
        return path.startsWith("/") ? path : cwd + "/" + path;
    }

    /** A list of paths with each relative one made absolute; an empty entry is the folder. */
    private static String absoluteList(String paths, String cwd) {
        String[] entries = paths.split(":", -1);
        for (int i = 0; i < entries.length; i++) {
            entries[i] = entries[i].isEmpty() ? cwd : absolute(entries[i], cwd);
        }
        return String.join(":", entries);
    }

    /** The words of this process's command line, one char a byte. */
    private static List<String> readCommandLine() throws IOException {
        String all = new String(Files.readAllBytes(Path.of("/proc/self/cmdline")), StandardCharsets.ISO_8859_1);
        if (all.endsWith("\0")) {
            all = all.substring(0, all.length() - 1);
        }
        return Arrays.asList(all.split("\0", -1));
    }

    /** A name as the system spells it in bytes, one char a byte. */
    private static String nativeText(String name) {
        String encoding = System.getProperty("sun.jnu.encoding");
        Charset charset = encoding == null || !Charset.isSupported(encoding) ? Charset.defaultCharset()
                : Charset.forName(encoding);
        return new String(name.getBytes(charset), StandardCharsets.ISO_8859_1);
    }

    /**
     * The launcher of java and words in folder, written first unless it is there already.
     *
     * @return the launcher; null when the system could not run it (a java path with blanks, a
     *     first line too long)
     * @throws IOException when the folder cannot be used or the file cannot be written
     */
    static Path place(Path folder, String java, List<String> words) throws IOException {
        CacheFolder.check(folder);
        Path file = folder.resolve(PREFIX + digest((java + "\0" + String.join("\0", words))
                .getBytes(StandardCharsets.ISO_8859_1)));
        String text = text(java, words, file);
        if (hasWhitespace(java) || text.indexOf('\n') > FIRST_LINE_LIMIT) {
            return null;
        }
        byte[] bytes = text.getBytes(StandardCharsets.ISO_8859_1);
        CacheUse.use(file);
        if (matches(file, bytes)) {
            return file;
        }
        CacheFolder.removeLeftovers(folder, PREFIX);
        Path written = CacheFolder.writingName(folder, PREFIX);
        try {
            CacheFolder.writeNew(written, bytes, false, null);
            Files.setPosixFilePermissions(written, PosixFilePermissions.fromString("rwx------"));
            Files.move(written, file, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        } finally {
            Files.deleteIfExists(written);
        }
        return file;
    }

    /** True when file is a regular file of this user, writable by no one else, holding bytes. */
    private static boolean matches(Path file, byte[] bytes) throws IOException {
        Map<String, Object> stat;
        try {
            stat = Files.readAttributes(file, "unix:uid,mode,size", LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return false;
        }
        int mode = (Integer) stat.get("mode");
        return (mode & CacheFolder.S_IFMT) == CacheFolder.S_IFREG
                && (mode & CacheFolder.GROUP_OR_OTHER_WRITE) == 0 && (mode & 0100) != 0
                && (Integer) stat.get("uid") == CacheFolder.currentUid()
                && (Long) stat.get("size") == bytes.length
                && Arrays.equals(Files.readAllBytes(file), bytes);
    }

    /**
     * A 64-bit FNV-1a digest of the bytes, in hex: it names the file, whose text is compared in
     * full before use, so it needs no strength against collisions, and it costs the shell's
     * start-up none of the set-up of the JDK's message digests.
     */
    static String digest(byte[] bytes) {
        long hash = 0xcbf29ce484222325L;
        for (byte b : bytes) {
            hash = (hash ^ (b & 0xff)) * 0x100000001b3L;
        }
        String hex = Long.toHexString(hash);
        return "0".repeat(16 - hex.length()) + hex;
    }
}
