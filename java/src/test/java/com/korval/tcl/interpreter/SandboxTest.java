package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class SandboxTest extends WithInterpreter {
    private static final String SPIN = "while 1 {}";
    private static final String SPIN_CAUGHT = "while 1 {catch {while 1 {}}}";
    private static final List<String> RUNAWAYS = List.of(SPIN, SPIN_CAUGHT,
            "while 1 {try {while 1 {}} on error {} {} finally {}}",
            "while 1 {catch {vwait forever}}",
            "while 1 {catch {after 100000}}",
            "proc bomb {} {catch bomb; catch bomb}; while 1 {catch bomb}");

    private Sandbox box;

    @BeforeEach
    void createSandbox() {
        box = new Sandbox(tcl);
    }

    @AfterEach
    void closeSandbox() {
        box.close();
    }

    /** The host and the sandbox both still work as before. */
    private void assertBothUsable() {
        assertEquals("3", box.evalOrThrow("expr {1 + 2}").result());
        assertEquals("4", tcl.evalOrThrow("expr {2 + 2}").result());
    }

    @Test
    void runsScriptsAndKeepsTheirStateButNotTheHosts() {
        tcl.evalOrThrow("set secret 42; proc hostOnly {} {}");
        box.evalOrThrow("proc twice {x} {expr {2 * $x}}; set n 5");
        assertEquals("10", box.evalOrThrow("twice $n").result());
        TclResult r = box.eval("set secret");
        assertTrue(r.isError(), r.result());
        assertTrue(box.eval("hostOnly").isError());
        assertEquals("1", box.evalOrThrow("info cmdcount; expr 1").result());
    }

    /**
     * A reused sandbox leaves nothing in the host's event loop: no timer, idle handler or
     * background error after its evaluations, whatever they ended with (an error, a timer the
     * script left, a time limit, a cancel of a finished one).
     */
    @Test
    void evaluationsLeaveNoEventsInTheHost() {
        Limits timed = Limits.none().time(Duration.ofSeconds(5));
        for (int i = 0; i < 2000; i++) {
            box.eval("set x " + i);
            box.eval("error no");
            box.eval("after 1 {set y 1}; after idle {set z 1}");
            box.eval("incr x", timed);
            box.cancel();
        }
        assertFalse(tcl.doOneEvent(0), "an event was left in the host's loop");
        assertEquals("", tcl.evalOrThrow("after info").result());
        assertEquals("2000", box.evalOrThrow("set x").result());
        assertFalse(tcl.doOneEvent(0));
    }

    /** An error describes the script alone: no frame of the host's, and the script's line. */
    @Test
    void errorsDescribeTheScriptOnly() {
        TclResult r = box.eval("proc p {} {error boom}\n\np", Limits.none().resultLength(1000));
        assertTrue(r.isError());
        assertEquals("boom", r.result());
        assertEquals("boom\n    while executing\n\"error boom\"\n    (procedure \"p\" line 1)\n"
                + "    invoked from within\n\"p\"", r.errorInfo());
        assertEquals(-1, r.errorLine());
        assertEquals("INNER {returnImm boom {}} CALL p", r.returnOptions().get("-errorstack"));
        r = box.eval("return -code error -errorcode {MY CODE} -mine 7 bad");
        assertEquals("MY CODE", r.errorCode());
        assertEquals("7", r.returnOptions().get("-mine"));
        assertEquals(NativeTclWrapper.TCL_BREAK, box.eval("break").code());
    }

    /** The roads out of a safe interpreter, and those this library closes on top. */
    @ParameterizedTest
    @ValueSource(strings = {"open /etc/passwd", "exec true", "socket localhost 22", "file exists /",
        "load libfoo.so", "source /etc/passwd", "exit 3", "java new java.lang.Object",
        "glob /*", "cd /", "set ::env(HOME)", "puts hi", "interp create x",
        "interp invokehidden {} exit", "interp create x; interp invokehidden x exit",
        "hostOnly", "korval_after info", "korval_cmdcount",
        "::korval::sandbox::run [lindex [interp list] 0] {exit 3} {} {}"})
    void eachRoadOutIsRefused(String script) {
        tcl.registerCommand("java", words -> "reached the host's java");
        tcl.registerCommand("hostOnly", words -> "reached the host");
        TclResult r = box.eval(script);
        assertTrue(r.isError(), script + " gave " + r.result());
        assertBothUsable();
    }

    @Test
    void grantedCommandsAndChannelsAreTheOnlyWaysOut() {
        List<String> seen = new ArrayList<>();
        box.grant("lookup", words -> {
            seen.add(String.join(",", words));
            return "found " + words[1];
        });
        assertEquals("found a b", box.evalOrThrow("lookup {a b}").result());
        assertEquals(List.of("lookup,a b"), seen);
        box.grant("lookup", words -> "again");
        assertEquals("again", box.evalOrThrow("lookup x").result());

        StringBuilder out = new StringBuilder();
        tcl.redirectStandardOutput(out::append);
        box.shareChannel("stdout");
        box.evalOrThrow("puts shared");
        assertEquals("shared\n", out.toString());
        assertThrows(TclException.class, () -> box.shareChannel("nonesuch"));
    }

    /** Every runaway stops at the time limit, whatever it catches, and both interpreters go on. */
    @Test
    void aTimeLimitStopsEveryRunaway() {
        Limits limits = Limits.none().time(Duration.ofMillis(50));
        for (String script : RUNAWAYS) {
            long start = System.nanoTime();
            TclLimitException e = assertThrows(TclLimitException.class, () -> box.eval(script, limits),
                    script);
            long millis = (System.nanoTime() - start) / 1_000_000;
            assertEquals(TclLimitException.Limit.TIME, e.limit(), script);
            assertTrue(millis >= 50, script + " stopped early, after " + millis + " ms");
            assertBothUsable();
        }
    }

    @Test
    void aCommandLimitStopsARecursionBombAndLongLoops() {
        box.setLimits(Limits.none().commands(10_000));
        for (String script : List.of("proc bomb {} {catch bomb; catch bomb}; bomb",
                "while 1 {catch {incr i}}", "for {set i 0} {1} {incr i} {catch {error x}}")) {
            TclLimitException e = assertThrows(TclLimitException.class, () -> box.eval(script), script);
            assertEquals(TclLimitException.Limit.COMMANDS, e.limit());
            assertEquals("command count limit exceeded", e.getMessage());
            assertBothUsable();
        }
        // The limit counts each evaluation on its own.
        for (int i = 0; i < 5; i++) {
            box.evalOrThrow("for {set i 0} {$i < 1000} {incr i} {}");
        }
    }

    /** A script that raises a limit's error itself gets an ordinary error back. */
    @ParameterizedTest
    @ValueSource(strings = {"error {time limit exceeded} {} {TCL LIMIT TIME}",
        "error {command count limit exceeded} {} {TCL LIMIT COMMANDS}",
        "error {limit exceeded}", "error big {} {KORVAL LIMIT RESULT 0}"})
    void aLimitCannotBeFaked(String script) {
        TclResult r = box.eval(script, Limits.none().time(Duration.ofSeconds(30)).commands(1000)
                .resultLength(1000));
        assertTrue(r.isError());
    }

    @Test
    void aResultLongerThanItsLimitIsNotHandedOut() {
        Limits limits = Limits.none().resultLength(1000);
        assertEquals(1000, box.eval("string repeat x 1000", limits).result().length());
        TclLimitException e = assertThrows(TclLimitException.class,
                () -> box.eval("string repeat x 1001", limits));
        assertEquals(TclLimitException.Limit.RESULT_LENGTH, e.limit());
        assertTrue(e.getMessage().contains("1001") && e.getMessage().contains("1000"), e.getMessage());
        assertThrows(TclLimitException.class, () -> box.eval("error [string repeat x 5000]", limits));
        assertBothUsable();
    }

    /** cancel() from another thread stops every runaway, whatever it catches. */
    @Test
    void cancelFromAnotherThreadStopsARunningScript() {
        for (String script : RUNAWAYS) {
            box.grant("started", words -> {
                startCanceller(box);
                return "";
            });
            TclCancelledException e = assertThrows(TclCancelledException.class,
                    () -> box.eval("started; " + script));
            assertFalse(e instanceof TclLimitException, script);
            assertEquals("the evaluation was cancelled", e.getMessage());
            assertBothUsable();
        }
    }

    private static final long CANCEL_DELAY_MILLIS = 30;

    private static void startCanceller(Sandbox box) {
        Thread t = new Thread(() -> {
            try {
                Thread.sleep(CANCEL_DELAY_MILLIS);
            } catch (InterruptedException e) {
                return;
            }
            box.cancel();
        });
        t.setDaemon(true);
        t.start();
    }

    /** A granted command may end the host's evaluation as exit does; both go on afterwards. */
    @Test
    void anExitFromAGrantedCommandEndsTheEvaluation() {
        box.grant("quit", words -> {
            throw new TclExitException(4);
        });
        assertEquals(4, assertThrows(TclExitException.class,
                () -> box.eval("catch quit; while 1 {}", Limits.none().time(Duration.ofSeconds(5)))).status());
        assertBothUsable();
        assertEquals("", box.evalOrThrow("after info").result());
    }

    /** A cancel that comes when nothing runs stops nothing later. */
    @Test
    void aCancelBetweenEvaluationsIsForgotten() {
        box.cancel();
        assertEquals("ok", box.evalOrThrow("after 30; set x ok").result());
    }

    /** Nothing of the sandbox runs outside its evaluations: its timers end with them. */
    @Test
    void timersOfTheSandboxDoNotOutliveItsEvaluation() {
        box.evalOrThrow("set n 0; after 0 {incr n}; after 10 {while 1 {}}");
        tcl.evalOrThrow("after 50 {set done 1}; vwait done");
        assertEquals("0", box.evalOrThrow("set n").result());
        assertEquals("", box.evalOrThrow("after info").result());
        box.evalOrThrow("after 0 {incr n}; vwait n");
        assertEquals("1", box.evalOrThrow("set n").result());
    }

    @Test
    void misuseIsRefused() throws Exception {
        box.grant("inner", words -> box.eval("expr 1").result());
        TclResult r = box.eval("inner");
        assertTrue(r.isError() && r.result().contains("evaluating already"), r.result());
        CountDownLatch done = new CountDownLatch(1);
        Throwable[] thrown = new Throwable[1];
        Thread other = new Thread(() -> {
            try {
                box.eval("expr 1");
            } catch (Throwable t) {
                thrown[0] = t;
            }
            done.countDown();
        });
        other.start();
        assertTrue(done.await(10, TimeUnit.SECONDS));
        assertTrue(thrown[0] instanceof IllegalStateException, String.valueOf(thrown[0]));
        box.close();
        assertTrue(box.isClosed());
        assertThrows(IllegalStateException.class, () -> box.eval("expr 1"));
        assertEquals("", tcl.evalOrThrow("interp slaves").result());
        assertThrows(IllegalArgumentException.class, () -> Limits.none().time(Duration.ZERO));
        assertThrows(IllegalArgumentException.class, () -> Limits.none().commands(0));
    }

    /** Closing the host deletes its sandboxes; closing one afterwards is quiet. */
    @Test
    void closingTheHostEndsTheSandbox() {
        NativeTclWrapper host = new NativeTclWrapper();
        Sandbox s = new Sandbox(host);
        s.evalOrThrow("set x 1");
        host.close();
        assertTrue(s.isClosed());
        s.close();
    }
}
