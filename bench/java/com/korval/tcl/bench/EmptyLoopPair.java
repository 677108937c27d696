package com.korval.tcl.bench;

/**
 * The empty Tcl loop on both sides: the check that the bridge's interpreter and the C one run
 * Tcl at the same speed (the ratio should be 1), and the cost the other loops subtract.
 */
final class EmptyLoopPair extends LoopPair {
    private final String script;

    EmptyLoopPair() {
        super("empty loop (check)", 300_000,
                new Metric("per iteration", "ns", Kind.TIME, 1.1));
        script = "emptyloop " + n;
    }

    @Override
    double[] bridge() {
        double t = fastest(this::bridgeTime, script)[0] / (double) n;
        return new double[] {t, t};
    }

    @Override
    double[] c() {
        double t = fastest(this::cTime, script)[0] / (double) n;
        return new double[] {t, t};
    }
}
