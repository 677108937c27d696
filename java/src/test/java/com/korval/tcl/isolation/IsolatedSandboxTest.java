package com.korval.tcl.isolation;

import static com.korval.tcl.interpreter.TestSupport.onNewThread;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.internal.WorkerProgram;
import com.korval.tcl.interpreter.Limits;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.TclCancelledException;
import com.korval.tcl.interpreter.TclException;
import com.korval.tcl.interpreter.TclLimitException;
import com.korval.tcl.interpreter.TclValues;
import com.korval.tcl.interpreter.TestSupport;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.time.ZoneId;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.stream.Collectors;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.Test;

/**
 * The isolated sandbox against the real worker program: results, errors with their line, granted
 * commands, output, every limit and cancel, deaths and the fresh worker after them, reset,
 * close, and use from several threads.
 */
class IsolatedSandboxTest {
    private static final Limits QUICK = Limits.none().time(Duration.ofMillis(300));

    /** A grace short enough for the tests that wait for a kill; the default is half a second. */
    private static final IsolationOptions SHORT_GRACE = IsolationOptions.defaults().killGrace(Duration.ofMillis(200));

    /**
     * A grace that Tcl's own cancellation meets also on a loaded machine, for the tests whose
     * worker must not be killed.
     */
    private static final IsolationOptions LONG_GRACE = IsolationOptions.defaults().killGrace(Duration.ofSeconds(5));

    /**
     * The command line of a process, read from /proc (ProcessHandle.info() of a process with many
     * arguments trips -Xcheck:jni in the JDK's own native); empty when it is gone.
     */
    static List<String> commandLine(long pid) {
        try {
            String text = Files.readString(Path.of("/proc/" + pid + "/cmdline"), StandardCharsets.UTF_8);
            return text.isEmpty() ? List.of() : List.of(text.split("\u0000"));
        } catch (IOException e) {
            return List.of();
        }
    }

    /** The worker processes that are children of this JVM now. */
    static Set<Long> workers() {
        return ProcessHandle.current().children().map(ProcessHandle::pid)
                .filter(pid -> commandLine(pid).stream().findFirst().map(c -> c.endsWith(WorkerProgram.NAME))
                        .orElse(false))
                .collect(Collectors.toSet());
    }

    /**
     * The one worker started with this memory limit: a sandbox with a limit of its own starts its
     * own worker, which no other sandbox has.
     */
    static long workerWithMemoryLimit(long bytes) {
        List<Long> found = ProcessHandle.current().children().map(ProcessHandle::pid)
                .filter(pid -> String.join(" ", commandLine(pid)).contains("--memory-limit " + bytes + " "))
                .collect(Collectors.toList());
        assertEquals(1, found.size(), () -> "workers with --memory-limit " + bytes + ": " + found);
        return found.get(0);
    }

    /**
     * Evaluates a script on a thread of its own, returning once the script has begun (a granted
     * command at its start says so).
     */
    static CompletableFuture<TclResult> runningOnItsThread(IsolatedSandbox box, String script) throws Exception {
        CountDownLatch begun = new CountDownLatch(1);
        box.grant("begun", words -> {
            begun.countDown();
            return "";
        });
        CompletableFuture<TclResult> running = CompletableFuture.supplyAsync(() -> box.eval("begun\n" + script),
                task -> {
                    Thread t = new Thread(task, "evaluating");
                    t.setDaemon(true);
                    t.start();
                });
        assertTrue(begun.await(20, TimeUnit.SECONDS), "the evaluation began");
        Thread.sleep(50);
        return running;
    }

    @AfterAll
    static void noWorkerButTheSparesIsLeft() {
        assertTrue(workers().size() <= Launcher.SPARES, () -> "workers left: " + workers());
    }

    @Test
    void evaluatesAndKeepsProceduresAndVariables() {
        try (IsolatedSandbox box = new IsolatedSandbox()) {
            assertEquals("42", box.eval("expr {6 * 7}").result());
            box.eval("proc twice {x} {expr {2 * $x}}; set kept [string repeat é 3]\u0000");
            TclResult r = box.eval("list [twice 21] $kept [info exists env] [llength [info commands open]]");
            assertEquals(TclResult.class, r.getClass());
            assertEquals(List.of("42", "ééé\u0000", "0", "0"), r.asList(), "no env, no open");
            assertEquals(NativeTclWrapper.TCL_OK, r.code());
            assertEquals("a\uD83D\uDE00", box.eval("set s \"a\uD83D\uDE00\"").result(),
                    "a character outside the BMP crosses whole");
            assertEquals(NativeTclWrapper.TCL_BREAK, box.eval("break").code());
        }
    }

