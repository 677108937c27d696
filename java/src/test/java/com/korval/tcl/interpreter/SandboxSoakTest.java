package com.korval.tcl.interpreter;

import static com.korval.tcl.interpreter.ResidentMemory.soak;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.time.Duration;
import org.junit.jupiter.api.Test;

/**
 * One sandbox reused for a long run of evaluations on a {@link TclThread}, as a server that
 * keeps a sandbox per thread uses it: the resident memory stays flat, the time per evaluation
 * is printed for each quarter of the run, and no event is ever left in the thread's loop.
 *
 * <p>The run's length is {@value #DEFAULT_EVALUATIONS} evaluations, or what the environment
 * variable {@code KORVAL_SOAK_SANDBOX_EVALUATIONS} says (bench/README.md gives the command for
 * the full million).
 */
class SandboxSoakTest {
    static final int DEFAULT_EVALUATIONS = 100_000;

    @Test
    void oneSandboxReusedOnATclThread() throws Exception {
        String asked = System.getenv("KORVAL_SOAK_SANDBOX_EVALUATIONS");
        int evaluations = asked == null || asked.isBlank() ? DEFAULT_EVALUATIONS : Integer.parseInt(asked.trim());
        Limits limits = Limits.none().time(Duration.ofSeconds(5));
        try (TclThread thread = TclThread.start()) {
            Sandbox box = thread.submit(tcl -> new Sandbox(tcl, limits)).get();
            soak("one sandbox's evaluations on a TclThread", evaluations / 10, evaluations, times -> {
                long started = System.nanoTime();
                int left = thread.submit(tcl -> {
                    int events = 0;
                    for (int i = 0; i < times; i++) {
                        box.evalOrThrow("set x " + i + "; incr x");
                        while (tcl.doOneEvent(0)) {
                            events++;
                        }
                    }
                    return events;
                }).get();
                System.out.printf("  %,d evaluations: %.2f us per evaluation%n", times,
                        (System.nanoTime() - started) / 1e3 / times);
                assertEquals(0, left, "events left in the thread's loop by the evaluations");
            });
            thread.submit(tcl -> {
                box.close();
                return null;
            }).get();
        }
    }
}
