package com.korval.tcl.isolation;

import java.io.BufferedInputStream;
import java.io.BufferedOutputStream;
import java.io.DataInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeUnit;

/**
 * One worker process and its three pipes: frames to its standard input, frames from its
 * standard output, and its standard error, of which the last {@value #TAIL} bytes are kept for
 * the report of its death.
 *
 * <p>Frames are written by whichever thread holds the worker's lock ({@link #send}), since a
 * CANCEL may come from any thread; they are read by one thread at a time, the one evaluating.
 */
final class Worker {
    /** How much of the end of its standard error a worker's death report keeps. */
    static final int TAIL = 4096;

    /**
     * The processes of the workers not yet waited for: spares and those of open sandboxes. The
     * JVM's end kills them ({@link #killAll}).
     */
    private static final Set<Process> LIVE = ConcurrentHashMap.newKeySet();

    final WorkerSetup setup;
    private final Process process;
    private final OutputStream to;
    private final DataInputStream from;
    private final ErrorTail errors;

    /** From READY, once {@link #awaitReady} has read it. */
    private boolean wallsComplete;
    private String patchLevel;

    Worker(WorkerSetup setup, Process process) {
        this.setup = setup;
        this.process = process;
        LIVE.add(process);
        to = new BufferedOutputStream(process.getOutputStream(), 8192);
        from = new DataInputStream(new BufferedInputStream(process.getInputStream(), 8192));
        errors = new ErrorTail(process.getErrorStream());
        Thread reader = new Thread(null, errors, "tcl-sandbox-worker-" + process.pid() + "-stderr", 64 * 1024);
        reader.setDaemon(true);
        reader.start();
    }

    long pid() {
        return process.pid();
    }

    boolean isAlive() {
        return process.isAlive();
    }

    /**
     * Reads the worker's READY.
     *
     * @throws IOException when the worker ends or says something else first
     */
    void awaitReady() throws IOException {
        Wire.In ready = read();
        if (ready.type != Wire.READY) {
            throw new Wire.BreachException("frame " + ready.type + " before READY");
        }
        int version = ready.i32();
        wallsComplete = ready.u8() != 0;
        patchLevel = ready.str();
        ready.end();
        if (version != Wire.VERSION) {
            throw new Wire.BreachException("protocol version " + version + ", not " + Wire.VERSION
                    + " (a worker program of another build)");
        }
    }

    boolean wallsComplete() {
        return wallsComplete;
    }

    String patchLevel() {
        return patchLevel;
    }

    /** Writes one frame, whole. */
    synchronized void send(byte[] frame) throws IOException {
        to.write(frame);
        to.flush();
    }

    /** Reads the next frame; only the evaluating thread calls it. */
    Wire.In read() throws IOException {
        return Wire.read(from);
    }

    /** Kills the process at once (SIGKILL); its end is seen by {@link #awaitExit}. */
    void kill() {
        process.destroyForcibly();
    }

    /**
     * Waits for the process to end, killing it when it has not ended in a while (it closed its
     * output but lives on), and for its standard error to be read to its end.
     *
     * @return the exit value as Java gives it: the status, or 128 + the signal
     */
    int awaitExit() {
        boolean interrupted = false;
        int status;
        while (true) {
            try {
                if (!process.waitFor(2, TimeUnit.SECONDS)) {
                    process.destroyForcibly();
                    process.waitFor();
                }
                status = process.exitValue();
                LIVE.remove(process);
                break;
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        errors.awaitEnd(500);
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
        return status;
    }

    /**
     * Kills every worker not yet waited for; run at the JVM's end. The kernel would kill them a
     * moment later all the same (they die with the launcher thread), but until then the
     * readers of their standard error, blocked in the pipes, hold the JVM's exit up by about
     * 300 ms.
     */
    static void killAll() {
        for (Process p : LIVE) {
            p.destroyForcibly();
        }
    }

    /** The end of what the worker wrote to its standard error, as text. */
    String diagnostics() {
        return errors.text();
    }

    /**
     * Ends the worker: its standard input closed (a worker between evaluations exits at that),
     * killed when it has not exited within {@code graceMillis}, and waited for, so that no
     * process is left when this returns.
     */
    void end(long graceMillis) {
        try {
            synchronized (this) {
                to.close();
            }
        } catch (IOException e) {
            // Gone already.
        }
        try {
            if (!process.waitFor(graceMillis, TimeUnit.MILLISECONDS)) {
                process.destroyForcibly();
            }
        } catch (InterruptedException e) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
        }
        awaitExit();
        try {
            from.close();
        } catch (IOException e) {
            // Nothing to keep.
        }
    }

    /** Reads a worker's standard error to its end, keeping the last {@value #TAIL} bytes. */
    private static final class ErrorTail implements Runnable {
        private final InputStream in;
        private final byte[] ring = new byte[TAIL];
        private long written;
        private boolean ended;

        ErrorTail(InputStream in) {
            this.in = in;
        }

        @Override
        public void run() {
            byte[] buffer = new byte[1024];
            try (in) {
                for (int n; (n = in.read(buffer)) > 0; ) {
                    synchronized (this) {
                        for (int i = 0; i < n; i++) {
                            ring[(int) (written++ % TAIL)] = buffer[i];
                        }
                    }
                }
            } catch (IOException e) {
                // The pipe closed under us: what was read is the tail.
            } finally {
                synchronized (this) {
                    ended = true;
                    notifyAll();
                }
            }
        }

        synchronized void awaitEnd(long millis) {
            long until = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(millis);
            boolean interrupted = false;
            while (!ended) {
                long left = until - System.nanoTime();
                if (left <= 0) {
                    break;
                }
                try {
                    TimeUnit.NANOSECONDS.timedWait(this, left);
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
        }

        synchronized String text() {
            int n = (int) Math.min(written, TAIL);
            byte[] tail = new byte[n];
            for (int i = 0; i < n; i++) {
                tail[i] = ring[(int) ((written - n + i) % TAIL)];
            }
            return new String(tail, StandardCharsets.UTF_8).strip();
        }
    }
}
