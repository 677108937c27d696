package com.korval.tcl.bench;

import com.korval.tcl.interpreter.InterpreterOptions;
import com.korval.tcl.interpreter.NativeTclWrapper;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.SynchronousQueue;

/**
 * Throughput over threads: the same operation on 1, 2, 4 and 8 threads at once, each thread with
 * its own interpreter, through the bridge and through Tcl's C API. A side's scaling at N threads is
 * its throughput at N threads over N times its throughput at one; the ratio compares the bridge's
 * scaling with C's, so state that every interpreter touches (a lock, a shared cache line, a global
 * table) shows as a ratio below 1 while the machine's own limits (memory bandwidth, a slower clock
 * with more cores busy) cancel out.
 *
 * <p>The worker threads and their interpreters (a bridge one and a C one each) live as long as the
 * pair. A measurement gives the first N workers one side to run for {@link #WINDOW_MILLIS} ms,
 * started together; each runs batches of the operation until told to stop, and its rate is the
 * operations it did over its own time, from its start to the end of its last batch. The
 * throughput at N threads is the sum of the N rates.
 *
 * <p>A repetition measures every thread count in turn, both sides at each, and gives each side's
 * throughput at one thread (millions of operations per second) and its scaling at the others. The
 * threads need as many CPUs: scripts/bench runs these pairs in a JVM of their own, given a set of
 * CPUs.
 */
abstract class ThreadsPair extends Pair {
    static final int[] THREADS = {1, 2, 4, 8};
    static final int WINDOW_MILLIS = 100;
    /** The least share of C's scaling that the bridge should keep at the most threads. */
    static final double SCALING_TARGET = 0.9;
    private static final boolean VERBOSE = Boolean.getBoolean("korval.bench.verbose");

    /** One worker's interpreters, made and closed on that worker's thread. */
    interface Side extends AutoCloseable {
        /** Runs one batch of the operation; returns how many operations it did. */
        long batch();

        @Override
        void close();
    }

    /** One measurement handed to a worker. */
    private static final class Job {
        final boolean bridge;
        final CountDownLatch ready;
        final CountDownLatch start = new CountDownLatch(1);
        final CountDownLatch done;
        final double[] rates;
        volatile boolean stop;
        volatile Throwable failure;

        Job(boolean bridge, int threads) {
            this.bridge = bridge;
            this.ready = new CountDownLatch(threads);
            this.done = new CountDownLatch(threads);
            this.rates = new double[threads];
        }
    }

    /** Tells a worker to close its interpreters and end. */
    private static final Job END = new Job(false, 0);

    private final Worker[] workers;
    /** The thread counts measured; scaling is reported for all but the first when scales. */
    private final int[] threads;
    private final boolean scales;

    ThreadsPair(String name, String unit) {
        this(name, metrics(unit), THREADS, true);
    }

    /**
     * A pair measured at the given thread counts, each metric a throughput in millions per
     * second (scales false) or, but the first, a scaling (scales true).
     */
    ThreadsPair(String name, Metric[] metrics, int[] threads, boolean scales) {
        super(name, metrics);
        this.threads = threads;
        this.scales = scales;
        workers = new Worker[threads[threads.length - 1]];
        for (int i = 0; i < workers.length; i++) {
            workers[i] = new Worker(i);
        }
        try {
            for (Worker w : workers) {
                w.awaitSetUp();
            }
        } catch (RuntimeException e) {
            close();
            throw e;
        }
    }

    private static Metric[] metrics(String unit) {
        Metric[] m = new Metric[THREADS.length];
        m[0] = new Metric("1 thread", unit, Kind.RATE, Double.NaN);
        for (int k = 1; k < THREADS.length; k++) {
            m[k] = new Metric(THREADS[k] + " threads, scaling", "x", Kind.RATE,
                    k == THREADS.length - 1 ? SCALING_TARGET : Double.NaN);
        }
        return m;
    }

