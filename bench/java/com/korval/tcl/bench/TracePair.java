package com.korval.tcl.bench;

/**
 * The command loop under a trace that reports every command (inline compilation not allowed) to
 * a Java listener, against the C command loop under a C object trace that reads the command text
 * and every word. The cost per traced call: the traced command loop minus the traced empty loop
 * (which pays the loop's own traced {@code incr}), so what remains is one command and its trace.
 * {@link PerIteration} measures it as the other loops are measured instead: the traced command
 * loop minus the plain empty loop, so the loop's own traced {@code incr} counts too.
 */
class TracePair extends LoopPair {
    private final String loop;
    private final String empty;
    private final boolean minusTracedEmptyLoop;
    private long traced;

    TracePair() {
        this("traced Java command", "per traced call", true);
    }

    /** The traced loop per iteration, minus the plain empty loop. */
    static final class PerIteration extends TracePair {
        PerIteration() {
            super("traced loop iteration", "per iteration", false);
        }
    }

    private TracePair(String name, String label, boolean minusTracedEmptyLoop) {
        super(name, 30_000, new Metric(label, "ns", Kind.TIME, 3.0));
        this.minusTracedEmptyLoop = minusTracedEmptyLoop;
        tcl.registerCommand("echo", words -> words[1]);
        loop = "cmdloop " + n;
        empty = "emptyloop " + n;
    }

    @Override
    double[] bridge() {
        long plain = fastest(this::bridgeTime, empty)[0];
        tcl.installTrace(0, false, (level, command, words) -> {
            traced += level + command.length() + words.length;
        });
        long[] t = fastest(this::bridgeTime, empty, loop);
        tcl.removeTrace();
        BridgeBench.sink += traced;
        if (Boolean.getBoolean("korval.bench.verbose")) {
            System.err.printf("    bridge traced empty loop %.0f ns/iteration%n", t[0] / (double) n);
        }
        return new double[] {(t[1] - (minusTracedEmptyLoop ? t[0] : plain)) / (double) n, plain / (double) n};
    }

    @Override
    double[] c() {
        long plain = fastest(this::cTime, empty)[0];
        CBench.installTrace0(cInterp, 0, false);
        long[] t = fastest(this::cTime, empty, loop);
        CBench.removeTrace0(cInterp);
        if (Boolean.getBoolean("korval.bench.verbose")) {
            System.err.printf("    C traced empty loop %.0f ns/iteration%n", t[0] / (double) n);
        }
        return new double[] {(t[1] - (minusTracedEmptyLoop ? t[0] : plain)) / (double) n, plain / (double) n};
    }
}
