package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.time.Duration;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.function.Function;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class TclThreadCancelTest {
    private static <T> T get(CompletableFuture<T> f) throws Exception {
        return f.get(20, TimeUnit.SECONDS);
    }

    private static Throwable failure(CompletableFuture<?> f) {
        ExecutionException e = assertThrows(ExecutionException.class, () -> f.get(20, TimeUnit.SECONDS));
        return e.getCause();
    }

    /** Work that runs a runaway script in a sandbox of the thread's interpreter. */
    private static Function<NativeTclWrapper, String> runaway(CountDownLatch started) {
        return tcl -> {
            try (Sandbox box = new Sandbox(tcl)) {
                box.grant("started", words -> {
                    started.countDown();
                    return "";
                });
                return box.eval("started; while 1 {catch {while 1 {}}}").result();
            }
        };
    }

    @Test
    void evalOrThrowFailsItsFutureOnATclError() throws Exception {
        try (TclThread t = TclThread.start()) {
            assertEquals("42", get(t.evalOrThrow("expr {6 * 7}")).result());
            TclException e = assertInstanceOf(TclException.class, failure(t.evalOrThrow("error boom")));
            assertEquals("boom", e.getMessage());
            assertEquals(TclExitException.class, failure(t.evalOrThrow("exit 4")).getClass());
        }
    }

    /** Waiting on the Tcl thread for work queued to it fails at once, also for later stages. */
    @Test
    void waitingOnTheOwnThreadFailsInsteadOfDeadlocking() throws Exception {
        try (TclThread t = TclThread.start()) {
            for (Function<CompletableFuture<TclResult>, Object> wait : java.util.List.<Function<
                    CompletableFuture<TclResult>, Object>>of(CompletableFuture::join, f -> {
                        try {
                            return f.get();
                        } catch (InterruptedException | ExecutionException e) {
                            throw new IllegalArgumentException(e);
                        }
                    }, f -> f.thenApply(TclResult::result).join())) {
                Throwable thrown = failure(t.submit(tcl -> wait.apply(t.eval("expr 1"))));
                assertInstanceOf(IllegalStateException.class, thrown);
                assertTrue(thrown.getMessage().contains("never end"), thrown.getMessage());
            }
            // A future already done may be read there; other threads wait as usual.
            CompletableFuture<TclResult> done = t.eval("expr 2");
            assertEquals("2", get(done).result());
            assertEquals("2", get(t.submit(tcl -> done.join().result())));
        }
    }

    @Test
    void cancelStopsASandboxEvaluationFromAnotherThread() throws Exception {
        try (TclThread t = TclThread.start()) {
            CountDownLatch started = new CountDownLatch(1);
            CompletableFuture<String> f = t.submit(runaway(started));
            assertTrue(started.await(20, TimeUnit.SECONDS));
            t.cancel();
            assertInstanceOf(TclCancelledException.class, failure(f));
            assertEquals("ok", get(t.eval("set x ok")).result());
        }
    }

    /**
     * A cancel of what the thread runs unwinds the host around the sandbox: the sandbox still
     * ends its evaluation (its timers dropped) and closes, so nothing of it runs afterwards.
     */
    @Test
    void aSandboxThatACancelStopsStillEndsAndCloses() throws Exception {
        try (TclThread t = TclThread.start()) {
            CountDownLatch started = new CountDownLatch(1);
            CompletableFuture<String> f = t.submit(tcl -> {
                try (Sandbox box = new Sandbox(tcl)) {
                    box.grant("started", words -> {
                        started.countDown();
                        return "";
                    });
                    return box.eval("after 50 {while 1 {}}; started; while 1 {}").result();
                }
            });
            assertTrue(started.await(20, TimeUnit.SECONDS));
            t.cancel();
            Throwable stopped = assertInstanceOf(TclCancelledException.class, failure(f));
            assertEquals(0, stopped.getSuppressed().length, () -> "close failed: " + stopped.getSuppressed()[0]);
            assertEquals("", get(t.eval("after 100; interp children")).result());
            assertEquals("ok", get(t.eval("set x ok")).result());
        }
    }

    @Test
    void closeWithGraceCancelsWhatStillRuns() throws Exception {
        TclThread t = TclThread.start();
        CountDownLatch started = new CountDownLatch(1);
        CompletableFuture<String> f = t.submit(runaway(started));
        CompletableFuture<TclResult> queued = t.eval("expr 5");
        assertTrue(started.await(20, TimeUnit.SECONDS));
        assertTrue(t.close(Duration.ofMillis(50)));
        assertInstanceOf(TclCancelledException.class, failure(f));
        assertInstanceOf(TclCancelledException.class, failure(queued));  // never began
    }

    /** Java code of a piece of work is not interrupted: close says the thread did not end. */
    @Test
    void closeWithGraceReportsWorkThatCannotBeCancelled() throws Exception {
        TclThread t = TclThread.start();
        CountDownLatch started = new CountDownLatch(1);
        CompletableFuture<String> f = t.submit(tcl -> {
            started.countDown();
            long end = System.nanoTime() + 1_500_000_000L;
            while (System.nanoTime() - end < 0) {
                Thread.onSpinWait();
            }
            return "done";
        });
        assertTrue(started.await(20, TimeUnit.SECONDS));
        long start = System.nanoTime();
        assertFalse(t.close(Duration.ofMillis(50)));
        assertTrue((System.nanoTime() - start) / 1_000_000 >= 1_000);
        // It ran to its end, and evaluated nothing that a cancel could stop.
        assertEquals("done", get(f));
        t.close();
    }

    /**
     * Runaways that service no events: work queued after them stays queued while they run (a
     * script in {@code vwait} runs the queued work inside its wait, where a cancel of what runs
     * stops it too).
     */
    private static final String[] RUNAWAYS = {
        "started; while 1 {}",
        "started; while 1 {catch {while 1 {}}}",
    };

    /** Evaluates a runaway on the thread, with the command started that counts the latch down. */
    private static CompletableFuture<TclResult> runaway(TclThread t, String script, CountDownLatch started)
            throws Exception {
        get(t.submit(tcl -> {
            tcl.registerCommand("started", words -> {
                started.countDown();
                return "";
            });
            return null;
        }));
        return t.eval(script);
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1})
    void cancelStopsWhatRunsNowAndQueuedWorkStaysQueued(int which) throws Exception {
        try (TclThread t = TclThread.start()) {
            CountDownLatch started = new CountDownLatch(1);
            CompletableFuture<TclResult> f = runaway(t, RUNAWAYS[which], started);
            CompletableFuture<TclResult> queued = t.eval("expr 5");
            assertTrue(started.await(20, TimeUnit.SECONDS));
            t.cancel();
            assertInstanceOf(TclCancelledException.class, failure(f));
            assertEquals("5", get(queued).result());
            assertEquals("ok", get(t.eval("set x ok")).result());
        }
    }

    @Test
    void cancelStopsAWaitInVwait() throws Exception {
        try (TclThread t = TclThread.start()) {
            CountDownLatch started = new CountDownLatch(1);
            CompletableFuture<TclResult> f = runaway(t, "started; vwait forever", started);
            assertTrue(started.await(20, TimeUnit.SECONDS));
            t.cancel();
            assertInstanceOf(TclCancelledException.class, failure(f));
            CompletableFuture<TclResult> g = runaway(t, "started; vwait forever", started);
            Thread.sleep(20);
            assertTrue(g.cancel(true));
            assertEquals("ok", get(t.eval("set x ok")).result());
        }
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1})
    void cancellingAFutureStopsItsEvaluationOnly(int which) throws Exception {
        try (TclThread t = TclThread.start()) {
            CountDownLatch started = new CountDownLatch(1);
            CompletableFuture<TclResult> f = runaway(t, RUNAWAYS[which], started);
            CompletableFuture<TclResult> queued = t.eval("expr 6");
            CompletableFuture<TclResult> dropped = t.eval("set never 1");
            assertTrue(started.await(20, TimeUnit.SECONDS));
            assertTrue(dropped.cancel(true));
            assertTrue(f.cancel(true));
            assertTrue(f.isCancelled());
            assertEquals("6", get(queued).result());
            assertEquals("0", get(t.eval("info exists never")).result());
        }
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1})
    void closeWithGraceStopsARunawayAfterTheGraceTime(int which) throws Exception {
        TclThread t = TclThread.start();
        CountDownLatch started = new CountDownLatch(1);
        CompletableFuture<TclResult> f = runaway(t, RUNAWAYS[which], started);
        CompletableFuture<TclResult> queued = t.eval("expr 7");
        assertTrue(started.await(20, TimeUnit.SECONDS));
        assertTrue(t.close(Duration.ofMillis(50)));
        assertInstanceOf(TclCancelledException.class, failure(f));
        // Work still queued when the grace time is over does not run.
        assertInstanceOf(TclCancelledException.class, failure(queued));
    }
}
