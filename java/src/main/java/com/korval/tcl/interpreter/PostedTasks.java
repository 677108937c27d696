package com.korval.tcl.interpreter;

import java.util.Arrays;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.locks.StampedLock;
import java.util.function.Consumer;
import java.util.function.IntPredicate;

/**
 * The tasks posted to one interpreter from any thread, waiting for its event loop.
 *
 * <p>Each post takes the next event id, maps it to its task and queues a Tcl event carrying the
 * id; the event's callback {@link #take(int) takes} the task back and runs it. Ids wrap around
 * after 2^32 posts; an id whose task is still waiting is skipped.
 *
 * <p>Every post reads the native record while it holds the lock shared; {@link #shutOff()}
 * holds it exclusively while it stops posting, so the record is never deleted under a post.
 * The tasks left when the interpreter closes are run oldest first ({@link #drain}).
 */
final class PostedTasks {
    // Package-private for the tests, which watch the map and move the ids near the wrap.
    final ConcurrentHashMap<Integer, Runnable> pending = new ConcurrentHashMap<>();
    final AtomicInteger nextId = new AtomicInteger();
    private final StampedLock lock = new StampedLock();
    /** Set under the exclusive lock by shutOff: from then on posts return false. */
    private boolean closed;
    /** Queues the Tcl event of an id; false when that failed. */
    private final IntPredicate queueEvent;

    PostedTasks(IntPredicate queueEvent) {
        this.queueEvent = queueEvent;
    }

    /**
     * Maps the task to a fresh id and queues its event; any thread.
     *
     * @return whether the task will run: false once shut off or when the event was not queued
     */
    boolean post(Runnable task) {
        long stamp = lock.readLock();
        try {
            if (closed) {
                return false;
            }
            int id = nextId.getAndIncrement();
            while (pending.putIfAbsent(id, task) != null) {
                id = nextId.getAndIncrement();
            }
            if (queueEvent.test(id)) {
                return true;
            }
            pending.remove(id);
            return false;
        } finally {
            lock.unlockRead(stamp);
        }
    }

    /** The task of an event's id, now removed; null when it ran already. */
    Runnable take(int id) {
        return pending.remove(id);
    }

    /** Stops posting; waits for the posts in progress to end. */
    void shutOff() {
        long stamp = lock.writeLock();
        try {
            closed = true;
        } finally {
            lock.unlockWrite(stamp);
        }
    }

    /** Gives each task that was posted but not yet taken to run, oldest first. */
    void drain(Consumer<Runnable> run) {
        if (pending.isEmpty()) {
            return;
        }
        int newest = nextId.get();
        Integer[] ids = pending.keySet().toArray(new Integer[0]);
        // Older ids lie further behind the next id, counted around the wrap.
        Arrays.sort(ids, (a, b) -> Integer.compareUnsigned(newest - b, newest - a));
        for (Integer id : ids) {
            Runnable task = pending.remove(id);
            if (task != null) {
                run.accept(task);
            }
        }
    }
}
