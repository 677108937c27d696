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

    @Test
    void closeWithGraceCancelsWhatStillRuns() throws Exception {
        TclThread t = TclThread.start();
        CountDownLatch started = new CountDownLatch(1);
        CompletableFuture<String> f = t.submit(runaway(started));
        CompletableFuture<TclResult> queued = t.eval("expr 5");
        assertTrue(started.await(20, TimeUnit.SECONDS));
        assertTrue(t.close(Duration.ofMillis(50)));
        assertInstanceOf(TclCancelledException.class, failure(f));
        assertEquals("5", get(queued).result());
    }

    /** Work of the interpreter itself cannot be cancelled: close says the thread did not end. */
    @Test
    void closeWithGraceReportsWorkThatCannotBeCancelled() throws Exception {
        TclThread t = TclThread.start();
        CompletableFuture<TclResult> f = t.eval("after 1500; expr 1");
        Thread.sleep(20);
        long start = System.nanoTime();
        assertFalse(t.close(Duration.ofMillis(50)));
        assertTrue((System.nanoTime() - start) / 1_000_000 >= 1_000);
        assertEquals("1", get(f).result());
        t.close();
    }
}
