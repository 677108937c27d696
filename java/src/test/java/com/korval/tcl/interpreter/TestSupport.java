package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import com.korval.tcl.internal.VirtualThreads;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.Callable;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;

/** What the tests share: the build's paths and child JVMs checked for JNI warnings. */
public final class TestSupport {
    /** Lines by which a JVM under -Xcheck:jni reports a JNI problem. */
    public static final Pattern JNI_PROBLEM = Pattern.compile(
            "WARNING in native method|FATAL ERROR in native method|WARNING: JNI|JNI local refs");

    /**
     * The lines of the JVM's report of a changed SIGPIPE handler, which -Xcheck:jni may print to
     * standard output while Tcl initialises (the library puts the handler back at once; it is no
     * JNI problem). The JVM prints them from a thread of its own, so the program's own lines can
     * come between them, and one can even start in the middle of a program's line: they are taken
     * out one by one, wherever they start.
     */
    private static final Pattern SIGNAL_WARNING_LINE = Pattern.compile(
            "(Warning: SIGPIPE handler modified!|Signal Handlers:|[ \\t]+SIG[A-Z0-9]+: .*"
            + "|[ \\t]+chained to: .*|[ \\t]+\\*\\*\\* (Handler was modified!|Expected: .*)"
            + "|Consider using jsig library\\.)\\n");

    private TestSupport() {}

    /** Work for {@link #onNewThread(String, Work)}, which may throw anything. */
    @FunctionalInterface
    public interface Work<T> {
        T run() throws Throwable;
    }

    /** Work without a result, for {@link #onNewThread(String, Body)}. */
    @FunctionalInterface
    public interface Body {
        void run() throws Throwable;
    }

    /**
     * Runs work on a new daemon thread of that name, which starts without Tcl data of its own,
     * and waits (a minute at most) until the thread has ended.
     *
     * @return what the work returned
     * @throws Exception or Error: what the work threw, as it was thrown
     */
    public static <T> T onNewThread(String name, Work<T> work) throws Exception {
        CompletableFuture<T> result = new CompletableFuture<>();
        Thread t = new Thread(() -> {
            try {
                result.complete(work.run());
            } catch (Throwable e) {
                result.completeExceptionally(e);
            }
        }, name);
        t.setDaemon(true);
        t.start();
        t.join(TimeUnit.MINUTES.toMillis(1));
        if (t.isAlive()) {
            throw new AssertionError("thread \"" + name + "\" did not end within a minute");
        }
        try {
            return result.get();
        } catch (ExecutionException e) {
            Throwable cause = e.getCause();
            if (cause instanceof Exception exception) {
                throw exception;
            }
            if (cause instanceof Error error) {
                throw error;
            }
            throw new AssertionError(cause);
        }
    }

    /** {@link #onNewThread(String, Work)} for work without a result. */
    public static void onNewThread(String name, Body body) throws Exception {
        onNewThread(name, () -> {
            body.run();
            return null;
        });
    }

    /** Skips the calling test class or test on a JDK without virtual threads (before 21). */
    public static void requireVirtualThreads() {
        assumeTrue(START_VIRTUAL_THREAD != null, "skipped: virtual threads need JDK 21 or later,"
                + " this is Java " + Runtime.version());
    }

    /** {@code Thread.startVirtualThread}, or null before JDK 21. */
    private static final Method START_VIRTUAL_THREAD = startVirtualThreadMethod();

    private static Method startVirtualThreadMethod() {
        try {
            return Thread.class.getMethod("startVirtualThread", Runnable.class);
        } catch (NoSuchMethodException e) {
            return null;
        }
    }

    /**
     * Runs work on a new virtual thread (see {@link #requireVirtualThreads()}).
     *
     * @return a future of the work's result or of what it threw
     */
    public static <T> CompletableFuture<T> onVirtualThread(Callable<T> work) throws Exception {
        CompletableFuture<T> done = new CompletableFuture<>();
        Runnable task = () -> {
            try {
                if (!VirtualThreads.isVirtual(Thread.currentThread())) {
                    throw new AssertionError("not a virtual thread: " + Thread.currentThread());
                }
                done.complete(work.call());
            } catch (Throwable t) {
                done.completeExceptionally(t);
            }
        };
        try {
            START_VIRTUAL_THREAD.invoke(null, task);
        } catch (InvocationTargetException e) {
            throw (Exception) e.getCause();
        }
        return done;
    }

