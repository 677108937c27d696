package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Function;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The pool from virtual threads (JDK 21 and later): a fixed set of TclThreads serves them, a
 * request past the limit is stopped there, and a TclThread whose request hangs is abandoned and
 * replaced. The build runs this class on the newest JDK on the machine; on an older one it is
 * skipped.
 */
class TclPoolVirtualThreadTest {
    private static final Duration LIMIT = Duration.ofSeconds(5);

    @BeforeAll
    static void needVirtualThreads() {
        TestSupport.requireVirtualThreads();
    }

    private static <T> CompletableFuture<T> onVirtualThread(Callable<T> work) throws Exception {
        return TestSupport.onVirtualThread(work);
    }

    @Test
    void virtualThreadsAreServedByAFixedSetOfTclThreads() throws Exception {
        try (TclPool pool = new TclPool(new InterpreterOptions(), Duration.ofMillis(500), 1000, 2)) {
            List<CompletableFuture<String>> outcomes = new ArrayList<>();
            for (int i = 0; i < 40; i++) {
                int id = i;
                outcomes.add(onVirtualThread(() -> {
                    String seen = pool.eval("set before [info exists ::g]; set ::g " + id + "; set before").result();
                    return seen + " " + pool.run(tcl -> Thread.currentThread().getName().startsWith("tcl-thread-"));
                }));
            }
            for (CompletableFuture<String> outcome : outcomes) {
                assertEquals("0 true", outcome.get(60, TimeUnit.SECONDS));
            }
            Function<NativeTclWrapper, Thread> owner = NativeTclWrapper::ownerThread;
            List<Thread> owners = new ArrayList<>();
            for (int i = 0; i < 20; i++) {
                Thread t = onVirtualThread(() -> pool.run(owner)).get(60, TimeUnit.SECONDS);
                if (!owners.contains(t)) {
                    owners.add(t);
                }
            }
            assertTrue(owners.size() <= 2, owners.toString());
            TclLimitException e = onVirtualThread(() -> assertThrows(TclLimitException.class,
                    () -> pool.eval("while 1 {}"))).get(60, TimeUnit.SECONDS);
            assertEquals(TclLimitException.Limit.TIME, e.limit());
        }
    }

    @Test
    void aHungRequestIsAbandonedAndAnotherTclThreadTakesItsPlace() throws Exception {
        CountDownLatch release = new CountDownLatch(1);
        try (TclPool pool = new TclPool(new InterpreterOptions(), Duration.ofMillis(100), 1000, 1)) {
            AtomicReference<Thread> hung = new AtomicReference<>();
            long t0 = System.nanoTime();
            TclLimitException e = onVirtualThread(() -> assertThrows(TclLimitException.class,
                    () -> pool.run(tcl -> {
                        hung.set(Thread.currentThread());
                        tcl.registerCommand("hang", words -> {
                            release.await();              // Java code that does not return
                            return "";
                        });
                        return tcl.eval("hang");
                    }))).get(60, TimeUnit.SECONDS);
            long millis = (System.nanoTime() - t0) / 1_000_000;
            assertTrue(e.getMessage().contains("abandoned"), e.getMessage());
            assertTrue(millis >= TclPool.HANG_MILLIS && millis < 10_000, millis + " ms");
            Thread other = onVirtualThread(() -> pool.run(NativeTclWrapper::ownerThread)).get(60, TimeUnit.SECONDS);
            assertNotSame(hung.get(), other);
            release.countDown();
            hung.get().join(10_000);
            assertFalse(hung.get().isAlive(), "the abandoned TclThread ends once its code returns");
        } finally {
            release.countDown();
        }
    }
}