    /** The bridge's interpreter and its operation, made on the calling (worker) thread. */
    abstract Side bridgeSide();

    /** The C interpreter and its operation, made on the calling (worker) thread. */
    abstract Side cSide();

    @Override
    int warmups() {
        return 2;
    }

    @Override
    int repetitions() {
        return 7;
    }

    @Override
    double[] bridge() throws InterruptedException {
        return repetition(true, true, false)[0];
    }

    @Override
    double[] c() throws InterruptedException {
        return repetition(true, false, true)[1];
    }

    /**
     * Measures the sides thread count by thread count, the two sides back to back at each, so
     * that a burst of other work on the machine meets both sides' windows alike.
     */
    @Override
    double[][] repetition(boolean bridgeFirst, boolean runBridge, boolean runC)
            throws InterruptedException {
        double[][] out = {runBridge ? new double[threads.length] : null,
                runC ? new double[threads.length] : null};
        for (int k = 0; k < threads.length; k++) {
            for (int s = 0; s < 2; s++) {
                int side = bridgeFirst ? s : 1 - s;
                if (out[side] != null) {
                    out[side][k] = throughput(side == 0, threads[k]);
                }
            }
        }
        for (double[] v : out) {
            if (v == null) {
                continue;
            }
            double one = v[0];
            for (int k = 1; k < threads.length; k++) {
                // operations per ns -> millions per second, or the scaling
                v[k] = scales ? v[k] / (threads[k] * one) : v[k] * 1e3;
            }
            v[0] = one * 1e3;
        }
        return out;
    }

    /** Operations per nanosecond of the first n workers together, running one side. */
    private double throughput(boolean bridge, int n) throws InterruptedException {
        Job job = new Job(bridge, n);
        for (int i = 0; i < n; i++) {
            workers[i].jobs.put(job);
        }
        job.ready.await();
        job.start.countDown();
        Thread.sleep(WINDOW_MILLIS);
        job.stop = true;
        job.done.await();
        if (job.failure != null) {
            throw new IllegalStateException("worker failed", job.failure);
        }
        if (VERBOSE) {
            StringBuilder line = new StringBuilder("    ").append(bridge ? "bridge" : "C")
                    .append(' ').append(n).append(" threads, M/s per thread:");
            for (double r : job.rates) {
                line.append(String.format(" %.2f", r * 1e3));
            }
            System.err.println(line);
        }
        double sum = 0;
        for (double r : job.rates) {
            sum += r;
        }
        return sum;
    }

    @Override
    public void close() {
        for (Worker w : workers) {
            w.end();
        }
    }

    /** A thread with one bridge interpreter and one C interpreter, running the jobs it is given. */
    private final class Worker extends Thread {
        final SynchronousQueue<Job> jobs = new SynchronousQueue<>();
        private final int index;
        private final CountDownLatch setUp = new CountDownLatch(1);
        private volatile Throwable setUpFailure;

        Worker(int index) {
            super("bench-worker-" + index);
            this.index = index;
            setDaemon(true);
            start();
        }

