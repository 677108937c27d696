package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import org.junit.jupiter.api.Test;

/**
 * Stopping a wrapper's own evaluations from another thread, and the wrapper's limits. Each
 * script tells Java that it runs (the command {@code started}) before it goes on for good; the
 * stop must end it with the right exception and leave the wrapper usable.
 */
class CancelTest {
    /** Scripts that run until they are stopped; each calls {@code started} first. */
    private static final String[] RUNAWAYS = {
        "started; while 1 {}",
        "started; while 1 {catch {while 1 {}}}",
        "started; while 1 {try {while 1 {}} on error {} {} finally {}}",
        "proc p {} {while 1 {catch p}}; started; p",
        "started; vwait forever",
        "started; while 1 {update}",
        "started; after 600000 {set x 1}; vwait x",
        "started; after 600000",
        "started; interp create c; c eval {while 1 {catch {while 1 {}}}}",
        "started; interp create c; c eval {vwait forever}",
    };

    /** A wrapper whose command {@code started} counts the latch down. */
    private static NativeTclWrapper wrapper(CountDownLatch started) {
        NativeTclWrapper tcl = new NativeTclWrapper();
        tcl.registerCommand("started", words -> {
            started.countDown();
            return "";
        });
        return tcl;
    }

    /** Calls cancel() on a thread of its own once the script has started, until it ends. */
    private static Thread canceller(NativeTclWrapper tcl, CountDownLatch started) {
        Thread t = new Thread(() -> {
            try {
                started.await();
                while (!tcl.cancel()) {
                    Thread.sleep(1);
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, "canceller");
        t.setDaemon(true);
        t.start();
        return t;
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})
    void cancelFromAnotherThreadStopsTheEvaluation(int which) throws Exception {
        CountDownLatch started = new CountDownLatch(1);
        try (NativeTclWrapper tcl = wrapper(started)) {
            Thread canceller = canceller(tcl, started);
            assertThrows(TclCancelledException.class, () -> tcl.eval(RUNAWAYS[which]));
            canceller.join();
            assertEquals("2", tcl.eval("expr {1 + 1}").result());
            assertEquals("ok", tcl.eval("catch {c eval {set y ok}} r; set r").result().replace(
                    "invalid command name \"c\"", "ok"));
        }
    }

    /** Each limit, per evaluation and as the wrapper's default, on the same runaways. */
    @ParameterizedTest
    @ValueSource(ints = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})
    void aTimeLimitStopsTheEvaluation(int which) {
        try (NativeTclWrapper tcl = wrapper(new CountDownLatch(1))) {
            Limits limits = Limits.none().time(Duration.ofMillis(100));
            TclLimitException e = assertThrows(TclLimitException.class,
                    () -> tcl.eval(RUNAWAYS[which], limits));
            assertEquals(TclLimitException.Limit.TIME, e.limit());
            tcl.eval("catch {interp delete c}");
            tcl.setLimits(limits);
            e = assertThrows(TclLimitException.class, () -> tcl.eval(RUNAWAYS[which]));
            assertEquals(TclLimitException.Limit.TIME, e.limit());
            tcl.setLimits(Limits.none());
            assertEquals("2", tcl.eval("expr {1 + 1}").result());
        }
    }

    @Test
    void aCommandLimitCountsInvokedCommandsExactly() {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            tcl.eval("proc p {} {}");
            String ten = "p; p; p; p; p; p; p; p; p; p";
            assertTrue(tcl.eval(ten, Limits.none().commands(10)).isOk());
            TclLimitException e = assertThrows(TclLimitException.class,
                    () -> tcl.eval(ten + "; p", Limits.none().commands(10)));
            assertEquals(TclLimitException.Limit.COMMANDS, e.limit());
            // No catch holds it up, and a limit of any long is taken.
            for (long limit : new long[] {1000, 3_000_000_000L, Long.MAX_VALUE}) {
                Limits limits = Limits.none().commands(limit);
                assertTrue(tcl.eval(ten, limits).isOk());
                if (limit == 1000) {
                    e = assertThrows(TclLimitException.class,
                            () -> tcl.eval("while 1 {catch {while 1 {p}}}", limits));
                    assertEquals(TclLimitException.Limit.COMMANDS, e.limit());
                }
            }
            // The limit goes with the evaluation.
            assertEquals("1000", tcl.eval("for {set i 0} {$i < 1000} {incr i} {p}; set i").result());
        }
    }

    /** A Java command runs to its end; the script stops when it returns. */
    @Test
    void javaCodeInACommandIsNotInterrupted() throws Exception {
        CountDownLatch started = new CountDownLatch(1);
        AtomicBoolean finished = new AtomicBoolean();
        try (NativeTclWrapper tcl = wrapper(started)) {
            tcl.registerCommand("slow", words -> {
                started.countDown();
                try {
                    Thread.sleep(200);
                } catch (InterruptedException e) {
                    fail("interrupted");
                }
                finished.set(true);
                return "";
            });
            Thread canceller = canceller(tcl, started);
            assertThrows(TclCancelledException.class, () -> tcl.eval("slow; set after 1"));
            canceller.join();
            assertTrue(finished.get());
            assertEquals("0", tcl.eval("info exists after").result());
        }
    }