    @Test
    void anErrorTellsTheLineOfTheScript() {
        try (IsolatedSandbox box = new IsolatedSandbox()) {
            String script = "set a 1\nif {$a} {\n    set b 2\n    error boom {} {MY CODE}\n}\n";
            TclResult r = box.eval(script);
            assertTrue(r.isError());
            assertEquals("boom", r.result());
            assertEquals("MY CODE", r.errorCode());
            assertEquals(4, r.scriptLine(), r.errorInfo());
            assertTrue(r.errorInfo().startsWith("boom\n    while executing\n\"error boom"), r.errorInfo());
            TclException e = assertThrows(TclException.class,
                    () -> box.evalOrThrow("proc p {} {\n    expr {1/0}\n}\n\np"));
            assertEquals("divide by zero", e.getMessage());
            assertEquals(2, e.scriptLine(), "the line inside the procedure the script defined");
        }
    }

    @Test
    void grantedCommandsGetTheWordsAndGiveBackTheirExceptions() {
        try (IsolatedSandbox box = new IsolatedSandbox()) {
            List<String> seen = new ArrayList<>();
            Thread caller = Thread.currentThread();
            box.grant("lookup", words -> {
                assertSame(caller, Thread.currentThread(), "on the thread that called eval");
                seen.addAll(List.of(words));
                return words.length == 2 ? "value of " + words[1] : null;
            });
            IllegalStateException thrown = new IllegalStateException("no such key");
            box.grant("fail", words -> {
                throw thrown;
            });
            box.grant("mine", words -> {
                throw new TclException("refused", "MYAPP REFUSED");
            });
            assertEquals("value of a {b", box.eval("lookup \"a {b\"").result());
            assertEquals(List.of("lookup", "a {b"), seen);
            assertEquals("", box.eval("lookup x y [string repeat z 3]").result());
            assertEquals(List.of("lookup", "a {b", "lookup", "x", "y", "zzz"), seen);

            TclException e = assertThrows(TclException.class, () -> box.evalOrThrow("set x 1\nfail k"));
            assertSame(thrown, e.getCause(), "the command's exception is the cause");
            assertEquals("no such key", e.getMessage());
            assertEquals(List.of("JAVA", "java.lang.IllegalStateException", "no such key"),
                    TclValues.asList(e.errorCode()));
            assertEquals(2, e.scriptLine());
            assertEquals("MYAPP REFUSED", box.eval("try {mine} trap {MYAPP} {m o} {dict get $o -errorcode}").result());
            TclException caught = assertThrows(TclException.class, () -> box.evalOrThrow("catch fail; error other"));
            assertEquals(null, caught.getCause(), "an error of the script's own has no cause");

            box.grant("inner", words -> box.eval("set x").result());
            TclResult inner = box.eval("inner");
            assertTrue(inner.isError());
            assertTrue(inner.result().contains("inside the sandbox's own evaluation"), inner.result());
            TclResult missing = box.eval("nosuch");
            assertEquals("invalid command name \"nosuch\"", missing.result());
        }
    }

    /**
     * A call's words are bounded in number as well as in bytes: each costs the host an object of
     * its own, so eight million empty words (32 MB on the wire) took 264 MB of the host's heap.
     */
    @Test
    void aGrantedCommandTakesAMillionWordsAndNoMore() {
        try (IsolatedSandbox box = new IsolatedSandbox()) {
            int[] counted = new int[1];
            box.grant("count", words -> {
                counted[0] = words.length;
                return null;
            });
            int most = Wire.MAX_CALL_WORDS;
            assertEquals("", box.evalOrThrow("count {*}[lrepeat " + (most - 1) + " {}]").result());
            assertEquals(most, counted[0]);
            counted[0] = 0;
            TclResult over = box.eval("count {*}[lrepeat " + most + " {}]");
            assertTrue(over.isError(), over.result());
            assertEquals("KORVAL LIMIT CALL", over.returnOptions().get("-errorcode"));
            assertEquals(0, counted[0], "the host never saw the call");
            assertEquals("42", box.eval("expr {6 * 7}").result(), "the same worker goes on");
        }
    }