    /** Output without the JVM's SIGPIPE handler report. */
    public static String withoutSignalWarning(String output) {
        return SIGNAL_WARNING_LINE.matcher(output).replaceAll("");
    }

    public static Path nativeLibrary() {
        return Path.of(System.getProperty("korval.test.nativeLibrary"));
    }

    /** A class's declared methods, ordered by their signatures (the class's own order is unspecified). */
    public static List<Method> declaredMethodsInOrder(Class<?> cls) {
        List<Method> methods = new ArrayList<>(List.of(cls.getDeclaredMethods()));
        methods.sort(Comparator.comparing(Method::toString));
        return methods;
    }

    public static Path jar() {
        return Path.of(System.getProperty("korval.test.jar"));
    }

    public static Path sourceDir() {
        return Path.of(System.getProperty("korval.test.sourceDir"));
    }

    public static String java() {
        return System.getProperty("korval.test.java", "java");
    }

    /** The newest JDK's java here, which tests run on besides the build's. */
    public static final Path NEWEST_JAVA = Path.of("/usr/lib/jvm/temurin-25-jdk-amd64/bin/java");

    /** Work that runs a child JVM with the given java command. */
    @FunctionalInterface
    public interface WithJava {
        void run(String java) throws Exception;
    }

    /**
     * Runs the work with the build's java, then with the newest JDK's; where that is missing the
     * test ends skipped, with a message, after the first run.
     */
    public static void onBothJdks(WithJava work) throws Exception {
        work.run(java());
        assumeTrue(Files.isExecutable(NEWEST_JAVA), "no JDK 25 at " + NEWEST_JAVA);
        work.run(NEWEST_JAVA.toString());
    }

    /**
     * The java command a table row names: "java" the build's, "jdk25" the newest JDK's; null,
     * with a message, where the newest is missing (the row then passes as skipped).
     */
    public static String javaNamed(String jvm) {
        if (!jvm.equals("jdk25")) {
            return java();
        }
        if (!Files.isExecutable(NEWEST_JAVA)) {
            System.out.println("skipped: no JDK 25 at " + NEWEST_JAVA);
            return null;
        }
        return NEWEST_JAVA.toString();
    }

    /**
     * Runs work on the calling thread when stackKb is 0, else on a new thread with a stack of
     * that many KB, and waits for it: how a child JVM runs its rows on a chosen stack.
     */
    public static void onStack(long stackKb, Runnable work) throws InterruptedException {
        if (stackKb == 0) {
            work.run();
            return;
        }
        Thread t = new Thread(null, work, "small stack", stackKb * 1024);
        t.start();
        t.join();
    }

    /**
     * The rows' outcomes a child JVM printed as "NAME: OUTCOME" lines, in their order; other
     * lines (a "start NAME" before each row, "done" at the end) are left out.
     */
    public static Map<String, String> rowOutcomes(String output) {
        Map<String, String> outcome = new LinkedHashMap<>();
        for (String line : output.lines().toList()) {
            int colon = line.indexOf(": ");
            if (colon > 0 && !line.startsWith("start ")) {
                outcome.put(line.substring(0, colon), line.substring(colon + 2));
            }
        }
        return outcome;
    }

    public static String testClasspath() {
        return System.getProperty("korval.test.classpath");
    }

    /** The output and exit status of a finished child process. */
    public static final class Run {
        public final int status;
        public final String output;

        Run(int status, String output) {
            this.status = status;
            this.output = output;
        }

        /** Fails when the JVM reported a JNI problem. */
        public Run assertNoJniProblem() {
            assertFalse(JNI_PROBLEM.matcher(output).find(), () -> "JNI problem reported:\n" + output);
            return this;
        }

