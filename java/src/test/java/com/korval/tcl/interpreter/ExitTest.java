package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class ExitTest extends WithInterpreter {

    /** exit stops the evaluation wherever it is, and nothing in the script can catch it. */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "exit | 0",
        "exit 3 | 3",
        "exit 0x10 | 16",
        "exit -1 | -1",
        "catch {exit 4}; set after 1 | 4",
        "try {exit 5} on error {} {set after 1} finally {set fin 1} | 5",
        "proc p {} {catch {q}; set ::after 1}; proc q {} {exit 6}; p; set after 2 | 6",
        "while 1 {catch {exit 7}}; set after 1 | 7",
        "catch {eval {exit 8}} | 8",
        // a child made in a coroutine, after a yield, has its exit guarded all the same
        "coroutine demo apply {{} {yield; interp create c}}; demo; catch {c eval {exit 9}}; set after 1 | 9",
        // the exit does not lean on commands that the script can replace
        "rename interp {}; proc interp args {}; catch {exit 10}; set after 1 | 10"})
    void exitEndsTheEvaluationWithItsStatus(String script, int status) {
        TclExitException e = assertThrows(TclExitException.class, () -> tcl.eval(script));
        assertEquals(status, e.status());
        assertNull(tcl.getVar("after"));
        // The interpreter is usable again at once.
        assertEquals("2", tcl.evalOrThrow("expr 1+1").result());
        assertEquals(status, assertThrows(TclExitException.class,
                () -> tcl.evalOrThrow("exit " + status)).status());
    }

    /** An exit is no error: a catch of TclException, as around any evaluation, lets it through. */
    @Test
    void anExitIsNoTclException() {
        try {
            tcl.evalOrThrow("exit 3");
            fail("no exit");
        } catch (TclException e) {
            fail("the exit was caught as an error: " + e);
        } catch (RuntimeException e) {
            assertEquals(3, ((TclExitException) e).status());
        }
    }

    /**
     * Entry calls other than eval that run scripts (variable and command traces) report an exit
     * in them too, and the script that the trace belongs to goes no further.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "trace add variable v write {apply {args {exit 3}}} | setVar | 3",
        "set v 1; trace add variable v read {apply {args {exit 4}}} | getVar | 4",
        "proc p {} {}; trace add command p delete {apply {args {exit 5}}} | unregisterCommand | 5",
        "proc p {} {}; trace add command p delete {apply {args {exit 6}}} | registerCommand | 6"})
    void tracesRunByOtherEntryCallsReportTheExit(String setUp, String call, int status) {
        tcl.evalOrThrow(setUp);
        Runnable entry = switch (call) {
            case "setVar" -> () -> tcl.setVar("v", "1");
            case "getVar" -> () -> tcl.getVar("v");
            case "unregisterCommand" -> () -> tcl.unregisterCommand("p");
            default -> () -> tcl.registerCommand("p", w -> "java");
        };
        assertEquals(status, assertThrows(TclExitException.class, entry::run).status());
        assertEquals("2", tcl.evalOrThrow("expr 1+1").result());
        // Reported once: the next call starts afresh.
        assertNull(tcl.getVar("nothing"));
    }

    /** Java code run by the interpreter ends the script as exit does by throwing the exit. */
    @Test
    void aTclExitExceptionFromJavaCodeIsAnExit() {
        tcl.registerCommand("quit", w -> {
            throw new TclExitException(7);
        });
        assertEquals(7, assertThrows(TclExitException.class,
                () -> tcl.eval("catch quit; set after 1")).status());
        assertNull(tcl.getVar("after"));
        // A posted task: doOneEvent reports it, and it is no failure for the thread's handler.
        List<Throwable> uncaught = new ArrayList<>();
        Thread.UncaughtExceptionHandler before = Thread.currentThread().getUncaughtExceptionHandler();
        Thread.currentThread().setUncaughtExceptionHandler((t, e) -> uncaught.add(e));
        try {
            tcl.post(() -> {
                throw new TclExitException(8);
            });
            assertEquals(8, assertThrows(TclExitException.class, () -> tcl.doOneEvent(1000)).status());
        } finally {
            Thread.currentThread().setUncaughtExceptionHandler(before);
        }
        assertEquals(List.of(), uncaught);
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "exit foo | expected integer but got \"foo\"",
        "exit 1 2 | wrong # args: should be \"exit ?returnCode?\"",
        "interp create c; c eval {exit foo} | expected integer but got \"foo\"",
        "interp create c; c eval {exit 1 2} | wrong # args: should be \"exit ?returnCode?\""})
    void badArgumentsAreOrdinaryErrors(String script, String message) {
        TclResult r = tcl.eval(script);
        assertEquals(NativeTclWrapper.TCL_ERROR, r.code());
        assertEquals(message, r.result());
    }

    /** Every evaluation in progress ends: the inner one in the Java command and the outer one. */
    @Test
    void exitInsideANestedEvaluationUnwindsTheOuterOneToo() {
        List<Integer> inner = new ArrayList<>();
        tcl.registerCommand("nested", w -> {
            try {
                tcl.eval(w[1]);
            } catch (TclExitException e) {
                inner.add(e.status());
                if (w.length > 2) {
                    return "swallowed";       // the outer script must still not go on
                }
                throw e;
            }
            return "no exit";
        });
        for (String script : new String[] {"catch {nested {exit 9}}; set after 1",
            "catch {nested {exit 9} swallow}; set after 1", "set x [nested {exit 9} swallow]; set after 1"}) {
            TclExitException e = assertThrows(TclExitException.class, () -> tcl.eval(script), script);
            assertEquals(9, e.status());
            assertNull(tcl.getVar("after"), script);
        }
        assertEquals(List.of(9, 9, 9), inner);
        assertEquals("no exit", tcl.evalOrThrow("nested {set y 1}").result());
    }

    /** Runs in a child JVM: evaluates "exit 42" with or without Tcl's own exit. */
    public static void main(String[] args) {
        boolean allow = args[0].equals("allow");
        try (NativeTclWrapper t = new NativeTclWrapper(new InterpreterOptions().allowExit(allow))) {
            t.eval("exit 42");
            System.out.println("no exit");
        } catch (TclExitException e) {
            System.out.println("reported " + e.status());
        }
    }

    @ParameterizedTest
    @CsvSource({"allow, 42, ''", "replace, 0, reported 42"})
    void theProcessEndsOnlyWhenTheRealExitIsAskedFor(String mode, int status, String output)
            throws Exception {
        TestSupport.Run run = TestSupport.runJava(TestSupport.testClasspath(),
                List.of("-Dkorval.tcl.nativeLibrary=" + TestSupport.nativeLibrary()),
                ExitTest.class.getName(), mode);
        run.assertStatus(status);
        List<String> printed = run.output.lines()
                .filter(l -> l.equals("no exit") || l.startsWith("reported")).toList();
        assertEquals(output.isEmpty() ? List.of() : List.of(output), printed, run.output);
    }

    @Test
    void anUnregisteredExitIsGone() {
        tcl.unregisterCommand("exit");
        assertEquals("invalid command name \"exit\"", tcl.eval("exit 1").result());
    }

    /** An exit in an event that doOneEvent services ends the loop's call, as it ends an eval. */
    @Test
    void exitFromAnEventEndsDoOneEvent() {
        StringBuilder err = new StringBuilder();
        tcl.redirectStandardError(err::append);
        tcl.eval("after 0 {exit 9; set ::after 1}");
        assertEquals(9, assertThrows(TclExitException.class, () -> {
            while (true) {
                tcl.doOneEvent(1000);
            }
        }).status());
        assertNull(tcl.getVar("after"));
        assertEquals("2", tcl.evalOrThrow("expr 1+1").result());
        while (tcl.doOneEvent(0)) {
            // the background-error handling that follows the event's failure
        }
        assertEquals("", err.toString(), "no background error is reported for an exit");
        // Other background errors still reach Tcl's handler.
        tcl.eval("after 0 {error boom}");
        while (tcl.doOneEvent(0)) {
            // the event, then its error report
        }
        assertTrue(err.toString().startsWith("boom\n"), err.toString());
    }

    @Test
    void exitFromTheLoopOfATclThreadClosesIt() throws Exception {
        TclThread thread = TclThread.start();
        thread.eval("after 10 {exit 2}").get();
        long deadline = System.nanoTime() + 10_000_000_000L;
        while (!thread.isClosed() && System.nanoTime() < deadline) {
            Thread.sleep(5);
        }
        assertEquals(true, thread.isClosed());
        assertThrows(java.util.concurrent.ExecutionException.class, () -> thread.eval("set x 1").get());
        thread.close();
        // Inside submitted work the exit fails that work's future, and ends the thread too.
        TclThread other = TclThread.start();
        java.util.concurrent.ExecutionException e = assertThrows(java.util.concurrent.ExecutionException.class,
                () -> other.eval("exit 3").get());
        assertEquals(3, ((TclExitException) e.getCause()).status());
        other.close();
        assertTrue(other.isClosed());
    }

    /** A child interpreter given an alias to the replacement exit ends the evaluation too. */
    @Test
    void childInterpreterWithAnAliasExitsThroughTheReplacement() {
        tcl.eval("interp create c; interp alias c exit {} exit");
        assertEquals(4, assertThrows(TclExitException.class,
                () -> tcl.eval("catch {c eval {catch {exit 4}}}; set ::after 1")).status());
        assertNull(tcl.getVar("after"));
    }

    /**
     * The commands that the library wraps (interp, in the interpreter and in its children) stay
     * non-recursive, as Tcl's own are: a coroutine yields through them.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "interp hide {} yield; set r [coroutine demo interp invokehidden {} yield ok]; demo;"
            + " interp expose {} yield; set r",
        "interp create c; c hide yield; set r [c eval {coroutine demo interp invokehidden {} yield ok}];"
            + " c eval demo; set r",
        "interp create c; c eval {interp create d; d hide yield;"
            + " d eval {coroutine demo interp invokehidden {} yield ok}}"})
    void coroutinesYieldThroughTheWrappedCommands(String script) {
        assertEquals("ok", tcl.evalOrThrow(script).result());
    }

    /**
     * An exit in an event of one interpreter that another wrapper's call services ends that
     * call with the exit, and a script's exit the evaluation it runs in (a posted task's exit is
     * reported when the call ends, as in its own wrapper); both wrappers work afterwards.
     */
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "after | doOneEvent | 3",
        "task | doOneEvent | 4",
        "after | update | 5"})
    void anExitInAnEventThatAnotherWrapperServicesIsReported(String event, String call, int status) {
        try (NativeTclWrapper other = new NativeTclWrapper()) {
            if (event.equals("after")) {
                tcl.evalOrThrow("after 0 {exit " + status + "; set ::after 1}");
            } else {
                tcl.post(() -> {
                    throw new TclExitException(status);
                });
            }
            TclExitException e = assertThrows(TclExitException.class, () -> {
                if (call.equals("doOneEvent")) {
                    while (other.doOneEvent(1000)) {
                        // until the event came
                    }
                } else {
                    other.eval("update; set ::after 1");
                }
            });
            assertEquals(status, e.status());
            assertNull(tcl.getVar("after"));
            assertNull(other.getVar("after"));
            assertEquals("2", tcl.evalOrThrow("expr 1+1").result());
            assertEquals("2", other.evalOrThrow("expr 1+1").result());
        }
    }
}
