package com.korval.tcl.bench;

/**
 * A Tcl loop calling a Java-implemented command with two arguments ({@code echo a b}, which
 * returns its first argument), against the same loop calling a C string command doing the same:
 * the cost per call, the empty loop's cost subtracted.
 */
final class CommandPair extends LoopPair {
    private final String loop;
    private final String empty;

    CommandPair() {
        super("Java command (echo a b)", 50_000, new Metric("per call", "ns", Kind.TIME, 4.3));
        tcl.registerCommand("echo", words -> words[1]);
        loop = "cmdloop " + n;
        empty = "emptyloop " + n;
    }

    @Override
    double[] bridge() {
        long[] t = fastest(this::bridgeTime, empty, loop);
        return new double[] {(t[1] - t[0]) / (double) n, t[0] / (double) n};
    }

    @Override
    double[] c() {
        long[] t = fastest(this::cTime, empty, loop);
        return new double[] {(t[1] - t[0]) / (double) n, t[0] / (double) n};
    }
}
