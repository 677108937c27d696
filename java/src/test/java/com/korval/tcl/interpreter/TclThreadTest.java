package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class TclThreadTest {
    private static <T> T get(CompletableFuture<T> f) throws Exception {
        return f.get(20, TimeUnit.SECONDS);
    }

    @Test
    void javaWorkRunsWhileAScriptWaitsInVwaitAndAfterTimersFire() throws Exception {
        try (TclThread tcl = TclThread.start()) {
            get(tcl.eval("set ::log {}; after 50 {lappend ::log timer1}"));
            CompletableFuture<TclResult> waiting = tcl.eval("vwait ::go; lappend ::log vwait-done");
            // The vwait services the posted work: Java work and Tcl timers interleave.
            get(tcl.submit(t -> t.eval("after 50 {lappend ::log timer2; set ::go 1}; lappend ::log java")));
            TclResult r = get(waiting);
            assertTrue(r.isOk(), r.result());
            List<String> log = new ArrayList<>(List.of(get(tcl.eval("set ::log")).result().split(" ")));
            assertTrue(log.indexOf("timer1") >= 0 && log.indexOf("timer1") < log.indexOf("timer2"),
                    log.toString());
            log.remove("timer1");
            assertEquals(List.of("java", "timer2", "vwait-done"), log);
            Thread loop = get(tcl.submit(t -> Thread.currentThread()));
            assertNotSame(Thread.currentThread(), loop);
        }
    }

    @Test
    void workFromManyThreadsRunsInEachThreadsOrder() throws Exception {
        try (TclThread tcl = TclThread.start()) {
            List<Thread> threads = new ArrayList<>();
            List<CompletableFuture<TclResult>> last = new ArrayList<>();
            for (int p = 0; p < 4; p++) {
                int producer = p;
                CompletableFuture<TclResult> mine = new CompletableFuture<>();
                last.add(mine);
                Thread t = new Thread(() -> {
                    CompletableFuture<TclResult> f = null;
                    for (int i = 0; i < 500; i++) {
                        f = tcl.eval("lappend ::seen" + producer + " " + i);
                    }
                    f.whenComplete((r, e) -> mine.complete(r));
                });
                threads.add(t);
                t.start();
            }
            for (Thread t : threads) {
                t.join();
            }
            for (int p = 0; p < 4; p++) {
                get(last.get(p));
                TclResult r = get(tcl.eval("set n 0; foreach x $::seen" + p
                        + " { if {$x != $n} { error \"$x at $n\" }; incr n }; set n"));
                assertEquals("500", r.result(), r.result());
            }
        }
    }

    @Test
    void failingWorkFailsItsFutureOnlyAndTheWrapperCannotBeClosedFromInside() throws Exception {
        try (TclThread tcl = TclThread.start()) {
            CompletableFuture<Object> bad = tcl.submit(t -> {
                throw new IllegalArgumentException("bad work");
            });
            ExecutionException e = assertThrows(ExecutionException.class, () -> get(bad));
            assertEquals("bad work", e.getCause().getMessage());
            CompletableFuture<Object> closing = tcl.submit(t -> {
                t.close();
                return null;
            });
            e = assertThrows(ExecutionException.class, () -> get(closing));
            assertTrue(e.getCause() instanceof IllegalStateException, String.valueOf(e.getCause()));
            assertEquals("3", get(tcl.eval("expr {1 + 2}")).result());
        }
    }

    @Test
    void closeFinishesPendingWorkAndLeavesNoThreadOrInterpreter() throws Exception {
        TclThread tcl = TclThread.start();
        Thread loop = get(tcl.submit(t -> Thread.currentThread()));
        NativeTclWrapper wrapper = get(tcl.submit(t -> t));
        get(tcl.eval("after 100000 {set never 1}"));
        List<CompletableFuture<TclResult>> pending = new ArrayList<>();
        for (int i = 0; i < 2000; i++) {
            pending.add(tcl.eval("incr ::count"));
        }
        tcl.close();
        for (int i = 0; i < pending.size(); i++) {
            CompletableFuture<TclResult> f = pending.get(i);
            assertTrue(f.isDone(), "future " + i + " left pending");
            assertEquals(String.valueOf(i + 1), f.get().result());
        }
        assertFalse(loop.isAlive());
        assertTrue(wrapper.isClosed());
        assertTrue(tcl.isClosed());
        CompletableFuture<TclResult> late = tcl.eval("set x 1");
        ExecutionException e = assertThrows(ExecutionException.class, () -> get(late));
        assertTrue(e.getCause() instanceof IllegalStateException);
        tcl.close();
    }

    @Test
    void closeFromWorkOnTheThreadItselfEndsTheThreadAfterThatWork() throws Exception {
        TclThread tcl = TclThread.start();
        Thread loop = get(tcl.submit(t -> Thread.currentThread()));
        assertEquals("closing", get(tcl.submit(t -> {
            tcl.close();
            return "closing";
        })));
        loop.join(20_000);
        assertFalse(loop.isAlive());
        assertThrows(ExecutionException.class, () -> get(tcl.eval("set x 1")));
    }

    /** Two fronts one after the other, each on a fresh thread, each fully working. */
    @Test
    void frontsOneAfterTheOtherEachWork() throws Exception {
        for (int i = 0; i < 2; i++) {
            try (TclThread tcl = TclThread.start()) {
                assertEquals("1", get(tcl.eval("after 20 {set ::x 1}; vwait ::x; set ::x")).result());
                Thread other = new Thread(() -> tcl.submit(t -> t.eval("set ::y 2")).join());
                other.start();
                other.join(20_000);
                assertEquals("2", get(tcl.eval("set ::y")).result());
            }
        }
    }

    @Test
    void aFailedStartThrowsTheInterpretersError(@TempDir Path empty) {
        IllegalStateException e = assertThrows(IllegalStateException.class,
                () -> TclThread.start(new InterpreterOptions().scriptLibrary(empty)));
        assertTrue(e.getMessage().contains("init.tcl"), e.getMessage());
    }
}
