package com.korval.tcl.bench;

import com.korval.tcl.interpreter.Limits;
import com.korval.tcl.interpreter.NativeTclWrapper;
import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import com.korval.tcl.interpreter.Sandbox;
import com.korval.tcl.interpreter.TclCommand;
import com.korval.tcl.isolation.IsolatedSandbox;
import com.korval.tcl.isolation.IsolationOptions;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.function.BiConsumer;
import java.util.function.Function;

/**
 * A sandbox's hand-offs against a plain Java thread hop in the same run: each sandbox form's
 * time for an operation is the bridge side, {@code submit(task).get()} on a single-thread
 * executor the other, so each ratio counts the operation in hops. The forms: an
 * {@link IsolatedSandbox} (its worker a process of its own, reached over pipes) and the
 * in-process {@link Sandbox}, on this thread in a host of its own. Every evaluation has a time
 * limit, as a sandbox's evaluations have in use.
 *
 * <p>The hop is measured once for each metric within each repetition, right after or before
 * the sandboxes (the sides alternate as in every pair), so each ratio compares times taken
 * moments apart.
 */
abstract class SandboxPair extends Pair {
    static final Limits LIMITS = Limits.none().time(Duration.ofSeconds(10));

    /** The aim for a round trip to the worker and back: within so many thread hops. */
    static final double HOP_TARGET = 3;

    /** What the pairs need of a sandbox, whichever form it is. */
    record Box(Function<String, TclResult> eval, BiConsumer<String, TclCommand> grant,
            Runnable close) {}

    /** One sandbox form the pair measures and the number of operations per repetition. */
    record Form(Box box, int operations) {}

    private final ExecutorService hopper = Executors.newSingleThreadExecutor(task -> {
        Thread t = new Thread(task, "bench-hop");
        t.setDaemon(true);
        return t;
    });
    final List<Form> forms = new ArrayList<>();
    private final NativeTclWrapper host = new NativeTclWrapper();

    SandboxPair(String name, Metric... metrics) {
        super(name, metrics);
        IsolatedSandbox isolated = new IsolatedSandbox(IsolationOptions.defaults().limits(LIMITS));
        forms.add(new Form(new Box(isolated::eval, isolated::grant, isolated::close), 2_000));
        Sandbox box = new Sandbox(host, LIMITS);
        forms.add(new Form(new Box(box::eval, box::grant, box::close), 20_000));
        if (forms.size() != metrics.length) {
            throw new IllegalStateException("one metric for each sandbox form");
        }
    }

    /** The microseconds one operation takes in the sandbox. */
    abstract double operation(Form form) throws Exception;

    static TclResult evalOk(Box box, String script) {
        TclResult r = box.eval().apply(script);
        if (!r.isOk()) {
            throw new IllegalStateException(script + ": " + r.result());
        }
        return r;
    }

    @Override
    double[] bridge() throws Exception {
        double[] v = new double[forms.size()];
        for (int k = 0; k < v.length; k++) {
            v[k] = operation(forms.get(k));
        }
        return v;
    }

    /** Microseconds per hop: a task handed to the executor's thread and its answer awaited. */
    @Override
    double[] c() throws InterruptedException, ExecutionException {
        double[] v = new double[forms.size()];
        for (int k = 0; k < v.length; k++) {
            int n = HOPS;
            long sum = 0;
            long t0 = System.nanoTime();
            for (int i = 0; i < n; i++) {
                Future<Integer> f = hopper.submit(() -> 1);
                sum += f.get();
            }
            v[k] = (System.nanoTime() - t0) / 1e3 / n;
            BridgeBench.sink += sum;
        }
        return v;
    }

    private static final int HOPS = 2000;

    @Override
    public void close() {
        for (Form form : forms) {
            form.box().close().run();
        }
        host.close();
        hopper.shutdownNow();
    }

    /** A small evaluation and its result, a round trip to the sandbox and back. */
    static final class Eval extends SandboxPair {
        Eval() {
            super("sandbox eval {set x 12345}",
                    new Metric("isolated, per round trip", "us", Kind.TIME, HOP_TARGET),
                    new Metric("in-process, per eval", "us", Kind.TIME, Double.NaN));
        }

        @Override
        double operation(Form form) {
            long t0 = System.nanoTime();
            for (int i = 0; i < form.operations(); i++) {
                BridgeBench.sink += evalOk(form.box(), "set x 12345").result().length();
            }
            return (System.nanoTime() - t0) / 1e3 / form.operations();
        }
    }

    /**
     * A granted command called from the script: a loop calling {@code echo a}, which returns its
     * word, the same loop without the call subtracted.
     */
    static final class Call extends SandboxPair {
        Call() {
            super("sandbox granted command (echo a)",
                    new Metric("isolated, per call", "us", Kind.TIME, HOP_TARGET),
                    new Metric("in-process, per call", "us", Kind.TIME, Double.NaN));
            for (Form form : forms) {
                form.box().grant().accept("echo", words -> words[1]);
                evalOk(form.box(), "proc calls {n} {for {set i 0} {$i < $n} {incr i} {echo a}}\n"
                        + "proc loops {n} {for {set i 0} {$i < $n} {incr i} {}}");
            }
        }

        @Override
        double operation(Form form) {
            int n = form.operations();
            long[] t = LoopPair.fastest(script -> {
                long t0 = System.nanoTime();
                evalOk(form.box(), script);
                return System.nanoTime() - t0;
            }, "loops " + n, "calls " + n);
            return (t[1] - t[0]) / 1e3 / n;
        }
    }
}
