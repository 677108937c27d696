package com.korval.tcl.bench;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;

/**
 * Runs every benchmark pair: the bridge from Java against Tcl's C API, alternating their timed
 * repetitions in one process, and prints a table of both sides and the median of the
 * per-repetition ratios. scripts/bench runs the single-threaded pairs pinned to one CPU and the
 * pairs on several threads in a second JVM given a set of CPUs.
 *
 * <pre>
 *   java ... com.korval.tcl.bench.BridgeBench [name-filter ...]
 * </pre>
 */
public final class BridgeBench {
    private BridgeBench() {}

    /** Tcl procedures that both sides define: loops run inside compiled procedures. */
    static final String LOOP_PROCS = String.join("\n",
            "proc emptyloop {n} {for {set i 0} {$i < $n} {incr i} {}}",
            "proc cmdloop {n} {for {set i 0} {$i < $n} {incr i} {echo a b}}",
            "proc putsloop {n} {for {set i 0} {$i < $n} {incr i} {puts {hello, world}}}",
            "");

    /** Keeps the JIT from dropping work whose result nobody reads. */
    static volatile long sink;

    private record Row(String name, Pair.Metric metric, double[] bridge, double[] c,
            double ratio, double checkRatio) {}

    public static void main(String[] args) throws Exception {
        Locale.setDefault(Locale.ROOT);
        List<String> filters = Arrays.asList(args);
        List<Row> rows = new ArrayList<>();
        long started = System.nanoTime();
        for (PairFactory factory : Pairs.all()) {
            if (!filters.isEmpty() && filters.stream().noneMatch(f -> factory.name().contains(f))) {
                continue;
            }
            if (THREAD_ROWS.equals("list")) {
                if (factory.threads()) {
                    System.out.println(factory.name());
                }
                continue;
            }
            if (factory.threads() ? THREAD_ROWS.equals("skip") : THREAD_ROWS.equals("only")) {
                continue;
            }
            try (Pair pair = factory.create()) {
                long t0 = System.nanoTime();
                rows.addAll(run(pair));
                System.err.printf("  %-28s %5.1f s%n", pair.name, (System.nanoTime() - t0) / 1e9);
            }
        }
        if (!rows.isEmpty()) {
            print(rows);
            System.out.printf("%nwhole run: %.0f s%n", (System.nanoTime() - started) / 1e9);
        }
    }

    /**
     * A benchmark that is created only when it runs; {@code threads} marks one that runs on
     * several threads at once and so needs several CPUs.
     */
    record PairFactory(String name, boolean threads, ThrowingSupplier<Pair> supplier) {
        static PairFactory of(String name, ThrowingSupplier<Pair> supplier) {
            return new PairFactory(name, false, supplier);
        }

        static PairFactory threads(String name, ThrowingSupplier<Pair> supplier) {
            return new PairFactory(name, true, supplier);
        }

        Pair create() throws Exception {
            return supplier.get();
        }
    }

    interface ThrowingSupplier<T> {
        T get() throws Exception;
    }

    /**
     * "skip" leaves out the pairs that run on several threads, "only" runs just those, "list"
     * prints the names of those that the filters match and runs nothing: scripts/bench runs the
     * single-threaded pairs in a JVM pinned to one CPU and each pair on several threads in a JVM
     * of its own, given a set of CPUs.
     */
    private static final String THREAD_ROWS = System.getProperty("korval.bench.threads", "");

    /** For profiling: "bridge" or "c" runs that side only (the table then compares it with itself). */
    private static final String ONLY_SIDE = System.getProperty("korval.bench.side", "");

    private static double[][] repetition(Pair pair, boolean bridgeFirst) throws Exception {
        return pair.repetition(bridgeFirst, !ONLY_SIDE.equals("c"), !ONLY_SIDE.equals("bridge"));
    }

