package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Map;
import org.junit.jupiter.api.Test;

/** Millions of posts: the id map does not grow, and ids wrapping around lose nothing. */
class PostStressTest {
    private static Map<Integer, Runnable> pending(NativeTclWrapper tcl) {
        return tcl.postedTasks().pending;
    }

    private static void setNextId(NativeTclWrapper tcl, int id) {
        tcl.postedTasks().nextId.set(id);
    }

    @Test
    void threeMillionPostsFromAnotherThreadLeaveNoMapping() throws Exception {
        final int posts = 3_000_000;
        try (NativeTclWrapper tcl = new NativeTclWrapper()) {
            setNextId(tcl, Integer.MAX_VALUE - posts / 2);   // ids wrap half way
            int[] ran = new int[1];
            int[] largest = new int[1];
            Runnable task = () -> ran[0]++;
            Thread producer = new Thread(() -> {
                for (int i = 0; i < posts; i++) {
                    assertTrue(tcl.post(task));
                    if (i % 4096 == 0) {
                        Thread.yield();
                    }
                }
            });
            producer.start();
            Map<Integer, Runnable> pending = pending(tcl);
            long deadline = System.nanoTime() + 600_000_000_000L;
            while (ran[0] < posts) {
                assertTrue(System.nanoTime() < deadline, "only " + ran[0] + " ran");
                tcl.doOneEvent(1000);
                if ((ran[0] & 0xffff) == 0) {
                    largest[0] = Math.max(largest[0], pending.size());
                }
            }
            producer.join();
            assertEquals(posts, ran[0]);
            assertTrue(pending.isEmpty(), pending.size() + " mappings left");
            System.out.println("largest backlog seen: " + largest[0]);
        }
    }

    /** Leftovers that close runs come oldest first, also when their ids wrapped around. */
    @Test
    void closeRunsLeftoverTasksOldestFirstAcrossTheWrap() throws Exception {
        NativeTclWrapper tcl = new NativeTclWrapper();
        setNextId(tcl, -3);   // unsigned: just below the wrap
        StringBuilder order = new StringBuilder();
        for (int i = 0; i < 6; i++) {
            int n = i;
            assertTrue(tcl.post(() -> order.append(n)));
        }
        tcl.close();
        assertEquals("012345", order.toString());
    }
}
