package com.korval.tcl.bench;

import com.korval.tcl.isolation.Attacks;
import com.korval.tcl.isolation.Attacks.Attack;
import com.korval.tcl.isolation.Attacks.Ending;
import com.korval.tcl.isolation.IsolatedSandbox;
import com.korval.tcl.isolation.IsolationOptions;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.TreeMap;

/**
 * How long each attack of the isolated sandbox's attack table ({@link Attacks}) takes to stop:
 * each runs {@code korval.bench.reps} times (default 3) in a sandbox of the default options
 * made for it beforehand (not timed), from {@code eval}'s call until it returns or throws. A
 * table of the endings seen, the times (min / median / max) and, for those stopped by their
 * time limit, how far past the limit the median came. No ratio: these are figures to watch,
 * which the attack test does not assert.
 *
 * <pre>
 *   java ... com.korval.tcl.bench.AttackStops [name-filter ...]
 * </pre>
 */
public final class AttackStops {
    private AttackStops() {}

    /**
     * The isolated sandbox's log, kept to its warnings (a worker's death): a time limit's kill
     * is logged as information, once for every row stopped so.
     */
    private static final java.util.logging.Logger LOG =
            java.util.logging.Logger.getLogger("com.korval.tcl.isolation");

    public static void main(String[] args) {
        Locale.setDefault(Locale.ROOT);
        LOG.setLevel(java.util.logging.Level.WARNING);
        List<String> filters = Arrays.asList(args);
        int reps = Integer.getInteger("korval.bench.reps", 3);
        String fmt = "%-44s %6s  %-22s %-26s %s%n";
        System.out.printf(fmt, "attack", "limit", "ended", "ms min / median / max", "past the limit");
        System.out.println("-".repeat(44 + 6 + 22 + 26 + 20));
        long started = System.nanoTime();
        for (Attack attack : Attacks.all()) {
            if (!filters.isEmpty() && filters.stream().noneMatch(f -> attack.name().contains(f))) {
                continue;
            }
            double[] ms = new double[reps];
            Map<String, Integer> endings = new TreeMap<>();
            for (int r = 0; r < reps; r++) {
                try (IsolatedSandbox box = new IsolatedSandbox(IsolationOptions.defaults())) {
                    Ending end = Attacks.run(box, attack);
                    ms[r] = end.nanos() / 1e6;
                    endings.merge(end.outcome().name().toLowerCase(Locale.ROOT), 1, Integer::sum);
                }
            }
            double median = BridgeBench.median(ms);
            double limitMs = attack.timeLimit().toMillis();
            double[] sorted = ms.clone();
            Arrays.sort(sorted);
            System.out.printf(fmt, attack.name(), attack.timeLimit().toSeconds() + " s",
                    endings.size() == 1 ? endings.keySet().iterator().next() : endings.toString(),
                    String.format("%.1f / %.1f / %.1f", sorted[0], median, sorted[reps - 1]),
                    endings.containsKey("time") ? String.format("%.0f ms", median - limitMs) : "");
        }
        System.out.printf("%nwhole run: %.0f s%n", (System.nanoTime() - started) / 1e9);
    }
}