    private static List<Row> run(Pair pair) throws Exception {
        for (int i = 0; i < pair.warmups(); i++) {
            repetition(pair, true);
        }
        int reps = Integer.getInteger("korval.bench.reps", pair.repetitions());
        int m = pair.metrics.length;
        double[][] b = new double[reps][];
        double[][] c = new double[reps][];
        for (int r = 0; r < reps; r++) {
            // Alternate which side goes first, so neither always follows the other.
            double[][] both = repetition(pair, (r & 1) == 0);
            b[r] = both[0];
            c[r] = both[1];
            if (Boolean.getBoolean("korval.bench.verbose")) {
                System.err.println("    rep " + r + " bridge " + Arrays.toString(b[r]) + " C "
                        + Arrays.toString(c[r]));
            }
            if (b[r] == null) {
                b[r] = c[r];
            } else if (c[r] == null) {
                c[r] = b[r];
            }
        }
        List<Row> rows = new ArrayList<>();
        double checkRatio = Double.NaN;
        if (pair.hasLoopCheck()) {
            double[] ratios = new double[reps];
            for (int r = 0; r < reps; r++) {
                ratios[r] = b[r][m] / c[r][m];
            }
            checkRatio = median(ratios);
        }
        for (int k = 0; k < m; k++) {
            Pair.Metric metric = pair.metrics[k];
            double[] bv = new double[reps];
            double[] cv = new double[reps];
            double[] ratios = new double[reps];
            for (int r = 0; r < reps; r++) {
                bv[r] = b[r][k];
                cv[r] = c[r][k];
                ratios[r] = metric.ratio(bv[r], cv[r]);
            }
            rows.add(new Row(k == 0 ? pair.name : "", metric, bv, cv, median(ratios), checkRatio));
        }
        return rows;
    }

    static double median(double[] values) {
        double[] v = values.clone();
        Arrays.sort(v);
        int n = v.length;
        return (n & 1) == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    static double percentile(long[] values, double p) {
        long[] v = values.clone();
        Arrays.sort(v);
        int i = (int) Math.ceil(p / 100.0 * v.length) - 1;
        return v[Math.max(0, Math.min(v.length - 1, i))];
    }

    private static String triple(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return String.format("%s / %s / %s", num(s[0]), num(median(s)), num(s[s.length - 1]));
    }

    private static String num(double x) {
        if (x >= 100000) {
            return String.format("%.0f", x);
        }
        if (x >= 100) {
            return String.format("%.0f", x);
        }
        if (x >= 10) {
            return String.format("%.1f", x);
        }
        return String.format("%.2f", x);
    }

    private static void print(List<Row> rows) {
        String fmt = "%-24s %-24s %-26s %-26s %6s %7s %-4s %s%n";
        System.out.printf(fmt, "operation", "metric (unit)", "bridge min / median / max",
                "C min / median / max", "ratio", "target", "met", "empty-loop b/C");
        int width = 24 + 24 + 26 + 26 + 6 + 7 + 4 + 14 + 7;
        System.out.println("-".repeat(width));
        for (Row row : rows) {
            Pair.Metric m = row.metric;
            String target = !m.hasTarget() ? ""
                    : (m.kind() == Pair.Kind.TIME ? "<=" : ">=") + num(m.target());
            String met = !m.hasTarget() ? "" : m.met(row.ratio) ? "yes" : "NO";
            System.out.printf(fmt, row.name, m.label() + " (" + m.unit() + ")", triple(row.bridge),
                    triple(row.c), String.format("%.2f", row.ratio), target, met,
                    Double.isNaN(row.checkRatio) ? "" : String.format("%.2f", row.checkRatio));
        }
        System.out.println();
        System.out.println("Ratios are medians of the per-repetition ratios, the bridge's and C's"
                + " repetitions run alternately. Time ratio = bridge/C; throughput ratio = C time /"
                + " bridge time; rate and scaling ratio = bridge/C.");
    }
}
