package com.korval.tcl.bench;

import com.korval.tcl.interpreter.InterpreterOptions;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;

/**
 * {@code eval} of a one-command script, result included: {@link NativeTclWrapper#eval(String)}
 * returning its {@link TclResult}, against what a careful C embedder writes: {@code Tcl_EvalEx}
 * with the script's length, then the result object's text ({@code Tcl_GetObjResult},
 * {@code Tcl_GetStringFromObj}).
 */
final class EvalPair extends Pair {
    static final String SCRIPT = "set x 12345";
    private static final int N = 100_000;

    private final NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(false));
    private final long cInterp = CBench.create0();

    EvalPair() {
        super("eval {" + SCRIPT + "}", new Metric("per eval", "ns", Kind.TIME, 1.3));
    }

    @Override
    int warmups() {
        return 5;
    }

    @Override
    double[] bridge() {
        NativeTclWrapper t = tcl;
        long sum = 0;
        long t0 = System.nanoTime();
        for (int i = 0; i < N; i++) {
            TclResult r = t.eval(SCRIPT);
            sum += r.code() + r.result().length();
        }
        long elapsed = System.nanoTime() - t0;
        BridgeBench.sink += sum;
        return new double[] {elapsed / (double) N};
    }

    @Override
    double[] c() {
        return new double[] {CBench.timeEvalRepeated0(cInterp, SCRIPT, N) / (double) N};
    }

    @Override
    public void close() {
        tcl.close();
        CBench.delete0(cInterp);
    }
}
