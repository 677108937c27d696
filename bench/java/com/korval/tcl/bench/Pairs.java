package com.korval.tcl.bench;

import java.util.List;

/**
 * The benchmark pairs, in the order they run. Those made with {@code threads} need several CPUs
 * and run in a JVM of their own (see {@link BridgeBench}).
 */
final class Pairs {
    private Pairs() {}

    static List<BridgeBench.PairFactory> all() {
        return List.of(
                BridgeBench.PairFactory.of("empty loop", EmptyLoopPair::new),
                BridgeBench.PairFactory.of("eval", EvalPair::new),
                BridgeBench.PairFactory.of("command", CommandPair::new),
                BridgeBench.PairFactory.of("trace", TracePair::new),
                BridgeBench.PairFactory.of("trace-iteration", TracePair.PerIteration::new),
                BridgeBench.PairFactory.of("puts", PutsPair::new),
                BridgeBench.PairFactory.of("parse", ParsePair::new),
                BridgeBench.PairFactory.of("wake", WakePair::new),
                BridgeBench.PairFactory.threads("threads-eval", ThreadsPair.Eval::new),
                BridgeBench.PairFactory.threads("threads-command", ThreadsPair.Command::new),
                BridgeBench.PairFactory.threads("cancel", CancelPair::new),
                BridgeBench.PairFactory.threads("sandbox-eval", SandboxPair.Eval::new),
                BridgeBench.PairFactory.threads("sandbox-call", SandboxPair.Call::new),
                BridgeBench.PairFactory.threads("pool", PoolPair::new));
    }
}