    @Test
    void outputComesAsItIsWrittenAndWithinItsLimit() {
        List<String> out = Collections.synchronizedList(new ArrayList<>());
        List<String> err = new ArrayList<>();
        IsolationOptions options = IsolationOptions.defaults().output(out::add).errorOutput(err::add).outputLimit(1000);
        try (IsolatedSandbox box = new IsolatedSandbox(options)) {
            box.grant("seen", words -> String.join("", out));
            assertEquals("first\n", box.eval("puts first; flush stdout; seen").result(), "before the script's end");
            box.eval("puts stderr oops; puts -nonewline ü");
            assertEquals("oops\n", String.join("", err));
            assertEquals("first\nü", String.join("", out));
            out.clear();
            TclLimitException e = assertThrows(TclLimitException.class,
                    () -> box.eval("set n 0; while 1 {puts [string repeat x 99]; incr n}"));
            assertEquals(TclLimitException.Limit.OUTPUT, e.limit());
            int delivered = String.join("", out).length();
            assertTrue(delivered <= 1000 && delivered >= 900, "delivered " + delivered);
            assertEquals("ok", box.eval("set ok ok").result(), "the same worker or a fresh one goes on");
        }
        try (IsolatedSandbox box = new IsolatedSandbox()) {
            assertEquals("can not find channel named \"stdout\"", box.eval("puts hello").result(),
                    "without a handler there is no stdout");
        }
    }

    @Test
    void timeLimitAndCancelStopAScriptLoop() throws Exception {
        try (IsolatedSandbox box = new IsolatedSandbox(LONG_GRACE)) {
            box.eval("set before 1");
            TclLimitException e = assertThrows(TclLimitException.class, () -> box.eval("while 1 {}", QUICK));
            assertEquals(TclLimitException.Limit.TIME, e.limit());
            assertEquals("time limit exceeded", e.getMessage(), "Tcl's cancellation, no kill");
            assertEquals("1", box.eval("set before").result(), "the same worker");

            CompletableFuture<TclResult> running = runningOnItsThread(box, "while 1 {}");
            box.cancel();
            Throwable stopped = assertThrows(Exception.class, () -> running.get(10, TimeUnit.SECONDS)).getCause();
            assertEquals(TclCancelledException.class, stopped.getClass(), String.valueOf(stopped));
            assertEquals("1", box.eval("set before").result(), "a cancel ends the evaluation it hit only");
        }
    }

    @Test
    void commandAndResultLimitsHoldInTheWorker() {
        try (IsolatedSandbox box = new IsolatedSandbox()) {
            TclLimitException commands = assertThrows(TclLimitException.class,
                    () -> box.eval("proc p {} {}; while 1 {catch p}", Limits.none().commands(10_000)));
            assertEquals(TclLimitException.Limit.COMMANDS, commands.limit());
            assertEquals("command count limit exceeded", commands.getMessage());
            TclLimitException result = assertThrows(TclLimitException.class,
                    () -> box.eval("string repeat x 100", Limits.none().resultLength(10)));
            assertEquals(TclLimitException.Limit.RESULT_LENGTH, result.limit());
            assertEquals("result of 100 characters exceeds the limit of 10", result.getMessage());
            assertEquals("xxxxxxxxxx", box.eval("string repeat x 10", Limits.none().resultLength(10)).result());
            assertEquals("1", box.eval("expr 1").result(), "the worker goes on after either");
        }
    }

    /** One C command that runs for many seconds: Tcl's cancellation cannot stop it, the kill can. */
    private static final String LONG_REGEXP = "regexp {^(.*)(.*)(.*)(.*)(.*)(.*)\\6\\5\\4\\3\\2\\1$} [string repeat a 90]";

