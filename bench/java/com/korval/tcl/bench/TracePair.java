package com.korval.tcl.bench;

/**
 * The command loop under a trace that reports every command (inline compilation not allowed) to
 * a Java listener, against the C command loop under a C object trace that reads the command text
 * and every word. The cost per traced call: the traced command loop minus the traced empty loop
 * (which pays the loop's own traced {@code incr}), so what remains is one command and its trace.
 */
final class TracePair extends LoopPair {
    private final String loop;
    private final String empty;
    private long traced;

    TracePair() {
        super("traced Java command", 30_000, new Metric("per traced call", "ns", false, 3));
        tcl.registerCommand("echo", words -> words[1]);
        loop = "cmdloop " + n;
        empty = "emptyloop " + n;
    }

    @Override
    double[] bridge() {
        long plain = bridgeTime(empty);
        tcl.installTrace(0, false, (level, command, words) -> {
            traced += level + command.length() + words.length;
        });
        long e = bridgeTime(empty);
        long t = bridgeTime(loop);
        tcl.removeTrace();
        BridgeBench.sink += traced;
        return new double[] {(t - e) / (double) n, plain / (double) n};
    }

    @Override
    double[] c() {
        long plain = cTime(empty);
        CBench.installTrace0(cInterp, 0, false);
        long e = cTime(empty);
        long t = cTime(loop);
        CBench.removeTrace0(cInterp);
        return new double[] {(t - e) / (double) n, plain / (double) n};
    }
}