        public Run assertStatus(int expected) {
            assertEquals(expected, status, () -> "exit status; output:\n" + output);
            return this;
        }
    }

    /**
     * Runs a command to its end (at most two minutes); the output is its standard output followed
     * by its standard error, without the JVM's SIGPIPE handler report. A child JVM is told to
     * print its own reports (JNI warnings, the signal report) on standard error: it prints them in
     * pieces from a thread of its own, which on a shared stream can fall inside the program's
     * lines, where no filter can take them out again. Read apart, the program's standard output
     * stays whole.
     */
    public static Run run(List<String> command) throws IOException, InterruptedException {
        ProcessBuilder pb = processBuilder(command).redirectErrorStream(false);
        Path errors = Files.createTempFile("child-stderr", ".txt");
        try {
            Process p = pb.redirectError(errors.toFile()).start();
            p.getOutputStream().close();
            byte[] out = p.getInputStream().readAllBytes();
            if (!p.waitFor(120, TimeUnit.SECONDS)) {
                p.destroyForcibly();
                throw new AssertionError("child process did not end: " + command);
            }
            String err = LAUNCHER_NOTE.matcher(Files.readString(errors, StandardCharsets.UTF_8)).replaceAll("");
            return new Run(p.exitValue(),
                    withoutSignalWarning(new String(out, StandardCharsets.UTF_8) + err));
        } finally {
            Files.deleteIfExists(errors);
        }
    }

    /** The JVM option that sends the JVM's own output to standard error. */
    private static final String VM_OUTPUT_TO_STDERR = "-XX:+DisplayVMOutputToStderr";

    /** The line by which the java launcher reports that it took options from the environment. */
    private static final Pattern LAUNCHER_NOTE = Pattern.compile(
            "(?m)^NOTE: Picked up JDK_JAVA_OPTIONS: " + Pattern.quote(VM_OUTPUT_TO_STDERR) + "\\R");

    /**
     * A child process, stdout and stderr merged, a child JVM printing its own reports on
     * standard error (see {@link #run}); in the sanitizer run with the sanitizer's
     * runtime preloaded, which a JVM loading the sanitized library needs.
     */
    public static ProcessBuilder processBuilder(List<String> command) {
        ProcessBuilder pb = new ProcessBuilder(command).redirectErrorStream(true);
        pb.environment().put("JDK_JAVA_OPTIONS", VM_OUTPUT_TO_STDERR);
        String asan = System.getProperty("korval.test.asanRuntime", "");
        if (!asan.isEmpty()) {
            pb.environment().put("LD_PRELOAD", asan);
        }
        return pb;
    }

    /** Runs a class's main in a child JVM under -Xcheck:jni with the given class path. */
    public static Run runJava(String classpath, List<String> jvmArgs, String mainClass, String... args)
            throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(java());
        command.add("-Xcheck:jni");
        command.addAll(jvmArgs);
        command.add("-cp");
        command.add(classpath);
        command.add(mainClass);
        command.addAll(List.of(args));
        return run(command);
    }

    /**
     * Compiles a stand-in for the wrapper class from its source into dir and runs its main in a
     * child JVM under -Xcheck:jni, with the native library's path in the system property
     * {@code korval.test.nativeLibrary}; the run has shown no JNI problem and ended with 0.
     */
    public static Run runWrapperVariant(Path dir, String source) throws IOException, InterruptedException {
        Path file = dir.resolve("com/korval/tcl/interpreter/NativeTclWrapper.java");
        Files.createDirectories(file.getParent());
        Files.writeString(file, source);
        assertEquals(0, javax.tools.ToolProvider.getSystemJavaCompiler()
                .run(null, null, null, "-d", dir.toString(), file.toString()));
        return runJava(dir.toString(), List.of("-Dkorval.test.nativeLibrary=" + nativeLibrary()),
                "com.korval.tcl.interpreter.NativeTclWrapper").assertNoJniProblem().assertStatus(0);
    }
}
