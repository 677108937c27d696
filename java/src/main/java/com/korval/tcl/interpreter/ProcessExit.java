package com.korval.tcl.interpreter;

/**
 * The end of the JVM by Tcl's own {@code exit} (an interpreter with
 * {@link InterpreterOptions#allowExit(boolean)}): the native library calls {@link #endProcess}
 * on the thread that exits, in place of {@link System#exit(int)}.
 *
 * <p>{@link System#exit(int)} waits for the shutdown hooks, on the exiting thread; a hook that
 * waits for Tcl work which that thread, or a thread waiting for it, would have to do waits for
 * ever, and the JVM with it, deaf to SIGTERM. So a watchdog halts the JVM with the status once
 * the hooks have had their grace time, and {@link TclThread#close()} does not wait for a thread
 * that is inside the exit, nor, from a shutdown hook, longer than half the grace time.
 */
final class ProcessExit {
    /** The thread inside {@link #endProcess}, once one is. */
    private static volatile Thread exiting;

    private ProcessExit() {}

    /** Ends the JVM with the status: System.exit, with a halt after the grace time. */
    @SuppressWarnings("unused")     // called by the native library
    private static void endProcess(int status) {
        exiting = Thread.currentThread();
        long grace = graceMillis();
        Thread watchdog = new Thread(() -> {
            try {
                Thread.sleep(grace);
            } catch (InterruptedException e) {
                // halts at once
            }
            Runtime.getRuntime().halt(status);
        }, "tcl-exit-grace");
        watchdog.setDaemon(true);
        watchdog.start();
        System.exit(status);
    }

    /** Whether the thread is inside an exit that ends the JVM, where it stays. */
    static boolean isExiting(Thread thread) {
        return thread == exiting;
    }

    /**
     * A thread never registered as a hook, whose removal tells whether the JVM is ending. (No
     * lambda: a JVM's first costs its start-up milliseconds, and every interpreter's set-up
     * loads this class.)
     */
    private static final Thread NO_HOOK = new Thread("tcl-no-hook");

    /** Whether the JVM is running its shutdown hooks. */
    static boolean shuttingDown() {
        try {
            Runtime.getRuntime().removeShutdownHook(NO_HOOK);
            return false;
        } catch (IllegalStateException e) {
            return true;
        }
    }

    /**
     * Waits for the thread to end, at most half the hooks' grace time: a hook that closes a
     * TclThread held up by the JVM's end goes on, in time, to the rest of its work.
     */
    static void joinForGrace(Thread thread) {
        long end = System.nanoTime() + graceMillis() * 1_000_000 / 2;
        boolean interrupted = false;
        long left;
        while (thread.isAlive() && (left = end - System.nanoTime()) > 0) {
            try {
                thread.join(Math.max(1, left / 1_000_000));
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
    }

    /** The hooks' grace time: the system property's, when it is a number of milliseconds. */
    static long graceMillis() {
        String value = System.getProperty(InterpreterOptions.EXIT_GRACE_PROPERTY);
        if (value != null) {
            try {
                return Math.max(0, Long.parseLong(value.strip()));
            } catch (NumberFormatException e) {
                // the default
            }
        }
        return InterpreterOptions.EXIT_GRACE_DEFAULT_MILLIS;
    }
}
