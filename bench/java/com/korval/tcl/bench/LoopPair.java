package com.korval.tcl.bench;

import com.korval.tcl.interpreter.InterpreterOptions;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;

/**
 * Base of the pairs that time a Tcl loop inside a compiled procedure on both sides: a bridge
 * interpreter driven from Java and a C interpreter, each with the loop procedures defined.
 */
abstract class LoopPair extends Pair {
    final NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(false));
    final long cInterp = CBench.create0();
    final int n;

    LoopPair(String name, int n, Metric... metrics) {
        super(name, metrics);
        this.n = n;
        bridgeEval(BridgeBench.LOOP_PROCS);
        CBench.evalOrThrow(cInterp, BridgeBench.LOOP_PROCS);
    }

    final void bridgeEval(String script) {
        TclResult r = tcl.eval(script);
        if (!r.isOk()) {
            throw new IllegalStateException("bridge: " + script + ": " + r.result());
        }
    }

    /**
     * Runs of each loop within one repetition, interleaved, of which the fastest counts: a pause
     * elsewhere on the machine then spoils one run, not the repetition.
     */
    static final int RUNS = 3;

    /** For each script, the fastest of RUNS timings, the scripts taking turns. */
    static long[] fastest(java.util.function.ToLongFunction<String> timer, String... scripts) {
        long[] best = new long[scripts.length];
        java.util.Arrays.fill(best, Long.MAX_VALUE);
        for (int run = 0; run < RUNS; run++) {
            for (int k = 0; k < scripts.length; k++) {
                best[k] = Math.min(best[k], timer.applyAsLong(scripts[k]));
            }
        }
        return best;
    }

    /** Nanoseconds of one bridge evaluation of the script, timed from Java. */
    final long bridgeTime(String script) {
        long t0 = System.nanoTime();
        TclResult r = tcl.eval(script);
        long t = System.nanoTime() - t0;
        if (!r.isOk()) {
            throw new IllegalStateException("bridge: " + script + ": " + r.result());
        }
        return t;
    }

    /** Nanoseconds of one C evaluation of the script, timed in C. */
    final long cTime(String script) {
        long t = CBench.timeEval0(cInterp, script);
        if (t < 0) {
            throw new IllegalStateException("C side: " + script + ": " + CBench.result0(cInterp));
        }
        return t;
    }

    @Override
    boolean hasLoopCheck() {
        return true;
    }

    @Override
    public void close() {
        tcl.close();
        CBench.delete0(cInterp);
    }
}
