package com.korval.tcl.interpreter;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.korval.tcl.interpreter.NativeTclWrapper.TclResult;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class ExitTest {
    private NativeTclWrapper tcl;

    @BeforeEach
    void create() {
        tcl = new NativeTclWrapper();
    }

    @AfterEach
    void close() {
        tcl.close();
    }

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
        "catch {eval {exit 8}} | 8"})
    void exitEndsTheEvaluationWithItsStatus(String script, int status) {
        TclExitException e = assertThrows(TclExitException.class, () -> tcl.eval(script));
        assertEquals(status, e.status());
        assertNull(tcl.getVar("after"));
        // The interpreter is usable again at once.
        assertEquals("2", tcl.evalOrThrow("expr 1+1").result());
        assertEquals(status, assertThrows(TclExitException.class,
                () -> tcl.evalOrThrow("exit " + status)).status());
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "exit foo | expected integer but got \"foo\"",
        "exit 1 2 | wrong # args: should be \"exit ?returnCode?\""})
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
        try (NativeTclWrapper t = new NativeTclWrapper(new NativeTclWrapper.Options().allowExit(allow))) {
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
}
