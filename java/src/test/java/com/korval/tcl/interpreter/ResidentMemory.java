package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The process's resident memory, as the kernel counts it, for the soak tests: a phase runs its
 * work once to warm up (JIT, Tcl's caches and free lists, the C heap's arenas), then again in
 * full, and the resident size may grow only by a small bound across the full run.
 */
public final class ResidentMemory {
    /** How much a full phase may add to the resident size after warm-up. */
    public static final long ALLOWED_GROWTH_KB = 4 * 1024;

    private ResidentMemory() {}

    /** VmRSS from /proc/self/status, in kB. */
    public static long residentKb() {
        try {
            for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
                if (line.startsWith("VmRSS:")) {
                    return Long.parseLong(line.replaceAll("[^0-9]", ""));
                }
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        throw new IllegalStateException("no VmRSS in /proc/self/status");
    }

    /** Work that is run a given number of times. */
    @FunctionalInterface
    public interface Work {
        void run(int times) throws Exception;
    }

    /**
     * Runs work warmUp times, then times times in four parts, prints the resident sizes before
     * and after the full run and its duration, and fails when the resident size at the end
     * exceeds the lowest one seen before it (at the start or between parts) by more than
     * {@link #ALLOWED_GROWTH_KB}. The lowest, not the first: the JVM gives back memory of its own
     * now and then (compiler arenas, for one), which would hide growth in a plain difference.
     *
     * <p>A full run that grew too much is repeated, up to {@value #ATTEMPTS} runs in all, and the
     * phase fails only when every one of them grew too much: a leak grows in every run, while
     * the JVM's own one-time growth (a late compilation on a busy machine) does not come back.
     */
    public static void soak(String name, int warmUp, int times, Work work) throws Exception {
        soak(name, warmUp, times, 4, work);
    }

    /** As {@link #soak(String, int, int, Work)}, in the given number of parts (1: one call). */
    public static void soak(String name, int warmUp, int times, int parts, Work work) throws Exception {
        work.run(warmUp);
        long grown = 0;
        long lowest = 0;
        long after = 0;
        for (int attempt = 1; attempt <= ATTEMPTS; attempt++) {
            settle();
            long before = residentKb();
            lowest = before;
            long started = System.nanoTime();
            for (int p = 0; p < parts; p++) {
                work.run(times / parts);
                if (p < parts - 1) {
                    settle();
                    lowest = Math.min(lowest, residentKb());
                }
            }
            double seconds = (System.nanoTime() - started) / 1e9;
            settle();
            after = residentKb();
            grown = after - lowest;
            System.out.printf("soak %-44s %,10d in %6.2f s; RSS %,d kB -> %,d kB (%+,d kB; %+,d kB over"
                    + " the lowest)%s%n", name, times, seconds, before, after, after - before, grown,
                    attempt > 1 ? " [run " + attempt + "]" : "");
            if (grown <= ALLOWED_GROWTH_KB) {
                return;
            }
        }
        assertTrue(false, name + ": resident memory grew in each of " + ATTEMPTS + " runs, by "
                + grown + " kB in the last over " + times + " calls (" + lowest + " -> " + after + ")");
    }

    /** Full runs of a phase before growth in every one of them counts as a leak. */
    static final int ATTEMPTS = 3;

    private static void settle() throws InterruptedException {
        System.gc();
        Thread.sleep(50);
    }
}
