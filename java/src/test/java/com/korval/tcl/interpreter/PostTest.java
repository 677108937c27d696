package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;

/** Tasks posted to an interpreter's thread from other threads. */
class PostTest {
    private static final Duration HANG = Duration.ofSeconds(60);

    private static Thread started(Runnable body) {
        Thread t = new Thread(body);
        t.start();
        return t;
    }

    @Test
    void aPostFromAnotherThreadWakesALongWaitAtOnceAfterTheTaskRan() throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            AtomicLong postedAt = new AtomicLong();
            AtomicReference<String> ranWith = new AtomicReference<>();
            Thread producer = started(() -> {
                try {
                    Thread.sleep(100);
                } catch (InterruptedException e) {
                    return;
                }
                postedAt.set(System.nanoTime());
                assertTrue(tcl.post(() -> ranWith.set(Thread.currentThread().getName())));
            });
            long start = System.nanoTime();
            assertTrue(tcl.doOneEvent(5000));
            long end = System.nanoTime();
            producer.join();
            assertEquals(Thread.currentThread().getName(), ranWith.get(), "ran on the owner thread");
            long wake = TimeUnit.NANOSECONDS.toMillis(end - postedAt.get());
            assertTrue(wake < 1000, "woke " + wake + " ms after the post");
            assertTrue(TimeUnit.NANOSECONDS.toMillis(end - start) < 4000);
        }
    }

    @Test
    void tasksOfOneProducerRunInOrderOnePerCall() throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            List<Integer> order = new ArrayList<>();
            Thread producer = started(() -> {
                for (int i = 0; i < 1000; i++) {
                    int n = i;
                    assertTrue(tcl.post(() -> order.add(n)));
                }
            });
            producer.join();
            for (int i = 0; i < 3; i++) {
                assertTrue(tcl.doOneEvent(0));
                assertEquals(i + 1, order.size(), "one task per call");
            }
            while (tcl.doOneEvent(0)) {
                // drain
            }
            assertEquals(1000, order.size());
            for (int i = 0; i < 1000; i++) {
                assertEquals(i, order.get(i));
            }
        }
    }

    @Test
    void eightProducersPostingAHundredThousandTasksRunEachExactlyOnce() throws Exception {
        final int producers = 8;
        final int perProducer = 12_500;
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            int[] runs = new int[producers * perProducer];
            int[] lastSeen = new int[producers];
            java.util.Arrays.fill(lastSeen, -1);
            int[] outOfOrder = new int[1];
            int[] total = new int[1];
            CountDownLatch go = new CountDownLatch(1);
            List<Thread> threads = new ArrayList<>();
            for (int p = 0; p < producers; p++) {
                int producer = p;
                threads.add(started(() -> {
                    try {
                        go.await();
                    } catch (InterruptedException e) {
                        return;
                    }
                    for (int i = 0; i < perProducer; i++) {
                        int n = i;
                        assertTrue(tcl.post(() -> {
                            runs[producer * perProducer + n]++;
                            if (lastSeen[producer] + 1 != n) {
                                outOfOrder[0]++;
                            }
                            lastSeen[producer] = n;
                            total[0]++;
                        }));
                    }
                }));
            }
            go.countDown();
            long deadline = System.nanoTime() + HANG.toNanos();
            while (total[0] < runs.length) {
                assertTrue(System.nanoTime() < deadline, "only " + total[0] + " tasks ran");
                tcl.doOneEvent(1000);
            }
            for (Thread t : threads) {
                t.join();
            }
            assertFalse(tcl.doOneEvent(0));
            for (int i = 0; i < runs.length; i++) {
                assertEquals(1, runs[i], "task " + i);
            }
            assertEquals(0, outOfOrder[0], "tasks of one producer ran out of order");
        }
    }

    @Test
    void scriptUpdateAndVwaitRunPostedTasks() throws Exception {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            List<String> log = new ArrayList<>();
            Thread producer = started(() -> tcl.post(() -> log.add("before update")));
            producer.join();
            assertTrue(tcl.eval("update").isOk());
            assertEquals(List.of("before update"), log);

            producer = started(() -> {
                try {
                    Thread.sleep(50);
                } catch (InterruptedException e) {
                    return;
                }
                tcl.post(() -> tcl.eval("set ::done [expr {6*7}]"));
            });
            long start = System.nanoTime();
            assertEquals("42", tcl.eval("vwait ::done; set ::done").result());
            producer.join();
            assertTrue(TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start) < 5000);
            // A timed-out wait first leaves vwait and update unharmed.
            assertFalse(tcl.doOneEvent(20));
            assertEquals("1", tcl.eval("after 30 {set ::late 1}; vwait ::late; update; set ::late").result());
        }
    }

    @Test
    void aPostFromTheOwnerThreadRunsAtALaterPass() {
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            List<String> log = new ArrayList<>();
            tcl.post(() -> {
                log.add("first");
                tcl.post(() -> log.add("second"));
            });
            assertTrue(tcl.doOneEvent(0));
            assertEquals(List.of("first"), log);
            assertTrue(tcl.doOneEvent(0));
            assertEquals(List.of("first", "second"), log);
        }
    }

    @Test
    void aFailingTaskIsReportedToTheOwnersHandlerAndTheLoopGoesOn() {
        Thread owner = Thread.currentThread();
        Thread.UncaughtExceptionHandler previous = owner.getUncaughtExceptionHandler();
        List<Throwable> reported = new ArrayList<>();
        owner.setUncaughtExceptionHandler((t, e) -> reported.add(e));
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            List<String> log = new ArrayList<>();
            tcl.post(() -> {
                throw new IllegalArgumentException("boom");
            });
            tcl.post(tcl::close);
            tcl.post(() -> log.add("still running"));
            assertTrue(tcl.doOneEvent(0));
            assertTrue(tcl.doOneEvent(0));
            assertTrue(tcl.doOneEvent(0));
            assertEquals(List.of("still running"), log);
            assertEquals(2, reported.size());
            assertEquals("boom", reported.get(0).getMessage());
            assertTrue(reported.get(1) instanceof IllegalStateException, "a task cannot close its wrapper");
            assertFalse(tcl.isClosed());
        } finally {
            owner.setUncaughtExceptionHandler(previous);
        }
    }

    /**
     * Producers post while the owner closes: every post that returned true ran exactly once (in
     * the loop or by close), the others returned false, and no post touched a deleted record.
     */
    @Test
    void closeRacingWithPostersLosesNoTaskThatWasAccepted() throws Exception {
        for (int round = 0; round < 20; round++) {
            NativeTclWrapper tcl = new NativeTclWrapper();
            AtomicInteger accepted = new AtomicInteger();
            AtomicInteger refused = new AtomicInteger();
            int[] ran = new int[1];
            CountDownLatch posting = new CountDownLatch(4);
            List<Thread> threads = new ArrayList<>();
            for (int p = 0; p < 4; p++) {
                threads.add(started(() -> {
                    posting.countDown();
                    while (true) {
                        if (tcl.post(() -> ran[0]++)) {
                            accepted.incrementAndGet();
                        } else {
                            refused.incrementAndGet();
                            return;
                        }
                    }
                }));
            }
            posting.await();
            for (int i = 0; i < 50; i++) {
                tcl.doOneEvent(0);
            }
            tcl.close();
            for (Thread t : threads) {
                t.join();
            }
            assertEquals(accepted.get(), ran[0], "round " + round);
            assertEquals(4, refused.get());
        }
    }

    /**
     * A thread that used Tcl ends; a later thread gets the same Tcl thread id. Its wrapper must
     * still receive posts from a third thread (Tcl's record of the dead thread is gone).
     */
    @Test
    void aNewThreadWithADeadThreadsIdReceivesPosts() throws Exception {
        long firstId = withWrapperOnNewThread(tcl -> LifecycleTest.field(tcl, "tclThreadPointer"));
        Long received = null;
        for (int attempt = 0; attempt < 200 && received == null; attempt++) {
            received = withWrapperOnNewThread(tcl -> {
                if (LifecycleTest.field(tcl, "tclThreadPointer") != firstId) {
                    return null;
                }
                AtomicInteger ran = new AtomicInteger();
                Thread third = started(() -> assertTrue(tcl.post(ran::incrementAndGet)));
                third.join();
                assertTrue(tcl.doOneEvent(5000), "the post reached the reused thread id");
                assertEquals(1, ran.get());
                return firstId;
            });
        }
        assertNotNull(received, "no thread reused the Tcl thread id in 200 attempts");
    }

    interface WrapperBody<T> {
        T apply(NativeTclWrapper tcl) throws Throwable;
    }

    /** Runs body with a wrapper of its own on a new thread, and waits until the thread ended. */
    private static <T> T withWrapperOnNewThread(WrapperBody<T> body) throws Exception {
        return TestSupport.onNewThread("wrapper", () -> {
            try (NativeTclWrapper tcl = new NativeTclWrapper()) {
                return body.apply(tcl);
            }
        });
    }
}
