package com.korval.tcl.bench;

import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.TclPool;
import java.time.Duration;

/**
 * A server's request threads, each evaluating a small script per request: through one
 * {@link TclPool} (a time limit and a reset per request), against what a server writes by hand,
 * an interpreter per thread kept in a {@link ThreadLocal} and a plain {@code eval}. Both sides
 * run in Java through the bridge, with the default interpreter options; the ratio is the pool's
 * throughput over the hand-made one's, on 1 and on {@value #THREADS} threads, measured as the
 * other thread rows are.
 */
final class PoolPair extends ThreadsPair {
    static final int THREADS = 16;
    static final String SCRIPT = "set a [expr {6 * 7}]; string length $a";
    private static final int BATCH = 1000;
    /** The least share of the hand-made throughput that the pool should keep. */
    static final double TARGET = 0.8;

    /** Static: the workers, which use it, start in the constructor of the class above. */
    private static final TclPool pool = new TclPool(Duration.ofSeconds(5));
    private static final ThreadLocal<NativeTclWrapper> own = new ThreadLocal<>();

    PoolPair() {
        super("pool against own wrappers", new Metric[] {
                new Metric("1 thread", "M requests/s", Kind.RATE, Double.NaN),
                new Metric(THREADS + " threads", "M requests/s", Kind.RATE, TARGET)},
                new int[] {1, THREADS}, false);
    }

    @Override
    Side bridgeSide() {
        pool.eval(SCRIPT);                     // the thread's member, made before the timing
        return new Side() {
            private long sum;

            @Override
            public long batch() {
                for (int i = 0; i < BATCH; i++) {
                    sum += pool.eval(SCRIPT).result().length();
                }
                return BATCH;
            }

            @Override
            public void close() {
                BridgeBench.sink += sum;        // the member goes with the thread's end
            }
        };
    }

    @Override
    Side cSide() {
        own.set(new NativeTclWrapper());
        return new Side() {
            private long sum;

            @Override
            public long batch() {
                for (int i = 0; i < BATCH; i++) {
                    sum += own.get().eval(SCRIPT).result().length();
                }
                return BATCH;
            }

            @Override
            public void close() {
                BridgeBench.sink += sum;
                own.get().close();
            }
        };
    }

    @Override
    public void close() {
        super.close();
        pool.close();
    }
}
