package com.korval.tcl.bench;

import com.korval.tcl.interpreter.InterpreterOptions;
import com.korval.tcl.interpreter.NativeTclWrapper;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;

/**
 * Cross-thread wake-up latency: a thread waits in {@link NativeTclWrapper#doOneEvent(int)}; this
 * thread, every {@value #GAP_MICROS} µs, takes the time and {@link NativeTclWrapper#post}s a task
 * that takes the time again when it runs on the waiting thread. Against the same in C: a thread
 * in {@code Tcl_DoOneEvent}, woken by {@code Tcl_ThreadQueueEvent} and {@code Tcl_ThreadAlert},
 * the event procedure taking the time. Median and 99th percentile per repetition.
 */
final class WakePair extends Pair {
    static final int GAP_MICROS = 200;
    private static final int SAMPLES = 500;

    private final Thread waiter;
    private volatile NativeTclWrapper tcl;
    private volatile boolean stop;
    private volatile boolean arrived;
    private long arrivedAt;
    private final Thread poster = Thread.currentThread();

    WakePair() throws InterruptedException {
        super("wake-up latency", new Metric("median", "us", Kind.TIME, 1.1),
                new Metric("99th percentile", "us", Kind.TIME, 1.5));
        CountDownLatch ready = new CountDownLatch(1);
        waiter = new Thread(() -> {
            try (NativeTclWrapper t = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(false))) {
                tcl = t;
                ready.countDown();
                while (!stop) {
                    t.doOneEvent(10_000);
                }
            }
        }, "bench-waiter");
        waiter.start();
        ready.await();
    }

    @Override
    int warmups() {
        return 3;
    }

    @Override
    double[] bridge() {
        long[] latencies = new long[SAMPLES];
        NativeTclWrapper t = tcl;
        Runnable task = () -> {
            arrivedAt = System.nanoTime();
            arrived = true;
            LockSupport.unpark(poster);
        };
        for (int i = 0; i < SAMPLES; i++) {
            LockSupport.parkNanos(TimeUnit.MICROSECONDS.toNanos(GAP_MICROS));
            arrived = false;
            long t0 = System.nanoTime();
            if (!t.post(task)) {
                throw new IllegalStateException("post refused");
            }
            while (!arrived) {
                LockSupport.park();
            }
            latencies[i] = arrivedAt - t0;
        }
        return summary(latencies);
    }

    @Override
    double[] c() {
        long[] latencies = new long[SAMPLES];
        CBench.wakeLatencies0(latencies, GAP_MICROS);
        return summary(latencies);
    }

    /** The median and the 99th percentile of latencies in nanoseconds, in microseconds. */
    static double[] summary(long[] latencies) {
        return new double[] {BridgeBench.percentile(latencies, 50) / 1e3,
                BridgeBench.percentile(latencies, 99) / 1e3};
    }

    @Override
    public void close() {
        stop = true;
        tcl.post(() -> {});
        try {
            waiter.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
