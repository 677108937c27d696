package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.parser.NativeTclParser;
import com.korval.tcl.interpreter.parser.ParsedScript;
import java.util.ArrayList;
import java.util.List;
import java.util.Queue;
import java.util.Random;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLongArray;
import org.junit.jupiter.api.Test;

/**
 * Sixteen threads, each owning an interpreter and a parser, at once: evaluating scripts that call
 * Java commands and write to redirected and named channels, parsing and splitting lists, and
 * posting tasks to one another's interpreters. Every result is checked, every posted task runs
 * exactly once, on its interpreter's thread and in the order its sender posted it.
 */
class ConcurrencyStressTest {
    private static final int THREADS = 16;
    private static final int ROUNDS = 2_000;
    private static final int CALLS_PER_EVAL = 40;
    private static final int POSTS_PER_ROUND = 8;

    private final Worker[] workers = new Worker[THREADS];
    /** Tasks accepted by post, per target. */
    private final AtomicLongArray sent = new AtomicLongArray(THREADS);
    /** What went wrong inside tasks, whose exceptions the event loop does not pass on. */
    private final Queue<String> taskFailures = new ConcurrentLinkedQueue<>();
    private final CyclicBarrier ready = new CyclicBarrier(THREADS);
    private final CyclicBarrier postingDone = new CyclicBarrier(THREADS);
    private final CyclicBarrier drained = new CyclicBarrier(THREADS);

    @Test
    void sixteenThreadsEvaluateParseWriteAndPostToEachOther() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        long started = System.nanoTime();
        try {
            List<Future<?>> futures = new ArrayList<>();
            for (int i = 0; i < THREADS; i++) {
                workers[i] = new Worker(i);
                futures.add(pool.submit(workers[i]));
            }
            for (Future<?> f : futures) {
                f.get(10, TimeUnit.MINUTES);
            }
        } finally {
            pool.shutdownNow();
            assertTrue(pool.awaitTermination(1, TimeUnit.MINUTES));
        }
        assertEquals(List.of(), new ArrayList<>(taskFailures));
        long received = 0;
        for (Worker w : workers) {
            received += w.received;
            assertEquals(sent.get(w.index), w.received, "tasks for worker " + w.index);
        }
        System.out.printf("stress: %d threads, %d evaluations, %d Java command calls, %d tasks posted"
                + " and run, %.2f s%n", THREADS, (long) THREADS * ROUNDS, (long) THREADS * ROUNDS
                * CALLS_PER_EVAL, received, (System.nanoTime() - started) / 1e9);
    }

    private final class Worker implements Runnable {
        final int index;
        /** Written on this worker's thread only: by its tasks, which run there. */
        long received;
        final long[] lastSeq = new long[THREADS];
        volatile NativeTclWrapper tcl;
        Thread thread;

        Worker(int index) {
            this.index = index;
            java.util.Arrays.fill(lastSeq, -1);
        }

        @Override
        public void run() {
            try {
                work();
            } catch (Exception e) {
                throw new RuntimeException("worker " + index, e);
            }
        }

        private void work() throws Exception {
            thread = Thread.currentThread();
            Random random = new Random(index);
            StringBuilder stdout = new StringBuilder();
            StringBuilder named = new StringBuilder();
            long[] calls = {0};
            try (NativeTclWrapper t = new NativeTclWrapper(); NativeTclParser parser = new NativeTclParser()) {
                tcl = t;
                t.registerCommand("j", w -> {
                    calls[0]++;
                    return index + ":" + w[1];
                });
                t.redirectStandardOutput(stdout::append);
                t.openOutputChannel("named", named::append);
                t.evalOrThrow("proc round {r n} {\n"
                        + "  for {set i 0} {$i < $n} {incr i} {\n"
                        + "    if {[j $i] ne \"" + index + ":$i\"} {error \"wrong result at $i\"}\n"
                        + "  }\n"
                        + "  puts \"worker " + index + " round $r\"\n"
                        + "  puts -nonewline named \"$r;\"\n"
                        + "  return [expr {$r * $n}]\n"
                        + "}\n"
                        + "set tasks 0");
                ready.await();

                long seq = 0;
                for (int r = 0; r < ROUNDS; r++) {
                    TclResult result = t.eval("round " + r + " " + CALLS_PER_EVAL);
                    assertEquals(NativeTclWrapper.TCL_OK, result.code(), result::toString);
                    assertEquals(Integer.toString(r * CALLS_PER_EVAL), result.result());

                    String script = "set a " + r + "\nputs [list $a {b c}]\n";
                    ParsedScript parsed = parser.parseScript(script);
                    assertEquals(2, parsed.commands().size());
                    assertEquals(3, parsed.commands().get(0).numWords());
                    List<String> words = List.of("w" + index, "r " + r, "{", "");
                    assertEquals(words, parser.splitList(NativeTclParser.mergeList(words)));
                    assertEquals(1, parser.parseExpr("$a + " + r).words().size());

                    for (int p = 0; p < POSTS_PER_ROUND; p++) {
                        Worker target = workers[random.nextInt(THREADS)];
                        long mySeq = seq++;
                        int from = index;
                        if (target.tcl.post(() -> target.accept(from, mySeq))) {
                            sent.incrementAndGet(target.index);
                        }
                    }
                    while (t.doOneEvent(0)) {
                        // service what arrived so far
                    }
                }
                postingDone.await();
                // Every post is in; service until this worker's tasks have all run.
                while (received < sent.get(index)) {
                    t.doOneEvent(100);
                }
                drained.await();

                assertEquals((long) ROUNDS * CALLS_PER_EVAL, calls[0]);
                assertEquals(Long.toString(received), t.getVar("tasks"));
                StringBuilder expectedOut = new StringBuilder();
                StringBuilder expectedNamed = new StringBuilder();
                for (int r = 0; r < ROUNDS; r++) {
                    expectedOut.append("worker ").append(index).append(" round ").append(r).append('\n');
                    expectedNamed.append(r).append(';');
                }
                t.evalOrThrow("flush named");
                assertEquals(expectedOut.toString(), stdout.toString());
                assertEquals(expectedNamed.toString(), named.toString());
            }
        }

        /** A task from another worker, run on this worker's thread. */
        void accept(int from, long seq) {
            received++;
            if (Thread.currentThread() != thread) {
                taskFailures.add("task for worker " + index + " ran on " + Thread.currentThread());
            }
            if (seq <= lastSeq[from]) {
                taskFailures.add("worker " + index + ": task " + seq + " from " + from + " after "
                        + lastSeq[from]);
            }
            lastSeq[from] = seq;
            TclResult r = tcl.eval("incr tasks");
            if (!r.isOk()) {
                taskFailures.add("worker " + index + ": " + r);
            }
        }
    }
}
