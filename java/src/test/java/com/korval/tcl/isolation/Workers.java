package com.korval.tcl.isolation;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;

/**
 * The worker processes and descriptors a test looks for after the sandboxes are closed, read
 * from /proc: what a leak would leave.
 */
final class Workers {
    private Workers() {}

    /** The start of the worker's name as /proc/PID/stat gives it (15 characters at most). */
    private static final String COMM = "(mirn_tcl_sandbo";

    /**
     * The worker processes whose command line holds the given words one after the other (e.g.
     * {@code --parent-pid N}), and every worker that is a child of this JVM and a zombie (whose
     * command line is gone), each as "PID STATE command line".
     */
    static List<String> alive(String... words) throws IOException {
        String wanted = "\0" + String.join("\0", words) + "\0";
        long self = ProcessHandle.current().pid();
        List<String> found = new ArrayList<>();
        try (DirectoryStream<Path> procs = Files.newDirectoryStream(Path.of("/proc"), "[0-9]*")) {
            for (Path proc : procs) {
                String stat;
                String cmdline;
                try {
                    stat = Files.readString(proc.resolve("stat"), StandardCharsets.ISO_8859_1);
                    cmdline = Files.readString(proc.resolve("cmdline"), StandardCharsets.ISO_8859_1);
                } catch (IOException gone) {
                    continue;                   // ended while we looked
                }
                int close = stat.lastIndexOf(')');
                if (!stat.contains(COMM) || close < 0) {
                    continue;
                }
                String[] rest = stat.substring(close + 2).split(" ");
                String state = rest[0];
                long parent = Long.parseLong(rest[1]);
                boolean zombieChild = parent == self && cmdline.isEmpty();
                if (zombieChild || ("\0" + cmdline).contains(wanted)) {
                    found.add(proc.getFileName() + " " + state + " " + cmdline.replace('\0', ' ').strip());
                }
            }
        }
        return found;
    }

    /**
     * As {@link #alive}, but only the workers this JVM started: other test JVMs running at the
     * same time start workers with the same words.
     */
    static List<String> ofThisJvm(String... words) throws IOException {
        String parent = " --parent-pid " + ProcessHandle.current().pid() + " ";
        List<String> found = new ArrayList<>();
        for (String worker : alive(words)) {
            if (worker.contains(parent)) {
                found.add(worker);
            }
        }
        return found;
    }

    /** This JVM's open descriptors, each as "FD -> TARGET", in the order of their numbers. */
    static List<String> descriptors() throws IOException {
        List<String> fds = new ArrayList<>();
        try (Stream<Path> list = Files.list(Path.of("/proc/self/fd"))) {
            for (Path fd : list.sorted((a, b) -> Integer.compare(number(a), number(b))).toList()) {
                try {
                    fds.add(fd.getFileName() + " -> " + Files.readSymbolicLink(fd));
                } catch (IOException gone) {
                    // the listing's own descriptor, closed by now
                }
            }
        }
        return fds;
    }

    private static int number(Path fd) {
        return Integer.parseInt(fd.getFileName().toString());
    }
}
