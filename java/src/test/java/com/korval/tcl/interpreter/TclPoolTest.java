package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The pool: what a request leaves is gone for the next one, its time limit stops it, members
 * that exit, run past the limit, hang or are spent are replaced, virtual threads are served by
 * TclThreads (see {@link TclPoolVirtualThreadTest}), and closing closes each member on its own
 * thread. The build runs this class on JDK 17 and on the newest JDK.
 */
class TclPoolTest {
    private static final Duration LIMIT = Duration.ofSeconds(5);

    /**
     * What a request may leave behind, and a probe, run as the next request, that answers 0
     * once it is gone; the last rows remove something that was there as they add.
     */
    static Stream<Arguments> leftovers() {
        return Stream.of(
                Arguments.of("global", "set ::g 1", "info exists ::g"),
                Arguments.of("array", "array set ::a {k v}", "info exists ::a"),
                Arguments.of("global of a procedure", "proc p {} {global q; set q 1}; p",
                        "info exists ::q"),
                Arguments.of("procedure", "proc p {} {}", "llength [info commands ::p]"),
                Arguments.of("alias", "interp alias {} al {} set", "llength [info commands ::al]"),
                Arguments.of("child interpreter", "interp create kid", "interp exists kid"),
                Arguments.of("object", "oo::object create obj", "llength [info commands ::obj]"),
                Arguments.of("namespace", "namespace eval ::n {variable v 1}", "namespace exists ::n"),
                Arguments.of("timer", "after 100000 {set ::late 1}", "llength [after info]"),
                Arguments.of("idle handler", "after idle {set ::late 1}", "llength [after info]"),
                Arguments.of("channel", "open /dev/null", "expr {[llength [chan names]] - 3}"),
                Arguments.of("channel made in Tcl, its close handler making a global",
                        "proc ::h {cmd args} {if {$cmd eq {finalize}} {set ::closed 1};"
                        + " if {$cmd eq {initialize}} {return {initialize finalize watch write}}};"
                        + " chan create write ::h",
                        "expr {[llength [chan names]] - 3 + [info exists ::closed]}"),
                Arguments.of("delete trace making a global", "proc ::p {} {};"
                        + " trace add command ::p delete {apply {args {set ::made 1}}}",
                        "info exists ::made"),
                Arguments.of("namespace with a procedure and a variable",
                        "namespace eval ::n {variable v 1; proc q {} {}}; proc ::top {} {}",
                        "expr {[namespace exists ::n] + [llength [info commands ::top]]}"),
                Arguments.of("many globals", "for {set i 0} {$i < 100} {incr i} {set ::v$i $i}",
                        "llength [info globals v*]"),
                Arguments.of("removal, then a global", "unset ::tcl_pkgPath; set ::sneaky 1",
                        "info exists ::sneaky"),
                Arguments.of("rename, then a procedure", "rename ::pwd ::pwd2; proc sneaky {} {}",
                        "llength [info commands ::sneaky*]"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("leftovers")
    void theNextRequestSeesNothingOfWhatARequestMade(String what, String request, String probe) {
        try (TclPool pool = new TclPool(LIMIT)) {
            NativeTclWrapper first = pool.run(tcl -> tcl);
            assertTrue(pool.eval(request).isOk(), what);
            assertEquals("0", pool.eval(probe).result(), what);
            assertSame(first, pool.run(tcl -> tcl), what + ": the same interpreter, reset");
        }
    }

    @Test
    void aPackageARequestLoadedLoadsAgainForTheNext() {
        try (TclPool pool = new TclPool(LIMIT)) {
            for (int i = 0; i < 3; i++) {
                assertEquals("hello", pool.eval("package require msgcat; msgcat::mc hello").result());
                assertEquals("0", pool.eval("namespace exists ::msgcat").result());
            }
        }
    }

    @Test
    void aRequestPastTheLimitIsStoppedAndItsMemberReplaced() {
        try (TclPool pool = new TclPool(new InterpreterOptions(), Duration.ofMillis(200), 100, 1)) {
            NativeTclWrapper before = pool.run(tcl -> tcl);
            long t0 = System.nanoTime();
            TclLimitException e = assertThrows(TclLimitException.class,
                    () -> pool.eval("catch {while 1 {}}"));
            long millis = (System.nanoTime() - t0) / 1_000_000;
            assertEquals(TclLimitException.Limit.TIME, e.limit());
            assertTrue(millis >= 150 && millis < 5_000, millis + " ms");
            assertTrue(before.isClosed());
            assertEquals("2", pool.eval("expr {1 + 1}").result());
            assertNotSame(before, pool.run(tcl -> tcl));
        }
    }

    @Test
    void membersThatExitOrAreSpentAreReplaced() {
        try (TclPool pool = new TclPool(new InterpreterOptions().allowExit(false), LIMIT, 3, 1)) {
            NativeTclWrapper first = pool.run(tcl -> tcl);
            assertThrows(TclExitException.class, () -> pool.eval("exit 3"));
            assertTrue(first.isClosed());
            NativeTclWrapper second = pool.run(tcl -> tcl);
            assertEquals("ok", pool.eval("set x ok").result());
            assertSame(second, pool.run(tcl -> tcl));         // its third request
            assertNotSame(second, pool.run(tcl -> tcl));      // spent
            assertTrue(second.isClosed());
        }
    }

    @Test
    void workKeepsItsResultAndErrorsAndTheMemberStays() {
        try (TclPool pool = new TclPool(LIMIT)) {
            NativeTclWrapper first = pool.run(tcl -> tcl);
            TclResult error = pool.eval("error boom");
            assertEquals(NativeTclWrapper.TCL_ERROR, error.code());
            assertEquals("boom", error.result());
            String r = pool.run(tcl -> {
                tcl.setVar("name", "world");
                tcl.registerCommand("greet", words -> "hello " + words[1]);
                return tcl.evalOrThrow("greet $name").result();
            });
            assertEquals("hello world", r);
            assertEquals("0 0", pool.eval("list [info exists name] [llength [info commands greet]]").result());
            IllegalArgumentException thrown = assertThrows(IllegalArgumentException.class,
                    () -> pool.run(tcl -> {
                        throw new IllegalArgumentException("from the work");
                    }));
            assertEquals("from the work", thrown.getMessage());
            assertThrows(IllegalStateException.class, () -> pool.run(tcl -> pool.eval("set x 1")));
            assertSame(first, pool.run(tcl -> tcl));
        }
    }

    @Test
    void requestThreadsKeepTheirOwnInterpreters() throws Exception {
        try (TclPool pool = new TclPool(LIMIT)) {
            List<CompletableFuture<String>> outcomes = new ArrayList<>();
            List<Thread> threads = new ArrayList<>();
            for (int t = 0; t < 8; t++) {
                CompletableFuture<String> outcome = new CompletableFuture<>();
                outcomes.add(outcome);
                int id = t;
                Thread thread = new Thread(() -> {
                    try {
                        NativeTclWrapper own = pool.run(tcl -> tcl);
                        for (int i = 0; i < 2000; i++) {
                            String seen = pool.eval("set before [info exists ::mine]; set ::mine " + id
                                    + "; set before").result();
                            if (!seen.equals("0") || pool.run(tcl -> tcl) != own) {
                                throw new AssertionError("request " + i + " of thread " + id);
                            }
                        }
                        outcome.complete("ok");
                    } catch (Throwable e) {
                        outcome.completeExceptionally(e);
                    }
                });
                threads.add(thread);
                thread.start();
            }
            for (CompletableFuture<String> outcome : outcomes) {
                assertEquals("ok", outcome.get(60, TimeUnit.SECONDS));
            }
            for (Thread thread : threads) {
                thread.join();
            }
        }
    }

    @Test
    void closeClosesEachMemberOnItsOwnThread() throws Exception {
        TclPool pool = new TclPool(LIMIT);
        NativeTclWrapper mine = pool.run(tcl -> tcl);
        AtomicReference<NativeTclWrapper> ended = new AtomicReference<>();
        Thread gone = new Thread(() -> ended.set(pool.run(tcl -> tcl)));
        gone.start();
        gone.join();
        assertTrue(ended.get().isClosed(), "closed by its thread's end");

        CountDownLatch served = new CountDownLatch(1);
        CountDownLatch closed = new CountDownLatch(1);
        CompletableFuture<String> later = new CompletableFuture<>();
        Thread waiting = new Thread(() -> {
            NativeTclWrapper own = pool.run(tcl -> tcl);
            served.countDown();
            try {
                closed.await();
                IllegalStateException e = assertThrows(IllegalStateException.class,
                        () -> pool.eval("set x 1"));
                later.complete(own.isClosed() + " " + e.getMessage());
            } catch (Throwable e) {
                later.completeExceptionally(e);
            }
        });
        waiting.start();
        served.await();
        pool.close();
        assertTrue(mine.isClosed(), "the calling thread's member");
        closed.countDown();
        assertEquals("true the pool is closed", later.get(60, TimeUnit.SECONDS));
        waiting.join();
        pool.close();                                   // quiet
        assertThrows(IllegalStateException.class, () -> pool.eval("set x 1"));
    }

    @Test
    void argumentsAreChecked() {
        InterpreterOptions o = new InterpreterOptions();
        Duration d = Duration.ofSeconds(1);
        assertThrows(NullPointerException.class, () -> new TclPool(null));
        assertThrows(NullPointerException.class, () -> new TclPool(null, d, 1, 1));
        assertThrows(IllegalArgumentException.class, () -> new TclPool(Duration.ZERO));
        assertThrows(IllegalArgumentException.class, () -> new TclPool(o, d, 0, 1));
        assertThrows(IllegalArgumentException.class, () -> new TclPool(o, d, 1, 0));
        try (TclPool pool = new TclPool(d)) {
            assertThrows(NullPointerException.class, () -> pool.eval(null));
            assertThrows(NullPointerException.class, () -> pool.run(null));
        }
    }
}
