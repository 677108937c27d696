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
        super("puts {hello, world}", 50_000, new Metric("per puts", "ns", Kind.TIME, 2.0));
        tcl.redirectStandardOutput(text -> chars += text.length());
        CBench.openCountingChannel0(cInterp);
        loop = "putsloop " + n;
        empty = "emptyloop " + n;
    }

    @Override
    double[] bridge() {
        long[] t = fastest(this::bridgeTime, empty, loop);
        BridgeBench.sink += chars;
        return new double[] {(t[1] - t[0]) / (double) n, t[0] / (double) n};
    }

    @Override
    double[] c() {
        long[] t = fastest(script -> script.equals(loop) ? cTimeWithStdout(script) : cTime(script),
                empty, loop);
        return new double[] {(t[1] - t[0]) / (double) n, t[0] / (double) n};
    }

    private long cTimeWithStdout(String script) {
        long t = CBench.timeEvalWithStdout0(cInterp, script);
        if (t < 0) {
            throw new IllegalStateException("C side: " + script + ": " + CBench.result0(cInterp));
        }
        return t;
    }
}