    @Test
    void aLongCommandIsKilledAfterTheGrace() throws Exception {
        try (IsolatedSandbox box = new IsolatedSandbox(SHORT_GRACE)) {
            box.eval("set before 1");
            long start = System.nanoTime();
            TclLimitException e = assertThrows(TclLimitException.class, () -> box.eval(LONG_REGEXP, QUICK));
            assertEquals(TclLimitException.Limit.TIME, e.limit());
            assertTrue(e.getMessage().startsWith("time limit exceeded: the evaluation did not end within the kill"
                    + " grace of 200 ms, so the sandbox's worker (process "), e.getMessage());
            assertTrue(System.nanoTime() - start < TimeUnit.SECONDS.toNanos(5), "killed, not waited for");
            assertEquals("0", box.eval("info exists before").result(), "a fresh worker");

            CompletableFuture<TclResult> running = runningOnItsThread(box, LONG_REGEXP);
            box.cancel();
            Throwable stopped = assertThrows(Exception.class, () -> running.get(10, TimeUnit.SECONDS)).getCause();
            assertEquals(TclCancelledException.class, stopped.getClass(), String.valueOf(stopped));
            assertTrue(stopped.getMessage().startsWith("the evaluation was cancelled: the evaluation did not end"),
                    stopped.getMessage());
            assertEquals("2", box.eval("expr {1 + 1}").result());
        }
    }

    @Test
    void aGrantedCommandPastTheTimeLimitIsNotKilled() {
        try (IsolatedSandbox box = new IsolatedSandbox(IsolationOptions.defaults().killGrace(Duration.ofSeconds(1)))) {
            AtomicBoolean returned = new AtomicBoolean();
            box.grant("slow", words -> {
                Thread.sleep(1500);         // past the limit and past the grace
                returned.set(true);
                return "late";
            });
            box.eval("set before 1");
            TclLimitException e = assertThrows(TclLimitException.class,
                    () -> box.eval("slow; while 1 {}", QUICK));
            assertEquals(TclLimitException.Limit.TIME, e.limit());
            assertEquals("time limit exceeded", e.getMessage(), "stopped by Tcl's cancellation after the answer");
            assertTrue(returned.get());
            assertEquals("1", box.eval("set before").result(), "the same worker");
        }
    }

    @Test
    void aTimeLimitStrikingAroundGrantedCallsIsTheLimit() {
        // The calls after the deadline fail at once; the cancel that follows unwinds through
        // one of them, whose error must not become the evaluation's. A sandbox for each: the
        // host sends its CANCEL from another thread, which can still be on its way when the
        // evaluation has ended.
        for (String script : List.of("while 1 {g}", "while 1 {catch {g}}", "while 1 {catch {g 20}}")) {
            try (IsolatedSandbox box = new IsolatedSandbox()) {
                box.grant("g", words -> {
                    if (words.length > 1) {
                        Thread.sleep(Long.parseLong(words[1]));
                    }
                    return "x";
                });
                TclLimitException e = assertThrows(TclLimitException.class, () -> box.eval(script, QUICK),
                        script);
                assertEquals(TclLimitException.Limit.TIME, e.limit(), script);
            }
        }
    }

    @Test
    void theOptionsOfAResultThatIsNoErrorAreNotHandedOut() {
        try (IsolatedSandbox box = new IsolatedSandbox()) {
            TclResult r = box.eval("return -options [dict create -big [string repeat z 500]] x",
                    Limits.none().resultLength(1000));
            assertEquals("x", r.result());
            assertEquals(Map.of(), r.returnOptions());
        }
    }

    @Test
    void memoryLimitEndsTheScriptAndTheNextRunsInAFreshWorker() {
        if (Boolean.getBoolean(WorkerSetup.NO_ADDRESS_LIMIT_PROPERTY)) {
            return;     // the sanitizer build's workers have no memory limit; the value would grow to 2 GB
        }
        IsolationOptions small = IsolationOptions.defaults().memoryLimit(64L << 20);
        try (IsolatedSandbox box = new IsolatedSandbox(small)) {
            box.eval("set before 1");
            TclLimitException e = assertThrows(TclLimitException.class,
                    () -> box.eval("set a x; while 1 {append a $a}", Limits.none().time(Duration.ofSeconds(20))));
            assertEquals(TclLimitException.Limit.MEMORY, e.limit());
            assertTrue(e.getMessage().startsWith("memory limit of 67108864 bytes exceeded"), e.getMessage());
            assertEquals("0", box.eval("info exists before").result());
        }
    }

