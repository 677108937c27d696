package com.korval.tcl.isolation;

import java.io.File;
import java.io.IOException;
import java.util.ArrayDeque;
import java.util.Deque;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.ScheduledThreadPoolExecutor;

/**
 * Starts every worker, from one long-lived daemon thread ("tcl-sandbox-launcher"): a worker
 * asks the kernel to kill it when the thread that started it ends ({@code PR_SET_PDEATHSIG}
 * is bound to that thread, not to the process), so workers started by an application's
 * short-lived threads would die with them. The thread lives as long as the JVM, whose end
 * therefore kills every worker.
 *
 * <p>Keeps a pool of fresh workers (two, or the number in the system property
 * {@value #SPARES_PROPERTY}) of the default setup (the default memory limit
 * and walls, in the JVM's locale), started ahead and refilled after each take, so that a new
 * sandbox does not wait for a process to start. A spare serves one sandbox only; sandboxes of
 * another setup start their own.
 */
final class Launcher {
    /**
     * System property giving how many spares are kept ready (default 2). A program that makes
     * one sandbox and ends, such as the shell, sets 0: spares it never uses would cost their
     * starts.
     */
    static final String SPARES_PROPERTY = "korval.tcl.sandboxSpares";

    /** How many spares of the default options are kept ready: 0 to 16. */
    static final int SPARES = Math.max(0, Math.min(16, Integer.getInteger(SPARES_PROPERTY, 2)));

    private static final System.Logger LOG = System.getLogger("com.korval.tcl.isolation");

    private static final BlockingQueue<Runnable> TASKS = new LinkedBlockingQueue<>();

    /** The spares, newest last; and how many are being started. Guarded by SPARE_LOCK. */
    private static final Deque<Worker> SPARE = new ArrayDeque<>();
    private static final Object SPARE_LOCK = new Object();
    private static int starting;

    /** Deadlines and kills of the evaluations (one daemon thread, "tcl-sandbox-timer"). */
    static final ScheduledExecutorService TIMER = timer();

    static {
        Thread launcher = new Thread(Launcher::serve, "tcl-sandbox-launcher");
        launcher.setDaemon(true);
        launcher.start();
        Runtime.getRuntime().addShutdownHook(new Thread(Worker::killAll, "tcl-sandbox-exit"));
    }

    private Launcher() {}

    private static ScheduledThreadPoolExecutor timer() {
        ScheduledThreadPoolExecutor timer = new ScheduledThreadPoolExecutor(1, task -> {
            Thread t = new Thread(task, "tcl-sandbox-timer");
            t.setDaemon(true);
            return t;
        });
        timer.setRemoveOnCancelPolicy(true);
        return timer;
    }

    /** The launcher thread's loop: runs what it is given, forever. */
    private static void serve() {
        while (true) {
            try {
                TASKS.take().run();
            } catch (InterruptedException e) {
                // Nothing interrupts it on purpose; it goes on serving.
            } catch (RuntimeException | Error e) {
                LOG.log(System.Logger.Level.WARNING, "the sandbox launcher's task failed", e);
            }
        }
    }

    /**
     * A worker of the given setup that no sandbox has used: a spare when the setup is the
     * pool's, else one started now. Its READY is still to be read.
     *
     * @throws IOException when the process cannot be started
     * @throws IllegalStateException when the worker program or Tcl's script library is not there
     */
    static Worker take(WorkerSetup setup) throws IOException {
        if (setup.equals(WorkerSetup.pooled())) {
            Worker spare = null;
            synchronized (SPARE_LOCK) {
                while (spare == null && !SPARE.isEmpty()) {
                    Worker w = SPARE.pollFirst();
                    if (w.setup.equals(setup) && w.isAlive()) {
                        spare = w;
                    } else {
                        TASKS.add(() -> w.end(0));      // a spare of another locale, or dead
                    }
                }
            }
            refill(setup);
            if (spare != null) {
                return spare;
            }
        }
        return start(setup);
    }

    /** Starts a worker on the launcher thread and waits for the process. */
    private static Worker start(WorkerSetup setup) throws IOException {
        List<String> command = setup.command();
        CompletableFuture<Process> started = new CompletableFuture<>();
        TASKS.add(() -> {
            try {
                started.complete(processBuilder(command).start());
            } catch (IOException | RuntimeException e) {
                started.completeExceptionally(e);
            }
        });
        boolean interrupted = false;
        try {
            while (true) {
                try {
                    return new Worker(setup, started.get());
                } catch (InterruptedException e) {
                    interrupted = true;     // the process may be on its way: take it all the same
                } catch (ExecutionException e) {
                    Throwable cause = e.getCause();
                    if (cause instanceof IOException) {
                        throw new IOException(cause.getMessage(), cause);
                    }
                    throw (RuntimeException) cause;
                }
            }
        } finally {
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
        }
    }

    /** Has the launcher thread start spares of the pool's setup until there are enough. */
    private static void refill(WorkerSetup setup) {
        synchronized (SPARE_LOCK) {
            while (SPARE.size() + starting < SPARES) {
                starting++;
                TASKS.add(() -> startSpare(setup));
            }
        }
    }

    /** On the launcher thread: starts one spare (a failure shows when a sandbox starts its own). */
    private static void startSpare(WorkerSetup setup) {
        Worker spare = null;
        try {
            spare = new Worker(setup, processBuilder(setup.command()).start());
        } catch (IOException | RuntimeException e) {
            LOG.log(System.Logger.Level.DEBUG, "no spare sandbox worker started", e);
        } finally {
            synchronized (SPARE_LOCK) {
                starting--;
                if (spare != null) {
                    SPARE.addLast(spare);
                }
            }
        }
    }

    /** The worker's process: an empty environment, its standard streams all pipes. */
    private static ProcessBuilder processBuilder(List<String> command) {
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().clear();
        builder.directory(new File("/"));
        return builder;
    }
}