    /** An evaluation a Java command makes inside the stopped one throws too, and catching it there holds nothing up. */
    @Test
    void callsInsideTheStoppedOneThrowToo() throws Exception {
        CountDownLatch started = new CountDownLatch(1);
        AtomicInteger inner = new AtomicInteger();
        try (NativeTclWrapper tcl = wrapper(started)) {
            tcl.registerCommand("nested", words -> {
                try {
                    tcl.eval("started; while 1 {}");
                } catch (TclCancelledException e) {
                    inner.incrementAndGet();
                }
                return "";
            });
            Thread canceller = canceller(tcl, started);
            assertThrows(TclCancelledException.class, () -> tcl.eval("nested; while 1 {}"));
            canceller.join();
            assertEquals(1, inner.get());
        }
    }

    @Test
    void cancelStopsAWaitInDoOneEvent() throws Exception {
        CountDownLatch started = new CountDownLatch(1);
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            Thread canceller = canceller(tcl, started);
            started.countDown();
            assertThrows(TclCancelledException.class, () -> tcl.doOneEvent(600_000));
            canceller.join();
            assertFalse(tcl.doOneEvent(0));
        }
    }

    @Test
    void aCancelWhileNothingRunsReachesNoLaterEvaluation() {
        NativeTclWrapper tcl = new NativeTclWrapper();
        assertFalse(tcl.cancel());
        assertEquals("3", tcl.eval("expr {1 + 2}").result());
        tcl.close();
        assertFalse(tcl.cancel());
        assertThrows(IllegalStateException.class, () -> tcl.setLimits(Limits.none()));
        assertThrows(IllegalStateException.class, () -> tcl.eval("set x", Limits.none()));
    }

    /**
     * Many short evaluations while another thread cancels all the time: each one either gives
     * its own result or is cancelled, and once the cancelling has ended, none is touched.
     */
    @Test
    void cancelsRacingShortEvaluationsNeverSpoilALaterOne() throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            AtomicBoolean stop = new AtomicBoolean();
            AtomicInteger made = new AtomicInteger();
            Thread canceller = new Thread(() -> {
                while (!stop.get()) {
                    if (tcl.cancel()) {
                        made.incrementAndGet();
                    }
                }
            });
            canceller.start();
            int cancelled = 0;
            for (int i = 0; i < 20_000; i++) {
                try {
                    assertEquals(Integer.toString(i + 1), tcl.eval("expr {" + i + " + 1}").result());
                } catch (TclCancelledException e) {
                    cancelled++;
                }
            }
            stop.set(true);
            canceller.join();
            assertTrue(cancelled <= made.get());
            for (int i = 0; i < 1_000; i++) {
                assertEquals(Integer.toString(i), tcl.eval("set x " + i).result());
            }
        }
    }

    /**
     * Tcl's unwinding reads the table of child interpreters, which holds an empty entry while a
     * child is being made: cancels that race the making of children must not read it.
     */
    @Test
    void cancelsRacingTheMakingOfChildrenAreSafe() throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            AtomicBoolean stop = new AtomicBoolean();
            Thread canceller = new Thread(() -> {
                while (!stop.get()) {
                    tcl.cancel();
                    Thread.onSpinWait();
                }
            });
            canceller.start();
            for (int i = 0; i < 400; i++) {
                try {
                    tcl.eval("catch {interp delete c}; interp create c; c eval {interp create -safe d}");
                } catch (TclCancelledException e) {
                    // Either outcome; the making of the children is what is tried.
                }
            }
            stop.set(true);
            canceller.join();
            assertEquals("ok", tcl.eval("catch {interp delete c}; interp create c; c eval {set x ok}")
                    .result());
        }
    }

    /** Closing races cancels from other threads: the record is never touched once it goes. */
    @Test
    void closeRacingCancelsIsSafe() throws Exception {
        List<Thread> cancellers = new ArrayList<>();
        AtomicBoolean stop = new AtomicBoolean();
        java.util.concurrent.atomic.AtomicReference<NativeTclWrapper> current =
                new java.util.concurrent.atomic.AtomicReference<>();
        for (int i = 0; i < 3; i++) {
            Thread t = new Thread(() -> {
                while (!stop.get()) {
                    NativeTclWrapper tcl = current.get();
                    if (tcl != null) {
                        tcl.cancel();
                    }
                }
            });
            t.start();
            cancellers.add(t);
        }
        for (int i = 0; i < 300; i++) {
            NativeTclWrapper tcl = new NativeTclWrapper();
            current.set(tcl);
            try {
                tcl.eval("set x 1");
            } catch (TclCancelledException e) {
                // Either outcome; the close below is what is tried.
            }
            tcl.close();
        }
        stop.set(true);
        for (Thread t : cancellers) {
            t.join(TimeUnit.SECONDS.toMillis(20));
        }
    }
}
