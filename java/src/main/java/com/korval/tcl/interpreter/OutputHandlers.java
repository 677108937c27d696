package com.korval.tcl.interpreter;

import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Consumer;

/**
 * Where {@code printOutput} sends a channel's text. Named channels have ids from 4 up, unique in
 * the process, each with its own handler. Tcl's standard output and error belong to a thread,
 * not to an interpreter, so ids 2 (stdout) and 3 and below (stderr) go to the handler that the
 * calling thread's latest redirection chose.
 *
 * <p>The native library decides how long a channel lives (for the standard channels, see its
 * {@code std_channels.cpp}): when a channel closes, it calls {@code channelClosed(id)}, and
 * the channel's handler is let go here (a {@link LineOutput} is told, so that it can deliver its
 * last partial line). Nothing on this side counts interpreters.
 */
final class OutputHandlers {
    static final int STDOUT_ID = 2;
    static final int STDERR_ID = 3;

    /** The standard-channel handlers of one thread; null where no channel of ours serves. */
    static final class Standard {
        Consumer<String> out;
        Consumer<String> err;
    }

    /**
     * The calling thread's handlers, for the usual look-up. A thread that ends with a wrapper
     * open has its channels closed by the native library as it ends, after the JVM has let go of
     * its thread-locals: {@link #ENDING} then still has them.
     */
    private static final ThreadLocal<Standard> STANDARD = new ThreadLocal<>();
    /**
     * The same handlers by thread, while the thread has any; an entry goes when the thread's last
     * standard channel of ours closes.
     */
    private static final Map<Thread, Standard> ENDING = new ConcurrentHashMap<>();
    private static final Map<Integer, Consumer<String>> NAMED = new ConcurrentHashMap<>();
    private static final AtomicInteger NEXT_ID = new AtomicInteger(4);

    private OutputHandlers() {}

    /** The calling thread's standard-channel state, made on first need. */
    static Standard standard() {
        Standard s = existing();
        if (s == null) {
            s = new Standard();
            STANDARD.set(s);
            ENDING.put(Thread.currentThread(), s);
        }
        return s;
    }

    /** Forgets the calling thread's standard-channel state when it holds no handler. */
    static void forgetIfUnused() {
        Standard s = existing();
        if (s != null && s.out == null && s.err == null) {
            STANDARD.remove();
            ENDING.remove(Thread.currentThread());
        }
    }

    /** The calling thread's standard-channel state, or null when it has none. */
    private static Standard existing() {
        Standard s = STANDARD.get();
        if (s == null) {
            s = ENDING.get(Thread.currentThread());
        }
        return s;
    }

    /** Gives a handler a new channel id of its own. */
    static int register(Consumer<String> handler) {
        int id = NEXT_ID.getAndIncrement();
        if (id < 4) {
            throw new IllegalStateException("channel ids exhausted");
        }
        NAMED.put(id, handler);
        return id;
    }

    static void unregister(int id) {
        NAMED.remove(id);
    }

    /** Sends one piece of a channel's text to its handler, if it still has one. */
    static void deliver(int channelId, String text) {
        Consumer<String> handler;
        if (channelId >= 4) {
            handler = NAMED.get(channelId);
        } else {
            Standard s = existing();
            handler = s == null ? null : channelId == STDOUT_ID ? s.out : s.err;
        }
        if (handler != null) {
            handler.accept(text);
        }
    }

    /** Lets a closed channel's handler go; a {@link LineOutput} delivers its last line first. */
    static void closed(int channelId) {
        Consumer<String> handler;
        if (channelId >= 4) {
            handler = NAMED.remove(channelId);
        } else {
            Standard s = existing();
            if (s == null) {
                return;
            }
            if (channelId == STDOUT_ID) {
                handler = s.out;
                s.out = null;
            } else {
                handler = s.err;
                s.err = null;
            }
            forgetIfUnused();
        }
        if (handler instanceof LineOutput) {
            ((LineOutput) handler).channelClosed();
        }
    }
}
