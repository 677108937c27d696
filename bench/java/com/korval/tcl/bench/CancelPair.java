package com.korval.tcl.bench;

import com.korval.tcl.interpreter.InterpreterOptions;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.TclCancelledException;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;

/**
 * How long a cancel takes to stop an evaluation: a thread evaluates {@code while 1 {}} through
 * the bridge again and again; this thread, {@value #DELAY_MICROS} µs after each one began, takes
 * the time and calls {@link NativeTclWrapper#cancel()}, and the evaluating thread takes the time
 * again when {@link TclCancelledException} reaches it. Against the same in C: a thread in
 * {@code Tcl_Eval} of the same script, stopped by {@code Tcl_CancelEval} with
 * {@code TCL_CANCEL_UNWIND} from this thread, the time taken when {@code Tcl_Eval} returns.
 * Median and 99th percentile per repetition.
 */
final class CancelPair extends Pair {
    static final int DELAY_MICROS = 1000;
    private static final int SAMPLES = 50;

    private final Thread runner;
    private volatile NativeTclWrapper tcl;
    private volatile int wanted;
    private volatile int started;
    private volatile int ended;
    private volatile long endedAt;
    private final Thread caller = Thread.currentThread();

    CancelPair() throws InterruptedException {
        super("cancel latency", new Metric("median", "us", Kind.TIME, Double.NaN),
                new Metric("99th percentile", "us", Kind.TIME, Double.NaN));
        CountDownLatch ready = new CountDownLatch(1);
        runner = new Thread(() -> {
            try (NativeTclWrapper t = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(false))) {
                tcl = t;
                ready.countDown();
                for (int i = 0; ; i++) {
                    while (wanted == i) {
                        LockSupport.park();
                    }
                    if (wanted < 0) {
                        return;
                    }
                    started = i + 1;
                    LockSupport.unpark(caller);
                    try {
                        t.eval("while 1 {}");
                        throw new IllegalStateException("the runaway ended on its own");
                    } catch (TclCancelledException e) {
                        endedAt = System.nanoTime();
                    }
                    ended = i + 1;
                    LockSupport.unpark(caller);
                }
            }
        }, "bench-runaway");
        runner.start();
        ready.await();
    }

    @Override
    double[] bridge() {
        long[] latencies = new long[SAMPLES];
        for (int i = 0; i < SAMPLES; i++) {
            int n = wanted + 1;
            wanted = n;
            LockSupport.unpark(runner);
            while (started < n) {
                LockSupport.park();
            }
            LockSupport.parkNanos(TimeUnit.MICROSECONDS.toNanos(DELAY_MICROS));
            long t0 = System.nanoTime();
            while (!tcl.cancel()) {
                Thread.onSpinWait();          // the evaluation has not begun in Tcl yet
            }
            while (ended < n) {
                LockSupport.park();
            }
            latencies[i] = endedAt - t0;
        }
        return WakePair.summary(latencies);
    }

    @Override
    double[] c() {
        long[] latencies = new long[SAMPLES];
        CBench.cancelLatencies0(latencies, DELAY_MICROS);
        return WakePair.summary(latencies);
    }

    @Override
    public void close() {
        wanted = -1;
        LockSupport.unpark(runner);
        try {
            runner.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