        @Override
        public void run() {
            Side b;
            Side c;
            try {
                b = bridgeSide();
                try {
                    c = cSide();
                } catch (RuntimeException | Error e) {
                    b.close();
                    throw e;
                }
            } catch (Throwable e) {
                setUpFailure = e;
                setUp.countDown();
                return;
            }
            setUp.countDown();
            try {
                for (Job job = jobs.take(); job != END; job = jobs.take()) {
                    run(job, job.bridge ? b : c);
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            } finally {
                // The C interpreter first: closing the thread's last bridge interpreter
                // finalises the thread's Tcl data, under any interpreter still there.
                c.close();
                b.close();
            }
        }

        private void run(Job job, Side side) throws InterruptedException {
            try {
                job.ready.countDown();
                job.start.await();
                long ops = 0;
                long t0 = System.nanoTime();
                while (!job.stop) {
                    ops += side.batch();
                }
                job.rates[index] = ops / (double) (System.nanoTime() - t0);
            } catch (RuntimeException | Error e) {
                job.failure = e;
            } finally {
                job.done.countDown();
            }
        }

        void awaitSetUp() {
            try {
                setUp.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new IllegalStateException("interrupted while the workers start", e);
            }
            if (setUpFailure != null) {
                throw new IllegalStateException(getName() + " could not start", setUpFailure);
            }
        }

        void end() {
            if (!isAlive()) {
                return;
            }
            try {
                jobs.put(END);
                join();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    /** A bridge interpreter made on the calling thread, with the loop procedures defined. */
    static NativeTclWrapper bridgeInterp() {
        NativeTclWrapper tcl = new NativeTclWrapper(new InterpreterOptions().initScriptLibrary(false));
        if (!tcl.eval(BridgeBench.LOOP_PROCS).isOk()) {
            tcl.close();
            throw new IllegalStateException("bridge: cannot define the loop procedures");
        }
        return tcl;
    }

    /** A C interpreter made on the calling thread, with the loop procedures defined. */
    static long cInterp() {
        long interp = CBench.create0();
        try {
            CBench.evalOrThrow(interp, BridgeBench.LOOP_PROCS);
        } catch (RuntimeException e) {
            CBench.delete0(interp);
            throw e;
        }
        return interp;
    }

    /** {@code eval {set x 12345}} on every thread: the bridge's eval against Tcl_EvalEx. */
    static final class Eval extends ThreadsPair {
        private static final int BATCH = 1000;

        Eval() {
            super("eval, threads", "M evals/s");
        }

        @Override
        Side bridgeSide() {
            NativeTclWrapper tcl = bridgeInterp();
            return new Side() {
                /** This thread's own: a field all workers wrote would be a shared cache line. */
                private long sum;

                @Override
                public long batch() {
                    for (int i = 0; i < BATCH; i++) {
                        NativeTclWrapper.TclResult r = tcl.eval(EvalPair.SCRIPT);
                        sum += r.code() + r.result().length();
                    }
                    return BATCH;
                }

                @Override
                public void close() {
                    BridgeBench.sink += sum;
                    tcl.close();
                }
            };
        }

        @Override
        Side cSide() {
            long interp = cInterp();
            return new Side() {
                @Override
                public long batch() {
                    CBench.timeEvalRepeated0(interp, EvalPair.SCRIPT, BATCH);
                    return BATCH;
                }

                @Override
                public void close() {
                    CBench.delete0(interp);
                }
            };
        }
    }

    /**
     * The command loop ({@code echo a b} in a compiled procedure) on every thread: a Java command
     * against a C string command. An operation is one loop iteration, the loop's own cost
     * included.
     */
    static final class Command extends ThreadsPair {
        private static final int BATCH = 1000;
        private static final String LOOP = "cmdloop " + BATCH;

        Command() {
            super("Java command, threads", "M calls/s");
        }

        @Override
        Side bridgeSide() {
            NativeTclWrapper tcl = bridgeInterp();
            try {
                tcl.registerCommand("echo", words -> words[1]);
            } catch (RuntimeException e) {
                tcl.close();
                throw e;
            }
            return new Side() {
                @Override
                public long batch() {
                    if (!tcl.eval(LOOP).isOk()) {
                        throw new IllegalStateException("bridge: " + LOOP + " failed");
                    }
                    return BATCH;
                }

                @Override
                public void close() {
                    tcl.close();
                }
            };
        }

        @Override
        Side cSide() {
            long interp = cInterp();
            return new Side() {
                @Override
                public long batch() {
                    if (CBench.timeEval0(interp, LOOP) < 0) {
                        throw new IllegalStateException("C side: " + LOOP + ": "
                                + CBench.result0(interp));
                    }
                    return BATCH;
                }

                @Override
                public void close() {
                    CBench.delete0(interp);
                }
            };
        }
    }
}
