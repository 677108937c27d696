package com.korval.tcl.isolation;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.korval.tcl.interpreter.Limits;
import com.korval.tcl.isolation.Attacks.Ending;
import com.korval.tcl.isolation.Attacks.Outcome;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/**
 * A hundred isolated sandboxes busy at once, each with a small memory limit, each stopped by its
 * limit: half spin for a moment and then grow a list until the memory limit stops them (see
 * {@link #stoppedByMemory}), half spin until their time limit does. Afterwards no worker is left
 * and the JVM holds as many descriptors as before. Sized for two cores: the spin and the growth take about a second of
 * CPU in all, the time limit is 2 s. Prints how long the whole took and the slowest stop of
 * each kind (figures, not asserted).
 */
class BusySandboxesStressTest {
    private static final int SANDBOXES = 100;

    /** Small, and odd enough to mark this test's workers' command lines. */
    private static final long MEMORY_LIMIT = (64L << 20) + 4096;

    private static final Duration TIME_LIMIT = Duration.ofSeconds(2);

    /** Long enough that only the memory limit stops the growing ones, even on two busy cores. */
    private static final Duration GROWTH_TIME_LIMIT = Duration.ofSeconds(120);

    /** Spins for a moment (so that all are busy together), then grows a list without end. */
    private static final String GROW = "set t [clock milliseconds];"
            + " while {[clock milliseconds] - $t < 300} {};"
            + " while 1 {lappend l [string repeat x 1000]}";

    private static final String SPIN = "while 1 {}";

    /**
     * Whether the memory limit stopped the evaluation: Tcl panicked for want of memory (the
     * limit MEMORY), or an allocation that Tcl only attempts failed, which it reports as a Tcl
     * error ("out of memory allocating N bytes") in a worker that lives on. Which allocation
     * fails first depends on where the growth stands when the limit is reached.
     */
    private static boolean stoppedByMemory(Ending end) {
        return end.outcome() == Outcome.MEMORY
                || end.outcome() == Outcome.TCL_ERROR && end.detail().contains("out of memory");
    }

    @Test
    void aHundredBusySandboxesEachStopAtItsLimit() throws Exception {
        IsolationOptions options = IsolationOptions.defaults().memoryLimit(MEMORY_LIMIT);
        try (IsolatedSandbox warm = new IsolatedSandbox(options)) {
            warm.evalOrThrow("set x 1");        // the launcher's threads and classes, before counting
        }
        int fds = Workers.descriptors().size();
        List<IsolatedSandbox> boxes = new ArrayList<>();
        ExecutorService threads = Executors.newFixedThreadPool(SANDBOXES);
        try {
            for (int i = 0; i < SANDBOXES; i++) {
                boxes.add(new IsolatedSandbox(options));
            }
            CountDownLatch start = new CountDownLatch(1);
            List<CompletableFuture<Ending>> ends = new ArrayList<>();
            for (int i = 0; i < SANDBOXES; i++) {
                IsolatedSandbox box = boxes.get(i);
                boolean grows = i % 2 == 0;
                ends.add(CompletableFuture.supplyAsync(() -> {
                    try {
                        start.await();
                    } catch (InterruptedException e) {
                        throw new IllegalStateException(e);
                    }
                    return grows ? Attacks.run(box, GROW, Limits.none().time(GROWTH_TIME_LIMIT))
                            : Attacks.run(box, SPIN, Limits.none().time(TIME_LIMIT));
                }, threads));
            }
            long t0 = System.nanoTime();
            start.countDown();
            Map<String, Integer> seen = new TreeMap<>();
            long[] slowest = new long[2];
            for (int i = 0; i < SANDBOXES; i++) {
                Ending end = ends.get(i).get(5, TimeUnit.MINUTES);
                String how = i % 2 == 0 ? "growing: " + (stoppedByMemory(end) ? "memory" : end)
                        : "spinning: " + (end.outcome() == Outcome.TIME ? "time" : end);
                seen.merge(how, 1, Integer::sum);
                slowest[i % 2] = Math.max(slowest[i % 2], end.nanos());
            }
            System.out.printf("%d sandboxes stopped within %.2f s; the slowest growing one after"
                    + " %.2f s, the slowest spinning one after %.2f s%n", SANDBOXES,
                    (System.nanoTime() - t0) / 1e9, slowest[0] / 1e9, slowest[1] / 1e9);
            assertEquals(Map.of("growing: memory", SANDBOXES / 2, "spinning: time", SANDBOXES / 2),
                    seen);
        } finally {
            boxes.forEach(IsolatedSandbox::close);
            threads.shutdownNow();
        }
        assertEquals(List.of(), Workers.ofThisJvm("--memory-limit", String.valueOf(MEMORY_LIMIT)));
        List<String> after = Workers.descriptors();
        assertEquals(fds, after.size(), "descriptors after: " + after);
    }
}
