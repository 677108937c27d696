package com.korval.tcl.bench;

/**
 * {@code puts} of a short line to a standard output redirected to a Java consumer, against the
 * same {@code puts} to a C channel (unbuffered, like the bridge's) that counts the bytes, in a
 * Tcl loop: the cost per line, the empty loop's cost subtracted.
 */
final class PutsPair extends LoopPair {
    private final String loop;
    private final String empty;
    private long chars;

    PutsPair() {
        super("puts {hello, world}", 50_000, new Metric("per puts", "ns", false, 2.5));
        tcl.redirectStandardOutput(text -> chars += text.length());
        CBench.openCountingChannel0(cInterp);
        loop = "putsloop " + n;
        empty = "emptyloop " + n;
    }

    @Override
    double[] bridge() {
        long e = bridgeTime(empty);
        long t = bridgeTime(loop);
        BridgeBench.sink += chars;
        return new double[] {(t - e) / (double) n, e / (double) n};
    }

    @Override
    double[] c() {
        long e = cTime(empty);
        long t = Long.MAX_VALUE;
        for (int i = 0; i < RUNS; i++) {
            long run = CBench.timeEvalWithStdout0(cInterp, loop);
            if (run < 0) {
                throw new IllegalStateException("C side: " + loop + ": " + CBench.result0(cInterp));
            }
            t = Math.min(t, run);
        }
        return new double[] {(t - e) / (double) n, e / (double) n};
    }
}
