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

    // A subclass, not withInitial(Standard::new): every wrapper's creation passes here, and a
    // JVM's first lambdas cost milliseconds of its start-up.
    private static final ThreadLocal<Standard> STANDARD = new ThreadLocal<>() {
        @Override
        protected Standard initialValue() {
            return new Standard();
        }
    };
    private static final Map<Integer, Consumer<String>> NAMED = new ConcurrentHashMap<>();
    private static final AtomicInteger NEXT_ID = new AtomicInteger(4);

    private OutputHandlers() {}

    /** The calling thread's standard-channel state. */
    static Standard standard() {
        return STANDARD.get();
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
            Standard s = STANDARD.get();
            handler = channelId == STDOUT_ID ? s.out : s.err;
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
            Standard s = STANDARD.get();
            if (channelId == STDOUT_ID) {
                handler = s.out;
                s.out = null;
            } else {
                handler = s.err;
                s.err = null;
            }
        }
        if (handler instanceof LineOutput) {
            ((LineOutput) handler).channelClosed();
        }
    }
}
