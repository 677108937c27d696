package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.parser.NativeTclParser;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Threads that end with interpreters still open. Tcl keys each thread's event queue by thread
 * id, and ids are reused: a thread that ended with Tcl's per-thread data in place once made the
 * next thread with its id deaf to events from other threads, so a TclThread's work never ran
 * and its close() never returned. The interpreters are closed as their thread ends.
 */
class ThreadEndTest {
    /** Threads of each kind started and ended before the TclThreads are tried. */
    private static final int THREADS = 100;

    /**
     * What one thread leaves behind when it ends; it reports what it made to the test, holding
     * the lock of {@link Made}.
     */
    @FunctionalInterface
    interface Leftover {
        void leave(Made made) throws Exception;
    }

    /** What the threads made, for the checks after they ended. */
    static final class Made {
        final List<NativeTclWrapper> wrappers = new ArrayList<>();
        final List<NativeTclParser> parsers = new ArrayList<>();
        final List<WeakReference<NativeTclWrapper>> dropped = new ArrayList<>();
        final AtomicInteger tasksRun = new AtomicInteger();
        int tasksPosted;
        final StringBuilder output = new StringBuilder();
    }

    static Stream<Arguments> leftovers() {
        return Stream.of(
                Arguments.of("an open wrapper", (Leftover) made -> {
                    NativeTclWrapper tcl = new NativeTclWrapper();
                    tcl.eval("set x 1");
                    made.wrappers.add(tcl);
                }),
                Arguments.of("an open wrapper with redirected output, a timer and a posted task",
                        (Leftover) made -> {
                    NativeTclWrapper tcl = new NativeTclWrapper();
                    tcl.redirectStandardOutput(text -> {
                        synchronized (made) {
                            made.output.append(text);
                        }
                    });
                    tcl.eval("puts -nonewline o; after 100000 {set never 1}");
                    assertTrue(tcl.post(made.tasksRun::incrementAndGet));
                    made.tasksPosted++;
                    made.wrappers.add(tcl);
                }),
                Arguments.of("two open wrappers and a parser interpreter", (Leftover) made -> {
                    NativeTclWrapper a = new NativeTclWrapper();
                    NativeTclWrapper b = new NativeTclWrapper();
                    NativeTclParser parser = new NativeTclParser();
                    assertNotNull(parser.splitList("a b"));
                    made.wrappers.add(a);
                    made.wrappers.add(b);
                    made.parsers.add(parser);
                }),
                Arguments.of("a wrapper collected without being closed", (Leftover) made -> {
                    WeakReference<NativeTclWrapper> ref =
                            new WeakReference<>(new NativeTclWrapper());
                    for (int i = 0; i < 20 && ref.get() != null; i++) {
                        System.gc();
                    }
                    made.dropped.add(ref);
                }),
                Arguments.of("the interpreter that typed values convert in", (Leftover) made -> {
                    assertEquals(List.of("a", "b c"), TclValues.asList("a {b c}"));
                }),
                Arguments.of("Tcl data of the list and script routines alone", (Leftover) made -> {
                    assertEquals("a {b c}", NativeTclParser.mergeList("a", "b c"));
                    try (NativeTclParser parser = new NativeTclParser()) {
                        assertEquals(2, parser.parseScript("set a 1; set b 2").commands().size());
                    }
                }));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("leftovers")
    void threadsEndingWithInterpretersOpenLeaveTclThreadsWorking(String what, Leftover leftover)
            throws Exception {
        Made made = new Made();
        List<Throwable> failures = new ArrayList<>();
        for (int i = 0; i < THREADS; i++) {
            Thread t = new Thread(() -> {
                try {
                    synchronized (made) {
                        leftover.leave(made);
                    }
                } catch (Throwable e) {
                    synchronized (failures) {
                        failures.add(e);
                    }
                }
            }, "leaves-" + i);
            t.start();
            t.join();
        }
        assertTrue(failures.isEmpty(), () -> what + ": " + failures);
        for (int i = 0; i < 10; i++) {
            assertTclThreadWorks(what + ", TclThread " + i);
        }

        for (NativeTclWrapper tcl : made.wrappers) {
            assertTrue(tcl.isClosed(), what + ": a wrapper left open by its ended thread");
            assertFalse(tcl.post(() -> {}), what + ": post accepted by a closed wrapper");
        }
        for (NativeTclParser parser : made.parsers) {
            assertFalse(parser.hasInterpreter(), what + ": a parser interpreter left open");
        }
        for (WeakReference<NativeTclWrapper> ref : made.dropped) {
            assertNull(ref.get(), what + ": the wrapper was not collected, which this case needs");
        }
        assertEquals(made.tasksPosted, made.tasksRun.get(), what + ": posted tasks lost");
        assertEquals("o".repeat(made.tasksPosted), made.output.toString(), what);

    }

    /**
     * Runs in a child JVM: leaves a wrapper open on the main thread with a task posted to it,
     * then returns from main (the main thread ends) or calls System.exit (the process ends, and
     * no Java code of the library's runs in its way).
     */
    public static void main(String[] args) {
        NativeTclWrapper tcl = new NativeTclWrapper();
        tcl.post(() -> System.out.println("task run as the thread ended"));
        if (args[0].equals("exit")) {
            System.exit(3);
        }
    }

    @ParameterizedTest
    @CsvSource({"return, 0, task run as the thread ended", "exit, 3, ''"})
    void theMainThreadsWrapperClosesWhenMainReturnsButNotInSystemExit(String mode, int status,
            String printed) throws Exception {
        TestSupport.Run run = TestSupport.runJava(TestSupport.testClasspath(),
                List.of("-Dkorval.tcl.nativeLibrary=" + TestSupport.nativeLibrary()),
                ThreadEndTest.class.getName(), mode);
        run.assertStatus(status).assertNoJniProblem();
        List<String> lines = run.output.lines().filter(l -> l.startsWith("task")).toList();
        assertEquals(printed.isEmpty() ? List.of() : List.of(printed), lines, run.output);
    }

    /** A new TclThread runs work submitted from this thread, and closes. */
    private static void assertTclThreadWorks(String what) throws Exception {
        TclThread tcl = TclThread.start();
        try {
            assertEquals("42", tcl.eval("expr {6 * 7}").get(10, TimeUnit.SECONDS).result(), what);
        } catch (TimeoutException e) {
            throw new AssertionError(what + ": the work submitted to it never ran", e);
        }
        Thread closer = new Thread(tcl::close);
        closer.start();
        closer.join(10_000);
        assertFalse(closer.isAlive(), what + ": close() did not return");
    }
}
