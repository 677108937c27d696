package com.korval.tcl.internal;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;

/**
 * Keeps Tcl interpreters off virtual threads.
 *
 * <p>A Tcl interpreter belongs to the OS thread that made it: Tcl keeps its per-thread data,
 * event queue and notifier in that thread. A virtual thread (JDK 21 and later) runs on carrier
 * OS threads and may move to another carrier at any blocking point, so an interpreter made on a
 * virtual thread would be used from several OS threads, which corrupts Tcl's memory. Wrappers and
 * parser interpreters therefore refuse virtual threads; a {@link com.korval.tcl.interpreter.TclThread} is the way for them
 * to use Tcl, as any thread may submit work to it.
 *
 * <p>The library is compiled for Java 17, which has no virtual threads; {@code Thread.isVirtual}
 * is found at run time.
 */
public final class VirtualThreads {
    /** {@code Thread.isVirtual()}, or null on a JDK without virtual threads. */
    private static final MethodHandle IS_VIRTUAL = findIsVirtual();

    private VirtualThreads() {}

    private static MethodHandle findIsVirtual() {
        if (Runtime.version().feature() < 21) {
            return null;            // no virtual threads; and no method-handle set-up at start-up
        }
        try {
            return MethodHandles.publicLookup().findVirtual(Thread.class, "isVirtual",
                    MethodType.methodType(boolean.class));
        } catch (NoSuchMethodException | IllegalAccessException e) {
            return null;
        }
    }

    /**
     * Tells a virtual thread from a platform one.
     *
     * @param thread the thread
     * @return whether it is a virtual thread; always false before JDK 21
     */
    public static boolean isVirtual(Thread thread) {
        if (IS_VIRTUAL == null) {
            return false;
        }
        try {
            return (boolean) IS_VIRTUAL.invokeExact(thread);
        } catch (RuntimeException | Error e) {
            throw e;
        } catch (Throwable t) {
            throw new IllegalStateException("Thread.isVirtual failed", t);
        }
    }

    /**
     * Throws when the calling thread is a virtual thread.
     *
     * @param action what was refused, as in "cannot create a NativeTclWrapper"
     * @throws IllegalStateException saying why and what to use instead
     */
    public static void requirePlatformThread(String action) {
        Thread current = Thread.currentThread();
        if (isVirtual(current)) {
            throw refusal(action, current);
        }
    }

    /**
     * The exception that refuses an action on a virtual thread.
     *
     * @param action what was refused, as in "use a NativeTclWrapper"
     * @param thread the virtual thread
     * @return the exception, saying why and what to use instead
     */
    public static IllegalStateException refusal(String action, Thread thread) {
        return new IllegalStateException("cannot " + action + " on virtual thread " + thread
                + ": a Tcl interpreter belongs to the OS thread that made it, and a virtual thread"
                + " moves between carrier threads. Use a TclThread (TclThread.start(), then"
                + " submit or eval), which any thread may use, virtual threads included, or a"
                + " platform thread");
    }
}
