package com.korval.tcl.interpreter;

import static com.korval.tcl.interpreter.TestSupport.onNewThread;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/** doOneEvent's limit and the event source that keeps it, on the interpreter's own thread. */
class EventLoopTest {
    /** Loose upper bound for "about the limit" and "at once": the machine is noisy. */
    private static final long SLACK_MILLIS = 400;
    /** A test that would hang is cut off after this. */
    private static final Duration HANG = Duration.ofSeconds(20);

    private static long millisSince(long startNanos) {
        return TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - startNanos);
    }


    @Test
    void idleLimitReturnsFalseNoEarlierThanTheLimitAndZeroReturnsAtOnce() throws Exception {
        onNewThread("fresh", () -> {
            try (NativeTclWrapper tcl = new NativeTclWrapper()) {
                long start = System.nanoTime();
                assertFalse(tcl.doOneEvent(0), "nothing pending before any limited wait");
                assertFalse(tcl.doOneEvent(-5));
                assertTrue(millisSince(start) < SLACK_MILLIS);
                for (int i = 0; i < 3; i++) {
                    start = System.nanoTime();
                    assertFalse(tcl.doOneEvent(100));
                    long took = millisSince(start);
                    assertTrue(took >= 99, "returned after " + took + " ms");
                    assertTrue(took < 100 + SLACK_MILLIS, "returned after " + took + " ms");
                }
                start = System.nanoTime();
                assertFalse(tcl.doOneEvent(0), "a timed-out wait leaves nothing queued");
                assertTrue(millisSince(start) < SLACK_MILLIS);
            }
        });
    }

    @Test
    void tclTimersAndIdleHandlersAreServicedWithinTheLimit() {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            tcl.eval("after 30 {set fired timer}");
            long start = System.nanoTime();
            while (tcl.getVar("fired") == null) {
                assertTrue(tcl.doOneEvent(2000), "the timer event ends the wait");
            }
            assertTrue(millisSince(start) < 1000);
            tcl.eval("after idle {set idle done}");
            assertTrue(tcl.doOneEvent(0));
            assertEquals("done", tcl.getVar("idle"));
        }
    }

    @Test
    void updateAfterATimedOutWaitEnds() {
        assertTimeoutPreemptively(HANG, () -> {
            try (NativeTclWrapper tcl = new NativeTclWrapper()) {
                assertFalse(tcl.doOneEvent(20));
                Thread.sleep(60);
                assertTrue(tcl.eval("update; update idletasks; set x ok").isOk());
                int serviced = 0;
                while (tcl.doOneEvent(0)) {
                    serviced++;
                    assertTrue(serviced < 10, "doOneEvent(0) keeps finding events");
                }
                assertEquals(0, serviced);
            }
        });
    }

    @Test
    void updateInsideACallbackAfterTheLimitEndsAndTheWaitReportsTheTimeout() {
        assertTimeoutPreemptively(HANG, () -> {
            try (NativeTclWrapper tcl = new NativeTclWrapper()) {
                List<String> seen = new ArrayList<>();
                tcl.post(() -> {
                    try {
                        Thread.sleep(150);
                    } catch (InterruptedException e) {
                        throw new AssertionError(e);
                    }
                    seen.add(tcl.eval("update; update; set y ok").result());
                });
                assertFalse(tcl.doOneEvent(100), "the limit passed while the task ran");
                assertEquals(List.of("ok"), seen);
                assertFalse(tcl.doOneEvent(0));
                assertTrue(tcl.eval("update").isOk());
            }
        });
    }

    /**
     * A pass that services another event than the timeout marker, queued before the marker in
     * the same pass, returns true; the marker must not then end the next wait at once.
     */
    @Test
    void aTimeoutMarkerLeftBehindDoesNotEndTheNextWait() throws Exception {
        onNewThread("fresh", () -> {
            // Without the script library, whose init.tcl would register the timer source first.
            try (NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(false))) {
                // Tcl checks the newest event source first: registering the timer source after
                // the wrapper's puts a due timer ahead of the marker in one pass.
                assertFalse(tcl.doOneEvent(1));
                tcl.eval("after 100000 {}");
                tcl.post(() -> {
                    tcl.eval("after 0 {set ::fired 1}");
                    try {
                        Thread.sleep(80);
                    } catch (InterruptedException e) {
                        throw new AssertionError(e);
                    }
                    // Limit passed and timer due: this pass queues both and services the timer.
                    assertTrue(tcl.doOneEvent(0));
                    assertEquals("1", tcl.getVar("fired"));
                });
                assertTrue(tcl.doOneEvent(50), "the task ran and no marker was serviced");
                long start = System.nanoTime();
                assertFalse(tcl.doOneEvent(100));
                long took = millisSince(start);
                assertTrue(took >= 99, "the next wait ended after " + took + " ms");
            }
        });
    }

    @Test
    void aWaitNestedInATaskOfTheSameInterpreterKeepsItsOwnLimit() {
        assertTimeoutPreemptively(HANG, () -> {
            try (NativeTclWrapper tcl = new NativeTclWrapper()) {
                long[] innerTook = new long[1];
                tcl.post(() -> {
                    long start = System.nanoTime();
                    assertFalse(tcl.doOneEvent(120));
                    innerTook[0] = millisSince(start);
                });
                assertTrue(tcl.doOneEvent(30), "the outer call serviced the task");
                assertTrue(innerTook[0] >= 119, "inner wait " + innerTook[0] + " ms");
                long start = System.nanoTime();
                assertFalse(tcl.doOneEvent(60));
                assertTrue(millisSince(start) >= 59);
            }
        });
    }

    /** Two interpreters of one thread share its loop; each services the other's tasks. */
    @Test
    void interpretersOfOneThreadServiceEachOthersEvents() throws Exception {
        try (NativeTclWrapper a = new NativeTclWrapper(); NativeTclWrapper b = new NativeTclWrapper()) {
            List<String> log = new ArrayList<>();
            Thread producer = new Thread(() -> {
                assertTrue(a.post(() -> log.add("a:" + a.eval("set who a").result())));
                assertTrue(b.post(() -> log.add("b:" + b.eval("set who b").result())));
            });
            producer.start();
            producer.join();
            assertTrue(b.doOneEvent(1000), "b services a's task");
            assertTrue(a.doOneEvent(1000), "a services b's task");
            assertEquals(List.of("a:a", "b:b"), log);
            // And a task of a run from inside an evaluation of b (update in b's script).
            a.post(() -> log.add("a again"));
            assertTrue(b.eval("update").isOk());
            assertEquals("a again", log.get(2));
            // b waits with its limit while a's source, armed before, stays quiet.
            assertFalse(a.doOneEvent(10));
            long start = System.nanoTime();
            assertFalse(b.doOneEvent(100));
            assertTrue(millisSince(start) >= 99);
        }
    }

    /** Closing one interpreter drops its source and its queued events; the other goes on. */
    @Test
    void deletionLeavesNothingBehindForTheThreadsOtherInterpreters() throws Exception {
        try (NativeTclWrapper survivor = new NativeTclWrapper()) {
            NativeTclWrapper gone = new NativeTclWrapper();
            assertFalse(gone.doOneEvent(5), "registers gone's event source");
            int[] ran = new int[1];
            Thread producer = new Thread(() -> {
                for (int i = 0; i < 5; i++) {
                    assertTrue(gone.post(() -> ran[0]++));
                }
            });
            producer.start();
            producer.join();
            gone.close();
            assertEquals(5, ran[0], "close ran the tasks that had not run");
            assertFalse(gone.post(() -> ran[0]++));
            assertFalse(survivor.doOneEvent(0), "no event of the closed interpreter is left");
            long start = System.nanoTime();
            assertFalse(survivor.doOneEvent(100));
            assertTrue(millisSince(start) >= 99);
            assertEquals(5, ran[0]);
        }
    }
}
