package com.korval.tcl.bench;

/**
 * One benchmark: an operation done through the bridge and the same operation done through Tcl's
 * C API. Each repetition of a side returns one value per {@link Metric}, in nanoseconds, and, when
 * {@link #hasLoopCheck()} is true, one more: the cost of one iteration of the empty Tcl loop
 * measured in that repetition, which shows whether the two sides ran at the same speed.
 */
abstract class Pair implements AutoCloseable {
    /** What a value measures and how its bridge/C ratio is judged. */
    record Metric(String label, String unit, boolean throughput, double target) {
        /** The ratio that the target bounds: time bridge/C, or throughput bridge/C. */
        double ratio(double bridge, double c) {
            return throughput ? c / bridge : bridge / c;
        }

        boolean met(double ratio) {
            return throughput ? ratio >= target : ratio <= target;
        }
    }

    final String name;
    final Metric[] metrics;

    Pair(String name, Metric... metrics) {
        this.name = name;
        this.metrics = metrics;
    }

    /** Repetitions not counted, to warm up the JIT and Tcl's caches. */
    int warmups() {
        return 3;
    }

    /** Timed repetitions of each side. */
    int repetitions() {
        return 11;
    }

    boolean hasLoopCheck() {
        return false;
    }

    abstract double[] bridge() throws Exception;

    abstract double[] c() throws Exception;

    @Override
    public void close() {}
}
