package com.korval.tcl.interpreter;

import static com.korval.tcl.interpreter.ResidentMemory.soak;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/**
 * One pool serving a long run of requests from a fixed set of request threads, as a server's
 * pool does: the resident memory stays flat and the time per request is printed for each
 * quarter of the run. Every tenth request leaves a procedure, a namespace, a timer and a global
 * behind (the reset by listing), the others a global (the reset from Tcl's records); members are
 * replaced every {@value #REQUESTS_PER_INTERPRETER} requests.
 *
 * <p>The run's length is {@value #DEFAULT_REQUESTS} requests, or what the environment variable
 * {@code KORVAL_SOAK_POOL_REQUESTS} says (bench/README.md gives the command for the full
 * million).
 */
class TclPoolSoakTest {
    static final int DEFAULT_REQUESTS = 250_000;
    static final int THREADS = 4;
    static final int REQUESTS_PER_INTERPRETER = 10_000;

    @Test
    void requestsFromAFixedSetOfThreads() throws Exception {
        String asked = System.getenv("KORVAL_SOAK_POOL_REQUESTS");
        int requests = asked == null || asked.isBlank() ? DEFAULT_REQUESTS : Integer.parseInt(asked.trim());
        ExecutorService threads = Executors.newFixedThreadPool(THREADS);
        try (TclPool pool = new TclPool(new InterpreterOptions(), Duration.ofSeconds(5),
                REQUESTS_PER_INTERPRETER, 1)) {
            soak("a pool's requests on " + THREADS + " threads", requests / 10, requests, times -> {
                long started = System.nanoTime();
                List<Future<?>> parts = new ArrayList<>();
                for (int t = 0; t < THREADS; t++) {
                    parts.add(threads.submit(() -> {
                        for (int i = 0; i < times / THREADS; i++) {
                            String script = i % 10 == 0
                                    ? "proc p" + i + " {} {}; namespace eval n {variable v 1};"
                                            + " after 100000 {}; set ::g" + i + " [info exists ::a]"
                                    : "set a " + i + "; string length [list $a $a]";
                            String expected = i % 10 == 0 ? "0" : String.valueOf(2 * String.valueOf(i).length() + 1);
                            assertEquals(expected, pool.eval(script).result(), script);
                        }
                        return null;
                    }));
                }
                for (Future<?> part : parts) {
                    part.get();
                }
                System.out.printf("  %,d requests: %.2f us per request on each of %d threads%n", times,
                        (System.nanoTime() - started) / 1e3 / (times / THREADS), THREADS);
            });
        } finally {
            threads.shutdown();
            threads.awaitTermination(1, TimeUnit.MINUTES);
        }
    }
}
