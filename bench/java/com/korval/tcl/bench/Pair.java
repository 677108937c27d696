package com.korval.tcl.bench;

/**
 * One benchmark: an operation done through the bridge and the same operation done through Tcl's
 * C API. Each repetition of a side returns one value per {@link Metric}, in nanoseconds, and, when
 * {@link #hasLoopCheck()} is true, one more: the cost of one iteration of the empty Tcl loop
 * measured in that repetition, which shows whether the two sides ran at the same speed.
 */
abstract class Pair implements AutoCloseable {
    /** How a metric's values compare: which side's value is better, and what the ratio is. */
    enum Kind {
        /** A time, lower is better: the ratio is bridge/C, at most the target. */
        TIME,
        /** A time per pass, judged as throughput: the ratio is C/bridge, at least the target. */
        THROUGHPUT,
        /** A rate or a scaling, higher is better: the ratio is bridge/C, at least the target. */
        RATE
    }

    /** What a value measures and how its bridge/C ratio is judged; a NaN target sets none. */
    record Metric(String label, String unit, Kind kind, double target) {
        double ratio(double bridge, double c) {
            return kind == Kind.THROUGHPUT ? c / bridge : bridge / c;
        }

        boolean hasTarget() {
            return !Double.isNaN(target);
        }

        boolean met(double ratio) {
            return kind == Kind.TIME ? ratio <= target : ratio >= target;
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

    /**
     * One repetition of the sides asked for, in the given order: {bridge values, C values}, null
     * for a side not run. A pair whose repetition is long may interleave the two sides more
     * finely, so that both meet the same state of the machine.
     */
    double[][] repetition(boolean bridgeFirst, boolean runBridge, boolean runC) throws Exception {
        double[] b = null;
        double[] c = null;
        if (bridgeFirst && runBridge) {
            b = bridge();
        }
        if (runC) {
            c = c();
        }
        if (!bridgeFirst && runBridge) {
            b = bridge();
        }
        return new double[][] {b, c};
    }

    @Override
    public void close() {}
}