    @Test
    void aCrashIsReportedAndLoggedAndTheNextEvaluationRunsInAFreshWorker() throws Exception {
        List<LogRecord> logged = Collections.synchronizedList(new ArrayList<>());
        Logger logger = Logger.getLogger("com.korval.tcl.isolation");
        Handler handler = new Handler() {
            @Override
            public void publish(LogRecord record) {
                logged.add(record);
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        };
        logger.addHandler(handler);
        long limit = 200L << 20;
        try (IsolatedSandbox box = new IsolatedSandbox(IsolationOptions.defaults().memoryLimit(limit))) {
            box.grant("answer", words -> "42");
            box.setTimeZone(ZoneId.of("Asia/Tokyo"));
            box.eval("set before 1");
            long pid = workerWithMemoryLimit(limit);
            CompletableFuture<TclResult> running = runningOnItsThread(box, "while 1 {}");
            // The sanitizer build's worker turns a SIGSEGV into a report of its own and an exit.
            boolean sanitized = Boolean.getBoolean(WorkerSetup.NO_ADDRESS_LIMIT_PROPERTY);
            String signal = sanitized ? "ABRT" : "SEGV";
            Process kill = new ProcessBuilder("kill", "-" + signal, Long.toString(pid)).inheritIO().start();
            assertEquals(0, kill.waitFor());
            Throwable died = assertThrows(Exception.class, () -> running.get(10, TimeUnit.SECONDS)).getCause();
            WorkerDiedException e = assertInstanceOf(WorkerDiedException.class, died);
            int number = sanitized ? 6 : 11;
            assertEquals(number, e.signal().getAsInt());
            assertFalse(e.exitStatus().isPresent());
            assertEquals("the sandbox's worker (process " + pid + ") died of signal " + number + " (SIG" + signal + ")",
                    e.getMessage());
            assertTrue(logged.stream().anyMatch(r -> r.getMessage().contains(e.getMessage())
                    && r.getLevel() == java.util.logging.Level.WARNING), "logged");

            assertEquals("0 42 +0900", box.eval("list [info exists before] [answer] [clock format 0 -format %z]")
                    .result(), "a fresh worker with the grants and the zone again");
            assertNotEquals(pid, workerWithMemoryLimit(limit));
        } finally {
            logger.removeHandler(handler);
        }
    }

    @Test
    void resetGivesAFreshWorkerWithTheGrants() {
        try (IsolatedSandbox box = new IsolatedSandbox()) {
            box.grant("answer", words -> "42");
            box.setTimeZone(ZoneId.of("UTC"));
            box.eval("proc p {} {return p}; set v 1");
            box.reset();
            assertEquals("0 0 42 +0000", box.eval("list [llength [info procs p]] [info exists v] [answer]"
                    + " [clock format 0 -format %z]").result());
            assertEquals(ZoneId.of("UTC"), box.timeZone());
        }
    }

    @Test
    void closeLeavesNoProcessAndRefusesLaterUse() throws Exception {
        long limit = 100L << 20;
        IsolatedSandbox box = new IsolatedSandbox(IsolationOptions.defaults().memoryLimit(limit));
        box.eval("set x 1");
        long pid = workerWithMemoryLimit(limit);
        box.close();
        assertFalse(Files.exists(Path.of("/proc/" + pid)), "the worker is gone and reaped");
        assertFalse(workers().contains(pid));
        assertTrue(box.isClosed());
        box.close();
        assertEquals("the sandbox is closed",
                assertThrows(IllegalStateException.class, () -> box.eval("set x")).getMessage());
        assertThrows(IllegalStateException.class, () -> box.grant("x", w -> ""));
        assertThrows(IllegalStateException.class, box::reset);

        // Closing cancels an evaluation in progress on another thread.
        IsolatedSandbox busy = new IsolatedSandbox(SHORT_GRACE);
        CompletableFuture<TclResult> running = runningOnItsThread(busy, "while 1 {}");
        busy.close();
        Throwable stopped = assertThrows(Exception.class, () -> running.get(10, TimeUnit.SECONDS)).getCause();
        assertInstanceOf(TclCancelledException.class, stopped);
        assertTrue(workers().size() <= Launcher.SPARES, () -> "workers left: " + workers());
    }

    @Test
    void aSandboxDroppedUnclosedLeavesNoProcess() throws Exception {
        long limit = 100L << 20 | 4096;
        new IsolatedSandbox(IsolationOptions.defaults().memoryLimit(limit)).eval("set x 1");
        long pid = workerWithMemoryLimit(limit);
        long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        while (running(pid) && System.nanoTime() < until) {
            System.gc();
            Thread.sleep(20);
        }
        assertFalse(running(pid), "the worker of a sandbox nobody can reach is ended");
    }

    @Test
    void aWorkerOutlivesTheThreadThatMadeItsSandbox() throws Exception {
        IsolatedSandbox box = onNewThread("short-lived", () -> {
            IsolatedSandbox b = new IsolatedSandbox();
            b.eval("set made 1");
            return b;
        });
        try (box) {
            Thread.sleep(100);              // a death signal bound to that thread would have struck
            assertEquals("1", box.eval("set made").result());
        }
    }

    /** Whether a process is there and not a zombie. */
    private static boolean running(long pid) {
        try {
            String stat = Files.readString(Path.of("/proc/" + pid + "/stat"));
            return stat.charAt(stat.lastIndexOf(')') + 2) != 'Z';
        } catch (IOException e) {
            return false;
        }
    }

    @Test
    void workersDieWithTheirJvm() throws Exception {
        ProcessBuilder pb = TestSupport.processBuilder(List.of(TestSupport.java(), "-cp", TestSupport.testClasspath(),
                "-D" + WorkerProgram.PATH_PROPERTY + "=" + WorkerProgram.path(),
                "-D" + WorkerSetup.NO_ADDRESS_LIMIT_PROPERTY + "=" + Boolean.getBoolean(WorkerSetup.NO_ADDRESS_LIMIT_PROPERTY),
                OrphanedWorkers.class.getName())).redirectErrorStream(false).redirectError(ProcessBuilder.Redirect.INHERIT);
        Process jvm = pb.start();
        try {
            BufferedReader out = new BufferedReader(new InputStreamReader(jvm.getInputStream(), StandardCharsets.UTF_8));
            assertEquals("ready", out.readLine());
            List<Long> its = jvm.children().map(ProcessHandle::pid).collect(Collectors.toList());
            assertEquals(1 + Launcher.SPARES, its.size(), "its sandbox's worker and the spares: " + its);
            jvm.destroyForcibly().waitFor();
            long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
            while (its.stream().anyMatch(IsolatedSandboxTest::running) && System.nanoTime() < until) {
                Thread.sleep(20);
            }
            assertEquals(List.of(), its.stream().filter(IsolatedSandboxTest::running).collect(Collectors.toList()),
                    "workers left after their JVM was killed");
        } finally {
            jvm.destroyForcibly();
        }
    }

    @Test
    void severalThreadsShareOneSandboxAndUseTheirOwn() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(8);
        try (IsolatedSandbox shared = new IsolatedSandbox()) {
            shared.eval("set n 0");
            shared.grant("who", words -> Thread.currentThread().getName());
            CountDownLatch go = new CountDownLatch(1);
            List<Future<String>> done = new ArrayList<>();
            for (int t = 0; t < 8; t++) {
                done.add(pool.submit(() -> {
                    go.await();
                    String name = Thread.currentThread().getName();
                    for (int i = 0; i < 50; i++) {
                        assertEquals(name, shared.eval("incr n; who").result());
                    }
                    try (IsolatedSandbox own = new IsolatedSandbox()) {
                        return own.eval("set x " + name).result();
                    }
                }));
            }
            go.countDown();
            Set<String> names = new HashSet<>();
            for (Future<String> f : done) {
                names.add(f.get(1, TimeUnit.MINUTES));
            }
            assertEquals(8, names.size());
            assertEquals("400", shared.eval("set n").result());
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void misuseIsRefusedClearly() {
        IsolatedSandbox box = new IsolatedSandbox();
        try {
            assertEquals("script must not be null",
                    assertThrows(NullPointerException.class, () -> box.eval(null)).getMessage());
            assertThrows(IllegalArgumentException.class, () -> box.grant("", w -> ""));
            box.grant("closer", words -> {
                box.close();
                return "";
            });
            assertTrue(box.eval("closer").result().contains("cannot close the sandbox from inside its own evaluation"));
            assertFalse(box.isClosed());
        } finally {
            box.close();
        }
        assertThrows(IllegalArgumentException.class, () -> IsolationOptions.defaults().memoryLimit(1 << 20));
    }
}
